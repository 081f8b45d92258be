/*
 * Carries out one routing or placement step on copies of the open board and lays an accepted
 * result on the state. RunStep has two paths: placement steps bring back record lines, while
 * copper steps split the board into the file's copper and the routed copper, rework the routed
 * part and lay it on the rest again. A reworked board passes StepRefusal before it enters the
 * outcome. ApplyStep is the half that writes: it replays record lines or takes the finished board,
 * and drops the run either way. An outcome therefore belongs to the board state it was made from.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/product/placement_actions.h"
#include "app/product/product_state.h"
#include "app/product/product_state_parts.h"
#include "pipeline/added_copper.h"
#include "pipeline/copper_text.h"
#include "pipeline/hard_findings.h"
#include "pipeline/output_finishing.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_scope.h"
#include "routing/tree/route_cleanup.h"
#include "routing/tree/via_minimisation.h"
#include "routing/validate/copper_tidy.h"

namespace router::app {
namespace {

using std::to_string;

// These steps answer with record lines for ApplyStep to replay, where the copper steps answer with
// a whole board.
bool IsPlacementStep(RoutingStep step) {
  return step == RoutingStep::Relieving || step == RoutingStep::PlayingRecord ||
         step == RoutingStep::TryingDeadEndMoves;
}

// Takes out of `items` the first item not yet taken that `same` matches.
template <typename Item, typename Match>
void TakeFirst(std::vector<Item>& items, std::vector<bool>& taken, const Match& same) {
  // Marks one item per call and stops, so of two identical tracks matched by one routed segment,
  // one stays on the board. Nothing is erased here, which keeps the indexes of `items` and `taken`
  // aligned until DropTaken runs. Without a match nothing is marked.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!taken[i] && same(items[i])) {
      taken[i] = true;
      return;
    }
  }
}

template <typename Item>
void DropTaken(std::vector<Item>& items, const std::vector<bool>& taken) {
  // `taken` must be as long as `items`. The survivors keep their order.
  std::vector<Item> kept;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!taken[i]) kept.push_back(std::move(items[i]));
  }
  items = std::move(kept);
}

// The board without the routed copper: each item of `routed` takes out the
// first board item that it matches exactly.
Board WithoutCopper(const Board& board, const routing::RoutePreview& routed, const routing::RoutingStackup& stackup) {
  Board base = board;
  std::vector<bool> tracks(base.tracks.size(), false);
  std::vector<bool> arcs(base.track_arcs.size(), false);
  std::vector<bool> vias(base.vias.size(), false);
  for (const routing::RouteSegment& segment : routed.segments) {
    // A routed segment holds a layer index and a board track a layer name, so `stackup` must be
    // the one the preview was made with.
    const std::string_view layer = routing::LayerName(stackup, segment.layer);
    TakeFirst(base.tracks, tracks, [&](const Track& track) {
      return track.start == segment.start && track.end == segment.end && track.width == segment.width &&
             track.net == segment.net && track.layer == layer;
    });
  }
  for (const routing::RouteArc& arc : routed.arcs) {
    const std::string_view layer = routing::LayerName(stackup, arc.layer);
    TakeFirst(base.track_arcs, arcs, [&](const TrackArc& item) {
      return item.start == arc.start && item.mid == arc.mid && item.end == arc.end && item.width == arc.width &&
             item.net == arc.net && item.layer == layer;
    });
  }
  for (const routing::RouteVia& via : routed.vias) {
    TakeFirst(base.vias, vias, [&](const Via& item) {
      // Vias are compared without any layer, by place, sizes and net alone.
      return item.position == via.position && item.diameter == via.diameter && item.drill == via.drill &&
             item.net == via.net;
    });
  }
  DropTaken(base.tracks, tracks);
  DropTaken(base.track_arcs, arcs);
  DropTaken(base.vias, vias);
  base.RebuildDerivedData();
  return base;
}

// Puts a step's copper on a copy of `base`, which stays as it was, and rebuilds the derived data
// that the added copper made stale.
Board LaidOn(const Board& base, const routing::RoutePreview& copper, const routing::RoutingStackup& stackup) {
  Board laid = base;
  routing::LayPreview(laid, copper, stackup);
  laid.RebuildDerivedData();
  return laid;
}

bool Empty(const routing::RoutePreview& copper) {
  return copper.segments.empty() && copper.arcs.empty() && copper.vias.empty();
}

// The reason is appended as it stands, with no full stop added: "No via removed." without one, "No
// via removed: " and the reason with one.
std::string WithReason(std::string text, const std::string& reason) {
  return reason.empty() ? text + "." : text + ": " + reason;
}

}  // namespace

// Compares the candidate with the board the step started from, so faults already there do not
// count against it. An empty string means it may be kept. Airwires are compared by total: going
// from 3 to 5 is refused as opening 2 connections, while an equal or lower total goes on to the
// hard findings.
std::string StepRefusal(const Board& current, const Board& candidate, const routing::RoutingConfig& config) {
  if (candidate.airwires.size() > current.airwires.size()) {
    return "Not kept: it would open " + to_string(candidate.airwires.size() - current.airwires.size()) +
           " connection(s).";
  }
  // Both boards are judged under the same any-angle policy, whatever policy the run's config
  // carries; the caller's config is left unchanged.
  routing::RoutingConfig judging = config;
  judging.angle_policy = routing::AnglePolicy::AnyAngle;
  const std::string added =
      pipeline::HardFindingsAdded(pipeline::HardFindingCounts(current, judging), candidate, judging);
  return added.empty() ? std::string() : "Not kept: it would add " + added + ".";
}

StepOutcome ProductState::RunStep(RoutingStep step, routing::RoutingControl* control, std::string_view record) const {
  StepOutcome outcome;
  outcome.step = step;
  if (!board || !source_board) {
    outcome.note = "No board.";
    return outcome;
  }
  if (source != BoardSource::Kicad) {
    outcome.note = "Steps work on KiCad boards.";
    return outcome;
  }

  // Placement steps return from here, so they never reach StepRefusal. `record` matters to
  // PlayingRecord alone.
  if (IsPlacementStep(step)) {
    PlacementAction action = step == RoutingStep::Relieving       ? RelaxOn(*this)
                             : step == RoutingStep::PlayingRecord ? PlayRecordOn(*this, record, false)
                                                                  : DeadEndOn(*this);
    outcome.note = action.warning.empty() ? action.note : action.note + " " + action.warning;
    outcome.record_lines = std::move(action.record_lines);
    outcome.report = std::move(action.report);
    outcome.changes = std::move(action.changes);
    outcome.ahead_of_schematic = action.ahead_of_schematic;
    // The kept moves changed the route's copper, which replaying the record
    // lines cannot reproduce; the copper travels with them.
    if (step == RoutingStep::TryingDeadEndMoves && action.board) {
      outcome.ordered_copper = pipeline::OrderedCopper(*action.board);
    }
    return outcome;
  }

  // Copper held only by the run is worked on like copper on the board.
  Board current = *board;
  if (run) {
    if (const routing::RoutePreview* copper = run->Copper()) routing::LayPreview(current, *copper, run->config.stackup);
  }
  // The run's copper may just have been laid on the copy, so its derived data is rebuilt before
  // the config and the comparison with the file use it.
  current.RebuildDerivedData();
  const routing::RoutingConfig config = pipeline::BuildNativeRoutingConfig(current, NativeRoutingOptions());
  // Everything beyond the source board's copper counts as routed, whether an earlier step put it
  // on the board or the run still holds it. The file's own copper stays in `base` and is not
  // handed to a step as copper to rework.
  const routing::RoutePreview routed = FileAddedCopper(current, config.stackup).preview;
  if (Empty(routed)) {
    outcome.note = "No routed copper to work on.";
    return outcome;
  }
  const Board base = WithoutCopper(current, routed, config.stackup);
  // The names are views into `base.nets`, so `base` has to stay alive and unchanged while they are
  // used. Net 0 is KiCad's "no net" and is left out of the scope.
  std::vector<std::string_view> names;
  for (const Net& net : base.nets) {
    if (net.number != 0) names.push_back(net.name);
  }
  const routing::RoutingScope scope = routing::ResolveRoutingScope(base, names);

  std::optional<Board> candidate;
  switch (step) {
    case RoutingStep::RemovingVias: {
      const routing::ViaMinimisationResult minimised = routing::MinimiseVias(base, scope, config, routed);
      if (minimised.applied) {
        candidate = LaidOn(base, minimised.preview, config.stackup);
        outcome.note = "Vias " + to_string(minimised.vias_before) + " -> " + to_string(minimised.vias_after) + ".";
      } else {
        outcome.note = WithReason("No via removed", minimised.refusal);
      }
      break;
    }
    case RoutingStep::Shortening: {
      // The only copper step that is given `control`.
      const routing::FinalSmoothingResult smoothed =
          routing::SmoothFinishedRoute45(base, scope, config, routed, control);
      if (smoothed.accepted) {
        candidate = LaidOn(base, smoothed.preview, config.stackup);
        outcome.note = "Copper " + Millimetres(static_cast<std::uint64_t>(smoothed.metrics.input_length_nm)) + " -> " +
                       Millimetres(static_cast<std::uint64_t>(smoothed.metrics.output_length_nm)) + ", " +
                       to_string(smoothed.nets_shortened) + " net(s) shortened.";
      } else {
        outcome.note = WithReason("Nothing shortened", smoothed.refusal);
      }
      break;
    }
    case RoutingStep::Tidying: {
      // TidyCopper edits this board in place, so it becomes the candidate only when the counts
      // show that something was removed.
      Board tidied = LaidOn(base, routed, config.stackup);
      // The base board's own copper leads each list and stays as it is.
      const routing::FixedCopper fixed{base.tracks.size(), base.track_arcs.size(), base.vias.size()};
      const routing::CopperTidyResult tidy = routing::TidyCopper(tidied, {}, fixed, PouredNetNames());
      if (tidy.tracks_removed == 0 && tidy.arcs_removed == 0 && tidy.vias_removed == 0) {
        outcome.note = "Nothing idle to remove.";
      } else {
        candidate = std::move(tidied);
        outcome.note = "Removed " + to_string(tidy.tracks_removed + tidy.arcs_removed) + " track(s) and " +
                       to_string(tidy.vias_removed) + " via(s) that joined nothing.";
      }
      break;
    }
    case RoutingStep::Finishing: {
      if (settings.finish_style.empty()) {
        outcome.note = "Choose a finishing style in Settings.";
        break;
      }
      const rules::StyleSettings declared =
          rules::StyleThroughRegistry(product::BaseStyle(settings), settings.declarations.get());
      const routing::FinishingPolicy policy = declared;
      const pipeline::OutputFinishing finished = pipeline::FinishForOutput(
          base, scope, config, routed, policy, false, routing::RoutingTraceContext{}, true);
      // The copper itself decides whether anything changed, not the counts of curves and pulled
      // runs.
      if (finished.finishing.preview == routed) {
        outcome.note = "Nothing to finish.";
      } else {
        candidate = LaidOn(base, finished.finishing.preview, config.stackup);
        outcome.note = "Finished (" + settings.finish_style + "): " + to_string(finished.finishing.curved) +
                       " corner(s) curved, " + to_string(finished.finishing.taut_runs_pulled) +
                       " run(s) pulled taut.";
      }
      break;
    }
    default:
      outcome.note = "Unknown step.";
      break;
  }
  // No candidate means the step changed nothing, and its note already says why.
  if (!candidate) return outcome;

  // A refusal replaces the success note written above, and the candidate is dropped with it.
  if (std::string refusal = StepRefusal(current, *candidate, config); !refusal.empty()) {
    outcome.note = std::move(refusal);
    return outcome;
  }
  // This is the complete board, file copper included, not just the reworked part.
  outcome.copper = std::move(candidate);
  return outcome;
}

// Returns true only when the board was replaced. Record lines are looked at first; an outcome with
// neither lines nor copper leaves the state alone.
bool ProductState::ApplyStep(StepOutcome outcome) {
  if (!board) return false;
  if (source_board && !outcome.record_lines.empty()) {
    // Both replays work into locals and must succeed before a member is assigned, so a record that
    // no longer replays leaves the boards and the run untouched. The source board moves too, which
    // keeps later comparisons with the file's copper on the same placement.
    std::optional<Board> moved_source = ReplayRecord(*this, *source_board, outcome.record_lines);
    if (!moved_source) return false;
    // Copper that travelled with the outcome is laid on the moved source board; otherwise the same
    // lines are replayed on the working board.
    std::optional<Board> moved = outcome.ordered_copper
                                     ? std::optional<Board>(pipeline::BoardWithOrderedCopper(*moved_source,
                                                                                             *outcome.ordered_copper))
                                     : ReplayRecord(*this, *board, outcome.record_lines);
    if (!moved) return false;
    source_board = std::move(*moved_source);
    board = std::move(*moved);
    board->RebuildDerivedData();
    run.reset();
    kept_design_route.reset();
    record_lines.insert(record_lines.end(), outcome.record_lines.begin(), outcome.record_lines.end());
    changes.insert(changes.end(), outcome.changes.begin(), outcome.changes.end());
    return true;
  }
  if (outcome.copper) {
    // The board is replaced whole, so the outcome must have been made from the board as it now
    // stands. The run's copper is already part of it; if the run stayed, the next RunStep would
    // lay that copper a second time.
    board = std::move(*outcome.copper);
    run.reset();
    kept_design_route.reset();
    return true;
  }
  return false;
}

}  // namespace router::app
