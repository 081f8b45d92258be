#include "pipeline/combined_route.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/process_memory.h"
#include "core/thread_placement.h"
#include "pipeline/added_copper.h"
#include "pipeline/hook_session.h"
#include "pipeline/stages/connection_count_stage.h"
#include "pipeline/stages/escape_stage.h"
#include "pipeline/stages/fanout_stage.h"
#include "pipeline/stages/grid_stage.h"
#include "pipeline/stages/hand_off_stage.h"
#include "pipeline/stages/hook_stages.h"
#include "pipeline/stages/idle_fanout_stage.h"
#include "pipeline/stages/rip_up_stage.h"
#include "pipeline/stages/saved_copper_stage.h"
#include "pipeline/stages/shove_stage.h"
#include "pipeline/stages/stage.h"
#include "pipeline/stages/search_again_stage.h"
#include "pipeline/stages/via_reduction_stage.h"
#include "pipeline/via_sources.h"
#include "routing/model/board_evaluation.h"
#include "routing/model/routing_control.h"
#include "routing/trace/preview_deltas.h"
#include "rules/rule_registry.h"

namespace router::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

enum class StageKind : std::uint8_t {
  Work,     // the run's control is checked before it; a cancelled run ends there
  Hook,     // a hook point: runs whenever the route reaches it
  Closing,  // runs on every route, also one an earlier stage ended
};

struct PlannedStage {
  const char* timer;  // the stage_seconds entry recorded after it; empty records none
  const char* label;  // how the note of a run stopped after it names it, and the run's route stage
  StageKind kind;
  StageRun run;
};

// The combined route, in order. A timer's entry covers the time since the
// previous entry, so the unnamed stages before a named one count with it.
constexpr PlannedStage kStagePlan[] = {
    {"fanout", "fanout", StageKind::Work, RunFanoutStage},
    {"escape", "escape", StageKind::Work, RunEscapeStage},
    {"", "", StageKind::Work, RunConnectionCountStage},
    {"", "", StageKind::Work, RunSavedCopperStage},
    {"", "", StageKind::Hook, RunAfterFanoutHooks},
    {"grid", "grid", StageKind::Work, RunGridStage},
    {"", "", StageKind::Hook, RunAfterGridHooks},
    {"hand_off", "hand-off", StageKind::Work, RunHandOffStage},
    {"", "", StageKind::Hook, RunAfterHandOffHooks},
    {"shove", "shove", StageKind::Work, RunShoveStage},
    {"rip_up", "rip-up", StageKind::Work, RunRipUpStage},
    {"vias", "via reduction", StageKind::Work, RunViaReductionStage},
    {"search_again", "search again", StageKind::Work, RunSearchAgainStage},
    {"searched_vias", "via reduction after the search again", StageKind::Work, RunSearchedViaReductionStage},
    {"", "", StageKind::Closing, RunIdleFanoutStage},
    {"", "", StageKind::Hook, RunAfterRipUpHooks},
};

// A zone the route fills over its whole outline for the length of the
// route only, with the fill layers it had.
struct SyntheticFill {
  std::size_t zone = 0;
  std::vector<std::string> fill_layers;
};

// Zones of the declared poured nets without fill count as poured over their
// outline while the route runs.
std::vector<SyntheticFill> PrepareWorkingBoard(Board& working, const std::vector<std::string>& poured) {
  std::vector<SyntheticFill> fills;
  for (std::size_t i = 0; i < working.zones.size(); ++i) {
    Zone& zone = working.zones[i];
    if (!zone.fills.empty() || zone.outline.size() < 3 || zone.net_name.empty() ||
        std::find(poured.begin(), poured.end(), zone.net_name) == poured.end()) {
      continue;
    }
    fills.push_back({i, zone.fill_layers});
    zone.fills = {zone.outline};
    zone.fill_layers.clear();
  }
  working.nets_without_airwires = poured;
  working.RebuildDerivedData();
  return fills;
}

// The fills the route gave poured zones are the route's own assumption: the
// board leaves the pipeline with those zones as it came, unfilled.
void RemoveSyntheticFills(Board& board, std::vector<SyntheticFill>& fills) {
  bool changed = false;
  for (SyntheticFill& fill : fills) {
    if (fill.zone >= board.zones.size()) continue;
    Zone& zone = board.zones[fill.zone];
    if (zone.fills.size() != 1 || zone.fills.front() != zone.outline) continue;
    zone.fills.clear();
    zone.fill_layers = std::move(fill.fill_layers);
    changed = true;
  }
  if (changed) board.RebuildDerivedData();
}

class StageTimer {
 public:
  explicit StageTimer(std::vector<std::pair<std::string, double>>& entries)
      : entries_(entries), last_(Clock::now()) {}

  void Record(std::string name) {
    const Clock::time_point now = Clock::now();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count();
    entries_.emplace_back(std::move(name), static_cast<double>(ticks) / 1e9);
    last_ = now;
  }

 private:
  std::vector<std::pair<std::string, double>>& entries_;
  Clock::time_point last_;
};

CombinedRoutingResult RouteCombinedStages(const Board& input, CombinedRoutingOptions options) {
  CombinedRoutingResult result;
  result.optimise_length = options.optimise_length;
  if (options.trace != nullptr && options.rule_registry) rules::EmitRuleListing(*options.trace, *options.rule_registry);
  std::unique_ptr<StageHookSession> session;
  if (options.stage_hooks) session = options.stage_hooks->Begin(options.seed);
  StageTimer timer(result.stage_seconds);

  Board working = input;
  std::vector<SyntheticFill> fills = PrepareWorkingBoard(working, options.poured_nets);
  StageContext context{options, result, working, session.get(), {}, false, false};
  bool ended = false;
  std::string last_label;
  ViaSourceLedger via_sources;
  // Threads to spare as the route's own stages count them: the net workers
  // within the placement's helper budget.
  platform::FreeMemoryReturner returner(
      CapHelperThreads(options.net_workers > 0 ? static_cast<std::uint64_t>(options.net_workers) : 0) > 1);
  for (const PlannedStage& stage : kStagePlan) {
    if (ended && stage.kind != StageKind::Closing) continue;
    if (!ended && stage.kind == StageKind::Work && routing::CancelRequested(options.control)) {
      result.notes.push_back(last_label.empty() ? std::string("Stopped before the route began.")
                                                : "Stopped after the " + last_label + " stage.");
      ended = true;
      continue;
    }
    // A stage's phases name what it is doing; the route stage names it,
    // so that what watches the run can say which stage took the time.
    if (*stage.label != '\0') routing::PublishRouteStage(options.control, stage.label);
    // The grid stage lays its copper on the board only when it ends; while
    // it runs, what it has routed counts as joined on top of the board's.
    const bool follows_tally = stage.run == RunGridStage && result.connections_wanted != 0;
    if (follows_tally) {
      const Board& board = context.has_route_board ? result.board : working;
      routing::FollowTallyForJoined(options.control, routing::JoinedConnections(result.connections_wanted, board));
    }
    if (stage.run(context).ends_route) ended = true;
    // The grid searches, the shove and the via trials run on helper
    // threads whose heaps keep what they held: on video the hand-off ran
    // 0.4 GB higher for it, and every later stage on top of that. Where the
    // route has threads to spare, the pages go back while the next stage
    // begins.
    if (stage.kind == StageKind::Work) returner.Return();
    if (follows_tally) routing::FollowTallyForJoined(options.control, std::nullopt);
    if (result.connections_wanted != 0) {
      const Board& board = context.has_route_board ? result.board : working;
      routing::PublishJoined(options.control, routing::JoinedConnections(result.connections_wanted, board),
                             result.connections_wanted);
    }
    if (*stage.timer != '\0') {
      timer.Record(stage.timer);
      last_label = stage.label;
      if (options.via_sources) RecordViaSources(via_sources, context.has_route_board ? result.board : working, stage.label);
    }
  }
  routing::PublishRouteStage(options.control, "");
  if (!context.has_route_board) result.board = std::move(working);
  RemoveSyntheticFills(result.board, fills);
  if (options.via_sources) result.notes.push_back(ViaSourceNote(via_sources, input, result.board));
  return result;
}

}  // namespace

CombinedRoutingResult RouteBoardCombined(const Board& board, const CombinedRoutingOptions& options) {
  CombinedRoutingResult result = RouteCombinedStages(board, options);
  if (options.trace != nullptr && result.grid.config.stackup.Count() > 0) {
    const AddedCopperResult added = AddedCopper(result.board, board, result.grid.config.stackup);
    routing::EmitPreviewCheckpoint(*options.trace, added.preview, "combined");
  }
  return result;
}

}  // namespace router::pipeline
