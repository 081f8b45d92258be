// Taut pulling: runs of free bends shortened like a string pulled tight
// between the points where they are held, and optionally wrapped round the
// obstacle that holds a corner with a tangent arc.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/circular_arc.h"
#include "geometry/triangulation.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/routing_geometry.h"
#include "routing/shape/finishing_steps.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

bool Encloses(const std::vector<Point>& polygon, Point point) {
  if (polygon.empty()) return false;
  std::int64_t winding = 0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point a = polygon[i];
    const Point b = polygon[(i + 1) % polygon.size()];
    const int cross = geometry::Orientation(a, b, point);
    if (a.y <= point.y && point.y < b.y && cross > 0) ++winding;
    if (b.y <= point.y && point.y < a.y && cross < 0) --winding;
  }
  return winding != 0;
}

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// How far from a corner a disc may lie and still hold it, beyond its radius.
constexpr double kHoldingReach = 400000.0;
// Discs are grown past the copper's reach so a wrap clears the obstacle.
constexpr std::int64_t kDiscGrowth = 2000;
constexpr std::int64_t kSearchMargin = 1000000;

struct Disc {
  double x = 0.0;
  double y = 0.0;
  double r = 0.0;
};

struct Run {
  std::vector<std::uint64_t> segments;  // ascending
};

std::uint64_t Root(std::vector<std::uint64_t>& parent, std::uint64_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Runs by (net, root), each its segments ascending: unfixed segments of one
// width joined at free points.
std::map<std::pair<std::int32_t, std::uint64_t>, Run> FindRuns(const RoutePreview& route, const Contacts& contacts,
                                                               const std::vector<bool>& fixed) {
  std::vector<std::uint64_t> parent(route.segments.size());
  std::iota(parent.begin(), parent.end(), std::uint64_t{0});
  const std::set<NetLayerPoint> arc_ends = ArcEnds(route);
  for (const auto& [key, indices] : Incidence(route)) {
    if (indices.size() != 2) continue;
    const auto& [net, layer, x, y] = key;
    const std::uint64_t p = indices[0];
    const std::uint64_t q = indices[1];
    if (contacts.Contains(net, Point{x, y}) || arc_ends.contains(key) || fixed[p] || fixed[q] ||
        route.segments[p].width != route.segments[q].width) {
      continue;
    }
    const std::uint64_t root_q = Root(parent, q);
    const std::uint64_t root_p = Root(parent, p);
    parent[root_p] = root_q;
  }
  std::map<std::pair<std::int32_t, std::uint64_t>, Run> runs;
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    if (!fixed[i]) runs[{route.segments[i].net, Root(parent, i)}].segments.push_back(i);
  }
  return runs;
}

// The run's points in walking order from its first free end (lowest x, then
// y); empty for a closed run or one that does not walk as one chain.
std::vector<Point> WalkRun(const RoutePreview& route, const Run& run) {
  std::map<Point, std::uint64_t, geometry::PointLess> ends;
  for (const std::uint64_t i : run.segments) {
    ++ends[route.segments[i].start];
    ++ends[route.segments[i].end];
  }
  std::optional<Point> start;
  for (const auto& [point, count] : ends) {
    if (count == 1) {
      start = point;
      break;
    }
  }
  if (!start) return {};
  std::vector<Point> points{*start};
  std::vector<bool> taken(run.segments.size(), false);
  for (std::size_t step = 0; step < run.segments.size(); ++step) {
    const Point last = points.back();
    std::optional<std::size_t> next;
    bool forwards = true;
    for (std::size_t k = 0; k < run.segments.size() && !next; ++k) {
      if (!taken[k] && route.segments[run.segments[k]].start == last) next = k;
    }
    if (!next) {
      forwards = false;
      for (std::size_t k = 0; k < run.segments.size() && !next; ++k) {
        if (!taken[k] && route.segments[run.segments[k]].end == last) next = k;
      }
    }
    if (!next) break;
    taken[*next] = true;
    const RouteSegment& segment = route.segments[run.segments[*next]];
    points.push_back(forwards ? segment.end : segment.start);
  }
  if (points.size() != run.segments.size() + 1) return {};
  return points;
}

Point AnchorOf(const RoutingObstacle& obstacle) {
  if (obstacle.shape == ObstacleShape::Disc || obstacle.shape == ObstacleShape::Segment) return obstacle.start;
  if (obstacle.shape == ObstacleShape::Polygon && !obstacle.polygon.empty()) {
    Int128 sum_x = 0;
    Int128 sum_y = 0;
    for (const Point& vertex : obstacle.polygon) {
      sum_x += vertex.x;
      sum_y += vertex.y;
    }
    const auto count = static_cast<Int128>(obstacle.polygon.size());
    return {static_cast<std::int64_t>(sum_x / count), static_cast<std::int64_t>(sum_y / count)};
  }
  const Bounds& box = obstacle.bounds;
  return {static_cast<std::int64_t>(box.min_x + (Int128{box.max_x} - box.min_x) / 2),
          static_cast<std::int64_t>(box.min_y + (Int128{box.max_y} - box.min_y) / 2)};
}

bool InBox(const Bounds& box, Point p) {
  return p.x >= box.min_x && p.x <= box.max_x && p.y >= box.min_y && p.y <= box.max_y;
}

// One point per foreign obstacle on the layer inside the run's box, and the
// discs a wrap may bend round inside the grown search box, in obstacle order.
void ForeignShapes(const RoutingGeometry& geometry, std::int32_t net, RoutingLayer layer, const Bounds& box,
                   std::int64_t reach, std::vector<Point>& anchors, std::vector<Disc>& discs) {
  const Bounds search = Grown(box, SaturatingAdd(SaturatingAdd(reach, reach), kSearchMargin));
  const auto add_disc = [&](Point centre, std::int64_t radius) {
    if (!InBox(search, centre)) return;
    const std::int64_t grown =
        SaturatingAdd(SaturatingAdd(SaturatingAdd(radius, reach), kDiscGrowth), kArcClearanceAllowanceNm);
    discs.push_back(Disc{static_cast<double>(centre.x), static_cast<double>(centre.y), static_cast<double>(grown)});
  };
  for (const RoutingObstacle& obstacle : geometry.obstacles) {
    if (obstacle.net == net || obstacle.layer != layer) continue;
    const Point anchor = AnchorOf(obstacle);
    if (InBox(box, anchor)) anchors.push_back(anchor);
    switch (obstacle.shape) {
      case ObstacleShape::Disc:
        add_disc(obstacle.start, obstacle.radius);
        break;
      case ObstacleShape::Segment:
        add_disc(obstacle.start, obstacle.radius);
        add_disc(obstacle.end, obstacle.radius);
        break;
      case ObstacleShape::Box: {
        const Bounds& b = obstacle.bounds;
        for (const Point corner : {Point{b.min_x, b.min_y}, Point{b.max_x, b.max_y}, Point{b.min_x, b.max_y},
                                   Point{b.max_x, b.min_y}}) {
          add_disc(corner, 0);
        }
        break;
      }
      case ObstacleShape::Polygon:
        for (const Point& vertex : obstacle.polygon) add_disc(vertex, 0);
        break;
    }
  }
}

struct Candidate {
  std::vector<RouteSegment> segments;
  std::vector<RouteArc> arcs;
};

// Everything one call of PullTaut shares between its runs.
class TautPull {
 public:
  TautPull(const Board& board, const RoutingConfig& config, const RoutePreview& route, const Contacts& contacts,
           bool wrap, std::int64_t minimum_arc_length)
      : board_(board),
        config_(config),
        route_(route),
        contacts_(contacts),
        wrap_(wrap),
        minimum_arc_length_(minimum_arc_length),
        removed_(route.segments.size(), false) {}

  void PullRun(const Run& run);

  RoutePreview Result() const {
    RoutePreview result;
    for (std::uint64_t i = 0; i < route_.segments.size(); ++i) {
      if (!removed_[i]) result.segments.push_back(route_.segments[i]);
    }
    result.segments.insert(result.segments.end(), new_segments_.begin(), new_segments_.end());
    result.arcs = route_.arcs;
    result.arcs.insert(result.arcs.end(), new_arcs_.begin(), new_arcs_.end());
    result.vias = route_.vias;
    return result;
  }

  TautStats stats;

 private:
  // The board with the current copper, every via but those of `skip_vias_of`
  // (none when absent), leaving out the segments of `without`; valid until
  // the next call. One board is copied once and given each question's
  // copper after the board's own: a copy of the whole board for every run
  // cost more than the run's judgement.
  const Board& Carrying(const std::vector<std::uint64_t>* without, std::optional<std::int32_t> skip_vias_of) {
    if (!carrying_) carrying_ = board_;
    Board& copy = *carrying_;
    copy.tracks.resize(board_.tracks.size());
    copy.track_arcs.resize(board_.track_arcs.size());
    copy.vias.resize(board_.vias.size());
    std::vector<bool> left_out = removed_;
    if (without != nullptr) {
      for (const std::uint64_t i : *without) left_out[i] = true;
    }
    for (std::uint64_t i = 0; i < route_.segments.size(); ++i) {
      if (!left_out[i]) copy.tracks.push_back(TrackOf(route_.segments[i], config_.stackup));
    }
    for (const RouteSegment& segment : new_segments_) copy.tracks.push_back(TrackOf(segment, config_.stackup));
    for (const RouteArc& arc : route_.arcs) copy.track_arcs.push_back(AsTrackArc(arc, config_.stackup));
    for (const RouteArc& arc : new_arcs_) copy.track_arcs.push_back(AsTrackArc(arc, config_.stackup));
    for (const RouteVia& via : route_.vias) {
      if (skip_vias_of && via.net == *skip_vias_of) continue;
      copy.vias.push_back(Via{via.position, via.diameter, via.drill, {}, via.net, std::string()});
    }
    copy.RefreshOutlinesOnly();
    return copy;
  }

  const RoutingGeometry& GeometryFor(std::int32_t net) {
    // Changes made for one net touch only its copper, so the geometry
    // serves every later run of that net.
    if (geometry_net_ != net) {
      geometry_net_ = net;
      geometry_ = &legality_geometry_.Of(Carrying(nullptr, std::nullopt), config_);
    }
    return *geometry_;
  }

  // Validation of `preview` (copper of `net`) against the board judged and
  // its geometry.
  FindingCounts Findings(const Board& validation, const RoutingGeometry& geometry, std::int32_t net,
                         const RoutePreview& preview) const {
    const RoutingScope scope{{net}, {}};
    return CountFindingsByCode(ValidateRoutePreview(validation, scope, config_, preview, geometry, judging_).findings);
  }

  bool Legal(const RoutingGeometry& geometry, Point a, Point b, RoutingLayer layer, std::int32_t net,
             std::int64_t reach) const {
    return ClassifyRoutingSegment(geometry, a, b, layer, net, reach, AnglePolicy::AnyAngle).Legal();
  }

  // The code of a finding `candidate` raises above the run's own, which are
  // worked out into `baseline` only when a candidate has findings at all: one
  // with none raises nothing, whatever the run had.
  std::optional<std::string> NewFinding(const Board& validation, const RoutingGeometry& geometry, std::int32_t net,
                                        const RoutePreview& run, std::optional<FindingCounts>& baseline,
                                        Candidate candidate) const {
    RoutePreview preview{std::move(candidate.segments), std::move(candidate.arcs), NetVias(net)};
    const FindingCounts counts = Findings(validation, geometry, net, preview);
    if (counts.empty()) return std::nullopt;
    if (!baseline) baseline = Findings(validation, geometry, net, run);
    const std::optional<RaisedFindingCount> raised = FirstRaisedFindingCount(*baseline, counts);
    if (!raised) return std::nullopt;
    return raised->code;
  }

  std::vector<RouteVia> NetVias(std::int32_t net) const {
    std::vector<RouteVia> vias;
    for (const RouteVia& via : route_.vias) {
      if (via.net == net) vias.push_back(via);
    }
    return vias;
  }

  const Board& board_;
  const RoutingConfig& config_;
  const ValidationRun judging_ = ValidationRunFor(config_);
  const RoutePreview& route_;
  const Contacts& contacts_;
  bool wrap_ = true;
  std::int64_t minimum_arc_length_ = 0;
  std::vector<bool> removed_;
  std::vector<RouteSegment> new_segments_;
  std::vector<RouteArc> new_arcs_;
  // The boards checked here differ only in their copper, so two kept
  // geometries serve them without a build of the whole board for every run:
  // the legality geometry of the net in hand, and the judged board's.
  std::optional<std::int32_t> geometry_net_;
  const RoutingGeometry* geometry_ = nullptr;
  KeptGeometry legality_geometry_;
  KeptGeometry judged_geometry_;
  std::optional<Board> carrying_;
};

double CrossOf(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

struct Wrapper {
  const RoutingGeometry& geometry;
  const std::vector<Point>& anchors;
  const std::vector<Disc>& discs;
  RoutingLayer layer;
  std::int64_t width;
  std::int32_t net;
  std::int64_t reach;
  std::int64_t minimum_arc_length;

  bool Legal(Point a, Point b, std::int64_t extra = 0) const {
    return ClassifyRoutingSegment(geometry, a, b, layer, net, SaturatingAdd(reach, extra), AnglePolicy::AnyAngle)
        .Legal();
  }

  // The disc that holds the corner B between A and C: inside the turn on
  // both legs, near B, and reaching farthest across the chord A-C.
  std::optional<Disc> Holding(Point a, Point b, Point c, double s) const {
    if (a == c) return std::nullopt;
    const double ax = static_cast<double>(a.x), ay = static_cast<double>(a.y);
    const double bx = static_cast<double>(b.x), by = static_cast<double>(b.y);
    const double cx = static_cast<double>(c.x), cy = static_cast<double>(c.y);
    const double chord = std::hypot(cx - ax, cy - ay);
    std::optional<Disc> best;
    double best_depth = -1e300;
    for (const Disc& disc : discs) {
      if (std::hypot(disc.x - bx, disc.y - by) > kHoldingReach + disc.r) continue;
      if (std::hypot(disc.x - ax, disc.y - ay) <= 1.0001 * disc.r) continue;
      if (std::hypot(disc.x - cx, disc.y - cy) <= 1.0001 * disc.r) continue;
      if (!(s * CrossOf(bx - ax, by - ay, disc.x - ax, disc.y - ay) > 0.0 &&
            s * CrossOf(cx - bx, cy - by, disc.x - bx, disc.y - by) > 0.0)) {
        continue;
      }
      const double depth = disc.r - s * CrossOf(cx - ax, cy - ay, disc.x - ax, disc.y - ay) / chord;
      if (depth > best_depth) {
        best_depth = depth;
        best = disc;
      }
    }
    return best;
  }

  // The angle on the disc of the tangent point from P: on the entry the
  // centre lies on side s of the travel from P to T, on the exit of the
  // travel from T to P.
  static std::optional<double> TangentAngle(const Disc& disc, Point p, double s, bool entry) {
    const double px = static_cast<double>(p.x), py = static_cast<double>(p.y);
    const double d = std::hypot(px - disc.x, py - disc.y);
    if (!(d > disc.r)) return std::nullopt;
    const double phi = std::atan2(py - disc.y, px - disc.x);
    const double alpha = std::acos(disc.r / d);
    for (const double theta : {phi + alpha, phi - alpha}) {
      const double tx = disc.x + disc.r * std::cos(theta);
      const double ty = disc.y + disc.r * std::sin(theta);
      const double side = entry ? CrossOf(tx - px, ty - py, disc.x - px, disc.y - py)
                                : CrossOf(px - tx, py - ty, disc.x - tx, disc.y - ty);
      if (s * side > 0.0) return theta;
    }
    return std::nullopt;
  }

  // Wraps the corner B between A and C round its holding disc: the entry
  // piece A to T_in and the arc, leaving T_out as the next start; or the
  // code of the first test that fails.
  std::optional<std::pair<RouteSegment, RouteArc>> Wrap(Point a, Point b, Point c, std::string& code,
                                                        Point& exit) const {
    code = "WRAP_STRAIGHT";
    const int turn = geometry::Orientation(a, b, c);
    if (turn == 0) return std::nullopt;
    const double s = turn > 0 ? 1.0 : -1.0;
    code = "WRAP_NO_HOLDING_OBSTACLE";
    const std::optional<Disc> disc = Holding(a, b, c, s);
    if (!disc) return std::nullopt;
    code = "WRAP_NO_TANGENT";
    const std::optional<double> in = TangentAngle(*disc, a, s, true);
    const std::optional<double> out = TangentAngle(*disc, c, s, false);
    if (!in || !out) return std::nullopt;
    double sweep = s > 0.0 ? *out - *in : *in - *out;
    while (sweep < 0.0) sweep += kTwoPi;
    if (!(sweep > 0.001 && sweep < 3.2) || disc->r * sweep < static_cast<double>(minimum_arc_length)) {
      return std::nullopt;
    }
    const double signed_sweep = s * sweep;
    const auto on_disc = [&](double angle) {
      return Point{RoundToNm(disc->x + disc->r * std::cos(angle)), RoundToNm(disc->y + disc->r * std::sin(angle))};
    };
    const Point t_in = on_disc(*in);
    const Point t_out = on_disc(*out);
    const Point mid = on_disc(*in + signed_sweep / 2.0);
    code = "WRAP_CONSTRUCTION";
    const RouteArcConstructionResult arc = ConstructRouteArc(t_in, mid, t_out, layer, width, net);
    if (!arc.Valid() || t_in == a) return std::nullopt;
    // The area between the old corner and the new path.
    std::vector<Point> side{a, b, c, t_out};
    for (int k = 7; k >= 1; --k) side.push_back(on_disc(*in + static_cast<double>(k) * signed_sweep / 8.0));
    side.push_back(t_in);
    code = "WRAP_ENTRY_ILLEGAL";
    if (!Legal(a, t_in)) return std::nullopt;
    code = "WRAP_ARC_ILLEGAL";
    const geometry::ArcCover cover = geometry::CoverArc(t_in, mid, t_out, 1000, 65536);
    if (!cover.ok) return std::nullopt;
    for (const geometry::ArcCoverPiece& piece : cover.pieces) {
      if (!Legal(piece.from, piece.to, piece.allowance_nm)) return std::nullopt;
    }
    code = "WRAP_EXIT_ILLEGAL";
    if (t_out != c && !Legal(t_out, c)) return std::nullopt;
    code = "WRAP_WOULD_CHANGE_SIDE";
    for (const Point& anchor : anchors) {
      if (Encloses(side, anchor)) return std::nullopt;
    }
    exit = t_out;
    return std::make_pair(RouteSegment{a, t_in, layer, width, net}, arc.arc);
  }
};

void TautPull::PullRun(const Run& run) {
  const std::vector<Point> points = WalkRun(route_, run);
  if (points.empty()) return;
  ++stats.runs;
  const RouteSegment& first = route_.segments[run.segments.front()];
  const RoutingLayer layer = first.layer;
  const std::int64_t width = first.width;
  const std::int32_t net = first.net;
  const std::int64_t reach = SaturatingAdd(static_cast<std::int64_t>((Int128{width} + 1) / 2), config_.clearance);
  const RoutingGeometry& geometry = GeometryFor(net);

  Bounds box;
  for (const Point& point : points) box.Include(point);
  std::vector<Point> anchors;
  std::vector<Disc> discs;
  ForeignShapes(geometry, net, layer, box, reach, anchors, discs);

  const std::size_t last = points.size() - 1;
  // The shortest path through the run's own points, each piece legal and
  // leaving no foreign obstacle on its other side. The points go in walking
  // order, so a point's distance is final once the points before it have
  // offered their pieces. Farthest first, which took the farthest point a
  // legal piece reached, left the demo boards' copper 1 to 5 mm longer:
  // the farthest point is often a corner the next piece must turn back
  // from.
  const auto span = [&](std::size_t a, std::size_t b) {
    return std::hypot(static_cast<double>(points[b].x - points[a].x), static_cast<double>(points[b].y - points[a].y));
  };
  std::vector<double> distance(points.size(), 0.0);
  std::vector<std::size_t> previous(points.size(), 0);
  for (std::size_t k = 1; k <= last; ++k) {
    distance[k] = distance[k - 1] + span(k - 1, k);
    previous[k] = k - 1;
  }
  for (std::size_t i = 0; i < last; ++i) {
    for (std::size_t j = last; j >= i + 2; --j) {
      // Pieces that shorten nothing by a nanometre are not tried, which
      // spares most of the legality tests.
      const double through = distance[i] + span(i, j);
      if (through >= distance[j] - 1.0) continue;
      if (!Legal(geometry, points[i], points[j], layer, net, reach)) continue;
      const std::vector<Point> cut_off(points.begin() + static_cast<std::ptrdiff_t>(i),
                                       points.begin() + static_cast<std::ptrdiff_t>(j) + 1);
      if (std::any_of(anchors.begin(), anchors.end(), [&](Point anchor) { return Encloses(cut_off, anchor); })) {
        continue;
      }
      distance[j] = through;
      previous[j] = i;
    }
  }
  std::vector<std::size_t> kept;
  for (std::size_t k = last; k != 0; k = previous[k]) kept.push_back(k);
  std::vector<Point> pulled{points.front()};
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) pulled.push_back(points[*it]);

  Candidate wrapped;
  std::uint64_t wraps = 0;
  if (wrap_ && pulled.size() >= 3 && !discs.empty()) {
    const Wrapper wrapper{geometry, anchors, discs, layer, width, net, reach, minimum_arc_length_};
    Point start = pulled.front();
    for (std::size_t k = 2; k < pulled.size(); ++k) {
      std::string code;
      Point exit;
      if (auto made = wrapper.Wrap(start, pulled[k - 1], pulled[k], code, exit)) {
        wrapped.segments.push_back(made->first);
        wrapped.arcs.push_back(made->second);
        ++wraps;
        start = exit;
      } else {
        ++stats.wrap_skips[code];
        if (start != pulled[k - 1]) wrapped.segments.push_back(RouteSegment{start, pulled[k - 1], layer, width, net});
        start = pulled[k - 1];
      }
    }
    if (start != pulled.back()) wrapped.segments.push_back(RouteSegment{start, pulled.back(), layer, width, net});
  }

  const bool shorter = pulled.size() < points.size();
  if (wraps == 0 && !shorter) return;

  const Board& validation = Carrying(&run.segments, net);
  const RoutingGeometry& judged = judged_geometry_.Of(validation, config_);
  RoutePreview baseline_route;
  for (const std::uint64_t i : run.segments) baseline_route.segments.push_back(route_.segments[i]);
  baseline_route.vias = NetVias(net);
  std::optional<FindingCounts> baseline;

  std::optional<Candidate> accepted;
  if (wraps > 0) {
    if (const std::optional<std::string> code = NewFinding(validation, judged, net, baseline_route, baseline, wrapped)) {
      ++stats.wrap_refusal_codes[*code];
    } else {
      accepted = std::move(wrapped);
      stats.wraps += wraps;
    }
  }
  if (!accepted && shorter) {
    Candidate straight;
    for (std::size_t i = 1; i < pulled.size(); ++i) {
      straight.segments.push_back(RouteSegment{pulled[i - 1], pulled[i], layer, width, net});
    }
    if (const std::optional<std::string> code = NewFinding(validation, judged, net, baseline_route, baseline, straight)) {
      ++stats.refused_by_validation;
      ++stats.refusal_codes[*code];
    } else {
      accepted = std::move(straight);
    }
  }
  if (!accepted) return;
  for (const std::uint64_t i : run.segments) removed_[i] = true;
  new_segments_.insert(new_segments_.end(), accepted->segments.begin(), accepted->segments.end());
  new_arcs_.insert(new_arcs_.end(), accepted->arcs.begin(), accepted->arcs.end());
  if (shorter) {
    ++stats.runs_pulled;
    stats.vertices_removed += points.size() - pulled.size();
  }
}

}  // namespace

TautStats PullTaut(const Board& board, const RoutingConfig& config, RoutePreview& route, const Contacts& contacts,
                   bool wrap, std::int64_t minimum_arc_length) {
  const std::vector<bool> fixed = FixedSegments(route, contacts);
  const auto runs = FindRuns(route, contacts, fixed);
  TautPull pull(board, config, route, contacts, wrap, minimum_arc_length);
  // One run after another, on this thread. A run's pull reads the copper
  // the pulls before it left: the other nets' near it, and its own net's
  // anywhere, since its validation joins the whole net. Pulled apart on
  // helper threads against the copper as the round began, few pulls would
  // stand: in video's first round 1,155 of 1,232 runs were pulled, 948 of
  // them after a pull of their own net, and 257 of its 275 nets read within
  // reach of an earlier net's pull. One net alone took nearly half the
  // round.
  for (const auto& [key, run] : runs) {
    if (run.segments.size() >= 2) pull.PullRun(run);
  }
  TautStats stats = std::move(pull.stats);
  route = pull.Result();
  return stats;
}

}  // namespace router::routing
