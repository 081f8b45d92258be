// Names of rotated log files and the retention pass over them. A sink
// writing app.log rotates to app.20240131-235959.log, then within the same
// second app.20240131-235959.1.log; compression adds ".zst", and ".tmp"
// marks a compressed file still being written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivel::detail {

// What a rotated name says. Keys compare as byte texts, which orders them by
// time stamp and then by sequence; the plain and compressed file of one
// rotation share a key.
struct RotatedName {
  std::string key;  // stamp, a dot, the sequence as 9 digits
  bool compressed = false;
  bool temporary = false;
};

// Where a sink's rotated files live and how their names begin and end.
struct RotatedFiles {
  std::filesystem::path directory;
  std::string stem;       // app for app.log
  std::string extension;  // .log for app.log, or empty
};

// The 15-character "%Y%m%d-%H%M%S" stamp of the time's whole seconds.
[[nodiscard]] std::string stamp(std::chrono::system_clock::time_point time, bool utc);

// The name's meaning when it is one of the rotated names of stem+extension.
[[nodiscard]] std::optional<RotatedName> parse_rotated(std::string_view name, std::string_view stem,
                                                       std::string_view extension);

// The path for the next rotated file at `time`: never one that exists, plain
// or compressed. Updates the last stamp and sequence, which keep a second
// rotation within one second from reusing the first name.
[[nodiscard]] std::filesystem::path rotated_path(const RotatedFiles& files, std::chrono::system_clock::time_point time,
                                                 bool utc, bool compressed_active, std::string& last_stamp,
                                                 std::int32_t& last_sequence);

// Deletes the oldest rotations beyond the newest `keep` ones (keep above 0).
// Never throws; failures are reported.
void prune(const RotatedFiles& files, std::uint64_t keep);

// The names in a folder, sorted byte-wise. A folder that cannot be listed, or
// a listing that fails halfway, gives what was seen.
[[nodiscard]] std::vector<std::string> sorted_names(const std::filesystem::path& directory);

}  // namespace scrivel::detail
