#pragma once

// The routed copy of a KiCad board: the input file's text byte for byte with
// one line per new segment, arc, via and marked zone inserted before its
// final parenthesis. The copy never replaces its input and overwrites
// nothing unless its caller asks it to replace a file; every outcome is a
// value.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/board_model.h"
#include "routing/model/routing_model.h"

namespace router::kicad {

struct RoutedCopyResult {
  bool written = false;
  std::string code;            // empty on success, else "KICAD_WRITE_..."
  std::string message;         // empty on success
  std::filesystem::path path;  // the output on success
  std::uint64_t segments = 0;  // records written, 0 unless written
  std::uint64_t arcs = 0;
  std::uint64_t vias = 0;
};

// The whole new document, or "" when `text` holds no "(kicad_pcb" or no
// closing parenthesis. Records are indented by a tab when the file's
// top-level items are, else by two blanks; the file's own line ends stay.
[[nodiscard]] std::string AppendRoutedCopper(std::string_view text, const Board& board,
                                             const routing::RoutePreview& preview,
                                             const routing::RoutingStackup& stackup);

// Refuses, in this order: KICAD_WRITE_SAME_PATH (empty output, or any name
// of the input), KICAD_WRITE_EXISTS, KICAD_WRITE_INPUT_UNREADABLE,
// KICAD_WRITE_NOT_A_BOARD, KICAD_WRITE_NO_TEMPORARY, KICAD_WRITE_IO. The
// copy is built in a fresh folder "<output>.tmpN" beside the output and
// published without replacing anything, even an entry that appears
// meanwhile; the folder is removed whatever the outcome. With
// `replace_file` (a user confirmed it) a regular file at the output, or a
// link to one, is replaced whole by the finished copy instead (the link
// itself, never the file it names); anything else there is still
// KICAD_WRITE_EXISTS.
[[nodiscard]] RoutedCopyResult WriteRoutedCopy(const std::filesystem::path& input, const std::filesystem::path& output,
                                               const Board& board, const routing::RoutePreview& preview,
                                               const routing::RoutingStackup& stackup, bool replace_file = false);

}  // namespace router::kicad
