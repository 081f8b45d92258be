/*
 * Turns a run's options, board and engine name into a trace header and opens the writer with it.
 * OpenTrace and OpenRunTrace both end in OpenTraceFor, which fills the identity and hands it to
 * StartTraceWriter. A null result means no trace was asked for; a writer that failed to start is
 * not null, so callers tell the two apart through Failed().
 */
#include "app/runs/run_trace_open.h"

#include <utility>
#include <vector>

#include "app/runs/run_scripts.h"
#include "routing/model/stage_methods.h"
#include "routing/model/tree_policy.h"

namespace router::app {

namespace {

// Only "combined" takes its strategy from the settings; the other names are fixed, and an engine
// name not matched here gets the last one.
std::string Strategy(std::string_view engine, const BoardCliOptions& options) {
  if (engine == "combined") return std::string(routing::TreeNetOrderName(options.settings.net_order));
  if (engine == "maze_tree") return "most_terminals_first";
  return "prim_nearest_then_penalty_feedback";
}

// Builds a configuration just to ask SelectStages which stages the header should list; nothing is
// routed with it. A setting that is not copied here keeps its default, so the stages are chosen as
// if the user had left it alone.
routing::RouterStageSelection Stages(std::string_view engine, const BoardCliOptions& options) {
  routing::RoutingConfig config;
  config.angle_policy = options.settings.angle_policy;
  config.allow_vias_on_pads = options.settings.allow_vias_on_pads;
  config.smd_exit.either_end = options.settings.smd_neck_either_end;
  config.exact_obstacle_shapes = options.settings.exact_obstacle_shapes;
  config.terminal_access_rings = AccessRings(options.settings);
  config.commit_with_violations = options.settings.commit_with_violations;
  config.surface_pads_block_search = !options.settings.cross_surface_pads;
  config.gap_capacity_per_layer = options.settings.gap_capacity_per_layer;
  config.crossing_cost = options.settings.topological_crossing_cost_nm;
  config.retry_multiple = options.settings.budget_retry;
  if (options.settings.fewest_vias_first) config.realisation_order = 1;

  const bool combined = engine == "combined";
  const bool grid = combined || engine == "maze_tree";
  routing::TreeRoutingPolicy policy;
  if (combined) {
    policy.net_order = options.settings.net_order;
    policy.tree_gamma = options.settings.prim_dijkstra_gamma;
  }
  routing::StageSelectionInputs inputs;
  inputs.mode = grid ? 0 : 1;
  inputs.minimise_vias = combined && options.settings.minimise_vias;
  // The clamp comes before the cast: 0 or -3 passes gives 1, whereas casting -3 directly would
  // wrap to a huge unsigned count.
  inputs.routing_passes = combined ? static_cast<std::uint64_t>(std::max(options.settings.routing_passes, 1)) : 1;
  inputs.instance_analysis = true;
  return routing::SelectStages(config, policy, inputs);
}

}  // namespace

std::unique_ptr<trace::JsonlTraceWriter> StartTraceWriter(const BoardCliOptions& options,
                                                          trace::TraceIdentity identity, std::ostream& err) {
  trace::TraceObservation observation;
  observation.tool_version = TraceToolVersion();
  auto writer = std::make_unique<trace::JsonlTraceWriter>(
      options.trace, static_cast<routing::TraceLevel>(options.trace_level), std::move(identity),
      routing::RoutingTraceLimits{TraceMaxEvents(options.settings), TraceMaxBytes(options.settings)},
      std::move(observation));
  if (writer->Failed()) err << "error: " << writer->FailureCode() << ": the trace could not be started; routing anyway\n";
  return writer;
}

std::unique_ptr<trace::JsonlTraceWriter> OpenTraceFor(const BoardCliOptions& options, const Board& board,
                                                      std::string_view engine, const RunTraceSource& source,
                                                      std::ostream& err) {
  // Leaves before any script is loaded, so an untraced run does not pay for the header.
  if (options.trace.empty()) return nullptr;
  trace::TraceIdentity identity;
  identity.source_kind = source.kind;
  identity.source_name = source.name;
  identity.source_sha256 = source.sha256;

  // The scripts are loaded again only to name them; whether they load is
  // the verb's business.
  const RunScripts scripts = LoadRunScripts(options, board);
  identity.engine = std::string(engine);
  identity.strategy = Strategy(engine, options);
  identity.stages = trace::TraceStagesFor(Stages(engine, options));
  // The pointer is null when there are no scripts or when loading failed. It is borrowed from
  // `scripts`, which lives until this function returns.
  NameNetsAndScripts(identity, board, scripts.declarations.get());
  return StartTraceWriter(options, std::move(identity), err);
}

std::unique_ptr<trace::JsonlTraceWriter> OpenRunTrace(const BoardCliOptions& options, const Board& board,
                                                      std::string_view engine, const RunTraceSource& source,
                                                      std::ostream& err) {
  return OpenTraceFor(options, board, engine, source, err);
}

std::unique_ptr<trace::JsonlTraceWriter> OpenTrace(const BoardCliOptions& options, const Board& board,
                                                   std::string_view engine, std::ostream& err) {
  // Repeats the test in OpenTraceFor because the digest below is computed before that call and
  // would otherwise read the board file for nothing.
  if (options.trace.empty()) return nullptr;
  const RunTraceSource source{"native", options.input.filename().string(), SourceDigest(options.input)};
  return OpenTraceFor(options, board, engine, source, err);
}

}  // namespace router::app
