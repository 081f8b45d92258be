// The two-terminal grid search: set-up of one connection between two pads,
// the A* search over (lattice point, layer) states, the optional pattern
// route tried before it, the turning of the reached path into copper and its
// validation, and the public entry that widens a search box from attempt to
// attempt.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "geometry/board_outline.h"
#include "routing/grid/maze_router.h"
#include "routing/grid/maze_search_internal.h"
#include "routing/grid/refusal_history.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/legality_cache.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/legality/via_in_pad.h"
#include "routing/model/capability_evaluation.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"
#include "routing/trace/trace_identifiers.h"
#include "routing/validate/routing_validator.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kNoIndex = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kCostLimit = std::numeric_limits<std::uint64_t>::max();

[[nodiscard]] std::uint64_t AddCost(std::uint64_t a, std::uint64_t b) {
  return a > kCostLimit - b ? kCostLimit : a + b;
}

[[nodiscard]] std::uint64_t Distance(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

[[nodiscard]] Point PointOf(const State& state) { return Point{state.x, state.y}; }

// Exact collinearity of c with the line through a and b.
[[nodiscard]] bool Collinear(Point a, Point b, Point c) {
  const Int128 cross = Int128{b.x - a.x} * Int128{c.y - a.y} - Int128{b.y - a.y} * Int128{c.x - a.x};
  return cross == 0;
}

[[nodiscard]] bool OnLattice(Point point, std::int64_t step) { return point.x % step == 0 && point.y % step == 0; }

// A lattice point on a layer, named by its whole column and row. A key packed
// into a few bits per axis would let far-apart points of a large board on a
// fine grid share a key (and spill into the layer), so nothing is packed.
struct CellKey {
  std::int64_t column = 0;
  std::int64_t row = 0;
  RoutingLayer layer = 0;

  friend bool operator==(const CellKey&, const CellKey&) = default;
};

struct CellKeyHash {
  [[nodiscard]] std::size_t operator()(const CellKey& key) const noexcept {
    const std::uint64_t h = static_cast<std::uint64_t>(key.column) * 0x9e3779b97f4a7c15ULL ^
                            static_cast<std::uint64_t>(key.row) * 0xc2b2ae3d27d4eb4fULL ^
                            static_cast<std::uint64_t>(key.layer) * 0x165667b19e3779f9ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

[[nodiscard]] CellKey CellOf(Point point, RoutingLayer layer, std::int64_t step) {
  return CellKey{point.x / step, point.y / step, layer};
}

[[nodiscard]] std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// One SMD pad of the routed net.
struct NetPad {
  std::vector<Point> outline;
  std::vector<RoutingLayer> layers;
  bool terminal = false;
  Point position;
};

struct SmdEscape {
  Point point;
  RoutingLayer layer = 0;
};

struct Move {
  std::int64_t dx = 0;
  std::int64_t dy = 0;
  std::uint64_t cost = 0;
};

// What the search knows of one state: its cheapest cost, how it was reached,
// the start access it came from and the last via on its path.
struct Node {
  State state;
  std::uint64_t best = 0;
  std::uint32_t parent = kNoNode;
  std::uint32_t via_origin = kNoNode;     // the node standing at the last via's centre
  std::uint64_t start_origin = kNoIndex;  // start states only
};

// Open addressing over node indexes, keyed by State with StateHash; the
// nodes live in one vector so the hot loop touches no allocator per state.
class StateTable {
 public:
  explicit StateTable(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, kNoNode);
    mask_ = capacity - 1;
    nodes_.reserve(expected);
  }

  [[nodiscard]] std::uint32_t Find(const State& state) const {
    std::size_t slot = StateHash{}(state)&mask_;
    while (true) {
      const std::uint32_t node = slots_[slot];
      if (node == kNoNode) return kNoNode;
      if (nodes_[node].state == state) return node;
      slot = (slot + 1) & mask_;
    }
  }

  // The node of `state`, created when absent.
  std::uint32_t Insert(const State& state) {
    std::size_t slot = StateHash{}(state)&mask_;
    while (true) {
      const std::uint32_t node = slots_[slot];
      if (node == kNoNode) break;
      if (nodes_[node].state == state) return node;
      slot = (slot + 1) & mask_;
    }
    const auto node = static_cast<std::uint32_t>(nodes_.size());
    Node fresh;
    fresh.state = state;
    nodes_.push_back(fresh);
    slots_[slot] = node;
    if (nodes_.size() * 2 > slots_.size()) Grow();
    return node;
  }

  Node& operator[](std::uint32_t node) { return nodes_[node]; }
  const Node& operator[](std::uint32_t node) const { return nodes_[node]; }

 private:
  void Grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, kNoNode);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t node = 0; node < nodes_.size(); ++node) {
      std::size_t slot = StateHash{}(nodes_[node].state) & mask;
      while (slots[slot] != kNoNode) slot = (slot + 1) & mask;
      slots[slot] = node;
    }
    slots_ = std::move(slots);
    mask_ = mask;
  }

  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::vector<Node> nodes_;
};

struct HeapEntry {
  std::uint64_t f = 0;
  std::uint64_t g = 0;
  std::uint64_t sequence = 0;
  std::uint32_t node = 0;
};

// Orders the heap so that the smallest f, then g, then sequence is on top.
struct SearchNodeGreater {
  [[nodiscard]] bool operator()(const HeapEntry& a, const HeapEntry& b) const {
    if (a.f != b.f) return a.f > b.f;
    if (a.g != b.g) return a.g > b.g;
    return a.sequence > b.sequence;
  }
};

struct PatternPair {
  std::uint64_t cost = 0;
  std::uint64_t start = 0;
  std::uint64_t goal = 0;
};

// Stops the cache's prefill threads when the search leaves by an exception;
// the ordinary exits stop them in the finishing and see their errors there.
class PrefillGuard {
 public:
  PrefillGuard() = default;
  PrefillGuard(const PrefillGuard&) = delete;
  PrefillGuard& operator=(const PrefillGuard&) = delete;
  ~PrefillGuard() {
    if (cache_ == nullptr) return;
    try {
      cache_->StopPrefill();
    } catch (...) {
      // Already leaving by another exception; that one is the one to report.
    }
  }
  void Arm(LegalityCache* cache) { cache_ = cache; }
  void Stop() {
    LegalityCache* cache = cache_;
    cache_ = nullptr;
    if (cache != nullptr) cache->StopPrefill();
  }

 private:
  LegalityCache* cache_ = nullptr;
};

enum class SearchEnd { Goal, NoPath, Budget, Cancelled };

class TwoTerminalSearch {
 public:
  TwoTerminalSearch(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                    const RoutingTraceContext& trace, const RoutingControl* control,
                    std::span<const MazeTerminalRef> terminals, std::span<const Point> forbidden_via_sites,
                    std::span<const CopperGoal> copper_goals, std::span<const SkeletonDisc> skeleton_discs)
      : board_(board),
        scope_(scope),
        config_(config),
        trace_(trace),
        control_(control),
        references_(terminals),
        forbidden_via_sites_(forbidden_via_sites),
        caller_copper_goals_(copper_goals),
        skeleton_discs_(skeleton_discs),
        started_(std::chrono::steady_clock::now()),
        nodes_(32768) {}

  MazeRouteResult Run() {
    LAPWATCH_ZONE("RouteTwoTerminalNet");
    result_.seed = config_.seed;
    EmitRunStarted();
    if (SetUp()) Search();
    Finish();
    return std::move(result_);
  }

 private:
  // ---------------------------------------------------------------------
  // Set-up

  // Fills everything the search reads; false when the result is already
  // decided (blocked, or failed at a terminal).
  bool SetUp() {
    const RoutingCapabilityReport capabilities = EvaluateRoutingCapabilities(board_, config_);
    if (!capabilities.Allowed()) {
      for (const RoutingIssue& issue : capabilities.issues) {
        result_.issues.push_back(issue);
        trace_.Emit(TraceEvent::CapabilityBlocked, [&](RoutingTraceEnvelope& envelope) {
          envelope.decision = TraceDecision::Refused;
          envelope.reason_code = issue.code;
          envelope.fields.push_back(TraceText("detail", issue.detail));
        });
      }
      return false;
    }
    if (!scope_.Valid() || scope_.net_ids.size() != 1) {
      result_.issues.push_back({"ROUTING_SINGLE_NET_SCOPE_REQUIRED", ""});
      return false;
    }
    net_ = scope_.net_ids.front();
    if (!FindTerminals()) return false;

    const std::optional<RoutingLayer> start_layer = FirstAllowedLayer(terminals_[0], config_);
    const std::optional<RoutingLayer> goal_layer = FirstAllowedLayer(terminals_[1], config_);
    if (!start_layer || !goal_layer) {
      result_.issues.push_back({"ROUTING_TERMINAL_LAYER_UNAVAILABLE", ""});
      return false;
    }

    if (config_.use_legality_cache && config_.legality_cache != nullptr &&
        config_.legality_cache->Prepare(board_, config_)) {
      cache_ = config_.legality_cache;
      geometry_ = &cache_->Geometry();
    } else {
      own_geometry_ = BuildRoutingGeometry(board_, config_);
      geometry_ = &*own_geometry_;
    }
    if (!geometry_->Valid()) {
      result_.issues = geometry_->errors;
      if (result_.issues.empty()) result_.issues.push_back({"ROUTING_GEOMETRY_INVALID", ""});
      return false;
    }

    step_ = std::max<std::int64_t>(config_.grid_step, 1);
    half_width_ = config_.trace_width / 2;
    reach_ = half_width_ + config_.clearance;
    policy_ = config_.angle_policy;
    CollectNetCopper();
    CollectSmdEscapePoints();

    start_ = BuildAccessList(0, *start_layer, start_tallies_);
    goal_ = BuildAccessList(1, *goal_layer, goal_tallies_);
    StartPrefill();
    copper_goals_.assign(caller_copper_goals_.begin(), caller_copper_goals_.end());
    if (config_.join_net_copper) JoinNetCopper();

    EmitAccessEvents("start", start_);
    EmitAccessEvents("goal", goal_);
    if (start_.empty() || (goal_.empty() && copper_goals_.empty())) {
      BlockedAtTerminal();
      return false;
    }

    for (std::uint64_t index = 0; index < goal_.size(); ++index) {
      goal_states_.emplace(goal_[index].state, index);
    }
    CollectHeuristicGoals();
    CollectCopperGoalCells();
    CollectSmdPadCells();
    MakeSearchBox();
    MakeMoves();
    return true;
  }

  bool FindTerminals() {
    std::vector<std::pair<MazeTerminalRef, Terminal>> found;
    for (std::uint64_t f = 0; f < board_.footprints.size(); ++f) {
      const Footprint& footprint = board_.footprints[f];
      for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
        if (footprint.pads[p].net != net_) continue;
        const MazeTerminalRef ref{f, p};
        if (!references_.empty() && std::find(references_.begin(), references_.end(), ref) == references_.end()) {
          continue;
        }
        std::optional<Terminal> terminal = MakeTerminal(board_, f, p);
        if (terminal) found.emplace_back(ref, std::move(*terminal));
      }
    }
    if (found.size() != 2) {
      result_.issues.push_back({"ROUTING_TWO_TERMINALS_REQUIRED", std::to_string(found.size())});
      return false;
    }
    // With copper goals the first reference names the start; without them
    // board order decides.
    if (!caller_copper_goals_.empty() && references_.size() == 2 && !(found[0].first == references_[0])) {
      std::swap(found[0], found[1]);
    }
    for (std::size_t i = 0; i < 2; ++i) {
      terminal_refs_[i] = found[i].first;
      terminals_[i] = std::move(found[i].second);
    }
    return true;
  }

  void CollectNetCopper() {
    for (const Via& via : board_.vias) {
      if (via.net == net_) net_vias_.push_back(via);
    }
    for (const Track& track : board_.tracks) {
      if (track.net == net_) net_tracks_.push_back(&track);
    }
  }

  [[nodiscard]] std::vector<RoutingLayer> PadLayers(const Footprint& footprint, const Pad& pad) const {
    std::vector<RoutingLayer> layers;
    for (std::uint64_t index = 0; index < config_.stackup.Count(); ++index) {
      const RoutingLayer layer = MakeRoutingLayer(index);
      if (PadOnLayer(config_.stackup, pad, footprint, layer)) layers.push_back(layer);
    }
    return layers;
  }

  void CollectSmdEscapePoints() {
    for (const Footprint& footprint : board_.footprints) {
      for (const Pad& pad : footprint.pads) {
        if (pad.net != net_ || pad.type != "smd" || (pad.size.x == 0 && pad.size.y == 0)) continue;
        const Point position = board_.PadBoardPosition(footprint, pad);
        const std::array<Point, 4> corners = board_.PadBoardCorners(footprint, pad);
        const std::vector<Point> outline(corners.begin(), corners.end());
        const std::optional<Point> escape = SmdPadEscapePoint(footprint, pad, position, outline, 0, false, 1);
        if (!escape) continue;
        for (const RoutingLayer layer : PadLayers(footprint, pad)) smd_escapes_.push_back({*escape, layer});
      }
    }
  }

  [[nodiscard]] bool OnNetTrack(Point point, RoutingLayer layer) const {
    const std::string_view name = config_.stackup.Name(layer);
    for (const Track* track : net_tracks_) {
      if (track->layer == name && PointOnSegment(point, track->start, track->end)) return true;
    }
    return false;
  }

  [[nodiscard]] bool ViaOfNetAt(Point point) const {
    return std::any_of(net_vias_.begin(), net_vias_.end(), [&](const Via& via) { return via.position == point; });
  }

  std::vector<TerminalAccess> BuildAccessList(std::size_t which, RoutingLayer first_layer,
                                              MovableBlockerTallies& tallies) {
    const Terminal& terminal = terminals_[which];
    std::vector<RoutingLayer> layers{first_layer};
    if (ViaInPadEnabled(config_) && ViaOfNetAt(terminal.at)) {
      for (std::uint64_t index = 0; index < config_.stackup.Count(); ++index) {
        const RoutingLayer layer = MakeRoutingLayer(index);
        if (layer != first_layer && config_.stackup.Enabled(layer)) layers.push_back(layer);
      }
    }
    std::vector<TerminalAccess> accesses;
    for (const RoutingLayer layer : layers) {
      std::vector<TerminalAccess> more =
          BuildTerminalAccesses(board_, terminal, layer, config_, *geometry_, net_, reach_, tallies);
      for (TerminalAccess& access : more) {
        if (!StubRunsOverOwnTrackInPad(terminal, access)) accesses.push_back(std::move(access));
      }
    }
    AppendFanoutAccesses(which, accesses);
    return accesses;
  }

  // A stub that runs along a track of the net inside the pad would double
  // the copper already there.
  [[nodiscard]] bool StubRunsOverOwnTrackInPad(const Terminal& terminal, const TerminalAccess& access) const {
    if (terminal.outline.empty()) return false;
    for (std::size_t i = 1; i < access.path.size(); ++i) {
      const State& state = access.path[i];
      const Point point = PointOf(state);
      if (point == terminal.at) continue;
      if (!geometry::PointInOrOnPolygon(point, terminal.outline)) continue;
      if (OnNetTrack(point, state.layer)) return true;
    }
    return false;
  }

  void AppendFanoutAccesses(std::size_t which, std::vector<TerminalAccess>& accesses) const {
    if (config_.pad_fanouts.empty() || board_.footprints.empty() || config_.grid_step <= 0) return;
    const MazeTerminalRef& ref = terminal_refs_[which];
    const auto fanout = std::find_if(config_.pad_fanouts.begin(), config_.pad_fanouts.end(), [&](const PadFanout& f) {
      return f.footprint == ref.footprint_index && f.pad == ref.pad_index;
    });
    if (fanout == config_.pad_fanouts.end()) return;
    const auto via = std::find_if(board_.vias.begin(), board_.vias.end(),
                                  [&](const Via& v) { return v.net == net_ && v.position == fanout->via; });
    if (via == board_.vias.end()) return;
    const std::int64_t step = config_.grid_step;
    const Point centre = via->position;
    const Point base{centre.x / step * step, centre.y / step * step};
    const Int128 keep_out = Int128{via->diameter / 2} + half_width_;
    const std::uint64_t rings = std::max<std::uint64_t>(2, config_.terminal_access_rings);
    for (std::uint64_t index = 0; index < config_.stackup.Count(); ++index) {
      const RoutingLayer layer = MakeRoutingLayer(index);
      if (!config_.stackup.Enabled(layer)) continue;
      for (std::uint64_t j = 1; j <= rings; ++j) {
        const auto reach = static_cast<std::int64_t>(j) * step;
        bool kept = false;
        for (std::int64_t ox = -reach; ox <= reach; ox += step) {
          for (std::int64_t oy = -reach; oy <= reach; oy += step) {
            if (std::max(ox < 0 ? -ox : ox, oy < 0 ? -oy : oy) != reach) continue;
            const Point candidate{base.x + ox, base.y + oy};
            const Int128 dx = candidate.x - centre.x;
            const Int128 dy = candidate.y - centre.y;
            if (dx * dx + dy * dy < keep_out * keep_out) continue;
            if (!IsSupportedRouteSegment(centre, candidate, policy_)) continue;
            if (!ClassifyRoutingSegment(*geometry_, centre, candidate, layer, net_, reach_, policy_).Legal()) continue;
            if (!NetViasTouchOnlyAtCentres(centre, candidate)) continue;
            TerminalAccess access;
            access.state = State{candidate.x, candidate.y, layer};
            access.path = {State{centre.x, centre.y, layer}, access.state};
            access.cost = RouteSegmentLengthNm(centre, candidate);
            accesses.push_back(std::move(access));
            kept = true;
          }
        }
        if (kept) break;
      }
    }
  }

  void StartPrefill() {
    if (cache_ == nullptr || config_.prefill_threads == 0) return;
    Bounds box;
    for (const auto* list : {&start_, &goal_}) {
      for (const TerminalAccess& access : *list) box.Include(PointOf(access.state));
    }
    if (!box.valid) return;
    const std::uint64_t threads = PrefillThreadCount(config_.prefill_threads);
    prefill_.Arm(cache_);
    cache_->Prefill(net_, PrefillBox(box, step_), reach_, policy_, board_, config_, threads);
  }

  void JoinNetCopper() {
    const ComponentCopper start_copper = ComponentCopperOf(board_, terminals_[0], net_, config_);
    DropAccessesOnCopper(start_, start_copper);
    start_.insert(start_.end(), start_copper.accesses.begin(), start_copper.accesses.end());
    const ComponentCopper goal_copper = ComponentCopperOf(board_, terminals_[1], net_, config_);
    DropAccessesOnCopper(goal_, goal_copper);
    for (const ComponentSegment& segment : goal_copper.segments) {
      copper_goals_.push_back(CopperGoal{segment.start, segment.end, segment.layer});
    }
  }

  static void DropAccessesOnCopper(std::vector<TerminalAccess>& accesses, const ComponentCopper& copper) {
    std::erase_if(accesses, [&](const TerminalAccess& access) {
      return std::any_of(copper.segments.begin(), copper.segments.end(), [&](const ComponentSegment& segment) {
        return segment.layer == access.state.layer && PointOnSegment(PointOf(access.state), segment.start, segment.end);
      });
    });
  }

  void BlockedAtTerminal() {
    result_.status = RouteRunStatus::Failed;
    result_.unrouted_connections = 1;
    MovableBlockerTallies tallies;
    if (start_.empty()) MergeMovableBlockerTallies(tallies, start_tallies_);
    if (goal_.empty()) MergeMovableBlockerTallies(tallies, goal_tallies_);
    std::string message = start_.empty() ? "start terminal" : "goal terminal";
    const std::string blockers = RecordMovableBlockers(result_, tallies);
    if (!blockers.empty()) message += "; " + blockers;
    result_.issues.push_back({"ROUTING_TERMINAL_ACCESS_BLOCKED", std::move(message)});
  }

  // The heuristic needs each goal state once, at its cheapest access.
  void CollectHeuristicGoals() {
    std::unordered_map<State, std::size_t, StateHash> seen;
    for (const TerminalAccess& access : goal_) {
      const auto cost = static_cast<std::uint64_t>(std::max<std::int64_t>(access.cost, 0));
      const auto [it, inserted] = seen.emplace(access.state, heuristic_goals_.size());
      if (inserted) {
        heuristic_goals_.push_back({access.state, cost});
      } else if (cost < heuristic_goals_[it->second].cost) {
        heuristic_goals_[it->second].cost = cost;
      }
    }
    cheap_escape_vias_ = config_.escape_via_cost != 0 && config_.escape_via_cost < config_.via_cost &&
                         !geometry_->via_cost_boxes.empty();
  }

  void CollectCopperGoalCells() {
    for (const CopperGoal& goal : copper_goals_) {
      if (!goal.layer) {
        goal_points_.push_back(goal.from);
        continue;
      }
      if (config_.grid_step < 1) continue;
      const std::int64_t step = config_.grid_step;
      const Point a = goal.from;
      const Point b = goal.to;
      if (a.x != b.x) {
        const std::int64_t low = std::min(a.x, b.x);
        const std::int64_t high = std::max(a.x, b.x);
        for (Int128 x = Int128{FloorDiv(low, step)} * step + (low % step == 0 ? 0 : step); x <= high; x += step) {
          // y on the segment: a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x), kept only when exact.
          const Int128 numerator = (x - a.x) * Int128{b.y - a.y};
          const Int128 denominator = Int128{b.x} - a.x;
          if (numerator % denominator != 0) continue;
          const Int128 y = Int128{a.y} + numerator / denominator;
          if (y % step != 0) continue;
          copper_goal_cells_.insert(
              CellOf(Point{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)}, *goal.layer, step));
        }
      } else if (a.x % step == 0) {
        const std::int64_t low = std::min(a.y, b.y);
        const std::int64_t high = std::max(a.y, b.y);
        for (Int128 y = Int128{FloorDiv(low, step)} * step + (low % step == 0 ? 0 : step); y <= high; y += step) {
          copper_goal_cells_.insert(CellOf(Point{a.x, static_cast<std::int64_t>(y)}, *goal.layer, step));
        }
      }
    }
  }

  void CollectSmdPadCells() {
    if (config_.grid_step < 1) return;
    for (std::uint64_t f = 0; f < board_.footprints.size(); ++f) {
      const Footprint& footprint = board_.footprints[f];
      for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
        const Pad& pad = footprint.pads[p];
        if (pad.net != net_ || pad.type != "smd") continue;
        NetPad net_pad;
        const std::array<Point, 4> corners = board_.PadBoardCorners(footprint, pad);
        net_pad.outline.assign(corners.begin(), corners.end());
        for (const std::string& name : pad.layers) {
          const std::optional<RoutingLayer> layer = config_.stackup.Find(name);
          if (layer && std::find(net_pad.layers.begin(), net_pad.layers.end(), *layer) == net_pad.layers.end()) {
            net_pad.layers.push_back(*layer);
          }
        }
        const MazeTerminalRef ref{f, p};
        net_pad.terminal = ref == terminal_refs_[0] || ref == terminal_refs_[1];
        net_pad.position = board_.PadBoardPosition(footprint, pad);
        const auto index = static_cast<std::uint32_t>(net_pads_.size());
        Bounds box;
        for (const Point& corner : net_pad.outline) box.Include(corner);
        for (const RoutingLayer layer : net_pad.layers) AddCells(box, layer, index, smd_pad_cells_);
        for (const Track* track : net_tracks_) {
          const std::optional<RoutingLayer> layer = config_.stackup.Find(track->layer);
          if (!layer || std::find(net_pad.layers.begin(), net_pad.layers.end(), *layer) == net_pad.layers.end()) {
            continue;
          }
          for (const Point end : {track->start, track->end}) {
            if (!geometry::PointInOrOnPolygon(end, net_pad.outline)) continue;
            if (Distance(end.x, net_pad.position.x) <= 1 && Distance(end.y, net_pad.position.y) <= 1) continue;
            const auto contact = static_cast<std::uint32_t>(contact_points_.size());
            contact_points_.push_back(end);
            Bounds around;
            around.Include(end);
            AddCells(around, *layer, contact, contact_cells_);
          }
        }
        net_pads_.push_back(std::move(net_pad));
      }
    }
  }

  // Enters `index` under every lattice point from one step below the box to
  // one step above it.
  void AddCells(const Bounds& box, RoutingLayer layer, std::uint32_t index,
                std::unordered_map<CellKey, std::vector<std::uint32_t>, CellKeyHash>& cells) const {
    const std::int64_t step = config_.grid_step;
    const Int128 x0 = Int128{FloorDiv(box.min_x, step) - 1} * step;
    const Int128 y0 = Int128{FloorDiv(box.min_y, step) - 1} * step;
    const Int128 x1 = Int128{box.max_x} + step;
    const Int128 y1 = Int128{box.max_y} + step;
    for (Int128 x = x0; x <= x1; x += step) {
      for (Int128 y = y0; y <= y1; y += step) {
        if (x < std::numeric_limits<std::int64_t>::min() || x > std::numeric_limits<std::int64_t>::max() ||
            y < std::numeric_limits<std::int64_t>::min() || y > std::numeric_limits<std::int64_t>::max()) {
          continue;
        }
        cells[CellOf(Point{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)}, layer, step)].push_back(index);
      }
    }
  }

  void MakeSearchBox() {
    if (config_.search_box_margin <= 0) return;
    Bounds box;
    for (const auto* list : {&start_, &goal_}) {
      for (const TerminalAccess& access : *list) box.Include(PointOf(access.state));
    }
    for (const CopperGoal& goal : copper_goals_) {
      box.Include(goal.from);
      box.Include(goal.to);
    }
    if (!box.valid) return;
    search_box_ = Grown(box, config_.search_box_margin);
  }

  void MakeMoves() {
    const auto s = static_cast<std::uint64_t>(step_);
    moves_ = {{-step_, 0, s}, {0, -step_, s}, {0, step_, s}, {step_, 0, s}};
    diagonal_ = policy_ != AnglePolicy::Orthogonal && config_.diagonal_search;
    diagonal_cost_ = static_cast<std::uint64_t>(UInt128{s} * 1414213562U / 1000000000U);
    if (diagonal_) {
      moves_.push_back({-step_, -step_, diagonal_cost_});
      moves_.push_back({-step_, step_, diagonal_cost_});
      moves_.push_back({step_, -step_, diagonal_cost_});
      moves_.push_back({step_, step_, diagonal_cost_});
    }
    for (std::uint64_t index = 0; index < config_.stackup.Count(); ++index) {
      const RoutingLayer layer = MakeRoutingLayer(index);
      if (config_.stackup.Enabled(layer)) enabled_layers_.push_back(layer);
    }
  }

  // ---------------------------------------------------------------------
  // Heuristic

  [[nodiscard]] std::uint64_t PlanarDistance(std::uint64_t dx, std::uint64_t dy) const {
    if (!diagonal_) return AddCost(dx, dy);
    const std::uint64_t low = std::min(dx, dy);
    const std::uint64_t high = std::max(dx, dy);
    const UInt128 diagonal = UInt128{low / static_cast<std::uint64_t>(step_)} * diagonal_cost_;
    return AddCost(high - low, diagonal > kCostLimit ? kCostLimit : static_cast<std::uint64_t>(diagonal));
  }

  // The distance via an escape box: each axis detours to the box and back
  // when the box lies wholly beyond the span of the two points.
  [[nodiscard]] static std::uint64_t Detour(std::uint64_t d, std::int64_t a, std::int64_t b, std::int64_t box_min,
                                            std::int64_t box_max) {
    const std::int64_t high = std::max(a, b);
    const std::int64_t low = std::min(a, b);
    if (box_min > high) return AddCost(d, AddCost(Distance(box_min, high), Distance(box_min, high)));
    if (box_max < low) return AddCost(d, AddCost(Distance(low, box_max), Distance(low, box_max)));
    return d;
  }

  [[nodiscard]] std::uint64_t Heuristic(const State& state) const {
    QUORVEL_HOT_ZONE("Heuristic");
    if (heuristic_goals_.empty()) return 0;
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

  // ---------------------------------------------------------------------
  // Search

  // A cheaper way into `state` (the node `existing`, or a new one): record
  // it and queue the state again.
  void Improve(std::uint32_t existing, const State& state, std::uint64_t cost, std::uint32_t parent,
               std::uint32_t via_origin) {
    const std::uint32_t node = existing != kNoNode ? existing : nodes_.Insert(state);
    Node& record = nodes_[node];
    record.best = cost;
    record.parent = parent;
    record.via_origin = via_origin;
    Push(node, cost);
  }

  void Push(std::uint32_t node, std::uint64_t g) {
    const std::uint64_t f = AddCost(g, Heuristic(nodes_[node].state));
    heap_.push_back(HeapEntry{f, g, sequence_++, node});
    std::push_heap(heap_.begin(), heap_.end(), SearchNodeGreater{});
  }

  void Search() {
    want_popped_ = trace_.Enabled(TraceEvent::StatePopped);
    want_frontier_ = trace_.Enabled(TraceEvent::FrontierSample);
    want_transition_ = trace_.Enabled(TraceEvent::TransitionEvaluated);
    want_via_considered_ = trace_.Enabled(TraceEvent::ViaConsidered);
    want_via_disposition_ = trace_.Enabled(TraceEvent::ViaDisposition);
    want_layer_changed_ = trace_.Enabled(TraceEvent::LayerChanged);
    history_ = config_.refusal_history;
    MergeMovableBlockerTallies(search_tallies_, start_tallies_);
    MergeMovableBlockerTallies(search_tallies_, goal_tallies_);
    heap_.reserve(32768);

    for (std::uint64_t index = 0; index < start_.size(); ++index) {
      const TerminalAccess& access = start_[index];
      const auto cost = static_cast<std::uint64_t>(std::max<std::int64_t>(access.cost, 0));
      const std::uint32_t existing = nodes_.Find(access.state);
      if (existing != kNoNode && cost >= nodes_[existing].best) continue;
      const std::uint32_t node = nodes_.Insert(access.state);
      nodes_[node].best = cost;
      nodes_[node].start_origin = index;
      Push(node, cost);
    }
    trace_.Emit(TraceEvent::SearchStarted, [&](RoutingTraceEnvelope& envelope) {
      envelope.fields.push_back(TraceCount("start_states", heap_.size()));
      envelope.fields.push_back(TraceCount("goal_states", heuristic_goals_.size()));
      envelope.fields.push_back(TraceCount("neighbour_directions", moves_.size()));
      envelope.cost.queue_size_after = heap_.size();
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
      result_.issues.push_back({code, RecordMovableBlockers(result_, search_tallies_)});
    }
    trace_.Emit(TraceEvent::BudgetReached, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = code;
      envelope.cost.budget_used = result_.expansions;
      envelope.cost.budget_limit = config_.maximum_expansions;
      envelope.cost.queue_size_after = heap_.size();
    });
  }

  // Drops stale entries off the top, so the queue counts as empty exactly
  // when no live state is left.
  void DropStaleTop() {
    while (!heap_.empty() && heap_.front().g != nodes_[heap_.front().node].best) {
      std::pop_heap(heap_.begin(), heap_.end(), SearchNodeGreater{});
      heap_.pop_back();
    }
  }

  SearchEnd MainLoop() {
    const std::uint64_t budget = config_.maximum_expansions;
    std::uint64_t& expansions = result_.expansions;
    while (expansions < budget && !heap_.empty()) {
      QUORVEL_HOT_ZONE("Expansion");
      std::pop_heap(heap_.begin(), heap_.end(), SearchNodeGreater{});
      const HeapEntry top = heap_.back();
      heap_.pop_back();
      const State state = nodes_[top.node].state;
      if (top.g != nodes_[top.node].best) {
        if (want_popped_) EmitStalePop(top, state, expansions);
        continue;
      }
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
      ExpandSteps(top.node, top.g, expansions);
      ExpandVias(top.node, top.g, expansions);
    }
    DropStaleTop();
    if (heap_.empty()) return SearchEnd::NoPath;
    return SearchEnd::Budget;
  }

  [[nodiscard]] static std::int64_t ClampCost(std::uint64_t cost) {
    return cost > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(cost);
  }

  void EmitStalePop(const HeapEntry& top, const State& state, std::uint64_t expansions) const {
    trace_.Emit(TraceEvent::StatePopped, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Dominated;
      envelope.reason_code = "SEARCH_STATE_SUPERSEDED";
      envelope.cost.g_cost_nm = ClampCost(top.g);
      envelope.cost.f_cost_nm = ClampCost(top.f);
      envelope.cost.queue_size_after = heap_.size();
      envelope.objects.push_back({"search_state", TraceSearchStateId(PointOf(state), state.layer, expansions)});
    });
  }

  void EmitExpansion(const HeapEntry& top, const State& state, std::uint64_t expansions) const {
    const std::string id = TraceSearchStateId(PointOf(state), state.layer, expansions - 1);
    trace_.Emit(TraceEvent::StatePopped, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Accepted;
      envelope.cost.g_cost_nm = ClampCost(top.g);
      envelope.cost.h_cost_nm = ClampCost(top.f - top.g);
      envelope.cost.f_cost_nm = ClampCost(top.f);
      envelope.cost.queue_size_after = heap_.size();
      envelope.cost.budget_used = expansions;
      envelope.cost.budget_limit = config_.maximum_expansions;
      envelope.objects.push_back({"search_state", id});
    });
    trace_.Emit(TraceEvent::FrontierSample, [&](RoutingTraceEnvelope& envelope) {
      envelope.geometry = TracePoint{PointOf(state), state.layer};
      envelope.objects.push_back({"search_state", id});
    });
  }

  [[nodiscard]] bool InsideNetPadCopper(Point point) const {
    for (const Footprint& footprint : board_.footprints) {
      for (const Pad& pad : footprint.pads) {
        if (pad.net == net_ && board_.PadCopperContains(footprint, pad, point)) return true;
      }
    }
    return false;
  }

  [[nodiscard]] bool MatchesCopperGoal(const State& state) const {
    if (copper_goals_.empty()) return false;
    const Point point = PointOf(state);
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

  [[nodiscard]] bool IsGoal(const State& state) const {
    QUORVEL_HOT_ZONE("GoalTest");
    if (goal_states_.contains(state)) return true;
    return MatchesCopperGoal(state);
  }

  // Whether the unit step from c to n on `layer` enters an SMD pad of the
  // net other than the terminals, or runs over a contact point.
  [[nodiscard]] bool EntersSmdPad(Point c, Point n, RoutingLayer layer) const {
    const CellKey key = CellOf(c, layer, step_);
    if (const auto contacts = contact_cells_.find(key); contacts != contact_cells_.end()) {
      for (const std::uint32_t index : contacts->second) {
        if (PointOnSegment(contact_points_[index], c, n)) return true;
      }
    }
    if (const auto pads = smd_pad_cells_.find(key); pads != smd_pad_cells_.end()) {
      for (const std::uint32_t index : pads->second) {
        const NetPad& pad = net_pads_[index];
        if (!pad.terminal && SegmentTouchesPolygon(c, n, pad.outline)) return true;
      }
    }
    return false;
  }

  [[nodiscard]] bool NetViasTouchOnlyAtCentres(Point a, Point b) const {
    for (const Via& via : net_vias_) {
      if (!ViaSegmentContactIsCentred(via.position, via.diameter / 2, a, b, half_width_)) return false;
    }
    return true;
  }

  [[nodiscard]] bool SmdEscapeOnSegment(Point a, Point b, RoutingLayer layer) const {
    for (const SmdEscape& escape : smd_escapes_) {
      if (escape.layer == layer && PointOnSegment(escape.point, a, b)) return true;
    }
    return false;
  }

  [[nodiscard]] bool DiscBlocksTrack(Point a, Point b, RoutingLayer layer) const {
    for (const SkeletonDisc& disc : skeleton_discs_) {
      if (!disc.blocks_tracks || (disc.layer && *disc.layer != layer)) continue;
      if (PointCloserThanToSegment(disc.centre, a, b, disc.radius)) return true;
    }
    return false;
  }

  void ExpandSteps(std::uint32_t current, std::uint64_t g, std::uint64_t expansions) {
    const State c_state = nodes_[current].state;
    const Point c = PointOf(c_state);
    const RoutingLayer layer = c_state.layer;
    const std::uint32_t via_origin = nodes_[current].via_origin;
    for (std::size_t m = 0; m < moves_.size(); ++m) {
      QUORVEL_HOT_ZONE("Step");
      const Move& move = moves_[m];
      Point n;
      if (__builtin_add_overflow(c.x, move.dx, &n.x) || __builtin_add_overflow(c.y, move.dy, &n.y)) continue;
      std::string_view reason;
      TraceDecision decision = TraceDecision::Rejected;
      std::uint64_t step_cost = g;
      ConductorVerdict verdict;
      bool verdict_known = false;
      if (search_box_ && (n.x < search_box_->min_x || n.x > search_box_->max_x || n.y < search_box_->min_y ||
                          n.y > search_box_->max_y)) {
        reason = "SEARCH_BOX";
      } else if (!smd_pad_cells_.empty() && EntersSmdPad(c, n, layer)) {
        reason = "ROUTING_SMD_PAD_ENTRY";
      } else {
        verdict = cache_ != nullptr ? cache_->StepVerdict(net_, layer, c, m, reach_, policy_)
                                    : ClassifyRoutingSegment(*geometry_, c, n, layer, net_, reach_, policy_);
        verdict_known = true;
        const bool legal = verdict.Legal();
        // The via test decides only legal steps; for refused ones it only
        // colours the trace's reason.
        const bool centred = (legal || want_transition_) ? NetViasTouchOnlyAtCentres(c, n) : true;
        if (SmdEscapeOnSegment(c, n, layer)) {
          reason = "ROUTING_SMD_PAD_ENTRY";
        } else if (DiscBlocksTrack(c, n, layer)) {
          reason = "ROUTING_JOINT_CONSTRAINT";
        } else if (via_origin != kNoNode && TouchesViaOriginOffCentre(PointOf(nodes_[via_origin].state), c, n)) {
          reason = "ROUTING_VIA_OFF_CENTRE_CONTACT";
        } else if (legal && centred) {
          const State n_state{n.x, n.y, layer};
          std::uint64_t cost = AddCost(g, move.cost);
          if (history_ != nullptr) cost = AddCost(cost, history_->StepCost(n, layer));
          step_cost = cost;
          const std::uint32_t existing = nodes_.Find(n_state);
          if (existing != kNoNode && cost >= nodes_[existing].best) {
            decision = TraceDecision::Dominated;
            reason = "SEARCH_STATE_ALREADY_CHEAPER";
          } else {
            Improve(existing, n_state, cost, current, via_origin);
            decision = TraceDecision::Queued;
          }
        } else if (legal) {
          reason = "ROUTING_VIA_OFF_CENTRE_CONTACT";
        } else {
          if (RecordMovableRefusal(search_tallies_, verdict, net_, n) && config_.refusal_history_cost != 0) {
            result_.refused.push_back(RefusedCell{n, layer});
          }
          reason = centred ? verdict.Code() : std::string_view("ROUTING_VIA_OFF_CENTRE_CONTACT");
        }
      }
      if (want_transition_) {
        EmitTransition(c_state, n, m, expansions, decision, reason, step_cost, verdict_known ? &verdict : nullptr);
      }
    }
  }

  // V's via meets the segment c-n off its centre, and n does not continue
  // the straight run that came out of the via.
  [[nodiscard]] bool TouchesViaOriginOffCentre(Point v, Point c, Point n) const {
    if (Collinear(v, c, n)) return false;
    return !ViaSegmentContactIsCentred(v, config_.via_diameter / 2, c, n, half_width_);
  }

  void EmitTransition(const State& c, Point n, std::size_t move, std::uint64_t expansions, TraceDecision decision,
                      std::string_view reason, std::uint64_t cost, const ConductorVerdict* verdict) const {
    trace_.Emit(TraceEvent::TransitionEvaluated, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = decision;
      envelope.reason_code = std::string(reason);
      envelope.cost.g_cost_nm = ClampCost(cost);
      envelope.cost.length_delta_nm = step_;
      envelope.cost.queue_size_before = heap_.size();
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

  struct ViaJudgement {
    bool allowed = true;
    std::string_view reason;
    RoutingLayer refusing_layer = 0;
    std::string obstacle;
  };

  [[nodiscard]] bool NetTrackTouchedOffCentre(Point at) const {
    for (const Track* track : net_tracks_) {
      if (!ViaSegmentContactIsCentred(at, config_.via_diameter / 2, track->start, track->end, track->width / 2)) {
        return true;
      }
    }
    return false;
  }

  [[nodiscard]] bool ViaTouchesOwnPath(std::uint32_t current, Point at) const {
    std::uint32_t node = current;
    for (int link = 0; link < 8 && nodes_[node].parent != kNoNode; ++link) {
      const std::uint32_t parent = nodes_[node].parent;
      const Point a = PointOf(nodes_[node].state);
      const Point b = PointOf(nodes_[parent].state);
      node = parent;
      if (a == b || Collinear(a, b, at)) continue;
      if (!ViaSegmentContactIsCentred(at, config_.via_diameter / 2, a, b, half_width_)) return true;
    }
    return false;
  }

  [[nodiscard]] bool DiscBlocksVia(Point at) const {
    for (const SkeletonDisc& disc : skeleton_discs_) {
      if (!disc.blocks_vias) continue;
      const Int128 dx = Int128{at.x} - disc.centre.x;
      const Int128 dy = Int128{at.y} - disc.centre.y;
      if (disc.radius > 0 && dx * dx + dy * dy < Int128{disc.radius} * disc.radius) return true;
    }
    return false;
  }

  [[nodiscard]] bool ViaOriginOverlaps(std::uint32_t current, Point at) const {
    const std::uint32_t origin = nodes_[current].via_origin;
    if (origin == kNoNode) return false;
    return ViaBordersOverlap(at, config_.via_diameter, PointOf(nodes_[origin].state), config_.via_diameter);
  }

  [[nodiscard]] bool ForbiddenSite(Point at) const {
    return std::find(forbidden_via_sites_.begin(), forbidden_via_sites_.end(), at) != forbidden_via_sites_.end();
  }

  // The quick form: the cheap tests first, the landing last.
  [[nodiscard]] bool ViaAllowed(std::uint32_t current, Point at) const {
    if (ForbiddenSite(at) || DiscBlocksVia(at) || ViaOriginOverlaps(current, at) || ViaTouchesOwnPath(current, at)) {
      return false;
    }
    if (cache_ != nullptr) return cache_->ViaLegal(net_, at, board_, config_);
    return ViaLandingIsLegal(*geometry_, config_.stackup, at, net_, config_.via_diameter, config_.clearance) &&
           CheckViaOnPads(board_, geometry_->pad_rectangles, config_, at, config_.via_diameter, config_.via_drill,
                          net_)
               .ok &&
           !NetTrackTouchedOffCentre(at);
  }

  // The traced form: every test in order, and the reason a reader is told.
  [[nodiscard]] ViaJudgement JudgeVia(std::uint32_t current, Point at) const {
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

  void ExpandVias(std::uint32_t current, std::uint64_t g, std::uint64_t expansions) {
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
      allowed = ViaAllowed(current, at);
    }
    if (!allowed) return;
    for (const RoutingLayer layer : enabled_layers_) {
      if (layer == c_state.layer) continue;
      const State target{at.x, at.y, layer};
      const std::uint64_t cost = AddCost(g, via_cost);
      const std::uint32_t existing = nodes_.Find(target);
      const bool queued = existing == kNoNode || cost < nodes_[existing].best;
      if (queued) {
        Improve(existing, target, cost, current, current);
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

  // ---------------------------------------------------------------------
  // Pattern route

  [[nodiscard]] bool PatternLegLegal(Point a, Point b, RoutingLayer layer) const {
    if (SmdEscapeOnSegment(a, b, layer)) return false;
    const std::int64_t dx = b.x - a.x;
    const std::int64_t dy = b.y - a.y;
    const std::int64_t s = step_;
    const bool lattice_leg = config_.grid_step > 0 && OnLattice(a, s) && OnLattice(b, s) && dx % s == 0 && dy % s == 0;
    const bool straight = dx == 0 || dy == 0;
    const bool octilinear = straight || Distance(dx, 0) == Distance(dy, 0);
    if (!net_pads_.empty()) {
      if (lattice_leg && octilinear) {
        const Point unit{dx == 0 ? 0 : (dx > 0 ? s : -s), dy == 0 ? 0 : (dy > 0 ? s : -s)};
        for (Point c = a; c != b; c = Point{c.x + unit.x, c.y + unit.y}) {
          if (!smd_pad_cells_.empty() && EntersSmdPad(c, Point{c.x + unit.x, c.y + unit.y}, layer)) return false;
        }
      } else {
        for (const NetPad& pad : net_pads_) {
          if (!pad.terminal && SegmentTouchesPolygon(a, b, pad.outline)) return false;
        }
      }
    }
    if (cache_ != nullptr && straight && lattice_leg) {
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

  [[nodiscard]] std::optional<std::uint32_t> PatternRoute() {
    if (start_.empty()) return std::nullopt;
    std::vector<PatternPair> pairs;
    for (std::uint64_t s = 0; s < start_.size(); ++s) {
      const std::uint32_t node = nodes_.Find(start_[s].state);
      if (node == kNoNode || nodes_[node].start_origin != s) continue;
      for (std::uint64_t g = 0; g < goal_.size(); ++g) {
        if (goal_[g].state.layer != start_[s].state.layer) continue;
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
    if (pairs.size() > 4) pairs.resize(4);
    const std::int64_t s = step_;
    for (const PatternPair& pair : pairs) {
      const State& from = start_[pair.start].state;
      const RoutingLayer layer = from.layer;
      const Point a = PointOf(from);
      const Point b = PointOf(goal_[pair.goal].state);
      const std::int64_t m = a.x + s * ((b.x - a.x) / s / 2);
      const std::int64_t n = a.y + s * ((b.y - a.y) / s / 2);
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
          if (pattern[i] != pattern[i - 1]) legal = PatternLegLegal(pattern[i - 1], pattern[i], layer);
        }
        if (!legal) continue;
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

  // ---------------------------------------------------------------------
  // Path, copper and validation

  [[nodiscard]] bool EscapeTestPasses(const Terminal& terminal, const std::vector<State>& path) const {
    if (terminal.pad == nullptr || terminal.footprint == nullptr || terminal.outline.empty()) return true;
    if (path.empty() || PointOf(path.front()) != terminal.at) return true;
    const RoutingLayer layer = path.front().layer;
    std::vector<Point> points;
    for (const State& state : path) {
      if (state.layer != layer) break;
      const Point point = PointOf(state);
      points.push_back(point);
      const bool inside = geometry::PointInOrOnPolygon(point, terminal.outline);
      if (inside && point != terminal.at && OnNetTrack(point, layer)) return false;
      if (!inside) break;
    }
    return SmdPadEscapePathIsLegal(*terminal.footprint, *terminal.pad, terminal.at, terminal.outline, points,
                                   config_.smd_exit);
  }

  // Removes back-tracking spikes; true when anything was removed.
  static bool RemoveSpikes(std::vector<State>& path) {
    bool removed_any = false;
    bool removed = true;
    while (removed) {
      removed = false;
      for (std::size_t i = 1; i + 1 < path.size(); ++i) {
        const State& p = path[i - 1];
        const State& c = path[i];
        const State& n = path[i + 1];
        if (p.layer != c.layer || n.layer != c.layer) continue;
        const Point pp = PointOf(p);
        const Point cp = PointOf(c);
        const Point np = PointOf(n);
        if (cp == pp || cp == np || !Collinear(pp, np, cp)) continue;
        const Int128 dot = Int128{cp.x - pp.x} * (np.x - cp.x) + Int128{cp.y - pp.y} * (np.y - cp.y);
        if (dot >= 0) continue;
        const bool drop_next = np == pp;
        path.erase(path.begin() + static_cast<std::ptrdiff_t>(i),
                   path.begin() + static_cast<std::ptrdiff_t>(i + (drop_next ? 2 : 1)));
        removed = true;
        removed_any = true;
        break;
      }
    }
    return removed_any;
  }

  void BuildCopper(std::uint32_t reached) {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t node = reached; node != kNoNode; node = nodes_[node].parent) chain.push_back(node);
    std::reverse(chain.begin(), chain.end());
    const std::uint64_t start_index = nodes_[chain.front()].start_origin;
    const State last = nodes_[chain.back()].state;
    const auto goal_entry = goal_states_.find(last);
    // kNoIndex when the search ended on a copper goal.
    const std::uint64_t goal_index = goal_entry != goal_states_.end() ? goal_entry->second : kNoIndex;

    std::vector<State> path;
    if (start_index < start_.size()) {
      path = start_[start_index].path;
    } else {
      path.push_back(nodes_[chain.front()].state);
    }
    for (std::size_t i = 1; i < chain.size(); ++i) path.push_back(nodes_[chain[i]].state);
    if (goal_index != kNoIndex && goal_[goal_index].path.size() > 1) {
      const std::vector<State>& lead_in = goal_[goal_index].path;
      for (std::size_t i = lead_in.size() - 1; i-- > 0;) path.push_back(lead_in[i]);
    }

    std::vector<State> cleaned = path;
    if (RemoveSpikes(cleaned) && cleaned.size() >= 2) {
      std::vector<State> reversed(cleaned.rbegin(), cleaned.rend());
      if (EscapeTestPasses(terminals_[0], cleaned) && EscapeTestPasses(terminals_[1], reversed)) {
        path = std::move(cleaned);
      }
    }

    result_.preview = BuildPreview(path);
    trace_.Emit(TraceEvent::PathReconstructed, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Accepted;
      envelope.fields.push_back(TraceCount("grid_states", chain.size()));
      envelope.fields.push_back(TraceCount("path_states", path.size()));
      envelope.fields.push_back(TraceCount("start_access_ordinal", start_index));
      envelope.fields.push_back(TraceCount("goal_access_ordinal", goal_index != kNoIndex ? goal_index : goal_.size()));
      TracePathShape shape;
      for (const State& state : path) shape.points_nm.push_back(PointOf(state));
      shape.layer = path.empty() ? RoutingLayer{0} : path.front().layer;
      envelope.geometry = std::move(shape);
    });
    trace_.Emit(TraceEvent::PreviewCheckpoint, [&](RoutingTraceEnvelope& envelope) {
      envelope.fields.push_back(TraceCount("segments", result_.preview.segments.size()));
      envelope.fields.push_back(TraceCount("arcs", result_.preview.arcs.size()));
      envelope.fields.push_back(TraceCount("vias", result_.preview.vias.size()));
    });
    Validate(goal_index == kNoIndex);
  }

  [[nodiscard]] RoutePreview BuildPreview(const std::vector<State>& path) const {
    RoutePreview preview;
    if (path.size() < 2) return preview;
    const auto add_segment = [&](const State& from, const State& to) {
      if (PointOf(from) == PointOf(to)) return;
      preview.segments.push_back(RouteSegment{PointOf(from), PointOf(to), from.layer, config_.trace_width, net_});
    };
    std::size_t run = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
      const State& previous = path[i - 1];
      const State& state = path[i];
      if (state.layer == previous.layer) {
        bool close = i + 1 == path.size() || path[i + 1].layer != state.layer;
        if (!close) {
          const State& next = path[i + 1];
          close =
              Int128{state.x} * 2 != Int128{previous.x} + next.x || Int128{state.y} * 2 != Int128{previous.y} + next.y;
        }
        if (close) {
          add_segment(path[run], state);
          run = i;
        }
        continue;
      }
      if (PointOf(path[run]) != PointOf(previous)) add_segment(path[run], previous);
      preview.vias.push_back(RouteVia{PointOf(state), config_.via_diameter, config_.via_drill, net_,
                                      config_.stackup.Front(), config_.stackup.Back()});
      run = i;
    }
    return preview;
  }

  void Validate(bool ended_on_copper_goal) {
    trace_.Emit(TraceEvent::ValidationStarted, [&](RoutingTraceEnvelope& envelope) {
      envelope.fields.push_back(TraceCount("segments", result_.preview.segments.size()));
    });
    std::span<const MazeTerminalRef> references = references_;
    if (ended_on_copper_goal && references_.size() == 2) references = references_.first(1);
    const Board validation_board = BoardForTerminalValidation(board_, net_, references);
    RouteValidationReport report = ValidateRoutePreview(validation_board, scope_, config_, result_.preview);
    for (std::size_t i = 0; i < result_.preview.vias.size(); ++i) {
      const RouteVia& via = result_.preview.vias[i];
      const ViaInPadCheck check = CheckViaOnPads(board_, config_, via.position, via.diameter, via.drill, net_);
      if (check.ok) continue;
      const bool known = std::any_of(report.findings.begin(), report.findings.end(),
                                     [&](const RoutingIssue& issue) { return issue.code == check.code; });
      if (!known) {
        report.findings.push_back(
            {check.code, "via " + std::to_string(i) + ":pad " + check.pad, {ConductorRef{ConductorKind::Via, i}}});
      }
    }
    EmitValidationEvents(trace_, report);
    const bool valid = report.Valid();
    if (valid) {
      result_.status = RouteRunStatus::Complete;
      result_.routed_connections = 1;
      result_.route_length_nm = 0;
      for (const RouteSegment& segment : result_.preview.segments) {
        result_.route_length_nm =
            SaturatingAdd(result_.route_length_nm, RouteSegmentOctilinearLengthNm(segment.start, segment.end));
      }
      result_.via_count = result_.preview.vias.size();
    } else {
      result_.status = RouteRunStatus::Failed;
      result_.unrouted_connections = 1;
      result_.issues = std::move(report.findings);
    }
  }

  // ---------------------------------------------------------------------
  // Trace of the set-up and the finishing

  void EmitRunStarted() const {
    trace_.Emit(TraceEvent::RunStarted, [&](RoutingTraceEnvelope& envelope) {
      envelope.fields.push_back(TraceText("engine", "maze_two_terminal"));
      envelope.fields.push_back(TraceNanometres("grid_step_nm", config_.grid_step));
      envelope.fields.push_back(TraceNanometres("trace_width_nm", config_.trace_width));
      envelope.fields.push_back(TraceNanometres("clearance_nm", config_.clearance));
      envelope.fields.push_back(TraceNanometres("via_diameter_nm", config_.via_diameter));
      envelope.fields.push_back(TraceNanometres("via_drill_nm", config_.via_drill));
      envelope.fields.push_back(TraceFlag("allow_vias_on_pads", config_.allow_vias_on_pads));
      envelope.fields.push_back(TraceCount("maximum_expansions", config_.maximum_expansions));
      envelope.fields.push_back(TraceCount("copper_layers", config_.stackup.Count()));
      envelope.cost.budget_limit = config_.maximum_expansions;
    });
  }

  void EmitAccessEvents(const char* terminal, const std::vector<TerminalAccess>& accesses) const {
    for (std::uint64_t ordinal = 0; ordinal < accesses.size(); ++ordinal) {
      const TerminalAccess& access = accesses[ordinal];
      trace_.Emit(TraceEvent::AccessCandidate, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Generated;
        envelope.fields.push_back(TraceText("terminal", terminal));
        envelope.fields.push_back(TraceCount("ordinal", ordinal));
        envelope.cost.g_cost_nm = access.cost;
        envelope.objects.push_back(
            {"search_state", TraceSearchStateId(PointOf(access.state), access.state.layer, ordinal)});
      });
      trace_.Emit(TraceEvent::AccessGeometry, [&](RoutingTraceEnvelope& envelope) {
        envelope.fields.push_back(TraceText("terminal", terminal));
        envelope.fields.push_back(TraceCount("ordinal", ordinal));
        TracePathShape shape;
        for (const State& state : access.path) shape.points_nm.push_back(PointOf(state));
        shape.layer = access.path.empty() ? access.state.layer : access.path.front().layer;
        envelope.geometry = std::move(shape);
      });
    }
    trace_.Emit(TraceEvent::AccessDisposition, [&](RoutingTraceEnvelope& envelope) {
      if (accesses.empty()) {
        envelope.decision = TraceDecision::Refused;
        envelope.reason_code = "ROUTING_TERMINAL_ACCESS_BLOCKED";
      } else {
        envelope.decision = TraceDecision::Accepted;
      }
      envelope.fields.push_back(TraceText("terminal", terminal));
      envelope.fields.push_back(TraceCount("candidates", accesses.size()));
    });
  }

  void Finish() {
    result_.runtime = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started_).count());
    trace_.Emit(TraceEvent::RunTerminal, [&](RoutingTraceEnvelope& envelope) {
      envelope.fields.push_back(TraceText("status", std::string(RouteRunStatusName(result_.status))));
      envelope.fields.push_back(TraceCount("expansions", result_.expansions));
      envelope.fields.push_back(TraceCount("segments", result_.preview.segments.size()));
      envelope.fields.push_back(TraceCount("vias", result_.preview.vias.size()));
      envelope.fields.push_back(TraceNanometres("length_nm", result_.route_length_nm));
      for (const RoutingIssue& issue : result_.issues) envelope.fields.push_back(TraceText("issue", issue.code));
    });
    prefill_.Stop();
    own_geometry_.reset();
  }

  struct HeuristicGoal {
    State state;
    std::uint64_t cost = 0;
  };

  const Board& board_;
  const RoutingScope& scope_;
  const RoutingConfig& config_;
  const RoutingTraceContext& trace_;
  const RoutingControl* control_;
  std::span<const MazeTerminalRef> references_;
  std::span<const Point> forbidden_via_sites_;
  std::span<const CopperGoal> caller_copper_goals_;
  std::span<const SkeletonDisc> skeleton_discs_;
  std::chrono::steady_clock::time_point started_;

  MazeRouteResult result_;
  std::int32_t net_ = 0;
  std::array<Terminal, 2> terminals_{};
  std::array<MazeTerminalRef, 2> terminal_refs_{};
  LegalityCache* cache_ = nullptr;
  std::optional<RoutingGeometry> own_geometry_;
  const RoutingGeometry* geometry_ = nullptr;
  PrefillGuard prefill_;
  const RefusalHistory* history_ = nullptr;

  std::int64_t step_ = 1;
  std::int64_t half_width_ = 0;
  std::int64_t reach_ = 0;
  AnglePolicy policy_ = AnglePolicy::Orthogonal;
  std::vector<Via> net_vias_;
  std::vector<const Track*> net_tracks_;
  std::vector<SmdEscape> smd_escapes_;
  std::vector<TerminalAccess> start_;
  std::vector<TerminalAccess> goal_;
  MovableBlockerTallies start_tallies_;
  MovableBlockerTallies goal_tallies_;
  MovableBlockerTallies search_tallies_;
  std::vector<CopperGoal> copper_goals_;
  std::unordered_set<CellKey, CellKeyHash> copper_goal_cells_;
  std::vector<Point> goal_points_;
  std::unordered_map<State, std::uint64_t, StateHash> goal_states_;
  std::vector<HeuristicGoal> heuristic_goals_;
  bool cheap_escape_vias_ = false;
  std::vector<NetPad> net_pads_;
  std::unordered_map<CellKey, std::vector<std::uint32_t>, CellKeyHash> smd_pad_cells_;
  std::vector<Point> contact_points_;
  std::unordered_map<CellKey, std::vector<std::uint32_t>, CellKeyHash> contact_cells_;
  std::optional<Bounds> search_box_;
  std::vector<Move> moves_;
  bool diagonal_ = false;
  std::uint64_t diagonal_cost_ = 0;
  std::vector<RoutingLayer> enabled_layers_;

  StateTable nodes_;
  std::vector<HeapEntry> heap_;
  std::uint64_t sequence_ = 0;
  std::uint32_t reached_ = kNoNode;
  bool want_popped_ = false;
  bool want_frontier_ = false;
  bool want_transition_ = false;
  bool want_via_considered_ = false;
  bool want_via_disposition_ = false;
  bool want_layer_changed_ = false;
};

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
  MazeRouteResult result;
  for (std::uint64_t attempt = 0; attempt < margins.size(); ++attempt) {
    attempt_config.search_box_margin = margins[attempt];
    result = RouteTwoTerminalNetWith(board, scope, attempt_config, trace, control, terminals, forbidden_via_sites,
                                     copper_goals, skeleton_discs);
    expansions = AddCost(expansions, result.expansions);
    result.search_box_widenings = attempt;
    if (result.Complete() || result.status == RouteRunStatus::Cancelled) break;
  }
  result.expansions = expansions;
  return result;
}

}  // namespace router::routing
