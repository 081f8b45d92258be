#pragma once

// The worker's records on disk: the identity file, the pending results it
// could not deliver, and the files a pinned build leaves in its job folder.
// Every writer here has its reader beside it; the readers take outside
// bytes (a file another run or another program left) and never throw.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/protocol/message_conventions.h"
#include "core/json.h"
#include "net/endpoint.h"

namespace router::cluster {

// Who this installation is to the cluster, mirrored in "quorvel-agent.json".
struct Identity {
  std::string machine_id;
  std::optional<std::int64_t> agent_id;
  std::string cluster_id;
  std::string token;  // the cluster token; never logged
  std::string cluster;

  friend bool operator==(const Identity&, const Identity&) = default;
};

inline constexpr std::string_view kIdentityFileName = "quorvel-agent.json";
inline constexpr std::string_view kLockFileName = "quorvel-agent.lock";
inline constexpr std::string_view kTrustedBuildsFileName = "trusted-builds.txt";
// Left by the worker in a pinned job's folder when the job is to end with
// what it has; the child watches for it.
inline constexpr std::string_view kPinnedFinishFileName = "finish";

// The members of an object value (an absent list reads as none); nothing
// for any other kind of value.
[[nodiscard]] const json::Members* ObjectMembersOf(const json::Value& value);

// The whole file in binary, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> ReadFile(const std::filesystem::path& path);

// Writes the text beside the destination and moves it over it, the file
// synced before the move and its folder after; missing folders are made.
// True only when the text now stands at the path. Nothing half written is
// ever seen there.
[[nodiscard]] bool WriteFileAtomically(const std::filesystem::path& path, std::string_view text);

// The identity file's text: one JSON object and a line feed.
[[nodiscard]] std::string IdentityText(const Identity& identity, const net::Endpoint& server);
// Any document reads: members of the wrong type, or a document that is no
// object, count as absent.
[[nodiscard]] Identity IdentityFromText(std::string_view text);
// Written as a secret file (mode 0600, synced, replaced whole), since it
// holds the token; false when it could not be.
bool SaveIdentity(const std::filesystem::path& path, const Identity& identity, const net::Endpoint& server);

// The state folder a worker uses when none is given: LOCALAPPDATA/quorvel/
// agent, else XDG_STATE_HOME/quorvel/agent, else HOME/.local/state/quorvel/
// agent, else "quorvel-agent" in the working folder. `variable` reads the
// environment (empty for an unset variable).
[[nodiscard]] std::filesystem::path DefaultStateFolder(const std::function<std::string(const char*)>& variable);

// One undelivered result or failure. The body is the message exactly as
// posted (it carries the attempt and its lease token); `server` and
// `cluster_id` name the server that leased the attempt, whose refusal alone
// may end the record.
struct PendingRecord {
  std::string kind;  // "result" or "failure"
  std::int64_t job_id = 0;
  std::string body;  // JSON text of the message
  std::string server;
  std::string cluster_id;

  friend bool operator==(const PendingRecord&, const PendingRecord&) = default;
};

// {"kind","job_id","body","server","cluster_id"}.
[[nodiscard]] std::string PendingRecordText(const PendingRecord& record);
// Nothing unless the text is an object with a text "kind" of "result" or
// "failure", an integer "job_id" and a "body" object; "server" and
// "cluster_id" read as empty when absent.
[[nodiscard]] std::optional<PendingRecord> PendingRecordFromText(std::string_view text);

// The outcome a pinned build leaves in "result.json".
struct PinnedResult {
  bool ok = false;
  FailureKind kind = FailureKind::Worker;
  std::string error;
  std::string result = "{}";  // JSON text
};
// Nothing when the text is not a JSON object.
[[nodiscard]] std::optional<PinnedResult> PinnedResultFromText(std::string_view text);

struct PinnedProgress {
  std::int64_t permille = 0;
  std::string detail;
};
// "progress.txt": a number, a tab and the detail; a number alone has an
// empty detail; a number that does not read is 0.
[[nodiscard]] PinnedProgress PinnedProgressFromText(std::string_view text);

// The digests listed in "trusted-builds.txt": one per line, 64 lower-case
// hexadecimal digits; blanks around a line and lines starting with "#" are
// allowed, anything else on a line makes that line count for nothing.
[[nodiscard]] std::vector<std::string> TrustedBuildsFromText(std::string_view text);

}  // namespace router::cluster
