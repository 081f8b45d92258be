/*
 * Drives a routing session that works under a growing expansion budget and checks its status,
 * result and event log after each operation. Start, Pause, Resume, Stop, Cancel and Reset move it
 * between statuses, while Tick and Step raise the budget and route again from the same unrouted
 * board, so a later result replaces the earlier one. An event is logged before the observer sees
 * it, and a full log drops events but still counts them.
 */
#include "routing/tree/maze_session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_scope.h"

namespace router::routing {
namespace {

constexpr std::int64_t kMm = 1000000;

// Two copper layers, 30 x 20 mm; every pair of points is a two-pad net
// (nets numbered from 1) of 1 mm through-hole pads.
Board PairsBoard(const std::vector<std::pair<Point, Point>>& pairs_mm) {
  std::vector<Net> nets = {{0, ""}};
  std::vector<fixtures::NetPads> pads;
  for (const auto& [from, to] : pairs_mm) {
    // Net 0 already fills the first place, so the list's size is the next free number: the first
    // pair becomes net 1, named N1.
    const auto net = static_cast<std::int32_t>(nets.size());
    nets.push_back({net, "N" + std::to_string(net)});
    pads.push_back({net, {from, to}});
  }
  return fixtures::ThroughHoleBoard(30, 20, std::move(nets), pads);
}

// Net 1 is short (about a dozen expansions), net 2 four times as long, so
// a budget of 20 routes net 1 only and one of 60 routes both.
Board ShortAndLongBoard() { return PairsBoard({{{5, 5}, {10, 5}}, {{5, 15}, {25, 15}}}); }

// The second list, empty here, is where a scope carries names that could not be resolved.
const RoutingScope kBothNets{{1, 2}, {}};

// Pass 1 to skip the constructor's reset, or the log's size from before an operation to see only
// what that operation added.
std::vector<RoutingEventKind> Kinds(const std::vector<RoutingEvent>& events, std::size_t from = 0) {
  std::vector<RoutingEventKind> kinds;
  for (std::size_t i = from; i < events.size(); ++i) kinds.push_back(events[i].kind);
  return kinds;
}

using K = RoutingEventKind;
using S = MazeSessionStatus;

// Records what it is shown, and checks that the event is already logged.
class RecordingObserver : public RoutingObserver {
 public:
  void OnEvent(const RoutingEvent& event, const MazeRoutingSession& session) override {
    // Calling back() on an empty log would be undefined behaviour, so that case is reported on its
    // own.
    if (session.Events().empty()) {
      ADD_FAILURE() << "the observer saw an event the log does not hold";
    } else {
      EXPECT_EQ(session.Events().back(), event);
    }
    seen.push_back(event);
  }
  std::vector<RoutingEvent> seen;
};

TEST(MazeRoutingSession, StartsIdleWithOneResetEventAndAnEmptyResult) {
  RoutingConfig config;
  config.seed = 7;
  RecordingObserver observer;
  // The session gets a pointer to the observer, which is declared first and so outlives it. The
  // constructor already reports an event through it.
  const MazeRoutingSession session(ShortAndLongBoard(), kBothNets, config, 20, &observer);
  const std::vector<RoutingEvent> expected = {{0, K::Reset, 0, 0, 0}};
  EXPECT_EQ(session.Events(), expected);
  EXPECT_EQ(observer.seen, expected);
  EXPECT_EQ(session.Status(), S::Idle);
  EXPECT_FALSE(session.EventsTruncated());
  EXPECT_EQ(session.EventCount(), 1U);
  // The step of 20 is not granted up front; the budget grows only when the session advances.
  EXPECT_EQ(session.Budget(), 0U);
  // With nothing routed yet, the result reads as blocked although its issue list is empty.
  EXPECT_EQ(session.Result().status, RouteRunStatus::Blocked);
  EXPECT_EQ(session.Result().seed, 7U);
  EXPECT_TRUE(session.Result().issues.empty());
  EXPECT_TRUE(session.Result().preview.Empty());
  EXPECT_EQ(session.Stackup().Names(), config.stackup.Names());
}

// Operations as values let a table row hold a whole sequence of calls.
enum class Op { Start, Pause, Resume, Stop, Cancel, Reset, Tick, Step };

void Apply(MazeRoutingSession& session, Op op) {
  switch (op) {
    case Op::Start: session.Start(); break;
    case Op::Pause: session.Pause(); break;
    case Op::Resume: session.Resume(); break;
    case Op::Stop: session.Stop(); break;
    case Op::Cancel: session.Cancel(); break;
    case Op::Reset: session.Reset(); break;
    case Op::Tick: session.Tick(); break;
    case Op::Step: session.Step(); break;
  }
}

// Transitions that never route: operations outside their allowed statuses
// change nothing and log nothing.
TEST(MazeRoutingSession, OperationsMoveOnlyFromTheirAllowedStatuses) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    S status;
    std::vector<K> events;  // after the constructor's reset
  };
  // A refused operation leaves no event, so two starts log one Started. Start on a paused session
  // counts as a resume and logs Resumed. A cancelled session ignores a start until it is reset.
  const Case cases[] = {
      {"start twice", {Op::Start, Op::Start}, S::Running, {K::Started}},
      {"start after pause resumes", {Op::Start, Op::Pause, Op::Start}, S::Running, {K::Started, K::Paused, K::Resumed}},
      {"resume after pause", {Op::Start, Op::Pause, Op::Resume}, S::Running, {K::Started, K::Paused, K::Resumed}},
      {"idle ignores pause, resume, tick", {Op::Pause, Op::Resume, Op::Tick}, S::Idle, {}},
      {"pause twice", {Op::Start, Op::Pause, Op::Pause}, S::Paused, {K::Started, K::Paused}},
      {"stopped ignores start, step, tick, stop",
       {Op::Stop, Op::Start, Op::Step, Op::Tick, Op::Stop},
       S::Stopped,
       {K::Stopped}},
      {"stop while running", {Op::Start, Op::Stop}, S::Stopped, {K::Started, K::Stopped}},
      {"cancel from idle, then nothing more", {Op::Cancel, Op::Cancel, Op::Start, Op::Stop}, S::Cancelled,
       {K::Cancelled}},
      {"reset from any status", {Op::Start, Op::Cancel, Op::Reset, Op::Start}, S::Running,
       {K::Started, K::Cancelled, K::Reset, K::Started}},
  };
  for (const Case& c : cases) {
    MazeRoutingSession session(ShortAndLongBoard(), kBothNets, RoutingConfig{}, 20, nullptr);
    for (const Op op : c.ops) Apply(session, op);
    EXPECT_EQ(session.Status(), c.status) << c.name;
    EXPECT_EQ(Kinds(session.Events(), 1), c.events) << c.name;
    // Nothing here routed: the sequence numbers run on and the budget stays 0.
    for (std::size_t i = 0; i < session.Events().size(); ++i) {
      // A reset neither empties the log nor restarts the numbering: in the last case the second
      // Reset is event 3 and the Started after it is event 4.
      EXPECT_EQ(session.Events()[i].sequence, i) << c.name;
      EXPECT_EQ(session.Events()[i].budget, 0U) << c.name;
    }
    EXPECT_EQ(session.Result().expansions, 0U) << c.name;
  }
}

TEST(MazeRoutingSession, TicksGrowTheBudgetUntilTheScopeIsRouted) {
  MazeRoutingSession session(ShortAndLongBoard(), kBothNets, RoutingConfig{}, 20, nullptr);
  session.Start();
  struct Expect {
    std::uint64_t budget;
    std::uint64_t routed;
    S status;
    std::vector<K> events;
  };
  // The budget is a total, not an allowance per tick. Progressed is logged only when more
  // connections are routed than before: 40 is still too little for net 2, so that tick logs
  // Advanced alone, and 60 routes both nets and ends the run.
  const Expect ticks[] = {
      {20, 1, S::Running, {K::Advanced, K::Progressed}},
      {40, 1, S::Running, {K::Advanced}},
      {60, 2, S::Finished, {K::Advanced, K::Progressed, K::Finished}},
  };
  for (const Expect& tick : ticks) {
    const std::size_t before = session.Events().size();
    session.Tick();
    EXPECT_EQ(session.Budget(), tick.budget);
    EXPECT_EQ(session.Result().routed_connections, tick.routed) << tick.budget;
    EXPECT_EQ(session.Status(), tick.status) << tick.budget;
    EXPECT_EQ(Kinds(session.Events(), before), tick.events) << tick.budget;
    for (std::size_t i = before; i < session.Events().size(); ++i) {
      EXPECT_EQ(session.Events()[i].budget, tick.budget);
      EXPECT_EQ(session.Events()[i].routed, tick.routed);
      // Events of one tick are logged with the totals reached after its routing, so even Advanced
      // carries the final expansion count.
      EXPECT_EQ(session.Events()[i].expansions, session.Result().expansions);
    }
  }
  EXPECT_EQ(session.Result().status, RouteRunStatus::Complete);
  EXPECT_FALSE(session.Result().preview.segments.empty());
  // A finished session neither advances nor cancels.
  const std::size_t logged = session.Events().size();
  session.Tick();
  session.Cancel();
  EXPECT_EQ(session.Events().size(), logged);
  // A cancel that took effect would have cleared this copper.
  EXPECT_FALSE(session.Result().preview.segments.empty());
}

// How a run ends when the budget stops growing, the step is zero or the
// scope is refused.
TEST(MazeRoutingSession, EndsFinishedOrFailedWhenNoLargerBudgetCanHelp) {
  struct Case {
    const char* name;
    RoutingScope scope;
    std::uint64_t step;
    std::uint64_t maximum_expansions;
    int ticks;
    S status;
    std::uint64_t budget;
    std::vector<K> events;  // of the last tick
    std::vector<std::string> codes;
  };
  const std::string exhausted = "ROUTING_EXPANSION_BUDGET_EXHAUSTED";
  // With a step of 20 and a limit of 30, two ticks give budgets of 20 and then 30, not 40. The
  // session then counts as finished though net 2 is unrouted, and the issue code tells why. A zero
  // step fails before any advance, so its budget stays 0, while an unresolved scope fails only
  // after the budget has gone up to 20.
  const Case cases[] = {
      {"partial at the configured budget", kBothNets, 20, 30, 2, S::Finished, 30, {K::Advanced, K::Finished},
       {exhausted}},
      {"a step past the configured budget is capped", kBothNets, ~0ULL, 30, 1, S::Finished, 30,
       {K::Advanced, K::Progressed, K::Finished}, {exhausted}},
      {"zero step", kBothNets, 0, 250000, 1, S::Failed, 0, {K::Failed}, {"ROUTING_CONTROL_STEP_INVALID"}},
      {"unresolved scope", RoutingScope{{}, {{"ROUTING_NET_UNKNOWN", "X"}}}, 20, 250000, 1, S::Failed, 20,
       {K::Advanced, K::Failed}, {"ROUTING_SCOPE_UNRESOLVED"}},
  };
  for (const Case& c : cases) {
    RoutingConfig config;
    config.maximum_expansions = c.maximum_expansions;
    MazeRoutingSession session(ShortAndLongBoard(), c.scope, config, c.step, nullptr);
    session.Start();
    std::size_t before = 0;
    for (int i = 0; i < c.ticks; ++i) {
      // Overwritten on each turn, so after the loop it holds the log's size just ahead of the last
      // tick.
      before = session.Events().size();
      session.Tick();
    }
    EXPECT_EQ(session.Status(), c.status) << c.name;
    EXPECT_EQ(session.Budget(), c.budget) << c.name;
    EXPECT_EQ(Kinds(session.Events(), before), c.events) << c.name;
    std::vector<std::string> codes;
    for (const RoutingIssue& issue : session.Result().issues) codes.push_back(issue.code);
    // The whole list is compared, so an additional issue fails the case as well.
    EXPECT_EQ(codes, c.codes) << c.name;
    // An ended session ignores further ticks.
    const std::size_t logged = session.Events().size();
    session.Tick();
    EXPECT_EQ(session.Events().size(), logged) << c.name;
  }
}

TEST(MazeRoutingSession, StepsPauseAndEveryAdvanceRoutesFromTheSameBoard) {
  MazeRoutingSession session(ShortAndLongBoard(), kBothNets, RoutingConfig{}, 20, nullptr);
  // A step works from idle without a start: it logs no Started, advances once and leaves the
  // session paused.
  session.Step();
  EXPECT_EQ(session.Status(), S::Paused);
  EXPECT_EQ(Kinds(session.Events(), 1), (std::vector<K>{K::Advanced, K::Progressed, K::Stepped}));
  // This has to be a copy, since the reset below clears the session's own result.
  const MazeRouteResult first = session.Result();
  ASSERT_EQ(first.routed_connections, 1U);
  ASSERT_FALSE(first.preview.segments.empty());

  // After a reset the same step finds the same copper with the same effort.
  session.Reset();
  EXPECT_EQ(session.Budget(), 0U);
  EXPECT_EQ(session.Result().routed_connections, 0U);
  EXPECT_TRUE(session.Result().preview.Empty());
  session.Step();
  // Equal effort and equal segments show that copper from the first run was neither an obstacle
  // nor a head start for the second.
  EXPECT_EQ(session.Result().expansions, first.expansions);
  EXPECT_EQ(session.Result().preview.segments, first.preview.segments);

  // Cancelling while stopped clears the copper but keeps the counts.
  session.Stop();
  // Taken after the stop, so that the Stopped event is left out of the comparison below.
  const std::size_t before = session.Events().size();
  session.Cancel();
  EXPECT_EQ(session.Status(), S::Cancelled);
  EXPECT_EQ(session.Result().status, RouteRunStatus::Cancelled);
  EXPECT_TRUE(session.Result().preview.Empty());
  EXPECT_EQ(session.Result().routed_connections, 1U);
  EXPECT_EQ(Kinds(session.Events(), before), std::vector<K>{K::Cancelled});
}

TEST(MazeRoutingSession, AFullLogDropsEventsButCountsThem) {
  RoutingConfig config;
  // Reset, Started and Paused fill the three places exactly. A full log is not yet a truncated
  // one; the flag goes up with the first event that finds no room.
  config.maximum_events = 3;
  RecordingObserver observer;
  MazeRoutingSession session(ShortAndLongBoard(), kBothNets, config, 20, &observer);
  session.Start();
  session.Pause();
  EXPECT_FALSE(session.EventsTruncated());
  session.Resume();  // the fourth event
  EXPECT_TRUE(session.EventsTruncated());
  EXPECT_EQ(session.EventCount(), 4U);
  EXPECT_EQ(session.Status(), S::Running);  // the transition itself still happens
  EXPECT_EQ(Kinds(session.Events()), (std::vector<K>{K::Reset, K::Started, K::Paused}));
  // The observer is not told of the dropped event either, so its list still equals the log.
  EXPECT_EQ(observer.seen, session.Events());
  // A reset clears the flag, but its own event finds the log full again.
  session.Reset();
  EXPECT_TRUE(session.EventsTruncated());
  // The count runs on across the reset: three events kept, then the dropped Resumed and the
  // dropped second Reset.
  EXPECT_EQ(session.EventCount(), 5U);
  EXPECT_EQ(session.Events().size(), 3U);
}

}  // namespace
}  // namespace router::routing
