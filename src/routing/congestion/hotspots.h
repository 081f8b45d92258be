#pragma once

// Hotspots: clusters of density cells where open connections were refused,
// with the tight pad gaps around each and the open connections stuck there,
// worst first.

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "routing/congestion/density_map.h"

namespace router::routing {

struct HotspotParameters {
  std::int64_t join_cells = 1;     // refused cells with at most this many cells between them join
  std::uint64_t margin_cells = 1;  // cells added around a hotspot's cells to form its box
  std::uint64_t tight_traces = 1;  // a gap is tight when at most this many traces fit
  std::uint64_t top = 5;           // how many hotspots callers show; not applied here
};

struct Hotspot {
  Bounds box;                             // the cells' squares grown by margin_cells on every side
  std::vector<std::uint64_t> cells;       // refused cells, ascending
  std::vector<std::uint64_t> tight_gaps;  // positions in the map's gaps whose corridor meets box
  std::vector<std::uint64_t> refusals;    // positions in the map's refusals placed in cells
  std::uint64_t open_connections = 0;     // distinct (net, from, to) among those refusals
  std::uint64_t closed_gaps = 0;          // tight gaps through which no trace fits

  friend bool operator==(const Hotspot&, const Hotspot&) = default;
};

// Every hotspot of the map: more open connections first, then more closed
// gaps, then the lower first cell.
[[nodiscard]] std::vector<Hotspot> FindHotspots(const DensityMap& map, const HotspotParameters& parameters);

}  // namespace router::routing
