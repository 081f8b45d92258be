#pragma once

// Routing a whole board once for each of four fixed net orders and keeping
// the best of the four. No seeds, no leading nets, no budget growth and no
// refusal history: the orders alone differ, so the candidates show what the
// order by itself does to a board.

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/maze_tree_router.h"

namespace router::routing {

struct TreeOrderCandidate {
  TreeNetOrder order = TreeNetOrder::AscendingId;
  MazeTreeRouteResult result;
};

struct OptimizedTreeRouteResult {
  std::vector<TreeOrderCandidate> candidates;  // in the order routed
  std::uint64_t selected = 0;                  // index into candidates
  std::chrono::nanoseconds runtime{0};         // steady clock, the whole call

  // The candidate at `selected`. Throws std::out_of_range when `selected` is
  // not below the number of candidates (a default-constructed result).
  [[nodiscard]] const TreeOrderCandidate& Selected() const;
};

// True when `candidate` beats `selected` by the first key that differs:
// complete over not complete, then more routed nets, more routed
// connections, fewer validation findings, fewer vias, shorter length, fewer
// preview segments, fewer expansions. Equal on every key is not better, so
// the one already selected keeps its place.
[[nodiscard]] bool TreeOrderCandidateBetter(const MazeTreeRouteResult& candidate,
                                            const MazeTreeRouteResult& selected);

// The running choice over `candidates` in list order: each one is compared
// only with the one selected so far, so ties go to the earlier. 0 for an
// empty list.
[[nodiscard]] std::uint64_t SelectTreeOrderCandidate(const std::vector<TreeOrderCandidate>& candidates);

// Routes the board as net trees in the orders "ascending-id",
// "descending-id", "most-terminals-first" and "fewest-terminals-first", in
// that order, each with the configuration unchanged, no trace sink, no
// control, the default tree shape, every net and copper tidying on, and
// selects one by SelectTreeOrderCandidate. Sequential on the calling thread
// (each routing may use helper threads of its own); cannot be cancelled.
[[nodiscard]] OptimizedTreeRouteResult OptimizeTreeNetOrder(const Board& board, const RoutingConfig& config);

}  // namespace router::routing
