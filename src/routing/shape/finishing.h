#pragma once

// Finishing: the raw copper of a router becomes clean copper before it is
// written. Collinear runs are merged, runs may be pulled taut (and wrapped
// round the obstacles that hold them), compound bends and S-bends smoothed,
// the remaining sharp corners curved by a chain of finishing styles, and arcs
// turned into chords where arcs are not wanted. Every change is validated and
// kept only when no finding code occurs more often than before it, and a
// final whole-board gate keeps the input when the finished copper brings
// more hard findings of any code.
//
// Finishing shapes copper in any direction by design (chamfers, taut
// tangents, chords), so it judges copper under the any-angle policy
// whatever angle policy the configuration holds: the angle policy steers the
// routers, and arcs pass it anyway. Whoever validates finished copper later
// should do the same, or it will read every chamfer as a finding.
//
// Geometry is IEEE double where a construction needs it; every point that
// enters the copper is rounded to the nearest nanometre, halves away from
// zero. Nothing here starts a thread or keeps state between calls.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/shape/curve_realisation.h"
#include "routing/shape/tangent_realisation.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

// Every switch and number of finishing, with the defaults the style rules
// leave in place.
struct FinishingPolicy {
  std::string chain = "fillet";  // finishing styles tried in order at every corner, comma-separated
  CurvePolicy curve;             // shape limits of the styles, smoothing and tangent realisation
  bool merge_collinear = true;
  bool taut = false;
  bool wrap = true;  // taut pulling may wrap runs round obstacles
  bool features = false;
  bool tessellate = false;           // arcs become chords at the end
  std::int64_t chord_error = 2000;   // nm between an arc and its chords
  std::int64_t exact_grid = 0;       // nm; an arc exact on this grid stays an arc (0: none)
  bool pad_neck_protection = true;   // limit how far a curve cuts back a leg ending on an SMD pad
  TangentRealisationOptions tangent;
  std::int64_t clothoid_steps = 4;      // arcs per transition of the clothoid style
  std::int64_t fit_tolerance = 1000;    // nm, of the Bezier styles
  std::int64_t chaikin_iterations = 4;  // subdivision rounds of the chaikin style
  std::uint64_t maximum_joins = 100000;  // corners offered to the styles

  friend bool operator==(const FinishingPolicy&, const FinishingPolicy&) = default;
};

// The measurements of one curved corner.
struct CurvedJoin {
  Point at;
  std::int32_t net_id = 0;
  std::string style;
  double largest_jump_per_mm = 0.0;   // of signed curvature along the new path, straight legs 0
  double length_change_um = 0.0;      // new path less old path
  double largest_turn_radians = 0.0;  // between straight pieces; 0 when the proposal holds arcs
};

// What FinishRoute returns: the finished copper with one counter or tally
// per step. The field names are the keys under which run records store it.
struct FinishingResult {
  RoutePreview preview;  // the input, unchanged, after an unknown style list or a rollback
  std::uint64_t collinear_merged = 0;
  std::uint64_t taut_runs = 0;
  std::uint64_t taut_runs_pulled = 0;
  std::uint64_t taut_vertices_removed = 0;
  std::uint64_t taut_refused_by_validation = 0;
  std::map<std::string, std::uint64_t> taut_refusal_codes;
  std::uint64_t taut_wraps = 0;
  std::map<std::string, std::uint64_t> taut_wrap_refusal_codes;
  std::map<std::string, std::uint64_t> taut_wrap_skips;
  std::uint64_t compound_bends_found = 0;
  std::uint64_t compound_bends_smoothed = 0;
  std::uint64_t s_bends_found = 0;
  std::uint64_t s_bends_smoothed = 0;
  std::map<std::string, std::uint64_t> feature_refusals;
  std::uint64_t tessellated_arcs = 0;
  std::uint64_t tessellation_segments = 0;
  std::uint64_t tessellation_kept_arcs = 0;
  std::uint64_t tessellation_exact_arcs = 0;
  std::uint64_t joins = 0;  // corners found, before the maximum_joins cut
  std::uint64_t protected_width_changes = 0;
  std::uint64_t neck_limited_legs = 0;
  std::uint64_t proposed = 0;
  std::uint64_t curved = 0;
  std::map<std::string, std::uint64_t> curved_by_style;
  std::uint64_t refused_by_validation = 0;
  std::map<std::string, std::uint64_t> refused_by_style;
  std::vector<CurvedJoin> curved_joins;
  std::optional<TangentRealisationStats> tangent;
  std::uint64_t input_hard_findings = 0;
  std::uint64_t output_hard_findings = 0;  // equal to input_hard_findings when rolled back
  bool rolled_back = false;
  // "FINISHING_UNKNOWN_STYLE", "FINISHING_WHOLE_BOARD_REGRESSED" or
  // "FINISHING_TOO_MANY_CHORDS".
  std::vector<RoutingIssue> issues;
};

// One corner offered to the finishing styles: two legs meeting at `corner`.
struct FinishingJoin {
  std::uint64_t incoming = 0;  // the first leg's index in the working segments (the lower one)
  std::uint64_t outgoing = 0;
  Point corner;
  Point before;  // far end of the incoming leg
  Point after;   // far end of the outgoing leg
  std::int64_t incoming_limit = 0;  // nm the curve may cut back into the incoming leg; 0 or less: no limit
  std::int64_t outgoing_limit = 0;
};

// The replacement of one corner: the incoming leg is cut back to `start`,
// the outgoing leg begins at `end`, and the pieces bridge the gap in order.
struct FinishingProposal {
  Point start;
  Point end;
  std::vector<RouteSegment> segments;
  std::vector<RouteArc> arcs;
};

// A way to curve a corner. A style proposes geometry only; it never looks at
// the board, and the pipeline validates what it proposes. New copper takes
// the incoming leg's layer, width and net.
class FinishingStyle {
 public:
  virtual ~FinishingStyle() = default;
  [[nodiscard]] virtual std::string_view Name() const = 0;
  // Empty with an upper-case refusal code in `code`; a proposal leaves
  // `code` untouched.
  [[nodiscard]] virtual std::optional<FinishingProposal> Propose(const FinishingJoin& join,
                                                                 const RouteSegment& incoming,
                                                                 const RouteSegment& outgoing,
                                                                 std::string& code) const = 0;

 protected:
  FinishingStyle() = default;
  FinishingStyle(const FinishingStyle&) = default;
  FinishingStyle& operator=(const FinishingStyle&) = default;
};

// "none", "fillet", "clothoid", "bezier2", "bezier3" or "chaikin", matched
// exactly; null for any other name.
[[nodiscard]] std::unique_ptr<FinishingStyle> MakeFinishingStyle(std::string_view name,
                                                                 const FinishingPolicy& policy);

// One style per comma-separated item, in order; empty when any item names
// no style, so blanks, capitals and empty items (a leading, doubled or
// trailing comma, or an empty list) give an empty list.
[[nodiscard]] std::vector<std::unique_ptr<FinishingStyle>> MakeFinishingStyles(std::string_view list,
                                                                               const FinishingPolicy& policy);

// The signed curvature (1 / radius in mm, positive counter-clockwise) and
// length in nm of an arc; curvature 0 and the chord for collinear points.
struct ArcShape {
  double curvature_per_mm = 0.0;
  double length_nm = 0.0;
};

[[nodiscard]] ArcShape ShapeOf(const RouteArc& arc);

// The arc that leaves `start` along the unit tangent (tx, ty) and ends at
// `end`, sweeping less than half a turn; empty when `end` lies behind the
// tangent or within 1 nm of its line, or no valid arc can be built.
[[nodiscard]] std::optional<RouteArc> TangentArc(Point start, double tx, double ty, Point end, RoutingLayer layer,
                                                 std::int64_t width, std::int32_t net);

// Finishes the route (copper not on `board`) under the policy; see the top
// of this file. The scope goes to the input and whole-board validations and
// to tangent realisation; every segment, arc and via of the route takes
// part whatever the scope names. Never changes its inputs and throws nothing
// for routing reasons: an unknown style list returns the input with one
// "FINISHING_UNKNOWN_STYLE" issue (detail: the list) and emits no event.
[[nodiscard]] FinishingResult FinishRoute(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                          const RoutePreview& route, const FinishingPolicy& policy,
                                          const RoutingTraceContext& trace);

}  // namespace router::routing
