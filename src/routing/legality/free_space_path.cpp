#include "routing/legality/free_space_path.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/parallel_work.h"
#include "core/saturating.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/free_space_legs.h"
#include "routing/legality/free_space_ways.h"
#include "routing/legality/free_space_window_helpers.h"
#include "routing/legality/obstacle_index.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

using namespace free_space;

struct WindowBox {
  Bounds grown;
  double key = 0.0;
  std::uint64_t index = 0;  // in the geometry's obstacle list
};

bool StrictlyInside(Point point, const Bounds& box) {
  return box.min_x < point.x && point.x < box.max_x && box.min_y < point.y && point.y < box.max_y;
}

// Whether a kept box holds the point strictly inside: from a grid of the
// boxes when there are enough of them to pay for it (a point strictly
// inside a box lies in a cell the box reaches), else from every box.
class CoverTest {
 public:
  CoverTest(const std::vector<WindowBox>& boxes, bool scan) : boxes_(boxes) {
    if (scan || boxes.size() < kGridFrom) return;
    std::vector<Bounds> grown;
    grown.reserve(boxes.size());
    for (const WindowBox& box : boxes) grown.push_back(box.grown);
    grid_ = PlaneGrid(grown, std::vector<std::uint32_t>(boxes.size(), 0));
  }

  // Calls visit(k) for kept boxes k that may meet `query`, nearby ones only
  // where `keep(cell box)` lets them by; each at most once per list, and
  // perhaps in several lists. visit returns false to stop.
  template <typename Keep, typename Visit>
  void ForBoxesNear(const Bounds& query, Keep&& keep, Visit&& visit) const {
    if (grid_.count == 0) {
      for (std::uint32_t k = 0; k < boxes_.size(); ++k) {
        if (!visit(k)) return;
      }
      return;
    }
    grid_.ForListsNear(
        0, query, [&](std::uint64_t column, std::uint64_t row) { return keep(grid_.CellBox(column, row)); },
        [&](const std::uint32_t* first, const std::uint32_t* last) {
          for (const std::uint32_t* k = first; k != last; ++k) {
            if (!visit(*k)) return false;
          }
          return true;
        });
  }

  [[nodiscard]] bool Covered(Point point) const {
    if (grid_.count == 0) {
      return std::any_of(boxes_.begin(), boxes_.end(),
                         [&](const WindowBox& box) { return StrictlyInside(point, box.grown); });
    }
    bool covered = false;
    grid_.ForListsNear(
        0, Bounds{point.x, point.y, point.x, point.y, true}, [](std::uint64_t, std::uint64_t) { return true; },
        [&](const std::uint32_t* first, const std::uint32_t* last) {
          covered = std::any_of(first, last, [&](std::uint32_t i) { return StrictlyInside(point, boxes_[i].grown); });
          return !covered;
        });
    return covered;
  }

 private:
  static constexpr std::size_t kGridFrom = 32;

  const std::vector<WindowBox>& boxes_;
  PlaneGrid grid_;
};

// The window's nodes, start and end first, then the corners ascending by
// (x, y); and for each corner the kept boxes it was taken from, by their
// places in the kept list (so by ascending obstacle index): node k's are
// owners[owner_starts[k] .. owner_starts[k + 1]).
struct WindowGraph {
  std::vector<Point> nodes;
  std::vector<std::uint32_t> owner_starts;
  std::vector<std::uint32_t> owners;
};

constexpr std::uint32_t kNoBlocker = std::numeric_limits<std::uint32_t>::max();

struct Search {
  const RoutingGeometry& geometry;
  RoutingLayer layer;
  std::int32_t net;
  std::int64_t radius;
  // Every obstacle, corner and node examined by brute force, for the tests'
  // reference: the indexes must change nothing.
  bool scan = false;
  LegVerdicts verdicts;
  // The outline edges near the window's nodes, for their legs' outline
  // tests; none gathered for the scan.
  OutlineNearRegion outline_near;
  // Of the window searched: its kept boxes, their obstacles' own boxes side
  // by side (the first test of nearly every leg reads them, and the
  // obstacles themselves lie far apart), their grid, its graph, for each
  // node the last kept box found to block a leg of it, and for each box the
  // last walk that looked at it.
  const std::vector<WindowBox>* boxes = nullptr;
  std::vector<Bounds> kept_bounds;
  bool kept_bounds_fit = false;  // every kept box within LegReachOfBox's limit
  // For each kept box, its obstacle's upright test at a nanometre less than
  // the radius, and whether the obstacle is its box: most legs are settled
  // from these without the obstacle's own record.
  std::vector<UprightTest> kept_upright;
  std::vector<std::uint8_t> kept_is_box;
  const CoverTest* cover = nullptr;
  const WindowGraph* graph = nullptr;
  std::vector<std::uint32_t> blockers;
  std::vector<std::uint32_t> looked;
  std::uint32_t walk = 0;
  const RoutingControl* stop = nullptr;  // the options' stop
  bool stopped = false;                  // it ended a walk part-way
  // Among windows searched at once: the first of them known to have found a
  // path, and this one's place, after which its own answer is not wanted.
  const std::atomic<std::size_t>* first_found = nullptr;
  std::size_t place = 0;

  [[nodiscard]] bool GivesUp() const {
    return (stop != nullptr && stop->Cancelled()) ||
           (first_found != nullptr && first_found->load(std::memory_order_relaxed) < place);
  }

  bool StraightIsLegal(Point p, Point q, AnglePolicy policy) const {
    if (p == q) return true;
    const Leg leg = OrderedLeg(p, q);
    return IsRoutingSegmentLegal(geometry, leg.a, leg.b, layer, net, radius, policy);
  }

  bool LegIsLegal(std::size_t i, std::size_t j) {
    return verdicts.Legal(i, j, [&](std::size_t p, std::size_t q, const Leg& leg) {
      if (!scan && BlockedByKnownObstacle(p, q, leg)) return false;
      return IsRoutingSegmentLegal(geometry, leg.a, leg.b, layer, net, radius, kAnyAngle, scan ? nullptr : &outline_near);
    });
  }

  // Nearly every leg a search classifies is blocked, most often by the
  // obstacle that last blocked a leg of either end, or by the one a corner
  // at its end was taken from. Each kept obstacle is one the legality test
  // weighs (its layer, another net, not for vias only), and its extra
  // clearance is never negative, so a leg closer than the radius to its
  // shape is refused by the full test too; a nanometre less than the radius
  // keeps that so where a polygon edge is met exactly at the distance.
  // An obstacle's shape lies in its box, so one whose box misses the leg's
  // box grown by the radius cannot come that close.
  bool BlockedByKnownObstacle(std::size_t i, std::size_t j, const Leg& leg) {
    if (radius <= 0 || graph == nullptr || boxes->size() >= kNoBlocker) return false;
    const Bounds reach{SaturatingAdd(std::min(leg.a.x, leg.b.x), -radius),
                       SaturatingAdd(std::min(leg.a.y, leg.b.y), -radius),
                       SaturatingAdd(std::max(leg.a.x, leg.b.x), radius),
                       SaturatingAdd(std::max(leg.a.y, leg.b.y), radius), true};
    const LegAxes axes = AxesOf(leg);
    const bool fitting = kept_bounds_fit && axes.usable && DistanceWithinAxesLimit(radius - 1);
    // The obstacle's own shape, for the few boxes the leg comes near.
    const auto closer = [&](std::uint32_t kept, BoxReach box_reach) __attribute__((noinline)) {
      const RoutingObstacle& obstacle = geometry.obstacles[(*boxes)[kept].index];
      const bool near = (box_reach == BoxReach::Near && obstacle.shape == ObstacleShape::Box) ||
                        NearUprightObstacle(axes, obstacle, radius - 1) ||
                        LegCloserThanToObstacle(leg, obstacle, radius - 1);
      if (!near) return false;
      blockers[i] = blockers[j] = kept;
      return true;
    };
    // Most boxes asked about are clear of the leg: those are passed over
    // here, in the loops that ask, without a call.
    const auto blocks = [&](std::uint32_t kept) __attribute__((always_inline)) {
      const Bounds& bounds = kept_bounds[kept];
      if (!BoxesTouch(reach, bounds)) return false;
      const UprightTest& upright = kept_upright[kept];
      if (axes.usable && upright.centre.valid) {
        // Near is NearUprightObstacle's own answer; a leg clear of the
        // grown centre line is farther than the radius from the shape.
        const BoxReach line_reach = FittingLegReachOfBox(axes, upright.centre, upright.distance);
        if (line_reach == BoxReach::Near) {
          blockers[i] = blockers[j] = kept;
          return true;
        }
        if (line_reach == BoxReach::Clear) return false;
      }
      const BoxReach box_reach =
          fitting ? FittingLegReachOfBox(axes, bounds, radius - 1) : LegReachOfBox(axes, bounds, radius - 1);
      if (box_reach == BoxReach::Clear) return false;
      if (box_reach == BoxReach::Near && kept_is_box[kept] != 0) {
        blockers[i] = blockers[j] = kept;
        return true;
      }
      return closer(kept, box_reach);
    };
    // The last blocker first: it blocks most of the legs it is asked about,
    // and which obstacle refuses a leg changes no verdict.
    for (const std::size_t end : {i, j}) {
      if (blockers[end] != kNoBlocker && blocks(blockers[end])) return true;
    }
    for (const std::size_t end : {i, j}) {
      for (std::uint32_t k = graph->owner_starts[end]; k < graph->owner_starts[end + 1]; ++k) {
        if (blocks(graph->owners[k])) return true;
      }
    }
    return BlockedByKeptObstacle(leg, blocks);
  }

  // The kept boxes along the leg, from the cells its line crosses (with a
  // nanometre or two to spare for the rounding): the test above for each,
  // until one blocks. The full test is left only the legs no kept obstacle
  // blocks, and those are few.
  template <typename Blocks>
  bool BlockedByKeptObstacle(const Leg& leg, Blocks&& blocks) {
    if (++walk == 0) {
      std::fill(looked.begin(), looked.end(), 0);
      walk = 1;
    }
    const double ax = static_cast<double>(leg.a.x);
    const double ay = static_cast<double>(leg.a.y);
    const double dx = static_cast<double>(leg.b.x) - ax;
    const double dy = static_cast<double>(leg.b.y) - ay;
    const double slack = 2.0 * std::sqrt(dx * dx + dy * dy);
    const auto crossed = [&](const Bounds& cell) {
      const double half_x = 0.5 * (static_cast<double>(cell.max_x) - static_cast<double>(cell.min_x));
      const double half_y = 0.5 * (static_cast<double>(cell.max_y) - static_cast<double>(cell.min_y));
      const double centre_x = static_cast<double>(cell.min_x) + half_x - ax;
      const double centre_y = static_cast<double>(cell.min_y) + half_y - ay;
      return std::abs(dy * centre_x - dx * centre_y) <= std::abs(dy) * half_x + std::abs(dx) * half_y + slack;
    };
    const Bounds box{std::min(leg.a.x, leg.b.x), std::min(leg.a.y, leg.b.y), std::max(leg.a.x, leg.b.x),
                     std::max(leg.a.y, leg.b.y), true};
    bool blocked = false;
    cover->ForBoxesNear(box, crossed, [&](std::uint32_t k) {
      if (looked[k] == walk) return true;
      looked[k] = walk;
      blocked = blocks(k);
      return !blocked;
    });
    return blocked;
  }
};

// A search of `like`'s geometry, layer, net and radius with nothing of a
// window yet, for a window, or a window's end side, searched on another
// thread with verdicts of its own.
Search FreshSearch(const Search& like, const RoutingControl* stop, const std::atomic<std::size_t>* first_found,
                   std::size_t place) {
  return Search{like.geometry, like.layer, like.net, like.radius, like.scan, {}, {}, nullptr, {}, false, {}, {},
                nullptr, nullptr, {}, {}, 0, stop, false, first_found, place};
}

Point BoxCentre(const Bounds& box) {
  return Point{static_cast<std::int64_t>((Int128{box.min_x} + box.max_x) / 2),
               static_cast<std::int64_t>((Int128{box.min_y} + box.max_y) / 2)};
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
// Ascending, each once: every obstacle of the search's layer whose box the
// window grown by the radius can touch, from the layer index when it is
// current, else every obstacle. The caller's own tests decide.
std::vector<std::uint64_t> ObstaclesNearWindow(const Search& search, const Bounds& window) {
  const RoutingGeometry& geometry = search.geometry;
  std::vector<std::uint64_t> near;
  if (search.scan || geometry.layer_index.count != geometry.obstacles.size()) {
    near.resize(geometry.obstacles.size());
    for (std::uint64_t i = 0; i < near.size(); ++i) near[i] = i;
    return near;
  }
  geometry.layer_index.ForLists(search.layer, Grown(window, search.radius),
                                [&](const std::uint32_t* first, const std::uint32_t* last) {
                                  near.insert(near.end(), first, last);
                                });
  std::sort(near.begin(), near.end());
  near.erase(std::unique(near.begin(), near.end()), near.end());
  return near;
}

std::vector<WindowBox> WindowObstacles(const Search& search, Point start, Point end, const Bounds& window,
                                       std::uint64_t maximum, bool& truncated) {
  std::vector<WindowBox> boxes;
  const std::vector<RoutingObstacle>& obstacles = search.geometry.obstacles;
  for (const std::uint64_t i : ObstaclesNearWindow(search, window)) {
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

// The box of the nodes grown by the radius, which holds every leg's box
// among them grown so (unsaturated, as a leg's own test grows it); invalid
// when it would not fit.
Bounds LegsRegion(const std::vector<Point>& nodes, std::int64_t radius) {
  if (radius <= 0 || nodes.empty()) return Bounds{};
  Bounds box{nodes[0].x, nodes[0].y, nodes[0].x, nodes[0].y, true};
  for (const Point& node : nodes) box.Include(node);
  Bounds grown{0, 0, 0, 0, true};
  if (__builtin_sub_overflow(box.min_x, radius, &grown.min_x) || __builtin_sub_overflow(box.min_y, radius, &grown.min_y) ||
      __builtin_add_overflow(box.max_x, radius, &grown.max_x) || __builtin_add_overflow(box.max_y, radius, &grown.max_y)) {
    return Bounds{};
  }
  return grown;
}

// Start, end, then every grown box's corners moved 1 nm outward that no
// kept box holds strictly inside, ascending by (x, y) without repeats, each
// with the kept boxes it was taken from.
WindowGraph WindowNodes(Point start, Point end, const std::vector<WindowBox>& boxes, const CoverTest& cover) {
  struct Corner {
    Point point;
    std::uint32_t box = 0;  // its place in `boxes`
  };
  std::vector<Corner> corners;
  corners.reserve(4 * boxes.size());
  for (std::uint32_t k = 0; k < boxes.size(); ++k) {
    const Bounds& b = boxes[k].grown;
    const Point centre = BoxCentre(b);
    for (const Point corner :
         {Point{b.min_x, b.min_y}, Point{b.max_x, b.min_y}, Point{b.max_x, b.max_y}, Point{b.min_x, b.max_y}}) {
      const Point moved{Outward(corner.x, centre.x), Outward(corner.y, centre.y)};
      if (!cover.Covered(moved)) corners.push_back(Corner{moved, k});
    }
  }
  std::sort(corners.begin(), corners.end(), [](const Corner& a, const Corner& b) {
    return a.point != b.point ? LessPoint(a.point, b.point) : a.box < b.box;
  });
  WindowGraph graph;
  graph.nodes.reserve(corners.size() + 2);
  graph.nodes.push_back(start);
  graph.nodes.push_back(end);
  graph.owner_starts.reserve(corners.size() + 3);
  graph.owner_starts.assign(3, 0);
  graph.owners.reserve(corners.size());
  for (const Corner& corner : corners) {
    if (graph.nodes.size() == 2 || graph.nodes.back() != corner.point) {
      graph.nodes.push_back(corner.point);
      graph.owner_starts.push_back(graph.owner_starts.back());
    }
    const bool first_owner = graph.owner_starts[graph.owner_starts.size() - 2] == graph.owner_starts.back();
    if (first_owner || graph.owners.back() != corner.box) {
      graph.owners.push_back(corner.box);
      ++graph.owner_starts.back();
    }
  }
  return graph;
}

// The end's side of the visibility graph, explored breadth first one node
// at a time beside the search, asking a share of the legs the search has
// asked. A search that cannot reach the end would otherwise try every leg
// among every node the start reaches; once every node the end reaches is
// known and the start is not among them, no path exists. The verdicts it
// gathers are the search's own, through the shared leg verdicts, and it can
// only stop a search that would fail, so the path found never depends on it
// (nor on whether it is explored beside the search, see EndSideBeside).
// The end's side may ask one leg for every this many the search asked: on
// the demo boards, half as many legs as the search asks classified the
// fewest legs in all.
constexpr std::uint64_t kEndSideShare = 2;

class EndSide {
 public:
  enum class Step : std::uint8_t { Open, Closed, Joined };

  explicit EndSide(std::size_t count) : reached_(count, 0) {
    reached_[1] = 1;
    queue_.push_back(1);
  }

  // Closed: the end's side is complete without the start. Joined: the start
  // is on it, so the search will find a path and this side stops. Once
  // `quit` is set it stops part-way, Open, and is not to be advanced again.
  Step Advance(Search& search, const std::vector<Point>& nodes, const std::atomic<bool>* quit = nullptr) {
    if (joined_) return Step::Joined;
    if (head_ == queue_.size()) return Step::Closed;
    const std::size_t from = queue_[head_++];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (quit != nullptr && i % kLegsPerQuitCheck == 0 && quit->load(std::memory_order_relaxed)) return Step::Open;
      if (reached_[i]) continue;
      ++asked_;
      if (!search.LegIsLegal(from, i)) continue;
      if (i == 0) {
        joined_ = true;
        return Step::Joined;
      }
      reached_[i] = 1;
      queue_.push_back(i);
    }
    return head_ == queue_.size() ? Step::Closed : Step::Open;
  }

  // Advances while it has asked no more than its share of `asked`, the legs
  // the search asked; false when the end's side turned out closed.
  bool KeepUp(Search& search, const std::vector<Point>& nodes, std::uint64_t asked) {
    while (!joined_ && asked_ <= asked / kEndSideShare) {
      if (Advance(search, nodes) == Step::Closed) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kLegsPerQuitCheck = 64;

  std::vector<std::uint8_t> reached_;
  std::vector<std::size_t> queue_;
  std::size_t head_ = 0;
  bool joined_ = false;
  std::uint64_t asked_ = 0;  // legs asked, whatever the verdicts already known
};

// The end's side explored on a thread of its own beside a long search, in
// place of its share of the search's own thread: the search then asks
// only its own legs, and a search that cannot succeed ends once the end's
// side is known, however many legs that took. The side keeps verdicts of
// its own, so the search's path is the one it finds alone.
struct EndSideBeside {
  std::atomic<bool> closed{false};  // the end's side is complete without the start
  std::atomic<bool> done{false};    // the search ended: the side stops
};

// The end's side of `nodes` explored on `side`, readied for their window,
// until it is known or `beside` is done.
void ExploreEndSide(Search& side, const std::vector<Point>& nodes, EndSideBeside& beside) {
  EndSide end_side(nodes.size());
  while (!beside.done.load(std::memory_order_relaxed) && !side.GivesUp()) {
    const EndSide::Step step = end_side.Advance(side, nodes, &beside.done);
    if (step == EndSide::Step::Joined) return;
    if (step == EndSide::Step::Closed) {
      beside.closed.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

// Dijkstra from node 0 to node 1 over legs that are legal under the
// any-angle policy. Ways leave the queue shortest first and a leg is tested
// only when its way is the shortest one left to its far node, so most legs
// of the visibility graph are never classified. Each node is reached over
// the shortest legal way, from the earliest settled node among equals: the
// path a search testing every leg that shortens a way would find. The end's
// side, kept up with the search or explored `beside` it, stops a search
// that cannot succeed.
std::vector<Point> ShortestPath(Search& search, const std::vector<Point>& nodes,
                                const EndSideBeside* beside = nullptr) {
  const std::size_t count = nodes.size();
  std::vector<std::int64_t> previous(count, -1);
  std::vector<std::uint8_t> settled(count, 0);
  std::vector<WaysOut> sources;
  WayQueue queue;
  const NodeCells cells(nodes, search.scan);
  EndSide end_side(count);

  // The next way out of source `rank` to a node not settled, if any is left.
  const auto next_way = [&](std::uint32_t rank) -> std::optional<Way> {
    WaysOut& out = sources[rank];
    while (true) {
      while (out.next < out.ordered.size() && settled[out.ordered[out.next].second]) ++out.next;
      if (out.next < out.ordered.size()) break;
      if (!OrderNextWays(out, nodes, cells, settled)) {
        out.ordered = {};
        out.gathered = {};
        return std::nullopt;
      }
    }
    const KeyedWay way = out.ordered[out.next++];
    return Way::Of(way.first, way.second, rank);
  };
  std::uint64_t asked = 0;  // legs the search itself asked
  // Settles `node` at `distance` and queues its nearest way out.
  const auto arrive = [&](std::uint32_t node, double distance) {
    settled[node] = 1;
    sources.push_back(WaysOut{node, distance, {}, 0, {}, 0, false});
    if (const std::optional<Way> next = next_way(static_cast<std::uint32_t>(sources.size() - 1))) queue.Push(*next);
  };

  arrive(0, 0.0);
  // The stop is looked at every so many turns: a turn is a leg's verdict at
  // most, and the search ends well within a millisecond of it.
  constexpr std::uint64_t kTurnsPerStopCheck = 64;
  std::uint64_t turns = 0;
  while (!queue.Empty()) {
    if (++turns % kTurnsPerStopCheck == 0) {
      if (search.GivesUp()) {
        search.stopped = true;
        return {};
      }
      if (beside != nullptr && beside->closed.load(std::memory_order_relaxed)) return {};
    }
    if (beside == nullptr && !end_side.KeepUp(search, nodes, asked)) return {};
    const Way way = queue.Top();
    const std::uint32_t from = sources[way.Rank()].node;
    if (const std::optional<Way> next = next_way(way.Rank())) {
      queue.ReplaceTop(*next);
    } else {
      queue.Pop();
    }
    // Nearly every leg is refused, so the next turn most likely takes the
    // way now on top: its source's ways, far apart in memory, are fetched
    // while this leg is tested rather than waited for then.
    if (!queue.Empty()) {
      const WaysOut& coming = sources[queue.Top().Rank()];
      __builtin_prefetch(coming.ordered.data() + coming.next);
    }
    const std::uint32_t far = way.Far();
    if (settled[far]) continue;
    ++asked;
    if (!search.LegIsLegal(from, far)) continue;
    previous[far] = from;
    if (far == 1) {
      std::vector<Point> path;
      for (std::int64_t at = 1; at >= 0; at = previous[static_cast<std::size_t>(at)]) {
        path.push_back(nodes[static_cast<std::size_t>(at)]);
      }
      std::reverse(path.begin(), path.end());
      return path;
    }
    arrive(far, way.Length());
  }
  return {};
}

}  // namespace

namespace {

// Whether two windows kept the same obstacles: each keeps them in index
// order, and an obstacle's box and distance follow from it and the search.
bool SameObstacles(const std::vector<WindowBox>& a, const std::vector<WindowBox>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const WindowBox& x, const WindowBox& y) { return x.index == y.index; });
}

// What one window's search left.
struct WindowOutcome {
  std::vector<Point> path;  // empty when none was found
  std::uint64_t nodes = 0;
  std::uint64_t legs = 0;  // the straight one included
  bool stopped = false;
};

// Readies `search` for the window of `boxes`, whose cover and graph of
// corners are given; the verdicts of an earlier window it held for nodes
// this one shares are kept.
void ReadyWindow(Search& search, const std::vector<WindowBox>& boxes, const CoverTest& cover,
                 const WindowGraph& graph) {
  const RoutingGeometry& geometry = search.geometry;
  const std::vector<Point>& nodes = graph.nodes;
  if (!search.scan) search.outline_near = GatherOutlineNear(geometry, LegsRegion(nodes, search.radius));
  search.boxes = &boxes;
  search.kept_bounds.clear();
  for (const WindowBox& box : boxes) search.kept_bounds.push_back(geometry.obstacles[box.index].bounds);
  search.kept_bounds_fit = std::all_of(search.kept_bounds.begin(), search.kept_bounds.end(), BoxWithinAxesLimit);
  search.kept_upright.clear();
  search.kept_is_box.clear();
  for (const WindowBox& box : boxes) {
    const RoutingObstacle& obstacle = geometry.obstacles[box.index];
    search.kept_upright.push_back(UprightTestOf(obstacle, search.radius - 1));
    search.kept_is_box.push_back(obstacle.shape == ObstacleShape::Box ? 1 : 0);
  }
  search.cover = &cover;
  search.graph = &graph;
  search.blockers.assign(nodes.size(), kNoBlocker);
  search.looked.assign(boxes.size(), 0);
  search.walk = 0;
  search.verdicts.Start(nodes);
  search.verdicts.Set(0, 1, false);  // the straight leg, refused before any window under this same policy
}

// The corners of a window from which its search may have the end's side
// explored beside it. The threads for it are few, and the searches a
// realisation pass waits for are the widest windows' (kit-dev's net 97:
// 1,800 to 2,100 corners, 0.1 to 0.2 s each); with every window of 256
// obstacles or more taking one, the burst of a pass's first tries had
// them all, and the hand-off gained a third as much.
constexpr std::size_t kEndSideBesideFrom = 1500;

// The shortest path through the graph of corners of `boxes`, a window's
// kept obstacles; the verdicts of an earlier window `search` held for
// nodes this one shares are kept. With `side_thread`, a wide window's end
// side is explored on a thread of its own when the process has one to
// spare.
WindowOutcome SearchWindow(Search& search, Point start, Point end, const std::vector<WindowBox>& boxes,
                           bool side_thread = false) {
  const CoverTest cover(boxes, search.scan);
  const WindowGraph graph = WindowNodes(start, end, boxes, cover);
  const std::vector<Point>& nodes = graph.nodes;
  WindowOutcome outcome;
  outcome.nodes = nodes.size();
  ReadyWindow(search, boxes, cover, graph);
  std::optional<WindowHelpers> side_helper;
  if (side_thread && !search.scan && nodes.size() >= kEndSideBesideFrom) {
    side_helper.emplace(1, WindowHelpers::Budget::EndSides);
  }
  if (side_helper && side_helper->Taken() > 0) {
    EndSideBeside beside;
    RunIndexed(2, 2, [&](std::size_t k) {
      if (k == 0) {
        // The side stops with the search, also one that throws.
        const struct Done {
          EndSideBeside& beside;
          ~Done() { beside.done.store(true, std::memory_order_relaxed); }
        } done{beside};
        outcome.path = ShortestPath(search, nodes, &beside);
        return;
      }
      if (beside.done.load(std::memory_order_relaxed)) return;
      Search side = FreshSearch(search, search.stop, search.first_found, search.place);
      ReadyWindow(side, boxes, cover, graph);
      ExploreEndSide(side, nodes, beside);
      // Once the end's side is known, the thread is another search's to take.
      side_helper.reset();
    });
  } else {
    outcome.path = ShortestPath(search, nodes);
  }
  search.boxes = nullptr;
  search.cover = nullptr;
  search.graph = nullptr;
  outcome.legs = 1 + search.verdicts.Classified();
  outcome.stopped = search.stopped;
  return outcome;
}

// Takes a searched window's outcome into `result`: whether it ends the
// search, stopped or with a path.
bool Settles(WindowOutcome& outcome, FreeSpacePathResult& result) {
  result.nodes = outcome.nodes;
  result.legs = outcome.legs;
  if (outcome.stopped) {
    result.stopped = true;
    return true;
  }
  if (outcome.path.empty()) return false;
  result.path = std::move(outcome.path);
  return true;
}

// The window `percent` gives round the two points.
Bounds WindowAround(Point start, Point end, std::int64_t radius, std::int32_t percent, double distance) {
  const std::int64_t margin = WindowMargin(radius, percent, distance);
  return Bounds{SaturatingAdd(std::min(start.x, end.x), -margin), SaturatingAdd(std::min(start.y, end.y), -margin),
                SaturatingAdd(std::max(start.x, end.x), margin), SaturatingAdd(std::max(start.y, end.y), margin),
                true};
}

// The kept obstacles of the widest window searched, from which windows are
// searched at once: below it, a window takes a few milliseconds at most,
// and searching the wider ones beside it would mostly be work for nothing.
constexpr std::size_t kWindowsAtOnceFrom = 256;

// The windows in turn, each wider than the one before, until one holds a
// path. Where the caller lets windows go at once and that pays, they are
// searched each on a thread first: the result is the one of the windows in
// turn, but for `legs`, which is then the last window's own work without
// the verdicts an earlier window would have handed it. Windows after one
// that found a path stop.
FreeSpacePathResult SearchWindows(Search& base, Point start, Point end, double distance,
                                  const FreeSpacePathOptions& options, FreeSpacePathResult result) {
  struct Window {
    std::vector<WindowBox> boxes;
    bool truncated = false;
    bool searched = false;  // not the same obstacles as the window searched before it
    WindowOutcome outcome;
  };
  std::vector<Window> windows(options.window_percents.size());
  // A window's obstacles, and whether they differ from those of the last
  // window searched: a wider window that keeps the same obstacles as the
  // last one builds the same graph of corners, whose legs the geometry
  // judges as before, and would find no path again after the same legs.
  // Where the nearest obstacles fill the first window's quota, the wider
  // ones keep them again, and the longest refusals of video's shove
  // searched the same graph three times over.
  std::optional<std::size_t> last_searched;
  const auto keep = [&](std::size_t w) {
    Window& window = windows[w];
    window.boxes = WindowObstacles(base, start, end,
                                   WindowAround(start, end, base.radius, options.window_percents[w], distance),
                                   options.maximum_obstacles, window.truncated);
    window.searched = !last_searched || !SameObstacles(window.boxes, windows[*last_searched].boxes);
    if (window.searched) last_searched = w;
  };
  bool at_once = false;
  std::optional<WindowHelpers> helpers;
  std::vector<std::size_t> searched;
  if (options.window_threads > 1 && windows.size() > 1) {
    for (std::size_t w = 0; w < windows.size(); ++w) {
      keep(w);
      if (windows[w].searched) searched.push_back(w);
    }
    const bool worth = searched.size() >= 2 && windows[searched.back()].boxes.size() >= kWindowsAtOnceFrom;
    helpers.emplace(worth ? std::min<std::uint64_t>(options.window_threads, searched.size()) - 1 : 0);
    at_once = helpers->Taken() > 0;
  }
  std::atomic<std::size_t> first_found{windows.size()};
  const auto search_window = [&](std::size_t k) {
    const std::size_t w = searched[k];
    if (first_found.load() < w) return;
    if (CancelRequested(options.stop)) {
      windows[w].outcome.stopped = true;
      return;
    }
    Search own = FreshSearch(base, options.stop, &first_found, w);
    windows[w].outcome = SearchWindow(own, start, end, windows[w].boxes, true);
    if (windows[w].outcome.path.empty()) return;
    std::size_t seen = first_found.load();
    while (w < seen && !first_found.compare_exchange_weak(seen, w)) {
    }
  };
  if (at_once) RunIndexed(searched.size(), 1 + helpers->Taken(), search_window);
  const bool kept_all = helpers.has_value();
  for (std::size_t w = 0; w < windows.size(); ++w) {
    Window& window = windows[w];
    if (!at_once && CancelRequested(options.stop)) {
      result.stopped = true;
      return result;
    }
    ++result.windows;
    if (!kept_all) keep(w);
    result.obstacles = window.boxes.size();
    if (window.truncated) result.truncated = true;
    if (!window.searched) continue;
    if (!at_once) window.outcome = SearchWindow(base, start, end, window.boxes, options.window_threads > 1);
    ++result.windows_searched;
    if (Settles(window.outcome, result)) return result;
  }
  return result;
}

FreeSpacePathResult FindPath(const RoutingGeometry& geometry, Point start, Point end, RoutingLayer layer,
                             std::int32_t net, std::int64_t radius, AnglePolicy policy,
                             const FreeSpacePathOptions& options, bool scan) {
  FreeSpacePathResult result;
  if (start == end) return result;
  Search search{geometry, layer, net, radius, scan, {}, {}, nullptr, {}, false, {}, {}, nullptr, nullptr, {}, {}, 0,
                options.stop, false};
  result.legs = 1;
  if (search.StraightIsLegal(start, end, policy)) {
    result.path = {start, end};
    return result;
  }
  if (policy != kAnyAngle || options.window_percents.empty()) return result;

  return SearchWindows(search, start, end, Distance(start, end), options, std::move(result));
}

}  // namespace

FreeSpacePathResult FindFreeSpacePath(const RoutingGeometry& geometry, Point start, Point end, RoutingLayer layer,
                                      std::int32_t net, std::int64_t radius, AnglePolicy policy,
                                      const FreeSpacePathOptions& options) {
  LAPWATCH_ZONE("FindFreeSpacePath");
  return FindPath(geometry, start, end, layer, net, radius, policy, options, false);
}

namespace detail {

FreeSpacePathResult FindFreeSpacePathByScan(const RoutingGeometry& geometry, Point start, Point end,
                                            RoutingLayer layer, std::int32_t net, std::int64_t radius,
                                            AnglePolicy policy, const FreeSpacePathOptions& options) {
  return FindPath(geometry, start, end, layer, net, radius, policy, options, true);
}

}  // namespace detail

std::string BoundedBy(const FreeSpacePathResult& result) {
  if (!result.truncated) return {};
  return " (within a bounded search: the obstacle set was truncated after " + std::to_string(result.obstacles) +
         " across " + std::to_string(result.windows) + " window(s), so this is not proof that no path exists)";
}

}  // namespace router::routing
