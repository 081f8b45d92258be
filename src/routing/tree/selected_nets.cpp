// Routing the nets of a scope one after another, each as one two-terminal
// connection on a working copy that grows by every routed net's copper.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "core/board_model.h"
#include "core/saturating.h"
#include "routing/grid/maze_router.h"
#include "routing/model/capability_evaluation.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"

namespace router::routing {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ElapsedNs(Clock::time_point started) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count());
}

}  // namespace

// Nets are taken in the order of `scope.net_ids`, and each one sees the copper of those routed
// before it, so the order can change the result; copper already laid is not taken up again here.
// The caller's board is left as it was. Refused capabilities or an invalid scope return early with
// the status still Blocked.
MazeRouteResult RouteSelectedNets(const Board& board, const RoutingScope& scope, const RoutingConfig& config) {
  const Clock::time_point started = Clock::now();
  MazeRouteResult result;
  result.status = RouteRunStatus::Blocked;
  result.seed = config.seed;

  RoutingCapabilityReport capabilities = EvaluateRoutingCapabilities(board, config);
  if (!capabilities.Allowed()) {
    result.issues = std::move(capabilities.issues);
    result.runtime = ElapsedNs(started);
    return result;
  }
  if (!scope.Valid()) {
    result.issues.push_back({"ROUTING_SCOPE_UNRESOLVED", ""});
    result.runtime = ElapsedNs(started);
    return result;
  }

  Board working = board;
  const RoutingTraceContext no_trace;
  for (const std::int32_t net : scope.net_ids) {
    const RoutingScope one_net{{net}, {}};
    MazeRouteResult routed = RouteTwoTerminalNet(working, one_net, config, no_trace, nullptr, {}, {}, {}, {});
    result.expansions += routed.expansions;
    // The effort and the expanded states of a net that fails are added as well, so this comes
    // before its outcome is looked at.
    result.expanded.insert(result.expanded.end(), routed.expanded.begin(), routed.expanded.end());
    if (routed.Complete()) {
      ++result.routed_connections;
      // The sum is held at the limit of its type instead of overflowing, which would be undefined
      // for signed lengths.
      result.route_length_nm = SaturatingAdd(result.route_length_nm, routed.route_length_nm);
      result.via_count += routed.via_count;
      result.preview.segments.insert(result.preview.segments.end(), routed.preview.segments.begin(),
                                     routed.preview.segments.end());
      result.preview.vias.insert(result.preview.vias.end(), routed.preview.vias.begin(), routed.preview.vias.end());
      LayPreview(working, routed.preview, config.stackup);
      // The next search reads the board's per-track and per-via group
      // lists, which must describe the copper just laid.
      working.RebuildDerivedData();
    } else {
      ++result.unrouted_connections;
      for (RoutingIssue& issue : routed.issues) {
        // Issues of several nets end up in one list, so each is marked with the net it came from:
        // "net 7: " and then its detail.
        issue.detail = "net " + std::to_string(net) + ": " + issue.detail;
        result.issues.push_back(std::move(issue));
      }
    }
  }

  // Three nets with two routed give Partial, and with none routed Failed. A loop that ran over no
  // net leaves both counts at zero and ends as Complete, because this test comes first.
  if (result.unrouted_connections == 0) {
    result.status = RouteRunStatus::Complete;
  } else if (result.routed_connections == 0) {
    result.status = RouteRunStatus::Failed;
  } else {
    result.status = RouteRunStatus::Partial;
  }
  result.runtime = ElapsedNs(started);
  return result;
}

}  // namespace router::routing
