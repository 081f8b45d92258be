#pragma once

// Corner cutting of routed copper. A grid search leaves staircases and short
// doglegs; the passes here replace chains of segments by fewer, longer
// straight ones in the directions the angle policy allows, and keep the
// result only when it is shorter (or as long with fewer segments) and the
// validator agrees.
//
// CleanupRoutePreview45 cleans one routed connection against the bare board
// and demands a clean validation. SmoothFinishedRoute45 smooths a whole
// finished route net by net against a board carrying every net's copper, and
// only refuses findings the input did not already have.
//
// Lengths are octilinear (RouteSegmentOctilinearLengthNm); every geometric
// test is exact integer arithmetic.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

struct RouteCleanupMetrics {
  std::uint64_t input_segments = 0;
  std::uint64_t output_segments = 0;  // = input_segments when nothing was kept
  std::int64_t input_length_nm = 0;
  std::int64_t output_length_nm = 0;  // = input_length_nm when nothing was kept
  std::uint64_t shortcuts_evaluated = 0;
  std::uint64_t shortcuts_accepted = 0;  // kept candidates that skip a vertex
  std::chrono::nanoseconds runtime{0};   // steady clock, whole call

  friend bool operator==(const RouteCleanupMetrics&, const RouteCleanupMetrics&) = default;
};

struct RouteCleanupResult {
  RoutePreview preview;               // cleaned when accepted, else a copy of the input
  RouteValidationReport validation;   // of `preview`
  RouteCleanupMetrics metrics;
  bool accepted = false;
  // Why nothing was kept: the geometry's issues when it was invalid, or the
  // cleaned preview's findings when validation refused it; else empty.
  std::vector<RoutingIssue> issues;
};

// Cuts the corners of every run of the preview (a maximal chain of segments,
// in list order, each starting where the previous one ends, on one layer with
// one width and net) against the board's routing geometry. Arcs and vias are
// kept as they are. The input is never changed; no trace, no cancellation.
[[nodiscard]] RouteCleanupResult CleanupRoutePreview45(const Board& board, const RoutingScope& scope,
                                                       const RoutingConfig& config, const RoutePreview& preview);

struct FinalSmoothingResult {
  RoutePreview preview;              // smoothed when accepted, else a copy of the input
  RouteValidationReport validation;  // of `preview`
  RouteCleanupMetrics metrics;       // shortcut counts summed over every run, also when refused
  std::uint64_t nets_shortened = 0;  // 0 when refused
  std::uint64_t nets_unchanged = 0;  // every distinct net when refused
  bool accepted = false;
  // The geometry's issues when some net's working board was invalid; every
  // finding of the smoothed route when it introduced findings; else empty.
  std::vector<RoutingIssue> issues;
  std::string refusal;  // empty when accepted
};

// Smooths a finished route net by net, ascending. `board` is the board the
// route was made for, without the route's copper. Each net's cuts are tested
// against a copy of the board carrying the whole current route, so they see
// every other net and the cuts already made. A net's runs keep every vertex
// that ends one of its runs, is the centre of one of its vias or pads, or is
// a protected SMD escape point. Accepted when no finding code occurs more
// often than in the input's validation and the route is shorter, or as long
// with fewer segments. With a control, publishes "Shortening net N" per net;
// the cancel flag is not read.
[[nodiscard]] FinalSmoothingResult SmoothFinishedRoute45(const Board& board, const RoutingScope& scope,
                                                         const RoutingConfig& config, const RoutePreview& preview,
                                                         RoutingControl* control);

// ---------------------------------------------------------------------------
// Building blocks of the two passes above; callers elsewhere use the passes.

// Greedy farthest-first shortcutting of one run's polyline. From each vertex
// the farthest later vertex whose straight segment skips no protected point,
// meets the run net's vias through their centres or not at all, suits the
// angle policy and is legal (reach: the configured trace width / 2 plus the
// configured clearance) is taken; with none, the run's own next segment is
// kept untested. Appends the new segments to `output.segments`; of `metrics`
// only the two shortcut counts grow. An empty run appends nothing; a run that
// is not chained (a jump, or a change of layer, width or net) is appended
// unchanged, since its polyline is not one piece of copper.
void CleanupRun(const RoutingGeometry& geometry, const RoutingConfig& config, const std::vector<RouteSegment>& run,
                std::span<const Point> protected_points, std::span<const RouteVia> vias, RoutePreview& output,
                RouteCleanupMetrics& metrics);

// The points just beyond the outward end of every surface pad's principal
// axis (and, with the either-end switch, the inward end), at half the trace
// width plus 1 nm: where tracks leave the pads. Ascending by x, then y, no
// repeats. A cut may end on one but never skip one.
[[nodiscard]] std::vector<Point> ProtectedSmdEscapePoints(const Board& board, const RoutingConfig& config);

// A copy of the board with the preview's segments and vias added as tracks
// and through vias (layer names from the configuration's stackup, empty net
// names) and its derived data rebuilt. Arcs are not laid.
[[nodiscard]] Board BoardWithRoutedCopper(const Board& board, const RoutingConfig& config,
                                          const RoutePreview& preview);

}  // namespace router::routing
