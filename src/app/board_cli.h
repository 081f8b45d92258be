#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "app/cli_exit.h"
#include "app/cli_words.h"

namespace router::app {

// The board verbs, by the number they keep in every record that names one.
enum class BoardVerb : std::uint32_t {
  None = 0,
  RouteBoard = 1,
  RouteCombined = 2,
  RouteTopological = 3,
  CheckBoard = 4,
  OptimiseBoard = 5,
  MitigateBoard = 6,
  RenderSvg = 7,
  FinishBoard = 8,
  SessionAdd = 9,
  SessionList = 10,
  SessionExport = 11,
  PackageReport = 12,
  RouteBeam = 13,
  ClusterWorker = 14,
};

// Not built yet beyond the verb: the parser names the verb of the first
// word, and no option is read.
struct BoardCliOptions {
  BoardVerb verb = BoardVerb::None;
  std::string verb_word;  // the verb as typed ("--optimize-board" and "--optimise-board" are one verb)
};

// The verb is the first word, exactly as one of the board verbs is spelt;
// any other command gives the verb None.
[[nodiscard]] BoardCliOptions ParseBoardCommand(const CliWords& words, std::string_view routing_defaults);

// Runs a parsed board verb. Not built yet: every verb ends with
// "error: CLI_NOT_BUILT: " and the verb as typed, and USAGE; None gives
// USAGE and prints nothing.
[[nodiscard]] CliExit RunBoardCommand(const BoardCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::app
