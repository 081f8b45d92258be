#pragma once

// The files the window writes of its own accord (a distributed route's
// record, an agent's log, a picture of the board): each written whole to a
// temporary beside its place and moved over what stood there, never over
// the open board or the project files that travel with it.

#include <filesystem>
#include <string>
#include <string_view>

namespace router::gui {

struct SideFileResult {
  bool written = false;
  std::string reason;  // why not, when not written
};

// Writes `bytes` at `destination`, replacing a file there. Refused when the
// destination is `board` or one of its companions (another name for one of
// them included); an empty `board` refuses nothing.
[[nodiscard]] SideFileResult WriteSideFile(const std::filesystem::path& destination, std::string_view bytes,
                                           const std::filesystem::path& board);

// "could not write " and the path: what a panel shows of a failed write.
[[nodiscard]] std::string CouldNotWrite(const std::filesystem::path& path);

}  // namespace router::gui
