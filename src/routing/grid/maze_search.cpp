// The two-terminal grid search, its loop: the A* search over (lattice point,
// layer) states from the start accesses to the goals, its heuristic, the
// step and via transitions and their legality, and the public entry that
// widens a search box from attempt to attempt. The search object is in
// routing/grid/maze_search_engine.h.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "core/saturating.h"
#include "routing/grid/maze_router.h"
#include "routing/grid/maze_search_engine.h"
#include "routing/grid/refusal_history.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/legality_cache.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/legality/via_in_pad.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"
#include "routing/trace/trace_identifiers.h"
#include "scrivel/lapwatch.h"

namespace router::routing::maze_search {

MazeRouteResult TwoTerminalSearch::Run() {
  LAPWATCH_ZONE("RouteTwoTerminalNet");
  result_.seed = config_.seed;
  EmitRunStarted();
  if (SetUp()) Search();
  Finish();
  return std::move(result_);
}

inline std::uint64_t TwoTerminalSearch::PlanarDistance(std::uint64_t dx, std::uint64_t dy) const {
  if (!diagonal_) return AddCost(dx, dy);
  const std::uint64_t low = std::min(dx, dy);
  const std::uint64_t high = std::max(dx, dy);
  const UInt128 diagonal = UInt128{low / static_cast<std::uint64_t>(step_)} * diagonal_cost_;
  return AddCost(high - low, diagonal > kCostLimit ? kCostLimit : static_cast<std::uint64_t>(diagonal));
}

// The distance via an escape box: each axis detours to the box and back
// when the box lies wholly beyond the span of the two points.
std::uint64_t TwoTerminalSearch::Detour(std::uint64_t d, std::int64_t a, std::int64_t b, std::int64_t box_min,
                                        std::int64_t box_max) {
  const std::int64_t high = std::max(a, b);
  const std::int64_t low = std::min(a, b);
  if (box_min > high) return AddCost(d, AddCost(Distance(box_min, high), Distance(box_min, high)));
  if (box_max < low) return AddCost(d, AddCost(Distance(low, box_max), Distance(low, box_max)));
  return d;
}

// Every push asks. Without escape boxes a goal on another layer costs one
// via, and the loop over the goals (most searches have one to three) stays
// short and free of the boxes' loop; with them each goal's via is priced
// through every box. Both give the same least.
std::uint64_t TwoTerminalSearch::Heuristic(const State& state) const {
  QUORVEL_HOT_ZONE("Heuristic");
  if (heuristic_goals_.empty()) return 0;
  if (cheap_escape_vias_) return HeuristicThroughEscapes(state);
  std::uint64_t best = kCostLimit;
  for (const HeuristicGoal& goal : heuristic_goals_) {
    const std::uint64_t distance =
        PlanarDistance(Distance(goal.state.x, state.x), Distance(goal.state.y, state.y));
    const std::uint64_t layer_term = goal.state.layer != state.layer ? config_.via_cost : 0;
    best = std::min(best, AddCost(AddCost(distance, layer_term), goal.cost));
  }
  return best;
}

std::uint64_t TwoTerminalSearch::HeuristicThroughEscapes(const State& state) const {
  std::uint64_t best = kCostLimit;
  for (const HeuristicGoal& goal : heuristic_goals_) {
    const std::uint64_t dx = Distance(goal.state.x, state.x);
    const std::uint64_t dy = Distance(goal.state.y, state.y);
    const std::uint64_t distance = PlanarDistance(dx, dy);
    std::uint64_t layer_term = 0;
    if (goal.state.layer != state.layer) {
      layer_term = config_.via_cost;
      if (cheap_escape_vias_) {
        for (const Bounds& box : geometry_->via_cost_boxes) {
          const std::uint64_t ex = Detour(dx, state.x, goal.state.x, box.min_x, box.max_x);
          const std::uint64_t ey = Detour(dy, state.y, goal.state.y, box.min_y, box.max_y);
          const std::uint64_t through = PlanarDistance(ex, ey);
          const std::uint64_t extra = through > distance ? through - distance : 0;
          layer_term = std::min(layer_term, AddCost(config_.escape_via_cost, extra));
        }
      }
    }
    best = std::min(best, AddCost(AddCost(distance, layer_term), goal.cost));
  }
  return best;
}

// A cheaper way into the state of `node` (met before, or just made): record
// it and queue the state again. `link` says how it is reached from
// `parent` (Node::recent). A node just made was never expanded.
void TwoTerminalSearch::Improve(std::uint32_t node, std::uint64_t cost, std::uint32_t parent,
                                std::uint32_t via_origin, std::uint32_t link) {
  const std::uint32_t recent = nodes_[parent].recent << kLinkBits | link;
  if (node < expanded_.size() && expanded_[node] != 0) reopened_ = true;
  nodes_.SetBest(node, cost);
  Node& record = nodes_[node];
  record.parent = parent;
  record.via_origin = via_origin;
  record.recent = recent;
  Push(node, cost);
}

void TwoTerminalSearch::Push(std::uint32_t node, std::uint64_t g) {
  const std::uint64_t f = AddCost(g, Heuristic(nodes_[node].state));
  heap_.Push(f, g, node);
}

void TwoTerminalSearch::Search() {
  want_popped_ = trace_.Enabled(TraceEvent::StatePopped);
  want_frontier_ = trace_.Enabled(TraceEvent::FrontierSample);
  want_transition_ = trace_.Enabled(TraceEvent::TransitionEvaluated);
  want_via_considered_ = trace_.Enabled(TraceEvent::ViaConsidered);
  want_via_disposition_ = trace_.Enabled(TraceEvent::ViaDisposition);
  want_layer_changed_ = trace_.Enabled(TraceEvent::LayerChanged);
  history_ = config_.refusal_history;
  MergeMovableBlockerTallies(search_tallies_, start_tallies_);
  MergeMovableBlockerTallies(search_tallies_, goal_tallies_);
  for (const auto& [blocker, count] : search_tallies_.refusals) access_blockers_.push_back(blocker);
  defer_reached_steps_ = cache_ != nullptr && !want_transition_ && config_.refusal_history_cost == 0;
  heap_.Reserve(kExpectedStates);

  for (std::uint64_t index = 0; index < start_.size(); ++index) {
    const TerminalAccess& access = start_[index];
    const auto cost = static_cast<std::uint64_t>(std::max<std::int64_t>(access.cost, 0));
    const std::uint32_t existing = nodes_.Find(access.state);
    if (existing != kNoNode && cost >= nodes_.Best(existing)) continue;
    const std::uint32_t node = nodes_.Insert(access.state);
    nodes_.SetBest(node, cost);
    nodes_[node].start_origin = static_cast<std::uint32_t>(index);
    Push(node, cost);
  }
  trace_.Emit(TraceEvent::SearchStarted, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceCount("start_states", heap_.Size()));
    envelope.fields.push_back(TraceCount("goal_states", heuristic_goals_.size()));
    envelope.fields.push_back(TraceCount("neighbour_directions", moves_.size()));
    envelope.cost.queue_size_after = heap_.Size();
    envelope.cost.budget_limit = config_.maximum_expansions;
  });

  if (config_.pattern_routing) {
    const std::optional<std::uint32_t> reached = PatternRoute();
    if (reached) {
      BuildCopper(*reached);
      return;
    }
  }

  const SearchEnd end = MainLoop();
  if (end == SearchEnd::Goal) {
    BuildCopper(reached_);
    return;
  }
  result_.unrouted_connections = 1;
  std::string code;
  if (end == SearchEnd::Cancelled) {
    result_.status = RouteRunStatus::Cancelled;
    code = "ROUTING_CANCELLED";
    result_.issues.push_back({code, ""});
  } else if (end == SearchEnd::Budget) {
    result_.status = RouteRunStatus::Failed;
    code = "ROUTING_EXPANSION_BUDGET_EXHAUSTED";
    result_.issues.push_back({code, ""});
  } else {
    result_.status = RouteRunStatus::Failed;
    code = "ROUTING_NO_PATH";
    TallyDeferredSteps();
    result_.issues.push_back({code, RecordMovableBlockers(result_, search_tallies_)});
  }
  trace_.Emit(TraceEvent::BudgetReached, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Refused;
    envelope.reason_code = code;
    envelope.cost.budget_used = result_.expansions;
    envelope.cost.budget_limit = config_.maximum_expansions;
    envelope.cost.queue_size_after = heap_.Size();
  });
}

// Drops stale entries off the top, so the queue counts as empty exactly
// when no live state is left.
void TwoTerminalSearch::DropStaleTop() {
  while (!heap_.Empty() && heap_.Top().g != nodes_[heap_.Top().node].best) heap_.Pop();
}

SearchEnd TwoTerminalSearch::MainLoop() {
  const std::uint64_t budget = config_.maximum_expansions;
  std::uint64_t& expansions = result_.expansions;
  while (expansions < budget && !heap_.Empty()) {
    QUORVEL_HOT_ZONE("Expansion");
    const HeapEntry top = heap_.Top();
    heap_.Pop();
    const State state = nodes_[top.node].state;
    if (top.g != nodes_[top.node].best) {
      if (want_popped_) EmitStalePop(top, state, expansions);
      continue;
    }
    if (expanded_.size() <= top.node) expanded_.resize(std::max<std::size_t>(top.node + 1, 2 * expanded_.size()));
    expanded_[top.node] = 1;
    const std::uint64_t before = expansions++;
    if (before % 1024 == 0 && CancelRequested(control_)) return SearchEnd::Cancelled;
    result_.expanded.push_back(RefusedCell{PointOf(state), state.layer});
    if (want_popped_ || want_frontier_) EmitExpansion(top, state, expansions);
    if (IsGoal(state)) {
      trace_.Emit(TraceEvent::GoalReached, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Accepted;
        envelope.cost.g_cost_nm = ClampCost(top.g);
        envelope.cost.budget_used = expansions;
        envelope.objects.push_back({"search_state", TraceSearchStateId(PointOf(state), state.layer, expansions - 1)});
      });
      reached_ = top.node;
      return SearchEnd::Goal;
    }
    // Where the state lies among the search's states: its neighbours, on
    // its layer and the others, are found from its column and row, without
    // placing each of them again.
    const StateTable::Cell cell = nodes_.CellOf(state);
    ExpandSteps(top.node, cell, top.g, expansions);
    ExpandVias(top.node, cell, top.g, expansions);
  }
  DropStaleTop();
  if (heap_.Empty()) return SearchEnd::NoPath;
  return SearchEnd::Budget;
}

std::int64_t TwoTerminalSearch::ClampCost(std::uint64_t cost) {
  return cost > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(cost);
}

void TwoTerminalSearch::EmitStalePop(const HeapEntry& top, const State& state, std::uint64_t expansions) const {
  trace_.Emit(TraceEvent::StatePopped, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Dominated;
    envelope.reason_code = "SEARCH_STATE_SUPERSEDED";
    envelope.cost.g_cost_nm = ClampCost(top.g);
    envelope.cost.f_cost_nm = ClampCost(top.f);
    envelope.cost.queue_size_after = heap_.Size();
    envelope.objects.push_back({"search_state", TraceSearchStateId(PointOf(state), state.layer, expansions)});
  });
}

void TwoTerminalSearch::EmitExpansion(const HeapEntry& top, const State& state, std::uint64_t expansions) const {
  const std::string id = TraceSearchStateId(PointOf(state), state.layer, expansions - 1);
  trace_.Emit(TraceEvent::StatePopped, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Accepted;
    envelope.cost.g_cost_nm = ClampCost(top.g);
    envelope.cost.h_cost_nm = ClampCost(top.f - top.g);
    envelope.cost.f_cost_nm = ClampCost(top.f);
    envelope.cost.queue_size_after = heap_.Size();
    envelope.cost.budget_used = expansions;
    envelope.cost.budget_limit = config_.maximum_expansions;
    envelope.objects.push_back({"search_state", id});
  });
  trace_.Emit(TraceEvent::FrontierSample, [&](RoutingTraceEnvelope& envelope) {
    envelope.geometry = TracePoint{PointOf(state), state.layer};
    envelope.objects.push_back({"search_state", id});
  });
}

bool TwoTerminalSearch::InsideNetPadCopper(Point point) const {
  for (const Footprint& footprint : board_.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net == net_ && board_.PadCopperContains(footprint, pad, point)) return true;
    }
  }
  return false;
}

bool TwoTerminalSearch::MatchesCopperGoal(const State& state) const {
  const Point point = PointOf(state);
  if (!BoxHolds(copper_goal_box_, point)) return false;
  bool match = false;
  if (config_.grid_step < 1 || !OnLattice(point, config_.grid_step)) {
    match = std::any_of(copper_goals_.begin(), copper_goals_.end(), [&](const CopperGoal& goal) {
      if (goal.layer) return *goal.layer == state.layer && PointOnSegment(point, goal.from, goal.to);
      return point == goal.from;
    });
  } else {
    match = copper_goal_cells_.contains(CellOf(point, state.layer, config_.grid_step)) ||
            std::find(goal_points_.begin(), goal_points_.end(), point) != goal_points_.end();
  }
  return match && !InsideNetPadCopper(point);
}

bool TwoTerminalSearch::IsGoal(const State& state) const {
  QUORVEL_HOT_ZONE("GoalTest");
  if (BoxHolds(goal_state_box_, PointOf(state)) && goal_states_.contains(state)) return true;
  return MatchesCopperGoal(state);
}

// The contact points and SMD pads listed at the lattice point of c's cell:
// every step from c looks at the same ones, so they are found once per
// state.
void TwoTerminalSearch::SmdCellsAt(Point c, RoutingLayer layer, SmdCellLists& lists) const {
  lists.contacts.clear();
  lists.pads.clear();
  const Point cell{c.x / step_ * step_, c.y / step_ * step_};
  const Bounds at{cell.x, cell.y, cell.x, cell.y, true};
  contact_cells_.Reaching(layer, at, lists.contacts);
  smd_pad_cells_.Reaching(layer, at, lists.pads);
}

// The net's vias and SMD exits whose boxes reach the box of every step
// from c: each step's own box lies inside it, so a step need look at no
// others, and the indexes are read once per state instead of once per step.
void TwoTerminalSearch::NetItemsNear(Point c, RoutingLayer layer, SmdCellLists& lists) const {
  lists.vias.clear();
  lists.escapes.clear();
  lists.discs.clear();
  // Most states lie far from all of them: the box of the steps would miss
  // every index's extent.
  if (!BoxHolds(near_items_reach_, c)) return;
  const Bounds around{SaturatingAdd(c.x, -step_), SaturatingAdd(c.y, -step_), SaturatingAdd(c.x, step_),
                      SaturatingAdd(c.y, step_), true};
  if (!via_contacts_.Empty()) via_contacts_.Reaching(0, around, lists.vias);
  if (!escape_points_.Empty()) escape_points_.Reaching(layer, around, lists.escapes);
  // A disc closer to a step than its radius has its centre within the
  // radius of the steps' box, which is the disc's box reaching that box.
  if (track_discs_.Empty()) return;
  track_discs_.Reaching(layer, around, lists.discs);
  std::sort(lists.discs.begin(), lists.discs.end());
}

// Whether the unit step from c to n enters an SMD pad of the net other than
// the terminals, or runs over a contact point; `cells` are c's lists.
bool TwoTerminalSearch::EntersSmdPad(Point c, Point n, const SmdCellLists& cells) const {
  for (const std::uint32_t index : cells.contacts) {
    if (PointOnSegment(contact_points_[index], c, n)) return true;
  }
  // The cell lists a pad from a step beyond its box; a step whose box stays
  // off the pad's box is a whole nanometre away from it, and touches nothing.
  const Bounds step = SegmentBox(c, n);
  for (const std::uint32_t index : cells.pads) {
    const NetPad& pad = net_pads_[index];
    if (pad.terminal || step.max_x < pad.box.min_x || step.min_x > pad.box.max_x || step.max_y < pad.box.min_y ||
        step.min_y > pad.box.max_y) {
      continue;
    }
    if (SegmentTouchesPolygon(c, n, pad.outline)) return true;
  }
  return false;
}

// `step` is the box of a-b.
bool TwoTerminalSearch::ViaTouchedOffCentre(std::uint32_t via, Point a, Point b, const Bounds& step) const {
  if (!OverlapWithArea(net_vias_[via].contact, step)) return false;
  const Via& touched = net_vias_[via].via;
  return !ViaSegmentContactIsCentred(touched.position, touched.diameter / 2, a, b, half_width_);
}

bool TwoTerminalSearch::NetViasTouchOnlyAtCentres(Point a, Point b) const {
  const Bounds step = SegmentBox(a, b);
  return !via_contacts_.Any(0, step, [&](std::uint32_t index, const Bounds&) {
    return ViaTouchedOffCentre(index, a, b, step);
  });
}

// The same for a step whose vias near enough to touch are `near`.
bool TwoTerminalSearch::NetViasTouchOnlyAtCentres(Point a, Point b, const std::vector<std::uint32_t>& near) const {
  if (near.empty()) return true;
  const Bounds step = SegmentBox(a, b);
  return std::none_of(near.begin(), near.end(),
                      [&](std::uint32_t index) { return ViaTouchedOffCentre(index, a, b, step); });
}

bool TwoTerminalSearch::SmdEscapeOnSegment(Point a, Point b, RoutingLayer layer) const {
  return escape_points_.Any(layer, SegmentBox(a, b), [&](std::uint32_t index, const Bounds&) {
    return PointOnSegment(smd_escapes_[index].point, a, b);
  });
}

// The same for a step whose SMD exits near enough to lie on it are `near`.
bool TwoTerminalSearch::SmdEscapeOnSegment(Point a, Point b, const std::vector<std::uint32_t>& near) const {
  return std::any_of(near.begin(), near.end(),
                     [&](std::uint32_t index) { return PointOnSegment(smd_escapes_[index].point, a, b); });
}

// `near` lists the discs that block tracks on the step's layer near enough
// to its start (NetItemsNear).
bool TwoTerminalSearch::DiscBlocksTrack(Point a, Point b, const std::vector<std::uint32_t>& near) const {
  return std::any_of(near.begin(), near.end(), [&](std::uint32_t index) {
    const SkeletonDisc& disc = skeleton_discs_[index];
    return PointCloserThanToSegment(disc.centre, a, b, disc.radius);
  });
}

// The step loop asks a legality cache directly, sparing this call; the
// cache is asked here too for any other caller.
ConductorVerdict TwoTerminalSearch::StepVerdict(Point c, Point n, RoutingLayer layer, std::size_t move) {
  if (cache_ != nullptr) return cache_->StepVerdict(net_, layer, c, move, reach_, policy_);
  if (std::optional<ConductorVerdict> kept = step_verdicts_.Find(*geometry_, c, layer, move)) return *kept;
  const ConductorVerdict verdict = ClassifyRoutingSegment(*geometry_, c, n, layer, net_, reach_, policy_);
  step_verdicts_.Keep(c, n, layer, move, verdict);
  return verdict;
}

void TwoTerminalSearch::ExpandSteps(std::uint32_t current, const StateTable::Cell& cell, std::uint64_t g,
                                    std::uint64_t expansions) {
  const State c_state = nodes_[current].state;
  const Point c = PointOf(c_state);
  const RoutingLayer layer = c_state.layer;
  const std::uint32_t via_origin = nodes_[current].via_origin;
  // Most states have no pad or contact point near them: their steps skip
  // the test without a call.
  bool smd_near = false;
  if (!smd_pad_cells_.Empty()) {
    SmdCellsAt(c, layer, smd_cells_);
    smd_near = !smd_cells_.contacts.empty() || !smd_cells_.pads.empty();
  }
  NetItemsNear(c, layer, smd_cells_);
  const bool vias_near = !smd_cells_.vias.empty();
  // The last via on the path and the box a step must reach into to touch it.
  const Point origin = via_origin != kNoNode ? PointOf(nodes_[via_origin].state) : Point{};
  const Bounds origin_contact =
      via_origin != kNoNode ? ViaSiteContact(origin) : Bounds{};
  // Every step's box lies in the box a step around c: a via whose contact
  // box misses that one is touched by no step from c.
  bool origin_near = false;
  if (via_origin != kNoNode && origin_contact.valid) {
    const Bounds around{SaturatingAdd(c.x, -step_), SaturatingAdd(c.y, -step_), SaturatingAdd(c.x, step_),
                        SaturatingAdd(c.y, step_), true};
    origin_near = OverlapWithArea(origin_contact, around);
  }
  // The steps the cache already knows to be legal, looked up once for all
  // directions; the others are asked one by one.
  const std::uint16_t known_steps = cache_ != nullptr ? cache_->KnownSteps(net_, layer, c, reach_) : 0;
  std::uint64_t known_taken = 0;
  // A step known legal is told by one verdict kept for all of them; only a
  // step asked of the cache or classified fills one of its own.
  static constexpr ConductorVerdict kLegalStep{};
  ConductorVerdict asked;
  const std::span<const Move> moves(moves_);
  for (std::size_t m = 0; m < moves.size(); ++m) {
    QUORVEL_HOT_ZONE("Step");
    const Move& move = moves[m];
    Point n;
    if (__builtin_add_overflow(c.x, move.dx, &n.x) || __builtin_add_overflow(c.y, move.dy, &n.y)) continue;
    std::string_view reason;
    TraceDecision decision = TraceDecision::Rejected;
    std::uint64_t step_cost = g;
    const ConductorVerdict* verdict = nullptr;  // none when no legality test was reached
    if (search_box_ && (n.x < search_box_->min_x || n.x > search_box_->max_x || n.y < search_box_->min_y ||
                        n.y > search_box_->max_y)) {
      reason = "SEARCH_BOX";
    } else if (smd_near && EntersSmdPad(c, n, smd_cells_)) {
      reason = "ROUTING_SMD_PAD_ENTRY";
    } else {
      if (((known_steps >> (2 * m)) & 3u) == 1) {
        verdict = &kLegalStep;
        ++known_taken;
      } else if (cache_ != nullptr) {
        if (defer_reached_steps_) {
          // A step to a state already reached as cheaply queues nothing:
          // its verdict only counts a refusal by movable copper, which
          // matters only when the search finds no path. It is asked then.
          std::uint64_t cost = AddCost(g, move.cost);
          if (history_ != nullptr) cost = AddCost(cost, history_->StepCost(n, layer));
          const std::uint32_t existing = nodes_.FindBeside(cell, move.columns, move.rows, State{n.x, n.y, layer});
          if (existing != kNoNode && cost >= nodes_.Best(existing)) {
            // A step an exit, a disc or the last via turns away counts no
            // refusal whatever its verdict, as below.
            const bool turned_away =
                (!smd_cells_.escapes.empty() && SmdEscapeOnSegment(c, n, smd_cells_.escapes)) ||
                (!smd_cells_.discs.empty() && DiscBlocksTrack(c, n, smd_cells_.discs)) ||
                (origin_near && TouchesViaOriginOffCentre(origin, origin_contact, c, n));
            if (!turned_away) {
              deferred_steps_.push_back(DeferredStep{current, static_cast<std::uint32_t>(m)});
            }
            continue;
          }
        }
        asked = cache_->StepVerdict(net_, layer, c, m, reach_, policy_);
        verdict = &asked;
      } else {
        asked = StepVerdict(c, n, layer, m);
        verdict = &asked;
      }
      const bool legal = verdict->Legal();
      // The via test decides only legal steps; for refused ones it only
      // colours the trace's reason.
      // Most states have no via, exit or disc near them: the empty lists are
      // passed over without a call.
      const bool centred =
          (vias_near && (legal || want_transition_)) ? NetViasTouchOnlyAtCentres(c, n, smd_cells_.vias) : true;
      if (!smd_cells_.escapes.empty() && SmdEscapeOnSegment(c, n, smd_cells_.escapes)) {
        reason = "ROUTING_SMD_PAD_ENTRY";
      } else if (!smd_cells_.discs.empty() && DiscBlocksTrack(c, n, smd_cells_.discs)) {
        reason = "ROUTING_JOINT_CONSTRAINT";
      } else if (origin_near && TouchesViaOriginOffCentre(origin, origin_contact, c, n)) {
        reason = "ROUTING_VIA_OFF_CENTRE_CONTACT";
      } else if (legal && centred) {
        const State n_state{n.x, n.y, layer};
        std::uint64_t cost = AddCost(g, move.cost);
        if (history_ != nullptr) cost = AddCost(cost, history_->StepCost(n, layer));
        step_cost = cost;
        // A move is one lattice step, or none, along each axis.
        const int columns = move.columns;
        const int rows = move.rows;
        const std::uint32_t existing = nodes_.FindBeside(cell, columns, rows, n_state);
        if (existing != kNoNode && cost >= nodes_.Best(existing)) {
          decision = TraceDecision::Dominated;
          reason = "SEARCH_STATE_ALREADY_CHEAPER";
        } else {
          // A new state's place is found from c's cell too.
          const std::uint32_t node =
              existing != kNoNode ? existing : nodes_.InsertBeside(cell, columns, rows, n_state);
          Improve(node, cost, current, via_origin, static_cast<std::uint32_t>(m) + 1);
          decision = TraceDecision::Queued;
        }
      } else if (legal) {
        reason = "ROUTING_VIA_OFF_CENTRE_CONTACT";
      } else {
        if (RecordMovableRefusal(search_tallies_, *verdict, net_, n)) {
          if (defer_reached_steps_) first_step_refusal_.try_emplace(verdict->net, deferred_steps_.size());
          if (config_.refusal_history_cost != 0) result_.refused.push_back(RefusedCell{n, layer});
        }
        reason = centred ? verdict->Code() : std::string_view("ROUTING_VIA_OFF_CENTRE_CONTACT");
      }
    }
    if (want_transition_) EmitTransition(c_state, n, m, expansions, decision, reason, step_cost, verdict);
  }
  if (known_taken != 0) cache_->CountStepHits(known_taken);
}

// The deferred steps' verdicts, tallied as if each had been asked in its
// turn: counts add up in any order, and a blocker's first point and
// conductor are those of its earliest refusal, the accesses' before any
// step's. A step's refusal counted in the loop came after the deferred
// steps before it in the list, and before the others.
void TwoTerminalSearch::TallyDeferredSteps() {
  for (std::uint64_t order = 0; order < deferred_steps_.size(); ++order) {
    const DeferredStep& step = deferred_steps_[order];
    const State from = nodes_[step.node].state;
    const Move& move = moves_[step.move];
    const ConductorVerdict verdict = cache_->StepVerdict(net_, from.layer, PointOf(from), step.move, reach_, policy_);
    if (!IsMovableBlocker(verdict, net_)) continue;
    ++search_tallies_.refusals[verdict.net];
    if (std::find(access_blockers_.begin(), access_blockers_.end(), verdict.net) != access_blockers_.end()) continue;
    // `order` is below the list's length at any later refusal: the first
    // for the blocker so far when the loop's came after it.
    const auto [first, fresh] = first_step_refusal_.try_emplace(verdict.net, order);
    if (!fresh && first->second <= order) continue;
    first->second = order;
    search_tallies_.first_points[verdict.net] = Point{from.x + move.dx, from.y + move.dy};
    search_tallies_.first_conductors[verdict.net] = BlockingConductor{std::string(verdict.source), verdict.bounds};
  }
  deferred_steps_.clear();
}

// V's via meets the segment c-n off its centre, and n does not continue
// the straight run that came out of the via.
bool TwoTerminalSearch::TouchesViaOriginOffCentre(Point v, const Bounds& contact, Point c, Point n) const {
  if (!contact.valid || !OverlapWithArea(contact, SegmentBox(c, n))) return false;  // too far to touch
  if (Collinear(v, c, n)) return false;
  return !ViaSegmentContactIsCentred(v, config_.via_diameter / 2, c, n, half_width_);
}

void TwoTerminalSearch::EmitTransition(const State& c, Point n, std::size_t move, std::uint64_t expansions,
                                       TraceDecision decision, std::string_view reason, std::uint64_t cost,
                                       const ConductorVerdict* verdict) const {
  trace_.Emit(TraceEvent::TransitionEvaluated, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = decision;
    envelope.reason_code = std::string(reason);
    envelope.cost.g_cost_nm = ClampCost(cost);
    envelope.cost.length_delta_nm = step_;
    envelope.cost.queue_size_before = heap_.Size();
    const std::string state = TraceSearchStateId(PointOf(c), c.layer, expansions - 1);
    envelope.objects.push_back({"transition", TraceTransitionId(state, "step", move)});
    if (verdict != nullptr && verdict->obstacle != kNoObstacle) {
      envelope.objects.push_back({"obstacle", std::string(verdict->source)});
      envelope.fields.push_back(
          TraceText("obstacle_net", verdict->net < 0 ? std::string("keepout") : TraceNetId(verdict->net)));
    }
    envelope.geometry = TraceSegmentShape{PointOf(c), n, config_.trace_width, c.layer, net_};
  });
}

bool TwoTerminalSearch::NetTrackTouchedOffCentre(Point at) const {
  const Bounds site = SegmentBox(at, at);
  return track_contacts_.Any(0, site, [&](std::uint32_t index, const Bounds& contact) {
    if (!OverlapWithArea(contact, site)) return false;
    const Track* track = net_tracks_[index].track;
    return !ViaSegmentContactIsCentred(at, config_.via_diameter / 2, track->start, track->end, track->width / 2);
  });
}

// Whether a via at `at` (its contact box `contact`) meets the path's link
// a-b off its centre, unless the link runs straight at it.
bool TwoTerminalSearch::LinkTouchesVia(Point at, const Bounds& contact, Point a, Point b) const {
  if (!contact.valid || !OverlapWithArea(contact, SegmentBox(a, b))) return false;  // too far to touch
  if (a == b || Collinear(a, b, at)) return false;
  return !ViaSegmentContactIsCentred(at, config_.via_diameter / 2, a, b, half_width_);
}

// The last kRecentLinks links of the path to `current`, which stands at
// `at`: walked back from their codes in Node::recent while those hold,
// else through the parents.
bool TwoTerminalSearch::ViaTouchesOwnPath(std::uint32_t current, Point at) const {
  if (reopened_) {
    const Bounds contact = ViaSiteContact(at);
    std::uint32_t node = current;
    for (int link = 0; link < kRecentLinks && nodes_[node].parent != kNoNode; ++link) {
      const std::uint32_t parent = nodes_[node].parent;
      if (LinkTouchesVia(at, contact, PointOf(nodes_[node].state), PointOf(nodes_[parent].state))) return true;
      node = parent;
    }
    return false;
  }
  const std::uint32_t recent = nodes_[current].recent;
  // Every test of a link below is on differences of the link's ends and the
  // site, and `recent` spells out those ends relative to the site: the
  // verdict is the shape's, wherever it stands. It is worked out once per
  // shape, for sites far enough inside the 64-bit range that no sum below
  // saturates or wraps.
  const bool by_shape = own_path_shapes_usable_ && InsideShapeRange(at);
  if (by_shape) {
    if (const std::uint64_t* kept = own_path_shapes_.Find(recent)) return *kept != 0;
  }
  // The contact box only when the shape is not yet known: most are.
  const bool touches = RecentLinksTouchVia(recent, at, ViaSiteContact(at));
  if (by_shape) own_path_shapes_.Set(recent, touches ? 1 : 0);
  return touches;
}

bool TwoTerminalSearch::RecentLinksTouchVia(std::uint32_t recent, Point at, const Bounds& contact) const {
  Point a = at;
  // The straight run of steps that ends at the site lies on a line through
  // it, and a via link joins a point to itself: LinkTouchesVia passes over
  // both, so they are not handed to it. Most paths reach a site straight.
  std::uint32_t run = 0;  // the direction code of that run while it lasts
  bool in_run = true;
  for (int link = 0; link < kRecentLinks; ++link) {
    const std::uint32_t code = recent >> (kLinkBits * link) & kLinkMask;
    if (code == 0) break;  // the path began at a
    if (code == kViaLink) continue;
    const Point b{a.x - moves_[code - 1].dx, a.y - moves_[code - 1].dy};
    if (in_run && (run == 0 || code == run)) {
      run = code;
    } else {
      in_run = false;
      if (LinkTouchesVia(at, contact, a, b)) return true;
    }
    a = b;
  }
  return false;
}

bool TwoTerminalSearch::DiscBlocksVia(Point at) const {
  if (via_discs_.Empty()) return false;
  return via_discs_.Any(0, Bounds{at.x, at.y, at.x, at.y, true}, [&](std::uint32_t index, const Bounds&) {
    const SkeletonDisc& disc = skeleton_discs_[index];
    const Int128 dx = Int128{at.x} - disc.centre.x;
    const Int128 dy = Int128{at.y} - disc.centre.y;
    return dx * dx + dy * dy < Int128{disc.radius} * disc.radius;
  });
}

bool TwoTerminalSearch::ViaOriginOverlaps(std::uint32_t current, Point at) const {
  const std::uint32_t origin = nodes_[current].via_origin;
  if (origin == kNoNode) return false;
  return ViaBordersOverlap(at, config_.via_diameter, PointOf(nodes_[origin].state), config_.via_diameter);
}

bool TwoTerminalSearch::ForbiddenSite(Point at) const {
  return std::find(forbidden_via_sites_.begin(), forbidden_via_sites_.end(), at) != forbidden_via_sites_.end();
}

// The quick form: the cheap tests first, the landing last, unless its
// verdict is already known. The site's verdict (landing, pads, the net's
// tracks) does not depend on the state a via is tried from: the legality
// cache keeps it, or without one the search keeps it for its own sites.
// `improves()` tells whether the via would queue anything; it is asked
// once the site is not known to be refused, as a via that queues nothing
// needs no verdict.
template <typename Improves>
bool TwoTerminalSearch::ViaAllowed(std::uint32_t current, Point at, Improves&& improves) const {
  std::uint8_t* kept = cache_ == nullptr ? via_sites_.Place(at, 0, true) : nullptr;
  const std::optional<bool> known =
      cache_ != nullptr ? cache_->KnownVia(net_, at)
                        : (kept != nullptr && *kept != 0 ? std::optional<bool>(*kept == 1) : std::nullopt);
  if ((known && !*known) || !improves()) return false;
  // Most searches forbid no site and have no via discs: those tests are
  // passed over without a call.
  if ((!forbidden_via_sites_.empty() && ForbiddenSite(at)) || (!via_discs_.Empty() && DiscBlocksVia(at)) ||
      ViaOriginOverlaps(current, at) || ViaTouchesOwnPath(current, at)) {
    return false;
  }
  if (known) return true;
  if (cache_ != nullptr) return cache_->ViaLegal(net_, at, board_, config_);
  const bool legal =
      ViaLandingIsLegal(*geometry_, config_.stackup, at, net_, config_.via_diameter, config_.clearance) &&
      CheckViaOnPads(board_, geometry_->pad_rectangles, config_, at, config_.via_diameter, config_.via_drill, net_)
          .ok &&
      !NetTrackTouchedOffCentre(at);
  if (kept != nullptr) *kept = legal ? 1 : 2;
  return legal;
}

// The traced form: every test in order, and the reason a reader is told.
TwoTerminalSearch::ViaJudgement TwoTerminalSearch::JudgeVia(std::uint32_t current, Point at) const {
  ViaJudgement judgement;
  bool landing_legal = true;
  bool pads_ok = true;
  bool tracks_ok = true;
  ConductorVerdict landing;
  if (cache_ != nullptr && cache_->ViaLegal(net_, at, board_, config_)) {
    landing_legal = true;
  } else {
    std::uint64_t refusing = 0;
    landing =
        ClassifyViaLanding(*geometry_, config_.stackup, at, net_, config_.via_diameter, config_.clearance, &refusing);
    landing_legal = landing.Legal();
    if (!landing_legal && refusing < config_.stackup.Count()) judgement.refusing_layer = MakeRoutingLayer(refusing);
    pads_ok = CheckViaOnPads(board_, geometry_->pad_rectangles, config_, at, config_.via_diameter,
                             config_.via_drill, net_)
                  .ok;
    tracks_ok = !NetTrackTouchedOffCentre(at);
    if (cache_ != nullptr && landing_legal && pads_ok && tracks_ok) landing_legal = false;  // trust the table
  }
  const bool forbidden = ForbiddenSite(at);
  const bool own_path = DiscBlocksVia(at) || ViaOriginOverlaps(current, at) || ViaTouchesOwnPath(current, at);
  judgement.allowed = landing_legal && pads_ok && tracks_ok && !forbidden && !own_path;
  if (judgement.allowed) return judgement;
  if (own_path) {
    judgement.reason = "ROUTING_VIA_OWN_PATH_CONTACT";
  } else if (forbidden) {
    judgement.reason = "ROUTING_VIA_SITE_FORBIDDEN_BY_RETRY";
  } else if (!pads_ok) {
    judgement.reason = "ROUTING_VIA_PAD_OVERLAP";
  } else if (!tracks_ok) {
    judgement.reason = "ROUTING_VIA_OFF_CENTRE_CONTACT";
  } else {
    judgement.reason = landing.Code();
  }
  if (landing.obstacle != kNoObstacle) judgement.obstacle = std::string(landing.source);
  if (landing_legal) judgement.refusing_layer = 0;
  return judgement;
}

void TwoTerminalSearch::ExpandVias(std::uint32_t current, const StateTable::Cell& cell, std::uint64_t g,
                                   std::uint64_t expansions) {
  const State c_state = nodes_[current].state;
  const bool has_target = std::any_of(enabled_layers_.begin(), enabled_layers_.end(),
                                      [&](RoutingLayer layer) { return layer != c_state.layer; });
  // Nowhere to go and nobody watching: the verdict could change nothing.
  if (!has_target && !want_via_considered_) return;
  QUORVEL_HOT_ZONE("ViaTransitions");
  const Point at = PointOf(c_state);
  const std::uint64_t via_cost = ViaCostAt(*geometry_, config_, at);
  bool allowed = false;
  if (want_via_considered_) {
    const ViaJudgement judgement = JudgeVia(current, at);
    allowed = judgement.allowed;
    trace_.Emit(TraceEvent::ViaConsidered, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = allowed ? TraceDecision::Generated : TraceDecision::Rejected;
      envelope.reason_code = std::string(judgement.reason);
      envelope.cost.via_cost_nm = ClampCost(via_cost);
      envelope.objects.push_back({"search_state", TraceSearchStateId(at, c_state.layer, expansions - 1)});
      if (!allowed) {
        envelope.objects.push_back({"refusing_layer", TraceLayerId(config_.stackup, judgement.refusing_layer)});
        if (!judgement.obstacle.empty()) envelope.objects.push_back({"obstacle", judgement.obstacle});
      }
      envelope.geometry = TraceViaShape{at,   config_.via_diameter,    config_.via_drill,
                                        net_, config_.stackup.Front(), config_.stackup.Back()};
    });
  } else {
    // A via whose every landing is already reached as cheaply queues
    // nothing, whatever its verdict: about a third of them. The legality
    // cache answers the same whether or not it was asked, so nothing else
    // changes; a traced search still judges it, as its dispositions tell
    // each landing.
    const std::uint64_t cost = AddCost(g, via_cost);
    allowed = ViaAllowed(current, at, [&] {
      if (want_via_disposition_) return true;
      for (const RoutingLayer layer : enabled_layers_) {
        if (layer == c_state.layer) continue;
        const std::uint32_t existing =
            nodes_.FindBeside(nodes_.OnLayer(cell, layer), 0, 0, State{at.x, at.y, layer});
        if (existing == kNoNode || cost < nodes_.Best(existing)) return true;
      }
      return false;
    });
  }
  if (!allowed) return;
  for (const RoutingLayer layer : enabled_layers_) {
    if (layer == c_state.layer) continue;
    const State target{at.x, at.y, layer};
    const std::uint64_t cost = AddCost(g, via_cost);
    const StateTable::Cell across = nodes_.OnLayer(cell, layer);
    const std::uint32_t existing = nodes_.FindBeside(across, 0, 0, target);
    const bool queued = existing == kNoNode || cost < nodes_.Best(existing);
    if (queued) {
      Improve(existing != kNoNode ? existing : nodes_.InsertBeside(across, 0, 0, target), cost, current, current,
              kViaLink);
      if (want_layer_changed_) {
        trace_.Emit(TraceEvent::LayerChanged, [&](RoutingTraceEnvelope& envelope) {
          envelope.decision = TraceDecision::Queued;
          envelope.fields.push_back(TraceCount("to_layer_index", layer));
          envelope.objects.push_back({"to_layer", TraceLayerId(config_.stackup, layer)});
        });
      }
    }
    if (want_via_disposition_) {
      trace_.Emit(TraceEvent::ViaDisposition, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = queued ? TraceDecision::Queued : TraceDecision::Dominated;
        if (!queued) envelope.reason_code = "SEARCH_STATE_ALREADY_CHEAPER";
        envelope.cost.g_cost_nm = ClampCost(cost);
        envelope.cost.via_cost_nm = ClampCost(via_cost);
        envelope.objects.push_back({"from_layer", TraceLayerId(config_.stackup, c_state.layer)});
        envelope.objects.push_back({"to_layer", TraceLayerId(config_.stackup, layer)});
      });
    }
  }
}

}  // namespace router::routing::maze_search

namespace router::routing {
namespace {

using maze_search::AddCost;
using maze_search::TwoTerminalSearch;

MazeRouteResult RouteTwoTerminalNetWith(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                        const RoutingTraceContext& trace, const RoutingControl* control,
                                        std::span<const MazeTerminalRef> terminals,
                                        std::span<const Point> forbidden_via_sites,
                                        std::span<const CopperGoal> copper_goals,
                                        std::span<const SkeletonDisc> skeleton_discs) {
  TwoTerminalSearch search(board, scope, config, trace, control, terminals, forbidden_via_sites, copper_goals,
                           skeleton_discs);
  return search.Run();
}

}  // namespace

MazeRouteResult RouteTwoTerminalNet(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                    const RoutingTraceContext& trace, const RoutingControl* control,
                                    std::span<const MazeTerminalRef> terminals,
                                    std::span<const Point> forbidden_via_sites,
                                    std::span<const CopperGoal> copper_goals,
                                    std::span<const SkeletonDisc> skeleton_discs) {
  // The net's own sizes, when the rules give it any.
  std::optional<RoutingConfig> own_sizes;
  if (!config.net_rules.empty() && scope.net_ids.size() == 1) own_sizes = config.ForNet(scope.net_ids.front());
  const RoutingConfig& net_config = own_sizes ? *own_sizes : config;
  const std::int64_t margin = net_config.search_box_margin;
  if (margin <= 0) {
    return RouteTwoTerminalNetWith(board, scope, net_config, trace, control, terminals, forbidden_via_sites,
                                   copper_goals, skeleton_discs);
  }
  // Each box twice as wide as the last, then none at all.
  const std::int64_t twice = SaturatingAdd(margin, margin);
  const std::array<std::int64_t, 4> margins = {margin, twice, SaturatingAdd(twice, twice), 0};
  RoutingConfig attempt_config = net_config;
  std::uint64_t expansions = 0;
  // The states of the attempts before the last: where the search looked is
  // where every attempt looked, failed boxes included.
  std::vector<RefusedCell> earlier;
  MazeRouteResult result;
  for (std::uint64_t attempt = 0; attempt < margins.size(); ++attempt) {
    if (attempt > 0) earlier.insert(earlier.end(), result.expanded.begin(), result.expanded.end());
    attempt_config.search_box_margin = margins[attempt];
    result = RouteTwoTerminalNetWith(board, scope, attempt_config, trace, control, terminals, forbidden_via_sites,
                                     copper_goals, skeleton_discs);
    expansions = AddCost(expansions, result.expansions);
    result.search_box_widenings = attempt;
    if (result.Complete() || result.status == RouteRunStatus::Cancelled) break;
  }
  result.expansions = expansions;
  if (!earlier.empty()) {
    earlier.insert(earlier.end(), result.expanded.begin(), result.expanded.end());
    result.expanded = std::move(earlier);
  }
  return result;
}

}  // namespace router::routing
