#include "gui/beside_board.h"

#include <string>
#include <vector>

#include "app/options/board_output_paths.h"
#include "app/records/log_file.h"
#include "core/platform.h"

namespace router::gui {

std::filesystem::path BesideBoard(const std::filesystem::path& board, std::string_view extension) {
  std::filesystem::path path = board;
  path.replace_extension(std::filesystem::path(std::string(extension)));
  return path;
}

bool WriteBesideBoard(const std::filesystem::path& destination, std::string_view bytes,
                      const std::filesystem::path& board, std::string_view saved) {
  std::string reason;
  std::vector<std::filesystem::path> guarded = app::BoardCompanions(board);
  guarded.push_back(board);
  for (const std::filesystem::path& file : guarded) {
    if (platform::SamePath(destination, file)) reason = "it is the open board's " + file.filename().string();
  }
  if (reason.empty()) {
    const platform::PublishResult published = platform::PublishReplacingFile(destination, bytes);
    if (published.Published()) {
      app::LogInfo(std::string(saved) + destination.string());
      return true;
    }
    reason = published.reason.empty() ? std::string("the file could not be replaced") : published.reason;
  }
  app::LogInfo("could not write " + destination.string() + ": " + reason);
  return false;
}

}  // namespace router::gui
