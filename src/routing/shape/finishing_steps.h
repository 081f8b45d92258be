#pragma once

// The steps of finishing (finishing.h) and the records they share. Callers
// outside the finishing code use FinishRoute; the steps are declared here so
// that each can be tested on its own. Every step changes the working route
// it is given in place and reports what it did as counts; none fails.

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/shape/curve_realisation.h"
#include "routing/shape/finishing.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

// (net, x, y).
using NetPoint = std::tuple<std::int32_t, std::int64_t, std::int64_t>;
// (net, layer, x, y).
using NetLayerPoint = std::tuple<std::int32_t, RoutingLayer, std::int64_t, std::int64_t>;

// Where the route's copper joins more than the pieces of the route that
// meet at a point, built once per finishing run from its input and never
// updated: later steps keep every end that sits at one of these points, so
// the finished copper makes every join the input made.
struct Contacts {
  // Every pad centre with the pad's net (any pad type), every board via and
  // every via of the route, and every end of the board's own tracks and
  // arcs, each with its net; and every end of a segment or arc of the route
  // that lies inside the copper of a pad of its net on its layer
  // (Board::PadCopperJoins), inside a fill of a zone of its net on its
  // layer, or on a segment of the route or a track of the board of its net
  // and layer other than at that segment's ends.
  std::set<NetPoint> points;
  // Every "smd" pad centre to (max(width, height) + 1) / 2; the later pad in
  // board order wins a shared key.
  std::map<NetPoint, std::int64_t> smd_pad_radius;

  [[nodiscard]] bool Contains(std::int32_t net, Point point) const {
    return points.contains(NetPoint{net, point.x, point.y});
  }
  [[nodiscard]] bool OnSmdPad(std::int32_t net, Point point) const {
    return smd_pad_radius.contains(NetPoint{net, point.x, point.y});
  }
};

[[nodiscard]] Contacts ContactsOf(const Board& board, const RoutePreview& route, const RoutingStackup& stackup);

// Every point of each net where copper may join a segment along its length:
// the ends of the route's segments and arcs and the contacts, whatever
// their layer.
class NetNodes {
 public:
  NetNodes(const RoutePreview& route, const Contacts& contacts);
  // The points of the segment's net lying on it other than at its ends, in
  // (x, y) order.
  [[nodiscard]] std::vector<Point> Inside(const RouteSegment& segment) const;

 private:
  std::map<std::int32_t, std::vector<Point>> points_;  // sorted by (x, y), distinct
};

// The points where copper of a net joins a segment of its layer along its
// length, as the board joins them (Board::RebuildDerivedData): the ends of
// the route's and the board's segments and arcs on that layer, every via
// on every layer and the centre of every pad that is on that layer.
// The board must outlive it.
class LayerNodes {
 public:
  LayerNodes(const Board& board, const RoutePreview& route, const RoutingStackup& stackup);
  // The points of the segment's net and layer lying on it other than at its
  // ends, in (x, y) order.
  [[nodiscard]] std::vector<Point> Inside(const RouteSegment& segment) const;
  // A pad of the net on the layer holds both points in its copper
  // (Board::PadCopperJoins), so copper ending at either joins the other
  // through it.
  [[nodiscard]] bool OnePadHolds(std::int32_t net, RoutingLayer layer, Point a, Point b) const;

 private:
  struct PadOn {
    const Footprint* footprint = nullptr;
    const Pad* pad = nullptr;
  };

  const Board& board_;
  std::map<std::pair<std::int32_t, RoutingLayer>, std::vector<Point>> points_;  // sorted by (x, y), distinct
  std::map<std::pair<std::int32_t, RoutingLayer>, std::vector<PadOn>> pads_;
};

// Segments that taut pulling and feature smoothing leave alone: zero length,
// an end on an SMD pad centre of the net (pad entries keep their shape), or
// a point of NetNodes lying inside the segment: a branch the reshaping would
// cut off.
[[nodiscard]] std::vector<bool> FixedSegments(const RoutePreview& route, const Contacts& contacts);

// The start and end of every arc of the route.
[[nodiscard]] std::set<NetLayerPoint> ArcEnds(const RoutePreview& route);

// For every point where segments end, the indices of the segments ending
// there, ascending (a segment's start before its end); zero-length segments
// are left out.
[[nodiscard]] std::map<NetLayerPoint, std::vector<std::uint64_t>> Incidence(const RoutePreview& route);

// A copy of the configuration under which finishing judges copper: the
// any-angle policy (see finishing.h).
[[nodiscard]] RoutingConfig FinishingConfig(const RoutingConfig& config);

// The validation counts of a preview of one net on a board that carries the
// rest of the copper, under a scope of that net alone: the per-code
// baseline every finishing gate compares a candidate with.
[[nodiscard]] FindingCounts NetFindingCounts(const Board& board, const RoutingConfig& config, std::int32_t net,
                                             const RoutePreview& preview);

// ---------------------------------------------------------------------------
// Floating-point geometry of the constructions, nm

struct PlaneVector {
  double x = 0.0;
  double y = 0.0;
};

inline PlaneVector operator+(PlaneVector a, PlaneVector b) { return {a.x + b.x, a.y + b.y}; }
inline PlaneVector operator-(PlaneVector a, PlaneVector b) { return {a.x - b.x, a.y - b.y}; }
inline PlaneVector operator*(double k, PlaneVector a) { return {k * a.x, k * a.y}; }
inline double Dot(PlaneVector a, PlaneVector b) { return a.x * b.x + a.y * b.y; }
inline double Cross(PlaneVector a, PlaneVector b) { return a.x * b.y - a.y * b.x; }
inline double Length(PlaneVector a) { return std::hypot(a.x, a.y); }
inline PlaneVector AsPlaneVector(Point p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }
// Nearest nanometre, halves away from zero.
inline Point Rounded(PlaneVector v) { return {RoundToNm(v.x), RoundToNm(v.y)}; }

// The circle through an arc's three points and the arc's sweep on it.
struct ArcCircleGeometry {
  PlaneVector centre;
  double radius = 0.0;
  double start_angle = 0.0;  // of the start about the centre
  double sweep = 0.0;        // in (0, 2π]
  bool counter_clockwise = true;
};

// Empty when the three points are collinear (two equal points included).
[[nodiscard]] std::optional<ArcCircleGeometry> ArcCircleOf(Point start, Point mid, Point end);

// ---------------------------------------------------------------------------
// Collinear merge

// Joins two segments into one wherever they meet end to end in a straight
// line at a point where nothing else is attached (no contact, no arc end, no
// third end or segment through it, equal widths, opposite directions), round
// after round until none merges. Returns the number of merges, which is the
// drop in the segment count. Arcs and vias are not touched.
std::uint64_t MergeCollinear(RoutePreview& route, const Contacts& contacts);

// ---------------------------------------------------------------------------
// Corner styles' geometry

struct CornerFrame {
  double in_length = 0.0;   // nm, before to corner
  double out_length = 0.0;  // nm, corner to after
  double in_x = 0.0;        // unit direction of travel towards the corner
  double in_y = 0.0;
  double out_x = 0.0;  // unit direction of travel away from the corner
  double out_y = 0.0;
  double turn = 0.0;  // signed radians from in to out, positive counter-clockwise
};

// Empty with "CURVE_CONSTRUCTION_FAILED" (a leg of no length),
// "CURVE_CORNER_STRAIGHT" (|turn| < 0.001) or "CURVE_RADIUS_TOO_TIGHT"
// (|turn| > 3.09).
[[nodiscard]] std::optional<CornerFrame> FrameOf(const FinishingJoin& join, std::string& code);

// The trim distance for a curve whose tightest radius is trim / factor:
// half of either leg, the target radius times the factor and the positive
// leg limits, whichever is least; empty with "CURVE_RADIUS_TOO_TIGHT" or
// "CURVE_ARC_ORNAMENTAL" when the curve would be too tight or too short.
[[nodiscard]] std::optional<double> TrimDistance(const FinishingJoin& join, const CornerFrame& frame,
                                                 const CurvePolicy& policy, double factor, std::string& code);

// A point of a curve and its unit tangent.
struct CurveSample {
  double x = 0.0;
  double y = 0.0;
  double tx = 0.0;
  double ty = 0.0;
};

// Start, a point between the ends and end of one fitted arc, nm.
struct FittedArc {
  double start_x = 0.0;
  double start_y = 0.0;
  double mid_x = 0.0;
  double mid_y = 0.0;
  double end_x = 0.0;
  double end_y = 0.0;
};

// Fits biarcs to the curve over [t0, t1], halving the interval where the
// error exceeds the tolerance, and appends them; false when it cannot stay
// within `maximum_arcs` arcs or an interval shrinks below 1e-6.
bool FitArcSpline(const std::function<CurveSample(double)>& curve, double t0, double t1, double tolerance_nm,
                  std::uint64_t maximum_arcs, std::vector<FittedArc>& output);

// ---------------------------------------------------------------------------
// Taut pulling

struct TautStats {
  std::uint64_t runs = 0;
  std::uint64_t runs_pulled = 0;
  std::uint64_t vertices_removed = 0;
  std::uint64_t refused_by_validation = 0;
  std::map<std::string, std::uint64_t> refusal_codes;
  std::uint64_t wraps = 0;
  std::map<std::string, std::uint64_t> wrap_refusal_codes;
  std::map<std::string, std::uint64_t> wrap_skips;
};

// Replaces each run (a chain of free bends of one net, layer and width) by
// the shortest path through its own points whose pieces are legal and keep
// every foreign obstacle on its side, then, with `wrap`, tries to wrap
// each remaining corner round the obstacle that holds it with a tangent arc.
// A changed run is kept only when validation of its net finds no code more
// often than before. Vias and existing arcs are never touched.
TautStats PullTaut(const Board& board, const RoutingConfig& config, RoutePreview& route, const Contacts& contacts,
                   bool wrap, std::int64_t minimum_arc_length);

// Non-zero winding: true when the point lies inside the closed polygon; a
// point on an edge counts nothing for that edge.
[[nodiscard]] bool Encloses(const std::vector<Point>& polygon, Point point);

// ---------------------------------------------------------------------------
// Arc tessellation

// An arc whose chain would need more chords than this stays an arc.
inline constexpr std::uint64_t kMostChordsPerArc = 65536;

struct TessellationStats {
  std::uint64_t arcs = 0;
  std::uint64_t segments = 0;
  std::uint64_t kept_arcs = 0;
  std::uint64_t exact_arcs = 0;
  // Kept arcs that would need more than kMostChordsPerArc chords even at
  // the chord error itself ("FINISHING_TOO_MANY_CHORDS"); a tighter
  // tolerance that would is not tried.
  std::uint64_t too_many_chords = 0;
};

// Replaces every arc by a chain of chords within the chord error, retrying
// with tighter tolerances and with chains on the arc's outer side when the
// chords are not legal against the copper as it was on entry. Arcs exact on
// `exact_grid` (when above 0) and arcs without a legal chain stay arcs. New
// segments follow the existing ones.
TessellationStats TessellateArcs(const Board& board, const RoutingConfig& config, RoutePreview& route,
                                 std::int64_t chord_error, std::int64_t exact_grid);

// ---------------------------------------------------------------------------
// Feature smoothing

struct FeatureStats {
  std::uint64_t compound_bends_found = 0;
  std::uint64_t compound_bends_smoothed = 0;
  std::uint64_t s_bends_found = 0;
  std::uint64_t s_bends_smoothed = 0;
  std::map<std::string, std::uint64_t> feature_refusals;
};

// Replaces a short middle segment between two bends too close for a fillet
// each, with its two neighbours, by one tangent arc (two turns the same
// way) or a biarc (a jog), kept when validation of the net finds no code
// more often than the three old segments had.
FeatureStats SmoothFeatures(const Board& board, const RoutingConfig& config, RoutePreview& route,
                            const Contacts& contacts, const CurvePolicy& curve);

}  // namespace router::routing
