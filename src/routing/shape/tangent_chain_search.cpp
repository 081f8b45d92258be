// The chain search of tangent realisation: which obstacle discs the taut
// path between a run's ends must wrap, and on which side.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "core/int128.h"
#include "geometry/triangulation.h"
#include "routing/shape/tangent_realisation.h"

namespace router::routing {
namespace {

// Arcs are sampled every 0.05 rad for the obstacle tests.
constexpr double kSampleStep = 0.05;
constexpr double kFar = std::numeric_limits<double>::infinity();

// One piece of the path as integer points.
struct SampledPiece {
  std::vector<Point> points;
  std::uint64_t disc = 0;  // the chain member an arc piece wraps
  bool arc = false;
};

struct Sampled {
  std::vector<SampledPiece> pieces;
  std::vector<double> before;  // length of the sampled path before each piece, one more than pieces
};

struct Vector2 {
  double x = 0.0;
  double y = 0.0;
};

Vector2 AsVector(Point p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }
Vector2 AsVector(TangentPoint p) { return {p.x, p.y}; }

Point Rounded(double x, double y) { return {RoundToNm(x), RoundToNm(y)}; }

double Distance(Vector2 a, Vector2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

double Cross(Vector2 origin, Vector2 a, Vector2 b) {
  return (a.x - origin.x) * (b.y - origin.y) - (a.y - origin.y) * (b.x - origin.x);
}

// The sign of (b - a) x (p - a), exact.
int CrossSign(Point a, Point b, Point p) {
  const geometry::Int256 left = geometry::Int256::Product(Int128{b.x} - a.x, Int128{p.y} - a.y);
  const geometry::Int256 right = geometry::Int256::Product(Int128{b.y} - a.y, Int128{p.x} - a.x);
  return geometry::Compare(left, right);
}

// The parameter in [0, 1] of the point of segment a-b nearest to p.
double Projection(Vector2 p, Vector2 a, Vector2 b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length_squared = dx * dx + dy * dy;
  if (!(length_squared > 0.0)) return 0.0;
  return std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length_squared, 0.0, 1.0);
}

double PointSegmentDistance(Vector2 p, Vector2 a, Vector2 b) {
  const double t = Projection(p, a, b);
  return Distance(p, {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
}

bool StrictlyOpposite(double first, double second) {
  return (first > 0.0 && second < 0.0) || (first < 0.0 && second > 0.0);
}

double SegmentDistance(Vector2 a0, Vector2 a1, Vector2 b0, Vector2 b1) {
  if (StrictlyOpposite(Cross(a0, a1, b0), Cross(a0, a1, b1)) &&
      StrictlyOpposite(Cross(b0, b1, a0), Cross(b0, b1, a1))) {
    return 0.0;
  }
  return std::min({PointSegmentDistance(a0, b0, b1), PointSegmentDistance(a1, b0, b1),
                   PointSegmentDistance(b0, a0, a1), PointSegmentDistance(b1, a0, a1)});
}

// Inside or on the polygon of the centres: no edge has the point strictly on
// one side while another has it strictly on the other.
bool InsideCore(Vector2 p, const std::vector<TangentDisc>& discs) {
  bool left = false;
  bool right = false;
  for (std::size_t i = 0; i < discs.size(); ++i) {
    const double side = Cross(AsVector(discs[i].centre), AsVector(discs[(i + 1) % discs.size()].centre), p);
    left = left || side > 0.0;
    right = right || side < 0.0;
  }
  return !(left && right);
}

// The distance from a path segment to the obstacle's core: the point, segment
// or polygon of its disc centres.
double CoreDistance(Vector2 a, Vector2 b, const std::vector<TangentDisc>& discs) {
  if (discs.size() == 1) return PointSegmentDistance(AsVector(discs[0].centre), a, b);
  if (discs.size() == 2) return SegmentDistance(a, b, AsVector(discs[0].centre), AsVector(discs[1].centre));
  if (InsideCore(a, discs) || InsideCore(b, discs)) return 0.0;
  double nearest = kFar;
  for (std::size_t i = 0; i < discs.size(); ++i) {
    nearest = std::min(nearest, SegmentDistance(a, b, AsVector(discs[i].centre),
                                                AsVector(discs[(i + 1) % discs.size()].centre)));
  }
  return nearest;
}

Sampled Sample(const TangentPath& path, const std::vector<TangentDisc>& discs) {
  Sampled sampled;
  sampled.before.push_back(0.0);
  for (const TangentPiece& piece : path.pieces) {
    SampledPiece out;
    out.arc = piece.is_arc;
    out.disc = piece.is_arc ? piece.disc : 0;
    out.points.push_back(Rounded(piece.from.x, piece.from.y));
    if (piece.is_arc && piece.disc < discs.size()) {
      const TangentDisc& disc = discs[piece.disc];
      const double steps = std::ceil(piece.sweep / kSampleStep);
      if (steps >= 2.0 && steps < 1e6) {
        const auto n = static_cast<std::uint64_t>(steps);
        const double side = disc.side < 0 ? -1.0 : 1.0;
        const double start = std::atan2(piece.from.y - disc.centre.y, piece.from.x - disc.centre.x);
        for (std::uint64_t k = 1; k < n; ++k) {
          const double angle = start + static_cast<double>(k) * side * piece.sweep / static_cast<double>(n);
          out.points.push_back(Rounded(disc.centre.x + disc.radius * std::cos(angle),
                                       disc.centre.y + disc.radius * std::sin(angle)));
        }
      }
    }
    out.points.push_back(Rounded(piece.to.x, piece.to.y));
    double length = 0.0;
    for (std::size_t i = 1; i < out.points.size(); ++i) {
      length += Distance(AsVector(out.points[i - 1]), AsVector(out.points[i]));
    }
    sampled.before.push_back(sampled.before.back() + length);
    sampled.pieces.push_back(std::move(out));
  }
  return sampled;
}

// The run's course and the path back, closed: the region an obstacle lies
// in when the path passes it on the other side than the run.
std::vector<Point> Region(const AdmittedRun& run, const Sampled& sampled) {
  std::vector<Point> polygon;
  const auto add = [&](Point p) {
    if (polygon.empty() || polygon.back() != p) polygon.push_back(p);
  };
  for (const Point& p : run.points) add(p);
  for (auto piece = sampled.pieces.rbegin(); piece != sampled.pieces.rend(); ++piece) {
    for (auto p = piece->points.rbegin(); p != piece->points.rend(); ++p) add(*p);
  }
  return polygon;
}

std::int64_t Winding(Point p, const std::vector<Point>& polygon) {
  std::int64_t winding = 0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point a = polygon[i];
    const Point b = polygon[(i + 1) % polygon.size()];
    if (a.y <= p.y) {
      if (b.y > p.y && CrossSign(a, b, p) > 0) ++winding;
    } else if (b.y <= p.y && CrossSign(a, b, p) < 0) {
      --winding;
    }
  }
  return winding;
}

// The side on which the run passes the point: that of the nearest run
// segment, +1 for left of its direction or on its line.
std::int32_t RunSide(const AdmittedRun& run, Point anchor) {
  std::optional<std::size_t> nearest;
  double best = kFar;
  for (std::size_t i = 1; i < run.points.size(); ++i) {
    if (run.points[i - 1] == run.points[i]) continue;
    const double d = PointSegmentDistance(AsVector(anchor), AsVector(run.points[i - 1]), AsVector(run.points[i]));
    if (!nearest || d < best) {
      nearest = i;
      best = d;
    }
  }
  if (!nearest) return 1;
  return CrossSign(run.points[*nearest - 1], run.points[*nearest], anchor) >= 0 ? 1 : -1;
}

// How far along the sampled path its point nearest to `target` lies.
double PositionAlong(const Sampled& sampled, Vector2 target) {
  double best = kFar;
  double position = 0.0;
  for (std::size_t i = 0; i < sampled.pieces.size(); ++i) {
    const std::vector<Point>& points = sampled.pieces[i].points;
    double within = 0.0;
    for (std::size_t k = 1; k < points.size(); ++k) {
      const Vector2 a = AsVector(points[k - 1]);
      const Vector2 b = AsVector(points[k]);
      const double t = Projection(target, a, b);
      const Vector2 foot{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
      const double d = Distance(target, foot);
      if (d < best) {
        best = d;
        position = sampled.before[i] + within + Distance(a, foot);
      }
      within += Distance(a, b);
    }
  }
  return position;
}

struct Insertion {
  ChainMember member;
  double position = 0.0;
};

using ChainKey = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int32_t>>;

ChainKey KeyOf(const std::vector<ChainMember>& members) {
  ChainKey key;
  key.reserve(members.size());
  for (const ChainMember& m : members) key.emplace_back(m.obstacle, m.disc, m.side);
  return key;
}

// The disc to insert: of the obstacle violated first along the path, the
// disc reaching furthest across the offending path segment towards the side
// the run passes it on. Empty when the path violates nothing.
std::optional<Insertion> FirstViolation(const AdmittedRun& run, const std::vector<ModelObstacle>& obstacles,
                                        const std::vector<ChainMember>& members, const Sampled& sampled,
                                        double tolerance_nm, std::map<std::uint64_t, std::int32_t>& sides) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> member_discs;
  for (const ChainMember& m : members) member_discs.emplace(m.obstacle, m.disc);
  const std::vector<Point> region = Region(run, sampled);

  std::optional<Insertion> chosen;
  for (std::uint64_t k = 0; k < obstacles.size(); ++k) {
    const ModelObstacle& obstacle = obstacles[k];
    std::vector<std::uint64_t> free_discs;
    for (std::uint64_t d = 0; d < obstacle.discs.size(); ++d) {
      if (!member_discs.contains({k, d})) free_discs.push_back(d);
    }
    if (free_discs.empty()) continue;

    const std::int64_t winding = Winding(obstacle.anchor, region);
    double nearest = kFar;
    std::optional<std::pair<Point, Point>> offending;
    for (const SampledPiece& piece : sampled.pieces) {
      if (piece.arc && piece.disc < members.size() && members[piece.disc].obstacle == k) continue;
      for (std::size_t i = 1; i < piece.points.size(); ++i) {
        const double d = CoreDistance(AsVector(piece.points[i - 1]), AsVector(piece.points[i]), obstacle.discs);
        if (!offending || d < nearest) {
          nearest = d;
          offending = std::make_pair(piece.points[i - 1], piece.points[i]);
        }
      }
    }
    const bool violated = winding != 0 || nearest < obstacle.discs.front().radius - tolerance_nm;
    if (!violated || !offending || offending->first == offending->second) continue;

    const auto recorded = sides.find(k);
    const std::int32_t side = recorded != sides.end() ? recorded->second : RunSide(run, obstacle.anchor);
    sides[k] = side;

    const Vector2 a = AsVector(offending->first);
    const Vector2 b = AsVector(offending->second);
    const double length = Distance(a, b);
    std::uint64_t best_disc = free_discs.front();
    double best_reach = -kFar;
    for (const std::uint64_t d : free_discs) {
      const TangentDisc& disc = obstacle.discs[d];
      const double signed_distance = Cross(a, b, AsVector(disc.centre)) / length;
      const double reach = disc.radius - side * signed_distance;
      if (reach > best_reach) {
        best_reach = reach;
        best_disc = d;
      }
    }
    const double position = PositionAlong(sampled, AsVector(obstacle.discs[best_disc].centre));
    if (!chosen || position < chosen->position) chosen = Insertion{ChainMember{k, best_disc, side}, position};
  }
  return chosen;
}

// Member i is wrapped by piece 2i + 1 and sits at that piece's middle; the
// new member joins at its own position, ties broken by obstacle and disc.
std::vector<ChainMember> Inserted(const std::vector<ChainMember>& members, const Sampled& sampled,
                                  const Insertion& insertion) {
  std::vector<Insertion> placed;
  placed.reserve(members.size() + 1);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const double position = (sampled.before[2 * i + 1] + sampled.before[2 * i + 2]) / 2.0;
    placed.push_back(Insertion{members[i], position});
  }
  placed.push_back(insertion);
  std::stable_sort(placed.begin(), placed.end(), [](const Insertion& x, const Insertion& y) {
    return std::tie(x.position, x.member.obstacle, x.member.disc) <
           std::tie(y.position, y.member.obstacle, y.member.disc);
  });
  std::vector<ChainMember> result;
  result.reserve(placed.size());
  for (const Insertion& p : placed) result.push_back(p.member);
  return result;
}

}  // namespace

AdmittedRun AdmitRun(const TangentRun& run) {
  AdmittedRun admitted;
  admitted.points = run.points;
  admitted.cumulative_nm.reserve(run.points.size());
  for (std::size_t i = 0; i < run.points.size(); ++i) {
    admitted.cumulative_nm.push_back(
        i == 0 ? 0.0 : admitted.cumulative_nm.back() + Distance(AsVector(run.points[i - 1]), AsVector(run.points[i])));
  }
  return admitted;
}

ChainSearch SearchChain(const AdmittedRun& run, const std::vector<ModelObstacle>& obstacles, std::uint64_t budget,
                        double tolerance_nm) {
  ChainSearch search;
  if (budget == 0 || run.points.empty()) {
    search.code = "TANGENT_BUDGET_SPENT";
    return search;
  }
  std::set<ChainKey> seen;
  std::map<std::uint64_t, std::int32_t> sides;
  while (true) {
    if (!seen.insert(KeyOf(search.members)).second) {
      search.code = "TANGENT_CHAIN_REPEATED";
      return search;
    }
    const std::vector<TangentDisc> discs = DiscsOf(search.members, obstacles);
    TangentPath path = TangentPathThrough(run.points.front(), run.points.back(), discs);
    if (path.drop_requested) {
      // Every member names a disc, so the path's disc index is a member index.
      if (path.drop_disc >= search.members.size()) {
        search.code = "TANGENT_DEGENERATE";
        return search;
      }
      search.members.erase(search.members.begin() + static_cast<std::ptrdiff_t>(path.drop_disc));
    } else if (!path.code.empty()) {
      search.code = path.code;
      return search;
    } else {
      const Sampled sampled = Sample(path, discs);
      const std::optional<Insertion> insertion =
          FirstViolation(run, obstacles, search.members, sampled, tolerance_nm, sides);
      if (!insertion) {
        search.path = std::move(path);
        return search;
      }
      search.members = Inserted(search.members, sampled, *insertion);
    }
    ++search.iterations;
    if (search.iterations >= budget) {
      search.code = "TANGENT_BUDGET_SPENT";
      return search;
    }
  }
}

}  // namespace router::routing
