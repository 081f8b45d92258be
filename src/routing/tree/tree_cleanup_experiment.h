#pragma once

// The whole-board driver of the grid stage: a series of whole-board attempts
// that differ in net order, leading nets, seed and search budget; a replay of
// the best attempt's recipe as the plain ("orthogonal") pass; and a 45-degree
// clean-up candidate ("45_cleanup") kept only when it is a strict gain.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/maze_tree_router.h"

namespace router::routing {

struct TreeCleanupComparison {
  MazeTreeRouteResult baseline;           // the plain pass, or the best result there is after a cancel
  MazeTreeRouteResult cleaned_candidate;  // the 45-degree clean-up candidate
  bool accepted = false;
  std::chrono::nanoseconds runtime{0};  // steady clock, whole call
  std::vector<std::uint64_t> unrouted_per_pass;  // per scored attempt, in scoring order
  std::uint64_t passes = 1;                      // 1 without an attempt search
  std::vector<TreeNetOrder> order_per_pass;
  std::uint64_t best_pass = 0;  // 0-based among all attempts started
  std::uint64_t best_seed = 0;
  std::string smoothing_refusal;
  std::uint64_t vias_before = 0;
  std::uint64_t vias_after = 0;
  std::string via_refusal;

  // The candidate when accepted, else the baseline.
  [[nodiscard]] const MazeTreeRouteResult& Selected() const;
};

// The terms of the acceptance rule. A candidate must complete exactly as much
// as the baseline, add no via and no validation finding, and be shorter, or
// have fewer vias, or at equal length hold fewer segments.
struct TreeCleanupVerdict {
  bool same_completion = false;
  bool no_via_regression = false;
  bool no_more_findings = false;
  bool improved = false;
  bool accepted = false;
};

[[nodiscard]] TreeCleanupVerdict JudgeTreeCleanup(const MazeTreeRouteResult& baseline,
                                                  const MazeTreeRouteResult& candidate);

// Routes the whole board once for an attempt. Called from worker threads in
// the parallel phase, so it must be safe to call concurrently.
using TreeAttemptRouter =
    std::function<MazeTreeRouteResult(const RoutingConfig&, const TreeRoutingPolicy&, RoutingControl*)>;

// What the attempt search leaves for the final passes and the record.
struct TreeAttemptSearch {
  std::vector<std::uint64_t> unrouted_per_pass;
  std::vector<TreeNetOrder> order_per_pass;
  std::uint64_t best_pass = 0;
  std::uint64_t best_seed = 0;
  // The best attempt, when one was scored.
  std::optional<MazeTreeRouteResult> best_result;
  std::vector<std::int32_t> best_leading_net_ids;
  TreeNetOrder best_order = TreeNetOrder::AscendingId;
  std::uint64_t best_budget_multiplier = 1;  // 1, 2, 4 or 8
  std::uint64_t best_charged = 0;            // refused lists charged before it ran
  // The cancelled attempt with the most routed connections, apart from scoring.
  std::optional<MazeTreeRouteResult> cancelled_fallback;
  // One list per sequential attempt that charged the search's own history.
  std::vector<std::vector<RefusedCell>> refused_store;
};

// The attempt search for `passes` of 2 or more (capped at 32): up to three
// sequential attempts on the calling thread, the rest in parallel on up to 8
// workers. Slots are judged in slot order, so the record does not depend on
// thread timing. An exception thrown by a worker's routing is rethrown on the
// calling thread after every worker has been joined.
[[nodiscard]] TreeAttemptSearch SearchTreeAttempts(const RoutingConfig& config, RoutingControl* control,
                                                   std::uint64_t passes, TreeNetOrder net_order,
                                                   std::uint32_t prim_dijkstra_gamma,
                                                   std::uint64_t attempt_workers, const TreeAttemptRouter& route);

// Runs on the calling thread; `control` may be null (then nothing is
// published and nothing cancels). `attempt_workers` 0 means the helper-thread
// budget; any value is capped by it and by 8.
[[nodiscard]] TreeCleanupComparison CompareTree45Cleanup(const Board& board, const RoutingConfig& config,
                                                         const RoutingTraceContext& trace, RoutingControl* control,
                                                         std::uint64_t passes, TreeNetOrder net_order,
                                                         std::uint32_t prim_dijkstra_gamma, bool final_45_pass,
                                                         bool minimise_vias, std::uint64_t attempt_workers);

}  // namespace router::routing
