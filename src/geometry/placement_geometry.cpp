/*
 * Reduces each footprint to the convex hull of its courtyard or pad corners, then checks the hulls
 * against the board outline and against each other in exact integer arithmetic. Validation builds
 * the outline once, walks the footprints in list order to collect envelopes and their issues, and
 * finally compares the envelopes pairwise. The hull step feeds the separating-axis test, which
 * relies on its input being convex and free of repeated points. Each overlap test rejects by
 * bounding box before it projects onto edge normals, and both the turn test and the projections
 * switch to 256 bits for far coordinates.
 */
#include "geometry/placement_geometry.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "geometry/triangulation.h"

namespace router::placement {
namespace {

// Every caller of the outline builds it with this chord error.
constexpr std::int64_t kOutlineChordErrorNm = 10000;

// Coordinates within this magnitude keep every difference below 2^62, so
// the cross products and projections below fit 128 bits; beyond it they are
// taken in 256 bits.
constexpr std::int64_t kNarrowCoordinate = std::int64_t{1} << 61;

// Both limits are exclusive. With differences below 2^62 a product stays below 2^124, and a sum or
// difference of two products below 2^125, inside a signed 128-bit value.
bool Narrow(Point p) {
  return p.x > -kNarrowCoordinate && p.x < kNarrowCoordinate && p.y > -kNarrowCoordinate && p.y < kNarrowCoordinate;
}

bool AllNarrow(const std::vector<Point>& points) { return std::all_of(points.begin(), points.end(), Narrow); }

// Sign of (a - o) x (b - o), exact for any 64-bit points.
int TurnSign(Point o, Point a, Point b) {
  const Int128 ax = Int128{a.x} - o.x;
  const Int128 ay = Int128{a.y} - o.y;
  const Int128 bx = Int128{b.x} - o.x;
  const Int128 by = Int128{b.y} - o.y;
  if (Narrow(o) && Narrow(a) && Narrow(b)) {
    const Int128 cross = ax * by - ay * bx;
    return (cross > 0) - (cross < 0);
  }
  // Comparing the two products gives the sign of their difference without having to subtract them.
  return geometry::Compare(geometry::Int256::Product(ax, by), geometry::Int256::Product(ay, bx));
}

// Andrew's monotone chain: counter-clockwise from the smallest point, every
// kept vertex a strict left turn, so collinear points drop out; one or two
// distinct points are the polygon themselves.
std::vector<Point> ConvexHull(std::vector<Point> points) {
  // Sorting does two jobs: it brings equal points together, as std::unique needs, and gives the
  // left-to-right order that the chains rely on.
  std::sort(points.begin(), points.end(),
            [](const Point& p, const Point& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() <= 2) return points;

  std::vector<Point> hull;
  hull.reserve(points.size() + 1);
  // `keep` is the smallest hull size at which a point may still be popped. It is at least 2, so
  // the index size() - 2 exists. A turn of 0 pops as well: after (0,0) and (1,0), adding (2,0)
  // removes (1,0).
  const auto add = [&hull](Point p, std::size_t keep) {
    while (hull.size() >= keep && TurnSign(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
    hull.push_back(p);
  };
  for (const Point& p : points) add(p, 2);
  // One more than the lower chain's length, so the way back cannot pop the chain's last point, the
  // rightmost one, from which the upper chain starts.
  const std::size_t lower = hull.size() + 1;
  // The first index used is size() - 2, because the last point already ends the lower chain. If
  // all points are collinear, what remains is the two extreme ones.
  for (std::size_t i = points.size() - 1; i-- > 0;) add(points[i], lower);
  hull.pop_back();  // the first point, reached again
  return hull;
}

FootprintEnvelope MakeEnvelope(std::uint64_t footprint, std::vector<Point> points, EnvelopeSource source,
                               std::string description) {
  FootprintEnvelope envelope;
  envelope.footprint = footprint;
  envelope.points = ConvexHull(std::move(points));
  // The hull keeps the extreme points, so its box equals that of all the input points.
  for (const Point& p : envelope.points) envelope.bounds.Include(p);
  envelope.source = source;
  envelope.description = std::move(description);
  return envelope;
}

// Whether the projections of a and b (onto the normal of an edge, relative
// to a reference point) do not overlap.
template <typename Value, typename Project, typename Less>
bool Separates(const std::vector<Point>& a, const std::vector<Point>& b, const Project& project, const Less& less) {
  // Starting from the first projection needs both lists to be non-empty, which HasSeparatingAxis
  // makes sure of before calling.
  Value a_low = project(a.front());
  Value a_high = a_low;
  for (const Point& q : a) {
    const Value v = project(q);
    if (less(v, a_low)) a_low = v;
    if (less(a_high, v)) a_high = v;
  }
  Value b_low = project(b.front());
  Value b_high = b_low;
  for (const Point& q : b) {
    const Value v = project(q);
    if (less(v, b_low)) b_low = v;
    if (less(b_high, v)) b_high = v;
  }
  // Touching projections count as separated.
  return !less(b_low, a_high) || !less(a_low, b_high);
}

// Whether one of the polygon's edge normals separates a and b.
bool HasSeparatingAxis(const FootprintEnvelope& a, const FootprintEnvelope& b, const std::vector<Point>& polygon) {
  if (polygon.empty()) return false;
  if (a.points.empty() || b.points.empty()) return true;
  // Measuring from a shared reference shifts all projections equally, so their order stays the
  // same while the factors stay within the range that the narrow case counts on.
  const Point ref = a.points.front();
  const bool narrow = AllNarrow(a.points) && AllNarrow(b.points) && AllNarrow(polygon);
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point p = polygon[i];
    const Point q = polygon[(i + 1) % polygon.size()];
    // The edge turned a quarter to the left: (0,0) to (4,0) gives the normal (0,4). It is not
    // scaled to unit length, since a common factor does not change which projections overlap.
    const Int128 nx = Int128{p.y} - q.y;
    const Int128 ny = Int128{q.x} - p.x;
    // 128 bits hold the projections of narrow points; others take 256.
    bool separated = false;
    if (narrow) {
      const auto project = [&](const Point& r) { return (Int128{r.x} - ref.x) * nx + (Int128{r.y} - ref.y) * ny; };
      separated = Separates<Int128>(a.points, b.points, project, std::less<Int128>());
    } else {
      const auto project = [&](const Point& r) {
        return geometry::Int256::Product(Int128{r.x} - ref.x, nx) + geometry::Int256::Product(Int128{r.y} - ref.y, ny);
      };
      const auto less = [](const geometry::Int256& u, const geometry::Int256& v) {
        return geometry::Compare(u, v) < 0;
      };
      separated = Separates<geometry::Int256>(a.points, b.points, project, less);
    }
    if (separated) return true;
  }
  return false;
}

// Called only for an outline that is not valid; a status without a case of its own falls into the
// unsupported code.
std::string OutlineIssueCode(std::int32_t status) {
  switch (status) {
    case 1:
      return "PLACEMENT_OUTLINE_MISSING";
    case 4:
      return "PLACEMENT_OUTLINE_MULTIPLE_OR_OPEN";
    case 5:
      return "PLACEMENT_OUTLINE_NOT_SIMPLE";
    default:
      return "PLACEMENT_OUTLINE_UNSUPPORTED";
  }
}

}  // namespace

std::optional<FootprintEnvelope> BuildFootprintEnvelope(const Board& board, std::uint64_t footprint) {
  if (footprint >= board.footprints.size()) return std::nullopt;
  const Footprint& part = board.footprints[footprint];
  // A courtyard, once present, decides alone: if it is unusable or has fewer than three points the
  // result is none, even when the footprint has pads.
  if (part.has_courtyard) {
    if (!part.courtyard_usable || part.courtyard.size() < 3) return std::nullopt;
    std::vector<Point> points;
    points.reserve(part.courtyard.size());
    for (const Point& local : part.courtyard) points.push_back(board.FootprintBoardPosition(part, local));
    return MakeEnvelope(footprint, std::move(points), EnvelopeSource::courtyard, kCourtyardEnvelopeDescription);
  }
  if (part.pads.empty()) return std::nullopt;
  std::vector<Point> points;
  points.reserve(part.pads.size() * 4);
  for (const Pad& pad : part.pads) {
    for (const Point& corner : board.PadBoardCorners(part, pad)) points.push_back(corner);
  }
  return MakeEnvelope(footprint, std::move(points), EnvelopeSource::pads, kPadsEnvelopeDescription);
}

// Two convex polygons with disjoint interiors are separated along an edge normal of one of them,
// so both edge lists must be tried. Triangles (0,0), (4,0), (0,4) and (4,4), (1,4), (4,1) have
// overlapping boxes, yet the slanted edge of the first separates them.
bool EnvelopesOverlapInterior(const FootprintEnvelope& a, const FootprintEnvelope& b) {
  if (!BoundsOverlapInterior(a.bounds, b.bounds)) return false;
  // A hull collapsed to a point or segment can still pass the strict box comparison when it lies
  // inside the other box, so it is ruled out here.
  if (a.points.size() <= 2 || b.points.size() <= 2) return false;
  if (HasSeparatingAxis(a, b, a.points)) return false;
  return !HasSeparatingAxis(a, b, b.points);
}

bool BoundsContain(const Bounds& outer, const Bounds& inner) {
  return outer.valid && inner.valid && outer.min_x <= inner.min_x && outer.min_y <= inner.min_y &&
         inner.max_x <= outer.max_x && inner.max_y <= outer.max_y;
}

bool BoundsOverlapInterior(const Bounds& a, const Bounds& b) {
  return a.valid && b.valid && a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
}

Bounds BoardOutlineBounds(const Board& board) {
  Bounds bounds;
  const geometry::BoardOutline outline = geometry::BuildBoardOutline(board, kOutlineChordErrorNm);
  if (outline.Valid()) {
    for (const Point& p : outline.points) bounds.Include(p);
    return bounds;
  }
  // Without a valid outline the raw drawing points are used as stored, whether or not they
  // connect.
  for (const Graphic& graphic : board.graphics) {
    if (graphic.layer != "Edge.Cuts") continue;
    for (const Point& p : graphic.points) bounds.Include(p);
  }
  return bounds;
}

PlacementGeometryReport ValidatePlacementBounds(const Board& board) {
  PlacementGeometryReport report;
  const geometry::BoardOutline outline = geometry::BuildBoardOutline(board, kOutlineChordErrorNm);
  const bool outline_valid = outline.Valid();
  // A bad outline switches off just the containment check; envelopes are still built and compared
  // with each other.
  if (!outline_valid) report.issues.push_back({OutlineIssueCode(outline.status), {}});

  for (std::uint64_t i = 0; i < board.footprints.size(); ++i) {
    const Footprint& part = board.footprints[i];
    // Tested before building, because BuildFootprintEnvelope returns none for this case too and
    // the two issue codes could not be told apart.
    if (part.has_courtyard && !part.courtyard_usable) {
      report.issues.push_back({"PLACEMENT_COURTYARD_UNSUPPORTED", {i}});
      continue;
    }
    std::optional<FootprintEnvelope> envelope = BuildFootprintEnvelope(board, i);
    if (!envelope) {
      report.issues.push_back({"PLACEMENT_ENVELOPE_MISSING", {i}});
      continue;
    }
    if (outline_valid &&
        !geometry::PolygonContainsPolygon(outline.points, envelope->points, outline.approximation_margin_nm)) {
      report.issues.push_back({"PLACEMENT_OUTSIDE_SIMPLE_OUTLINE", {i}});
    }
    // An envelope outside the outline is kept as well, so it still takes part in the overlap
    // check. Skipped footprints leave no gap, so a position in this list may differ from the
    // footprint index.
    report.envelopes.push_back(std::move(*envelope));
  }

  // Layer names compared once, as numbers, in the quadratic pair loop.
  std::map<std::string, std::size_t> layer_numbers;
  std::vector<std::size_t> layer_of;
  layer_of.reserve(report.envelopes.size());
  for (const FootprintEnvelope& envelope : report.envelopes) {
    const std::string& layer = board.footprints[envelope.footprint].layer;
    // An already known layer keeps its number and a new one gets the current map size: layers A,
    // B, A become 0, 1, 0.
    layer_of.push_back(layer_numbers.emplace(layer, layer_numbers.size()).first->second);
  }
  for (std::size_t j = 0; j < report.envelopes.size(); ++j) {
    // Starting at j + 1 visits each pair once and puts the lower footprint index first in the
    // issue.
    for (std::size_t k = j + 1; k < report.envelopes.size(); ++k) {
      if (layer_of[j] != layer_of[k]) continue;
      if (!EnvelopesOverlapInterior(report.envelopes[j], report.envelopes[k])) continue;
      report.issues.push_back(
          {"PLACEMENT_ENVELOPE_OVERLAP", {report.envelopes[j].footprint, report.envelopes[k].footprint}});
    }
  }
  return report;
}

}  // namespace router::placement
