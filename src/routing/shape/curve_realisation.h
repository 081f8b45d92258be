#pragma once

// Curving routed copper. The sharp interior corners of a route preview become
// circular fillet arcs tangent to both legs, and under the tangent strategy
// runs of segments first become taut paths of tangents and arcs around the
// obstacles near them (tangent_realisation.h; curve_strategy.h picks the
// passes). Every change is validated
// against the board and kept only when no finding code occurs more often than
// before it, so curving never makes a route worse in the validator's eyes.
//
// Floating point (IEEE double, no contraction) is used for the fillet
// geometry; every point that enters the copper is rounded to the nearest
// nanometre, halves away from zero, and every accepted arc is checked exactly.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

enum class CurveStrategy : std::int32_t { Fillet = 0, Tangent = 1 };

// "tangent" for Tangent, "fillet" for every other value.
[[nodiscard]] std::string_view CurveStrategyName(CurveStrategy strategy);

enum class CurveMode : std::int32_t { Off = 0, PreferCurves = 1, RequireCurves = 2 };

// "off", "prefer_curves", "require_curves"; "unknown" for any other value.
[[nodiscard]] std::string_view CurveModeName(CurveMode mode);

// How routed copper is curved; built from the style rules.
struct CurvePolicy {
  CurveMode mode = CurveMode::PreferCurves;
  CurveStrategy strategy = CurveStrategy::Fillet;
  std::int64_t target_radius = 500000;  // nm, the radius a fillet takes when its legs allow it
  std::int64_t minimum_radius = 100000;
  std::int64_t minimum_arc_length = 20000;
  // The largest sine, in millionths, of the angle between an arc's end
  // tangent and the copper it meets.
  std::int64_t maximum_tangent_error_ppm = 10000;
  std::int64_t cover_target_error = 1000;  // not read when curving
  std::uint64_t maximum_corners = 4096;    // corners one fillet pass considers

  friend bool operator==(const CurvePolicy&, const CurvePolicy&) = default;
};

// What tangent realisation considered, replaced and refused.
struct TangentRealisationStats {
  std::uint64_t runs_considered = 0;  // after the run budget's cut
  std::uint64_t runs_realised = 0;
  std::uint64_t arcs_added = 0;
  std::uint64_t sharp_joins_left = 0;  // inside accepted replacements
  std::map<std::string, std::uint64_t> refusals;  // by code, ascending
  double length_before_nm = 0.0;                  // of the replaced runs
  double length_after_nm = 0.0;                   // of their replacements
  std::int64_t worst_tangent_error_ppm = 0;       // 0 when nothing was accepted
  std::int64_t smallest_radius_nm = 0;            // 0 when no arc was accepted
};

// The result of every curving pass: the curved preview and what happened to
// each corner considered. The counter names are also the keys under which
// run records store it.
struct CurveRealisationResult {
  RoutePreview preview;
  std::uint64_t corners_considered = 0;
  std::uint64_t corners_curved = 0;
  std::uint64_t rejected_as_straight = 0;
  std::uint64_t rejected_as_too_tight = 0;
  std::uint64_t rejected_as_ornamental = 0;
  std::uint64_t rejected_by_tangent_error = 0;
  std::uint64_t rejected_by_construction = 0;
  std::uint64_t rejected_by_validation = 0;
  std::uint64_t sharp_joins_before = 0;
  std::uint64_t sharp_joins_after = 0;
  std::int64_t worst_tangent_error_ppm = 0;  // of accepted fillets; 0 when none
  std::int64_t smallest_radius_nm = 0;       // of accepted fillets; 0 when none
  std::vector<RoutingIssue> issues;
  std::optional<TangentRealisationStats> tangent;  // present once tangent realisation ran

  // Some corner was curved, or some run was replaced by tangent realisation.
  [[nodiscard]] bool Changed() const;
};

// One fillet: the arc from the first tangent point to the second.
struct CornerFillet {
  RouteArc arc;
  Point first_tangent_point;
  Point second_tangent_point;
  std::int64_t radius_nm = 0;
  std::int64_t tangent_error_ppm = 0;  // the larger of the two end errors
};

struct CornerFilletResult {
  std::optional<CornerFillet> fillet;
  // Empty on success, else "CURVE_CORNER_STRAIGHT", "CURVE_RADIUS_TOO_TIGHT",
  // "CURVE_ARC_ORNAMENTAL", "CURVE_TANGENT_ERROR_EXCEEDED" or
  // "CURVE_CONSTRUCTION_FAILED".
  std::string refusal_code;
};

// The preview as it is, with its sharp joins counted before and after:
// where every curving pass starts.
[[nodiscard]] CurveRealisationResult UncurvedResult(const RoutePreview& preview);

// Fillets every corner where exactly two segments of one net and layer meet
// (no via of the net and no arc of the net and layer there), up to the
// policy's corner budget, in (net, layer, x, y) order. Each fillet takes at
// most half of either leg, and is kept only when validation of the whole
// preview finds no code more often than the input did. Under
// require_curves, joins left sharp become one "CURVE_SHARP_JOIN_REMAINS"
// issue. Mode off returns the input unchanged.
[[nodiscard]] CurveRealisationResult FilletRoute(const Board& board, const RoutingScope& scope,
                                                 const RoutingConfig& config, const RoutePreview& preview,
                                                 const CurvePolicy& policy, const RoutingTraceContext& trace);

// Joins of two segments of one net and layer whose legs turn by more than
// 0.004 rad from a straight line.
[[nodiscard]] std::uint64_t SharpInteriorJoins(const RoutePreview& preview);

// The fillet of one corner for the finishing styles. The arc takes `leg`'s
// layer, width and net. A limit below 1 leaves the tangent length on that
// side unbounded. With a lattice step of 2 or more, a right-angled corner of
// axis-parallel legs at a lattice point gets a radius that is a multiple of
// the step (or of five steps) and an arc whose points all lie on the lattice;
// every other corner, and a lattice attempt that fails, takes the general
// construction.
[[nodiscard]] CornerFilletResult ConstructCornerFillet(Point join_point, Point first_far_end, Point second_far_end,
                                                       const RouteSegment& leg, const CurvePolicy& policy,
                                                       std::int64_t first_limit, std::int64_t second_limit,
                                                       std::int64_t lattice_step);

// The sine of the angle between two directions, in millionths, rounded up;
// 1000000 when either is zero. Opposite directions give 0.
[[nodiscard]] std::int64_t JoinTangentErrorPpm(Point a, Point b);

// Exact: the directions point the same way (positive dot product) and the
// sine of their angle is at most `maximum_ppm` millionths. Vectors with a
// component beyond 2^40 are first halved towards zero until they fit, which
// moves their direction by less than 10^-12 rad.
[[nodiscard]] bool JoinWithinTangentError(Point a, Point b, std::int64_t maximum_ppm);

// A coordinate from floating point: nearest integer, halves away from zero,
// clamped to the 64-bit range; not-a-number gives 0.
[[nodiscard]] std::int64_t RoundToNm(double value);

}  // namespace router::routing
