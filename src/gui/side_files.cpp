/*
 * Writes a file for the window after checking that it would not land on the open board or its
 * companions.
 */
#include "gui/side_files.h"

#include "app/options/board_output_paths.h"
#include "core/platform.h"

namespace router::gui {

SideFileResult WriteSideFile(const std::filesystem::path& destination, std::string_view bytes,
                             const std::filesystem::path& board) {
  SideFileResult result;
  if (!board.empty()) {
    // The board joins its companions, so one loop guards them all. The check comes before the
    // write, so a refusal leaves the destination untouched.
    std::vector<std::filesystem::path> guarded = app::BoardCompanions(board);
    guarded.push_back(board);
    for (const std::filesystem::path& file : guarded) {
      if (!platform::SamePath(destination, file)) continue;
      result.reason = "it is the open board's " + file.filename().string();
      return result;
    }
  }
  const platform::PublishResult published = platform::PublishReplacingFile(destination, bytes);
  result.written = published.Published();
  if (!result.written)
    result.reason = published.reason.empty() ? std::string("the file could not be replaced") : published.reason;
  return result;
}

std::string CouldNotWrite(const std::filesystem::path& path) { return "could not write " + path.string(); }

}  // namespace router::gui
