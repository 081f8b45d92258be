#pragma once

// Routed copies written from copper text, and the board checks the board
// verbs share.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/board_options.h"
#include "app/records/board_save.h"
#include "core/board_model.h"
#include "geometry/broad_phase.h"

namespace router::app {

// The KiCad board at `path`; none after "error: KICAD_READ_FAILED: " and the
// reader's reason on `err` when it cannot be read. Derived data not built.
// A board in a KiCad format the reader refuses (a KiCad 5 file) is refused
// here with the reader's reason ("error: KICAD_FORMAT_VERSION_UNSUPPORTED:
// ...") before any other check can speak.
[[nodiscard]] std::optional<Board> ReadKicadBoard(const std::filesystem::path& path, std::ostream& err);
// "KICAD_FORMAT_VERSION_UNSUPPORTED: <the reader's reason>" for a board the
// reader refused for its format; none otherwise.
[[nodiscard]] std::optional<std::string> FormatRefusal(const Board& board);
// Whether the verbs work on a board read from `path`: false after
// FormatRefusal's "error: " line; a board of a format newer than the reader
// knows, which it reads all the same, is taken after a line "warning:
// KICAD_FORMAT_VERSION_NEWER: <path>: <the reader's words>". ReadKicadBoard
// asks it.
[[nodiscard]] bool TakesFormat(const Board& board, const std::filesystem::path& path, std::ostream& err);

// What writing a board with another process's copper came to.
struct CopperCopy {
  std::string refusal;                    // "CODE: sentence"; empty when the copy was written
  std::vector<CompanionCopy> companions;  // the board's project files beside the copy
};

// Writes to `output`, through the one Save of routed copper, a routed copy
// of the board at `source` that adds the copper of `copper_text` ("T", "A"
// and "V" lines, which the copy holds in their order), with the board's
// project files beside it as a --route-board copy has them, unless
// `project_files` is false. Nothing is written on failure and the source
// never is.
[[nodiscard]] CopperCopy SaveBoardWithCopper(const std::filesystem::path& source, const std::filesystem::path& output,
                                             std::string_view copper_text, bool project_files = true);

// The connections still open once the copper of `copper_text` lies on the
// board at `board`; none when the board cannot be read or built.
[[nodiscard]] std::optional<std::uint64_t> ConnectionsLeft(const std::filesystem::path& board,
                                                           std::string_view copper_text);

// The KiCad board at `path` with its derived data built; none, after
// "error: KICAD_READ_FAILED: " and the reader's reason on `err`, when it
// cannot be read.
[[nodiscard]] std::optional<Board> ReadBoardFile(const std::filesystem::path& path, std::ostream& err);

// Whether two boards are one design: the same layers, nets, footprints and
// pads, wherever the copper lies.
[[nodiscard]] bool SameDesign(const Board& a, const Board& b);

// The names of the board's nets but the unnamed net 0, in board order;
// views into `board`.
[[nodiscard]] std::vector<std::string_view> EveryNet(const Board& board);

// One routable flag per copper layer of the board's stackup, all set but
// those "--no-route-layer" names (exactly, case and all). A name the
// stackup lacks gives none, after "error: CLI_UNKNOWN_LAYER: --no-route-layer
// <name> is not a copper layer of the board" on `err`.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> RoutableLayerFlags(const BoardCliOptions& options,
                                                                          const Board& board, std::ostream& err);

// The broad-phase back-end of "--broad-phase": none for "off", else the CPU
// one, with a line saying which is used.
[[nodiscard]] std::unique_ptr<compute::BroadPhaseBackend> MakeBroadPhase(const BoardCliOptions& options,
                                                                         std::ostream& out);
[[nodiscard]] std::unique_ptr<compute::BroadPhaseBackend> MakeCliBroadPhase(const BoardCliOptions& options,
                                                                            std::ostream& out);

}  // namespace router::app
