#include "pipeline/stages/via_reduction_stage.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/added_copper.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"
#include "routing/model/preview_copper.h"
#include "routing/model/routing_control.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/via_minimisation.h"
#include "routing/tree/via_trial_copper.h"
#include "routing/tree/via_trials.h"

namespace router::pipeline {
namespace {

// The copper the route added to the working board; none when a stage after
// the grid took copper of the working board away, since the added copper
// then is no route of that board.
std::optional<routing::RoutePreview> RoutedCopper(const StageContext& context) {
  AddedCopperResult added = AddedCopper(context.result.board, context.working, context.result.grid.config.stackup);
  if (!added.issues.empty()) return std::nullopt;
  return std::move(added.preview);
}

// Lays `reduced` on the working board in place of the route's copper when
// the judge lets it replace the route's board with no connection lost;
// otherwise says why not. Empty when kept.
std::string KeepReducedCopper(StageContext& context, const routing::RoutePreview& reduced) {
  CombinedRoutingResult& result = context.result;
  Board next = context.working;
  LayRoute(next, reduced, result.grid.config.stackup);
  next.RebuildDerivedData();
  result.board.RebuildDerivedData();
  const routing::RoutingConfig& grid = result.grid.config;
  ScopedValidationTally tally;
  const CandidateVerdict verdict = JudgeCandidate(result.board, BaselineCounts(result.board, grid, context.options),
                                                  next, grid, context.options, tally, CandidateGain::NoneLost);
  result.scoped_validation_checks += tally.checks;
  result.scoped_validation_disagreements += tally.disagreements;
  switch (verdict.fault) {
    case CandidateFault::None:
      break;
    case CandidateFault::JoinsNoMore:
      return "its copper joins fewer connections";
    case CandidateFault::OpensAConnection:
      return "its copper would open a connection - " + verdict.detail;
    case CandidateFault::PartsAJoin:
      return "its copper parts the joined pads of " + verdict.detail;
    case CandidateFault::AddsFindings:
      return "its copper adds " + verdict.detail;
    case CandidateFault::OffSessionGrid:
      return "its copper does not hold on the session grid";
  }
  result.board = std::move(next);
  result.connections_final = JoinedConnections(result.connections_wanted, result.board);
  return {};
}

// One decimal, truncated, in integers: the note reads the same under any
// locale.
std::string Millimetres(std::int64_t nm) {
  const std::uint64_t magnitude = nm < 0 ? 0 - static_cast<std::uint64_t>(nm) : static_cast<std::uint64_t>(nm);
  return (nm < 0 ? "-" : "") + std::to_string(magnitude / 1000000) + "." + std::to_string(magnitude / 100000 % 10);
}

using routing::BlockingNets;

// What the turns of the via minimisation in one pass did, told in one note
// when the pass ends: a turn follows each round of re-routes that kept a
// trial, and each turn's own notes said again what the turn before had.
struct MinimisationTurns {
  std::uint64_t turns = 0;        // turns on copper with vias
  std::uint64_t vias_first = 0;   // vias when the first began
  std::uint64_t removed = 0;      // by all the turns
  std::string refusal;            // the last turn's, when it removed none
  std::string put_back;           // the last turn's nets that kept their vias, as the note says it
  std::string kept_reasons;       // why the last turn kept the vias it kept
};

// Minimises the vias of the route's board, of every net when `nets` is
// empty and otherwise of those nets alone, the others' copper standing as
// it is; the nets whose tracks keep the vias of each net on the board it
// leaves (none when the judge refused the reduced copper, whose blockers
// then stand on no board). The turn is added to `turns`.
BlockingNets MinimiseRoutedVias(StageContext& context, const routing::RoutingConfig& config,
                                const std::vector<std::int32_t>& nets, MinimisationTurns& turns) {
  const std::optional<routing::RoutePreview> routed = RoutedCopper(context);
  if (!routed) return {};
  routing::RoutingScope scope;
  routing::RoutePreview others;
  routing::RoutePreview copper;
  std::optional<Board> base;
  if (nets.empty()) {
    scope = ScopeOfAllNets(context.working);
    copper = *routed;
  } else {
    scope.net_ids = nets;
    std::sort(scope.net_ids.begin(), scope.net_ids.end());
    others = routing::WithoutNets(*routed, nets);
    copper = routing::CopperOfNets(
        *routed, [&](std::int32_t net) { return std::find(nets.begin(), nets.end(), net) != nets.end(); });
    base = context.working;
    LayRoute(*base, others, config.stackup);
  }
  if (copper.vias.empty()) return {};
  const routing::ViaMinimisationResult reduced =
      routing::MinimiseVias(base ? *base : context.working, scope, config, copper, routing::ViaFindings::WhenJudged);
  std::string refusal = reduced.refusal;
  if (reduced.applied) {
    routing::RoutePreview whole = std::move(others);
    routing::AppendCopper(whole, reduced.preview);
    refusal = KeepReducedCopper(context, whole);
  }
  if (turns.turns++ == 0) turns.vias_first = reduced.vias_before;
  if (refusal.empty()) turns.removed += reduced.vias_before - reduced.vias_after;
  turns.refusal = refusal;
  turns.put_back = reduced.nets_put_back.empty()
                       ? std::string()
                       : "; " + std::to_string(reduced.nets_put_back.size()) +
                             " net(s) kept their vias, as their reduced copper had " + reduced.put_back_because;
  turns.kept_reasons.clear();
  for (const auto& [reason, count] : reduced.kept_vias_by_reason) {
    turns.kept_reasons += (turns.kept_reasons.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
  }
  if (reduced.kept_vias_by_reason.empty()) return {};
  return refusal.empty() || !reduced.applied ? reduced.blocking_nets : BlockingNets{};
}

// The note of a pass's minimisation turns, and the one of why its last
// turn kept the vias it kept; `after` names what the pass follows.
void NoteMinimisation(CombinedRoutingResult& result, const MinimisationTurns& turns, const std::string& after) {
  if (turns.turns == 0) return;
  const std::string among =
      turns.turns == 1 ? std::string() : " in " + std::to_string(turns.turns) + " turns between the re-routes";
  if (turns.removed != 0 || turns.refusal.empty()) {
    result.notes.push_back("The via minimisation after " + after + " removed " + std::to_string(turns.removed) +
                           " of " + std::to_string(turns.vias_first) + " vias" + among + turns.put_back + ".");
  } else if (turns.turns == 1) {
    result.notes.push_back("The via minimisation after " + after + " kept its " + std::to_string(turns.vias_first) +
                           " vias: " + turns.refusal + ".");
  } else {
    result.notes.push_back("The via minimisation after " + after + " removed none of the " +
                           std::to_string(turns.vias_first) + " vias it began with" + among + ": " + turns.refusal +
                           ".");
  }
  if (!turns.kept_reasons.empty()) {
    result.notes.push_back("The vias the minimisation after " + after + " kept: " + turns.kept_reasons + ".");
  }
}

// The via stages' report, begun by the first of them to write it.
ViaReductionReport& Report(CombinedRoutingResult& result) {
  if (!result.via_reduction) result.via_reduction.emplace();
  return *result.via_reduction;
}

// The rounds of minimisation and re-routes a pass takes at most while they
// gain.
constexpr std::uint64_t kReRouteRounds = 3;

// The via reduction stages' re-route trials judge their boards as the other
// later stages do, with no connection lost.
routing::ViaTrialJudge TrialJudge(const StageContext& context) {
  const routing::RoutingConfig& grid = context.result.grid.config;
  const CombinedRoutingOptions& options = context.options;
  return [&grid, &options](const Board& route, const Board& candidate) {
    ScopedValidationTally tally;
    const CandidateVerdict verdict = JudgeCandidate(route, BaselineCounts(route, grid, options), candidate, grid,
                                                    options, tally, CandidateGain::NoneLost);
    return routing::ViaTrialVerdict{verdict.Kept(), tally.checks, tally.disagreements};
  };
}

void OptimiseRoutedCopper(StageContext& context, const routing::RoutingConfig& config,
                          const routing::RoutingScope& scope) {
  const std::optional<routing::RoutePreview> routed = RoutedCopper(context);
  if (!routed || routed->Empty()) return;
  routing::PublishPhase(context.options.control, "optimising the routed copper");
  routing::RouteOptimisationPolicy policy;
  policy.allow_incomplete = true;  // the connections the route left open stay open, none is added
  policy.control = context.options.control;
  const routing::RouteOptimisationResult optimised =
      routing::OptimiseRoute(context.working, scope, config, *routed, policy);
  std::string refusal = optimised.improved ? KeepReducedCopper(context, optimised.route) : optimised.refusal;
  if (!refusal.empty()) {
    context.result.notes.push_back("The route optimiser after the route kept the route: " + refusal + ".");
    return;
  }
  const std::int64_t shorter = static_cast<std::int64_t>(optimised.before.length_lower_nm) -
                               static_cast<std::int64_t>(optimised.after.length_lower_nm);
  context.result.notes.push_back("The route optimiser after the route removed " +
                                 std::to_string(optimised.before.vias - optimised.after.vias) + " of " +
                                 std::to_string(optimised.before.vias) + " vias (" +
                                 std::to_string(optimised.relays_applied) + " relays, " +
                                 std::to_string(optimised.rejoins_applied) + " rejoins) and made the copper " +
                                 Millimetres(shorter) + " mm shorter.");
}

// The via minimisation and the re-routes on the copper of `nets` (every
// net's when empty), taking turns while they gain: the re-routes may free
// runs for further flips and name other blocking tracks. The re-routes are
// the earlier passes', or with `last_pass` the last pass's.
void ReduceVias(StageContext& context, const std::vector<std::int32_t>& nets, const std::string& after,
                bool last_pass, routing::TurnClock* clock) {
  CombinedRoutingResult& result = context.result;
  routing::RoutingControl* control = context.options.control;
  routing::PublishPhase(control, "fewer vias after " + after);
  routing::PublishProgress(control, routing::RoutingStage::Routing, 0, 1, "");
  // The trials read the board's open connections.
  result.board.RebuildDerivedData();
  const routing::RoutingConfig config = JudgingConfig(result.grid.config);
  MinimisationTurns turns;
  BlockingNets blocking = MinimiseRoutedVias(context, config, nets, turns);
  // A pass over some nets' copper takes the share of the grid stage's work
  // that their vias are of the route's.
  std::uint64_t ours = 1;
  std::uint64_t all = 1;
  if (const std::optional<routing::RoutePreview> routed = RoutedCopper(context); routed && !nets.empty()) {
    all = std::max<std::uint64_t>(1, routed->vias.size());
    ours = static_cast<std::uint64_t>(std::count_if(routed->vias.begin(), routed->vias.end(), [&](const routing::RouteVia& via) {
      return std::find(nets.begin(), nets.end(), via.net) != nets.end();
    }));
  }
  const routing::MazeTreeRouteResult* grid_route = result.grid.Selected();
  const std::uint64_t maximum_expansions = result.grid.config.maximum_expansions;
  const std::uint64_t budget = routing::ViaTrialBudget(
      grid_route == nullptr ? 0 : grid_route->branch_metrics.expansions, maximum_expansions, ours, all);
  const std::uint64_t workers = routing::ViaTrialWorkers(result.grid.config);
  ViaCarryOver& carried = context.via;
  if (!carried.caches) {
    carried.caches = std::make_shared<routing::ViaTrialCaches>(result.grid.config, workers > 1 ? workers + 1 : 1);
  }
  const routing::RoutingStackup& stackup = result.grid.config.stackup;
  // A trial's searches stop with the run, but their progress is a trial's,
  // not the stage's: the turns show the stage's own, its work spent.
  routing::RoutingControl trial_control(control);
  routing::PublishProgress(control, routing::RoutingStage::Routing, 0, 0, routing::kViaTrialsTried, "");
  routing::ViaReRoutes trials(
      routing::ViaTrialRoute{context.working, result.board, result.grid.config, config,
                             control != nullptr ? &trial_control : nullptr, carried.memos.get(), *carried.caches,
                             workers,
                             [&stackup](Board& board, const routing::RoutePreview& copper) {
                               LayRoute(board, copper, stackup);
                             },
                             TrialJudge(context), control},
      budget, last_pass ? routing::ViaTrialUnrewardedWork(maximum_expansions, budget) : 0, clock);
  // One pass's trials on the route's copper as it stands; a kept trial's
  // board is the route's.
  const auto re_route = [&](routing::ViaTrialPass pass) -> std::uint64_t {
    std::optional<routing::RoutePreview> routed = RoutedCopper(context);
    if (!routed) return 0;
    const std::uint64_t kept = trials.Run(std::move(*routed), blocking, pass);
    if (kept != 0) result.connections_final = JoinedConnections(result.connections_wanted, result.board);
    return kept;
  };
  for (std::uint64_t round = 0; round < kReRouteRounds && !blocking.empty() && !last_pass; ++round) {
    if (re_route(routing::ViaTrialPass::WholeNets) == 0) break;
    blocking = MinimiseRoutedVias(context, config, nets, turns);
  }
  // A via the net's whole route kept may still go where the net can change
  // layer at a through-hole pad nearby, the copper either side of it routed
  // again; after the whole nets' rounds, so it only takes what they left.
  for (std::uint64_t round = 0; round < kReRouteRounds && !blocking.empty() && !last_pass; ++round) {
    if (re_route(routing::ViaTrialPass::ThroughPads) == 0) break;
    blocking = MinimiseRoutedVias(context, config, nets, turns);
  }
  // The last pass: every via still kept, the via net at a price that sends
  // it the long way round on one layer, and the blockers' copper ripped
  // where that way meets it. It runs once the search again has joined what
  // it joins: before it, a trial's copper joins no fewer itself but may
  // leave the search again less room, and video lost 2 of its joined
  // connections that way.
  for (std::uint64_t round = 0; round < kReRouteRounds && !blocking.empty() && last_pass; ++round) {
    if (re_route(routing::ViaTrialPass::EveryVia) == 0) break;
    blocking = MinimiseRoutedVias(context, config, nets, turns);
  }
  NoteMinimisation(result, turns, after);
  const routing::ViaTrialTally& tally = trials.Tally();
  result.scoped_validation_checks += tally.validation_checks;
  result.scoped_validation_disagreements += tally.validation_disagreements;
  ViaReductionReport& report = Report(result);
  report.trials_thrown_away += tally.thrown_away;
  report.trials_thrown_away_s += tally.thrown_away_s;
  report.trials_join_s += tally.join_s;
  if (tally.tried > 0) {
    result.notes.push_back("Re-routing nets for fewer vias after " + after + " kept " +
                                   std::to_string(tally.kept) + " of " + std::to_string(tally.tried) +
                                   " trial(s) and removed " + std::to_string(tally.vias_removed) + " vias (" +
                                   std::to_string(tally.lost) + " lost a connection, " +
                                   std::to_string(tally.no_fewer) + " needed as many vias, " +
                                   std::to_string(tally.refused) + " refused by the judge" +
                                   (tally.repeated == 0 ? std::string()
                                                        : ", " + std::to_string(tally.repeated) +
                                                              " of them the outcome of the same trial on the "
                                                              "same copper") +
                                   ")" + (tally.expansions >= tally.budget ? "; its search work was spent" : "") +
                                   (tally.unrewarded_stop ? "; it stopped once its trials had spent " +
                                                                std::to_string(tally.unrewarded_limit) +
                                                                " expansions since the last it kept"
                                                          : "") +
                                   ".");
  }
}

// The memos the stage's trials share, from the via reduction on; none
// when the options say not to remember.
void StartMemos(StageContext& context) {
  if (context.options.remember_via_searches && !context.via.memos) {
    context.via.memos = std::make_shared<routing::ViaSearchMemos>();
  }
}

void TallyMemos(StageContext& context) {
  if (context.via.memos) Report(context.result).search_memo = context.via.memos->Tally();
}

}  // namespace

StageReport RunViaReductionStage(StageContext& context) {
  const CombinedRoutingOptions& options = context.options;
  if (!context.has_route_board || !context.result.grid.Routed()) return {};
  if (!options.minimise_routed_vias && !options.optimise_routed_copper) return {};
  if (options.minimise_routed_vias) {
    StartMemos(context);
    routing::TurnClock clock{&Report(context.result).trial_turns, 0};
    ReduceVias(context, {}, "the route", false, options.time_trial_turns ? &clock : nullptr);
    TallyMemos(context);
  }
  if (options.optimise_routed_copper && !routing::CancelRequested(options.control)) {
    OptimiseRoutedCopper(context, JudgingConfig(context.result.grid.config), ScopeOfAllNets(context.working));
  }
  if (options.minimise_routed_vias) context.via.reduced_board = context.result.board;
  return {};
}

StageReport RunSearchedViaReductionStage(StageContext& context) {
  if (!context.via.reduced_board || routing::CancelRequested(context.options.control)) {
    context.via = {};
    return {};
  }
  routing::TurnClock clock{&Report(context.result).trial_turns, 1};
  routing::TurnClock* timed = context.options.time_trial_turns ? &clock : nullptr;
  StartMemos(context);
  context.result.board.RebuildDerivedData();
  const std::vector<std::int32_t> nets = NetsWithDifferentCopper(*context.via.reduced_board, context.result.board);
  context.via.reduced_board.reset();
  if (!nets.empty()) ReduceVias(context, nets, "the search again", false, timed);
  if (!routing::CancelRequested(context.options.control)) ReduceVias(context, {}, "the finished route", true, timed);
  TallyMemos(context);
  // No later stage searches on these boards.
  context.via = {};
  return {};
}

}  // namespace router::pipeline
