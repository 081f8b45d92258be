/*
 * Gives a rotated log file a time-stamped name, reads such names back, and deletes the oldest
 * rotations. rotated_path builds a name from the stamp and an optional sequence; parse_rotated
 * turns a name into a key whose byte order is the rotation order, and prune groups a folder's
 * names by that key. Both must agree on the format, since prune skips a name it cannot parse. The
 * last stamp and sequence live with the caller.
 */
#include "scrivel/rotated_names.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <system_error>

#include "scrivel/core.h"
#include "scrivel/platform.h"

namespace scrivel::detail {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return suffix.empty() || (text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix);
}

// True for empty text as well, so callers check lengths first.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool exists_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace

std::string stamp(std::chrono::system_clock::time_point time, bool utc) {
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  const std::tm broken = utc ? platform::utc_time(seconds) : platform::local_time(seconds);
  char buffer[32] = {};
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &broken);
  return std::string(buffer, length);
}

std::optional<RotatedName> parse_rotated(std::string_view name, std::string_view stem, std::string_view extension) {
  RotatedName parsed;
  // Endings come off from the outside in: app.20240131-235959.log.zst.tmp loses .tmp, then .zst,
  // then the extension.
  if (ends_with(name, ".tmp")) {
    parsed.temporary = true;
    name.remove_suffix(4);
  }
  if (ends_with(name, ".zst")) {
    parsed.compressed = true;
    name.remove_suffix(4);
  }
  if (!ends_with(name, extension)) return std::nullopt;
  name.remove_suffix(extension.size());
  // 16 is the dot plus the 15-character stamp; this check keeps the fixed positions read below
  // inside the name.
  if (name.size() < stem.size() + 16 || name.substr(0, stem.size()) != stem || name[stem.size()] != '.') {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(stem.size() + 1);
  if (!all_digits(rest.substr(0, 8)) || rest[8] != '-' || !all_digits(rest.substr(9, 6))) return std::nullopt;
  unsigned long long sequence = 0;
  if (rest.size() != 15) {
    // 17 to 25 characters leave a second dot and one to nine digits, which fit the key's
    // nine-digit field.
    if (rest.size() < 17 || rest.size() > 25 || rest[15] != '.' || !all_digits(rest.substr(16))) return std::nullopt;
    for (const char digit : rest.substr(16)) sequence = sequence * 10 + static_cast<unsigned>(digit - '0');
  }
  char digits[16];
  // Zero padding makes byte order match numeric order, so 2 sorts before 10. Sequence 1 gives
  // 20240131-235959.000000001; a name without a sequence gets nine zeros.
  std::snprintf(digits, sizeof digits, ".%09llu", sequence);
  parsed.key = std::string(rest.substr(0, 15)) + digits;
  return parsed;
}

std::filesystem::path rotated_path(const RotatedFiles& files, std::chrono::system_clock::time_point time, bool utc,
                                   bool compressed_active, std::string& last_stamp, std::int32_t& last_sequence) {
  std::string now = stamp(time, utc);
  // Within one second the sequence moves on even if the earlier file has since been deleted. A new
  // stamp starts at 0, which is left out of the name.
  std::int32_t sequence = now == last_stamp ? last_sequence + 1 : 0;
  last_stamp = std::move(now);
  for (;; ++sequence) {
    std::string name = files.stem + "." + last_stamp;
    if (sequence != 0) name += "." + std::to_string(sequence);
    name += files.extension;
    const std::filesystem::path plain = files.directory / name;
    std::filesystem::path compressed = plain;
    compressed += ".zst";
    // Both forms are checked because they would share a key, and prune would count two rotations
    // as one.
    if (exists_quietly(plain) || exists_quietly(compressed)) continue;
    last_sequence = sequence;
    return compressed_active ? compressed : plain;
  }
}

std::vector<std::string> sorted_names(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entry(directory, error);
  const std::filesystem::directory_iterator end;
  while (!error && entry != end) {
    names.push_back(entry->path().filename().string());
    entry.increment(error);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void prune(const RotatedFiles& files, std::uint64_t keep) {
  try {
    std::map<std::string, std::vector<std::filesystem::path>> groups;
    for (const std::string& name : sorted_names(files.directory)) {
      const std::optional<RotatedName> parsed = parse_rotated(name, files.stem, files.extension);
      // A .tmp file neither counts towards `keep` nor gets deleted.
      if (!parsed || parsed->temporary) continue;
      groups[parsed->key].push_back(files.directory / name);
    }
    // The map runs from the oldest key. With five rotations and a keep of 3, the first two groups
    // go, plain and compressed files alike.
    std::uint64_t excess = groups.size() > keep ? groups.size() - keep : 0;
    for (auto group = groups.begin(); excess > 0; ++group, --excess) {
      for (const std::filesystem::path& path : group->second) {
        std::error_code error;
        std::filesystem::remove(path, error);
        if (error) report_error("cannot remove old log '" + path.string() + "': " + error.message());
      }
    }
  } catch (const std::exception& error) {
    report_error(std::string("log retention failed: ") + error.what());
  }
}

}  // namespace scrivel::detail
