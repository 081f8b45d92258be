#include "app/product/specctra_routing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "app/product/specctra_rules.h"
#include "core/saturating.h"
#include "pipeline/added_copper.h"
#include "pipeline/routed_board.h"
#include "pipeline/session_grid.h"
#include "routing/model/capability_evaluation.h"
#include "specctra/dsn_reader.h"

namespace router::app {

namespace {

bool Admitted(const Board& board, DsnRoutingResult& result, std::int64_t via_drill_nm) {
  if (result.report.Blocked()) {
    result.refusals.emplace_back("DSN_CAP_IMPORT_BLOCKED");
    result.refusal_details.emplace_back();
    return false;
  }
  if (via_drill_nm <= 0) {
    // A DSN states a via's copper but not its hole, so the drill must come
    // from the command line.
    result.refusals.emplace_back("DSN_CAP_VIA_DRILL_NOT_SUPPLIED");
    result.refusal_details.emplace_back("a DSN states no via drill; give --via-drill <nanometres>");
    return false;
  }
  const routing::RoutingCapabilityReport capabilities = routing::EvaluateRoutingCapabilities(board, result.config);
  if (capabilities.Allowed()) return true;
  for (const routing::RoutingIssue& issue : capabilities.issues) {
    result.refusals.push_back(issue.code);
    result.refusal_details.push_back(issue.detail);
  }
  return false;
}

// The copper the routed board holds beyond the source board, matched item
// by item, so copper the route removed or reordered never passes for added.
routing::RoutePreview RouteCopper(const Board& source, const StageBoard& routed,
                                  const routing::RoutingStackup& stackup) {
  if (routed.added != nullptr) return *routed.added;
  return pipeline::AddedCopper(*routed.board, source, stackup).preview;
}

std::uint64_t OpenConnections(const Board& board) {
  Board copy = board;
  copy.RebuildDerivedData();
  return copy.airwires.size();
}

}  // namespace

std::int64_t SessionSnapMarginNm(std::int64_t quantum) {
  if (quantum <= 1) return 0;
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(quantum) * 1.4142135623730951));
}

void KeepSessionSnapMargin(pipeline::BoardRoutingOptions& options, std::int64_t quantum) {
  const std::int64_t margin = SessionSnapMarginNm(quantum);
  if (margin == 0) return;
  const auto widen = [margin](std::int64_t& clearance) {
    if (clearance > 0) clearance = SaturatingAdd(clearance, margin);
  };
  widen(options.clearance_nm);
  widen(options.hole_clearance_nm);
  widen(options.edge_clearance_nm);
  for (routing::NetRule& rule : options.net_rules) widen(rule.clearance);
  for (routing::NetPairClearance& pair : options.pair_clearances) widen(pair.clearance);
}

DsnRoutingResult::DsnRoutingResult() { report.capabilities = specctra::CapabilityReport(256); }

bool DsnRoutingResult::Complete() const {
  if (combined) return connections_wanted != 0 && connections_routed == connections_wanted;
  if (grid) return grid->Selected().Complete();
  return false;
}

bool DsnRoutingResult::WriterEligible() const {
  return Routed() && refusals.empty() && Complete() && validation.Valid();
}

pipeline::BoardRoutingOptions GridOptionsForDsn(const Board& board, const specctra::ImportContext& context,
                                                const pipeline::BoardRoutingOptions& options) {
  pipeline::BoardRoutingOptions grid = options;
  ApplyDsnRules(board, context, grid);
  return grid;
}

routing::RoutingConfig BuildRoutingConfig(const Board& board, const specctra::ImportContext& context,
                                          const pipeline::BoardRoutingOptions& options) {
  return pipeline::BuildNativeRoutingConfig(board, GridOptionsForDsn(board, context, options));
}

DsnRoutingResult RouteImportedBoardCombined(const Board& board, const specctra::ImportContext& context,
                                            specctra::ImportReport report, pipeline::CombinedRoutingOptions options) {
  DsnRoutingResult result;
  result.report = std::move(report);
  result.context = context;
  ApplyDsnRules(board, context, options);
  result.config = pipeline::BuildNativeRoutingConfig(board, options);
  result.stages = pipeline::SelectGridStages(result.config, options);
  if (!Admitted(board, result, options.via_drill_nm)) return result;

  // Snapshots of the stages whose copper may serve the session when the
  // final copper cannot be put on its grid.
  std::optional<Board> grid_board;
  std::optional<Board> topological_board;
  std::optional<Board> rip_up_board;
  pipeline::StageCheckpoint kept = std::move(options.stage_checkpoint);
  options.stage_checkpoint = [&](std::string_view stage, const Board& working) {
    if (kept) kept(stage, working);
    if (stage == "grid") {
      grid_board = working;
    } else if (stage == "topological") {
      topological_board = working;
    } else if (stage == "rip-up") {
      rip_up_board = working;
    }
  };
  // The stages route on the nanometre plane and the copper goes onto the
  // session grid afterwards, judged again (ChooseSessionCopper, then the
  // snap or finishing of the route mode): a pad turned by 45 degrees whose
  // centre is off the grid has no escape on it at 45 degrees, so a route
  // held to the grid from the start leaves every such pad without a way out.
  // The route keeps the snap's margin beyond the design's clearances, which
  // `result.config` holds as the design states them: copper laid exactly at
  // a clearance from a pad whose exported outline lies off the grid would
  // otherwise be rounded a few nanometres into it.
  options.output_quantum_nm = 0;
  KeepSessionSnapMargin(options, result.config.output_quantum);
  pipeline::RoutedBoard routed = pipeline::RouteBoard(board, options);
  const pipeline::CombinedRoutingResult& combined = routed.route;
  if (!combined.grid.comparison) {
    result.refusals = combined.grid.blocking_codes;
    return result;
  }
  result.grid = *combined.grid.comparison;
  const routing::MazeTreeRouteResult& selected = result.grid->Selected();
  result.scope = selected.scope;
  result.grid_issues = selected.issues;
  result.connections_wanted = combined.connections_wanted;

  std::vector<StageBoard> candidates = {{"final", &combined.board, &routed.added.preview}};
  if (rip_up_board) candidates.push_back({"rip-up", &*rip_up_board});
  if (topological_board) candidates.push_back({"topological", &*topological_board});
  if (grid_board) candidates.push_back({"grid", &*grid_board});
  ChooseSessionCopper(board, candidates, combined.connections_final, result);
  routing::RoutingConfig any_angle = result.config;
  any_angle.angle_policy = routing::AnglePolicy::AnyAngle;
  result.validation = routing::ValidateRoutePreview(board, result.scope, any_angle, result.route);
  result.combined = std::move(routed);
  return result;
}

void ChooseSessionCopper(const Board& source, const std::vector<StageBoard>& candidates,
                         std::uint64_t connections_final, DsnRoutingResult& result) {
  if (candidates.empty()) return;
  const routing::RoutingStackup& stackup = result.config.stackup;
  const std::int64_t quantum = result.config.output_quantum;
  routing::RoutingConfig any_angle = result.config;
  any_angle.angle_policy = routing::AnglePolicy::AnyAngle;

  // The boards in order of the connections they make, most first, the
  // final one first among equals: the session takes the first that can be
  // put on its grid and holds no finding but open connections.
  std::vector<std::uint64_t> made(candidates.size(), connections_final);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const std::uint64_t open = OpenConnections(*candidates[i].board);
    made[i] = open > result.connections_wanted ? 0 : result.connections_wanted - open;
  }
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return made[a] > made[b]; });

  std::optional<std::size_t> chosen;
  std::string dropped;  // why each board tried before the chosen one was not taken
  bool any_fits = quantum <= 1;
  for (const std::size_t i : order) {
    const routing::RoutePreview copper = RouteCopper(source, candidates[i], stackup);
    std::string why;
    if (quantum > 1) {
      const pipeline::SessionSnap snap = pipeline::SnapForSession(source, result.scope, result.config, copper);
      if (!snap.fits) {
        why = "could not be put on the session's " + std::to_string(quantum) + " nm grid without breaking a rule" +
              (snap.broken ? " (" + snap.broken->code + ": " + snap.broken->detail + ")" : std::string());
      }
      any_fits = any_fits || snap.fits;
    }
    if (why.empty()) {
      const routing::RouteValidationReport report =
          routing::ValidateRoutePreview(source, result.scope, any_angle, copper);
      for (const routing::RoutingIssue& finding : report.findings) {
        if (finding.code == "ROUTING_TERMINALS_DISCONNECTED") continue;
        why = "fails its own validation (" + finding.code + ": " + finding.detail + ")";
        break;
      }
    }
    if (why.empty()) {
      chosen = i;
      break;
    }
    dropped += (dropped.empty() ? "" : "; ") + std::string(i == 0 ? "the copper after the final stage" : "the " +
               candidates[i].name + " stage's") + " (" + std::to_string(made[i]) + " connection(s)) " + why;
  }

  // No board holds: the final one stands, and the session writer or the
  // route's validation refuses what is wrong with it by name.
  const std::size_t taken = chosen.value_or(0);
  result.stage = candidates[taken].name;
  result.route = RouteCopper(source, candidates[taken], stackup);
  result.connections_routed = made[taken];
  result.board = *candidates[taken].board;
  if (chosen && !dropped.empty()) {
    result.session_notes.push_back(routing::RoutingIssue{
        "SESSION_STAGES_DROPPED", dropped + ", so the route is the " + result.stage + " stage's (" +
                                      std::to_string(result.connections_routed) + " connection(s))"});
  } else if (!chosen && !any_fits) {
    result.session_notes.push_back(routing::RoutingIssue{
        "SESSION_NOT_EXACT",
        "no board the run kept can be put on the session's grid without breaking a rule; the session writer "
        "refuses the inexact points by name"});
  } else if (!chosen) {
    result.session_notes.push_back(routing::RoutingIssue{
        "SESSION_STAGES_DROPPED", dropped + "; no board the run kept holds, so the route is the final one"});
  }
}

DsnRoutingResult RouteImportedBoard(const Board& board, const specctra::ImportContext& context,
                                    specctra::ImportReport report, const pipeline::BoardRoutingOptions& options) {
  pipeline::CombinedRoutingOptions combined;
  static_cast<pipeline::BoardRoutingOptions&>(combined) = GridOptionsForDsn(board, context, options);
  return RouteImportedBoardCombined(board, context, std::move(report), std::move(combined));
}

DsnRoutingResult RouteImportedBoardGridStage(const Board& board, const specctra::ImportContext& context,
                                             specctra::ImportReport report,
                                             const pipeline::BoardRoutingOptions& options) {
  DsnRoutingResult result;
  result.report = std::move(report);
  result.context = context;
  const pipeline::BoardRoutingOptions grid = GridOptionsForDsn(board, context, options);
  result.config = pipeline::BuildNativeRoutingConfig(board, grid);
  result.stages = pipeline::SelectGridStages(result.config, grid);
  if (!Admitted(board, result, options.via_drill_nm)) return result;
  const routing::RoutingTraceContext silent;
  result.grid = routing::CompareTree45Cleanup(board, result.config, options.trace != nullptr ? *options.trace : silent,
                                              options.control, options.routing_passes, options.net_order,
                                              options.prim_dijkstra_gamma, options.final_45_pass,
                                              options.minimise_vias, options.attempt_workers);
  const routing::MazeTreeRouteResult& selected = result.grid->Selected();
  result.route = selected.preview;
  result.scope = selected.scope;
  result.grid_issues = selected.issues;
  result.validation = selected.validation;
  return result;
}

DsnRoutingResult RouteDsn(const std::filesystem::path& path, const pipeline::BoardRoutingOptions& options) {
  specctra::ReadRequest request;
  request.path = path;
  specctra::ReadResult read = specctra::DsnReader{}.Read(request);
  if (read.board && read.context) return RouteImportedBoard(*read.board, *read.context, std::move(read.report), options);
  DsnRoutingResult result;
  result.report = std::move(read.report);
  result.context = std::move(read.context);
  result.refusals.emplace_back("DSN_CAP_IMPORT_BLOCKED");
  return result;
}

}  // namespace router::app
