/*
 * Brings a log folder back into order after a run that stopped midway. For the active compressed
 * file, a frame scan decides between keeping it, cutting off an incomplete tail and moving the
 * whole file aside. Text rescued from a cut tail goes back to the caller, who has to write it
 * again. For rotated files, the folder listing is sorted into files to delete, files already done
 * and files still to be compressed.
 */
#include "scrivel/log_recovery.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "scrivel/core.h"
#include "scrivel/platform.h"
#include "scrivel/zstd_util.h"

namespace scrivel::detail {

std::filesystem::path damaged_path(const std::filesystem::path& active, std::chrono::system_clock::time_point now,
                                   bool utc) {
  std::filesystem::path damaged = active;
  damaged += "." + stamp(now, utc) + ".corrupt";
  return damaged;
}

namespace {

// Whether the text of the file's bytes [begin, end) ends with a whole line.
bool ends_a_line(platform::File& file, std::uint64_t begin, std::uint64_t end) {
  // With no bytes there is no open line, so nothing needs to be ended.
  if (begin == end) return true;
  const std::string text = zstd::salvage(file, begin, end);
  return text.empty() || text.back() == '\n';
}

}  // namespace

// Returns text the caller must write before new records; it is empty when the file was empty, was
// moved aside, or is complete and ends with a whole line.
std::string recover_compressed(const std::filesystem::path& active, std::chrono::system_clock::time_point now,
                               bool utc) {
  platform::File file;
  file.open(active, platform::File::Mode::read, false);
  const std::uint64_t size = file.size();
  if (size == 0) return {};
  const zstd::FrameScan scan = zstd::scan_frames(file, size);
  if (scan.status == zstd::ScanStatus::invalid) {
    file.close();
    const std::filesystem::path damaged = damaged_path(active, now, utc);
    if (const std::error_code moved = platform::rename_file(active, damaged); moved) {
      throw std::system_error(moved, "cannot move damaged log '" + active.string() + "' aside");
    }
    report_error("'" + active.string() + "' is not a zstd stream; moved to '" + damaged.string() + "'");
    return {};
  }
  std::string salvaged;
  // The tail has to be decoded before the cut below removes it. With complete frames up to byte
  // 900 in a file of 1000, bytes 900 to 1000 are decoded here and the file is then cut to 900.
  if (scan.status == zstd::ScanStatus::truncated) salvaged = zstd::salvage(file, scan.end, size);
  // Frames split text wherever they fill up, so a crash between two frames,
  // like one inside a block, can leave a line without its end. It gets its
  // line feed, so it does not run into the first record written after it.
  const bool whole = salvaged.empty() ? ends_a_line(file, scan.last_frame, scan.end) : salvaged.back() == '\n';
  // If nothing was salvaged but the last complete frame ends inside a line, the returned text is
  // just this line feed.
  if (!whole) salvaged.push_back('\n');
  file.close();
  if (scan.status == zstd::ScanStatus::truncated) {
    platform::File cut;
    // The file is opened a second time because the first handle was read-only; passing false for
    // truncation keeps the complete frames.
    cut.open(active, platform::File::Mode::append, false);
    cut.truncate(scan.end);
    cut.close();
  }
  return salvaged;
}

void pick_up_leftovers(const RotatedFiles& files, std::uint64_t keep,
                       const std::function<void(const std::filesystem::path&)>& schedule) {
  std::vector<std::filesystem::path> leftovers;
  for (const std::string& name : sorted_names(files.directory)) {
    const std::optional<RotatedName> parsed = parse_rotated(name, files.stem, files.extension);
    if (!parsed) continue;
    const std::filesystem::path path = files.directory / name;
    if (parsed->temporary) {
      // Deletion errors are swallowed, so one stubborn file does not stop the others from being
      // handled.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      continue;
    }
    if (parsed->compressed) continue;
    std::filesystem::path twin = path;
    twin += ".zst";
    std::error_code status_error;
    // A failed lookup counts as no twin, so in doubt the plain file is kept and scheduled instead
    // of deleted.
    if (std::filesystem::exists(twin, status_error)) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      continue;
    }
    leftovers.push_back(path);
  }
  std::sort(leftovers.begin(), leftovers.end());
  for (const std::filesystem::path& path : leftovers) schedule(path);
  // Retention runs here only when nothing was scheduled; a `keep` of 0 means no pruning.
  if (leftovers.empty() && keep > 0) prune(files, keep);
}

}  // namespace scrivel::detail
