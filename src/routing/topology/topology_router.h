#pragma once

// The visibility-graph topology router: one two-pad net at a time
// (RouteTopologyTwoTerminalNet) and a scope of such nets on a working board
// (RouteTopologySelectedNets). The small-board challenge and the legacy
// per-net verbs run it beside the grid maze router.
//
// The graph's nodes are the two pad centres and the corners of every
// obstacle's box pushed out by half the trace width plus the clearance, on
// every layer where the point is legal; links are straight, bent once at a
// right angle, or a through via between nodes at one position. The copper
// is therefore axis-parallel segments and through vias, never arcs.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

enum class TopologyAnchorKind : std::int32_t {
  StartTerminal = 0,
  GoalTerminal = 1,
  ObstacleCorner = 2,
};

// "start_terminal", "goal_terminal", "obstacle_corner"; "unknown" otherwise.
[[nodiscard]] std::string_view TopologyAnchorKindName(TopologyAnchorKind kind);

// What a node of the visibility graph stands for.
struct TopologyAnchor {
  TopologyAnchorKind kind = TopologyAnchorKind::StartTerminal;
  std::uint64_t source_index = 0;  // 0 start, 1 goal, else the obstacle's index
  std::uint64_t corner_index = 0;  // 0 for a terminal, 0 to 3 for a corner
  RoutingLayer layer = 0;

  friend bool operator==(const TopologyAnchor&, const TopologyAnchor&) = default;
};

// The kind of a link of a found path.
enum class TopologyTransition : std::int32_t {
  Straight = 0,
  HorizontalThenVertical = 1,
  VerticalThenHorizontal = 2,
  Via = 3,
};

// "straight", "horizontal_then_vertical", "vertical_then_horizontal", "via";
// "unknown" otherwise.
[[nodiscard]] std::string_view TopologyTransitionName(TopologyTransition transition);

struct TopologyRouteResult {
  RouteRunStatus status = RouteRunStatus::Blocked;  // complete, failed or blocked
  std::int32_t net = 0;                             // set once a path is found
  std::vector<TopologyAnchor> anchors;              // start to goal
  std::vector<TopologyTransition> transitions;      // one fewer than the anchors
  std::vector<Point> points;                        // node positions, start to goal
  RoutePreview preview;                             // segments and vias, never arcs
  std::uint64_t routed_connections = 0;
  std::uint64_t unrouted_connections = 0;
  std::int64_t length_nm = 0;
  std::uint64_t vias = 0;
  std::uint64_t graph_nodes = 0;
  std::uint64_t links_evaluated = 0;
  std::uint64_t expansions = 0;
  std::int64_t runtime_ns = 0;  // steady clock
  std::vector<RoutingIssue> issues;

  // Status complete and no issue.
  [[nodiscard]] bool Complete() const;
};

// What one routed net of a batch contributes besides copper.
struct TopologyIntent {
  std::int32_t net = 0;
  std::vector<TopologyAnchor> anchors;
  std::vector<TopologyTransition> transitions;
};

struct TopologyBatchResult {
  RouteRunStatus status = RouteRunStatus::Blocked;  // complete, partial, failed or blocked
  std::vector<TopologyIntent> intents;              // one per routed net, routing order
  std::vector<Point> points;
  RoutePreview preview;  // every routed net's copper, net after net
  std::uint64_t routed_connections = 0;
  std::uint64_t unrouted_connections = 0;
  std::int64_t length_nm = 0;
  std::uint64_t vias = 0;
  std::uint64_t graph_nodes = 0;
  std::uint64_t links_evaluated = 0;
  std::uint64_t expansions = 0;
  std::int64_t runtime_ns = 0;  // steady clock
  std::vector<RoutingIssue> issues;

  // Status complete and no issue.
  [[nodiscard]] bool Complete() const;
};

// Routes the one net of `scope`, which must have exactly two pads; reads the
// board and never changes it. Refusals (blocked) and failures (failed, one
// unrouted connection) are reported in the result, never thrown; the trace
// event "intent_result" closes every call.
[[nodiscard]] TopologyRouteResult RouteTopologyTwoTerminalNet(const Board& board, const RoutingScope& scope,
                                                              const RoutingConfig& config,
                                                              const RoutingTraceContext& trace);

// Routes the nets of `scope` one after the other, ascending, on a working
// copy of the board that takes each routed net's copper before the next net
// is tried. A failed net's issues come back with the detail "net N" (and
// ": " with the net's own detail); the routed copper is validated once more
// against `board`. A scope that is not valid routes nothing: blocked, with
// the issue "ROUTING_SCOPE_UNRESOLVED" and an empty detail.
[[nodiscard]] TopologyBatchResult RouteTopologySelectedNets(const Board& board, const RoutingScope& scope,
                                                            const RoutingConfig& config,
                                                            const RoutingTraceContext& trace);

}  // namespace router::routing
