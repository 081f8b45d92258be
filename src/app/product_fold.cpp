// Folding a combined route into the run: the hand-off and later-stage
// records, the selected route's copper replaced by everything the pipeline
// kept with its counts corrected, the finishing of that route, and the run
// made the state's own.

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "app/product_state.h"
#include "app/product_state_parts.h"
#include "pipeline/added_copper.h"
#include "pipeline/output_finishing.h"
#include "pipeline/route_laying.h"
#include "rules/rule_style.h"

namespace router::app {

namespace {

// Returns a reference into the comparison, not a copy, so what is written through it changes the
// run's own route. It is good only as long as the comparison is.
routing::MazeTreeRouteResult& SelectedOf(routing::TreeCleanupComparison& comparison) {
  return comparison.accepted ? comparison.cleaned_candidate : comparison.baseline;
}

// Counts airwires, not nets: a net with three open gaps adds three. The board's derived data must
// be current.
std::uint64_t OpenConnections(const Board& board, const routing::RoutingScope& scope) {
  std::uint64_t open = 0;
  for (const Airwire& airwire : board.airwires) {
    if (scope.Contains(airwire.net)) ++open;
  }
  return open;
}

// Lays the copper on a copy, so the caller's board stays as it was. The rebuild at the end
// refreshes the airwires; without it a count on the result would still see the old ones.
Board WithCopper(const Board& board, const routing::RoutePreview& copper, const routing::RoutingStackup& stackup) {
  Board laid = board;
  pipeline::ApplyRouteToBoard(laid, copper, stackup);
  laid.RebuildDerivedData();
  return laid;
}

// Both counts are unsigned, so the difference stops at zero: 10 open before and 7 after give 3,
// while 7 before and 10 after give 0 instead of wrapping round.
std::uint64_t Joined(std::uint64_t before, std::uint64_t after) { return after < before ? before - after : 0; }

// "grid took 0.4 s": one digit after the point, never an exponent.
std::string TimingLine(const std::string& stage, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return stage + " took " + text + " s";
}

}  // namespace

void ProductState::FoldCombinedRoute(ProductRun& product_run, const pipeline::CombinedRoutingResult& combined,
                                     const pipeline::CombinedRoutingOptions& options,
                                     const Board& routed_board) const {
  if (!board || !product_run.comparison) return;
  routing::MazeTreeRouteResult& selected = SelectedOf(*product_run.comparison);
  const routing::RoutingStackup& stackup = product_run.config.stackup;
  const std::uint64_t before = OpenConnections(*board, selected.scope);
  // With no later stage asked for and no hand-off result, the selected route already holds its
  // copper and counts, so it stays untouched.
  if (!options.shove && !options.rip_up && !options.hand_over_residue && !combined.topological) return;

  // Each call copies the board and rebuilds it. All figures are taken against the same `before`,
  // which keeps the stages comparable.
  const auto joined_by = [&](const routing::RoutePreview& laid) {
    return Joined(before, OpenConnections(WithCopper(*board, laid, stackup), selected.scope));
  };
  const std::uint64_t grid_made = joined_by(selected.preview);
  routing::RoutePreview copper = selected.preview;
  std::uint64_t made = grid_made;

  if (combined.topological) {
    if (combined.hand_off_kept) {
      product::AppendCopper(copper, combined.topological->realisation.preview);
      // Counted afresh with both coppers laid together. When the hand-off was not kept, `made`
      // remains the grid figure and the record shows equal counts before and after.
      made = joined_by(copper);
    }
    ProductRun::HandOff hand_off;
    hand_off.nets_handed_over = combined.handed_over_nets.size();
    hand_off.wanted = combined.topological->search.ConnectionsWanted();
    hand_off.found = combined.topological->search.ConnectionsMade();
    hand_off.realised = combined.topological->realisation.realised;
    hand_off.refused = combined.topological->realisation.refused;
    hand_off.connections_before = grid_made;
    hand_off.connections_after = made;
    hand_off.kept = combined.hand_off_kept;
    if (!hand_off.kept) hand_off.note = "Joined no more than the grid router; not kept.";
    product_run.hand_off = std::move(hand_off);
  } else if (options.hand_over_residue) {
    // The hand-off was asked for but has no result: the counts stay at the grid's, and the first
    // note, if there is one, gives the reason.
    ProductRun::HandOff hand_off;
    hand_off.connections_before = grid_made;
    hand_off.connections_after = grid_made;
    hand_off.note = combined.notes.empty() ? std::string("Nothing to hand over.") : combined.notes.front();
    product_run.hand_off = std::move(hand_off);
  }

  if (options.shove || options.rip_up) {
    ProductRun::LaterStages later;
    later.connections_before = made;
    later.shoved = pipeline::ReportOr(combined.shove).placed;
    later.rip_up_kept = pipeline::ReportOr(combined.rip_up).kept;
    later.notes = combined.notes;
    for (const auto& [stage, seconds] : combined.stage_seconds) later.notes.push_back(TimingLine(stage, seconds));
    pipeline::AddedCopperResult added = pipeline::AddedCopper(routed_board, *board, stackup);
    const std::uint64_t combined_made = Joined(before, OpenConnections(routed_board, selected.scope));
    if (added.issues.empty()) {
      // The later stages' copper replaces the whole preview instead of being appended, since it is
      // the routed board's difference from the working board.
      copper = std::move(added.preview);
      made = combined_made;
    } else if (made < combined_made) {
      // A track, arc or via of the working board is missing from the later
      // stages' copper: taking it would lose the user's copper.
      later.given_up = true;
      // With 40 joined so far and 43 on the routed board, 3 are given up and the count after stays
      // 40.
      later.given_up_connections = combined_made - made;
    }
    later.connections_after = made;
    product_run.later_stages = std::move(later);
  }

  if (made > grid_made) {
    const std::uint64_t extra = made - grid_made;
    selected.branch_metrics.routed_connections += extra;
    // Held to what is left, as the count is unsigned: 5 extra against 3 unrouted leaves 0.
    selected.branch_metrics.unrouted_connections -= std::min(extra, selected.branch_metrics.unrouted_connections);
    const Board laid = WithCopper(*board, copper, stackup);
    std::set<std::int32_t> open_nets;
    for (const Airwire& airwire : laid.airwires) {
      if (selected.scope.Contains(airwire.net)) open_nets.insert(airwire.net);
    }
    // The sum of nets stays fixed and only its split moves: of 10 nets with 3 still open, 7 become
    // routed. The cap at the sum keeps the subtraction from wrapping.
    const std::uint64_t total = selected.routed_nets + selected.unrouted_nets;
    selected.unrouted_nets = std::min<std::uint64_t>(open_nets.size(), total);
    selected.routed_nets = total - selected.unrouted_nets;
  }
  // Done last, because `joined_by` and the counts above read the old preview or the local copper.
  selected.preview = std::move(copper);
}

routing::FinishingResult ProductState::Finish(const routing::MazeTreeRouteResult& selected, ProductRun& product_run,
                                              const routing::RoutingTraceContext& context) const {
  rules::StyleSettings style = product::BaseStyle(settings);
  // The user's finishing settings go over the base style first, so that the declarations applied
  // afterwards have the last word.
  style.merge_collinear = settings.finish_merge;
  style.wrap = settings.finish_wrap;
  style.tessellate = settings.finish_segments;
  style.chord_error = settings.finish_chord_error_nm;
  style.fit_tolerance = settings.finish_fit_tolerance_nm;
  style.tidy = settings.finish_tidy;
  // A rule script's declarations may change any of the style's values.
  const rules::StyleSettings declared = rules::StyleThroughRegistry(style, settings.declarations.get());
  const routing::FinishingPolicy policy = declared;
  // Without a board the result is empty and the run's tidy counts are left alone.
  if (!board) return routing::FinishingResult{};
  pipeline::OutputFinishing finished =
      pipeline::FinishForOutput(*board, selected.scope, product_run.config, selected.preview, policy, source == 2,
                                context, settings.finish_tidy);
  product_run.tidy.tracks_removed = finished.tidy.tracks_removed;
  product_run.tidy.arcs_removed = finished.tidy.arcs_removed;
  product_run.tidy.vias_removed = finished.tidy.vias_removed;
  // A member of a local is not moved on return by itself; without the move the finished copper
  // would be copied.
  return std::move(finished.finishing);
}

}  // namespace router::app
