#pragma once

// The tie between a routing session and the board file it was made from:
// the SHA-256 of the file's bytes, stored in the session on first use and
// compared with the file on every later one.

#include <filesystem>
#include <optional>
#include <string>

#include "app/records/routing_session.h"

namespace router::app {

// The SHA-256 of the whole file read as raw bytes; empty when the file
// cannot be opened or read to its end.
[[nodiscard]] std::string SourceDigest(const std::filesystem::path& path);

// SourceDigest as an optional: none when the file cannot
// be opened or read to its end. Whatever is tied to a digest takes this one,
// since the empty text SourceDigest gives then names no board.
[[nodiscard]] std::optional<std::string> FileDigest(const std::filesystem::path& path);

// How a session stands to a board file.
enum class SourceTie {
  Tied,        // the session had no board; it is tied to this one now
  Same,        // the session was made from exactly these bytes
  Unreadable,  // the board file cannot be read; nothing was tied
  Other,       // the session was made from other bytes (see `stored`)
};

struct SourceTieResult {
  SourceTie tie = SourceTie::Unreadable;
  std::string stored;  // the session's digest when `tie` is Other
};

// Ties a session without a board to the file's digest and name ("source_sha256",
// "source_name"), or compares it with the digest it holds.
[[nodiscard]] SourceTieResult TieSessionToSource(RoutingSession& session, const std::filesystem::path& board);

}  // namespace router::app
