// The via-for-length frontier: starting from the optimised route, every
// single relay the gates would admit, applied cheapest per via first, each
// route reached recorded as a point. The rounds never make such trades; the
// frontier shows what they would buy and leaves the choice to the owner.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"
#include "routing/validate/routing_validator.h"

namespace router::routing::optimisation {

namespace {

// Collects single relay moves that pass the gates against the optimised route, sorts them, then
// walks the sorted list once, applying each to the route the accepted steps before it have built.
// The first phase never changes the route; the walk owns its own copy, together with a baseline
// that must be replaced whenever that copy changes. Both phases spend one shared proposal budget.
// Points that a later point makes pointless are dropped at the end.
struct FoundMove {
  ViaLengthMove move;
  RelayKey key;
};

bool StillHasViaBorderFindings(const GateBaseline& baseline) {
  return std::any_of(baseline.findings.begin(), baseline.findings.end(), [](const RoutingIssue& finding) {
    return finding.code == "ROUTING_VIA_BORDER_OVERLAP" || finding.code == "ROUTING_VIA_OFF_CENTRE_CONTACT";
  });
}

}  // namespace

// Relies on walk order: vias fall strictly from point to point, so a later point that is no longer
// beats an earlier one on both counts. With vias 10, 9, 8 and lengths 100, 130, 120 the middle
// point goes. The loop starts at 1, so the starting route always stays, and the last point has
// nothing after it to beat it.
std::uint64_t DropDominatedPoints(std::vector<ViaLengthFrontierPoint>& points) {
  std::vector<bool> dominated(points.size(), false);
  for (std::size_t i = 1; i < points.size(); ++i) {
    for (std::size_t j = i + 1; j < points.size() && !dominated[i]; ++j) {
      dominated[i] = RouteIsNoLonger(points[j].quality, points[i].quality);
    }
  }
  std::vector<ViaLengthFrontierPoint> kept;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!dominated[i]) kept.push_back(std::move(points[i]));
  }
  // Moving elements out leaves the size of points unchanged, so the count is right here but must
  // be taken before the assignment below.
  const std::uint64_t dropped = points.size() - kept.size();
  points = std::move(kept);
  return dropped;
}

void TraceViaLengthFrontier(OptimisationState& state) {
  const std::int64_t started = SteadyNow();
  ViaLengthFrontier& frontier = state.result.frontier;
  const RouteOptimisationPolicy& policy = state.policy;
  frontier.traced = true;
  frontier.route = state.current;
  if (state.admission == OptimisationAdmission::ViaBorderRepair && StillHasViaBorderFindings(state.baseline)) {
    // This exit leaves traced set, the current route in place and no points, so the refusal tells
    // it apart from a walk that found nothing.
    ++frontier.refusals["FRONTIER_STATE_NOT_CLEAN"];
    frontier.runtime_ns = SteadyNow() - started;
    return;
  }
  frontier.points.push_back(ViaLengthFrontierPoint{state.quality, RouteIdentity(state.current), 0, 0, std::nullopt});

  // The admissible first moves, all proposed against the optimised route.
  std::vector<FoundMove> found;
  {
    // One geometry serves the whole loop because the route it describes does not change here.
    const RoutingGeometry geometry = GeometryWithRoute(state.board, state.config, state.current);
    std::uint64_t not_plain = 0;
    const std::vector<RelayKey> keys = RelayKeys(state.board, state.config, state.current, not_plain);
    if (not_plain > 0) frontier.refusals["RELAY_VIA_NOT_PLAIN"] += not_plain;
    for (const RelayKey& key : keys) {
      // The walk counts against the same limit: with a maximum of 100, 70 proposals here leave it
      // 30.
      if (frontier.proposals >= policy.maximum_frontier_proposals) {
        frontier.limited = true;
        break;
      }
      ++frontier.proposals;
      Refusable<RelayProposal> proposal = ProposeRelay(state.board, state.config, state.current, geometry, key, false);
      if (!proposal.value) {
        ++frontier.refusals[proposal.refusal];
        continue;
      }
      const RouteValidationReport report =
          ValidateRoutePreview(state.board, state.scope, state.config, proposal.value->preview);
      std::optional<BoardFacts> facts;
      const std::vector<std::string> codes =
          GateCodes(state, state.baseline, proposal.value->preview, report.findings, facts);
      for (const std::string& code : codes) ++frontier.refusals[code];
      // The key is kept, not the preview, because the walk has to propose the relay afresh on a
      // changed route.
      if (codes.empty()) found.push_back(FoundMove{proposal.value->move, key});
    }
  }
  // A stable sort leaves equally cheap moves in key order, so the walk is repeatable.
  std::stable_sort(found.begin(), found.end(),
                   [](const FoundMove& a, const FoundMove& b) { return CheaperPerVia(a.move, b.move); });
  for (const FoundMove& move : found) frontier.moves.push_back(move.move);

  // The walk: each move applied to the route the previous steps reached.
  RoutePreview stepping = state.current;
  GateBaseline stepping_baseline = state.baseline;
  std::optional<RoutingGeometry> geometry;
  std::uint64_t previous_vias = stepping.vias.size();
  // A copy, since a push_back in the loop may reallocate the points and would leave a reference
  // dangling.
  const RouteQuality first = frontier.points.front().quality;
  for (const FoundMove& move : found) {
    // The starting point is in the list too, so a maximum of 3 allows three steps: the loop stops
    // once the size is 4.
    if (frontier.points.size() > policy.maximum_frontier_points ||
        frontier.proposals >= policy.maximum_frontier_proposals) {
      frontier.limited = true;
      break;
    }
    // Built only when needed: refused moves leave the route alone and reuse it.
    if (!geometry) geometry = GeometryWithRoute(state.board, state.config, stepping);
    ++frontier.proposals;
    Refusable<RelayProposal> proposal = ProposeRelay(state.board, state.config, stepping, *geometry, move.key, false);
    if (!proposal.value) {
      ++frontier.refusals["STEP_" + proposal.refusal];
      continue;
    }
    RouteValidationReport report =
        ValidateRoutePreview(state.board, state.scope, state.config, proposal.value->preview);
    std::optional<BoardFacts> facts;
    const std::vector<std::string> codes =
        GateCodes(state, stepping_baseline, proposal.value->preview, report.findings, facts);
    for (const std::string& code : codes) ++frontier.refusals["STEP_" + code];
    if (!codes.empty()) continue;
    const RouteQuality quality = MeasureRouteQuality(proposal.value->preview);
    // This strict fall is what DropDominatedPoints depends on.
    if (quality.vias >= previous_vias) {
      ++frontier.refusals["STEP_NO_FEWER_VIAS"];
      continue;
    }
    // The quality and the gate codes are taken before this move empties the preview. The baseline
    // is then made from the new route, and the geometry, which still describes the old one, is
    // discarded.
    stepping = std::move(proposal.value->preview);
    stepping_baseline = MakeBaseline(state, stepping, std::move(report.findings), std::move(facts));
    geometry.reset();
    frontier.points.push_back(ViaLengthFrontierPoint{quality, RouteIdentity(stepping), first.vias - quality.vias,
                                                     LengthDifference(quality.length_lower_nm, first.length_lower_nm),
                                                     proposal.value->move});
    previous_vias = quality.vias;
  }
  // The last accepted step always survives the dropping below, so this route matches the last
  // point.
  frontier.route = std::move(stepping);
  frontier.dominated_points_dropped = DropDominatedPoints(frontier.points);
  frontier.runtime_ns = SteadyNow() - started;
}

}  // namespace router::routing::optimisation
