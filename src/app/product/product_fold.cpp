// Folding a combined route into the run: the hand-off and later-stage
// records from the route's own counts, the copper the run keeps (the whole
// route's added copper, computed once on the road) with its counts beside
// the grid stage's untouched comparison, the finishing of that copper, and
// the run made the state's own.

#include <algorithm>
#include <cstdio>
#include <vector>
#include <utility>

#include "app/product/product_state.h"
#include "app/product/product_state_parts.h"
#include "pipeline/output_finishing.h"
#include "rules/rule_style.h"

namespace router::app {

namespace {

// "grid took 0.4 s": one digit after the point, never an exponent.
std::string TimingLine(const std::string& stage, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return stage + " took " + text + " s";
}

// The nets of `scope` among `open`.
std::uint64_t OpenNetsIn(const std::vector<std::int32_t>& open, const routing::RoutingScope& scope) {
  return static_cast<std::uint64_t>(
      std::count_if(open.begin(), open.end(), [&](std::int32_t net) { return scope.Contains(net); }));
}

}  // namespace

void ProductState::FoldCombinedRoute(ProductRun& product_run, std::shared_ptr<const pipeline::RoutedBoard> routed,
                                     const pipeline::CombinedRoutingOptions& options) const {
  if (!board || !product_run.comparison || !routed) return;
  const pipeline::CombinedRoutingResult& combined = routed->route;
  const pipeline::RoutedCounts& counts = routed->counts;
  product_run.route = routed;
  const routing::MazeTreeRouteResult& selected = product_run.comparison->Selected();
  if (!options.shove && !options.rip_up && !options.hand_over_residue &&
      !pipeline::ReportOr(combined.hand_off).topological) {
    return;
  }

  const std::uint64_t grid_made = counts.after_grid;
  ProductRun::Kept kept;
  kept.copper = selected.preview;
  std::uint64_t made = grid_made;
  // The nets the kept copper leaves open, as the route's boards had them.
  std::vector<std::int32_t> open_nets;

  if (pipeline::ReportOr(combined.hand_off).topological) {
    if (pipeline::ReportOr(combined.hand_off).kept) {
      product::AppendCopper(kept.copper, pipeline::ReportOr(combined.hand_off).topological->realisation.preview);
      made = counts.after_hand_off;
      open_nets = routed->hand_off_open_nets;
    }
    ProductRun::HandOff hand_off;
    hand_off.nets_handed_over = pipeline::ReportOr(combined.hand_off).handed_over_nets.size();
    hand_off.wanted = pipeline::ReportOr(combined.hand_off).topological->search.ConnectionsWanted();
    hand_off.found = pipeline::ReportOr(combined.hand_off).topological->search.ConnectionsMade();
    hand_off.realised = pipeline::ReportOr(combined.hand_off).topological->realisation.realised;
    hand_off.refused = pipeline::ReportOr(combined.hand_off).topological->realisation.refused;
    hand_off.connections_before = grid_made;
    hand_off.connections_after = made;
    hand_off.kept = pipeline::ReportOr(combined.hand_off).kept;
    if (!hand_off.kept) hand_off.note = "Joined no more than the grid router; not kept.";
    product_run.hand_off = std::move(hand_off);
  } else if (options.hand_over_residue) {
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
    if (routed->KeepsInputCopper()) {
      kept.copper = routed->added.preview;
      made = counts.routed;
      open_nets = pipeline::OpenNets(routed->RoutedBoardData());
    } else if (made < counts.routed) {
      // A track, arc or via of the working board is missing from the later
      // stages' copper: taking it would lose the user's copper.
      later.given_up = true;
      later.given_up_connections = counts.routed - made;
    }
    later.connections_after = made;
    product_run.later_stages = std::move(later);
  }

  kept.routed_connections = selected.branch_metrics.routed_connections;
  kept.unrouted_connections = selected.branch_metrics.unrouted_connections;
  kept.routed_nets = selected.routed_nets;
  kept.unrouted_nets = selected.unrouted_nets;
  if (made > grid_made) {
    const std::uint64_t extra = made - grid_made;
    kept.routed_connections += extra;
    kept.unrouted_connections -= std::min(extra, kept.unrouted_connections);
    const std::uint64_t total = kept.routed_nets + kept.unrouted_nets;
    kept.unrouted_nets = std::min<std::uint64_t>(OpenNetsIn(open_nets, selected.scope), total);
    kept.routed_nets = total - kept.unrouted_nets;
  }
  product_run.kept = std::move(kept);
}

routing::FinishingResult ProductState::Finish(const routing::RoutingScope& scope, const routing::RoutePreview& copper,
                                              ProductRun& product_run,
                                              const routing::RoutingTraceContext& context) const {
  rules::StyleSettings style = product::BaseStyle(settings);
  style.merge_collinear = settings.finish_merge;
  style.wrap = settings.finish_wrap;
  style.tessellate = settings.finish_segments;
  style.chord_error = settings.finish_chord_error_nm;
  style.fit_tolerance = settings.finish_fit_tolerance_nm;
  style.tidy = settings.finish_tidy;
  // A rule script's declarations may change any of the style's values.
  const rules::StyleSettings declared = rules::StyleThroughRegistry(style, settings.declarations.get());
  const routing::FinishingPolicy policy = declared;
  if (!board) return routing::FinishingResult{};
  pipeline::OutputFinishing finished =
      pipeline::FinishForOutput(*board, scope, product_run.config, copper, policy, source == BoardSource::Dsn, context,
                                settings.finish_tidy);
  product_run.tidy.tracks_removed = finished.tidy.tracks_removed;
  product_run.tidy.arcs_removed = finished.tidy.arcs_removed;
  product_run.tidy.vias_removed = finished.tidy.vias_removed;
  return std::move(finished.finishing);
}

}  // namespace router::app
