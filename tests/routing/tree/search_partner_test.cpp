// The routing thread's partner: a retry handed over answers as the routing
// thread's own search would once begun, is left to the routing thread when
// asked before it began, and lets go of the board whenever it is stopped.

#include "routing/tree/search_partner.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/board_model.h"
#include "net_tree_harness.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_scope.h"
#include "routing/tree/search_ahead.h"

namespace router::routing {
namespace {

using namespace std::chrono_literals;
using net_tree_testing::Enclose;
using net_tree_testing::kMm;
using net_tree_testing::PadsOf;
using net_tree_testing::RowsBoard;

// Net `net`'s search between its two pads on `board`, and its answer on
// this thread.
struct PadSearch {
  Board board;
  RoutingConfig config;
  RoutingScope scope;
  SearchRequest request;
  MazeRouteResult own;

  PadSearch(Board searched, std::int32_t net) : board(std::move(searched)) {
    request = SearchRequest{net, config.grid_step, config.maximum_expansions, PadsOf(board, net), {}, {}, {}};
    scope.net_ids.push_back(net);
    own = RouteTwoTerminalNet(board, scope, config, {}, nullptr, request.refs, {}, {}, {});
  }
};

void ExpectSameAnswer(const MazeRouteResult& answer, const MazeRouteResult& own) {
  EXPECT_EQ(answer.status, own.status);
  EXPECT_EQ(answer.preview.segments, own.preview.segments);
  EXPECT_EQ(answer.preview.vias, own.preview.vias);
  EXPECT_EQ(answer.expansions, own.expansions);
  EXPECT_EQ(answer.expanded.size(), own.expanded.size());
  EXPECT_EQ(answer.issues, own.issues);
}

Board WalledIn() {
  Board board = RowsBoard({10, 40});
  Enclose(board, Point{5 * kMm, 10 * kMm}, 2 * kMm);
  board.RebuildDerivedData();
  return board;
}

TEST(SearchPartner, ARetryBegunAnswersAsTheRoutingThreadWouldAndOneNotBegunIsLeftToIt) {
  const PadSearch found(RowsBoard({10, 40}), 1);
  const PadSearch walled(WalledIn(), 1);
  ASSERT_TRUE(found.own.Complete());
  ASSERT_FALSE(walled.own.Complete());
  SearchPartner partner(nullptr);
  for (const PadSearch* search : {&found, &walled}) {
    SCOPED_TRACE(search == &found ? "found" : "walled in");
    const std::uint64_t begun = partner.Tally().begun;
    partner.Begin(search->board, search->scope, search->config, search->request, 0ms);
    EXPECT_TRUE(partner.Holds(search->request));
    // Begun at once, so the answer is waited for whenever it is asked.
    while (partner.Tally().begun == begun) std::this_thread::yield();
    const std::optional<MazeRouteResult> answer = partner.Take(search->request);
    ASSERT_TRUE(answer.has_value());
    ExpectSameAnswer(*answer, search->own);
    EXPECT_FALSE(partner.Holds(search->request));
  }

  // Asked before its delay ran out: never begun, the search is the caller's.
  partner.Begin(found.board, found.scope, found.config, found.request, 1h);
  EXPECT_FALSE(partner.Take(found.request).has_value());
  EXPECT_FALSE(partner.Holds(found.request));

  // Another question leaves the retry in hand; Stop lets it go.
  SearchRequest finer = found.request;
  finer.grid_step /= 2;
  partner.Begin(found.board, found.scope, found.config, found.request, 1h);
  EXPECT_FALSE(partner.Take(finer).has_value());
  EXPECT_TRUE(partner.Holds(found.request));
  partner.Stop();
  EXPECT_FALSE(partner.Holds(found.request));

  const SearchPartnerTally tally = partner.Tally();
  EXPECT_EQ(tally.handed, 4U);
  EXPECT_EQ(tally.begun, 2U);
  EXPECT_EQ(tally.used, 2U);
  EXPECT_EQ(tally.searches.searches, 2U);
  EXPECT_EQ(tally.searches.expansions, found.own.expansions + walled.own.expansions);
}

TEST(SearchPartner, StoppedOrCancelledWithTheRunItLetsGoAndAnswersNothing) {
  const PadSearch walled(WalledIn(), 1);
  SearchPartner partner(nullptr);
  // Stopped before, while or after it searches, it is free for the next
  // retry, whose answer is still the routing thread's.
  for (int round = 0; round < 20; ++round) {
    partner.Begin(walled.board, walled.scope, walled.config, walled.request, 0ms);
    std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
    partner.Stop();
    EXPECT_FALSE(partner.Holds(walled.request));
  }
  const std::uint64_t begun = partner.Tally().begun;
  partner.Begin(walled.board, walled.scope, walled.config, walled.request, 0ms);
  while (partner.Tally().begun == begun) std::this_thread::yield();
  const std::optional<MazeRouteResult> answer = partner.Take(walled.request);
  ASSERT_TRUE(answer.has_value());
  ExpectSameAnswer(*answer, walled.own);

  // A run cancelled before the retry begins: the search stops at once, and
  // the caller's own search meets the same end.
  RoutingControl run;
  run.Cancel();
  SearchPartner cancelled(&run);
  cancelled.Begin(walled.board, walled.scope, walled.config, walled.request, 0ms);
  while (cancelled.Tally().begun == 0) std::this_thread::yield();
  EXPECT_FALSE(cancelled.Take(walled.request).has_value());
  EXPECT_EQ(cancelled.Tally().used, 0U);
  EXPECT_EQ(cancelled.Tally().searches.searches, 0U);
}

}  // namespace
}  // namespace router::routing
