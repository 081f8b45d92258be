// Routing the open board: the settings turned into the combined pipeline's
// options, the route itself, and the configuration and rule registry that
// the other operations on the open board reuse.

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "app/product/product_state.h"
#include "app/product/product_state_parts.h"
#include "app/product/specctra_rules.h"
#include "app/records/copy_connections.h"
#include "app/settings/routing_settings.h"
#include "pipeline/combined_policy.h"
#include "pipeline/added_copper.h"
#include "pipeline/routed_board.h"
#include "pipeline/hook_session.h"
#include "routing/congestion/corridor_relief.h"
#include "routing/congestion/density_map.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/routing_control.h"
#include "routing/shape/curve_realisation.h"
#include "routing/shape/curve_strategy.h"
#include "routing/trace/preview_deltas.h"
#include "rules/rule_placement.h"
#include "rules/rule_style.h"

namespace router::app {

namespace {

// The lower bound is applied while the value is still signed. Cast straight to std::uint64_t, a
// setting of -1 would become 18446744073709551615; AtLeast(-1, 0) gives 0 instead, and a pass
// count of 0 with a least of 1 becomes 1. Both arguments must have the same type, or T cannot be
// deduced.
template <typename T>
T AtLeast(T value, T least) {
  return std::max(value, least);
}

// The straight route standing in for curves on a session board: curves
// cannot go into a Specctra session.
routing::CurveRealisationResult StraightForSession(const routing::RoutePreview& copper,
                                                   const routing::RoutingTraceContext& trace) {
  // The preview is a plain copy of the routed copper, so the sharp joins are counted once and the
  // same number stands for before and after. The issue pushed here and the trace event below carry
  // the same code, so a reader can match the two.
  routing::CurveRealisationResult curves;
  curves.preview = copper;
  const std::uint64_t sharp = routing::SharpInteriorJoins(copper);
  curves.sharp_joins_before = sharp;
  curves.sharp_joins_after = sharp;
  curves.issues.push_back(
      routing::RoutingIssue{"CURVE_UNAVAILABLE_FOR_SESSION_OUTPUT", "Routed straight: for a session, use Finishing."});
  trace.Emit(routing::TraceEvent::CurveFlattenedForSink, [&](routing::RoutingTraceEnvelope& envelope) {
    envelope.decision = routing::TraceDecision::Refused;
    envelope.reason_code = "CURVE_UNAVAILABLE_FOR_SESSION_OUTPUT";
    envelope.fields.push_back(routing::TraceText("sink", "specctra_session"));
    envelope.fields.push_back(routing::TraceCount("sharp_joins", sharp));
  });
  return curves;
}

// What the settings give a grid route on any board: the drill, the nets
// declared poured, the layers routing may use, every row of the settings
// table, and the hole and edge clearances typed (above 0) over what the
// options hold.
void SettingsIntoOptions(const ProductSettings& s, std::vector<std::string> poured_nets,
                         pipeline::BoardRoutingOptions& options) {
  options.via_drill_nm = MillimetresToNanometres(s.via_drill_mm);
  options.poured_nets = std::move(poured_nets);
  options.layers = s.route_layers;
  ApplyGridSettings(s, options);
  options.broad_phase = s.broad_phase_backend;
  // A setting of 0 leaves the value already in the options. With 250000 there, 0 keeps 250000 and
  // 300000 replaces it. The caller must therefore fill in the board's own minimums before this
  // call, not after it.
  if (s.hole_clearance_nm > 0) options.hole_clearance_nm = s.hole_clearance_nm;
  if (s.edge_clearance_nm > 0) options.edge_clearance_nm = s.edge_clearance_nm;
}

}  // namespace

routing::RouterStageSelection SelectProductStages(const ProductSettings& settings) {
  routing::RoutingConfig config;
  config.angle_policy = settings.angle_policy;
  config.pattern_routing = settings.pattern_routing;
  config.diagonal_search = settings.diagonal_search;
  config.fine_grid_retries = static_cast<std::uint64_t>(AtLeast(settings.fine_grid_retries, 0));
  config.terminal_access_rings = static_cast<std::uint64_t>(AtLeast(settings.maximum_access_rings, 0));
  routing::TreeRoutingPolicy policy;
  policy.net_order = settings.net_order;
  policy.tree_gamma = settings.prim_dijkstra_gamma;
  routing::StageSelectionInputs inputs;
  inputs.mode = 0;
  inputs.minimise_vias = settings.minimise_vias;
  inputs.instance_analysis = true;
  inputs.routing_passes = static_cast<std::uint64_t>(AtLeast(settings.routing_passes, 1));
  return routing::SelectStages(config, policy, inputs);
}

// The options are built in layers, and a later layer wins: the sizes from the settings, then the
// project's minimum clearances, then SettingsIntoOptions, which puts a typed clearance over the
// project's. With the project block below that call, the file would overrule what the user typed.
pipeline::BoardRoutingOptions ProductState::NativeRoutingOptions() const {
  const ProductSettings& s = settings;
  pipeline::BoardRoutingOptions options;
  options.declarations = s.declarations;
  options.trace_width_nm = MillimetresToNanometres(s.trace_width_mm);
  options.clearance_nm = MillimetresToNanometres(s.clearance_mm);
  if (board_rules.project) {
    if (board_rules.project->min_hole_clearance) options.hole_clearance_nm = *board_rules.project->min_hole_clearance;
    if (board_rules.project->min_copper_edge_clearance) {
      options.edge_clearance_nm = *board_rules.project->min_copper_edge_clearance;
    }
  }
  options.via_diameter_nm = MillimetresToNanometres(s.via_diameter_mm);
  SettingsIntoOptions(s, PouredNetNames(), options);
  // The two ignore switches act here and not at loading, so flipping one takes effect at the next
  // call without resolving the rule set again. Pair clearances are copied only when both switches
  // are off, area rules depend on the custom rule switch alone, and hole spacings are copied
  // whatever the switches say.
  if (!s.ignore_net_classes) options.net_rules = rule_set.net_rules;
  options.hole_spacings = rule_set.hole_spacings;
  if (!s.ignore_custom_rules) {
    options.area_rules = rule_set.area_rules;
    if (!s.ignore_net_classes) options.pair_clearances = rule_set.pair_clearances;
  }
  return options;
}

// The design's rules go in last, so whatever ApplyDsnRules writes replaces what the settings put
// there. They need both the board and the import context; without either one the options hold the
// settings alone.
pipeline::BoardRoutingOptions ProductState::DsnRoutingOptions() const {
  pipeline::BoardRoutingOptions options;
  SettingsIntoOptions(settings, PouredNetNames(), options);
  if (board && import_context) ApplyDsnRules(*board, *import_context, options);
  return options;
}

pipeline::CombinedRoutingOptions ProductState::CombinedStages(pipeline::BoardRoutingOptions grid) const {
  const ProductSettings& s = settings;
  pipeline::CombinedRoutingOptions options;
  // Assigns only the base part of the combined options, leaving the stage fields at their defaults
  // for ApplyStageSettings to work on. The grid must be in place first, because the policy step
  // below receives the whole object.
  static_cast<pipeline::BoardRoutingOptions&>(options) = std::move(grid);
  ApplyStageSettings(s, options);
  options = pipeline::CombinedPolicyThroughRegistry(options, s.declarations.get());
  options.stage_hooks.reset();
  if (s.declarations) options.stage_hooks = pipeline::MakeStageHooks(*s.declarations, product::ScriptLimits());
  return options;
}

routing::RoutingConfig ProductState::NativeRunConfig() const {
  if (!board) return routing::RoutingConfig{};
  return pipeline::BuildNativeRoutingConfig(*board, NativeRoutingOptions());
}

routing::RoutingConfig ProductState::RunConfig() const {
  if (source == BoardSource::Dsn && board && import_context) {
    return pipeline::BuildNativeRoutingConfig(*board, DsnRoutingOptions());
  }
  return NativeRunConfig();
}

rules::Registry ProductState::RuleRegistry(pipeline::RuleAttribution& attribution) const {
  if (!board || source != BoardSource::Kicad) return rules::Registry{};
  pipeline::BoardRoutingOptions options = NativeRoutingOptions();
  // The declarations are taken out before the configuration is built, so they reach the registry
  // through ApplyDeclarations further down and not also through the base configuration.
  options.declarations.reset();
  const routing::RoutingConfig config = pipeline::BuildNativeRoutingConfig(*board, options);
  if (board_rules.project) {
    // The attribution must be filled before RuleRegistryFor receives it. project_issues is the
    // list copied at loading, which still holds the net class and custom rule entries that
    // LoadNative removes from the project's own unsupported list.
    pipeline::AttributeProject(attribution, *board, board_rules.project_path, *board_rules.project, project_issues,
                               rule_set, board_rules.taken_settings, settings.ignore_net_classes,
                               settings.ignore_custom_rules);
  }
  // Merge, wrap, segments, chord error and fit tolerance keep their defaults here.
  rules::Registry registry =
      pipeline::RuleRegistryFor(config, attribution, rules::StyleRecords(product::BaseStyle(settings), "default"));
  if (settings.declarations) {
    rules::ApplyDeclarations(registry, *settings.declarations,
                             rules::NetResolverFor(*board, settings.declarations->net_classes));
  }
  (void)rules::CheckPlacementRecords(registry, *board);
  return registry;
}

void ProductState::RouteDesign(ProductRun& product_run, const routing::RoutingTraceContext& context) const {
  pipeline::BoardRoutingOptions grid = DsnRoutingOptions();
  grid.trace = &context;
  grid.control = settings.control;
  const pipeline::CombinedRoutingOptions options = CombinedStages(std::move(grid));
  DsnRoutingResult result = RouteImportedBoardCombined(*board, *import_context, *import_report, options);
  product_run.config = std::move(result.config);
  product_run.stages = result.stages;
  product_run.comparison = std::move(result.grid);
  product_run.blocking_codes = std::move(result.refusals);
  // The configuration and refusal codes are already stored at this point, so a route that ended
  // early still reports why. Without a comparison or a combined result there is nothing to fold.
  if (!product_run.comparison || !result.combined) return;
  pipeline::RoutedBoard routed = std::move(*result.combined);
  if (result.board && result.stage != "final") {
    // The session keeps an earlier stage's board, whose copper fits its
    // grid: that board is the run's routed board.
    routed.route.board = std::move(*result.board);
    // Added copper and open nets are worked out after the board is swapped, because both read
    // routed.route.board; taken before the move, they would describe the final stage's board
    // instead of the one the session keeps.
    routed.added = pipeline::AddedCopper(routed.route.board, *board, product_run.config.stackup);
    routed.counts.routed = result.connections_routed;
    routed.counts.open_nets = pipeline::OpenNets(routed.route.board).size();
  }
  FoldCombinedRoute(product_run, std::make_shared<const pipeline::RoutedBoard>(std::move(routed)), options);
}

void ProductState::TakeRoute(ProductRun& product_run, std::shared_ptr<const pipeline::RoutedBoard> routed,
                             const pipeline::CombinedRoutingOptions& options) const {
  // The fields are copied, not moved, because the routed board is const and may have other
  // holders. grid_result refers into that board, so handing over the pointer waits until the last
  // statement.
  const pipeline::BoardRoutingResult& grid_result = routed->route.grid;
  product_run.config = grid_result.config;
  product_run.stages = grid_result.stages;
  product_run.comparison = grid_result.comparison;
  product_run.blocking_codes = grid_result.blocking_codes;
  if (product_run.comparison) FoldCombinedRoute(product_run, std::move(routed), options);
}

void ProductState::FinishRoutedCopper(ProductRun& product_run, const routing::RoutingTraceContext& context) const {
  if (!product_run.comparison) return;
  const routing::MazeTreeRouteResult& selected = product_run.comparison->Selected();
  const routing::RoutePreview& copper = *product_run.RoutedCopper();
  // After the combined route the run would still show its last phase, and
  // the timeline would count this work under it.
  // Each is one step, shown as it begins and when it is done.
  const auto show = [&](routing::RoutingStage stage, std::string phase) {
    routing::PublishProgress(settings.control, stage, 0, 1, "");
    routing::PublishPhase(settings.control, std::move(phase));
  };
  // The route counted on its own board, before the finishing: the step
  // that makes the copy's copper ends on what the copy makes, as its
  // report will count it.
  const auto done = [&](routing::RoutingStage stage) {
    // The count is made only when a control is attached to receive it and the run has copper to
    // count, so a route with nobody watching skips that work.
    if (settings.control != nullptr && product_run.Copper() != nullptr) {
      const CopyConnections made = CountRunCopy(*board, product_run);
      routing::PublishJoined(settings.control, made.Joined(), made.wanted);
    }
    routing::PublishProgress(settings.control, stage, 1, 1, "");
  };
  // One branch runs: a finish style wins over the curve mode, and with neither set the step only
  // counts. On a DSN design the curve branch keeps the copper straight through StraightForSession.
  if (!settings.finish_style.empty()) {
    show(routing::RoutingStage::CleaningUp, "finishing the copper for output");
    product_run.finishing = Finish(selected.scope, copper, product_run, context);
    done(routing::RoutingStage::CleaningUp);
  } else if (settings.curves.mode != routing::CurveMode::Off) {
    show(routing::RoutingStage::Curving, "curving the copper");
    if (source == BoardSource::Dsn) {
      product_run.curves = StraightForSession(copper, context);
    } else {
      product_run.curves =
          routing::RealiseCurves(*board, selected.scope, product_run.config, copper, settings.curves, context);
    }
    done(routing::RoutingStage::Curving);
  } else {
    show(routing::RoutingStage::Validating, "counting the copy's connections");
    done(routing::RoutingStage::Validating);
  }
  if (product_run.UnroutedConnections() != 0) {
    show(routing::RoutingStage::Validating, "looking for dead terminals");
    product_run.dead_terminals = routing::FindDeadTerminals(*board, product_run.config).dead_terminals;
    routing::PublishProgress(settings.control, routing::RoutingStage::Validating, 1, 1, "");
  }
}

// Builds a run from a route made elsewhere, through the same TakeRoute and FinishRoutedCopper
// steps as Route, but with a trace context given no sink and without setting elapsed. A missing
// board or route gives a default run.
ProductRun ProductState::RunOfRoute(std::shared_ptr<const pipeline::RoutedBoard> routed,
                                    const pipeline::CombinedRoutingOptions& options) const {
  ProductRun product_run;
  if (!board || !routed) return product_run;
  const routing::RoutingTraceContext silent;
  TakeRoute(product_run, std::move(routed), options);
  FinishRoutedCopper(product_run, silent);
  return product_run;
}

ProductRun ProductState::Route() const {
  ProductRun product_run;
  if (!board) {
    product_run.blocking_codes = {"PRODUCT_NO_BOARD"};
    return product_run;
  }
  if (!rule_script_error.empty()) {
    product_run.blocking_codes = {"RULE_SCRIPT_FAILED"};
    return product_run;
  }
  // The refusals above return before the clock starts, so elapsed is measured only for runs that
  // get past them.
  const auto start = std::chrono::steady_clock::now();
  routing::RoutingTraceContext context =
      settings.trace_sink != nullptr ? routing::RoutingTraceContext(*settings.trace_sink) : routing::RoutingTraceContext{};
  if (settings.rule_registry) rules::EmitRuleListing(context, *settings.rule_registry);
  if (settings.density_map) routing::EmitDensityMap(context, *settings.density_map);
  if (settings.relief) routing::EmitRelief(context, *settings.relief);
  trace = context;

  // An exception can leave the run partly filled. These results are dropped and the codes
  // replaced, so the run reports the failure and not the codes of an unfinished route; the second
  // entry is the exception's own text.
  const auto failed = [&](std::string text) {
    product_run.comparison.reset();
    product_run.kept.reset();
    product_run.route.reset();
    product_run.curves.reset();
    product_run.blocking_codes = {"ROUTING_INTERNAL_ERROR", std::move(text)};
  };
  try {
    if (source == BoardSource::Dsn && import_context && import_report) {
      RouteDesign(product_run, context);
    } else {
      pipeline::BoardRoutingOptions grid = NativeRoutingOptions();
      grid.trace = &context;
      grid.control = settings.control;
      const pipeline::CombinedRoutingOptions options = CombinedStages(std::move(grid));
      auto routed = std::make_shared<pipeline::RoutedBoard>(pipeline::RouteBoard(*board, options));
      TakeRoute(product_run, std::move(routed), options);
    }
    // This stays inside the try block, so an exception from finishing or curving also ends as
    // blocking codes, and the route made before it is dropped too.
    FinishRoutedCopper(product_run, context);
  } catch (const std::exception& failure) {
    failed(failure.what());
  } catch (...) {
    failed("an unknown exception escaped the router");
  }
  if (const routing::RoutePreview* copper = product_run.Copper()) {
    routing::EmitPreviewCheckpoint(context, *copper, "output");
  }
  product_run.elapsed = std::chrono::steady_clock::now() - start;
  return product_run;
}

}  // namespace router::app
