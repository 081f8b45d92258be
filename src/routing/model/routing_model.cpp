/*
 * Checks proposed arcs, turns routed copper into board records and measures its length. Layer
 * indexes become names through a RoutingStackup on the way to the board, so a preview has to be
 * laid with the stackup its indexes were made for. LayPreview adds the arcs to what
 * LayRouteOnBoard lays, and BoardWithRoute runs it on a copy before rebuilding the derived data.
 * Arc validity is decided in wide integers, whereas arc lengths are computed in doubles.
 */
#include "routing/model/routing_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "core/int128.h"
#include "geometry/triangulation.h"
#include "routing/model/routing_config.h"

namespace router::routing {
namespace {

constexpr std::int64_t kCoordinateLimit = 2147483647;

// Room for `more` records past the list's size, growing the list at least
// twofold: a net tree lays its branches one after the other on one board,
// and room for exactly one more branch each time moved every record of the
// board once per branch.
template <typename Record>
void MakeRoom(std::vector<Record>& records, std::size_t more) {
  const std::size_t wanted = records.size() + more;
  // The doubling is asked for here because reserve may allocate no more than requested. With 100
  // records in a capacity of 100, room for 5 more reserves 200, not 105. Growing moves the
  // records, which ends references into the list.
  if (wanted > records.capacity()) records.reserve(std::max(wanted, 2 * records.capacity()));
}

bool CoordinateInRange(Point p) {
  return p.x >= -kCoordinateLimit && p.x <= kCoordinateLimit && p.y >= -kCoordinateLimit && p.y <= kCoordinateLimit;
}

// Converting to unsigned before subtracting keeps the widest gap exact: the smallest and largest
// int64 values lie 2^64 - 1 apart, which a signed subtraction would overflow.
std::uint64_t AbsoluteDifference(std::int64_t a, std::int64_t b) {
  return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
               : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

std::int64_t SaturatedLength(UInt128 value) {
  constexpr auto kMax = static_cast<UInt128>(std::numeric_limits<std::int64_t>::max());
  return value > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
}

}  // namespace

RoutingLayer MakeRoutingLayer(std::uint64_t index) {
  // The check has to precede the cast: 256 narrowed to eight bits would become 0 and silently name
  // the first layer.
  if (index > 255) {
    throw std::out_of_range("routing layer index " + std::to_string(index) + " exceeds 255");
  }
  return static_cast<RoutingLayer>(index);
}

std::string_view AnglePolicyName(AnglePolicy policy) {
  switch (policy) {
    case AnglePolicy::Octilinear:
      return "octilinear";
    case AnglePolicy::AnyAngle:
      return "any-angle";
    default:
      return "orthogonal";
  }
}

std::optional<AnglePolicy> AnglePolicyFromName(std::string_view name) {
  if (name == "orthogonal") return AnglePolicy::Orthogonal;
  if (name == "octilinear") return AnglePolicy::Octilinear;
  if (name == "any-angle" || name == "any") return AnglePolicy::AnyAngle;
  return std::nullopt;
}

std::string_view RouteArcIssueCode(RouteArcIssue issue) {
  switch (issue) {
    case RouteArcIssue::None:
      return "";
    case RouteArcIssue::CoordinateOutOfRange:
      return "ARC_COORDINATE_OUT_OF_RANGE";
    case RouteArcIssue::WidthNonPositive:
      return "ARC_WIDTH_NON_POSITIVE";
    case RouteArcIssue::PointsCoincident:
      return "ARC_POINTS_COINCIDENT";
    case RouteArcIssue::PointsCollinear:
      return "ARC_POINTS_COLLINEAR";
    case RouteArcIssue::RadiusBelowMinimum:
      return "ARC_RADIUS_BELOW_MINIMUM";
    case RouteArcIssue::RadiusAboveMaximum:
      return "ARC_RADIUS_ABOVE_MAXIMUM";
  }
  return "ARC_UNKNOWN_ISSUE";
}

// The circle's centre relative to start is (nx, ny) / (2 * cross), so the squared radius is (nx^2
// + ny^2) / (2 * cross)^2. Multiplying the limits by that denominator leaves integer comparisons
// without division or square root. For (0,0), (1,1), (2,0), cross is -2 and (nx, ny) is (-4, 0),
// so 16 is compared with 16: a radius of exactly 1, which passes.
RouteArcConstructionResult ConstructRouteArc(Point start, Point mid, Point end, RoutingLayer layer, std::int64_t width,
                                             std::int32_t net) {
  using geometry::Int256;
  RouteArcConstructionResult result;
  result.arc = RouteArc{start, mid, end, layer, width, net};
  auto refuse = [&result](RouteArcIssue issue) {
    result.issue = issue;
    return result;
  };
  // Goes first because the bit bounds of the arithmetic below hold only for coordinates in this
  // range.
  if (!CoordinateInRange(start) || !CoordinateInRange(mid) || !CoordinateInRange(end)) {
    return refuse(RouteArcIssue::CoordinateOutOfRange);
  }
  if (width < 1) return refuse(RouteArcIssue::WidthNonPositive);
  // Coincident points would also make cross zero, so testing them here keeps them from being
  // reported as collinear.
  if (start == mid || mid == end || start == end) return refuse(RouteArcIssue::PointsCoincident);

  // Coordinates within 2^31 keep u, v below 2^33, squared lengths below
  // 2^67, N below 2^101 and its squares below 2^202: all exact.
  const Int128 ux = static_cast<Int128>(mid.x) - start.x;
  const Int128 uy = static_cast<Int128>(mid.y) - start.y;
  const Int128 vx = static_cast<Int128>(end.x) - start.x;
  const Int128 vy = static_cast<Int128>(end.y) - start.y;
  const Int128 cross = ux * vy - vx * uy;
  if (cross == 0) return refuse(RouteArcIssue::PointsCollinear);

  const Int128 u_squared = ux * ux + uy * uy;
  const Int128 v_squared = vx * vx + vy * vy;
  const Int128 nx = vy * u_squared - uy * v_squared;
  const Int128 ny = ux * v_squared - vx * u_squared;
  const Int256 numerator = Int256::Product(nx, nx) + Int256::Product(ny, ny);
  const Int128 twice_cross = 2 * cross;
  if (geometry::Compare(numerator, Int256::Product(twice_cross, twice_cross)) < 0) {
    return refuse(RouteArcIssue::RadiusBelowMinimum);
  }
  const Int128 scaled = twice_cross * kCoordinateLimit;
  if (geometry::Compare(numerator, Int256::Product(scaled, scaled)) > 0) {
    return refuse(RouteArcIssue::RadiusAboveMaximum);
  }
  return result;
}

std::int64_t RouteSegmentLengthNm(Point a, Point b) {
  const std::uint64_t dx = AbsoluteDifference(a.x, b.x);
  const std::uint64_t dy = AbsoluteDifference(a.y, b.y);
  // An axis-parallel length needs no square root, so it stays exact even above 2^53, where doubles
  // start to skip integers.
  if (dx == 0 || dy == 0) return SaturatedLength(static_cast<UInt128>(dx) + dy);
  const double length = std::round(std::hypot(static_cast<double>(dx), static_cast<double>(dy)));
  // The bound is 2^63, the first double past the int64 range; converting it or anything larger
  // would be undefined behaviour.
  if (length >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(length);
}

std::int64_t RouteSegmentOctilinearLengthNm(Point a, Point b) {
  const std::uint64_t dx = AbsoluteDifference(a.x, b.x);
  const std::uint64_t dy = AbsoluteDifference(a.y, b.y);
  if (dx != dy || dx == 0) return SaturatedLength(static_cast<UInt128>(dx) + dy);
  constexpr std::uint64_t kMillion = 1000000;
  constexpr std::uint64_t kDiagonal = 1414214;  // sqrt(2) to six decimals
  // Whole millions scale without a remainder, so only the rest needs rounding. For dx = 1500000,
  // whole is 1414214 and part is (500000 * 1414214 + 500000) / 1000000 = 707107, together 2121321.
  // The product for whole can pass 2^64, hence the widening.
  const UInt128 whole = static_cast<UInt128>(dx / kMillion) * kDiagonal;
  const UInt128 part = ((dx % kMillion) * kDiagonal + 500000) / kMillion;
  return SaturatedLength(whole + part);
}

RoutingStackup::RoutingStackup() : names_{"F.Cu", "B.Cu"}, enabled_{true, true} {}

RoutingStackup::RoutingStackup(std::vector<std::string> names, std::vector<bool> enabled)
    : names_(std::move(names)), enabled_(std::move(enabled)) {
  // RoutingStackupForBoard relies on this by passing no flags at all. Three names with the single
  // flag false end up false, true, true.
  enabled_.resize(names_.size(), true);
}

std::string_view RoutingStackup::Name(RoutingLayer layer) const {
  return Contains(layer) ? std::string_view(names_[layer]) : std::string_view();
}

bool RoutingStackup::Enabled(RoutingLayer layer) const { return layer < enabled_.size() && enabled_[layer]; }

std::uint64_t RoutingStackup::EnabledCount() const {
  return static_cast<std::uint64_t>(std::count(enabled_.begin(), enabled_.end(), true));
}

// Without the empty case, size() - 1 would wrap to a huge index and MakeRoutingLayer would throw.
RoutingLayer RoutingStackup::Back() const { return names_.empty() ? 0 : MakeRoutingLayer(names_.size() - 1); }

std::optional<RoutingLayer> RoutingStackup::Find(std::string_view name) const {
  const auto found = std::find(names_.begin(), names_.end(), name);
  if (found == names_.end()) return std::nullopt;
  return MakeRoutingLayer(static_cast<std::uint64_t>(found - names_.begin()));
}

bool RoutingStackup::Valid() const {
  // The upper bound matches RoutingLayer: 256 names end at index 255, so Back and Find cannot
  // throw on a valid stackup.
  if (names_.size() < 2 || names_.size() > 256) return false;
  if (enabled_.size() != names_.size()) return false;
  if (std::any_of(names_.begin(), names_.end(), [](const std::string& name) { return name.empty(); })) return false;
  // Sorting brings equal names together for adjacent_find. It is done on a copy because a name's
  // position is its layer index.
  std::vector<std::string> sorted = names_;
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

std::string_view LayerName(const RoutingStackup& stackup, RoutingLayer layer) { return stackup.Name(layer); }

RoutingStackup RoutingStackupForBoard(const Board& board) {
  std::vector<std::string> names;
  for (const Layer& layer : board.layers) {
    if (layer.copper) names.push_back(layer.name);
  }
  return RoutingStackup(std::move(names), {});
}

bool RoutingStackupMatchesBoard(const RoutingStackup& stackup, const Board& board) {
  return stackup.Names() == RoutingStackupForBoard(board).Names();
}

Track TrackOf(const RouteSegment& segment, const RoutingStackup& stackup) {
  return Track{segment.start, segment.end, segment.width, std::string(LayerName(stackup, segment.layer)), segment.net,
               std::string()};
}

Via ThroughViaOf(const RouteVia& via, const RoutingStackup& stackup) {
  return Via{via.position, via.diameter, via.drill, stackup.Names(), via.net, std::string()};
}

void LayRouteOnBoard(Board& board, const RoutingStackup& stackup, const RoutePreview& preview) {
  MakeRoom(board.tracks, preview.segments.size());
  for (const RouteSegment& segment : preview.segments) board.tracks.push_back(TrackOf(segment, stackup));
  MakeRoom(board.vias, preview.vias.size());
  for (const RouteVia& via : preview.vias) board.vias.push_back(ThroughViaOf(via, stackup));
}

TrackArc AsTrackArc(const RouteArc& arc, const RoutingStackup& stackup) {
  return TrackArc{arc.start, arc.mid, arc.end, arc.width, std::string(LayerName(stackup, arc.layer)), arc.net,
                  std::string()};
}

void LayPreview(Board& board, const RoutePreview& preview, const RoutingStackup& stackup) {
  LayRouteOnBoard(board, stackup, preview);
  MakeRoom(board.track_arcs, preview.arcs.size());
  for (const RouteArc& arc : preview.arcs) board.track_arcs.push_back(AsTrackArc(arc, stackup));
}

// Finds the circle's centre, then measures mid and end as counter-clockwise angles from start. If
// end comes no earlier than mid, the arc runs counter-clockwise and sweeps end; otherwise it runs
// the other way and sweeps the rest of the turn. From (1,0) through (-1,0) to (0,1), mid is pi and
// end is pi/2, so the sweep is 3pi/2.
double ArcLengthNm(const RouteArc& arc) {
  const double x1 = static_cast<double>(arc.start.x);
  const double y1 = static_cast<double>(arc.start.y);
  const double x2 = static_cast<double>(arc.mid.x);
  const double y2 = static_cast<double>(arc.mid.y);
  const double x3 = static_cast<double>(arc.end.x);
  const double y3 = static_cast<double>(arc.end.y);
  const double d = 2.0 * (x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2));
  // d divides both centre coordinates below; it is also zero when two of the points coincide.
  if (d == 0.0) return std::hypot(x3 - x1, y3 - y1);
  const double s1 = x1 * x1 + y1 * y1;
  const double s2 = x2 * x2 + y2 * y2;
  const double s3 = x3 * x3 + y3 * y3;
  const double cx = (s1 * (y2 - y3) + s2 * (y3 - y1) + s3 * (y1 - y2)) / d;
  const double cy = (s1 * (x3 - x2) + s2 * (x1 - x3) + s3 * (x2 - x1)) / d;
  const double radius = std::hypot(x1 - cx, y1 - cy);
  constexpr double kTurn = 2.0 * std::numbers::pi;
  const double a1 = std::atan2(y1 - cy, x1 - cx);
  auto from_start = [&](double x, double y) {
    // Two atan2 results differ by at most a full turn either way, so the loops bring the angle
    // into [0, 2pi), where mid and end can be compared.
    double angle = std::atan2(y - cy, x - cx) - a1;
    while (angle < 0.0) angle += kTurn;
    while (angle >= kTurn) angle -= kTurn;
    return angle;
  };
  const double mid = from_start(x2, y2);
  const double end = from_start(x3, y3);
  return radius * (end >= mid ? end : kTurn - end);
}

std::int64_t CopperLengthNm(const RoutePreview& preview) {
  // Lengths are summed unrounded and rounded once: two segments of 1 by 1 nm give 2.83, hence 3,
  // where rounding each would give 2.
  double total = 0.0;
  for (const RouteSegment& segment : preview.segments) {
    total += std::hypot(static_cast<double>(segment.end.x - segment.start.x),
                        static_cast<double>(segment.end.y - segment.start.y));
  }
  for (const RouteArc& arc : preview.arcs) total += ArcLengthNm(arc);
  return static_cast<std::int64_t>(std::llround(total));
}

Board BoardWithRoute(const Board& board, const RoutingConfig& config, const RoutePreview& route) {
  Board working = board;
  LayPreview(working, route, config.stackup);
  // Has to follow the laying, so that the derived data takes in the new copper.
  working.RebuildDerivedData();
  return working;
}

}  // namespace router::routing
