/*
 * Drives one combined route from the input board to the finished result. RouteStages works on a
 * private copy of the board: fanouts and escapes lay copper on it in turn, the grid router runs on
 * the outcome, and the open nets may go to the topological router before shove and rip-up. From
 * the grid stage on, result_.board holds the best board so far, and a new one replaces it in
 * HandOff only after passing several comparisons. Hooks run between stages and share options_ and
 * result_ with them, so the order of calls decides which settings a stage sees. Counts of joined
 * connections are all measured against connections_wanted, which is fixed just before the grid
 * stage.
 */
#include "pipeline/combined_route.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/routing_partition.h"
#include "pipeline/added_copper.h"
#include "pipeline/board_routing.h"
#include "pipeline/hard_findings.h"
#include "pipeline/hook_session.h"
#include "pipeline/idle_fanout_cleanup.h"
#include "pipeline/rip_up_stage.h"
#include "pipeline/route_laying.h"
#include "pipeline/session_grid.h"
#include "pipeline/shove_stage.h"
#include "pipeline/stage_hook_points.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/layer_assignment.h"
#include "routing/topology/topological_pipeline.h"
#include "routing/trace/preview_deltas.h"
#include "routing/validate/routing_validator.h"
#include "rules/rule_registry.h"

namespace router::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kHandOffPatience = 3;

// Subtraction that stops at 0: the operands are unsigned, so 5 - 8 would otherwise wrap to a huge
// count.
std::uint64_t Saturating(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A zone the route fills over its whole outline for the length of the
// route only, with the fill layers it had.
struct SyntheticFill {
  // Index into the working board's zones, which is used again on the result's board.
  std::size_t zone = 0;
  std::vector<std::string> fill_layers;
};

// Made for a single route: Run moves the result out at the end, so a second call would start from
// moved-from state.
class StageDriver {
 public:
  StageDriver(const Board& input, const CombinedRoutingOptions& options) : input_(input), options_(options) {}

  CombinedRoutingResult Run() {
    Start();
    RouteStages();
    RemoveSyntheticFills();
    return std::move(result_);
  }

 private:
  void Start() {
    // Set early so that routes which end before LaterStages still report the caller's choice;
    // LaterStages sets it again after the last hook.
    result_.optimise_length = options_.optimise_length;
    if (options_.trace != nullptr && options_.rule_registry) {
      rules::EmitRuleListing(*options_.trace, *options_.rule_registry);
    }
    if (options_.stage_hooks) session_ = options_.stage_hooks->Begin(options_.seed);
    // Started after the rule listing and the hook session, so their time is not charged to the
    // first stage.
    timer_ = Clock::now();
  }

  // Stores the seconds since the previous call (1,500,000,000 ns gives 1.5) and restarts the
  // timer. An entry therefore covers everything in between: "grid" includes the package-pin join
  // and the AfterFanout hook, and "shove" includes the hand-off.
  void Record(std::string name) {
    const Clock::time_point now = Clock::now();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now - timer_).count();
    result_.stage_seconds.emplace_back(std::move(name), static_cast<double>(ticks) / 1e9);
    timer_ = now;
  }

  // The rebuild must follow the new copper, because the counts and comparisons here read the
  // board's airwires, which would otherwise still describe the board before it.
  static void Lay(Board& board, const routing::RoutePreview& preview, const routing::RoutingStackup& stackup) {
    ApplyRouteToBoard(board, preview, stackup);
    board.RebuildDerivedData();
  }

  void Hook(HookStage stage, const Board& board, std::string hand_off) {
    RunStageHooks(stage, session_.get(), options_, result_, board, std::move(hand_off));
  }

  bool Cancelled() const { return CancelRequested(options_.control); }

  void PrepareWorkingBoard() {
    working_ = input_;
    const std::vector<std::string>& poured = options_.poured_nets;
    for (std::size_t i = 0; i < working_.zones.size(); ++i) {
      Zone& zone = working_.zones[i];
      if (!zone.fills.empty() || zone.outline.size() < 3 || zone.net_name.empty() ||
          std::find(poured.begin(), poured.end(), zone.net_name) == poured.end()) {
        continue;
      }
      synthetic_fills_.push_back({i, zone.fill_layers});
      zone.fills = {zone.outline};
      zone.fill_layers.clear();
    }
    // Poured nets are taken out of the airwires, so their open connections count neither as wanted
    // nor as residue for the hand-off.
    working_.nets_without_airwires = poured;
    working_.RebuildDerivedData();
  }

  routing::RoutingConfig Fresh(const Board& board) const { return BuildNativeRoutingConfig(board, options_); }

  // Builds the configuration from the working board as the previous step left it, runs the stage
  // and lays its copper. The stage returns a reference to a preview stored in result_, so the
  // preview outlives the call and is not copied.
  template <typename Stage>
  void RunPreStage(Stage stage) {
    const routing::RoutingConfig config = Fresh(working_);
    const routing::RoutePreview& preview = stage(config);
    Lay(working_, preview, config.stackup);
  }

  // Each fanout sees the copper of those before it, so their order affects the outcome. The time
  // entry is written even when all three are switched off.
  void FanoutStages() {
    if (options_.fanout_grid_arrays) {
      RunPreStage([&](const routing::RoutingConfig& config) -> const routing::RoutePreview& {
        result_.grid_array_fanout = routing::FanoutGridArrays(working_, config, options_.dogbone_grid_arrays);
        return result_.grid_array_fanout->preview;
      });
    }
    if (options_.fanout_poured && !options_.poured_nets.empty()) {
      RunPreStage([&](const routing::RoutingConfig& config) -> const routing::RoutePreview& {
        result_.plane_fanout = routing::FanoutToPlanes(working_, config, options_.poured_nets);
        return result_.plane_fanout->preview;
      });
    }
    if (options_.fanout_fine_pitch) {
      RunPreStage([&](const routing::RoutingConfig& config) -> const routing::RoutePreview& {
        result_.fine_pitch_fanout = routing::FanoutFinePitchPackages(working_, config);
        return result_.fine_pitch_fanout->preview;
      });
      // Kept in options_ so that configurations built from here on, and the grid options copied
      // from it, carry these fanouts.
      options_.pad_fanouts = routing::PadFanoutsOf(*result_.fine_pitch_fanout);
    }
    Record("fanout");
  }

  void EscapeStages() {
    if (options_.escape_grid_arrays) {
      RunPreStage([&](const routing::RoutingConfig& config) -> const routing::RoutePreview& {
        result_.grid_array_escape = routing::EscapeGridArrays(working_, config);
        return result_.grid_array_escape->preview;
      });
    }
    // Rebuilt after the grid-array escape so that the neck escape works with that copper in place.
    const routing::RoutingConfig config = Fresh(working_);
    // The neck escape runs only if at least one area rule sets its own minimum track width;
    // otherwise pad_neck_escape stays empty.
    const bool necks = std::any_of(config.area_rules.begin(), config.area_rules.end(),
                                   [](const routing::AreaRule& area) { return area.track_width_min.has_value(); });
    if (necks) {
      result_.pad_neck_escape = routing::EscapeNeckedPads(working_, config);
      Lay(working_, result_.pad_neck_escape->preview, config.stackup);
    }
    Record("escape");
  }

  // The board as the grid stage will find it, with its counts.
  Board PreGridBoard() {
    if (options_.join_package_pins) {
      RunPreStage([&](const routing::RoutingConfig& config) -> const routing::RoutePreview& {
        result_.package_pin_join = routing::JoinPackagePins(working_, config);
        return result_.package_pin_join->preview;
      });
    }
    Board pre_grid = working_;
    pre_grid.RebuildDerivedData();
    // The baseline for all later counts. It is taken after the fanouts and escapes, so connections
    // they already closed are not credited to the router.
    result_.connections_wanted = pre_grid.airwires.size();
    if (!pre_grid.nets_without_airwires.empty()) {
      // Counts what is open on the poured nets by comparing two boards: with 120 airwires when
      // those nets are included and 100 when they are not, 20 are left.
      Board unpoured = pre_grid;
      unpoured.nets_without_airwires.clear();
      unpoured.RebuildDerivedData();
      result_.poured_left = Saturating(unpoured.airwires.size(), pre_grid.airwires.size());
    }
    result_.dead_terminals = routing::FindDeadTerminals(pre_grid, Fresh(pre_grid)).dead_terminals;
    return pre_grid;
  }

  // Joined means wanted minus still open: with 100 wanted and 8 airwires left, the field becomes
  // 92. It relies on PreGridBoard having set connections_wanted.
  void SetJoined(std::uint64_t& field, const Board& board) {
    field = Saturating(result_.connections_wanted, board.airwires.size());
  }

  void RipUpOnly(Board pre_grid) {
    result_.board = std::move(pre_grid);
    // No grid run fills this configuration on this path, yet RouteBoardCombined reads its stackup
    // when it writes the trace.
    result_.grid.config = Fresh(result_.board);
    // The saved copper's own joins stand as the grid stage's, so the counts
    // read as on every other path when the rip-up keeps nothing.
    SetJoined(result_.after_grid, result_.board);
    result_.connections_final = result_.after_grid;
    result_.notes.emplace_back("Continuing the saved copper with a targeted rip-up transaction.");
    RipUpWhatIsLeft(result_, options_, Board{});
    DropIdleFinePitchFanouts(result_);
  }

  // The common tail of the route, entered whether the hand-off was kept, rejected, empty or
  // switched off; the text tells the hook which. Idle fanouts are dropped only after the rip-up,
  // which may still connect to them, and before the last hook sees the board.
  void LaterStages(std::string hand_off) {
    Hook(HookStage::AfterHandOff, result_.board, std::move(hand_off));
    ShoveWhatIsLeft(result_, options_);
    Record("shove");
    RipUpWhatIsLeft(result_, options_, working_);
    Record("rip_up");
    DropIdleFanoutVias(result_);
    DropIdleFinePitchFanouts(result_);
    Hook(HookStage::AfterRipUp, result_.board, "");
    // Read again here because the AfterRipUp hook may still change this one setting of the stage
    // plan.
    result_.optimise_length = options_.optimise_length;
  }

  // Skips shove, rip-up and the remaining hooks but keeps the fine-pitch clean-up, which each way
  // out of RouteStages performs.
  void EndCancelled() { DropIdleFinePitchFanouts(result_); }

  void HandOff(const Board& grid_board) {
    for (const Airwire& airwire : grid_board.airwires) {
      // Net 0 is left out here and again when the names are collected.
      if (airwire.net >= 1) result_.handed_over_nets.push_back(airwire.net);
    }
    // The sort serves twice: unique removes only neighbouring duplicates, and the binary_search
    // below needs ordered numbers.
    std::sort(result_.handed_over_nets.begin(), result_.handed_over_nets.end());
    result_.handed_over_nets.erase(std::unique(result_.handed_over_nets.begin(), result_.handed_over_nets.end()),
                                   result_.handed_over_nets.end());
    if (result_.handed_over_nets.empty()) {
      result_.notes.emplace_back("The grid router finished the board; there was no residue to hand over.");
      LaterStages("nothing to hand over");
      return;
    }
    const Board start = grid_board;
    PublishPhase(options_.control, "topological hand-off");
    PublishProgress(options_.control, routing::RoutingStage::Preparing, 0, 0, "");
    // A copy, so the any-angle policy applies to the hand-off alone; the later checks and stages
    // keep the grid stage's configuration.
    routing::RoutingConfig hand_config = result_.grid.config;
    hand_config.angle_policy = routing::AnglePolicy::AnyAngle;
    const geometry::RoutingPartition partition = geometry::BuildRoutingPartition(start);
    result_.partition_vertices = partition.vertices.size();
    result_.partition_constrained = partition.constrained_edges.size();
    result_.partition_unrecovered = partition.unrecovered_edges.size();
    std::vector<std::string_view> names;
    for (const Net& net : start.nets) {
      if (net.number != 0 && std::binary_search(result_.handed_over_nets.begin(), result_.handed_over_nets.end(),
                                                net.number)) {
        names.push_back(net.name);
      }
    }
    const routing::RoutingScope scope = routing::ResolveRoutingScope(start, names);
    result_.topological =
        routing::RouteTopologically(start, partition, scope, hand_config, routing::RoutingRules{},
                                    options_.topological_iterations, routing::RoutingTraceContext{},
                                    kHandOffPatience, nullptr);
    Board hand_board = start;
    Lay(hand_board, result_.topological->realisation.preview, hand_config.stackup);
    const std::uint64_t t = Saturating(result_.connections_wanted, hand_board.airwires.size());
    const std::uint64_t g = result_.after_grid;
    const std::string joined = "The hand-off joined " + std::to_string(t) + " connection(s)";
    // A tie goes to the grid router's board: with 100 wanted and 8 left by the grid, g is 92, and
    // a hand-off that also leaves 8 is dropped, while one that leaves 5 reaches 95 and goes on to
    // the next check.
    if (t <= g) {
      // Cancellation is tested before the note is added, so a stopped route ends without a verdict
      // on a hand-off that may have been cut short.
      if (Cancelled()) return EndCancelled();
      result_.notes.push_back(joined + " against the grid router's " + std::to_string(g) +
                              ", so the grid router's board stands unchanged.");
      return LaterStages("not kept");
    }
    const routing::ValidationFocus whole;
    // Both boards are judged under the grid configuration and only the number of findings is
    // compared. Findings present before the hand-off do not count against it: 2 against 2 passes,
    // 2 against 3 is rejected.
    if (HardFindingIssues(start, result_.grid.config, whole).size() <
        HardFindingIssues(hand_board, result_.grid.config, whole).size()) {
      if (Cancelled()) return EndCancelled();
      result_.notes.push_back(joined +
                              ", but its copper fails the whole-board check where the grid router's did not, so the "
                              "grid router's board stands unchanged.");
      return LaterStages("not kept");
    }
    if (!SessionCanHold(hand_board, result_.grid.config)) {
      if (Cancelled()) return EndCancelled();
      result_.notes.push_back(joined + ", but " + SessionRefusal(result_.grid.config) +
                              ", so the grid router's board stands unchanged.");
      return LaterStages("not kept");
    }
    // Reached only when all three checks pass; until here result_.board was still the grid
    // router's board, which is why the rejecting branches have nothing to restore.
    result_.board = std::move(hand_board);
    result_.connections_final = t;
    result_.hand_off_kept = true;
    if (options_.stage_checkpoint) options_.stage_checkpoint("topological", result_.board);
    LaterStages("kept");
  }

  void RouteStages() {
    PrepareWorkingBoard();
    FanoutStages();
    EscapeStages();
    Board pre_grid = PreGridBoard();
    if (options_.rip_up_only) return RipUpOnly(std::move(pre_grid));
    Hook(HookStage::AfterFanout, pre_grid, "");

    // Copied after the AfterFanout hook so that its changes reach the grid router. Escape stubs
    // force join_net_copper on in this copy only, and options_ keeps its own value for later
    // stages.
    BoardRoutingOptions grid_options = options_;
    if (result_.grid_array_escape && !result_.grid_array_escape->stubs.empty()) grid_options.join_net_copper = true;
    result_.grid = RouteNativeBoard(working_, grid_options);
    Record("grid");
    const routing::MazeTreeRouteResult* selected = result_.grid.Selected();
    if (!result_.grid.Routed() || selected == nullptr) {
      result_.notes.emplace_back("The grid router did not run, so there was nothing to hand over.");
      // The fanouts and escapes already laid are still handed back, but no later stage or hook
      // runs.
      result_.board = working_;
      result_.board.RebuildDerivedData();
      DropIdleFinePitchFanouts(result_);
      return;
    }
    Board grid_board = working_;
    Lay(grid_board, selected->preview, result_.grid.config.stackup);
    SetJoined(result_.after_grid, grid_board);
    result_.connections_final = result_.after_grid;
    // A copy rather than a move, because HandOff still needs grid_board as its starting point and
    // for comparison.
    result_.board = grid_board;
    if (options_.stage_checkpoint) options_.stage_checkpoint("grid", result_.board);
    Hook(HookStage::AfterGrid, result_.board, "");
    if (!options_.hand_over_residue) {
      result_.notes.emplace_back("The hand-off is switched off; this is the grid router alone.");
      return LaterStages("off");
    }
    if (Cancelled()) {
      result_.notes.emplace_back("Stopped after the grid stage.");
      return EndCancelled();
    }
    HandOff(grid_board);
  }

  // The fills the route gave poured zones are the route's own assumption:
  // the board leaves the pipeline with those zones as it came, unfilled.
  void RemoveSyntheticFills() {
    if (synthetic_fills_.empty()) return;
    Board& board = result_.board;
    bool changed = false;
    for (SyntheticFill& fill : synthetic_fills_) {
      // A fill is removed only if it is still exactly the outline that was put in; a zone whose
      // fills have changed since is left alone.
      if (fill.zone >= board.zones.size()) continue;
      Zone& zone = board.zones[fill.zone];
      if (zone.fills.size() != 1 || zone.fills.front() != zone.outline) continue;
      zone.fills.clear();
      zone.fill_layers = std::move(fill.fill_layers);
      changed = true;
    }
    if (changed) board.RebuildDerivedData();
  }

  // Held by reference, so the caller's board must outlive the driver; the options are a copy
  // because hooks and the fine-pitch fanout change them.
  const Board& input_;
  CombinedRoutingOptions options_;
  CombinedRoutingResult result_;
  std::unique_ptr<StageHookSession> session_;
  Clock::time_point timer_;
  Board working_;
  std::vector<SyntheticFill> synthetic_fills_;
};

}  // namespace

CombinedRoutingResult RouteBoardCombined(const Board& board, const CombinedRoutingOptions& options) {
  CombinedRoutingResult result = StageDriver(board, options).Run();
  // Emits the difference between the finished board and the input, so the checkpoint covers the
  // copper of all stages together. Without a stackup from the grid configuration there are no
  // layers to describe it, and nothing is emitted.
  if (options.trace != nullptr && result.grid.config.stackup.Count() > 0) {
    const AddedCopperResult added = AddedCopper(result.board, board, result.grid.config.stackup);
    routing::EmitPreviewCheckpoint(*options.trace, added.preview, "combined");
  }
  return result;
}

}  // namespace router::pipeline
