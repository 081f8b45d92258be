#include "pipeline/stages/via_reduction_stage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "pipeline/added_copper.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"
#include "routing/model/routing_control.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/tree/via_minimisation.h"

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

void MinimiseRoutedVias(StageContext& context, const routing::RoutingConfig& config,
                        const routing::RoutingScope& scope) {
  const std::optional<routing::RoutePreview> routed = RoutedCopper(context);
  if (!routed || routed->vias.empty()) return;
  const routing::ViaMinimisationResult reduced = routing::MinimiseVias(context.working, scope, config, *routed);
  const std::string before = std::to_string(reduced.vias_before);
  std::string refusal = reduced.applied ? KeepReducedCopper(context, reduced.preview) : reduced.refusal;
  const std::string put_back =
      reduced.nets_put_back.empty()
          ? std::string()
          : "; " + std::to_string(reduced.nets_put_back.size()) + " net(s) kept their vias, as their reduced copper had " +
                reduced.put_back_because;
  context.result.notes.push_back(
      refusal.empty() ? "The via minimisation after the route removed " +
                            std::to_string(reduced.vias_before - reduced.vias_after) + " of " + before + " vias" +
                            put_back + "."
                      : "The via minimisation after the route kept its " + before + " vias: " + refusal + ".");
  if (reduced.kept_vias_by_reason.empty()) return;
  std::string reasons;
  for (const auto& [reason, count] : reduced.kept_vias_by_reason) {
    reasons += (reasons.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
  }
  context.result.notes.push_back("The vias the minimisation kept: " + reasons + ".");
}

void OptimiseRoutedCopper(StageContext& context, const routing::RoutingConfig& config,
                          const routing::RoutingScope& scope) {
  const std::optional<routing::RoutePreview> routed = RoutedCopper(context);
  if (!routed || routed->Empty()) return;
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

}  // namespace

StageReport RunViaReductionStage(StageContext& context) {
  const CombinedRoutingOptions& options = context.options;
  if (!context.has_route_board || !context.result.grid.Routed()) return {};
  if (!options.minimise_routed_vias && !options.optimise_routed_copper) return {};
  const routing::RoutingConfig config = JudgingConfig(context.result.grid.config);
  const routing::RoutingScope scope = ScopeOfAllNets(context.working);
  if (options.minimise_routed_vias) MinimiseRoutedVias(context, config, scope);
  if (options.optimise_routed_copper && !routing::CancelRequested(options.control)) {
    OptimiseRoutedCopper(context, config, scope);
  }
  return {};
}

}  // namespace router::pipeline
