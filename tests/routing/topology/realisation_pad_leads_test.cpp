/*
 * Checks the helpers that shape the short lead between a pad and the rest of its track: pulling a
 * point back from a target, finding where a line leaves the pad outline, and joining a lead to the
 * segment after it. Coordinates are small whole numbers, so the effect of rounding shows in the
 * expected points.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"
#include "routing/topology/realisation_internal.h"

namespace router::routing::realisation_detail {
namespace {

TEST(PadLeads, PullBackStopsTheGivenDistanceShortOfTheTarget) {
  struct Case {
    Point from;
    Point to;
    std::int64_t d;
    Point expected;
  };
  // Results round to the nearest whole point: the last case goes (1118.03 - 100) / 1118.03 =
  // 0.9106 of the way, and (910.56, 455.28) becomes (911, 455).
  const Case cases[] = {
      {{0, 0}, {1000, 0}, 300, {700, 0}},
      {{0, 0}, {1000, 0}, 1000, {0, 0}},  // no farther apart than d: stays at from
      {{0, 0}, {1000, 1000}, 0, {1000, 1000}},
      {{0, 0}, {1000, 500}, 100, {911, 455}},
  };
  for (const Case& c : cases) EXPECT_EQ(PullBack(c.from, c.to, c.d), c.expected) << c.to.x << "," << c.to.y;
}

TEST(PadLeads, PullBackOnLegStaysExactlyOnTheLegsDirection) {
  // g = 1000, s = (2, 1), m = floor((1118.03 - 100) / 2.236) = 455.
  EXPECT_EQ(PullBackOnLeg({0, 0}, {1000, 500}, {2000, 1000}, 100), (Point{910, 455}));
  // A leg of no length, or no lattice point strictly inside it, pulls back plainly.
  EXPECT_EQ(PullBackOnLeg({0, 0}, {1000, 500}, {0, 0}, 100), PullBack({0, 0}, {1000, 500}, 100));
  // The step (2, 1) cannot be divided further, so the plain pull-back answers with (911, 455),
  // which is slightly off the leg's direction.
  EXPECT_EQ(PullBackOnLeg({0, 0}, {1000, 500}, {2, 1}, 100), PullBack({0, 0}, {1000, 500}, 100));
}

TEST(PadLeads, LeavesPadAtFindsTheFirstOutlineCrossingAwayFromTheStart) {
  const std::vector<Point> square{{-500, -500}, {500, -500}, {500, 500}, {-500, 500}};
  Point out{7, 7};
  EXPECT_TRUE(LeavesPadAt(square, {0, 0}, {2000, 0}, out));
  EXPECT_EQ(out, (Point{500, 0}));

  // Set again to a point that is no crossing, to show that a failed call leaves the output
  // untouched.
  out = {7, 7};
  EXPECT_FALSE(LeavesPadAt(square, {0, 0}, {300, 0}, out));  // ends inside the pad
  EXPECT_EQ(out, (Point{7, 7}));
  EXPECT_FALSE(LeavesPadAt({}, {0, 0}, {2000, 0}, out));

  // Along an edge's own line the edge's first vertex is reported.
  EXPECT_TRUE(LeavesPadAt(square, {0, -500}, {2000, -500}, out));
  EXPECT_EQ(out, (Point{-500, -500}));
}

TEST(PadLeads, RejoinPadSplitMergesALeadWithItsStraightContinuationOnly) {
  const std::vector<Point> pad{{-500, -500}, {500, -500}, {500, 500}, {-500, 500}};
  // The split at (200, 0) lies inside the pad, whose edge is at x = 500; both segments share
  // layer, width, net and direction.
  const RouteSegment lead{{0, 0}, {200, 0}, 0, 250, 1};
  const RouteSegment on{{200, 0}, {1000, 0}, 0, 250, 1};

  std::vector<RouteSegment> segments{lead, on};
  RejoinPadSplit(segments, {}, {0, 0}, pad);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].start, (Point{0, 0}));
  EXPECT_EQ(segments[0].end, (Point{1000, 0}));

  struct Case {
    const char* what;
    std::vector<RouteSegment> segments;
    std::vector<RouteVia> vias;
  };
  // Each case changes one thing from the pair merged above, and that alone must keep the split.
  const Case kept[] = {
      {"a via at the split", {lead, on}, {RouteVia{{200, 0}, 800, 400, 1, 0, 1}}},
      {"a third segment at the split", {lead, on, RouteSegment{{200, 0}, {200, 900}, 0, 250, 1}}, {}},
      {"different widths", {lead, RouteSegment{{200, 0}, {1000, 0}, 0, 300, 1}}, {}},
      {"a bend", {lead, RouteSegment{{200, 0}, {1000, 300}, 0, 250, 1}}, {}},
  };
  for (const Case& c : kept) {
    // The helper edits the vector in place, so it works on a copy that can be compared with the
    // untouched case.
    std::vector<RouteSegment> copy = c.segments;
    RejoinPadSplit(copy, c.vias, {0, 0}, pad);
    EXPECT_EQ(copy, c.segments) << c.what;
  }
}

}  // namespace
}  // namespace router::routing::realisation_detail
