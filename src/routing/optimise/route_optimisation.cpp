// The optimisation driver: admission, the commit step with its gates, the
// rounds of line and via phases, and the end of a run.

#include "routing/optimise/route_optimisation.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "routing/optimise/route_optimisation_internal.h"
#include "routing/tree/via_minimisation.h"
#include "routing/validate/manufacturing_checks.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

namespace optimisation {

namespace {

constexpr const char* kOpenConnection = "ROUTING_TERMINALS_DISCONNECTED";

// These two codes decide the ViaBorderRepair admission and are the findings counted while such a
// route is repaired.
bool IsViaBorderCode(const std::string& code) {
  return code == "ROUTING_VIA_BORDER_OVERLAP" || code == "ROUTING_VIA_OFF_CENTRE_CONTACT";
}

std::uint64_t ViaBorderFindings(const std::vector<RoutingIssue>& findings) {
  return static_cast<std::uint64_t>(
      std::count_if(findings.begin(), findings.end(), [](const RoutingIssue& f) { return IsViaBorderCode(f.code); }));
}

// "OPTIMISATION_JOIN_LOST" when a pad lost its group, or two pads of one net
// that shared a group in the baseline no longer do. Open connections are
// reported per net, so on an incomplete route this is the only check that
// sees a new open connection on a net that already had one.
bool JoinLost(const Board& board, const PadGroups& baseline, const PadGroups& candidate) {
  // Maps a net and baseline group to the candidate group of its first pad. With baseline groups 1,
  // 1, 2 on one net, candidate groups 7, 7, 7 pass because merging is allowed, while 7, 8, 8 fail
  // at the second pad. Group numbers themselves may change freely.
  std::map<std::pair<std::int32_t, std::uint64_t>, std::uint64_t> seen;
  for (const auto& [pad_key, group] : baseline) {
    const auto found = candidate.find(pad_key);
    if (found == candidate.end()) return true;
    std::int32_t net = 0;
    // A pad key outside the board's footprints is not an error: it is compared under net 0.
    if (pad_key.first < board.footprints.size() && pad_key.second < board.footprints[pad_key.first].pads.size()) {
      net = board.footprints[pad_key.first].pads[pad_key.second].net;
    }
    const auto [at, inserted] = seen.emplace(std::make_pair(net, group), found->second);
    if (!inserted && at->second != found->second) return true;
  }
  return false;
}

}  // namespace

OptimisationAdmission AdmissionOf(const std::vector<RoutingIssue>& findings, bool allow_incomplete) {
  // Must come first, since all_of is true for an empty list and a clean route would otherwise be
  // admitted as a repair.
  if (findings.empty()) return OptimisationAdmission::Clean;
  const auto all = [&](auto test) { return std::all_of(findings.begin(), findings.end(), test); };
  if (all([](const RoutingIssue& f) { return IsViaBorderCode(f.code); })) {
    return OptimisationAdmission::ViaBorderRepair;
  }
  // Findings of both kinds together match neither test, so a route with via-border findings and
  // open connections is refused even when allow_incomplete is set.
  if (allow_incomplete && all([](const RoutingIssue& f) { return f.code == kOpenConnection; })) {
    return OptimisationAdmission::Incomplete;
  }
  return OptimisationAdmission::Refused;
}

// Fills only the facts this run's gates compare; the others keep their defaults and must not be
// read.
BoardFacts ComputeBoardFacts(const OptimisationState& state, const RoutePreview& route) {
  BoardFacts facts;
  const Board working = BoardWithRoute(state.board, state.config, route);
  if (state.incomplete) facts.pad_groups = working.pad_components;
  if (state.policy.acute_corner_floor) {
    facts.acute_corners = CheckManufacturing(working, ManufacturingProfile{'B', 50000, 500000}).acute_corners.size();
  }
  return facts;
}

// Describes the route that later candidates are measured against. The findings are read for open
// connections before they are moved away. Facts already worked out by GateCodes are taken over,
// which saves laying the route on a board again; without them they are computed here.
GateBaseline MakeBaseline(const OptimisationState& state, const RoutePreview& route, std::vector<RoutingIssue> findings,
                          std::optional<BoardFacts> facts) {
  GateBaseline baseline;
  for (const RoutingIssue& finding : findings) {
    if (finding.code == kOpenConnection) baseline.open_connections.insert(finding.detail);
  }
  baseline.findings = std::move(findings);
  if (state.facts_needed) baseline.facts = facts ? std::move(*facts) : ComputeBoardFacts(state, route);
  return baseline;
}

// Asking has a side effect: a true answer also records the stop in the result, so call it only
// where the caller really stops.
bool Cancelled(OptimisationState& state) {
  if (!CancelRequested(state.policy.control)) return false;
  state.result.stopped_by_cancel = true;
  return true;
}

OptimisationState StartState(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                             const RouteOptimisationPolicy& policy, RouteOptimisationResult& result,
                             OptimisationAdmission admission, const RoutePreview& route,
                             const std::vector<RoutingIssue>& findings) {
  OptimisationState state{board, scope, config, policy, result};
  state.admission = admission;
  // Both flags have to be set before MakeBaseline runs, because it and ComputeBoardFacts read them
  // to decide what to compute.
  state.incomplete = admission == OptimisationAdmission::Incomplete;
  state.facts_needed = state.incomplete || policy.acute_corner_floor;
  state.current = route;
  state.quality = MeasureRouteQuality(route);
  state.baseline = MakeBaseline(state, route, findings, std::nullopt);
  return state;
}

// An empty list means the candidate passes. The findings are judged by how the input was admitted,
// and the board facts are compared only after that. facts is filled only when that second step is
// reached, so the caller can reuse it for the next baseline.
std::vector<std::string> GateCodes(const OptimisationState& state, const GateBaseline& baseline,
                                   const RoutePreview& candidate, const std::vector<RoutingIssue>& findings,
                                   std::optional<BoardFacts>& facts) {
  std::vector<std::string> codes;
  switch (state.admission) {
    case OptimisationAdmission::Clean:
      for (const RoutingIssue& finding : findings) codes.push_back(finding.code);
      break;
    case OptimisationAdmission::ViaBorderRepair: {
      const bool only_via_border =
          std::all_of(findings.begin(), findings.end(), [](const RoutingIssue& f) { return IsViaBorderCode(f.code); });
      // Every kept change strictly lowers the via-border findings.
      const bool passes =
          findings.empty() || (only_via_border && ViaBorderFindings(findings) < ViaBorderFindings(baseline.findings));
      if (!passes) {
        for (const RoutingIssue& finding : findings) codes.push_back(finding.code);
        if (codes.empty()) codes.push_back("OPTIMISATION_REPAIR_NOT_MONOTONIC");
      }
      break;
    }
    case OptimisationAdmission::Incomplete:
      for (const RoutingIssue& finding : findings) {
        // Only connections open in the current baseline are tolerated. The baseline is renewed at
        // each commit, so a connection that a kept change has closed may not open again.
        if (finding.code == kOpenConnection && baseline.open_connections.count(finding.detail) > 0) continue;
        codes.push_back(finding.code);
      }
      break;
    default:
      codes.push_back("OPTIMISATION_INPUT_NOT_CLEAN");
      break;
  }
  // Laying the route on a board is left out for candidates already refused and for runs that
  // compare no facts.
  if (!codes.empty() || !state.facts_needed) return codes;
  facts = ComputeBoardFacts(state, candidate);
  if (state.incomplete && JoinLost(state.board, baseline.facts.pad_groups, facts->pad_groups)) {
    codes.push_back("OPTIMISATION_JOIN_LOST");
  }
  // An equal number of acute corners passes; only an increase is refused.
  if (state.policy.acute_corner_floor && facts->acute_corners > baseline.facts.acute_corners) {
    codes.push_back("OPTIMISATION_ACUTE_CORNER");
  }
  return codes;
}

// The quality order puts vias before length, so a change can be better and still add copper. Going
// from 10 vias and length 1000 to 9 vias and 1200 is better, yet gives ViasForLength because 1200
// exceeds 1000. With an equal via count the second test does not apply.
QualityGate JudgeCandidateQuality(const RouteQuality& candidate, const RouteQuality& current) {
  if (CompareRouteQuality(candidate, current) != QualityOrder::better) return QualityGate::NotBetter;
  if (candidate.vias < current.vias && !RouteIsNoLonger(candidate, current)) return QualityGate::ViasForLength;
  return QualityGate::Kept;
}

// Operators hand in a whole candidate route, which replaces the current one only after passing
// validation, gates and quality in that order. Each evaluated candidate ends in exactly one of
// invalid, not_better, vias_for_length or accepted. On false the current route, quality and
// baseline are untouched.
bool Commit(OptimisationState& state, const RoutePreview& candidate, RefusalTally* tally) {
  // A proposal that changes nothing is not validated and appears in no counter.
  if (candidate == state.current) return false;
  RouteOptimisationResult& result = state.result;
  ++result.evaluated;
  const std::int64_t started = SteadyNow();
  RouteValidationReport report = ValidateRoutePreview(state.board, state.scope, state.config, candidate);
  // This time also falls within the line or via time of the phase that called, so the parts of the
  // split overlap and do not add up to the total.
  result.runtime_split_ns.validation += SteadyNow() - started;

  std::optional<BoardFacts> facts;
  const std::vector<std::string> codes = GateCodes(state, state.baseline, candidate, report.findings, facts);
  if (!codes.empty()) {
    ++result.invalid;
    for (const std::string& code : codes) {
      // Counted per code entry, not per candidate: three findings with one code add three here but
      // only one to invalid.
      ++result.rejections[code];
      if (tally != nullptr) ++(*tally)[code];
    }
    return false;
  }
  const RouteQuality quality = MeasureRouteQuality(candidate);
  switch (JudgeCandidateQuality(quality, state.quality)) {
    case QualityGate::NotBetter:
      ++result.not_better;
      return false;
    case QualityGate::ViasForLength:
      ++result.vias_for_length;
      return false;
    case QualityGate::Kept:
      break;
  }
  // Route, quality and baseline change together, so the next candidate is compared with the route
  // it was built from. The findings and facts are those just computed for this candidate.
  state.current = candidate;
  state.quality = quality;
  state.baseline = MakeBaseline(state, candidate, std::move(report.findings), std::move(facts));
  ++result.accepted;
  // RunRounds compares this count to see whether anything has changed since a phase settled.
  ++state.commits;
  return true;
}

namespace {

std::uint64_t ElementCount(const RoutePreview& route) {
  return route.segments.size() + route.arcs.size() + route.vias.size();
}

// Stops at zero instead of wrapping around: 7 to 5 gives 2, 5 to 7 gives 0.
std::uint64_t Fewer(std::uint64_t before, std::uint64_t after) { return before > after ? before - after : 0; }

void RemoveDuplicateVias(OptimisationState& state) {
  RoutePreview kept = state.current;
  kept.vias.clear();
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int32_t, RoutingLayer, RoutingLayer>>
      seen;
  for (const RouteVia& via : state.current.vias) {
    // Only vias equal in position, diameter, drill, net and both layers are duplicates; the first
    // stays, and one with another drill at the same spot stays too.
    if (seen.emplace(via.position.x, via.position.y, via.diameter, via.drill, via.net, via.top, via.bottom).second) {
      kept.vias.push_back(via);
    }
  }
  const std::uint64_t dropped = state.current.vias.size() - kept.vias.size();
  if (dropped == 0) return;
  if (Commit(state, kept)) {
    state.result.duplicate_vias_removed += dropped;
    state.result.vias_removed += dropped;
  }
}

void RemoveIdleCopper(OptimisationState& state) {
  RoutePreview tidied = WithoutIdleCopper(state.board, state.config, state.current, {});
  if (tidied == state.current) return;
  // The counts are taken before Commit, which replaces state.current when it succeeds.
  const std::uint64_t vias_before = state.current.vias.size();
  const std::uint64_t elements_before = ElementCount(state.current);
  if (Commit(state, tidied)) {
    state.result.vias_removed += Fewer(vias_before, state.current.vias.size());
    // Elements include vias, so a removed via counts here as well as in vias_removed.
    state.result.idle_pieces_removed += Fewer(elements_before, ElementCount(state.current));
  }
}

void FlipViaClusters(OptimisationState& state) {
  const ViaMinimisationResult flipped = MinimiseVias(state.board, state.scope, state.config, state.current);
  state.result.via_cluster_flips_evaluated += flipped.flips_evaluated;
  if (flipped.preview == state.current) return;
  const std::uint64_t vias_before = state.current.vias.size();
  // All flips go in as one candidate, so a refusal drops them together; the evaluated count above
  // stays either way.
  if (Commit(state, flipped.preview)) {
    state.result.via_cluster_flips_applied += flipped.flips_applied;
    state.result.vias_removed += Fewer(vias_before, state.current.vias.size());
  }
}

void RunViaPhase(OptimisationState& state) {
  const RouteOptimisationPolicy& policy = state.policy;
  // A disabled operator does not poll for cancellation. Each operator starts from the route the
  // one before it left behind.
  const auto due = [&](bool enabled) { return enabled && !Cancelled(state); };
  if (due(policy.idle_copper)) RemoveIdleCopper(state);
  if (due(policy.layer_excursions)) CollapseLayerExcursions(state);
  if (due(policy.via_cluster_flips)) FlipViaClusters(state);
  if (due(policy.close_via_spreads)) SpreadCloseViaPairs(state);
  if (due(policy.relays)) ApplyRelays(state);
  if (due(policy.rejoins)) ApplyRejoins(state);
}

// A phase settles when it stops changing the route; it is due again once
// some other change has been kept since.
struct PhaseMarker {
  bool enabled = false;
  bool settled = false;
  std::uint64_t mark = 0;

  // Settled at 12 commits, a phase rests while the count is 12 and is due again at 13.
  [[nodiscard]] bool Due(std::uint64_t commits) const { return enabled && (!settled || commits != mark); }
  void Settle(std::uint64_t commits) {
    settled = true;
    mark = commits;
  }
};

void RunRounds(OptimisationState& state, bool line_enabled, bool via_enabled) {
  RouteOptimisationResult& result = state.result;
  PhaseMarker line{line_enabled};
  PhaseMarker via{via_enabled};
  while (true) {
    // Tested before cancellation and the limit, so a run that has just settled in its last
    // permitted round is not reported as stopped by either.
    if (!line.Due(state.commits) && !via.Due(state.commits)) break;
    if (Cancelled(state)) break;
    if (result.rounds >= state.policy.maximum_rounds) {
      result.stopped_by_limit = true;
      break;
    }
    ++result.rounds;
    const RouteQuality start_quality = state.quality;
    OptimisationRound record;
    record.round = result.rounds;
    if (line.Due(state.commits)) {
      const std::uint64_t before = state.commits;
      const std::int64_t started = SteadyNow();
      const bool fixed_point = ApplyShortcuts(state);
      result.runtime_split_ns.line += SteadyNow() - started;
      record.line_transactions = state.commits - before;
      // Marks the count after the phase's own commits, so its own changes do not make it due
      // again.
      if (fixed_point) line.Settle(state.commits);
    }
    // Tested after the line phase: a line change makes the via phase due again.
    if (via.Due(state.commits) && !Cancelled(state)) {
      const std::uint64_t before = state.commits;
      const std::int64_t started = SteadyNow();
      RunViaPhase(state);
      result.runtime_split_ns.via += SteadyNow() - started;
      record.via_transactions = state.commits - before;
      // Settles only after a pass that kept nothing, since a change by a later operator may give
      // an earlier one new work.
      if (record.via_transactions == 0) via.Settle(before);
    }
    record.quality = state.quality;
    result.round_log.push_back(record);
    // Ends the rounds even when a phase is still due, for example when the line phase kept nothing
    // but did not report a fixed point.
    if (CompareRouteQuality(state.quality, start_quality) != QualityOrder::better) break;
  }
}

}  // namespace

}  // namespace optimisation

RouteOptimisationResult OptimiseRoute(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                      const RoutePreview& route, const RouteOptimisationPolicy& policy) {
  using namespace optimisation;
  const std::int64_t started = SteadyNow();
  RouteOptimisationResult result;
  // The result first describes the input as its own outcome, so the early returns below hand back
  // the route unchanged with matching quality, findings and identity.
  result.route = route;
  result.before_identity = RouteIdentity(route);
  result.after_identity = result.before_identity;
  const RouteValidationReport input = ValidateRoutePreview(board, scope, config, route);
  result.input_findings = input.findings;
  result.after_findings = input.findings;
  result.before = MeasureRouteQuality(route);
  result.after = result.before;

  const OptimisationAdmission admission = AdmissionOf(input.findings, policy.allow_incomplete);
  if (admission == OptimisationAdmission::Refused) {
    result.refusal = "input route is not complete and clean";
    std::string detail = std::to_string(input.findings.size()) + " finding(s)";
    // The hint is added only when allow_incomplete would have admitted this route.
    if (std::all_of(input.findings.begin(), input.findings.end(),
                    [](const RoutingIssue& f) { return f.code == kOpenConnection; })) {
      detail += ", every one an open connection; an incomplete route is admitted only when asked for";
    }
    result.issues.push_back(RoutingIssue{"OPTIMISATION_INPUT_NOT_CLEAN", std::move(detail), {}});
    result.runtime_ns = SteadyNow() - started;
    return result;
  }
  // Set only past the refusal, which relies on the default value Refused.
  result.admission = admission;

  const bool line_enabled = policy.shortcuts && policy.shortcut_sweeps > 0;
  const bool via_enabled = policy.idle_copper || policy.layer_excursions || policy.via_cluster_flips ||
                           policy.close_via_spreads || policy.relays || policy.rejoins;
  // Duplicate removal or the frontier alone is enough to go on; RunRounds then ends at once with
  // no round counted.
  if (!line_enabled && !via_enabled && !policy.duplicate_vias && !policy.via_frontier) {
    result.refusal = "no optimisation operator is enabled";
    result.runtime_ns = SteadyNow() - started;
    return result;
  }

  OptimisationState state = StartState(board, scope, config, policy, result, admission, route, input.findings);
  // Runs once before the rounds, so they start without identical vias if that commit is kept.
  if (policy.duplicate_vias) RemoveDuplicateVias(state);
  RunRounds(state, line_enabled, via_enabled);
  if (state.limit_reached) result.stopped_by_limit = true;
  if (policy.via_frontier && !Cancelled(state)) TraceViaLengthFrontier(state);

  result.route = state.current;
  result.after = state.quality;
  // The baseline always describes the current route: its findings are those
  // of validating the selected route.
  result.after_findings = state.baseline.findings;
  result.after_identity = RouteIdentity(result.route);
  // Compares the routes themselves, not the counters.
  result.improved = !(result.route == route);
  if (result.improved) {
    result.refusal.clear();
  } else if (result.refusal.empty()) {
    result.refusal = "no strict improvement found";
  }
  result.runtime_ns = SteadyNow() - started;
  return result;
}

}  // namespace router::routing
