/*
 * Checks that the memo keys stored searches on the exact state and question. Laid turns a parent
 * state plus copper into a state number, and that number goes into the question handed to Remember
 * and Find. State 0 is the start of each chain and needs no call to Laid.
 */
#include "routing/topology/free_space_memo.h"

#include <gtest/gtest.h>

namespace router::routing {
namespace {

TEST(FreeSpaceMemo, AStateIsNamedByItsParentAndTheCopperLaidOnIt) {
  FreeSpaceMemo memo;
  const std::vector<RouteSegment> track{{{0, 0}, {1000, 0}, 0, 200, 3}};
  const std::vector<RouteSegment> other{{{0, 0}, {1000, 0}, 1, 200, 3}};  // on another layer
  const std::vector<RouteVia> via{{{1000, 0}, 600, 300, 3, 0, 1}};
  const std::uint32_t a = memo.Laid(0, track, {});
  EXPECT_NE(a, 0u);
  EXPECT_EQ(memo.Laid(0, track, {}), a);
  EXPECT_NE(memo.Laid(0, other, {}), a);
  EXPECT_NE(memo.Laid(0, track, via), a);
  // The same copper laid on another state is another state: the chain names it.
  const std::uint32_t b = memo.Laid(a, track, {});
  EXPECT_NE(b, a);
  EXPECT_EQ(memo.Laid(a, track, {}), b);
  // Five is state 0 plus the four distinct chains above; the two repeated calls add none.
  EXPECT_EQ(memo.Tally().states, 5u);
}

TEST(FreeSpaceMemo, AnswersOnlyTheQuestionOnTheCopperItWasAskedOn) {
  FreeSpaceMemo memo;
  const std::uint32_t laid = memo.Laid(0, {{{0, 0}, {1000, 0}, 0, 200, 3}}, {});
  const FreeSpaceQuestion asked{0, {0, 0}, {5000, 0}, 0, 4, 350};
  const std::vector<Point> path{{0, 0}, {2500, 900}, {5000, 0}};
  memo.Remember(asked, path);
  EXPECT_EQ(memo.Find(asked), path);
  FreeSpaceQuestion moved = asked;
  moved.state = laid;
  EXPECT_FALSE(memo.Find(moved));
  moved = asked;
  moved.radius = 351;
  EXPECT_FALSE(memo.Find(moved));
  moved = asked;
  moved.net = 5;
  EXPECT_FALSE(memo.Find(moved));
  // A search that found nothing is remembered too: it is the dearest kind.
  const FreeSpaceQuestion failed{laid, {0, 0}, {5000, 0}, 1, 4, 350};
  memo.Remember(failed, {});
  ASSERT_TRUE(memo.Find(failed));
  EXPECT_TRUE(memo.Find(failed)->empty());
  const FreeSpaceMemoTally tally = memo.Tally();
  EXPECT_EQ(tally.kept, 2u);
  // Six Find calls: one for asked, three for the changed questions, two for failed. Only asked and
  // both calls for failed hit, so answered is 3.
  EXPECT_EQ(tally.asked, 6u);
  EXPECT_EQ(tally.answered, 3u);
}

}  // namespace
}  // namespace router::routing
