#include "geometry/board_outline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/triangulation.h"

namespace router::geometry {

bool SegmentsIntersect(Point a, Point b, Point c, Point d) {
  const int o1 = Orientation(a, b, c);
  const int o2 = Orientation(a, b, d);
  const int o3 = Orientation(c, d, a);
  const int o4 = Orientation(c, d, b);
  if (o1 != o2 && o3 != o4) return true;
  if (o1 == 0 && PointOnSegment(c, a, b)) return true;
  if (o2 == 0 && PointOnSegment(d, a, b)) return true;
  if (o3 == 0 && PointOnSegment(a, c, d)) return true;
  if (o4 == 0 && PointOnSegment(b, c, d)) return true;
  return false;
}

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kMaxOutlinePoints = 1000000;
constexpr double kMaxArcSegments = 65536.0;
// Offsets from an arc's start beyond this are refused before rounding, so a
// far-off centre can never push a chord point past the 64-bit range.
constexpr double kMaxArcOffset = 4611686018427387904.0;  // 2^62

constexpr const char* kNoOutline = "no Edge.Cuts graphics";
constexpr const char* kUnsupportedGraphic = "unsupported Edge.Cuts graphic";
constexpr const char* kBadChordError = "outline chord error must be positive";
constexpr const char* kInvalidArc = "invalid circular arc";
constexpr const char* kNotOneLoop = "outline endpoints do not form one unbranched loop";
constexpr const char* kTooManyPoints = "outline approximation exceeds safety limit";
constexpr const char* kSeveralLoops = "more than one outline loop is present";
constexpr const char* kNotSimple = "outline approximation is self-intersecting or degenerate";

// An open polyline made from one drawing, and whether the walk used it.
struct Piece {
  std::vector<Point> points;
  bool taken = false;
};

bool PointLess(Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

double Difference(std::int64_t a, std::int64_t b) { return static_cast<double>(Int128{a} - b); }

bool CrossProperly(Point a0, Point a1, Point b0, Point b1) {
  return Orientation(b0, b1, a0) * Orientation(b0, b1, a1) < 0 && Orientation(a0, a1, b0) * Orientation(a0, a1, b1) < 0;
}

double SquaredDistanceToSegment(Point p, Point a, Point b) {
  const double dx = Difference(b.x, a.x);
  const double dy = Difference(b.y, a.y);
  const double px = Difference(p.x, a.x);
  const double py = Difference(p.y, a.y);
  const double length_squared = dx * dx + dy * dy;
  if (length_squared == 0.0) return px * px + py * py;
  const double t = std::clamp((px * dx + py * dy) / length_squared, 0.0, 1.0);
  const double ex = px - t * dx;
  const double ey = py - t * dy;
  return ex * ex + ey * ey;
}

double WrapAngle(double angle) {
  if (angle < 0.0) angle += kTwoPi;
  if (angle >= kTwoPi) angle -= kTwoPi;
  return angle;
}

// `origin` plus a rounded offset, or nothing when the sum leaves the 64-bit
// range (only a centre far outside any board gets there).
std::optional<std::int64_t> OffsetCoordinate(std::int64_t origin, double offset) {
  if (!std::isfinite(offset) || std::fabs(offset) >= kMaxArcOffset) return std::nullopt;
  const Int128 sum = Int128{origin} + std::llround(offset);
  if (sum > std::numeric_limits<std::int64_t>::max() || sum < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(sum);
}

// The chord polyline of a three-point arc, from its start to its end, no
// chord straying more than `chord_error_nm` from the arc. The arc is refused
// rather than shortened when rounding would merge its last chord point with
// its end.
std::optional<std::vector<Point>> FlattenArc(const Graphic& arc, std::int64_t chord_error_nm) {
  if (arc.points.size() != 3 || chord_error_nm == 0) return std::nullopt;
  const Point start = arc.points[0];
  const Point mid = arc.points[1];
  const Point end = arc.points[2];
  const double bx = Difference(mid.x, start.x);
  const double by = Difference(mid.y, start.y);
  const double cx = Difference(end.x, start.x);
  const double cy = Difference(end.y, start.y);
  const double doubled_area = 2.0 * (bx * cy - by * cx);
  if (!(std::fabs(doubled_area) >= 0.5)) return std::nullopt;
  const double b_squared = bx * bx + by * by;
  const double c_squared = cx * cx + cy * cy;
  const double u = (b_squared * cy - by * c_squared) / doubled_area;
  const double v = (c_squared * bx - b_squared * cx) / doubled_area;
  const double radius = std::hypot(u, v);
  if (!std::isfinite(radius) || radius < 1.0) return std::nullopt;

  const double a0 = std::atan2(-v, -u);
  const double am = std::atan2(by - v, bx - u);
  const double ae = std::atan2(cy - v, cx - u);
  const double to_end = WrapAngle(ae - a0);
  const double to_mid = WrapAngle(am - a0);
  // The sweep runs the way that passes the mid point.
  const double sweep = to_end + 1e-12 >= to_mid ? to_end : to_end - kTwoPi;
  if (std::fabs(sweep) < 1e-12) return std::nullopt;

  const double step = 2.0 * std::acos(1.0 - std::min(static_cast<double>(chord_error_nm) / radius, 1.0));
  if (!std::isfinite(step) || !(step > 0.0)) return std::nullopt;
  const double segments = std::ceil(std::fabs(sweep) / step);
  if (!(segments >= 1.0 && segments <= kMaxArcSegments)) return std::nullopt;
  const int count = static_cast<int>(segments);

  std::vector<Point> points{start};
  for (int i = 1; i < count; ++i) {
    const double theta = a0 + static_cast<double>(i) * sweep / count;
    const std::optional<std::int64_t> x = OffsetCoordinate(start.x, u + radius * std::cos(theta));
    const std::optional<std::int64_t> y = OffsetCoordinate(start.y, v + radius * std::sin(theta));
    if (!x || !y) return std::nullopt;
    const Point point{*x, *y};
    if (point != points.back()) points.push_back(point);
  }
  if (points.back() == end) return std::nullopt;
  points.push_back(end);
  return points;
}

// The pieces one Edge.Cuts drawing contributes, in the order the walk breaks
// ties by; `status` and `error` are set on a refusal.
bool AddPieces(const Graphic& graphic, std::int64_t chord_error_nm, std::vector<Piece>& pieces, BoardOutline& outline) {
  const std::vector<Point>& p = graphic.points;
  switch (graphic.kind) {
    case GraphicKind::line:
      if (p.size() != 2 || p[0] == p[1]) break;
      pieces.push_back({{p[0], p[1]}});
      return true;
    case GraphicKind::arc: {
      std::optional<std::vector<Point>> chords = FlattenArc(graphic, chord_error_nm);
      if (!chords) {
        outline.status = 3;
        outline.error = kInvalidArc;
        return false;
      }
      pieces.push_back({std::move(*chords)});
      outline.approximation_margin_nm = chord_error_nm + 1;
      return true;
    }
    case GraphicKind::rect: {
      if (p.size() != 2 || p[0].x == p[1].x || p[0].y == p[1].y) break;
      const Point a = p[0];
      const Point b{p[1].x, p[0].y};
      const Point c = p[1];
      const Point d{p[0].x, p[1].y};
      pieces.push_back({{a, b}});
      pieces.push_back({{b, c}});
      pieces.push_back({{c, d}});
      pieces.push_back({{d, a}});
      return true;
    }
    case GraphicKind::poly: {
      if (p.size() <= 2) break;
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == p[(i + 1) % p.size()]) {
          outline.status = 2;
          outline.error = kUnsupportedGraphic;
          return false;
        }
      }
      for (std::size_t i = 0; i < p.size(); ++i) pieces.push_back({{p[i], p[(i + 1) % p.size()]}});
      return true;
    }
  }
  outline.status = 2;
  outline.error = kUnsupportedGraphic;
  return false;
}

BoardOutline& Fail(BoardOutline& outline, std::int32_t status, const char* message) {
  outline.points.clear();
  outline.status = status;
  outline.error = message;
  return outline;
}

// Nanometres as millimetres to the nanometre, without trailing zeros:
// 12500000 is "12.5", 1 is "0.000001".
std::string Millimetres(double nanometres) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", nanometres / 1e6);
  std::string written = text;
  while (written.back() == '0') written.pop_back();
  if (written.back() == '.') written.pop_back();
  return written == "-0" ? "0" : written;
}

// "(12.5, 3) mm": a point as the board's user reads it.
std::string MillimetrePoint(Point point) {
  return "(" + Millimetres(static_cast<double>(point.x)) + ", " + Millimetres(static_cast<double>(point.y)) + ") mm";
}

// Where a walk that found no way on stopped, and the free end nearest to it
// with its distance: mostly the two ends of a gap a drawing left open.
std::string GapDetail(const std::vector<Piece>& pieces, Point current) {
  std::string detail = ": the walk stopped at " + MillimetrePoint(current);
  std::optional<Point> nearest;
  double nearest_nm = 0;
  for (const Piece& piece : pieces) {
    if (piece.taken) continue;
    for (const Point end : {piece.points.front(), piece.points.back()}) {
      if (end == current) continue;
      const double distance = std::hypot(static_cast<double>(end.x) - static_cast<double>(current.x),
                                         static_cast<double>(end.y) - static_cast<double>(current.y));
      if (!nearest || distance < nearest_nm) {
        nearest = end;
        nearest_nm = distance;
      }
    }
  }
  if (!nearest) return detail + "; no free end is left";
  return detail + "; the nearest free end is " + MillimetrePoint(*nearest) + ", " + Millimetres(nearest_nm) +
         " mm away";
}

// Every gap of the drawing: its free ends (an end no other drawn end
// meets) paired nearest first, ties by the smaller ends. Empty when there is
// at most one gap, which the walk's own words already place; a drawing of
// very many free ends is not paired, for the pairing is quadratic.
std::string AllGapsDetail(const std::vector<Piece>& pieces) {
  constexpr std::size_t kMostPaired = 2000;
  constexpr std::size_t kMostNamed = 20;
  std::vector<Point> ends;
  for (const Piece& piece : pieces) {
    ends.push_back(piece.points.front());
    ends.push_back(piece.points.back());
  }
  std::sort(ends.begin(), ends.end(), PointLess);
  std::vector<Point> free;
  for (std::size_t i = 0; i < ends.size();) {
    std::size_t j = i;
    while (j < ends.size() && ends[j] == ends[i]) ++j;
    if (j - i == 1) free.push_back(ends[i]);
    i = j;
  }
  if (free.size() <= 2 || free.size() > kMostPaired) return {};
  struct Pair {
    double distance;
    std::size_t a;
    std::size_t b;
  };
  std::vector<Pair> pairs;
  for (std::size_t a = 0; a < free.size(); ++a) {
    for (std::size_t b = a + 1; b < free.size(); ++b) {
      pairs.push_back({std::hypot(Difference(free[b].x, free[a].x), Difference(free[b].y, free[a].y)), a, b});
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& l, const Pair& r) {
    if (l.distance != r.distance) return l.distance < r.distance;
    return l.a != r.a ? l.a < r.a : l.b < r.b;
  });
  std::vector<bool> paired(free.size(), false);
  std::vector<Pair> gaps;
  for (const Pair& pair : pairs) {
    if (paired[pair.a] || paired[pair.b]) continue;
    paired[pair.a] = paired[pair.b] = true;
    gaps.push_back(pair);
  }
  std::sort(gaps.begin(), gaps.end(), [](const Pair& l, const Pair& r) { return l.a < r.a; });
  std::string detail = "; " + std::to_string(gaps.size()) + " gaps in all:";
  for (std::size_t i = 0; i < gaps.size() && i < kMostNamed; ++i) {
    detail += (i == 0 ? " " : "; ") + MillimetrePoint(free[gaps[i].a]) + " to " + MillimetrePoint(free[gaps[i].b]) +
              ", " + Millimetres(gaps[i].distance) + " mm apart";
  }
  if (gaps.size() > kMostNamed) detail += "; and " + std::to_string(gaps.size() - kMostNamed) + " more";
  return detail;
}

// How the walk of one loop ended: closed, or the refusal's status and words.
struct LoopWalk {
  bool closed = false;
  std::int32_t status = 0;
  std::string error;
};

// Joins the pieces not yet taken end to end from their smallest end point,
// taking the pieces it passes and appending the loop's vertices (the start
// not repeated) to `points`. Every point of the loop must have exactly two
// free pieces at the start and one after, so branches, gaps and crossings
// of drawn ends are refused, not guessed at.
LoopWalk WalkOneLoop(std::vector<Piece>& pieces, std::vector<Point>& points) {
  std::optional<Point> first;
  for (const Piece& piece : pieces) {
    if (piece.taken) continue;
    for (const Point end : {piece.points.front(), piece.points.back()}) {
      if (!first || PointLess(end, *first)) first = end;
    }
  }
  const Point start = *first;
  const std::size_t begin = points.size();
  points.push_back(start);
  Point current = start;
  while (true) {
    std::size_t touching = 0;
    Piece* chosen = nullptr;
    Point chosen_far{};
    bool entered_at_first = false;
    for (Piece& piece : pieces) {
      if (piece.taken) continue;
      const bool at_first = piece.points.front() == current;
      if (!at_first && piece.points.back() != current) continue;
      ++touching;
      const Point far = at_first ? piece.points.back() : piece.points.front();
      if (chosen == nullptr || PointLess(far, chosen_far)) {
        chosen = &piece;
        chosen_far = far;
        entered_at_first = at_first;
      }
    }
    const bool at_start = points.size() == begin + 1;
    const std::size_t expected = at_start ? 2 : 1;
    if (chosen == nullptr || touching != expected) {
      LoopWalk refused{false, 4, kNotOneLoop};
      if (touching < expected) {
        refused.error += GapDetail(pieces, current) + AllGapsDetail(pieces);
      } else {
        refused.error +=
            ": " + std::to_string(touching + (at_start ? 0 : 1)) + " drawn ends meet at " + MillimetrePoint(current);
      }
      return refused;
    }
    chosen->taken = true;
    if (entered_at_first) {
      points.insert(points.end(), chosen->points.begin() + 1, chosen->points.end());
    } else {
      points.insert(points.end(), chosen->points.rbegin() + 1, chosen->points.rend());
    }
    if (chosen_far == start) break;
    if (points.size() > kMaxOutlinePoints) return {false, 4, kTooManyPoints};
    current = chosen_far;
  }
  points.pop_back();
  return {true, 0, {}};
}

bool AllTaken(const std::vector<Piece>& pieces) {
  return std::all_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.taken; });
}

std::string BoxText(const std::vector<Point>& loop) {
  Bounds box;
  for (const Point point : loop) box.Include(point);
  return MillimetrePoint({box.min_x, box.min_y}) + " to " + MillimetrePoint({box.max_x, box.max_y});
}

Int128 BoxArea(const std::vector<Point>& loop) {
  Bounds box;
  for (const Point point : loop) box.Include(point);
  return (Int128{box.max_x} - box.min_x) * (Int128{box.max_y} - box.min_y);
}

// What a drawing of several loops holds, after the first loop closed with
// pieces left: how many loops, the outer one's extent (the loop of the
// largest box) and where each other lies, inside it (a cut-out) or apart.
std::string SeveralLoopsDetail(std::vector<Piece>& pieces, const std::vector<Point>& first) {
  constexpr std::size_t kMostNamed = 10;
  std::vector<std::vector<Point>> loops = {first};
  std::size_t vertices = first.size();
  std::string unclosed;
  while (!AllTaken(pieces)) {
    std::vector<Point> loop;
    const LoopWalk walk = WalkOneLoop(pieces, loop);
    vertices += loop.size();
    if (!walk.closed || vertices > kMaxOutlinePoints) {
      // The walk's own words without the refusal they follow.
      const std::string_view words = walk.closed ? std::string_view(kTooManyPoints) : std::string_view(walk.error);
      unclosed = words.starts_with(kNotOneLoop) ? std::string(words.substr(std::string_view(kNotOneLoop).size()))
                                                : ": " + std::string(words);
      break;
    }
    loops.push_back(std::move(loop));
  }
  std::size_t outer = 0;
  for (std::size_t i = 1; i < loops.size(); ++i) {
    if (BoxArea(loops[i]) > BoxArea(loops[outer])) outer = i;
  }
  std::string detail = ": " + std::to_string(loops.size()) + " loops";
  if (!unclosed.empty()) detail += " and drawings that close none";
  detail += "; the outer one spans " + BoxText(loops[outer]);
  std::size_t named = 0;
  bool cut_out = false;
  bool apart = false;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    if (i == outer) continue;
    const bool inside = PointInOrOnPolygon(loops[i].front(), loops[outer]);
    (inside ? cut_out : apart) = true;
    if (++named > kMostNamed) continue;
    detail += inside ? "; a cut-out inside it spans " : "; a separate loop outside it spans ";
    detail += BoxText(loops[i]);
  }
  if (named > kMostNamed) detail += "; and " + std::to_string(named - kMostNamed) + " more loops";
  if (!unclosed.empty()) detail += "; the drawings left close no loop" + unclosed;
  if (cut_out) detail += "; outlines with cut-outs are not routed";
  if (apart) detail += "; a board of separate outlines is not routed";
  return detail;
}

bool WalkLoop(std::vector<Piece>& pieces, BoardOutline& outline) {
  const LoopWalk walk = WalkOneLoop(pieces, outline.points);
  if (!walk.closed) {
    outline.points.clear();
    outline.status = walk.status;
    outline.error = walk.error;
    return false;
  }
  if (AllTaken(pieces)) return true;
  const std::string detail = SeveralLoopsDetail(pieces, outline.points);
  Fail(outline, 4, kSeveralLoops);
  outline.error += detail;
  return false;
}

// An outer edge a0-a1 and an inner edge b0-b1 that cross, or, with a
// positive margin, touch or come closer than it.
bool EdgesTooClose(Point a0, Point a1, Point b0, Point b1, std::int64_t margin_nm) {
  if (CrossProperly(a0, a1, b0, b1)) return true;
  if (margin_nm == 0) return false;
  if (SegmentsIntersect(b0, b1, a0, a1)) return true;
  const double margin_squared = static_cast<double>(margin_nm) * static_cast<double>(margin_nm);
  const double nearest = std::min({SquaredDistanceToSegment(b0, a0, a1), SquaredDistanceToSegment(b1, a0, a1),
                                   SquaredDistanceToSegment(a0, b0, b1), SquaredDistanceToSegment(a1, b0, b1)});
  return nearest < margin_squared;
}

// What the edge q-r adds to the winding number about `point`, and whether
// it holds the point. An edge holds the point or crosses its height only
// where its box reaches the point's height, and one wholly to the left or
// right of the point has a known side, so the exact predicates run only for
// edges whose box holds the point.
struct EdgeTurn {
  bool holds = false;
  int winding = 0;
};

EdgeTurn EdgeTurnAbout(Point point, Point q, Point r) {
  if (point.y < std::min(q.y, r.y) || point.y > std::max(q.y, r.y)) return {};
  if (point.x > std::max(q.x, r.x)) return {};  // the point lies right of the edge: it winds nowhere
  const bool upward = q.y <= point.y && point.y < r.y;
  const bool downward = r.y <= point.y && point.y < q.y;
  // Left of the edge, an upward edge winds once about the point, a downward
  // one once back.
  if (point.x < std::min(q.x, r.x)) return {false, upward ? 1 : (downward ? -1 : 0)};
  if (PointOnSegment(point, q, r)) return {true, 0};
  if (!upward && !downward) return {};
  const int side = Orientation(q, r, point);
  if (upward && side > 0) return {false, 1};
  if (downward && side < 0) return {false, -1};
  return {};
}

}  // namespace

bool IsSimplePolygon(const std::vector<Point>& p) {
  const std::size_t n = p.size();
  if (n < 3) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == p[(i + 1) % n]) return false;
  }
  bool turns = false;
  for (std::size_t i = 0; i < n && !turns; ++i) turns = Orientation(p[i], p[(i + 1) % n], p[(i + 2) % n]) != 0;
  if (!turns) return false;
  // Edges in order of their left ends, each tested only against the edges
  // before it whose boxes reach it: edges that share a point share a box
  // point, so this finds every pair the test of all pairs would.
  std::vector<Bounds> boxes(n);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    boxes[i].Include(p[i]);
    boxes[i].Include(p[(i + 1) % n]);
    order[i] = i;
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return boxes[a].min_x != boxes[b].min_x ? boxes[a].min_x < boxes[b].min_x : a < b;
  });
  std::vector<std::size_t> active;
  for (const std::size_t i : order) {
    const Bounds& box = boxes[i];
    std::erase_if(active, [&](std::size_t j) { return boxes[j].max_x < box.min_x; });
    for (const std::size_t j : active) {
      // Neighbouring edges share a vertex by construction.
      if (j == (i + 1) % n || i == (j + 1) % n) continue;
      if (boxes[j].max_y < box.min_y || box.max_y < boxes[j].min_y) continue;
      if (SegmentsIntersect(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return false;
    }
    active.push_back(i);
  }
  return true;
}

bool BoardOutline::Valid() const { return status == 0 && points.size() > 2; }

BoardOutline BuildBoardOutline(const Board& board, std::int64_t chord_error_nm) {
  BoardOutline outline;
  if (chord_error_nm < 1) return Fail(outline, 3, kBadChordError);
  std::vector<Piece> pieces;
  for (const Graphic& graphic : board.graphics) {
    if (graphic.layer != "Edge.Cuts") continue;
    if (!AddPieces(graphic, chord_error_nm, pieces, outline)) return outline;
  }
  if (pieces.empty()) return Fail(outline, 1, kNoOutline);
  if (!WalkLoop(pieces, outline)) return outline;
  if (!IsSimplePolygon(outline.points)) return Fail(outline, 5, kNotSimple);
  return outline;
}

namespace {

enum class Place { Outside, OnEdge, Inside };

Place PlaceInPolygon(Point point, const std::vector<Point>& polygon) {
  const std::size_t n = polygon.size();
  std::int64_t winding = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const EdgeTurn turn = EdgeTurnAbout(point, polygon[i], polygon[(i + 1) % n]);
    if (turn.holds) return Place::OnEdge;
    winding += turn.winding;
  }
  return winding != 0 ? Place::Inside : Place::Outside;
}

}  // namespace

bool PointInOrOnPolygon(Point point, const std::vector<Point>& polygon) {
  return PlaceInPolygon(point, polygon) != Place::Outside;
}

bool PointInOrOnArea(Point point, const std::vector<Point>& outline, const std::vector<std::vector<Point>>& holes) {
  if (PlaceInPolygon(point, outline) == Place::Outside) return false;
  for (const std::vector<Point>& hole : holes) {
    if (hole.size() > 2 && PlaceInPolygon(point, hole) == Place::Inside) return false;
  }
  return true;
}

namespace {

// A box grown by a margin, in 128 bits so that no growth can wrap.
// Sides that saturate at the 64-bit limits answer every test exactly: a side
// beyond a limit and the limit itself compare alike with any coordinate.
struct GrownBox {
  std::int64_t low_x = 0, high_x = 0, low_y = 0, high_y = 0;

  GrownBox(const Bounds& box, std::int64_t margin_nm)
      : low_x(SaturatingAdd(box.min_x, -margin_nm)),
        high_x(SaturatingAdd(box.max_x, margin_nm)),
        low_y(SaturatingAdd(box.min_y, -margin_nm)),
        high_y(SaturatingAdd(box.max_y, margin_nm)) {}

  // The edge's box meets this one, edges included.
  [[nodiscard]] bool Near(Point a0, Point a1) const {
    return std::max(a0.x, a1.x) >= low_x && std::min(a0.x, a1.x) <= high_x && std::max(a0.y, a1.y) >= low_y &&
           std::min(a0.y, a1.y) <= high_y;
  }
};

}  // namespace

std::optional<bool> ContainmentAwayFromEdges(const std::vector<Point>& outer, const Bounds& box,
                                             std::int64_t margin_nm) {
  if (outer.size() <= 2 || margin_nm < 0 || !box.valid) return std::nullopt;
  const GrownBox grown(box, margin_nm);
  for (std::size_t j = 0; j < outer.size(); ++j) {
    if (grown.Near(outer[j], outer[(j + 1) % outer.size()])) return std::nullopt;
  }
  // No boundary runs through the grown box: all of it lies on one side of
  // the outline, more than the margin away.
  return PointInOrOnPolygon({box.min_x, box.min_y}, outer);
}

bool PolygonContainsPolygon(const std::vector<Point>& outer, const std::vector<Point>& inner, std::int64_t margin_nm) {
  if (outer.size() <= 2 || inner.size() <= 2 || margin_nm < 0) return false;

  // An outer edge whose box stays strictly clear of the inner polygon's box
  // grown by the margin can neither cross the inner polygon nor come within
  // the margin of it, so only the edges near it need the exact tests.
  // Routing asks this for every small swept square against a board outline
  // of hundreds of vertices, and almost every edge is far away.
  Bounds box;
  for (const Point vertex : inner) box.Include(vertex);
  if (const std::optional<bool> quick = ContainmentAwayFromEdges(outer, box, margin_nm)) return *quick;

  for (const Point vertex : inner) {
    if (!PointInOrOnPolygon(vertex, outer)) return false;
  }
  const GrownBox grown(box, margin_nm);
  for (std::size_t j = 0; j < outer.size(); ++j) {
    const Point a0 = outer[j];
    const Point a1 = outer[(j + 1) % outer.size()];
    if (!grown.Near(a0, a1)) continue;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (EdgesTooClose(a0, a1, inner[i], inner[(i + 1) % inner.size()], margin_nm)) return false;
    }
  }
  return true;
}

namespace {

// Lists the items of each bucket in one flat array: `starts` gains the
// offset of every bucket (and the end), `items` the items bucket by bucket,
// each bucket in the order `each` hands them over. `each(visit)` calls
// visit(bucket, item) for every pair, and is called twice.
template <typename Each>
void FillBuckets(std::size_t buckets, Each&& each, std::vector<std::uint32_t>& starts,
                 std::vector<std::uint32_t>& items) {
  starts.assign(buckets + 1, 0);
  each([&](std::size_t bucket, std::uint32_t) { ++starts[bucket + 1]; });
  for (std::size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
  items.assign(starts[buckets], 0);
  std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
  each([&](std::size_t bucket, std::uint32_t item) { items[next[bucket]++] = item; });
}

}  // namespace

OutlineIndex::OutlineIndex(std::vector<Point> polygon) : polygon_(std::move(polygon)) {
  const std::size_t n = polygon_.size();
  if (n == 0 || n > std::numeric_limits<std::uint32_t>::max()) return;
  for (const Point vertex : polygon_) box_.Include(vertex);
  // Up to 128 cells a side, each side a power of two (a cell is found by a
  // shift): almost every small box of a board falls in cells no edge
  // crosses, which answer without looking at an edge.
  constexpr std::uint64_t kCellsPerSide = 128;
  const auto shift_for = [&](std::int64_t low, std::int64_t high) {
    const auto offset = static_cast<std::uint64_t>(Int128{high} - low);
    unsigned shift = 0;
    while ((offset >> shift) >= kCellsPerSide) ++shift;
    return shift;
  };
  shift_x_ = shift_for(box_.min_x, box_.max_x);
  shift_y_ = shift_for(box_.min_y, box_.max_y);
  columns_ = static_cast<std::size_t>((static_cast<std::uint64_t>(Int128{box_.max_x} - box_.min_x) >> shift_x_) + 1);
  rows_ = static_cast<std::size_t>((static_cast<std::uint64_t>(Int128{box_.max_y} - box_.min_y) >> shift_y_) + 1);
  const auto edge_cells = [&](std::size_t j) {
    const Point a = polygon_[j];
    const Point b = polygon_[(j + 1) % n];
    return CellsOf(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
  };
  FillBuckets(
      columns_ * rows_,
      [&](auto&& visit) {
        for (std::size_t j = 0; j < n; ++j) {
          const CellRange cells = edge_cells(j);
          for (std::size_t row = cells.first_row; row <= cells.last_row; ++row) {
            for (std::size_t column = cells.first_column; column <= cells.last_column; ++column) {
              visit(row * columns_ + column, static_cast<std::uint32_t>(j));
            }
          }
        }
      },
      cell_starts_, cell_edges_);
  FillBuckets(
      rows_,
      [&](auto&& visit) {
        for (std::size_t j = 0; j < n; ++j) {
          const CellRange cells = edge_cells(j);
          for (std::size_t row = cells.first_row; row <= cells.last_row; ++row) visit(row, static_cast<std::uint32_t>(j));
        }
      },
      row_starts_, row_edges_);
  const std::size_t stride = columns_ + 1;
  listings_before_.assign((rows_ + 1) * stride, 0);
  for (std::size_t row = 0; row < rows_; ++row) {
    for (std::size_t column = 0; column < columns_; ++column) {
      const std::size_t cell = row * columns_ + column;
      listings_before_[(row + 1) * stride + column + 1] = listings_before_[row * stride + column + 1] +
                                                          listings_before_[(row + 1) * stride + column] -
                                                          listings_before_[row * stride + column] +
                                                          (cell_starts_[cell + 1] - cell_starts_[cell]);
    }
  }
  cell_sides_.assign(columns_ * rows_, 0);
  for (std::size_t row = 0; row < rows_; ++row) {
    // Edge-free cells side by side in a row lie on one side (the line along
    // their low edges crosses no edge), so one winding test serves each run.
    std::uint8_t run_side = 0;
    for (std::size_t column = 0; column < columns_; ++column) {
      const std::size_t cell = row * columns_ + column;
      if (cell_starts_[cell] != cell_starts_[cell + 1]) {
        run_side = 0;
        continue;
      }
      if (run_side == 0) {
        const Point corner{static_cast<std::int64_t>(Int128{box_.min_x} + (Int128{column} << shift_x_)),
                           static_cast<std::int64_t>(Int128{box_.min_y} + (Int128{row} << shift_y_))};
        run_side = WindingInOrOn(corner, row) ? 2 : 1;
      }
      cell_sides_[cell] = run_side;
    }
  }
  FindInsideBox();
}

void OutlineIndex::FindInsideBox() {
  // A rectangle of such cells grown from the cell at the middle of the
  // polygon's box, a side at a time while the next strip of cells beyond it
  // is all inside with no edge; a side that meets another cell stops for
  // good, since its strip only lengthens. Not always the largest rectangle,
  // but on a board's outline most of its inside, found in time linear in
  // the rectangle's cells: indexes are built for every routing geometry.
  if (columns_ == 0 || rows_ == 0) return;
  const auto inside = [&](std::size_t column, std::size_t row) { return cell_sides_[row * columns_ + column] == 2; };
  std::size_t first_column = columns_ / 2, last_column = columns_ / 2, first_row = rows_ / 2, last_row = rows_ / 2;
  if (!inside(first_column, first_row)) return;
  const auto row_inside = [&](std::size_t row) {
    for (std::size_t column = first_column; column <= last_column; ++column) {
      if (!inside(column, row)) return false;
    }
    return true;
  };
  const auto column_inside = [&](std::size_t column) {
    for (std::size_t row = first_row; row <= last_row; ++row) {
      if (!inside(column, row)) return false;
    }
    return true;
  };
  bool left = true, right = true, down = true, up = true;
  while (left || right || down || up) {
    if (left) left = first_column > 0 && column_inside(first_column - 1);
    if (left) --first_column;
    if (right) right = last_column + 1 < columns_ && column_inside(last_column + 1);
    if (right) ++last_column;
    if (down) down = first_row > 0 && row_inside(first_row - 1);
    if (down) --first_row;
    if (up) up = last_row + 1 < rows_ && row_inside(last_row + 1);
    if (up) ++last_row;
  }
  const auto low = [](std::int64_t origin, std::size_t cell, unsigned shift) {
    return static_cast<std::int64_t>(Int128{origin} + (Int128{cell} << shift));
  };
  const auto high = [](std::int64_t origin, std::size_t cell, unsigned shift, std::int64_t limit) {
    return static_cast<std::int64_t>(std::min<Int128>(Int128{origin} + (Int128{cell + 1} << shift) - 1, limit));
  };
  inside_box_ = Bounds{low(box_.min_x, first_column, shift_x_), low(box_.min_y, first_row, shift_y_),
                       high(box_.min_x, last_column, shift_x_, box_.max_x),
                       high(box_.min_y, last_row, shift_y_, box_.max_y), true};
}

OutlineIndex::CellRange OutlineIndex::CellsOf(std::int64_t min_x, std::int64_t min_y, std::int64_t max_x,
                                              std::int64_t max_y) const {
  CellRange range;
  if (!box_.valid || max_x < box_.min_x || min_x > box_.max_x || max_y < box_.min_y || min_y > box_.max_y) {
    return range;
  }
  // The offset from the box's low side is below 2^64, and unsigned
  // subtraction gives it exactly.
  const auto cell = [](std::int64_t value, std::int64_t low, std::int64_t high, unsigned shift) {
    const std::int64_t clamped = std::clamp(value, low, high);
    return static_cast<std::size_t>((static_cast<std::uint64_t>(clamped) - static_cast<std::uint64_t>(low)) >> shift);
  };
  range.first_column = cell(min_x, box_.min_x, box_.max_x, shift_x_);
  range.last_column = cell(max_x, box_.min_x, box_.max_x, shift_x_);
  range.first_row = cell(min_y, box_.min_y, box_.max_y, shift_y_);
  range.last_row = cell(max_y, box_.min_y, box_.max_y, shift_y_);
  range.empty = false;
  return range;
}

bool OutlineIndex::AnyEdgeNear(const Bounds& box, std::int64_t margin_nm,
                               const std::function<bool(Point, Point)>& test) const {
  const GrownBox grown(box, margin_nm);
  const CellRange cells = CellsOf(grown.low_x, grown.low_y, grown.high_x, grown.high_y);
  if (cells.empty) return false;
  const std::size_t n = polygon_.size();
  for (std::size_t row = cells.first_row; row <= cells.last_row; ++row) {
    for (std::size_t column = cells.first_column; column <= cells.last_column; ++column) {
      const std::size_t cell = row * columns_ + column;
      for (std::uint32_t k = cell_starts_[cell]; k < cell_starts_[cell + 1]; ++k) {
        const std::uint32_t j = cell_edges_[k];
        const Point a0 = polygon_[j];
        const Point a1 = polygon_[(j + 1) % n];
        if (grown.Near(a0, a1) && (!test || test(a0, a1))) return true;
      }
    }
  }
  return false;
}

bool OutlineIndex::PointInOrOn(Point point) const {
  const CellRange cells = CellsOf(point.x, point.y, point.x, point.y);
  if (cells.empty) return false;
  const std::uint8_t side = cell_sides_[cells.first_row * columns_ + cells.first_column];
  if (side != 0) return side == 2;
  return WindingInOrOn(point, cells.first_row);
}

bool OutlineIndex::WindingInOrOn(Point point, std::size_t row) const {
  // Only edges whose height reaches the point's can hold it or wind around
  // it, and those are all listed in its row.
  const std::size_t n = polygon_.size();
  std::int64_t winding = 0;
  for (std::uint32_t k = row_starts_[row]; k < row_starts_[row + 1]; ++k) {
    const std::uint32_t j = row_edges_[k];
    const EdgeTurn turn = EdgeTurnAbout(point, polygon_[j], polygon_[(j + 1) % n]);
    if (turn.holds) return true;
    winding += turn.winding;
  }
  return winding != 0;
}

std::uint64_t OutlineIndex::ListingsIn(const CellRange& cells) const {
  const std::size_t stride = columns_ + 1;
  const auto before = [&](std::size_t row, std::size_t column) -> std::uint64_t {
    return listings_before_[row * stride + column];
  };
  return before(cells.last_row + 1, cells.last_column + 1) - before(cells.first_row, cells.last_column + 1) -
         before(cells.last_row + 1, cells.first_column) + before(cells.first_row, cells.first_column);
}

std::optional<bool> OutlineIndex::ContainmentAwayFromEdges(const Bounds& box, std::int64_t margin_nm) const {
  if (polygon_.size() <= 2 || margin_nm < 0 || !box.valid) return std::nullopt;
  // Grown by the margin and still within the inside box, the box meets only
  // cells inside with no edge, which the walk below would find: the usual
  // case, a box well inside the board, without working out its cells.
  if (WellInside(box, margin_nm)) return true;
  const GrownBox grown(box, margin_nm);
  const CellRange cells = CellsOf(grown.low_x, grown.low_y, grown.high_x, grown.high_y);
  // Beyond the polygon's box: no edge near, the corner outside.
  if (cells.empty) return false;
  if (ListingsIn(cells) == 0) return cell_sides_[cells.first_row * columns_ + cells.first_column] == 2;
  const std::size_t n = polygon_.size();
  bool edge_free = true;
  for (std::size_t row = cells.first_row; row <= cells.last_row; ++row) {
    for (std::size_t column = cells.first_column; column <= cells.last_column; ++column) {
      const std::size_t cell = row * columns_ + column;
      for (std::uint32_t k = cell_starts_[cell]; k < cell_starts_[cell + 1]; ++k) {
        edge_free = false;
        const std::uint32_t j = cell_edges_[k];
        if (grown.Near(polygon_[j], polygon_[(j + 1) % n])) return std::nullopt;
      }
    }
  }
  // Cells that no edge crosses, side by side, lie on one side of the
  // polygon, and the box's corner lies in one of them (or beyond the
  // polygon's box, next to a border cell, which is then outside too).
  if (edge_free) return cell_sides_[cells.first_row * columns_ + cells.first_column] == 2;
  return PointInOrOn({box.min_x, box.min_y});
}

bool OutlineIndex::ContainsPolygon(const std::vector<Point>& inner, std::int64_t margin_nm) const {
  if (polygon_.size() <= 2 || inner.size() <= 2 || margin_nm < 0) return false;
  Bounds box;
  for (const Point vertex : inner) box.Include(vertex);
  if (const std::optional<bool> quick = ContainmentAwayFromEdges(box, margin_nm)) return *quick;

  for (const Point vertex : inner) {
    if (!PointInOrOn(vertex)) return false;
  }
  const bool too_close = AnyEdgeNear(box, margin_nm, [&](Point a0, Point a1) {
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (EdgesTooClose(a0, a1, inner[i], inner[(i + 1) % inner.size()], margin_nm)) return true;
    }
    return false;
  });
  return !too_close;
}

bool PolygonContainsPolygonByPlainScan(const std::vector<Point>& outer, const std::vector<Point>& inner,
                                       std::int64_t margin_nm) {
  if (outer.size() <= 2 || inner.size() <= 2 || margin_nm < 0) return false;
  for (const Point vertex : inner) {
    if (!PointInOrOnPolygon(vertex, outer)) return false;
  }
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const Point b0 = inner[i];
    const Point b1 = inner[(i + 1) % inner.size()];
    for (std::size_t j = 0; j < outer.size(); ++j) {
      const Point a0 = outer[j];
      const Point a1 = outer[(j + 1) % outer.size()];
      if (EdgesTooClose(a0, a1, b0, b1, margin_nm)) return false;
    }
  }
  return true;
}

}  // namespace router::geometry
