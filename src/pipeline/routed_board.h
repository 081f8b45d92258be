#pragma once

// The one road from a board to its route: the combined route run once, the
// copper it added to the board computed once, and the counts of the boards
// it kept, so that a verb, a bench or the product state never lays the
// copper again to count what it joined.

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "pipeline/added_copper.h"
#include "pipeline/combined_routing.h"

namespace router::pipeline {

// Connections as the route counted them on its own boards: each the input
// board's open connections (`wanted`) less those a board still has open.
struct RoutedCounts {
  std::uint64_t wanted = 0;
  std::uint64_t after_grid = 0;      // on the grid stage's board
  std::uint64_t after_hand_off = 0;  // once the hand-off's board was kept; `after_grid` when it was not
  std::uint64_t routed = 0;          // on the board the route ended on
  std::uint64_t open_nets = 0;       // nets with an open connection on that board

  friend bool operator==(const RoutedCounts&, const RoutedCounts&) = default;
};

// Moved, never copied (the combined result is).
struct RoutedBoard {
  CombinedRoutingResult route;  // `route.board` is the board the route ended on
  // That board's copper beyond the input board's, and the input copper it
  // lost; empty when the grid stage refused the board.
  AddedCopperResult added;
  RoutedCounts counts;
  // The nets the kept hand-off's board left with an open connection,
  // ascending; none when the hand-off was not kept.
  std::vector<std::int32_t> hand_off_open_nets;

  [[nodiscard]] bool Routed() const { return route.grid.Routed(); }
  [[nodiscard]] const Board& RoutedBoardData() const { return route.board; }
  // Whether the added copper holds every piece of the input's own copper.
  [[nodiscard]] bool KeepsInputCopper() const { return added.issues.empty(); }
};

// Routes `board` (a KiCad board, or one imported from a Specctra design with
// its rules already in `options`) through the combined route. Throws what
// the route throws; the caller's stage checkpoint still sees every stage.
[[nodiscard]] RoutedBoard RouteBoard(const Board& board, const CombinedRoutingOptions& options);

// The nets with an open connection on `board`, ascending, each once.
[[nodiscard]] std::vector<std::int32_t> OpenNets(const Board& board);

}  // namespace router::pipeline
