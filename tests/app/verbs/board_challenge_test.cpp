/*
 * Runs RunSmallBoardChallenge on small boards made in memory and checks which nets it picks and
 * how its two routers answer. Nets with exactly two pads make up the scope, which the maze and the
 * topology router then both work on. Other numbered nets stay in the result as skipped rows, so a
 * reader can see why they were left out.
 */
#include "app/verbs/board_challenge.h"

#include <gtest/gtest.h>

#include "board_fixtures.h"
#include "routing/model/routing_model.h"

namespace router::app {
namespace {

using routing::RouteRunStatus;
using routing::RoutingConfig;
namespace fixtures = routing::fixtures;
using fixtures::ThroughHoleBoard;

// The stackup is taken from the board itself, so the configuration belongs to that board and is
// made anew for each one.
RoutingConfig ConfigFor(const Board& board) {
  RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(board);
  return config;
}

TEST(SmallBoardChallenge, ListsEveryNumberedNetWithItsTerminalCountAndRoutesTheTwoPadOnes) {
  // Listed out of order; net 7 has no pad; net 9 is carried by pads but
  // missing from the list; net 0 and a negative net are never listed.
  Board board = ThroughHoleBoard(30, 20,
                                 {{5, "THREE"}, {2, "B"}, {0, ""}, {-1, "NEG"}, {1, "A"}, {7, "NONE"}, {4, "ONE"}},
                                 {{1, {{2, 2}, {10, 2}}},
                                  {2, {{2, 8}, {10, 8}}},
                                  {4, {{20, 2}}},
                                  {5, {{20, 8}, {25, 8}, {20, 14}}},
                                  {9, {{2, 14}, {10, 14}}},
                                  {0, {{25, 14}}}});
  const SmallBoardChallengeResult result = RunSmallBoardChallenge(board, ConfigFor(board));

  struct Expected {
    std::int32_t net;
    const char* name;
    std::uint64_t terminals;
    ChallengeSkip skip;
  };
  // Rows come in rising net order, whatever the board's own order: 5, 2, 0, -1, 1, 7, 4 gives 1,
  // 2, 4, 5, 7. Net 7 keeps its row with a count of 0.
  const std::vector<Expected> expected = {{1, "A", 2, ChallengeSkip::Selected},
                                          {2, "B", 2, ChallengeSkip::Selected},
                                          {4, "ONE", 1, ChallengeSkip::UnsupportedTerminalCount},
                                          {5, "THREE", 3, ChallengeSkip::UnsupportedTerminalCount},
                                          {7, "NONE", 0, ChallengeSkip::UnsupportedTerminalCount}};
  // Has to stop the test on a mismatch, since the loop indexes both lists by the same number.
  ASSERT_EQ(result.nets.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(result.nets[i].net, expected[i].net);
    EXPECT_EQ(result.nets[i].name, expected[i].name);
    EXPECT_EQ(result.nets[i].terminals, expected[i].terminals);
    EXPECT_EQ(result.nets[i].skip, expected[i].skip);
  }
  // Selected and skipped together account for all five rows.
  EXPECT_EQ(result.SelectedNetCount(), 2u);
  EXPECT_EQ(result.SkippedNetCount(), 3u);
  EXPECT_EQ(result.scope.net_ids, (std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(result.scope.issues.empty());

  EXPECT_TRUE(result.maze.Complete());
  // A two-pad net needs one connection, so two nets make two.
  EXPECT_EQ(result.maze.routed_connections, 2u);
  EXPECT_TRUE(result.maze_validation.Valid());
  EXPECT_TRUE(result.topology.Complete());
  EXPECT_EQ(result.topology.routed_connections, 2u);
  ASSERT_EQ(result.topology.intents.size(), 2u);
  EXPECT_EQ(result.topology.intents[0].net, 1);
  EXPECT_EQ(result.topology.intents[1].net, 2);
  EXPECT_TRUE(result.topology_validation.Valid());
}

TEST(SmallBoardChallenge, TwoPadsOfOneFootprintCountAsTwoTerminals) {
  Board board = ThroughHoleBoard(20, 10, {{1, "A"}}, {{1, {{2, 2}}}});
  // A copy, not a reference: push_back may move the pads, and the first pad must stay as it is.
  Pad second = board.footprints[0].pads[0];
  second.number = "2";
  second.position = {8 * fixtures::kMm, 0};
  board.footprints[0].pads.push_back(second);
  // The footprint was changed after the board was built, so what is derived from it has to be made
  // again before the run.
  board.RebuildDerivedData();
  const SmallBoardChallengeResult result = RunSmallBoardChallenge(board, ConfigFor(board));
  ASSERT_EQ(result.nets.size(), 1u);
  // Counting footprints instead of pads would give 1 here and skip the net.
  EXPECT_EQ(result.nets[0].terminals, 2u);
  EXPECT_EQ(result.nets[0].skip, ChallengeSkip::Selected);
}

TEST(SmallBoardChallenge, NoTwoPadNetLeavesAnEmptyScopeAndBothRoutersStillAnswer) {
  // The only net has three pads, which leaves nothing to select.
  Board board = ThroughHoleBoard(20, 10, {{1, "A"}}, {{1, {{2, 2}, {8, 2}, {14, 2}}}});
  const SmallBoardChallengeResult result = RunSmallBoardChallenge(board, ConfigFor(board));
  EXPECT_EQ(result.SelectedNetCount(), 0u);
  EXPECT_EQ(result.SkippedNetCount(), 1u);
  EXPECT_TRUE(result.scope.net_ids.empty());
  ASSERT_EQ(result.scope.issues.size(), 1u);
  EXPECT_EQ(result.scope.issues[0].code, "CHALLENGE_NO_SUPPORTED_TWO_TERMINAL_NETS");
  EXPECT_EQ(result.scope.issues[0].detail, "");
  // With no net in scope the routers report Blocked, so an empty run cannot be taken for a
  // complete one.
  EXPECT_EQ(result.maze.status, RouteRunStatus::Blocked);
  EXPECT_EQ(result.topology.status, RouteRunStatus::Blocked);
  ASSERT_EQ(result.topology.issues.size(), 1u);
  EXPECT_EQ(result.topology.issues[0].code, "ROUTING_SCOPE_UNRESOLVED");
}

TEST(SmallBoardChallenge, SkipCodesHaveTheirPrintedWords) {
  EXPECT_EQ(ChallengeSkipName(ChallengeSkip::Selected), "selected");
  EXPECT_EQ(ChallengeSkipName(ChallengeSkip::UnsupportedTerminalCount), "skipped_unsupported_terminal_count");
  // A number outside the named codes still gets a printable word.
  EXPECT_EQ(ChallengeSkipName(static_cast<ChallengeSkip>(9)), "unknown");
}

}  // namespace
}  // namespace router::app
