/*
 * Finishes a route for output by laying it on a copy of the board, reading it back in board order
 * and passing it to the finisher. For a session the finished copper must also survive snapping to
 * the grid; if it does not, a second, plainer finishing starts again from the same read-back
 * copper. The tidy therefore runs at most once, and its counts hold whichever finishing is kept.
 */
#include "pipeline/output_finishing.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/session_grid.h"
#include "routing/validate/copper_tidy.h"

namespace router::pipeline {
namespace {

// The route laid after the board's own copper, tidied when asked, and read
// back in board order.
routing::RoutePreview ThroughBoardCopy(const Board& board, const routing::RoutingConfig& config,
                                       const routing::RoutePreview& route, bool tidy_first, OutputTidy& tidy) {
  const routing::RoutingStackup& stackup = config.stackup;
  Board copy = board;
  // Counted before the route is laid: the loops below take each index from these counts onward as
  // route copper, so the board's own copper stays out of the result.
  const routing::FixedCopper fixed{copy.tracks.size(), copy.track_arcs.size(), copy.vias.size()};
  routing::LayPreview(copy, route, stackup);
  copy.RebuildDerivedData();
  if (tidy_first) {
    const routing::CopperTidyResult removed = routing::TidyCopper(copy, {}, fixed, {});
    tidy = OutputTidy{removed.tracks_removed, removed.arcs_removed, removed.vias_removed};
  }

  routing::RoutePreview back;
  for (std::size_t i = fixed.tracks; i < copy.tracks.size(); ++i) {
    const Track& t = copy.tracks[i];
    if (const std::optional<routing::RoutingLayer> layer = stackup.Find(t.layer)) {
      back.segments.push_back({t.start, t.end, *layer, t.width, t.net});
    }
  }
  for (std::size_t i = fixed.arcs; i < copy.track_arcs.size(); ++i) {
    const TrackArc& a = copy.track_arcs[i];
    if (const std::optional<routing::RoutingLayer> layer = stackup.Find(a.layer)) {
      back.arcs.push_back({a.start, a.mid, a.end, *layer, a.width, a.net});
    }
  }
  for (std::size_t i = fixed.vias; i < copy.vias.size(); ++i) {
    const Via& v = copy.vias[i];
    // The span defaults to front to back. A route via at the same position and on the same net
    // replaces the whole record, so its own layers are kept.
    routing::RouteVia via{v.position, v.diameter, v.drill, v.net, stackup.Front(), stackup.Back()};
    for (const routing::RouteVia& twin : route.vias) {
      if (twin.position == v.position && twin.net == v.net) {
        via = twin;
        break;
      }
    }
    back.vias.push_back(via);
  }
  return back;
}

// Call this only for a snap that fits: it replaces the finished copper outright, while the notes
// are added after the finisher's issues.
void TakeSnap(routing::FinishingResult& finishing, SessionSnap snap) {
  finishing.preview = std::move(snap.route);
  for (routing::RoutingIssue& note : snap.notes) finishing.issues.push_back(std::move(note));
}

}  // namespace

OutputFinishing FinishForOutput(const Board& board, const routing::RoutingScope& scope,
                                const routing::RoutingConfig& config, const routing::RoutePreview& route,
                                routing::FinishingPolicy policy, bool for_session,
                                const routing::RoutingTraceContext& trace, bool tidy_first) {
  OutputFinishing output;
  const routing::RoutePreview read_back = ThroughBoardCopy(board, config, route, tidy_first, output.tidy);

  routing::RoutingConfig any_angle = config;
  any_angle.angle_policy = routing::AnglePolicy::AnyAngle;
  // A quantum of zero or less becomes 1 nm, so the grid is always positive.
  const std::int64_t quantum = config.output_quantum > 0 ? config.output_quantum : 1;
  if (for_session) {
    policy.tessellate = true;
    policy.exact_grid = quantum;
  }
  routing::FinishingResult first = routing::FinishRoute(board, scope, any_angle, read_back, policy, trace);
  if (!for_session) {
    output.finishing = std::move(first);
    return output;
  }

  SessionSnap snap = SnapForSession(board, scope, any_angle, first.preview);
  if (snap.fits) {
    TakeSnap(first, std::move(snap));
    output.finishing = std::move(first);
    return output;
  }

  // The policy still carries the tessellation and exact grid set above, so the second run differs
  // only in these three settings and in using the configuration's own angle policy.
  policy.chain = "none";
  policy.taut = false;
  policy.features = false;
  routing::FinishingResult fallback = routing::FinishRoute(board, scope, config, read_back, policy, trace);
  SessionSnap fallback_snap = SnapForSession(board, scope, config, fallback.preview);
  // If this snap does not fit either, the unsnapped fallback copper is kept; the issue below is
  // added in both cases.
  if (fallback_snap.fits) TakeSnap(fallback, std::move(fallback_snap));
  // The counts come from the first snap, which was not moved from on this path.
  fallback.issues.push_back(
      {"FINISHING_LIMITED_FOR_SESSION",
       "writing the finished copper on the session's " + std::to_string(quantum) + " nm grid broke " +
           std::to_string(snap.new_findings) + " rule(s) and parted " + std::to_string(snap.opened_connections) +
           " connection(s), so idle copper was removed and nothing was curved or pulled"});
  output.finishing = std::move(fallback);
  return output;
}

}  // namespace router::pipeline
