/*
 * Each outcome of WriteSideFile becomes one log line and a bool.
 */
#include "gui/beside_board.h"

#include <string>

#include "app/records/log_file.h"
#include "gui/side_files.h"

namespace router::gui {

std::filesystem::path BesideBoard(const std::filesystem::path& board, std::string_view extension) {
  // Only the last extension goes, and a missing leading dot is added: "a/main.kicad_pcb" with
  // ".record.txt" gives "a/main.record.txt".
  std::filesystem::path path = board;
  path.replace_extension(std::filesystem::path(std::string(extension)));
  return path;
}

bool WriteBesideBoard(const std::filesystem::path& destination, std::string_view bytes,
                      const std::filesystem::path& board, std::string_view saved) {
  const SideFileResult written = WriteSideFile(destination, bytes, board);
  if (written.written) {
    app::LogInfo(std::string(saved) + destination.string());
    return true;
  }
  // The reason comes from WriteSideFile, which is given the board to compare the destination with.
  app::LogInfo(CouldNotWrite(destination) + ": " + written.reason);
  return false;
}

}  // namespace router::gui
