#pragma once

// Joins the split copper of several nets together: a conflict-based search
// that routes every join task alone on the unchanged board, splits the first
// clash between two nets' routes into a disc that one task must keep out of
// and a disc that the other must keep out of, re-plans only the constrained
// task, and expands the cheapest set of constraints first until the routes
// of different nets no longer clash. The board is never changed.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/repair/component_rejoin.h"

namespace router::routing {

struct JointBounds {
  std::uint64_t maximum_nodes = 0;  // search nodes after whose expansion the search gives up
};

struct JointResult {
  // Every routable task's route, joined: set when the routes were freed of
  // clashes (or when there was no task at all).
  std::optional<RoutePreview> preview;
  std::uint64_t unroutable = 0;  // tasks that could not be routed even alone
  std::uint64_t nodes = 0;       // search nodes expanded, a solution included
  std::uint64_t replans = 0;     // two-terminal routes computed
  // 0 with a solution; else the fewest clashes of any expanded node.
  std::uint64_t conflicts = 0;
  // "ROUTING_JOINT_TASK_UNROUTABLE" per task routed in vain;
  // "ROUTING_JOINT_BOUND_REACHED" when no solution was found.
  std::vector<RoutingIssue> issues;
};

// Tasks of one net never clash with each other. The routes are grid
// searches on the board as it stands, with prefill threads off (solvers
// run side by side on worker threads) and no trace events.
[[nodiscard]] JointResult SolveJointTasks(const Board& board, const std::vector<ComponentJoinTask>& tasks,
                                          const RoutingConfig& config, const JointBounds& bounds);

}  // namespace router::routing
