// The searches run ahead of the routing thread: where a search reads, when
// its answer holds, the race with the routing thread's own search, the
// board copies the helpers search on, and how many helpers a budget holds.

#include "routing/tree/search_ahead.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "net_tree_harness.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {
namespace {

using net_tree_testing::AddWall;
using net_tree_testing::BoardWith;
using net_tree_testing::Enclose;
using net_tree_testing::kMm;
using net_tree_testing::PadsOf;
using net_tree_testing::RowsBoard;

Bounds PointBox(std::int64_t x_mm, std::int64_t y_mm) {
  Bounds box;
  box.Include(Point{x_mm * kMm, y_mm * kMm});
  return box;
}

// Net 1's search along the row at 5 mm (net 2's pads sit at 40 mm), as a
// plan asks for it, and its answer on the routing thread.
struct RowSearch {
  Board board = RowsBoard({5, 40});
  RoutingConfig config;
  SearchRequest request{1, config.grid_step, config.maximum_expansions, PadsOf(board, 1), {}, {}, {}};
  PlannedSearch planned;
  RoutingScope scope;
  MazeRouteResult own;

  RowSearch() {
    planned.request = request;
    planned.entry = PointBox(5, 5);
    planned.entry.Include(Point{25 * kMm, 5 * kMm});
    scope.net_ids.push_back(1);
    own = Run(nullptr);
  }
  [[nodiscard]] MazeRouteResult Run(RoutingControl* control) const {
    return RouteTwoTerminalNet(board, scope, config, {}, control, request.refs, {}, {}, {});
  }
};

// The cell key of a point as the reading defines it: the low 32 bits of
// the floor of each coordinate over the side.
std::uint64_t CellOf(Point point, std::int64_t side) {
  const auto floor_div = [&](std::int64_t v) { return v / side - ((v % side != 0 && v < 0) ? 1 : 0); };
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(floor_div(point.x))) << 32) |
         static_cast<std::uint32_t>(floor_div(point.y));
}

TEST(SearchAhead, AReadingListsEveryCellItsPointsAndBoxesMeetOnceInOrder) {
  constexpr std::int64_t kSide = 1000;
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();
  // Points that wander back into cells met long before, cross zero (the
  // cell of column and row -1 has the key of all ones), sit on cell edges,
  // and lie at the ends of the coordinates, where a cell's far side is past
  // the largest coordinate.
  MazeRouteResult result;
  std::uint64_t state = 99;
  Point at{0, 0};
  for (int i = 0; i < 4000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const std::int64_t step = (state >> 60) == 0 ? 9000 : 700;
    at.x += static_cast<std::int64_t>((state >> 33) % 3) * step - step;
    at.y += static_cast<std::int64_t>((state >> 23) % 3) * step - step;
    result.expanded.push_back(RefusedCell{at, 0});
  }
  for (const Point edge : {Point{-1, -1}, Point{-1000, -1000}, Point{-1001, 999}, Point{1000, 0}, Point{kFar, kFar},
                           Point{kFar - 5, kFar}, Point{-kFar - 1, -kFar - 1}, Point{-kFar - 1, 3}, Point{0, 0}}) {
    result.expanded.push_back(RefusedCell{edge, 0});
  }
  result.preview.segments.push_back(RouteSegment{Point{-2500, 400}, Point{1200, 400}, 0, 100, 1});
  result.preview.vias.push_back(RouteVia{Point{-1, -1}});
  const Bounds entry{-500, -500, 1500, 2500, true};

  std::set<std::uint64_t> expected;
  for (const RefusedCell& cell : result.expanded) expected.insert(CellOf(cell.point, kSide));
  for (std::int64_t x = -3; x <= 1; ++x) expected.insert(CellOf(Point{x * kSide, 400}, kSide));
  for (std::int64_t x = -1; x <= 1; ++x) {
    for (std::int64_t y = -1; y <= 2; ++y) expected.insert(CellOf(Point{x * kSide, y * kSide}, kSide));
  }
  const std::optional<std::vector<std::uint64_t>> read = SearchReadCells(entry, result, kSide);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::vector<std::uint64_t>(expected.begin(), expected.end()));

  // A box of more cells than are ever listed gives no reading at all.
  EXPECT_FALSE(SearchReadCells(Bounds{0, 0, 1000 * kSide, 1000 * kSide, true}, result, kSide).has_value());
}

TEST(SearchAhead, AnswersOnlyWhileNoCopperLaidSinceCameNearWhereItRead) {
  const RowSearch row;
  const Board& board = row.board;
  const RoutingConfig& config = row.config;
  const SearchRequest& request = row.request;
  const PlannedSearch& planned = row.planned;
  const MazeRouteResult& own = row.own;
  ASSERT_TRUE(own.Complete());

  struct Case {
    const char* name;
    std::optional<Point> via;  // laid after the search ran ahead
    bool answered;
  };
  const Case cases[] = {
      {"nothing laid since", std::nullopt, true},
      {"copper laid far from the search", Point{15 * kMm, 40 * kMm}, true},
      {"copper laid across the search's route", Point{15 * kMm, 5 * kMm}, false},
  };
  for (const bool copier : {false, true}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (copier ? ", copied on a thread of its own" : ""));
    SearchAhead ahead(config, 2, kMm, copier);
    ahead.Plan(board, {planned});
    ahead.Settle();
    if (c.via) {
      RoutePreview laid;
      laid.vias.push_back(RouteVia{*c.via});
      ahead.Changed(laid);
    }
    const std::optional<MazeRouteResult> answer = ahead.Take(request);
    ASSERT_EQ(answer.has_value(), c.answered);
    if (answer) {
      EXPECT_EQ(answer->preview.segments, own.preview.segments);
      EXPECT_EQ(answer->preview.vias, own.preview.vias);
      EXPECT_EQ(answer->expansions, own.expansions);
      EXPECT_EQ(answer->issues, own.issues);
    }
    // A question asked differently is never answered by it.
    SearchRequest other = request;
    other.grid_step /= 2;
    EXPECT_FALSE(ahead.Take(other).has_value());
    ahead.Stop();
    const SearchAheadTally tally = ahead.Tally();
    EXPECT_EQ(tally.used, c.answered ? 1U : 0U);
    EXPECT_EQ(tally.thrown_away, c.answered ? 0U : 1U);
    // The helper's search ran to its end, answer or not.
    EXPECT_EQ(tally.helper_searches.searches, 1U);
    EXPECT_EQ(tally.helper_searches.expansions, own.expansions);
    EXPECT_GT(tally.helper_searches.seconds, 0.0);
  }
  }
}

TEST(SearchAhead, ACopyMadeOnItsOwnThreadIsOfTheBoardAsPlannedNeverAsChangedAfter) {
  const auto started = std::chrono::steady_clock::now();
  const RowSearch row;
  const auto search_time = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(row.own.Complete());
  // A wall across the row's route, laid once the routing thread said it
  // writes: the helpers must search the board with it, never the board
  // without it nor one caught half-way through the change.
  RowSearch blocked;
  const Point from{15 * kMm, 2 * kMm};
  const Point to{15 * kMm, 8 * kMm};
  AddWall(blocked.board, from, to, 2);
  blocked.board.RebuildDerivedData();
  const MazeRouteResult expected = blocked.Run(nullptr);
  ASSERT_NE(expected.preview.segments, row.own.preview.segments);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Board board = row.board;
    SearchAhead ahead(row.config, 1, kMm, true);
    ahead.Plan(board, {row.planned});
    // From no time to a search's time for the copy to begin, be under way
    // or have ended before the routing thread writes.
    std::this_thread::sleep_for(search_time * round / 40);
    ahead.Writing();
    board = blocked.board;
    RoutePreview laid;
    RouteSegment wall;
    wall.start = from;
    wall.end = to;
    laid.segments.push_back(wall);
    ahead.Changed(laid);
    ahead.Plan(board, {row.planned});
    ahead.Settle();
    const std::optional<MazeRouteResult> answer = ahead.Take(row.request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->preview.segments, expected.preview.segments);
    EXPECT_EQ(answer->preview.vias, expected.preview.vias);
    EXPECT_EQ(answer->expansions, expected.expansions);
    ahead.Stop();
  }
}

TEST(SearchAhead, TheRoutingThreadRacesTheSameSearchUnderWayAndEitherEndGivesItsAnswer) {
  const auto started = std::chrono::steady_clock::now();
  const RowSearch row;
  const auto search_time = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(row.own.Complete());
  // The helper may not have started, be under way or have ended when the
  // routing thread asks: the rounds give it from none to a search's time of
  // a head start, and whichever it is, the answer is the serial one.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    SearchAhead ahead(row.config, 1, kMm);
    ahead.Plan(row.board, {row.planned});
    std::this_thread::sleep_for(search_time * round / 20);
    RoutingControl run;
    RoutingControl race(&run);
    std::optional<MazeRouteResult> answer = ahead.Take(row.request, &race);
    if (!answer) {
      MazeRouteResult mine = row.Run(&race);
      answer = ahead.EndRace(row.request, &race);
      // Cancelled only by the helper, whose answer then stands in.
      if (!answer) answer = std::move(mine);
    }
    EXPECT_EQ(answer->status, row.own.status);
    EXPECT_EQ(answer->preview.segments, row.own.preview.segments);
    EXPECT_EQ(answer->preview.vias, row.own.preview.vias);
    EXPECT_EQ(answer->expansions, row.own.expansions);
    ahead.Stop();
    EXPECT_LE(ahead.Tally().used, 1U);
  }
}

TEST(SearchAhead, ASearchUnderWayOnOlderCopperAnswersTheRaceOnlyWhenNothingLaidSinceCameNear) {
  const auto started = std::chrono::steady_clock::now();
  const RowSearch row;
  const auto search_time = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(row.own.Complete());
  struct Case {
    const char* name;
    Point via;  // laid after the helper took its snapshot
    bool may_answer;
  };
  const Case cases[] = {
      {"copper laid far from the search", Point{15 * kMm, 40 * kMm}, true},
      {"copper laid across the search's route", Point{15 * kMm, 5 * kMm}, false},
  };
  for (const Case& c : cases) {
    // The helper may not have started, be under way on the snapshot before
    // the copper or have ended when the routing thread asks.
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(round));
      SearchAhead ahead(row.config, 1, kMm);
      ahead.Plan(row.board, {row.planned});
      std::this_thread::sleep_for(search_time * round / 20);
      RoutePreview laid;
      laid.vias.push_back(RouteVia{c.via});
      ahead.Changed(laid);
      RoutingControl run;
      RoutingControl race(&run);
      std::optional<MazeRouteResult> answer = ahead.Take(row.request, &race);
      if (!answer) {
        const MazeRouteResult mine = row.Run(&race);
        answer = ahead.EndRace(row.request, &race);
        // A helper whose answer does not hold must leave the routing
        // thread's own search to its end.
        if (!answer) {
          EXPECT_NE(mine.status, RouteRunStatus::Cancelled);
        }
      }
      if (!c.may_answer) {
        EXPECT_FALSE(answer.has_value());
      } else if (answer) {
        EXPECT_EQ(answer->preview.segments, row.own.preview.segments);
        EXPECT_EQ(answer->preview.vias, row.own.preview.vias);
        EXPECT_EQ(answer->expansions, row.own.expansions);
      }
      ahead.Stop();
    }
  }
}

// Net 1's search on a board larger than its budget, its second pad walled
// in by net 2 on both layers, so that it runs until the budget is spent.
struct WalledSearch {
  Board board = BoardWith(300, 200, 2, {{1, {{10, 10}, {40, 10}}}, {2, {{250, 150}, {280, 150}}}});
  RoutingConfig config;
  PlannedSearch planned;

  WalledSearch() {
    Enclose(board, Point{40 * kMm, 10 * kMm}, 3 * kMm);
    board.RebuildDerivedData();
    planned.request = SearchRequest{1, config.grid_step, config.maximum_expansions, PadsOf(board, 1), {}, {}, {}};
    planned.entry = PointBox(10, 10);
    planned.entry.Include(Point{40 * kMm, 10 * kMm});
  }
};

// Whether the tally's `count` reaches `at_least` within half a minute.
bool Reaches(const SearchAhead& ahead, std::uint64_t SearchAheadTally::*count, std::uint64_t at_least) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ahead.Tally().*count < at_least) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool HasBegun(const SearchAhead& ahead) { return Reaches(ahead, &SearchAheadTally::begun, 1); }

RoutePreview ViaAt(Point at) {
  RoutePreview laid;
  laid.vias.push_back(RouteVia{at});
  return laid;
}

// A search reads the reach round its terminals whatever it finds: copper
// laid there while it is under way stops it at once, since its answer could
// never hold, and copper laid elsewhere leaves it to run to its end.
TEST(SearchAhead, CopperLaidWhereASearchUnderWayMustReadStopsIt) {
  const WalledSearch walled;
  struct Case {
    const char* name;
    Point via;
    bool stopped;
  };
  const Case cases[] = {
      {"copper laid between its terminals", Point{25 * kMm, 10 * kMm}, true},
      {"copper laid far from its terminals", Point{265 * kMm, 150 * kMm}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchAhead ahead(walled.config, 1, kMm);
    ahead.Plan(walled.board, {walled.planned});
    ASSERT_TRUE(HasBegun(ahead));
    ahead.Changed(ViaAt(c.via));
    ahead.Settle();
    const SearchAheadTally settled = ahead.Tally();
    EXPECT_EQ(settled.stopped, c.stopped ? 1U : 0U);
    if (c.stopped) {
      // Stopped part-way, it is asked of the routing thread.
      EXPECT_LT(settled.expansions_thrown_away, walled.config.maximum_expansions);
      EXPECT_FALSE(ahead.Take(walled.planned.request).has_value());
    }
    ahead.Stop();
  }
}

// With its helper busy on net 1's long search, net 2's search, planned
// after it, is overtaken by copper laid near its terminals before it begins:
// it is never begun on the snapshot before that copper, and is begun once a
// plan gives the helper a copy with it.
TEST(SearchAhead, ASearchIsNeverBegunOnASnapshotTheCopperLaidSinceOvertakes) {
  const WalledSearch walled;
  PlannedSearch second;
  second.request =
      SearchRequest{2, walled.config.grid_step, walled.config.maximum_expansions, PadsOf(walled.board, 2), {}, {}, {}};
  second.entry = PointBox(250, 150);
  second.entry.Include(Point{280 * kMm, 150 * kMm});
  SearchAhead ahead(walled.config, 1, kMm);
  ahead.Plan(walled.board, {walled.planned, second});
  ASSERT_TRUE(HasBegun(ahead));
  ahead.Changed(ViaAt(Point{265 * kMm, 150 * kMm}));
  ahead.Settle();
  EXPECT_EQ(ahead.Tally().begun, 1U);
  EXPECT_EQ(ahead.Tally().stopped, 0U);
  ahead.Plan(walled.board, {second});
  ahead.Settle();
  EXPECT_EQ(ahead.Tally().begun, 2U);
  EXPECT_TRUE(ahead.Take(second.request).has_value());
  ahead.Stop();
}

TEST(SearchAhead, ThrowsAwayWhatTheNewPlanNoLongerAsksFor) {
  const Board board = RowsBoard({5, 40});
  const RoutingConfig config;
  PlannedSearch first;
  first.request = SearchRequest{1, config.grid_step, config.maximum_expansions, PadsOf(board, 1), {}, {}, {}};
  PlannedSearch second;
  second.request = SearchRequest{2, config.grid_step, config.maximum_expansions, PadsOf(board, 2), {}, {}, {}};
  SearchAhead ahead(config, 1, kMm);
  ahead.Plan(board, {first, second});
  ahead.Settle();
  ahead.Plan(board, {second});
  EXPECT_FALSE(ahead.Take(first.request).has_value());
  EXPECT_TRUE(ahead.Take(second.request).has_value());
  ahead.Stop();
  EXPECT_EQ(ahead.Tally().used, 1U);
  EXPECT_EQ(ahead.Tally().thrown_away, 1U);
}

// With one helper the searches are begun in plan order, each retry only
// while the search it backs has found no path: net 1's retry is never begun
// (its search found one), net 2's is (its search ran out of budget), and
// each stays tied to its own net's search across the two plans.
TEST(SearchAhead, ARetryIsBegunOnlyWhenTheSearchItBacksFailed) {
  const Board board = RowsBoard({5, 40});
  const RoutingConfig config;
  const auto search = [&](std::int32_t net, std::uint64_t budget, std::vector<std::size_t> unless) {
    PlannedSearch planned;
    planned.request = SearchRequest{net, config.grid_step, budget, PadsOf(board, net), {}, {}, {}};
    planned.unless_found = std::move(unless);
    return planned;
  };
  const PlannedSearch first = search(1, config.maximum_expansions, {});
  const PlannedSearch retry = search(1, config.maximum_expansions / 2, {0});
  const PlannedSearch starved = search(2, 1, {});
  const PlannedSearch rescue = search(2, config.maximum_expansions, {0});
  SearchAhead ahead(config, 1, kMm);
  ahead.PlanLater({starved, rescue});
  ahead.Plan(board, {first, retry});
  ahead.Settle();
  const std::optional<MazeRouteResult> found = ahead.Take(first.request);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->Complete());
  EXPECT_FALSE(ahead.Take(retry.request).has_value());
  const std::optional<MazeRouteResult> failed = ahead.Take(starved.request);
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->Complete());
  const std::optional<MazeRouteResult> rescued = ahead.Take(rescue.request);
  ASSERT_TRUE(rescued.has_value());
  EXPECT_TRUE(rescued->Complete());
  ahead.Stop();
  EXPECT_EQ(ahead.Tally().used, 3U);
  EXPECT_EQ(ahead.Tally().thrown_away, 0U);
}

// A search planned only after another failed a given way begins once an
// answer says it did, whether the routing thread has taken that answer or
// not, and never after the other ended in any other way. Net 2's search
// finds a path with the whole budget and runs out of a budget of one.
TEST(SearchAhead, ASearchPlannedAfterAnotherFailedBeginsOnlyOnceAnAnswerSaysItFailedSo) {
  const WalledSearch walled;
  const std::string exhausted = "ROUTING_EXPANSION_BUDGET_EXHAUSTED";
  const auto planned = [&](std::uint64_t budget, std::optional<PlannedSearch::After> only_after) {
    PlannedSearch search;
    search.request = SearchRequest{2, walled.config.grid_step, budget, PadsOf(walled.board, 2), {}, {}, {}};
    search.only_after = std::move(only_after);
    return search;
  };
  const std::uint64_t budget = walled.config.maximum_expansions;
  const PlannedSearch found = planned(budget, std::nullopt);
  const PlannedSearch starved = planned(1, std::nullopt);
  {
    SCOPED_TRACE("the answer held");
    const PlannedSearch after_found = planned(budget / 2, PlannedSearch::After{0, exhausted});
    const PlannedSearch after_starved = planned(budget / 3, PlannedSearch::After{1, exhausted});
    SearchAhead ahead(walled.config, 1, kMm);
    ahead.Plan(walled.board, {found, starved, after_found, after_starved});
    ahead.Settle();
    EXPECT_EQ(ahead.Tally().begun, 3U);
    EXPECT_FALSE(ahead.Take(after_found.request).has_value());
    const std::optional<MazeRouteResult> answer = ahead.Take(after_starved.request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->Complete());
    ahead.Stop();
  }
  {
    SCOPED_TRACE("the answer taken while the helper searched on");
    const PlannedSearch after_starved = planned(budget / 3, PlannedSearch::After{0, exhausted});
    SearchAhead ahead(walled.config, 1, kMm);
    ahead.Plan(walled.board, {starved, walled.planned, after_starved});
    ASSERT_TRUE(Reaches(ahead, &SearchAheadTally::begun, 2));
    ASSERT_TRUE(ahead.Take(starved.request).has_value());
    ahead.Settle();
    EXPECT_EQ(ahead.Tally().begun, 3U);
    EXPECT_TRUE(ahead.Take(after_starved.request).has_value());
    ahead.Stop();
  }
}

// Net 1 (the record at position 1) routed ahead on a thread of its own: on
// its copy it has laid a branch between the rows, then searched its row.
struct RoutedAhead {
  static constexpr double kSearchSeconds = 0.25;  // as the net's routing timed its search
  RowSearch row;
  RoutePreview branch = Branch(Point{15 * kMm, 25 * kMm});
  std::mutex mutex;
  std::vector<std::size_t> routed;  // the records routed ahead, in order

  static RoutePreview Branch(Point at) {
    RoutePreview laid = ViaAt(at);
    laid.vias.front().net = 1;
    return laid;
  }
  [[nodiscard]] std::function<SpeculativeRoute()> Maker() {
    return [this] {
      return [this](Board& copy, Speculation& speculation, std::size_t index) {
        MazeRouteResult result = RouteTwoTerminalNet(copy, row.scope, row.config, {}, speculation.Control(),
                                                     row.request.refs, {}, {}, {});
        speculation.Searched(row.request, row.planned.entry, result, {branch}, kSearchSeconds);
        const std::lock_guard lock(mutex);
        routed.push_back(index);
      };
    };
  }
};

bool HasKept(const SearchAhead& ahead, std::uint64_t searches) {
  return Reaches(ahead, &SearchAheadTally::speculative_searches, searches);
}

// A search of a net routed ahead answers in the net's turn once the routing
// thread has laid the branches the net had laid before it, in order, with
// nothing else near where it read; before that, or after copper came near,
// or after another branch in their place, or once the turn has passed, the
// routing thread searches itself.
TEST(SearchAhead, ANetRoutedAheadAnswersOnceItsOwnBranchesAreLaidAndNothingElseCameNear) {
  struct Case {
    const char* name;
    std::vector<RoutePreview> laid;  // on the working board, in its turn
    bool answered;
    bool passed = false;  // the next record's turn comes before the question
  };
  const RoutePreview branch = RoutedAhead::Branch(Point{15 * kMm, 25 * kMm});
  const RoutePreview far = ViaAt(Point{15 * kMm, 40 * kMm});
  const RoutePreview across = ViaAt(Point{15 * kMm, 5 * kMm});
  const Case cases[] = {
      {"its branch laid", {branch}, true},
      {"copper far from it, then its branch", {far, branch}, true},
      {"its branch not yet laid", {far}, false},
      {"copper across its row, then its branch", {across, branch}, false},
      {"another branch in its place", {RoutedAhead::Branch(Point{15 * kMm, 30 * kMm})}, false},
      {"its turn passed", {branch}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutedAhead ahead_net;
    SearchAhead ahead(ahead_net.row.config, 0, kMm, false, 1, ahead_net.Maker());
    ahead.Plan(ahead_net.row.board, {});
    ahead.Turn(0, {1});
    ASSERT_TRUE(HasKept(ahead, 1));
    ahead.Turn(c.passed ? 2 : 1, {});
    for (const RoutePreview& laid : c.laid) ahead.Changed(laid);
    const std::optional<MazeRouteResult> answer = ahead.Take(ahead_net.row.request);
    ASSERT_EQ(answer.has_value(), c.answered);
    if (answer) {
      EXPECT_EQ(answer->preview, ahead_net.row.own.preview);
      EXPECT_EQ(answer->expansions, ahead_net.row.own.expansions);
    }
    ahead.Stop();
    const SearchAheadTally tally = ahead.Tally();
    EXPECT_EQ(tally.speculative_used, c.answered ? 1U : 0U);
    // Its search is counted at the speed the net's routing timed it,
    // whether it answered or not.
    EXPECT_EQ(tally.ahead_net_searches.searches, 1U);
    EXPECT_EQ(tally.ahead_net_searches.seconds, RoutedAhead::kSearchSeconds);
    EXPECT_EQ(tally.ahead_net_searches.expansions, ahead_net.row.own.expansions);
    EXPECT_EQ(tally.helper_searches.searches, 0U);
  }
}

// Copper laid where net 1's search read has it routed ahead again, on a copy
// that holds that copper, and that search answers.
TEST(SearchAhead, ANetRoutedAheadThatCopperOvertookIsRoutedAgainOnANewerCopy) {
  RoutedAhead ahead_net;
  SearchAhead ahead(ahead_net.row.config, 0, kMm, false, 1, ahead_net.Maker());
  ahead.Plan(ahead_net.row.board, {});
  ahead.Turn(0, {1});
  ASSERT_TRUE(HasKept(ahead, 1));
  // Not overtaken, it is not routed again.
  ahead.Turn(0, {1});
  ahead.Changed(ViaAt(Point{15 * kMm, 5 * kMm}));
  ahead.Plan(ahead_net.row.board, {});
  ahead.Turn(0, {1});
  ASSERT_TRUE(HasKept(ahead, 2));
  ahead.Turn(1, {});
  ahead.Changed(ahead_net.branch);
  EXPECT_TRUE(ahead.Take(ahead_net.row.request).has_value());
  ahead.Stop();
  EXPECT_EQ(ahead.Tally().speculated, 2U);
  const std::lock_guard lock(ahead_net.mutex);
  EXPECT_EQ(ahead_net.routed, (std::vector<std::size_t>{1, 1}));
}

TEST(SearchAhead, HelpersFitTheMemoryBudget) {
  RoutingConfig config;
  config.maximum_expansions = 250000;
  EXPECT_EQ(SearchAheadHelpers(config, 15), kSearchAheadMemoryBytes / (250000 * kSearchBytesPerExpansion));
  EXPECT_EQ(SearchAheadHelpers(config, 1), 1U);
  // A budget of the run's own holds that many more.
  config.search_ahead_memory_bytes = 2 * kSearchAheadMemoryBytes;
  EXPECT_EQ(SearchAheadHelpers(config, 15), 2 * kSearchAheadMemoryBytes / (250000 * kSearchBytesPerExpansion));
  EXPECT_EQ(SearchAheadHelpers(config, 3), 3U);
  config.search_ahead_memory_bytes = 0;
  config.maximum_expansions = 1000;
  EXPECT_EQ(SearchAheadHelpers(config, 15), 15U);
  config.maximum_expansions = std::uint64_t{1} << 50;  // larger than any budget: still one helper
  EXPECT_EQ(SearchAheadHelpers(config, 15), 1U);
}

}  // namespace
}  // namespace router::routing
