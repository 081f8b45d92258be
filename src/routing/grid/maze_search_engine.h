#pragma once

// The two-terminal grid search as one object, private to its source files:
// the set-up of a connection and its terminal accesses
// (maze_search_setup.cpp), the A* search loop (maze_search.cpp), the pattern
// routes tried before it (maze_pattern_route.cpp) and the turning of the
// reached path into validated copper (maze_search_result.cpp); its values
// and tables stand in maze_search_items.h and maze_search_tables.h. The public
// entry is RouteTwoTerminalNet in routing/grid/maze_router.h.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "core/saturating.h"
#include "routing/grid/maze_router.h"
#include "routing/grid/maze_search_internal.h"
#include "routing/grid/maze_search_items.h"
#include "routing/grid/maze_search_tables.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/legality_cache.h"
#include "routing/legality/obstacle_index.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"

namespace router::routing::maze_search {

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

// States a search is prepared for up front. Lattice states live in tiles
// that grow as the search reaches them, so this only sizes the node list,
// the queue and the table of states off the lattice.
inline constexpr std::size_t kExpectedStates = 4096;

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
        nodes_(kExpectedStates) {}

  MazeRouteResult Run();

 private:
  // ---------------------------------------------------------------------
  // Set-up: maze_search_setup.cpp

  bool SetUp();
  bool FindTerminals();
  void CollectNetCopper();
  [[nodiscard]] std::vector<RoutingLayer> PadLayers(const Footprint& footprint, const Pad& pad) const;
  void CollectSmdEscapePoints();
  void IndexSkeletonDiscs();
  [[nodiscard]] bool OnNetTrack(Point point, RoutingLayer layer) const;
  [[nodiscard]] bool ViaOfNetAt(Point point) const;
  std::vector<TerminalAccess> BuildAccessList(std::size_t which, RoutingLayer first_layer,
                                              MovableBlockerTallies& tallies);
  [[nodiscard]] bool StubRunsOverOwnTrackInPad(const Terminal& terminal, const TerminalAccess& access) const;
  void AppendFanoutAccesses(std::size_t which, std::vector<TerminalAccess>& accesses) const;
  void StartPrefill();
  void JoinNetCopper();
  static void DropAccessesOnCopper(std::vector<TerminalAccess>& accesses, const ComponentCopper& copper);
  void BlockedAtTerminal();
  void CollectHeuristicGoals();
  void CollectCopperGoalCells();
  void CollectSmdPadCells();
  [[nodiscard]] Bounds LatticeReach(const Bounds& box) const;
  void MakeSearchBox();
  void MakeMoves();

  // ---------------------------------------------------------------------
  // Heuristic: maze_search.cpp

  [[nodiscard, gnu::always_inline]] std::uint64_t PlanarDistance(std::uint64_t dx, std::uint64_t dy) const;
  [[nodiscard]] static std::uint64_t Detour(std::uint64_t d, std::int64_t a, std::int64_t b, std::int64_t box_min,
                                            std::int64_t box_max);
  [[nodiscard]] std::uint64_t Heuristic(const State& state) const;
  [[nodiscard]] std::uint64_t HeuristicThroughEscapes(const State& state) const;

  // ---------------------------------------------------------------------
  // Search: maze_search.cpp

  void Improve(std::uint32_t node, std::uint64_t cost, std::uint32_t parent,
               std::uint32_t via_origin, std::uint32_t link);
  void Push(std::uint32_t node, std::uint64_t g);
  void Search();
  void DropStaleTop();
  SearchEnd MainLoop();
  [[nodiscard]] static std::int64_t ClampCost(std::uint64_t cost);
  void EmitStalePop(const HeapEntry& top, const State& state, std::uint64_t expansions) const;
  void EmitExpansion(const HeapEntry& top, const State& state, std::uint64_t expansions) const;
  [[nodiscard]] bool InsideNetPadCopper(Point point) const;
  [[nodiscard]] bool MatchesCopperGoal(const State& state) const;
  [[nodiscard]] bool IsGoal(const State& state) const;
  // The contact points and SMD pads a step from a state may meet, and the
  // net's vias, SMD exits and the track-blocking discs near enough to the
  // state for a step to touch.
  struct SmdCellLists {
    std::vector<std::uint32_t> contacts;
    std::vector<std::uint32_t> pads;
    std::vector<std::uint32_t> vias;
    std::vector<std::uint32_t> escapes;
    std::vector<std::uint32_t> discs;
  };
  void SmdCellsAt(Point c, RoutingLayer layer, SmdCellLists& lists) const;
  [[nodiscard]] bool EntersSmdPad(Point c, Point n, const SmdCellLists& cells) const;
  void NetItemsNear(Point c, RoutingLayer layer, SmdCellLists& lists) const;
  [[nodiscard]] bool ViaTouchedOffCentre(std::uint32_t via, Point a, Point b, const Bounds& step) const;
  [[nodiscard]] bool NetViasTouchOnlyAtCentres(Point a, Point b) const;
  [[nodiscard]] bool NetViasTouchOnlyAtCentres(Point a, Point b, const std::vector<std::uint32_t>& near) const;
  [[nodiscard]] bool SmdEscapeOnSegment(Point a, Point b, RoutingLayer layer) const;
  [[nodiscard]] bool SmdEscapeOnSegment(Point a, Point b, const std::vector<std::uint32_t>& near) const;
  [[nodiscard]] bool DiscBlocksTrack(Point a, Point b, const std::vector<std::uint32_t>& near) const;
  [[nodiscard]] ConductorVerdict StepVerdict(Point c, Point n, RoutingLayer layer, std::size_t move);
  void TallyDeferredSteps();
  // `cell` is where the state of `current` lies among the search's states.
  void ExpandSteps(std::uint32_t current, const StateTable::Cell& cell, std::uint64_t g, std::uint64_t expansions);
  // `contact` is ViaContactBox of the via at v.
  [[nodiscard]] bool TouchesViaOriginOffCentre(Point v, const Bounds& contact, Point c, Point n) const;
  void EmitTransition(const State& c, Point n, std::size_t move, std::uint64_t expansions, TraceDecision decision,
                      std::string_view reason, std::uint64_t cost, const ConductorVerdict* verdict) const;

  struct ViaJudgement {
    bool allowed = true;
    std::string_view reason;
    RoutingLayer refusing_layer = 0;
    std::string obstacle;
  };

  // ViaContactBox(at, at, via radius, half width) with its reach worked out
  // once for the search: every expansion asks it.
  [[nodiscard]] Bounds ViaSiteContact(Point at) const {
    if (via_contact_reach_ <= 0) return Bounds{};
    return Bounds{SaturatingAdd(at.x, -via_contact_reach_), SaturatingAdd(at.y, -via_contact_reach_),
                  SaturatingAdd(at.x, via_contact_reach_), SaturatingAdd(at.y, via_contact_reach_), true};
  }
  [[nodiscard]] bool NetTrackTouchedOffCentre(Point at) const;
  [[nodiscard]] bool LinkTouchesVia(Point at, const Bounds& contact, Point a, Point b) const;
  [[nodiscard]] bool ViaTouchesOwnPath(std::uint32_t current, Point at) const;
  [[nodiscard]] bool RecentLinksTouchVia(std::uint32_t recent, Point at, const Bounds& contact) const;
  // Sites this close to the origin, with steps and via reaches no larger
  // than these, keep every point and box of their recent links far from the
  // 64-bit limits: nothing there saturates or wraps.
  static constexpr std::int64_t kShapeSiteLimit = std::int64_t{1} << 61;
  static constexpr std::int64_t kShapeStepLimit = std::int64_t{1} << 56;
  static constexpr std::int64_t kShapeReachLimit = std::int64_t{1} << 60;
  [[nodiscard]] static bool InsideShapeRange(Point at) {
    return at.x > -kShapeSiteLimit && at.x < kShapeSiteLimit && at.y > -kShapeSiteLimit && at.y < kShapeSiteLimit;
  }
  [[nodiscard]] bool DiscBlocksVia(Point at) const;
  [[nodiscard]] bool ViaOriginOverlaps(std::uint32_t current, Point at) const;
  [[nodiscard]] bool ForbiddenSite(Point at) const;
  template <typename Improves>
  [[nodiscard]] bool ViaAllowed(std::uint32_t current, Point at, Improves&& improves) const;
  [[nodiscard]] ViaJudgement JudgeVia(std::uint32_t current, Point at) const;
  void ExpandVias(std::uint32_t current, const StateTable::Cell& cell, std::uint64_t g, std::uint64_t expansions);

  // ---------------------------------------------------------------------
  // Pattern route: maze_pattern_route.cpp

  [[nodiscard]] bool PatternLegLegal(Point a, Point b, RoutingLayer layer) const;
  [[nodiscard]] std::optional<std::uint32_t> PatternRoute();

  // ---------------------------------------------------------------------
  // Path, copper and validation: maze_search_result.cpp

  [[nodiscard]] bool EscapeTestPasses(const Terminal& terminal, const std::vector<State>& path) const;
  static bool RemoveSpikes(std::vector<State>& path);
  void BuildCopper(std::uint32_t reached);
  [[nodiscard]] RoutePreview BuildPreview(const std::vector<State>& path) const;
  void Validate(bool ended_on_copper_goal);

  // ---------------------------------------------------------------------
  // Trace of the set-up (maze_search_setup.cpp) and the finishing (maze_search_result.cpp)

  void EmitRunStarted() const;
  void EmitAccessEvents(const char* terminal, const std::vector<TerminalAccess>& accesses) const;
  void Finish();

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
  std::int64_t via_contact_reach_ = 0;  // the via radius and half_width_, saturated
  std::int64_t reach_ = 0;
  AnglePolicy policy_ = AnglePolicy::Orthogonal;
  std::vector<NetVia> net_vias_;
  NetItems via_contacts_;  // net_vias_ by contact box, on layer 0
  std::vector<NetTrack> net_tracks_;
  NetItems track_contacts_;  // net_tracks_ by contact box, on layer 0
  std::vector<SmdEscape> smd_escapes_;
  NetItems escape_points_;  // smd_escapes_ by point and layer
  // skeleton_discs_ by the box within which each can block: the track
  // discs on their layers (every layer when a disc names none), the via
  // discs on layer 0.
  NetItems track_discs_;
  NetItems via_discs_;
  // The extents of via_contacts_, escape_points_ and track_discs_ together,
  // grown by a step: from a state outside it no step's box reaches any of
  // them (NetItemsNear).
  Bounds near_items_reach_;
  std::vector<TerminalAccess> start_;
  std::vector<TerminalAccess> goal_;
  MovableBlockerTallies start_tallies_;
  MovableBlockerTallies goal_tallies_;
  MovableBlockerTallies search_tallies_;
  // The nets the terminal accesses' refusals name, tallied before any step.
  std::vector<std::int32_t> access_blockers_;
  // Steps to states already reached as cheaply that an untraced search
  // with the legality cache and without a refusal history leaves unasked
  // (defer_reached_steps_); their verdicts are tallied only when no path
  // is found. A step is its node and move: millions are noted.
  struct DeferredStep {
    std::uint32_t node = 0;
    std::uint32_t move = 0;
  };
  bool defer_reached_steps_ = false;
  std::vector<DeferredStep> deferred_steps_;
  // By blocking net: how many steps were deferred before the first of its
  // refusals the loop counted, or the place in the list of the first
  // deferred step refused by it.
  std::unordered_map<std::int32_t, std::uint64_t> first_step_refusal_;
  std::vector<CopperGoal> copper_goals_;
  std::unordered_set<CellKey, CellKeyHash> copper_goal_cells_;
  std::vector<Point> goal_points_;
  std::unordered_map<State, std::uint64_t, StateHash> goal_states_;
  // Of the goal states, and of the copper goals' ends: nearly every state a
  // search expands lies outside both, and is no goal, without a hash lookup.
  Bounds goal_state_box_;
  Bounds copper_goal_box_;
  std::vector<HeuristicGoal> heuristic_goals_;
  bool cheap_escape_vias_ = false;
  std::vector<NetPad> net_pads_;
  // SMD pads and contact points by the lattice points whose steps they are
  // tested against: from one step below their box to one step above it.
  NetItems smd_pad_cells_;
  std::vector<Point> contact_points_;
  NetItems contact_cells_;
  SmdCellLists smd_cells_;  // of the state being expanded
  std::optional<Bounds> search_box_;
  std::vector<Move> moves_;
  bool diagonal_ = false;
  std::uint64_t diagonal_cost_ = 0;
  std::vector<RoutingLayer> enabled_layers_;

  StateTable nodes_;
  std::vector<std::uint8_t> expanded_;  // by node, 1 once expanded
  // A node already expanded got a cheaper way in: the paths of its
  // descendants changed, and their Node::recent no longer tells them.
  bool reopened_ = false;
  StepVerdictMemo step_verdicts_;  // laid only without a legality cache
  // Whether the recent links of a path touch a via at its end, by the
  // links' codes (Node::recent): 1 they do, 0 not. See ViaTouchesOwnPath.
  mutable FlatKeyTable own_path_shapes_;
  bool own_path_shapes_usable_ = false;
  // Via sites judged without a legality cache: 0 not yet, 1 legal, 2 not.
  mutable LatticeTiles<std::uint8_t> via_sites_;
  SearchQueue heap_;
  std::uint32_t reached_ = kNoNode;
  bool want_popped_ = false;
  bool want_frontier_ = false;
  bool want_transition_ = false;
  bool want_via_considered_ = false;
  bool want_via_disposition_ = false;
  bool want_layer_changed_ = false;
};

}  // namespace router::routing::maze_search
