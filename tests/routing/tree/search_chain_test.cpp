#include "routing/tree/search_chain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/tree/search_ahead.h"

namespace router::routing {
namespace {

constexpr std::int64_t kMm = 1000000;

// A search from `start_s` to `end_s` that expanded the points, at millimetres.
SearchChainEvent SearchOver(double start_s, double end_s, const std::vector<Point>& points_mm,
                            const SearchChainLog& log) {
  MazeRouteResult result;
  for (const Point& p : points_mm) result.expanded.push_back(RefusedCell{Point{p.x * kMm, p.y * kMm}, {}});
  SearchChainEvent event;
  event.search = true;
  event.start_s = start_s;
  event.end_s = end_s;
  event.read = SearchReadCells(Bounds{}, result, log.side);
  return event;
}

// Copper laid at `at_s` along a segment, at millimetres.
SearchChainEvent ChangeAt(double at_s, Point from_mm, Point to_mm) {
  SearchChainEvent event;
  event.start_s = event.end_s = at_s;
  Bounds box;
  box.Include(Point{from_mm.x * kMm, from_mm.y * kMm});
  box.Include(Point{to_mm.x * kMm, to_mm.y * kMm});
  event.change.push_back(box);
  return event;
}

SearchChainLog Log() {
  SearchChainLog log;
  log.margin = kMm;
  log.side = ReadCellSide(log.margin);
  return log;
}

// Appends `event` to `log` as made in the turn of `net`.
void Add(SearchChainLog& log, std::int32_t net, SearchChainEvent event) {
  event.net = net;
  log.events.push_back(std::move(event));
}

TEST(SearchChain, SearchesWaitOnlyForCopperLaidNearWhereTheyRead) {
  struct Case {
    std::string name;
    Point second_reads_mm;   // where the second search expanded
    bool unlisted;           // the second search's reading was too large to list
    double chain_s;
    std::uint64_t independent;
  };
  // The routing thread: 1 s of its own work, a 4 s search at (10, 10), its
  // copper laid at 5 s, 1 s more of its own, a 3 s search, the end 1 s later.
  // The first search reads no copper laid in the run, so it could run from
  // the start: its copper is laid at 4 s.
  const std::vector<Case> cases = {
      // Far from that copper, the second search also runs from the start:
      // after laying the copper, the thread has 1 s of its own, then 1 s.
      {"far", {50, 50}, false, 4 + 1 + 1, 2},
      // Within the margin of the copper it starts once the copper is laid.
      {"near", {10, 11}, false, 4 + 3 + 1, 1},
      // A reading too large to list depends on every change before it.
      {"unlisted", {50, 50}, true, 4 + 3 + 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchChainLog log = Log();
    log.events.push_back(SearchOver(1, 5, {{10, 10}}, log));
    log.events.push_back(ChangeAt(5, {10, 10}, {12, 10}));
    SearchChainEvent second = SearchOver(6, 9, {c.second_reads_mm}, log);
    if (c.unlisted) second.read.reset();
    log.events.push_back(second);
    log.end_s = 10;
    const SearchChainBound bound = BoundSearchChain(log);
    EXPECT_EQ(bound.searches, 2U);
    EXPECT_EQ(bound.independent_searches, c.independent);
    EXPECT_DOUBLE_EQ(bound.run_s, 10);
    EXPECT_DOUBLE_EQ(bound.search_s, 7);
    EXPECT_DOUBLE_EQ(bound.chain_s, c.chain_s);
    EXPECT_DOUBLE_EQ(bound.SpeedUp(), 10 / c.chain_s);
  }
}

TEST(SearchChain, ASearchWaitsForTheLatestCopperNearIt) {
  // Two nets' copper near the third search, laid at 3 s and at 7 s of the
  // shortest run: the search can start only after the later one.
  SearchChainLog log = Log();
  log.events.push_back(SearchOver(0, 2, {{10, 10}}, log));
  log.events.push_back(ChangeAt(3, {10, 10}, {20, 10}));
  log.events.push_back(SearchOver(3, 7, {{40, 40}}, log));
  log.events.push_back(ChangeAt(7, {40, 40}, {40, 20}));
  log.events.push_back(SearchOver(7, 8, {{20, 20}, {20, 11}, {40, 21}}, log));
  log.end_s = 8;
  const SearchChainBound bound = BoundSearchChain(log);
  // The second search ran from the start (0 to 4 s), so its copper was laid
  // at 4 s; the third then runs from 4 to 5 s.
  EXPECT_DOUBLE_EQ(bound.chain_s, 5);
  EXPECT_EQ(bound.independent_searches, 2U);
}

TEST(SearchChain, ALeadHoldsLaterNetsBackToTheTurnThatManyBefore) {
  // Three nets, one search each, every search far from the copper before it:
  // 2 s each, one after the other on the serial run. Free to start at once,
  // all three fit in the first 2 s; foreseen only within their own turn, they
  // run one after the other; foreseen one or two turns ahead, each starts as
  // soon as the turn that many before began.
  SearchChainLog log = Log();
  Add(log, 1, SearchOver(0, 2, {{10, 10}}, log));
  Add(log, 1, ChangeAt(2, {10, 10}, {12, 10}));
  Add(log, 2, SearchOver(2, 4, {{50, 50}}, log));
  Add(log, 2, ChangeAt(4, {50, 50}, {52, 50}));
  Add(log, 3, SearchOver(4, 6, {{90, 90}}, log));
  log.end_s = 6;
  struct Case {
    std::optional<std::size_t> lead;
    double chain_s;
  };
  const std::vector<Case> cases = {{std::nullopt, 2}, {0, 6}, {1, 4}, {2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lead ? std::to_string(*c.lead) : std::string("none"));
    const SearchChainBound bound = BoundSearchChain(log, c.lead);
    EXPECT_DOUBLE_EQ(bound.chain_s, c.chain_s);
    EXPECT_EQ(bound.independent_searches, 3U);
  }
}

TEST(SearchChain, ASearchWaitsForWhatItsOwnTurnSaysOfIt) {
  // One net of four 2 s searches far apart, the first two laying copper far
  // from where the others read, then another net's search.
  SearchChainLog log = Log();
  Add(log, 1, SearchOver(0, 2, {{10, 10}}, log));
  Add(log, 1, ChangeAt(2, {10, 10}, {12, 10}));
  Add(log, 1, SearchOver(2, 4, {{50, 50}}, log));
  Add(log, 1, ChangeAt(4, {50, 50}, {52, 50}));
  Add(log, 1, SearchOver(4, 6, {{90, 90}}, log));
  Add(log, 1, SearchOver(6, 8, {{130, 130}}, log));
  Add(log, 2, SearchOver(8, 10, {{170, 170}}, log));
  log.end_s = 10;
  struct Case {
    const char* name;
    OwnTurn own;
    double chain_s;
  };
  const std::vector<Case> cases = {
      // Free to start at once, all five fit in the first 2 s.
      {"nothing", OwnTurn::Nothing, 2},
      // The second waits for the first's copper (2 to 4 s), the third and
      // fourth for the second's (4 to 6 s): a failed search lays nothing and
      // holds the next back no more. Another net's copper holds nothing back,
      // so net 2's search runs from the start.
      {"copper", OwnTurn::Copper, 6},
      // One after another in their turn, the fourth from 6 to 8 s; net 2's
      // search still runs from the start.
      {"searches", OwnTurn::Searches, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchChainBound bound = BoundSearchChain(log, std::nullopt, c.own);
    EXPECT_DOUBLE_EQ(bound.chain_s, c.chain_s);
    EXPECT_EQ(bound.searches, 5U);
  }
}

TEST(SearchChain, AnEmptyRunBoundsNothing) {
  const SearchChainBound bound = BoundSearchChain(SearchChainLog{});
  EXPECT_EQ(bound.searches, 0U);
  EXPECT_DOUBLE_EQ(bound.SpeedUp(), 1.0);
}

}  // namespace
}  // namespace router::routing
