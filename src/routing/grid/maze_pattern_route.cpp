// The pattern routes a search may try before its loop: straight, one-bend
// and two-bend paths between the cheapest start and goal accesses on one
// layer, each leg held to the same legality as a search step.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_search_engine.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/legality_cache.h"
#include "routing/trace/routing_trace.h"

namespace router::routing::maze_search {

// Checks one straight leg in order: escape from surface-mount pads, the net's own pads, clearance
// to other copper, and last the net's own vias. The first failure ends it. Legs that follow the
// grid are walked step by step as the search would; others are tested as one segment.
bool TwoTerminalSearch::PatternLegLegal(Point a, Point b, RoutingLayer layer) const {
  if (SmdEscapeOnSegment(a, b, layer)) return false;
  const std::int64_t dx = b.x - a.x;
  const std::int64_t dy = b.y - a.y;
  const std::int64_t s = step_;
  // The grid step is tested first, so the lattice and remainder tests run only when it is
  // positive.
  const bool lattice_leg = config_.grid_step > 0 && OnLattice(a, s) && OnLattice(b, s) && dx % s == 0 && dy % s == 0;
  const bool straight = dx == 0 || dy == 0;
  const bool octilinear = straight || Distance(dx, 0) == Distance(dy, 0);
  if (!net_pads_.empty()) {
    if (lattice_leg && octilinear) {
      // One grid step towards b. The loop below stops only by hitting b exactly, which holds
      // because both offsets are multiples of the step and are equal in size unless one is zero.
      // From (0, 0) to (300, -300) with step 100 it checks three steps of (100, -100).
      const Point unit{dx == 0 ? 0 : (dx > 0 ? s : -s), dy == 0 ? 0 : (dy > 0 ? s : -s)};
      for (Point c = a; c != b; c = Point{c.x + unit.x, c.y + unit.y}) {
        if (smd_pad_cells_.Empty()) continue;
        SmdCellLists cells;
        SmdCellsAt(c, layer, cells);
        if (EntersSmdPad(c, Point{c.x + unit.x, c.y + unit.y}, cells)) return false;
      }
    } else {
      // Off the grid there are no steps to look up, so the whole leg is tested against each pad
      // outline of the net except the terminals.
      for (const NetPad& pad : net_pads_) {
        if (!pad.terminal && SegmentTouchesPolygon(a, b, pad.outline)) return false;
      }
    }
  }
  if (cache_ != nullptr && straight && lattice_leg) {
    // The cache's direction numbers: 0 is towards lower x, 1 lower y, 2 higher y and 3 higher x.
    // They must agree with those StepLegal uses. Diagonal legs have no number here and go to the
    // full segment test.
    const std::uint64_t direction = dx < 0 ? 0 : dy < 0 ? 1 : dy > 0 ? 2 : 3;
    const Point unit{dx == 0 ? 0 : (dx > 0 ? s : -s), dy == 0 ? 0 : (dy > 0 ? s : -s)};
    for (Point c = a; c != b; c = Point{c.x + unit.x, c.y + unit.y}) {
      if (!cache_->StepLegal(net_, layer, c, direction, reach_, policy_)) return false;
    }
  } else if (!IsRoutingSegmentLegal(*geometry_, a, b, layer, net_, reach_, policy_)) {
    return false;
  }
  return NetViasTouchOnlyAtCentres(a, b);
}

// Returns the node at the goal end of the first legal pattern, its parents leading back to the
// start, or nothing when no pattern fits.
std::optional<std::uint32_t> TwoTerminalSearch::PatternRoute() {
  if (start_.empty()) return std::nullopt;
  std::vector<PatternPair> pairs;
  for (std::uint64_t s = 0; s < start_.size(); ++s) {
    const std::uint32_t node = nodes_.Find(start_[s].state);
    // When several starts share a state, only the one recorded as the node's origin is used, so
    // the pair refers to the access the node belongs to.
    if (node == kNoNode || nodes_[node].start_origin != s) continue;
    for (std::uint64_t g = 0; g < goal_.size(); ++g) {
      if (goal_[g].state.layer != start_[s].state.layer) continue;
      // Manhattan distance plus both access costs, negative ones taken as 0: offsets of 300 and
      // 400 with costs 50 and 20 give 770. It ranks pairs and does not depend on the pattern
      // chosen later.
      const std::uint64_t cost = AddCost(
          AddCost(Distance(start_[s].state.x, goal_[g].state.x), Distance(start_[s].state.y, goal_[g].state.y)),
          AddCost(static_cast<std::uint64_t>(std::max<std::int64_t>(start_[s].cost, 0)),
                  static_cast<std::uint64_t>(std::max<std::int64_t>(goal_[g].cost, 0))));
      pairs.push_back({cost, s, g});
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const PatternPair& a, const PatternPair& b) {
    if (a.cost != b.cost) return a.cost < b.cost;
    if (a.start != b.start) return a.start < b.start;
    return a.goal < b.goal;
  });
  // Bounds the work to 4 pairs of 5 patterns, 20 attempts at most.
  if (pairs.size() > 4) pairs.resize(4);
  const std::int64_t s = step_;
  for (const PatternPair& pair : pairs) {
    const State& from = start_[pair.start].state;
    const RoutingLayer layer = from.layer;
    const Point a = PointOf(from);
    const Point b = PointOf(goal_[pair.goal].state);
    // The middle bend, a whole number of steps from a: for an offset of 700 and step 100, 7 / 2
    // gives 3, so m is a.x + 300. Division truncates towards zero, which keeps m between the ends
    // for negative offsets too.
    const std::int64_t m = a.x + s * ((b.x - a.x) / s / 2);
    const std::int64_t n = a.y + s * ((b.y - a.y) / s / 2);
    // Fewest bends come first, and the first legal pattern is taken.
    const std::vector<std::vector<Point>> patterns = {
        {a, b},
        {a, Point{b.x, a.y}, b},
        {a, Point{a.x, b.y}, b},
        {a, Point{m, a.y}, Point{m, b.y}, b},
        {a, Point{a.x, n}, Point{b.x, n}, b},
    };
    for (const std::vector<Point>& pattern : patterns) {
      bool legal = true;
      for (std::size_t i = 1; i < pattern.size() && legal; ++i) {
        // Aligned ends make some legs zero length; these are skipped here and again when nodes are
        // linked, so no node becomes its own parent.
        if (pattern[i] != pattern[i - 1]) legal = PatternLegLegal(pattern[i - 1], pattern[i], layer);
      }
      if (!legal) continue;
      // Nodes are inserted only once every leg has passed, so a rejected pattern leaves nothing
      // behind. Linked nodes may lie many grid steps apart.
      std::uint32_t previous = nodes_.Insert(State{a.x, a.y, layer});
      for (std::size_t i = 1; i < pattern.size(); ++i) {
        if (pattern[i] == pattern[i - 1]) continue;
        const std::uint32_t node = nodes_.Insert(State{pattern[i].x, pattern[i].y, layer});
        nodes_[node].parent = previous;
        previous = node;
      }
      trace_.Emit(TraceEvent::GoalReached, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Accepted;
        envelope.reason_code = "ROUTING_PATTERN_MATCHED";
        envelope.cost.g_cost_nm = ClampCost(pair.cost);
        envelope.cost.budget_used = result_.expansions;
        envelope.fields.push_back(TraceCount("pattern_bends", pattern.size() - 2));
      });
      return previous;
    }
  }
  return std::nullopt;
}

}  // namespace router::routing::maze_search
