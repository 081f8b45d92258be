#pragma once

// Puts nets back together whose copper fell apart into pieces that each
// reach only some of their pads (a rip-up that removed only the runs in its
// way leaves such nets). A component of a net is a copper group of the
// board's derived connectivity that holds at least one pad of the net; the
// anchor component is the one that holds the net's lowest pad reference
// (footprint index, then pad index).
//
// Both entry points read the board only; the caller applies what they
// return. They start no threads: their grid searches run with prefill
// threads off whatever the configuration asks, so several rejoins may run
// at once on worker threads, each on its own board (and with its own
// legality cache, or none: a cache serves one thread at a time).

#include <cstdint>
#include <functional>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

// One component of a net to be joined to the net's anchor component.
struct ComponentJoinTask {
  std::int32_t net = 0;
  MazeTerminalRef from;           // the component's lowest pad; the route starts here
  MazeTerminalRef anchor;         // the anchor component's lowest pad; the route's target
  std::vector<CopperGoal> goals;  // the anchor's copper: its tracks, then its vias
};

// The tasks of the given nets, net after net in the order given (a net named
// twice gives its tasks twice), within a net in component order, the anchor
// left out. Reads the board's derived data as they stand. Goals lie on the
// stackup's layers; tracks on other layers and track arcs give none.
[[nodiscard]] std::vector<ComponentJoinTask> ComponentJoinTasks(const Board& board,
                                                                const std::vector<std::int32_t>& nets,
                                                                const RoutingStackup& stackup);

// Changes relative to the board passed in; see ApplyRejoinResult.
struct RejoinResult {
  RoutePreview preview;                       // every join added, in join order: segments and vias
  std::vector<std::uint64_t> removed_tracks;  // ascending indexes of the net's floating tracks
  std::vector<std::uint64_t> removed_vias;    // ascending indexes of the net's floating vias
  std::vector<Point> removed_via_positions;   // the net's idle vias removed after that, in removal order
  std::uint64_t components_before = 0;        // after the clean-up, before any join
  std::uint64_t components_after = 0;         // 1 when whole again; 0 when no pad of the net is in a group
  std::uint64_t joins = 0;                    // joins routed and added
  std::vector<RoutingIssue> issues;           // one "ROUTING_REJOIN_FAILED" per component left apart
};

// Repairs one net on a working copy of the board: drops the net's floating
// copper, the pieces that reach no pad and that no zone of the net joins (a
// poured net's zone outline joins what lies in it, as ZoneJoinsCopperAt
// says), then its idle vias (a via stays when the net's track ends, zones
// and pad copper hold it on at least two layers, or when it is centred on a
// pad of the net), then joins the other components to the
// anchor one at a time with two-terminal grid routes, trying the reverse
// direction when the forward one fails. A join that completes but leaves
// the two components apart is taken back and reported as failed, so the
// loop always ends. A net of 0 or less is no net: nothing is changed.
// Only the joins `wanted` accepts are searched (asked either way round; a
// join it declines fails without a search); an empty one accepts every join.
using JoinWanted = std::function<bool(const MazeTerminalRef& from, const MazeTerminalRef& to)>;
[[nodiscard]] RejoinResult RejoinNetComponents(const Board& board, std::int32_t net, const RoutingConfig& config,
                                               const RoutingTraceContext& trace, const JoinWanted& wanted = {});

// Applies a result of RejoinNetComponents for `net` to the board it was
// computed from: erases the removed tracks and vias (last index first), then
// for each removed idle-via position one via of the net centred there (never
// another net's via that shares the point), lays the preview and rebuilds the
// derived data. Indexes past the board's lists are skipped.
void ApplyRejoinResult(Board& board, std::int32_t net, const RejoinResult& result, const RoutingStackup& stackup);

}  // namespace router::routing
