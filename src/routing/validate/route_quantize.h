#pragma once

// Putting a route's copper on a session file's resolution grid: coordinates
// are snapped to whole multiples of a quantum in nm, arcs are tested for
// being writable unchanged, and segments are cut where a trace of their net
// and layer ends on them, so every junction is a shared vertex.

#include <cstdint>

#include "routing/model/routing_model.h"

namespace router::routing {

struct QuantizedRoute {
  RoutePreview preview;                  // quantised segments and vias, arcs unchanged
  std::uint64_t points_moved = 0;        // segment ends and via centres that moved
  std::int64_t largest_move_nm = 0;      // rounded up; 0 when nothing moved
  std::uint64_t segments_dropped = 0;    // segments whose ends coincide
  std::uint64_t arcs_kept = 0;
};

// The nearest multiple of `quantum_nm`, halves away from zero; a quantum
// below 2 returns the value. A multiple beyond the 64-bit range is replaced
// by the next one toward zero.
[[nodiscard]] long long SnapToQuantum(long long value_nm, long long quantum_nm);

[[nodiscard]] QuantizedRoute QuantizeRoute(const RoutePreview& preview, long long quantum_nm);

// True when the arc can be written as it is: a minor arc whose centre is an
// integer point within the 32-bit range and, for a quantum of 2 or more,
// whose ends and centre lie on the quantum's grid.
[[nodiscard]] bool ArcExactOnQuantum(const RouteArc& arc, long long quantum_nm);

// Cuts every segment at the ends of segments and arcs of its layer and net
// that lie strictly inside it, in place; returns the number of cuts. Arcs
// and vias are left as they are.
[[nodiscard]] unsigned long long SplitAtJunctions(RoutePreview& preview);

}  // namespace router::routing
