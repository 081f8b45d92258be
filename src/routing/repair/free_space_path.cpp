#include "routing/repair/free_space_path.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "routing/legality/conductor_legality.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

constexpr AnglePolicy kAnyAngle = AnglePolicy::AnyAngle;

bool LessPoint(Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// A segment's two ends, the lexicographically smaller first: one key and
// one verdict whichever way the leg is walked.
struct Leg {
  Point a;
  Point b;

  friend bool operator==(const Leg&, const Leg&) = default;
};

Leg OrderedLeg(Point p, Point q) { return LessPoint(q, p) ? Leg{q, p} : Leg{p, q}; }

struct PairHash {
  std::size_t operator()(const Leg& leg) const {
    const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    std::uint64_t h = (u(leg.a.x) * 0x9E3779B97F4A7C15ULL) ^ (u(leg.a.y) * 0xC2B2AE3D27D4EB4FULL) ^
                      (u(leg.b.x) * 0x165667B19E3779F9ULL) ^ (u(leg.b.y) * 0x27D4EB2F165667C5ULL);
    h ^= h >> 31;
    return static_cast<std::size_t>(h);
  }
};

// Verdicts of every leg tested in one call, shared by its windows. Looked up
// only, never walked, so its order decides nothing.
using LegCache = std::unordered_map<Leg, bool, PairHash>;

double Distance(Point p, Point q) {
  const double dx = static_cast<double>(Int128{p.x} - q.x);
  const double dy = static_cast<double>(Int128{p.y} - q.y);
  return std::sqrt(dx * dx + dy * dy);
}

struct Search {
  const RoutingGeometry& geometry;
  RoutingLayer layer;
  std::int32_t net;
  std::int64_t radius;
  LegCache cache;

  bool LegIsLegal(Point p, Point q, AnglePolicy policy) {
    if (p == q) return true;
    const Leg leg = OrderedLeg(p, q);
    const auto found = cache.find(leg);
    if (found != cache.end()) return found->second;
    const bool legal = ClassifyRoutingSegment(geometry, leg.a, leg.b, layer, net, radius, policy).Legal();
    cache.emplace(leg, legal);
    return legal;
  }
};

struct WindowBox {
  Bounds grown;
  double key = 0.0;
  std::uint64_t index = 0;  // in the geometry's obstacle list
};

bool BoxesTouch(const Bounds& a, const Bounds& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

Point BoxCentre(const Bounds& box) {
  return Point{static_cast<std::int64_t>((Int128{box.min_x} + box.max_x) / 2),
               static_cast<std::int64_t>((Int128{box.min_y} + box.max_y) / 2)};
}

bool StrictlyInside(Point point, const Bounds& box) {
  return box.min_x < point.x && point.x < box.max_x && box.min_y < point.y && point.y < box.max_y;
}

// The window's margin, saturated: a percentage far beyond any board only
// makes the window take in every obstacle.
std::int64_t WindowMargin(std::int64_t radius, std::int32_t percent, double distance) {
  const double margin = 4.0 * static_cast<double>(radius) + std::trunc(percent * distance / 100.0);
  constexpr double kLimit = 9.0e18;
  if (!(margin < kLimit)) return std::numeric_limits<std::int64_t>::max() / 2;
  if (!(margin > -kLimit)) return std::numeric_limits<std::int64_t>::min() / 2;
  return static_cast<std::int64_t>(margin);
}

// Obstacles on the layer that can stop a track of another net, grown by the
// radius, when they reach the window; nearest to either end point first
// when more than `maximum` reach it.
std::vector<WindowBox> WindowObstacles(const Search& search, Point start, Point end, const Bounds& window,
                                       std::uint64_t maximum, bool& truncated) {
  std::vector<WindowBox> boxes;
  const std::vector<RoutingObstacle>& obstacles = search.geometry.obstacles;
  for (std::uint64_t i = 0; i < obstacles.size(); ++i) {
    const RoutingObstacle& obstacle = obstacles[i];
    if (obstacle.layer != search.layer || obstacle.scope == ObstacleScope::ViasOnly) continue;
    // Copper of the conductor's own net passes only when that net is a real
    // one, as the legality tests have it.
    if (search.net > 0 && obstacle.net == search.net) continue;
    if (!obstacle.bounds.valid) continue;
    const Bounds grown = Grown(obstacle.bounds, search.radius);
    if (!BoxesTouch(grown, window)) continue;
    const Point centre = BoxCentre(grown);
    boxes.push_back(WindowBox{grown, std::min(Distance(centre, start), Distance(centre, end)), i});
  }
  if (boxes.size() > maximum) {
    // Ties at the cut go to the lower obstacle index, so the kept set never
    // depends on the selection algorithm.
    const auto nearer = [](const WindowBox& a, const WindowBox& b) {
      return a.key != b.key ? a.key < b.key : a.index < b.index;
    };
    std::nth_element(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(maximum), boxes.end(), nearer);
    boxes.resize(maximum);
    std::sort(boxes.begin(), boxes.end(), [](const WindowBox& a, const WindowBox& b) { return a.index < b.index; });
    truncated = true;
  }
  return boxes;
}

std::int64_t Outward(std::int64_t value, std::int64_t centre) { return SaturatingAdd(value, value >= centre ? 1 : -1); }

// Start, end, then every grown box's corners moved 1 nm outward that no
// kept box holds strictly inside, ascending by (x, y) without repeats.
std::vector<Point> WindowNodes(Point start, Point end, const std::vector<WindowBox>& boxes) {
  std::vector<Point> corners;
  corners.reserve(4 * boxes.size());
  for (const WindowBox& box : boxes) {
    const Bounds& b = box.grown;
    const Point centre = BoxCentre(b);
    for (const Point corner :
         {Point{b.min_x, b.min_y}, Point{b.max_x, b.min_y}, Point{b.max_x, b.max_y}, Point{b.min_x, b.max_y}}) {
      const Point moved{Outward(corner.x, centre.x), Outward(corner.y, centre.y)};
      const bool covered = std::any_of(boxes.begin(), boxes.end(),
                                       [&](const WindowBox& other) { return StrictlyInside(moved, other.grown); });
      if (!covered) corners.push_back(moved);
    }
  }
  std::sort(corners.begin(), corners.end(), LessPoint);
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  std::vector<Point> nodes;
  nodes.reserve(corners.size() + 2);
  nodes.push_back(start);
  nodes.push_back(end);
  nodes.insert(nodes.end(), corners.begin(), corners.end());
  return nodes;
}

// The end's side of the visibility graph, explored breadth first one node
// at a time beside the search. A search that cannot reach the end would
// otherwise try every leg among every node the start reaches; once every
// node the end reaches is known and the start is not among them, no path
// exists. The verdicts it gathers are the search's own, through the shared
// leg cache, so the path found never depends on it.
class EndSide {
 public:
  enum class Step : std::uint8_t { Open, Closed, Joined };

  explicit EndSide(std::size_t count) : reached_(count, false) {
    reached_[1] = true;
    queue_.push_back(1);
  }

  // Closed: the end's side is complete without the start. Joined: the start
  // is on it, so the search will find a path and this side stops.
  Step Advance(Search& search, const std::vector<Point>& nodes) {
    if (joined_) return Step::Joined;
    if (head_ == queue_.size()) return Step::Closed;
    const std::size_t from = queue_[head_++];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (reached_[i] || !search.LegIsLegal(nodes[from], nodes[i], kAnyAngle)) continue;
      if (i == 0) {
        joined_ = true;
        return Step::Joined;
      }
      reached_[i] = true;
      queue_.push_back(i);
    }
    return head_ == queue_.size() ? Step::Closed : Step::Open;
  }

 private:
  std::vector<bool> reached_;
  std::vector<std::size_t> queue_;
  std::size_t head_ = 0;
  bool joined_ = false;
};

// Dijkstra from node 0 to node 1 over legs that are legal under the
// any-angle policy. A leg is tested only when it would shorten the way to
// its far node, so the visibility graph is never built in full; the end's
// side, one node per node settled, stops a search that cannot succeed.
std::vector<Point> ShortestPath(Search& search, const std::vector<Point>& nodes) {
  const std::size_t count = nodes.size();
  std::vector<double> best(count, std::numeric_limits<double>::infinity());
  std::vector<std::int64_t> previous(count, -1);
  std::vector<bool> visited(count, false);
  using Entry = std::pair<double, std::uint64_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  best[0] = 0.0;
  queue.push({0.0, 0});
  EndSide end_side(count);
  while (!queue.empty()) {
    const auto [distance, node] = queue.top();
    queue.pop();
    if (visited[node]) continue;
    visited[node] = true;
    if (node != 1 && end_side.Advance(search, nodes) == EndSide::Step::Closed) return {};
    if (node == 1) {
      std::vector<Point> path;
      for (std::int64_t at = 1; at >= 0; at = previous[static_cast<std::size_t>(at)]) {
        path.push_back(nodes[static_cast<std::size_t>(at)]);
      }
      std::reverse(path.begin(), path.end());
      return path;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (i == node || visited[i]) continue;
      const double candidate = distance + Distance(nodes[node], nodes[i]);
      if (!(candidate < best[i])) continue;
      if (!search.LegIsLegal(nodes[node], nodes[i], kAnyAngle)) continue;
      best[i] = candidate;
      previous[i] = static_cast<std::int64_t>(node);
      queue.push({candidate, i});
    }
  }
  return {};
}

}  // namespace

FreeSpacePathResult FindFreeSpacePath(const RoutingGeometry& geometry, Point start, Point end, RoutingLayer layer,
                                      std::int32_t net, std::int64_t radius, AnglePolicy policy,
                                      const FreeSpacePathOptions& options) {
  LAPWATCH_ZONE("FindFreeSpacePath");
  FreeSpacePathResult result;
  if (start == end) return result;
  Search search{geometry, layer, net, radius, {}};
  if (search.LegIsLegal(start, end, policy)) {
    result.path = {start, end};
    return result;
  }
  if (policy != kAnyAngle || options.window_percents.empty()) return result;

  const double distance = Distance(start, end);
  for (const std::int32_t percent : options.window_percents) {
    ++result.windows;
    const std::int64_t margin = WindowMargin(radius, percent, distance);
    const Bounds window{
        SaturatingAdd(std::min(start.x, end.x), -margin), SaturatingAdd(std::min(start.y, end.y), -margin),
        SaturatingAdd(std::max(start.x, end.x), margin), SaturatingAdd(std::max(start.y, end.y), margin), true};
    const std::vector<WindowBox> boxes =
        WindowObstacles(search, start, end, window, options.maximum_obstacles, result.truncated);
    result.obstacles = boxes.size();
    const std::vector<Point> nodes = WindowNodes(start, end, boxes);
    result.nodes = nodes.size();
    std::vector<Point> path = ShortestPath(search, nodes);
    if (!path.empty()) {
      result.path = std::move(path);
      return result;
    }
  }
  return result;
}

std::string BoundedBy(const FreeSpacePathResult& result) {
  if (!result.truncated) return {};
  return " (within a bounded search: the obstacle set was truncated after " + std::to_string(result.obstacles) +
         " across " + std::to_string(result.windows) + " window(s), so this is not proof that no path exists)";
}

}  // namespace router::routing
