#pragma once

// A KiCad board file routed through the combined route (RouteBoard) under
// its own project rules and written as a routed copy through the one Save,
// with the board's project files beside it: the read → route → write
// sequence of the benchmarks, on the road the board verbs take.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/records/board_save.h"
#include "pipeline/combined_routing.h"
#include "pipeline/routed_board.h"

namespace router::app {

struct BoardFileRoute {
  std::filesystem::path board;  // the .kicad_pcb; its .kicad_pro beside it, when there is one
  std::filesystem::path copy;   // the routed copy, never written over an existing file
  // Called with the options built from the board's project, before routing.
  std::function<void(pipeline::CombinedRoutingOptions&)> adjust;
  // How long the route may run; at the deadline the route stops and the
  // best board it has is written. Zero: no deadline.
  std::chrono::steady_clock::duration deadline{};
};

struct BoardFileRouteResult {
  pipeline::RoutedBoard routed;  // the route, the copper it added and its counts
  SaveOutcome written;           // `written.written` false when nothing was written
  double wall_s = 0;                // of the route alone
  bool stopped = false;             // the deadline or the caller's cancel stopped the route
};

// Throws what the board reader throws. Nothing is written for a board the
// grid stage refuses (`routed.Routed()` false; its codes in
// `routed.route.grid.blocking_codes`).
[[nodiscard]] BoardFileRouteResult RouteBoardFile(const BoardFileRoute& request);

}  // namespace router::app
