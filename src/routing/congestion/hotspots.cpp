/*
 * Gathers cells with refusals into groups of near neighbours and ranks the groups by how many open
 * connections they block. It reads a density map after AddRefusals has run; without refusal counts
 * the result is empty. Each group gets a box around its cells, and from the map come the tight
 * gaps that meet this box and the refusals in its cells. Both are stored as positions in the map's
 * lists, so a hotspot is only meaningful beside the map it came from.
 */
#include "routing/congestion/hotspots.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include "core/disjoint_set.h"
#include "core/int128.h"
#include "core/saturating.h"

namespace router::routing {
namespace {

// Subtracts the smaller from the larger, since unsigned values would wrap the other way round.
Int128 Distance(std::uint64_t a, std::uint64_t b) { return a > b ? Int128{a - b} : Int128{b - a}; }

// Boxes that only share an edge or a corner count as meeting.
bool BoxesMeet(const Bounds& a, const Bounds& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

// With origin 0, cell 1000, 10 columns and a margin of 1, cell 23 is column 3, row 2, and widens
// the box to x 2000 to 5000 and y 1000 to 4000. Sums are made in 128 bits and clamped at the end.
void IncludeCell(const DensityMap& map, std::uint64_t cell, std::uint64_t margin_cells, Bounds& box) {
  const Int128 size = map.cell_nm;
  const Int128 margin = Int128{margin_cells} * size;
  const Int128 x = map.origin_x_nm + Int128{cell % map.columns} * size;
  const Int128 y = map.origin_y_nm + Int128{cell / map.columns} * size;
  box.Include({ClampToInt64(x - margin), ClampToInt64(y - margin)});
  box.Include({ClampToInt64(x + size + margin), ClampToInt64(y + size + margin)});
}

}  // namespace

std::vector<Hotspot> FindHotspots(const DensityMap& map, const HotspotParameters& parameters) {
  std::vector<Hotspot> hotspots;
  if (map.columns == 0 || map.cell_nm <= 0) return hotspots;
  std::vector<std::uint64_t> refused;
  for (std::uint64_t cell = 0; cell < map.refusal_counts.size(); ++cell) {
    if (map.refusal_counts[cell] > 0) refused.push_back(cell);
  }
  if (refused.empty()) return hotspots;

  // A negative join distance joins nothing: distinct cells are at least one apart.
  const Int128 reach = Int128{parameters.join_cells} + 1;
  // Hotspots are numbered by their first cell in list order below, so which
  // cell of a group stays its root does not matter.
  DisjointSet groups(refused.size());
  for (std::size_t j = 0; j < refused.size(); ++j) {
    const std::uint64_t row_j = refused[j] / map.columns;
    const std::uint64_t column_j = refused[j] % map.columns;
    // The list is row-major, so the first row too far ends the scan.
    for (std::size_t i = j + 1; i < refused.size(); ++i) {
      const std::uint64_t row_i = refused[i] / map.columns;
      if (Distance(row_i, row_j) > reach) break;
      // Joining carries over: two cells far apart share a hotspot when a chain of near cells links
      // them.
      if (Distance(refused[i] % map.columns, column_j) <= reach) groups.Join(j, i);
    }
  }

  // The list's own size means "no hotspot yet", as no hotspot number can reach it.
  std::vector<std::size_t> hotspot_of_root(refused.size(), refused.size());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const std::size_t root = groups.Find(i);
    if (hotspot_of_root[root] == refused.size()) {
      hotspot_of_root[root] = hotspots.size();
      hotspots.emplace_back();
    }
    // Cells are added in rising order, which the binary search and the use of the first cell in
    // the sort rely on.
    hotspots[hotspot_of_root[root]].cells.push_back(refused[i]);
  }

  for (Hotspot& hotspot : hotspots) {
    for (const std::uint64_t cell : hotspot.cells) IncludeCell(map, cell, parameters.margin_cells, hotspot.box);
    for (std::uint64_t g = 0; g < map.gaps.size(); ++g) {
      const PadGap& gap = map.gaps[g];
      if (gap.traces > parameters.tight_traces || !gap.corridor.valid || !hotspot.box.valid) continue;
      // Layers play no part here, and one gap can be listed in several hotspots whose boxes
      // overlap.
      if (!BoxesMeet(gap.corridor, hotspot.box)) continue;
      hotspot.tight_gaps.push_back(g);
      if (gap.traces == 0) ++hotspot.closed_gaps;
    }
    std::set<std::tuple<std::int32_t, std::string, std::string>> connections;
    for (std::uint64_t k = 0; k < map.refusals.size(); ++k) {
      const DensityMap::Refusal& refusal = map.refusals[k];
      // The refusal's cell decides, not the wider box, so each refusal falls in at most one
      // hotspot.
      if (!std::binary_search(hotspot.cells.begin(), hotspot.cells.end(), refusal.cell)) continue;
      hotspot.refusals.push_back(k);
      // A connection stopped by three nets has three refusals but counts once.
      connections.emplace(refusal.net_id, refusal.from, refusal.to);
    }
    hotspot.open_connections = connections.size();
  }

  // First cells differ between hotspots, so the order is total.
  std::sort(hotspots.begin(), hotspots.end(), [](const Hotspot& a, const Hotspot& b) {
    if (a.open_connections != b.open_connections) return a.open_connections > b.open_connections;
    if (a.closed_gaps != b.closed_gaps) return a.closed_gaps > b.closed_gaps;
    return a.cells.front() < b.cells.front();
  });
  return hotspots;
}

}  // namespace router::routing
