#pragma once

// How finished a board's copper is: how smoothly its pieces meet (tangent
// and curvature continuity where exactly two pieces of one net and layer
// meet away from pads and vias), how long it is, and how much room each
// track and arc has before the legality test would refuse it. Read-only.

#include <cstdint>

#include "core/board_model.h"
#include "routing/model/routing_config.h"

namespace router::routing {

struct FinishingMetricsThresholds {
  double g1_radians = 0.01;  // a join turning by more is a G1 break
  double g2_per_mm = 0.1;    // at a join that is no G1 break, a larger curvature jump is a G2 break
};

struct FinishingMetrics {
  std::uint64_t tracks = 0;
  std::uint64_t arcs = 0;
  std::uint64_t vias = 0;
  std::uint64_t octilinear_tracks = 0;  // zero-length tracks included
  std::uint64_t joins = 0;
  std::uint64_t g1_breaks = 0;
  std::uint64_t g2_breaks = 0;
  double largest_curvature_jump_per_mm = 0.0;  // over joins that are no G1 break
  double total_curvature_jump_per_mm = 0.0;
  double length_mm = 0.0;  // tracks and measured arcs
  double arc_length_mm = 0.0;
  double smallest_arc_radius_mm = 0.0;  // 0 when no arc was measured
};

// Arcs whose points are collinear count in `arcs` only; zero-length tracks
// take part in no join.
[[nodiscard]] FinishingMetrics MeasureFinishing(const Board& board, const FinishingMetricsThresholds& thresholds);

struct ClearanceMargins {
  std::uint64_t measured = 0;
  std::int64_t smallest = 0;  // nm
  std::int64_t median = 0;    // nm, the upper middle for an even count
  std::uint64_t at_limit = 0;  // margins below 1000 nm
};

// For every track and arc on a stackup layer, how far its clearance
// envelope (half its width plus the default clearance) can grow, up to
// `maximum_nm`, before the legality test refuses it, to about 1000 nm. A
// piece that fits at the maximum reports exactly the maximum; one already
// illegal reports 0.
[[nodiscard]] ClearanceMargins MeasureClearanceMargins(const Board& board, const RoutingConfig& config,
                                                       std::int64_t maximum_nm);

}  // namespace router::routing
