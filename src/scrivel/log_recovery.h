// What a file sink does at open about an earlier run that ended abruptly: it
// repairs a compressed active file that ends inside a frame, moves aside one
// that is no zstd stream, and finishes the compression of rotated files that
// never got (fully) compressed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "scrivel/rotated_names.h"

namespace scrivel::detail {

// The name a damaged active file is moved to: the active path + "." + stamp
// + ".corrupt" (app.log.zst.20240131-235959.corrupt). Never a rotated name.
[[nodiscard]] std::filesystem::path damaged_path(const std::filesystem::path& active,
                                                 std::chrono::system_clock::time_point now, bool utc);

// Repairs the existing compressed active file: a file ending inside a frame
// is cut back to its last complete frame and the text still decodable from
// the cut tail is returned, to be written again ahead of new records; a file
// that is no zstd stream is moved to its damaged name (reported) so a new
// file starts. When the text kept ends inside a line, the returned text ends
// that line. Throws std::system_error "cannot move damaged log '…' aside"
// when that move fails; read and truncation errors propagate.
[[nodiscard]] std::string recover_compressed(const std::filesystem::path& active,
                                             std::chrono::system_clock::time_point now, bool utc);

// Deletes temporaries of interrupted compressions and plain rotated files
// whose compressed twin exists, then hands every other plain rotated file to
// `schedule`, in ascending path order. With none to hand on and `keep` above
// 0 it runs the retention pass itself. Raises nothing of its own.
void pick_up_leftovers(const RotatedFiles& files, std::uint64_t keep,
                       const std::function<void(const std::filesystem::path&)>& schedule);

}  // namespace scrivel::detail
