/*
 * Routes several component joins so that their new copper also keeps clear of each other, by a
 * best-first search over sets of routes. Each join is first routed alone on the unchanged board.
 * The cheapest set is then taken, conflicts between its different nets are listed, and the first
 * conflict is split into two discs. Each disc goes to one of the two joins, which is routed again
 * to form a child set in the queue. The first set taken without conflicts is the answer; the node
 * bound or an empty queue ends the search without one.
 */
#include "routing/repair/joint_repair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "routing/grid/maze_router.h"
#include "routing/legality/distance_kernels.h"
#include "routing/model/routing_scope.h"
#include "routing/repair/joint_repair_internal.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {
namespace {

// RouteTask thus runs at most nine searches: the first, then eight with a growing list of
// forbidden via points.
constexpr std::uint64_t kViaRetries = 8;

// Floating point, because squared coordinate differences beyond about 3.0e9 would overflow 64-bit
// integers.
struct ExtendedPoint {
  long double x = 0.0L;
  long double y = 0.0L;
};

ExtendedPoint Extended(Point point) {
  return ExtendedPoint{static_cast<long double>(point.x), static_cast<long double>(point.y)};
}

// The projection of p onto the segment, clamped to it; the segment's start
// when it has no length.
ExtendedPoint ClosestOnSegment(ExtendedPoint p, Point start, Point end) {
  const ExtendedPoint a = Extended(start);
  const long double dx = static_cast<long double>(end.x) - a.x;
  const long double dy = static_cast<long double>(end.y) - a.y;
  const long double squared = dx * dx + dy * dy;
  // Vias arrive here with equal ends, so this also prevents a division by zero.
  if (squared == 0.0L) return a;
  // For p = (130, 40) and a segment from (0, 0) to (100, 0), t is 13000 / 10000 = 1.3, clamped to
  // 1, which gives (100, 0).
  const long double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / squared, 0.0L, 1.0L);
  return ExtendedPoint{a.x + t * dx, a.y + t * dy};
}

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
Point Rounded(ExtendedPoint point) { return Point{std::llroundl(point.x), std::llroundl(point.y)}; }

// The two flags follow the piece's kind: a track piece sets the first, a via the second.
SkeletonDisc DiscFor(const CopperPiece& piece, Point centre, std::int64_t radius) {
  return SkeletonDisc{centre, radius, !piece.is_via, piece.is_via, std::nullopt};
}

// Sum of segment lengths plus the via cost of every via.
std::uint64_t RouteCost(const RoutePreview& route, const RoutingConfig& config) {
  // Lengths and via_cost share one sum, so via_cost is the track length a via is worth: segments
  // of 1000 and 500 plus one via at 2000 cost 3500.
  std::uint64_t cost = 0;
  for (const RouteSegment& segment : route.segments) {
    cost += static_cast<std::uint64_t>(RouteSegmentLengthNm(segment.start, segment.end));
  }
  return cost + route.vias.size() * config.via_cost;
}

// One candidate set of routes. Both vectors are indexed by position among the routable tasks, not
// by task index, and cost stays the sum of RouteCost over routes.
struct SearchNode {
  std::vector<std::vector<SkeletonDisc>> constraints;  // per routable task
  std::vector<RoutePreview> routes;                    // per routable task
  std::uint64_t cost = 0;
  std::uint64_t sequence = 0;  // 0 for the root, then in push order
};

// Min-heap order: cheaper first, then older.
struct NodeGreater {
  // Sequences differ between queued nodes, so equal costs still have a fixed order and the search
  // repeats exactly for the same routes.
  bool operator()(const SearchNode& a, const SearchNode& b) const {
    return a.cost != b.cost ? a.cost > b.cost : a.sequence > b.sequence;
  }
};

RoutePreview Joined(const std::vector<RoutePreview>& routes) {
  RoutePreview joined;
  for (const RoutePreview& route : routes) {
    joined.segments.insert(joined.segments.end(), route.segments.begin(), route.segments.end());
  }
  for (const RoutePreview& route : routes) joined.arcs.insert(joined.arcs.end(), route.arcs.begin(), route.arcs.end());
  for (const RoutePreview& route : routes) joined.vias.insert(joined.vias.end(), route.vias.begin(), route.vias.end());
  return joined;
}

bool HasOffCentreContact(const MazeRouteResult& result) {
  return std::any_of(result.issues.begin(), result.issues.end(),
                     [](const RoutingIssue& issue) { return issue.code == "ROUTING_VIA_OFF_CENTRE_CONTACT"; });
}

// Good for a single Run, since counters and issues pile up in result_. Board, tasks and bounds are
// held by reference and must outlive the solver; the configuration is copied because the
// constructor changes it.
class Solver {
 public:
  Solver(const Board& board, const std::vector<ComponentJoinTask>& tasks, const RoutingConfig& config,
         const JointBounds& bounds)
      : board_(board), tasks_(tasks), config_(config), bounds_(bounds) {
    // Solvers run side by side on worker threads: their searches start no
    // helper threads of their own.
    config_.prefill_threads = 0;
  }

  JointResult Run();

 private:
  // One grid search for one join. It reads the original board, so routes of the other joins are
  // unknown to it and influence it only through the discs.
  MazeRouteResult RouteOnce(const ComponentJoinTask& task, const std::vector<SkeletonDisc>& discs,
                            const std::vector<Point>& forbidden) {
    // Counts each search, including the first routes and the via retries, not only those made
    // after a conflict.
    ++result_.replans;
    const RoutingScope scope{{task.net}, {}};
    const MazeTerminalRef terminals[] = {task.from, task.anchor};
    return RouteTwoTerminalNet(board_, scope, config_, trace_, nullptr, terminals, forbidden, task.goals, discs);
  }
  // A route under the discs; a via that met copper off its centre is
  // forbidden and the task routed again, a bounded number of times.
  MazeRouteResult RouteTask(const ComponentJoinTask& task, const std::vector<SkeletonDisc>& discs);
  JointResult Bound();

  const Board& board_;
  const std::vector<ComponentJoinTask>& tasks_;
  RoutingConfig config_;
  const JointBounds& bounds_;
  RoutingTraceContext trace_;  // no sink: the solver emits no trace events
  JointResult result_;
  std::uint64_t routable_ = 0;
  std::optional<std::uint64_t> fewest_conflicts_;
};

MazeRouteResult Solver::RouteTask(const ComponentJoinTask& task, const std::vector<SkeletonDisc>& discs) {
  std::vector<Point> forbidden;
  MazeRouteResult result = RouteOnce(task, discs, forbidden);
  for (std::uint64_t retries = 0; retries < kViaRetries; ++retries) {
    if (result.Complete() || !HasOffCentreContact(result)) return result;
    const std::size_t known = forbidden.size();
    // Every via of the failed attempt is forbidden, not just the one in contact, because the issue
    // is matched by its code alone.
    for (const RouteVia& via : result.preview.vias) {
      if (std::find(forbidden.begin(), forbidden.end(), via.position) == forbidden.end()) {
        forbidden.push_back(via.position);
      }
    }
    // Without a new forbidden point the next search would have the same input as the last one.
    if (forbidden.size() == known) return result;
    result = RouteOnce(task, discs, forbidden);
  }
  return result;
}

// Ends a search that found no conflict-free set. The preview stays unset, and conflicts reports
// the smallest count seen in any examined node.
JointResult Solver::Bound() {
  result_.conflicts = fewest_conflicts_.value_or(0);
  result_.issues.push_back(RoutingIssue{"ROUTING_JOINT_BOUND_REACHED",
                                        std::to_string(result_.nodes) + " node(s), " + std::to_string(result_.replans) +
                                            " replan(s), " + std::to_string(routable_) + " join(s)"});
  return result_;
}

JointResult Solver::Run() {
  std::vector<std::uint64_t> routable;
  std::vector<std::int32_t> nets;
  SearchNode root;
  for (std::uint64_t i = 0; i < tasks_.size(); ++i) {
    const ComponentJoinTask& task = tasks_[i];
    // A join that fails even without discs is reported and left out, while the others are still
    // solved. A result can therefore hold a preview and a nonzero unroutable count together.
    MazeRouteResult alone = RouteTask(task, {});
    if (!alone.Complete()) {
      std::string detail = "join " + std::to_string(i) + " of net " + std::to_string(task.net);
      for (const RoutingIssue& issue : alone.issues) {
        detail += " " + issue.code;
        if (!issue.detail.empty()) detail += " [" + issue.detail + "]";
      }
      result_.issues.push_back(RoutingIssue{"ROUTING_JOINT_TASK_UNROUTABLE", std::move(detail)});
      ++result_.unroutable;
      continue;
    }
    routable.push_back(i);
    nets.push_back(task.net);
    root.cost += RouteCost(alone.preview, config_);
    root.routes.push_back(std::move(alone.preview));
  }
  routable_ = routable.size();
  if (routable.empty()) {
    // No tasks at all counts as solved with an empty preview; when every task was unroutable the
    // preview stays unset.
    if (result_.unroutable == 0) result_.preview = RoutePreview{};
    return result_;
  }
  root.constraints.resize(routable.size());

  std::priority_queue<SearchNode, std::vector<SearchNode>, NodeGreater> open;
  open.push(std::move(root));
  std::uint64_t sequence = 1;
  while (!open.empty()) {
    // Copied, because top() gives only const access and pop() destroys the element.
    SearchNode node = open.top();
    open.pop();
    ++result_.nodes;
    const std::vector<JointConflict> conflicts = JointConflicts(nets, node.routes, config_.clearance);
    if (conflicts.empty()) {
      result_.preview = Joined(node.routes);
      result_.conflicts = 0;
      return result_;
    }
    fewest_conflicts_ = std::min(fewest_conflicts_.value_or(conflicts.size()), std::uint64_t{conflicts.size()});
    // Checked after the conflict test, so the last node allowed can still succeed. The root is
    // always examined, even with a bound of 0.
    if (result_.nodes >= bounds_.maximum_nodes) return Bound();
    const std::optional<std::pair<SkeletonDisc, SkeletonDisc>> split = SplitJointConflict(conflicts.front());
    // A conflict that cannot be split drops this node, and the search goes on with those still
    // queued.
    if (!split) continue;
    const std::array<std::pair<std::uint64_t, SkeletonDisc>, 2> children{
        {{conflicts.front().first, split->first}, {conflicts.front().second, split->second}}};
    for (const auto& [task, disc] : children) {
      // The child inherits all discs and routes of its parent, then changes a single task. Working
      // on a copy keeps the sibling free of this disc.
      SearchNode child = node;
      child.constraints[task].push_back(disc);
      // The conflict and the discs use routable positions; routable[task] leads back to the
      // caller's task.
      MazeRouteResult replanned = RouteTask(tasks_[routable[task]], child.constraints[task]);
      // No route under these discs means the branch ends here.
      if (!replanned.Complete()) continue;
      // The old route's cost is part of node.cost, so the unsigned subtraction cannot wrap: 900 -
      // 300 + 340 gives 940.
      child.cost = node.cost - RouteCost(node.routes[task], config_) + RouteCost(replanned.preview, config_);
      child.routes[task] = std::move(replanned.preview);
      child.sequence = sequence++;
      open.push(std::move(child));
    }
  }
  return Bound();
}

}  // namespace

JointResult SolveJointTasks(const Board& board, const std::vector<ComponentJoinTask>& tasks,
                            const RoutingConfig& config, const JointBounds& bounds) {
  return Solver(board, tasks, config, bounds).Run();
}

std::vector<CopperPiece> JointPieces(const RoutePreview& route) {
  std::vector<CopperPiece> pieces;
  pieces.reserve(route.segments.size() + route.vias.size());
  for (const RouteSegment& segment : route.segments) {
    // Half widths round up, so odd widths never understate the copper: a width of 5 gives 3.
    pieces.push_back(CopperPiece{segment.start, segment.end, (segment.width + 1) / 2, false, segment.layer});
  }
  for (const RouteVia& via : route.vias) {
    // A via is a segment of no length without a layer, which makes JointConflicts test it against
    // tracks on every layer.
    pieces.push_back(CopperPiece{via.position, via.position, (via.diameter + 1) / 2, true, std::nullopt});
  }
  return pieces;
}

// Entry i of nets belongs to entry i of routes. Conflicts come in order of route pair, then of
// pieces, and the solver splits the first, so this order steers the search.
std::vector<JointConflict> JointConflicts(const std::vector<std::int32_t>& nets,
                                          const std::vector<RoutePreview>& routes, std::int64_t clearance) {
  std::vector<JointConflict> conflicts;
  std::vector<std::vector<CopperPiece>> pieces;
  pieces.reserve(routes.size());
  for (const RoutePreview& route : routes) pieces.push_back(JointPieces(route));
  for (std::uint64_t i = 0; i < routes.size(); ++i) {
    for (std::uint64_t j = i + 1; j < routes.size(); ++j) {
      // Joins of one net may touch or overlap.
      if (nets[i] == nets[j]) continue;
      for (const CopperPiece& p : pieces[i]) {
        for (const CopperPiece& q : pieces[j]) {
          // The least distance between centre lines: half widths of 75 and 75 with a clearance of
          // 150 give 300.
          const std::int64_t c = p.half_width + q.half_width + clearance;
          bool clash = false;
          if (p.is_via) {
            clash = ViaTooCloseToSegment(p.start, 0, q.start, q.end, c);
          } else if (q.is_via) {
            clash = ViaTooCloseToSegment(q.start, 0, p.start, p.end, c);
          } else if (p.layer && q.layer && *p.layer == *q.layer) {
            clash = SegmentsTooClose(p.start, p.end, c, q.start, q.end, 0);
          }
          if (clash) conflicts.push_back(JointConflict{i, j, p, q, c});
        }
      }
    }
  }
  return conflicts;
}

// Picks one centre and two radii that add up to the required distance. Pieces that both come
// within their radius of that centre are closer together than the distance, so each child keeps
// one of them out.
std::optional<std::pair<SkeletonDisc, SkeletonDisc>> SplitJointConflict(const JointConflict& conflict) {
  const CopperPiece& p = conflict.first_piece;
  const CopperPiece& q = conflict.second_piece;
  // Where the pieces come closest: an end of one and its nearest point on
  // the other, the earliest of equally near pairs.
  const std::array<std::pair<ExtendedPoint, ExtendedPoint>, 4> pairs{{
      {Extended(p.start), ClosestOnSegment(Extended(p.start), q.start, q.end)},
      {Extended(p.end), ClosestOnSegment(Extended(p.end), q.start, q.end)},
      {ClosestOnSegment(Extended(q.start), p.start, p.end), Extended(q.start)},
      {ClosestOnSegment(Extended(q.end), p.start, p.end), Extended(q.end)},
  }};
  std::size_t nearest = 0;
  long double best = 0.0L;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const long double dx = pairs[k].first.x - pairs[k].second.x;
    const long double dy = pairs[k].first.y - pairs[k].second.y;
    const long double distance = std::sqrt(dx * dx + dy * dy);
    if (k == 0 || distance < best) {
      best = distance;
      nearest = k;
    }
  }
  const auto& [on_p, on_q] = pairs[nearest];
  const Point middle = Rounded(ExtendedPoint{(on_p.x + on_q.x) / 2.0L, (on_p.y + on_q.y) / 2.0L});
  const Point a = Rounded(on_p);
  const Point b = Rounded(on_q);

  const std::int64_t d = conflict.distance;
  // Two radii of at least 1 need a distance of at least 2.
  if (d <= 1) return std::nullopt;
  // The second radius takes the odd unit: 301 splits into 150 and 151.
  const std::int64_t h = d / 2;
  const std::int64_t r = d - h;
  // Each disc must reach its own piece, or it would constrain nothing.
  const auto reaches = [&](Point centre, std::int64_t to_p, std::int64_t to_q) {
    return ViaTooCloseToSegment(centre, 0, p.start, p.end, to_p) &&
           ViaTooCloseToSegment(centre, 0, q.start, q.end, to_q);
  };
  const auto split = [&](Point centre, std::int64_t first, std::int64_t second) {
    return std::make_pair(DiscFor(p, centre, first), DiscFor(q, centre, second));
  };
  // Parallel tracks 200 apart with a distance of 300 have their middle 100 from each, within both
  // radii of 150. Otherwise the centre moves onto one piece, which gets radius 1 while the other
  // gets the rest.
  if (reaches(middle, h, r)) return split(middle, h, r);
  if (reaches(a, 1, d - 1)) return split(a, 1, d - 1);
  if (reaches(b, d - 1, 1)) return split(b, d - 1, 1);
  return std::nullopt;
}

}  // namespace router::routing
