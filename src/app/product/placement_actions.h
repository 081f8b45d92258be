#pragma once

// Placement actions on the open board: playing a placement record,
// relieving crowded corridors and trying moves at a dead end of the current
// route. Each reports what it did three ways at once (report lines for a
// person, record lines that replay the change, one JSON object per change)
// and never changes the open board; the caller adopts `board`.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/product/product_state.h"
#include "core/board_model.h"
#include "routing/congestion/corridor_relief.h"
#include "routing/congestion/placement_rules.h"
#include "routing/tree/maze_tree_router.h"

namespace router::app {

struct PlacementAction {
  std::string note;                       // the one-line summary
  std::vector<std::string> report;        // in the order written
  std::vector<std::string> record_lines;  // the applied changes as record commands, without the header
  std::vector<std::string> changes;       // one JSON object per change
  bool ahead_of_schematic = false;        // a pad got another net
  std::optional<Board> board;             // present when a change was applied or kept
  std::shared_ptr<const routing::ReliefResult> relief;  // RelaxOn only
  std::string warning;                                  // the record's parse error, or why moves did not replay
  bool unreadable = false;                              // the record text did not parse
};

// Plays the record text on a copy of the working board under the board's
// placement rules. With `score_routes`, each ROUTE line routes the board as
// played so far and scores it, the first score the baseline of the rest.
[[nodiscard]] PlacementAction PlayRecordOn(const ProductState& state, std::string_view record, bool score_routes);

// Corridor relief on the working board; what the record player accepts of
// the kept moves is what the action keeps. A kept move the player refused
// is still listed in `changes`, with a trailing "applied": false.
[[nodiscard]] PlacementAction RelaxOn(const ProductState& state);

// The action of a relief already run on the board under the rules: its
// report, and its kept moves replayed as record lines.
[[nodiscard]] PlacementAction ReliefAction(const Board& board, const routing::PlacementRules& rules,
                                           std::shared_ptr<const routing::ReliefResult> relief);

// "open U vias V length_mm L clean yes", L the whole millimetres; with a
// baseline, " (open -2, vias +1, length_mm 0)" of the differences to it.
[[nodiscard]] std::string RouteScoreText(const routing::RouteScore& score,
                                         const std::optional<routing::RouteScore>& baseline);

// Swaps and reassignments where the current route is stuck.
[[nodiscard]] PlacementAction DeadEndOn(const ProductState& state);

// The board with the lines played on it, or none when they do not parse or
// any of them is refused: a step's changes apply whole or not at all.
[[nodiscard]] std::optional<Board> ReplayRecord(const ProductState& state, const Board& board,
                                                const std::vector<std::string>& record_lines);

}  // namespace router::app
