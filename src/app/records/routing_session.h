#pragma once

// The routing session of a board: a small SQLite file (beside the board,
// "<board>.session.sqlite") that keeps the routing states reached, so that
// work can be resumed, compared and exported later. A state is canonical
// copper text with the stage that produced it, its parent state, the
// connections left open, the hard findings and a note; one row per distinct
// copper. A meta table keeps free key and value pairs.
//
// Several processes may use one file at once: every connection waits up to
// five seconds for another's lock, and a state is added in one transaction
// that takes the write lock first, so two programs adding the same copper
// never both insert it. Errors of the database layer other than in Open
// reach the caller as SQLite::Exception.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace router::app {

// The schema version this build writes and reads.
inline constexpr std::int64_t kSessionSchemaVersion = 1;
// How long a connection waits for another connection's lock.
inline constexpr int kSessionBusyTimeoutMs = 5000;

struct SessionState {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent;
  std::string stage;
  std::int64_t copper_hash = 0;  // the copper hash's 64 bits as a signed value
  std::int64_t connections_left = 0;
  std::int64_t hard_findings = 0;
  std::string note;  // empty for none

  friend bool operator==(const SessionState&, const SessionState&) = default;
};

class RoutingSession {
 public:
  struct Impl;

  explicit RoutingSession(std::unique_ptr<Impl> impl);
  RoutingSession(RoutingSession&&) noexcept;
  RoutingSession& operator=(RoutingSession&&) noexcept;
  RoutingSession(const RoutingSession&) = delete;
  RoutingSession& operator=(const RoutingSession&) = delete;
  ~RoutingSession();

  // Opens the file, creating it with the schema when it does not exist; an
  // empty path opens a private temporary database. Refused, and left exactly
  // as it was: a file of a newer schema ("the session file has schema N;
  // this build reads up to 1"), a file that SQLite's integrity check finds
  // damaged (SQLite's message for a damaged file, "database disk image is
  // malformed"), and a file whose meta or states table is defined otherwise
  // than this build defines it ("the session file's table states is not
  // the one this build reads"). Any other database error is refused with
  // its message.
  [[nodiscard]] static std::unique_ptr<RoutingSession> Open(const std::filesystem::path& path, std::string& error);

  // The id of the new state, or of the state that already holds exactly
  // this copper with the flag set (its stage, counts and note stay).
  std::pair<std::int64_t, bool> AddState(std::string_view copper, std::optional<std::int64_t> parent,
                                         std::string_view stage, std::int64_t connections_left,
                                         std::int64_t hard_findings, std::string_view note);
  [[nodiscard]] std::optional<std::string> Copper(std::int64_t id) const;
  [[nodiscard]] std::optional<std::string> Meta(std::string_view key) const;
  void SetMeta(std::string_view key, std::string_view value);
  // No hard findings and the fewest connections left; the earliest among equals.
  [[nodiscard]] std::optional<SessionState> Best() const;
  [[nodiscard]] std::optional<SessionState> State(std::int64_t id) const;
  // Ascending id.
  [[nodiscard]] std::vector<SessionState> States() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace router::app
