/*
 * Turns the outcome of searches and of whole runs into counters, scores and small extracts of the
 * copper laid. One search's counters are copied into a BranchMetrics record, records are added
 * into a total, and that total feeds both the score used to compare runs and the tally published
 * through the control. The other helpers reduce a preview or a failure list to what concerns one
 * net, one changed region or the copper dropped between two previews. The functions keep no state
 * between calls and work only on their arguments.
 */
#include "routing/tree/maze_tree_router.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "routing/model/routing_control.h"
#include "routing/tree/maze_tree_internal.h"
#include "routing/tree/maze_tree_result.h"

namespace router::routing {

std::string_view NetOutcomeName(NetOutcome outcome) {
  switch (outcome) {
    case NetOutcome::Routed:
      return "routed";
    case NetOutcome::NotRoutedBecausePoured:
      return "not-routed-because-poured";
    case NetOutcome::Unrouted:
      break;
  }
  // Reached by break for Unrouted and by falling past the switch for an integer that matches no
  // enumerator. The names are string literals, so the returned view never dangles.
  return "unrouted";
}

bool RouteScore::BetterThan(const RouteScore& other) const {
  if (unrouted_connections != other.unrouted_connections) return unrouted_connections < other.unrouted_connections;
  // The flags differ here, so this score wins exactly when it is the valid one.
  if (valid != other.valid) return valid;
  if (vias != other.vias) return vias < other.vias;
  // Length decides only when all else ties: 5 vias and 900 nm beat 6 vias and 100 nm.
  return length_nm < other.length_nm;
}

// ---------------------------------------------------------------------------
// Results.

BranchMetrics BranchMetricsOf(const MazeRouteResult& search) {
  // remembered_failures keeps its zero, as no field of the search is copied into it.
  BranchMetrics metrics;
  metrics.routed_connections = search.routed_connections;
  metrics.unrouted_connections = search.unrouted_connections;
  metrics.expansions = search.expansions;
  metrics.route_length_nm = search.route_length_nm;
  metrics.via_count = search.via_count;
  metrics.fine_grid_retries = search.fine_grid_retries;
  metrics.fine_grid_rescues = search.fine_grid_rescues;
  metrics.alternate_partner_retries = search.alternate_partner_retries;
  metrics.alternate_partner_rescues = search.alternate_partner_rescues;
  metrics.connections_with_violations = search.connections_with_violations;
  metrics.budget_retries = search.budget_retries;
  metrics.budget_rescues = search.budget_rescues;
  metrics.self_contact_retries = search.self_contact_retries;
  metrics.self_contact_rescues = search.self_contact_rescues;
  metrics.search_box_widenings = search.search_box_widenings;
  // The search keeps whole nanoseconds in an unsigned count.
  metrics.runtime = std::chrono::nanoseconds{static_cast<std::chrono::nanoseconds::rep>(search.runtime)};
  return metrics;
}

// A counter added to BranchMetrics needs its own line here, or totals silently leave it out.
void AddBranchMetrics(BranchMetrics& total, const BranchMetrics& more) {
  total.routed_connections += more.routed_connections;
  total.unrouted_connections += more.unrouted_connections;
  total.expansions += more.expansions;
  // Signed lengths wrap through unsigned arithmetic instead of overflowing.
  total.route_length_nm = static_cast<std::int64_t>(static_cast<std::uint64_t>(total.route_length_nm) +
                                                    static_cast<std::uint64_t>(more.route_length_nm));
  total.via_count += more.via_count;
  total.fine_grid_retries += more.fine_grid_retries;
  total.fine_grid_rescues += more.fine_grid_rescues;
  total.alternate_partner_retries += more.alternate_partner_retries;
  total.alternate_partner_rescues += more.alternate_partner_rescues;
  total.connections_with_violations += more.connections_with_violations;
  total.budget_retries += more.budget_retries;
  total.budget_rescues += more.budget_rescues;
  total.self_contact_retries += more.self_contact_retries;
  total.self_contact_rescues += more.self_contact_rescues;
  total.search_box_widenings += more.search_box_widenings;
  total.remembered_failures += more.remembered_failures;
  total.runtime += more.runtime;
}

bool MazeTreeRouteResult::Complete() const {
  return status == RouteRunStatus::Complete && issues.empty() && validation.Valid();
}

RouteScore ScoreRoute(const MazeTreeRouteResult& result) {
  // The values are matched to RouteScore's fields by position, so their order must follow its
  // declaration.
  return RouteScore{result.branch_metrics.unrouted_connections, result.validation.Valid(),
                    result.branch_metrics.via_count, result.branch_metrics.route_length_nm};
}

std::vector<RefusedCell> RefusedFrontier(const MazeTreeRouteResult& result, std::int32_t net_id) {
  std::vector<RefusedCell> cells;
  for (const NetTreeRouteRecord& record : result.nets) {
    if (net_id > 0 && record.intent.net_id != net_id) continue;
    for (const FailedBranch& failed : record.failed_branches) {
      cells.insert(cells.end(), failed.refused_frontier.begin(), failed.refused_frontier.end());
    }
  }
  return cells;
}

}  // namespace router::routing

// ---------------------------------------------------------------------------
// Run helpers.

namespace router::routing {

namespace {

// Elements of `before` that the cursor over `after` does not match.
template <typename T>
std::vector<T> Missing(const std::vector<T>& before, const std::vector<T>& after) {
  // One cursor walks `after` and moves only on a match, so `after` must be `before` with elements
  // dropped and the order kept. From A, B, C to A, C it yields B; from A, A to A it yields one A.
  // An element of `after` not found in `before` would hold the cursor, and everything from there
  // on would count as missing.
  std::vector<T> missing;
  std::size_t k = 0;
  for (const T& element : before) {
    if (k < after.size() && element == after[k]) {
      ++k;
    } else {
      missing.push_back(element);
    }
  }
  return missing;
}

}  // namespace

void CollectChangedBox(std::vector<Bounds>* changed, const MazeRouteResult& search) {
  // A null list means the caller collects no boxes, so none is computed.
  if (changed == nullptr) return;
  if (const std::optional<Bounds> box = ChangedBoxOf(search)) changed->push_back(*box);
}

// Covers the cells recorded as expanded as well as the copper, so a search that laid nothing can
// still yield a box. Only centre points enter, without track widths or via diameters: a segment
// from (0,0) to (10,5) and a via at (12,3) span 0 to 12 by 0 to 5.
std::optional<Bounds> ChangedBoxOf(const MazeRouteResult& search) {
  Bounds box;
  for (const RefusedCell& cell : search.expanded) box.Include(cell.point);
  for (const RouteSegment& segment : search.preview.segments) {
    box.Include(segment.start);
    box.Include(segment.end);
  }
  for (const RouteVia& via : search.preview.vias) box.Include(via.position);
  if (!box.valid) return std::nullopt;
  return box;
}

void PublishRunTally(RoutingControl* control, const MazeTreeRouteResult& result) {
  const BranchMetrics& metrics = result.branch_metrics;
  // The summed length is signed and can wrap below zero; cast directly, -1 would be published as
  // 18446744073709551615.
  const std::uint64_t length_nm =
      metrics.route_length_nm > 0 ? static_cast<std::uint64_t>(metrics.route_length_nm) : 0;
  PublishTally(control, metrics.routed_connections, metrics.unrouted_connections, result.routed_nets,
               result.routed_nets + result.unrouted_nets, result.preview.vias.size(), length_nm);
}

// Items keep their relative order; a net without copper gives an empty preview.
RoutePreview PreviewForNet(const RoutePreview& preview, std::int32_t net_id) {
  RoutePreview net;
  for (const RouteSegment& segment : preview.segments) {
    if (segment.net == net_id) net.segments.push_back(segment);
  }
  for (const RouteVia& via : preview.vias) {
    if (via.net == net_id) net.vias.push_back(via);
  }
  return net;
}

// Each list is compared on its own under the ordering rule of Missing; an empty `after` returns
// all the segments, arcs and vias of `before`.
RoutePreview RemovedCopper(const RoutePreview& before, const RoutePreview& after) {
  RoutePreview removed;
  removed.segments = Missing(before.segments, after.segments);
  removed.arcs = Missing(before.arcs, after.arcs);
  removed.vias = Missing(before.vias, after.vias);
  return removed;
}

}  // namespace router::routing
