#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "geometry/broad_phase.h"
#include "routing/grid/maze_router.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/legality_cache.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {
namespace {

using fixtures::EmptyBoard;
using fixtures::Enclose;
using fixtures::MakeTrack;
using fixtures::Part;
using fixtures::ThroughPad;

constexpr std::int64_t kMm = 1000000;

// Net 1 joins J1 at (5, 10) mm and J2 at (15, 10) mm on a 20 x 20 mm board.
Board TwoPadBoard() {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  board.footprints.push_back(Part("J1", {5 * kMm, 10 * kMm}, {ThroughPad("1", {0, 0}, 1)}));
  board.footprints.push_back(Part("J2", {15 * kMm, 10 * kMm}, {ThroughPad("1", {0, 0}, 1)}));
  board.RebuildDerivedData();
  return board;
}

RoutingScope NetScope(std::vector<std::int32_t> nets) { return RoutingScope{std::move(nets), {}}; }

struct Request {
  std::vector<MazeTerminalRef> terminals;
  std::vector<CopperGoal> goals;
  RoutingScope scope = NetScope({1});
  const RoutingControl* control = nullptr;
  std::vector<Point> forbidden_vias{};
  std::vector<SkeletonDisc> discs{};
};

MazeRouteResult Route(const Board& board, const RoutingConfig& config, const Request& request = {},
                      const RoutingTraceContext& trace = {}) {
  return RouteTwoTerminalNet(board, request.scope, config, trace, request.control, request.terminals,
                             request.forbidden_vias, request.goals, request.discs);
}

std::optional<std::uint64_t> CountField(const RoutingTraceEnvelope& envelope, const std::string& name) {
  for (const TraceField& field : envelope.fields) {
    if (field.name == name) return std::get<std::uint64_t>(field.value);
  }
  return std::nullopt;
}

std::optional<std::int64_t> NanometreField(const RoutingTraceEnvelope& envelope, const std::string& name) {
  for (const TraceField& field : envelope.fields) {
    if (field.name == name) return std::get<std::int64_t>(field.value);
  }
  return std::nullopt;
}

// Keeps nothing but counts state pops, and can pull a trigger when the
// search reports a given expansion.
class PopSink final : public RoutingTraceSink {
 public:
  [[nodiscard]] bool Enabled(TraceLevel level) const override { return level <= TraceLevel::Decisions; }
  [[nodiscard]] bool Discards(const RoutingTraceEnvelope& envelope) const override {
    return envelope.type != TraceEvent::StatePopped;
  }
  void Emit(const RoutingTraceEnvelope& envelope) override {
    if (envelope.type != TraceEvent::StatePopped) return;
    if (envelope.decision == TraceDecision::Accepted) {
      ++accepted;
      if (on_expansion) on_expansion(envelope.cost.budget_used.value_or(0));
    } else if (envelope.decision == TraceDecision::Dominated) {
      ++stale;
    }
  }
  std::uint64_t accepted = 0;
  std::uint64_t stale = 0;
  std::function<void(std::uint64_t)> on_expansion;
};

TEST(RouteTwoTerminalNet, RoutesTwoThroughHolePadsAndCountsTheCopper) {
  const MazeRouteResult result = Route(TwoPadBoard(), RoutingConfig{});
  ASSERT_TRUE(result.Complete()) << (result.issues.empty() ? "" : result.issues.front().code);
  EXPECT_EQ(result.routed_connections, 1U);
  EXPECT_EQ(result.unrouted_connections, 0U);
  ASSERT_EQ(result.preview.segments.size(), 1U);  // one straight run on the pads' row
  EXPECT_EQ(result.preview.segments[0].start, (Point{5 * kMm, 10 * kMm}));
  EXPECT_EQ(result.preview.segments[0].end, (Point{15 * kMm, 10 * kMm}));
  EXPECT_EQ(result.preview.segments[0].width, RoutingConfig{}.trace_width);
  EXPECT_EQ(result.route_length_nm, 10 * kMm);
  EXPECT_EQ(result.via_count, 0U);
  EXPECT_EQ(result.expanded.size(), result.expansions);
  EXPECT_EQ(result.search_box_widenings, 0U);
}

TEST(RouteTwoTerminalNet, RefusesRequestsItCannotServe) {
  Board three = TwoPadBoard();
  three.footprints.push_back(Part("J3", {10 * kMm, 15 * kMm}, {ThroughPad("1", {0, 0}, 1)}));
  three.RebuildDerivedData();
  struct Case {
    const char* name;
    Board board;
    Request request;
    std::string code;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"one reference", TwoPadBoard(), {{{0, 0}}, {}, NetScope({1})}, "ROUTING_TWO_TERMINALS_REQUIRED", "1"},
      {"three pads, no references", three, {}, "ROUTING_TWO_TERMINALS_REQUIRED", "3"},
      {"two references among three pads", three, {{{0, 0}, {2, 0}}, {}, NetScope({1})}, "", ""},
      {"two nets", TwoPadBoard(), {{}, {}, NetScope({1, 2})}, "ROUTING_SINGLE_NET_SCOPE_REQUIRED", ""},
      {"no net", TwoPadBoard(), {{}, {}, NetScope({})}, "ROUTING_SINGLE_NET_SCOPE_REQUIRED", ""},
  };
  for (const Case& c : cases) {
    const MazeRouteResult result = Route(c.board, RoutingConfig{}, c.request);
    if (c.code.empty()) {
      EXPECT_TRUE(result.Complete()) << c.name;
      continue;
    }
    EXPECT_EQ(result.status, RouteRunStatus::Blocked) << c.name;
    ASSERT_EQ(result.issues.size(), 1U) << c.name;
    EXPECT_EQ(result.issues[0].code, c.code) << c.name;
    EXPECT_EQ(result.issues[0].detail, c.detail) << c.name;
    EXPECT_EQ(result.unrouted_connections, 0U) << c.name;
    EXPECT_EQ(result.expansions, 0U) << c.name;
  }
}

// A small pad off the lattice, boxed in tightly by net 2 on both layers:
// every lattice point lies outside the pad, and every stub to one crosses
// net 2's track.
Board BoxedPadBoard(bool box_start) {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  const Point boxed{15 * kMm + kMm / 4, 10 * kMm + kMm / 4};
  const Point open{5 * kMm, 10 * kMm};
  const std::int64_t small = 3 * kMm / 10;
  board.footprints.push_back(
      Part("J1", box_start ? boxed : open, {ThroughPad("1", {0, 0}, 1, box_start ? small : kMm)}));
  board.footprints.push_back(
      Part("J2", box_start ? open : boxed, {ThroughPad("1", {0, 0}, 1, box_start ? kMm : small)}));
  Enclose(board, boxed, kMm / 5, 2);
  board.RebuildDerivedData();
  return board;
}

TEST(RouteTwoTerminalNet, TerminalWithoutAccessesFailsNamingTheTerminalAndItsBlocker) {
  for (const bool box_start : {true, false}) {
    const MazeRouteResult result = Route(BoxedPadBoard(box_start), RoutingConfig{});
    const std::string terminal = box_start ? "start terminal" : "goal terminal";
    EXPECT_EQ(result.status, RouteRunStatus::Failed) << terminal;
    EXPECT_EQ(result.unrouted_connections, 1U) << terminal;
    EXPECT_EQ(result.expansions, 0U) << terminal;
    ASSERT_EQ(result.issues.size(), 1U) << terminal;
    EXPECT_EQ(result.issues[0].code, "ROUTING_TERMINAL_ACCESS_BLOCKED");
    EXPECT_EQ(result.issues[0].detail.rfind(terminal + "; blocked by movable net 2 (", 0), 0U)
        << result.issues[0].detail;
    ASSERT_EQ(result.blocking_nets.size(), 1U) << terminal;
    EXPECT_EQ(result.blocking_nets[0].net_id, 2);
    EXPECT_EQ(result.blocking_nets[0].kind.rfind("track", 0), 0U);
  }
}

// J2 sits inside a square of net 2 on both layers, far enough out that the
// pad keeps its own access but no route can get in.
Board WalledGoalBoard(std::int64_t size) {
  Board board = EmptyBoard(size, size);
  const Point goal{size - 5 * kMm, size / 2};
  board.footprints.push_back(Part("J1", {5 * kMm, size / 2}, {ThroughPad("1", {0, 0}, 1)}));
  board.footprints.push_back(Part("J2", goal, {ThroughPad("1", {0, 0}, 1)}));
  Enclose(board, goal, 2 * kMm, 2);
  board.RebuildDerivedData();
  return board;
}

TEST(RouteTwoTerminalNet, EmptyQueueIsNoPathAndNamesTheMovableBlocker) {
  PopSink sink;
  const MazeRouteResult result = Route(WalledGoalBoard(20 * kMm), RoutingConfig{}, {}, RoutingTraceContext(sink));
  EXPECT_EQ(result.status, RouteRunStatus::Failed);
  ASSERT_EQ(result.issues.size(), 1U);
  EXPECT_EQ(result.issues[0].code, "ROUTING_NO_PATH");
  EXPECT_EQ(result.issues[0].detail.rfind("blocked by movable net 2 (", 0), 0U) << result.issues[0].detail;
  ASSERT_FALSE(result.blocking_nets.empty());
  EXPECT_EQ(result.blocking_nets[0].net_id, 2);
  EXPECT_TRUE(result.preview.Empty());
  EXPECT_TRUE(result.refused.empty());  // no refusal history is charged
  EXPECT_EQ(sink.accepted, result.expansions);
}

TEST(RouteTwoTerminalNet, SupersededQueueEntriesArePoppedButNotCounted) {
  // J1 off the lattice has stubs of unequal cost, and a net-2 track makes
  // the route bend: some states are queued again at a lower cost before
  // their first entry comes up.
  Board board = TwoPadBoard();
  board.footprints[0].position = {5 * kMm + kMm / 10, 10 * kMm + kMm / 5};
  board.tracks.push_back(MakeTrack({8 * kMm, 7 * kMm}, {8 * kMm, 13 * kMm}, "F.Cu", 2));
  board.RebuildDerivedData();
  RoutingConfig config;
  config.angle_policy = AnglePolicy::Octilinear;
  PopSink sink;
  const MazeRouteResult result = Route(board, config, {}, RoutingTraceContext(sink));
  ASSERT_TRUE(result.Complete());
  ASSERT_GT(sink.stale, 0U);
  EXPECT_EQ(sink.accepted, result.expansions);
  EXPECT_EQ(result.expanded.size(), result.expansions);
}

TEST(RouteTwoTerminalNet, RefusedStepsAreListedOnlyWhenAHistoryIsCharged) {
  RoutingConfig config;
  config.refusal_history_cost = 1000;
  const MazeRouteResult result = Route(WalledGoalBoard(20 * kMm), config);
  ASSERT_EQ(result.issues.size(), 1U);
  EXPECT_EQ(result.issues[0].code, "ROUTING_NO_PATH");
  std::uint64_t refused = 0;
  for (const MazeRouteResult::BlockingNet& blocker : result.blocking_nets) refused += blocker.refusals;
  EXPECT_FALSE(result.refused.empty());
  EXPECT_LE(result.refused.size(), refused);  // terminal stubs are tallied too, never listed
}

TEST(RouteTwoTerminalNet, ExpansionBudgetCapsTheSearch) {
  const Board board = WalledGoalBoard(20 * kMm);
  const std::uint64_t unbounded = Route(board, RoutingConfig{}).expansions;
  ASSERT_GT(unbounded, 10U);
  struct Case {
    std::uint64_t budget;
    RouteRunStatus status;
    std::string code;
    std::uint64_t expansions;
  };
  const Case cases[] = {
      // A budget of 0 is no usable configuration: refused before any search.
      {0, RouteRunStatus::Blocked, "ROUTING_CONFIG_INVALID", 0},
      {1, RouteRunStatus::Failed, "ROUTING_EXPANSION_BUDGET_EXHAUSTED", 1},
      {7, RouteRunStatus::Failed, "ROUTING_EXPANSION_BUDGET_EXHAUSTED", 7},
      {unbounded - 1, RouteRunStatus::Failed, "ROUTING_EXPANSION_BUDGET_EXHAUSTED", unbounded - 1},
      // The queue ran dry exactly as the budget was spent: the budget did not decide.
      {unbounded, RouteRunStatus::Failed, "ROUTING_NO_PATH", unbounded},
      {unbounded + 1, RouteRunStatus::Failed, "ROUTING_NO_PATH", unbounded},
  };
  for (const Case& c : cases) {
    RoutingConfig config;
    config.maximum_expansions = c.budget;
    const MazeRouteResult result = Route(board, config);
    EXPECT_EQ(result.status, c.status) << c.budget;
    ASSERT_EQ(result.issues.size(), 1U) << c.budget;
    EXPECT_EQ(result.issues[0].code, c.code) << c.budget;
    EXPECT_EQ(result.expansions, c.expansions) << c.budget;
    EXPECT_EQ(result.expanded.size(), c.expansions) << c.budget;
  }
  // A route found with budget to spare is complete whatever the budget.
  RoutingConfig tight;
  tight.maximum_expansions = Route(TwoPadBoard(), RoutingConfig{}).expansions;
  EXPECT_TRUE(Route(TwoPadBoard(), tight).Complete());
}

TEST(RouteTwoTerminalNet, CancelIsSeenAtTheFirstExpansionThenEvery1024) {
  const Board board = WalledGoalBoard(40 * kMm);
  ASSERT_GT(Route(board, RoutingConfig{}).expansions, 2100U);
  struct Case {
    std::optional<std::uint64_t> cancel_after;  // none: cancelled before the search
    std::uint64_t seen_at;
  };
  const Case cases[] = {{std::nullopt, 1}, {1, 1025}, {1024, 1025}, {1025, 2049}, {2000, 2049}};
  for (const Case& c : cases) {
    RoutingControl control;
    if (!c.cancel_after) control.Cancel();
    PopSink sink;
    sink.on_expansion = [&](std::uint64_t expansion) {
      if (c.cancel_after && expansion == *c.cancel_after) control.Cancel();
    };
    Request request;
    request.control = &control;
    const MazeRouteResult result = Route(board, RoutingConfig{}, request, RoutingTraceContext(sink));
    EXPECT_EQ(result.status, RouteRunStatus::Cancelled) << c.seen_at;
    EXPECT_EQ(result.expansions, c.seen_at);
    EXPECT_EQ(result.unrouted_connections, 1U);
    ASSERT_EQ(result.issues.size(), 1U);
    EXPECT_EQ(result.issues[0].code, "ROUTING_CANCELLED");
    EXPECT_TRUE(result.preview.Empty());
  }
}

TEST(RouteTwoTerminalNet, PatternRouteFindsAStraightLineWithoutExpanding) {
  RoutingConfig config;
  config.pattern_routing = true;
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const MazeRouteResult result = Route(TwoPadBoard(), config, {}, RoutingTraceContext(sink));
  ASSERT_TRUE(result.Complete());
  EXPECT_EQ(result.expansions, 0U);
  ASSERT_EQ(result.preview.segments.size(), 1U);
  const std::vector<const RoutingTraceEnvelope*> goals = sink.Of(TraceEvent::GoalReached);
  ASSERT_EQ(goals.size(), 1U);
  EXPECT_EQ(goals[0]->reason_code, "ROUTING_PATTERN_MATCHED");
  EXPECT_EQ(CountField(*goals[0], "pattern_bends"), 0U);

  // Without the switch the A* search finds the same copper.
  const MazeRouteResult searched = Route(TwoPadBoard(), RoutingConfig{});
  EXPECT_GT(searched.expansions, 0U);
  EXPECT_EQ(searched.preview.segments, result.preview.segments);
  EXPECT_EQ(searched.preview.vias, result.preview.vias);
}

TEST(RouteTwoTerminalNet, PatternRouteTakesAnLWhenTheStraightLegIsNotAxisParallel) {
  // J2 4 mm down and 10 mm across: the straight leg is refused by the
  // orthogonal policy, so the first legal pattern is an L.
  Board board = TwoPadBoard();
  board.footprints[1].position = {15 * kMm, 14 * kMm};
  board.RebuildDerivedData();
  RoutingConfig config;
  config.pattern_routing = true;
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const MazeRouteResult result = Route(board, config, {}, RoutingTraceContext(sink));
  ASSERT_TRUE(result.Complete());
  EXPECT_EQ(result.expansions, 0U);
  EXPECT_EQ(result.preview.segments.size(), 2U);
  const std::vector<const RoutingTraceEnvelope*> goals = sink.Of(TraceEvent::GoalReached);
  ASSERT_EQ(goals.size(), 1U);
  EXPECT_EQ(CountField(*goals[0], "pattern_bends"), 1U);
}

TEST(RouteTwoTerminalNet, DiagonalStepsOnlyUnderOctilinearWithTheSwitchOn) {
  Board board = TwoPadBoard();
  board.footprints[1].position = {10 * kMm, 5 * kMm};  // a pure 45-degree run from J1
  board.RebuildDerivedData();
  struct Case {
    AnglePolicy policy;
    bool diagonal;
    std::uint64_t directions;
  };
  const Case cases[] = {
      {AnglePolicy::Orthogonal, true, 4},
      {AnglePolicy::Octilinear, true, 8},
      {AnglePolicy::Octilinear, false, 4},
  };
  for (const Case& c : cases) {
    RoutingConfig config;
    config.angle_policy = c.policy;
    config.diagonal_search = c.diagonal;
    MemoryTraceSink sink(TraceLevel::Iterations, {});
    const MazeRouteResult result = Route(board, config, {}, RoutingTraceContext(sink));
    ASSERT_TRUE(result.Complete()) << c.directions;
    const std::vector<const RoutingTraceEnvelope*> started = sink.Of(TraceEvent::SearchStarted);
    ASSERT_EQ(started.size(), 1U);
    EXPECT_EQ(CountField(*started[0], "neighbour_directions"), c.directions);
    bool any_diagonal = false;
    for (const RouteSegment& segment : result.preview.segments) {
      any_diagonal |= segment.start.x != segment.end.x && segment.start.y != segment.end.y;
    }
    EXPECT_EQ(any_diagonal, c.directions == 8);
    // Diagonal steps cost floor(s * 1.414213562): 10 of them for the 5 mm run.
    if (c.directions == 8) {
      EXPECT_EQ(result.preview.segments.size(), 1U);
      EXPECT_EQ(result.route_length_nm, 7071070);
    } else {
      EXPECT_EQ(result.route_length_nm, 10 * kMm);
    }
  }
}

// J1 and J2 as single-layer surface pads on F.Cu, with a net-2 wall across
// F.Cu between them: every route takes two vias.
Board WallBoard() {
  Board board = TwoPadBoard();
  for (Footprint& footprint : board.footprints) {
    Pad& pad = footprint.pads[0];
    pad.layers = {"F.Cu"};
    pad.type = "smd";
    pad.shape = "rect";
    pad.drill = 0;
  }
  board.tracks.push_back(MakeTrack({10 * kMm, 0}, {10 * kMm, 20 * kMm}, "F.Cu", 2));
  board.RebuildDerivedData();
  return board;
}

TEST(RouteTwoTerminalNet, ViasCarryTheRouteOverAnotherNetsTrack) {
  const Board board = WallBoard();
  const MazeRouteResult result = Route(board, RoutingConfig{});
  ASSERT_TRUE(result.Complete()) << (result.issues.empty() ? "" : result.issues[0].code);
  EXPECT_EQ(result.via_count, 2U);
  ASSERT_EQ(result.preview.vias.size(), 2U);
  for (const RouteVia& via : result.preview.vias) {
    EXPECT_EQ(via.top, 0);
    EXPECT_EQ(via.bottom, 1);
    EXPECT_EQ(via.diameter, RoutingConfig{}.via_diameter);
  }
  bool crosses_on_back = false;
  for (const RouteSegment& segment : result.preview.segments) {
    const bool crosses =
        std::min(segment.start.x, segment.end.x) < 10 * kMm && std::max(segment.start.x, segment.end.x) > 10 * kMm;
    if (crosses) crosses_on_back |= segment.layer == 1;
    EXPECT_FALSE(crosses && segment.layer == 0);
  }
  EXPECT_TRUE(crosses_on_back);
}

// Keeps only the via landings' dispositions, which a search reports only
// after judging the via.
class ViaLandingSink final : public RoutingTraceSink {
 public:
  [[nodiscard]] bool Enabled(TraceLevel level) const override { return level <= TraceLevel::Decisions; }
  [[nodiscard]] bool Discards(const RoutingTraceEnvelope& envelope) const override {
    return envelope.type != TraceEvent::ViaDisposition;
  }
  void Emit(const RoutingTraceEnvelope& envelope) override {
    if (envelope.type == TraceEvent::ViaDisposition && envelope.decision == TraceDecision::Queued) ++queued;
  }
  std::uint64_t queued = 0;
};

// An untraced search and one watched by `sink`, each on a fresh legality
// cache, which must search and end alike; the untraced result and both
// caches' statistics.
struct WatchedRun {
  MazeRouteResult plain;
  LegalityCacheStatistics asked;   // the untraced search's cache
  LegalityCacheStatistics judged;  // the watched search's cache
};

WatchedRun RouteWatchedAndNot(const Board& board, RoutingConfig config, RoutingTraceSink& sink) {
  LegalityCache plain_cache(config);
  config.legality_cache = &plain_cache;
  WatchedRun run{Route(board, config), {}, {}};
  LegalityCache watched_cache(config);
  config.legality_cache = &watched_cache;
  const MazeRouteResult watched = Route(board, config, {}, RoutingTraceContext(sink));
  const MazeRouteResult& plain = run.plain;
  EXPECT_EQ(watched.status, plain.status);
  EXPECT_EQ(watched.expanded, plain.expanded);
  EXPECT_EQ(watched.refused, plain.refused);
  EXPECT_EQ(watched.preview.segments, plain.preview.segments);
  EXPECT_EQ(watched.preview.vias, plain.preview.vias);
  EXPECT_EQ(watched.issues, plain.issues);
  EXPECT_EQ(watched.blocking_nets, plain.blocking_nets);
  run.asked = plain_cache.Statistics();
  run.judged = watched_cache.Statistics();
  return run;
}

TEST(RouteTwoTerminalNet, ViasLandingOnlyWhereReachedAsCheaplyChangeNothing) {
  // An untraced search passes over a via none of whose landings it would
  // improve (a via back from a state a via reached lands on its origin); a
  // search watching the landings judges every via. Both must expand the
  // same states and end alike, with the legality cache and without: over a
  // wall, and flooding the board around a walled goal.
  const Board wall = WallBoard();
  const Board walled = WalledGoalBoard(20 * kMm);
  for (const Board* fixture : std::vector<const Board*>{&wall, &walled}) {
    for (const bool use_cache : {false, true}) {
      RoutingConfig config;
      config.use_legality_cache = use_cache;
      ViaLandingSink sink;
      const WatchedRun run = RouteWatchedAndNot(*fixture, config, sink);
      EXPECT_GT(sink.queued, 0U);
      if (use_cache) {
        // The fixture does reach vias the untraced search passes over.
        const LegalityCacheStatistics& asked = run.asked;
        const LegalityCacheStatistics& judged = run.judged;
        EXPECT_LT(asked.via_hits + asked.via_fills, judged.via_hits + judged.via_fills);
      }
    }
  }
}

// The two pads with other nets' copper on both layers between them: a
// net-2 track across the way on F.Cu, a net-3 track and via on B.Cu.
Board OtherNetsCopperBoard() {
  Board board = TwoPadBoard();
  board.tracks.push_back(MakeTrack({10 * kMm, 2 * kMm}, {10 * kMm, 18 * kMm}, "F.Cu", 2));
  board.tracks.push_back(MakeTrack({7 * kMm, 6 * kMm}, {13 * kMm, 6 * kMm}, "B.Cu", 3));
  Via via;
  via.position = {12 * kMm, 12 * kMm};
  via.diameter = 8 * kMm / 10;
  via.drill = 4 * kMm / 10;
  via.layers = {"F.Cu", "B.Cu"};
  via.net = 3;
  board.vias.push_back(via);
  board.RebuildDerivedData();
  return board;
}

// Watches every step's verdict, which makes the search ask for each one.
class StepSink final : public RoutingTraceSink {
 public:
  [[nodiscard]] bool Enabled(TraceLevel level) const override { return level <= TraceLevel::Decisions; }
  [[nodiscard]] bool Discards(const RoutingTraceEnvelope& envelope) const override {
    return envelope.type != TraceEvent::TransitionEvaluated;
  }
  void Emit(const RoutingTraceEnvelope& envelope) override {
    if (envelope.type == TraceEvent::TransitionEvaluated) ++steps;
  }
  std::uint64_t steps = 0;
};

TEST(RouteTwoTerminalNet, StepsToStatesReachedAsCheaplyChangeNothing) {
  // An untraced search leaves the steps to states already reached as
  // cheaply unasked until it finds no path; a search watching every step
  // asks about each in its turn. Both must expand the same states, end
  // alike and name the same blockers with the same counts, first points
  // and conductors: past other nets' tracks and a via to a route, and
  // around a goal walled in by another net's tracks, where the blockers
  // are named. A refusal history turns the deferral off; its refused cells
  // must match too.
  const Board board = OtherNetsCopperBoard();
  const Board walled = WalledGoalBoard(20 * kMm);
  for (const Board* fixture : std::vector<const Board*>{&board, &walled}) {
    for (const AnglePolicy policy : {AnglePolicy::Orthogonal, AnglePolicy::Octilinear}) {
      for (const std::uint64_t history_cost : {std::uint64_t{0}, std::uint64_t{1000}}) {
        RoutingConfig config;
        config.angle_policy = policy;
        config.refusal_history_cost = history_cost;
        StepSink sink;
        const WatchedRun run = RouteWatchedAndNot(*fixture, config, sink);
        EXPECT_GT(sink.steps, 0U);
        if (fixture == &walled) {
          EXPECT_FALSE(run.plain.blocking_nets.empty());
        } else if (history_cost == 0) {
          // The routed search did pass over steps it never asked about.
          const LegalityCacheStatistics& asked = run.asked;
          const LegalityCacheStatistics& judged = run.judged;
          EXPECT_LT(asked.step_hits + asked.step_fills + asked.raster_hits,
                    judged.step_hits + judged.step_fills + judged.raster_hits);
        }
      }
    }
  }
}

TEST(RouteTwoTerminalNet, ForbiddenViaSitesAndDiscsSteerTheRoute) {
  const Board wall = WallBoard();
  const MazeRouteResult first = Route(wall, RoutingConfig{});
  ASSERT_TRUE(first.Complete());
  ASSERT_EQ(first.preview.vias.size(), 2U);
  const Point v1 = first.preview.vias[0].position;
  const Point v2 = first.preview.vias[1].position;
  const Point middle{10 * kMm, 10 * kMm};
  struct Case {
    const char* name;
    const Board* board;
    std::vector<Point> forbidden;
    std::vector<SkeletonDisc> discs;
  };
  const std::vector<Case> cases = {
      {"forbidden sites", &wall, {v1, v2}, {}},
      {"via disc", &wall, {}, {{v1, 2 * kMm, false, true, std::nullopt}, {v2, 2 * kMm, false, true, std::nullopt}}},
      {"track disc on every layer", &wall, {}, {{{10 * kMm, v1.y}, kMm, true, false, std::nullopt}}},
  };
  for (const Case& c : cases) {
    Request request;
    request.forbidden_vias = c.forbidden;
    request.discs = c.discs;
    const MazeRouteResult result = Route(*c.board, RoutingConfig{}, request);
    ASSERT_TRUE(result.Complete()) << c.name;
    EXPECT_NE(result.preview.vias, first.preview.vias) << c.name;
    for (const RouteVia& via : result.preview.vias) {
      EXPECT_TRUE(std::find(c.forbidden.begin(), c.forbidden.end(), via.position) == c.forbidden.end()) << c.name;
      for (const SkeletonDisc& disc : c.discs) {
        if (!disc.blocks_vias) continue;
        const std::int64_t dx = via.position.x - disc.centre.x;
        const std::int64_t dy = via.position.y - disc.centre.y;
        EXPECT_GE(dx * dx + dy * dy, disc.radius * disc.radius) << c.name;
      }
    }
    for (const RouteSegment& segment : result.preview.segments) {
      for (const SkeletonDisc& disc : c.discs) {
        if (!disc.blocks_tracks) continue;
        EXPECT_FALSE(PointCloserThanToSegment(disc.centre, segment.start, segment.end, disc.radius)) << c.name;
      }
    }
  }
  // Among hundreds of discs away from the route, of every kind, the near
  // ones steer it exactly as they do alone.
  std::vector<SkeletonDisc> crowd;
  for (std::int64_t i = 0; i < 300; ++i) {
    const Point centre{(i % 15) * kMm * 3 / 10 + kMm / 5, (i / 15) * kMm / 5 + kMm / 5};
    const std::optional<RoutingLayer> layer =
        i % 3 == 2 ? std::nullopt : std::optional<RoutingLayer>(static_cast<RoutingLayer>(i % 2));
    crowd.push_back({centre, kMm / 10, i % 3 != 1, i % 3 == 1, layer});
  }
  for (std::size_t k = 1; k < cases.size(); ++k) {
    Request alone;
    alone.discs = cases[k].discs;
    Request among;
    among.discs = crowd;
    among.discs.insert(among.discs.begin() + 150, cases[k].discs.begin(), cases[k].discs.end());
    const MazeRouteResult expected = Route(wall, RoutingConfig{}, alone);
    const MazeRouteResult crowded = Route(wall, RoutingConfig{}, among);
    EXPECT_EQ(crowded.preview.segments, expected.preview.segments) << cases[k].name;
    EXPECT_EQ(crowded.preview.vias, expected.preview.vias) << cases[k].name;
  }
  // A disc on the other layer leaves the straight route on F.Cu alone.
  Request back_only;
  back_only.discs = {{middle, 2 * kMm, true, true, RoutingLayer{1}}};
  const MazeRouteResult straight = Route(TwoPadBoard(), RoutingConfig{}, back_only);
  ASSERT_TRUE(straight.Complete());
  EXPECT_EQ(straight.preview.segments, Route(TwoPadBoard(), RoutingConfig{}).preview.segments);
}

TEST(RouteTwoTerminalNet, JoiningNetCopperStartsFromTheFreeEndOfTheTrack) {
  // A track of net 1 already runs from J1's centre to (8, 10) mm.
  Board board = TwoPadBoard();
  board.tracks.push_back(MakeTrack({5 * kMm, 10 * kMm}, {8 * kMm, 10 * kMm}, "F.Cu", 1));
  board.RebuildDerivedData();
  RoutingConfig config;
  config.join_net_copper = true;
  const MazeRouteResult joined = Route(board, config);
  ASSERT_TRUE(joined.Complete()) << (joined.issues.empty() ? "" : joined.issues[0].code);
  ASSERT_FALSE(joined.preview.segments.empty());
  EXPECT_EQ(joined.preview.segments.front().start, (Point{8 * kMm, 10 * kMm}));
  EXPECT_EQ(joined.route_length_nm, 7 * kMm);
}

TEST(RouteTwoTerminalNet, DisabledLayersAreNeverEntered) {
  // Four copper layers with In1.Cu switched off, and a wall on F.Cu: the
  // route dives through the via to one of the enabled inner or back layers.
  Board board = TwoPadBoard();
  board.layers = {
      {0, "F.Cu", true}, {1, "In1.Cu", true}, {2, "In2.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.tracks.push_back(MakeTrack({10 * kMm, 0}, {10 * kMm, 20 * kMm}, "F.Cu", 2));
  board.RebuildDerivedData();
  RoutingConfig config;
  config.stackup = RoutingStackup({"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}, {true, false, true, true});
  const MazeRouteResult result = Route(board, config);
  ASSERT_TRUE(result.Complete()) << (result.issues.empty() ? "" : result.issues[0].code);
  for (const RefusedCell& cell : result.expanded) EXPECT_NE(cell.layer, 1) << cell.point.x << "," << cell.point.y;
  for (const RouteSegment& segment : result.preview.segments) EXPECT_NE(segment.layer, 1);
  ASSERT_FALSE(result.preview.vias.empty());
  EXPECT_EQ(result.preview.vias[0].bottom, 3);  // a via spans the whole stackup
}

TEST(RouteTwoTerminalNet, BackTrackingStubIsCutFromTheCopper) {
  // An SMD pad that may only escape towards +x: its escape point lies just
  // past the lattice column x = 11.5 mm, so the cheapest stub runs out to
  // the escape point and back to that column, and the route turns up there
  // towards J2. The overshoot is a spike and does not reach the copper.
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  Pad smd;
  smd.number = "1";
  smd.type = "smd";
  smd.shape = "rect";
  smd.position = {kMm, 0};
  smd.size = {4 * kMm / 5, 2 * kMm / 5};
  smd.layers = {"F.Cu"};
  smd.net = 1;
  board.footprints.push_back(Part("U1", {10 * kMm, 10 * kMm}, {smd}));
  board.footprints.push_back(Part("J2", {11 * kMm + kMm / 2, 4 * kMm}, {ThroughPad("1", {0, 0}, 1)}));
  board.RebuildDerivedData();
  RoutingConfig config;
  config.smd_exit.either_end = false;  // only the outward end: no other way out
  config.smd_exit.side_exit_pads = 0;
  const MazeRouteResult result = Route(board, config);
  ASSERT_TRUE(result.Complete()) << (result.issues.empty() ? "" : result.issues[0].code);
  ASSERT_EQ(result.preview.segments.size(), 2U);
  EXPECT_EQ(result.preview.segments[0].start, (Point{11 * kMm, 10 * kMm}));
  EXPECT_EQ(result.preview.segments[0].end, (Point{11 * kMm + kMm / 2, 10 * kMm}));
  EXPECT_EQ(result.preview.segments[1].end, (Point{11 * kMm + kMm / 2, 4 * kMm}));
}

TEST(RouteTwoTerminalNet, CopperGoalsEndTheSearchAndTheFirstReferenceStarts) {
  // J2 is boxed in, but a track of net 1 runs from x = 13 mm to 19 mm on the
  // lower rows: the route may end anywhere on it.
  Board board = BoxedPadBoard(false);
  board.tracks.push_back(MakeTrack({13 * kMm, 16 * kMm}, {19 * kMm, 16 * kMm}, "F.Cu", 1));
  board.RebuildDerivedData();
  const std::vector<CopperGoal> goals = {{{13 * kMm, 16 * kMm}, {19 * kMm, 16 * kMm}, RoutingLayer{0}}};

  Request request;
  request.terminals = {{1, 0}, {0, 0}};  // the later pad first
  request.goals = goals;
  MazeRouteResult result = Route(board, RoutingConfig{}, request);
  // The boxed pad named first is the start, and it has no access.
  EXPECT_EQ(result.status, RouteRunStatus::Failed);
  ASSERT_EQ(result.issues.size(), 1U);
  EXPECT_EQ(result.issues[0].detail.rfind("start terminal", 0), 0U);

  request.terminals = {{0, 0}, {1, 0}};
  result = Route(board, RoutingConfig{}, request);
  ASSERT_TRUE(result.Complete()) << (result.issues.empty() ? "" : result.issues[0].code);
  ASSERT_FALSE(result.preview.segments.empty());
  EXPECT_EQ(result.preview.segments.front().start, (Point{5 * kMm, 10 * kMm}));
  const Point end = result.preview.segments.back().end;
  EXPECT_EQ(end.y, 16 * kMm);
  EXPECT_GE(end.x, 13 * kMm);
  EXPECT_LE(end.x, 19 * kMm);
}

TEST(RouteTwoTerminalNet, FarCopperGoalNeverMatchesANearState) {
  // A goal 2^29 grid steps away: a cell key packing columns into 29 bits
  // would carry it into the layer bits and take a near state on B.Cu for it.
  const std::int64_t step = RoutingConfig{}.grid_step;
  const std::int64_t far = (std::int64_t{1} << 29) * step;
  const Board board = BoxedPadBoard(false);
  for (const std::int64_t y : {std::int64_t{10 * kMm}, 10 * kMm + far}) {
    Request request;
    request.terminals = {{0, 0}, {1, 0}};
    request.goals = {{{5 * kMm + far, y}, {6 * kMm + far, y}, RoutingLayer{0}}};
    const MazeRouteResult result = Route(board, RoutingConfig{}, request);
    EXPECT_EQ(result.status, RouteRunStatus::Failed);
    ASSERT_EQ(result.issues.size(), 1U);
    EXPECT_EQ(result.issues[0].code, "ROUTING_NO_PATH");
  }
}

struct CacheSetting {
  const char* name;
  bool use_cache;
  std::uint64_t prefill_threads;
  bool broad_phase;
};

TEST(RouteTwoTerminalNet, LegalityCacheNeverChangesTheResult) {
  // Other nets' copper on both layers and a via-forcing wall, so steps,
  // vias and refusals are all asked of the cache.
  const Board board = OtherNetsCopperBoard();
  const Board walled = WalledGoalBoard(20 * kMm);

  const CacheSetting settings[] = {
      {"no cache", false, 0, false},
      {"cache", true, 0, false},
      {"cache, automatic prefill", true, ~std::uint64_t{0}, false},
      {"cache, four prefill threads", true, 4, false},
      {"cache, broad phase", true, 0, true},
      {"cache, broad phase, prefill", true, 4, true},
  };
  compute::CpuBroadPhase cpu;
  for (const Board* fixture : std::vector<const Board*>{&board, &walled}) {
    std::optional<MazeRouteResult> reference;
    for (const CacheSetting& setting : settings) {
      RoutingConfig config;
      config.use_legality_cache = setting.use_cache;
      config.prefill_threads = setting.prefill_threads;
      config.broad_phase = setting.broad_phase ? &cpu : nullptr;
      LegalityCache cache(config);
      config.legality_cache = &cache;
      // Twice on one cache: the second search answers from the tables.
      for (int round = 0; round < 2; ++round) {
        const MazeRouteResult result = Route(*fixture, config);
        if (!reference) {
          reference = result;
          continue;
        }
        EXPECT_EQ(result.status, reference->status) << setting.name;
        EXPECT_EQ(result.preview.segments, reference->preview.segments) << setting.name;
        EXPECT_EQ(result.preview.vias, reference->preview.vias) << setting.name;
        EXPECT_EQ(result.expansions, reference->expansions) << setting.name;
        EXPECT_EQ(result.expanded, reference->expanded) << setting.name;
        EXPECT_EQ(result.issues, reference->issues) << setting.name;
        EXPECT_EQ(result.blocking_nets, reference->blocking_nets) << setting.name;
      }
      if (setting.use_cache) {
        EXPECT_GT(cache.Statistics().step_hits, 0U) << setting.name;
      }
    }
  }
}

TEST(RouteTwoTerminalNet, SearchBoxWidensFourTimesBeforeGivingUp) {
  const Board walled = WalledGoalBoard(20 * kMm);
  RoutingConfig unbounded;
  const MazeRouteResult last = Route(walled, unbounded);

  RoutingConfig boxed;
  boxed.search_box_margin = kMm;
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const MazeRouteResult result = Route(walled, boxed, {}, RoutingTraceContext(sink));
  EXPECT_EQ(result.search_box_widenings, 3U);
  EXPECT_EQ(result.status, last.status);
  EXPECT_EQ(result.issues, last.issues);
  EXPECT_EQ(sink.CountOf(TraceEvent::RunStarted), 4U);
  const std::vector<const RoutingTraceEnvelope*> ends = sink.Of(TraceEvent::RunTerminal);
  ASSERT_EQ(ends.size(), 4U);
  std::uint64_t sum = 0;
  for (const RoutingTraceEnvelope* end : ends) sum += CountField(*end, "expansions").value_or(0);
  EXPECT_EQ(result.expansions, sum);
  // Every attempt's states, the failed boxes' too: what the search read is
  // where all of them looked.
  EXPECT_EQ(result.expanded.size(), result.expansions);
  EXPECT_EQ(CountField(*ends.back(), "expansions"), last.expansions);
  EXPECT_LT(CountField(*ends.front(), "expansions"), last.expansions);  // the first box held the search in

  // Found in the first box: one attempt.
  MemoryTraceSink first(TraceLevel::Summary, {});
  const MazeRouteResult found = Route(TwoPadBoard(), boxed, {}, RoutingTraceContext(first));
  EXPECT_TRUE(found.Complete());
  EXPECT_EQ(found.search_box_widenings, 0U);
  EXPECT_EQ(first.CountOf(TraceEvent::RunStarted), 1U);
  EXPECT_EQ(found.expansions, CountField(*first.Of(TraceEvent::RunTerminal).front(), "expansions"));

  // A request refused outright is still tried four times.
  MemoryTraceSink refused(TraceLevel::Summary, {});
  Request two_nets;
  two_nets.scope = NetScope({1, 2});
  const MazeRouteResult blocked = Route(TwoPadBoard(), boxed, two_nets, RoutingTraceContext(refused));
  EXPECT_EQ(blocked.status, RouteRunStatus::Blocked);
  EXPECT_EQ(blocked.search_box_widenings, 3U);
  EXPECT_EQ(refused.CountOf(TraceEvent::RunStarted), 4U);
}

TEST(RouteTwoTerminalNet, NetRulesSetTheSizesOfTheSearch) {
  RoutingConfig config;
  config.net_rules.resize(2);
  config.net_rules[1].width = 0;  // keeps the configured width
  config.net_rules[1].via_diameter = 600000;
  config.net_rules[1].via_drill = 300000;
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const MazeRouteResult result = Route(TwoPadBoard(), config, {}, RoutingTraceContext(sink));
  ASSERT_TRUE(result.Complete());
  const std::vector<const RoutingTraceEnvelope*> started = sink.Of(TraceEvent::RunStarted);
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(NanometreField(*started[0], "trace_width_nm"), config.trace_width);
  EXPECT_EQ(NanometreField(*started[0], "via_diameter_nm"), 600000);
  EXPECT_EQ(NanometreField(*started[0], "via_drill_nm"), 300000);
  EXPECT_EQ(result.preview.segments.front().width, config.trace_width);
}

}  // namespace
}  // namespace router::routing
