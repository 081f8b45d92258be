/*
 * Checks integer route clean-up on small hand-computed boards: snapping coordinates to a grid,
 * deciding whether an arc can be held exactly on it, and cutting segments where others end on
 * them. QuantizeRoute builds a new preview and tallies what it moved, dropped or kept, so tests
 * can compare its result with the input afterwards. SplitAtJunctions instead edits the preview it
 * is given and returns the number of cuts, so tests that need the old state keep a copy. Expected
 * lists are compared in order, which makes the position of the pieces part of the contract.
 */
#include "routing/validate/route_quantize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace router::routing {
namespace {

TEST(SnapToQuantum, RoundsToNearestMultipleWithHalvesAwayFromZero) {
  struct Case {
    long long value;
    long long quantum;
    long long expected;
  };
  // 250 going to 300 rules out rounding halves to even, which would give 200, and -150 going to
  // -200 mirrors 150. With quantum 3, 4 leaves remainder 1 and falls to 3, while 5 leaves 2 and
  // rises to 6. Quanta of 1, 0 and below leave the value as it is.
  const std::vector<Case> cases = {
      {149, 100, 100}, {150, 100, 200},  {250, 100, 300}, {-150, 100, -200}, {-149, 100, -100},
      {-250, 100, -300}, {0, 100, 0},    {4, 3, 3},       {5, 3, 6},         {-5, 3, -6},
      {-1234, 1000, -1000}, {7, 1, 7},   {7, 0, 7},       {-7, -100, -7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SnapToQuantum(c.value, c.quantum), c.expected) << c.value << " at " << c.quantum;
  }
}

TEST(SnapToQuantum, StaysWithinRangeAtTheLimits) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  // The nearest multiple may not fit. The maximum is odd, so at quantum 2 it is a half case, and
  // rounding away from zero would need 2^63, one past the range; the result has to be the multiple
  // below. The sign checks catch a result that wrapped around.
  for (const long long q : {2LL, 100LL, 1000000007LL, kMax}) {
    const long long high = SnapToQuantum(kMax, q);
    const long long low = SnapToQuantum(kMin, q);
    EXPECT_EQ(high % q, 0) << q;
    EXPECT_EQ(low % q, 0) << q;
    EXPECT_GT(high, 0);
    EXPECT_LT(low, 0);
  }
}

TEST(QuantizeRoute, SnapsSegmentsCountsMovesAndDropsCollapsedOnes) {
  RoutePreview preview;
  preview.segments.push_back(RouteSegment{Point{0, 0}, Point{40, 0}, 1, 200, 5});        // collapses
  preview.segments.push_back(RouteSegment{Point{149, 149}, Point{1000, 100}, 2, 250, 6});  // start moves by 70
  preview.vias.push_back(RouteVia{Point{250, -250}, 600, 300, 6, 0, 3});                  // moves by 71
  preview.vias.push_back(RouteVia{Point{500, 500}, 500, 200, 7, 0, 1});                   // stays

  const QuantizedRoute result = QuantizeRoute(preview, 100);

  // Both ends of the first segment, (0,0) and (40,0), snap to (0,0), so it is gone and the second
  // one moves up to index 0. Its moved end still counts in points_moved below.
  ASSERT_EQ(result.preview.segments.size(), 1u);
  EXPECT_EQ(result.preview.segments[0], (RouteSegment{Point{100, 100}, Point{1000, 100}, 2, 250, 6}));
  ASSERT_EQ(result.preview.vias.size(), 2u);
  EXPECT_EQ(result.preview.vias[0], (RouteVia{Point{300, -300}, 600, 300, 6, 0, 3}));
  EXPECT_EQ(result.preview.vias[1], preview.vias[1]);
  EXPECT_EQ(result.segments_dropped, 1u);
  EXPECT_EQ(result.points_moved, 3u);  // (40,0), (149,149), the via at (250,-250)
  EXPECT_EQ(result.largest_move_nm, 71);
  EXPECT_EQ(result.arcs_kept, 0u);
}

TEST(QuantizeRoute, MoveIsRoundedUpDistance) {
  RoutePreview preview;
  preview.segments.push_back(RouteSegment{Point{0, 0}, Point{40, 0}, 0, 100, 1});
  // The 40 moved by the end (40,0) is reported although its segment is dropped, and a whole
  // distance is not rounded up any further.
  const QuantizedRoute dropped = QuantizeRoute(preview, 100);
  EXPECT_EQ(dropped.segments_dropped, 1u);
  EXPECT_EQ(dropped.points_moved, 1u);
  EXPECT_EQ(dropped.largest_move_nm, 40);

  // The start goes to (100,100), a move of 49 * sqrt(2) = 69.3, reported as 70; truncating or
  // rounding to nearest would give 69. The other end is already on the grid.
  preview.segments[0] = RouteSegment{Point{149, 149}, Point{1000, 0}, 0, 100, 1};
  EXPECT_EQ(QuantizeRoute(preview, 100).largest_move_nm, 70);
}

TEST(QuantizeRoute, QuantumBelowTwoMovesNothingButStillDropsZeroLengthSegments) {
  RoutePreview preview;
  preview.segments.push_back(RouteSegment{Point{3, 7}, Point{3, 7}, 0, 100, 1});
  preview.segments.push_back(RouteSegment{Point{3, 7}, Point{11, 13}, 0, 100, 1});
  preview.vias.push_back(RouteVia{Point{11, 13}, 600, 300, 1, 0, 1});
  // None of these quanta defines a grid coarser than the integers, so coordinates must come back
  // untouched. The first segment is dropped because it has no length to begin with, not because
  // snapping collapsed it.
  for (const long long q : {1LL, 0LL, -5LL}) {
    const QuantizedRoute result = QuantizeRoute(preview, q);
    ASSERT_EQ(result.preview.segments.size(), 1u) << q;
    EXPECT_EQ(result.preview.segments[0], preview.segments[1]);
    EXPECT_EQ(result.preview.vias, preview.vias);
    EXPECT_EQ(result.segments_dropped, 1u);
    EXPECT_EQ(result.points_moved, 0u);
    EXPECT_EQ(result.largest_move_nm, 0);
  }
}

TEST(QuantizeRoute, ArcsAreCopiedUnmovedEvenOffTheGrid) {
  RoutePreview preview;
  // Snapping three points separately would change the circle through them, so the arc is passed on
  // whole and shows up in arcs_kept, not in points_moved.
  preview.arcs.push_back(RouteArc{Point{1013, 7}, Point{611, 799}, Point{3, 1001}, 0, 100, 2});
  const QuantizedRoute result = QuantizeRoute(preview, 100);
  EXPECT_EQ(result.preview.arcs, preview.arcs);
  EXPECT_EQ(result.arcs_kept, 1u);
  EXPECT_EQ(result.points_moved, 0u);
}

TEST(ArcExactOnQuantum, NeedsGridEndsGridCentreAndMinorSweep) {
  const RouteArc quarter{Point{1000, 0}, Point{600, 800}, Point{0, 1000}, 0, 100, 1};
  // Same circle moved off the grid by 1: centre (1,1) is integer but not on 100.
  const RouteArc shifted{Point{1001, 1}, Point{601, 801}, Point{1, 1001}, 0, 100, 1};
  // half sweeps exactly 180 degrees. major runs from (1000,0) through (-1000,0) to (0,1000), which
  // is 270 degrees. Both have their centre at (0,0) and their ends on the grid, so only the sweep
  // can refuse them.
  const RouteArc half{Point{1000, 0}, Point{0, 1000}, Point{-1000, 0}, 0, 100, 1};
  const RouteArc major{Point{1000, 0}, Point{-1000, 0}, Point{0, 1000}, 0, 100, 1};
  const RouteArc collinear{Point{0, 0}, Point{500, 0}, Point{1000, 0}, 0, 100, 1};
  // Negative grid coordinates: centre (-1000,-1000).
  const RouteArc negative{Point{0, -1000}, Point{-400, -200}, Point{-1000, 0}, 0, 100, 1};
  // A minor arc whose centre (2, 1.5) is no integer point: never exact.
  const RouteArc fractional{Point{0, 0}, Point{2, -1}, Point{4, 0}, 0, 100, 1};

  struct Case {
    const char* name;
    // A reference, so each row has to name one of the arcs above, which outlive the table.
    const RouteArc& arc;
    long long quantum;
    bool expected;
  };
  // quarter fails at 300 because its end coordinate 1000 is no multiple of 300. negative passes at
  // 1000 although its middle point (-400,-200) is off that grid: the ends and the centre must lie
  // on it, the middle point need not.
  const std::vector<Case> cases = {
      {"quarter q100", quarter, 100, true},     {"quarter q1", quarter, 1, true},
      {"quarter q300", quarter, 300, false},    {"shifted q1", shifted, 1, true},
      {"shifted q100", shifted, 100, false},    {"half q1", half, 1, false},
      {"half q100", half, 100, false},          {"major q1", major, 1, false},
      {"major q100", major, 100, false},        {"collinear q1", collinear, 1, false},
      {"collinear q100", collinear, 100, false}, {"negative q100", negative, 100, true},
      {"negative q1000", negative, 1000, true}, {"fractional q1", fractional, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ArcExactOnQuantum(c.arc, c.quantum), c.expected) << c.name;
}

// Segments of net 5 on layer 0 unless stated.
RouteSegment Seg(Point a, Point b, RoutingLayer layer = 0, std::int32_t net = 5) {
  return RouteSegment{a, b, layer, 200, net};
}

TEST(SplitAtJunctions, CutsATraceWhereAnotherOfItsNetAndLayerEnds) {
  RoutePreview preview;
  // The second trace starts at (400,0), strictly inside the first. The two pieces take the first
  // trace's place in the list, so everything after it shifts by one index.
  preview.segments = {Seg({0, 0}, {1000, 0}), Seg({400, 0}, {400, 700})};
  EXPECT_EQ(SplitAtJunctions(preview), 1u);
  const std::vector<RouteSegment> expected = {Seg({0, 0}, {400, 0}), Seg({400, 0}, {1000, 0}),
                                              Seg({400, 0}, {400, 700})};
  EXPECT_EQ(preview.segments, expected);
}

TEST(SplitAtJunctions, LeavesSegmentsWithoutAStrictlyInteriorJunctionAlone) {
  struct Case {
    const char* name;
    RoutePreview preview;
  };
  // A via centre on the line is no junction here; only the ends of segments and arcs cut.
  RoutePreview via_on_middle;
  via_on_middle.segments = {Seg({0, 0}, {1000, 0})};
  via_on_middle.vias = {RouteVia{Point{400, 0}, 600, 300, 5, 0, 1}};
  const std::vector<Case> cases = {
      {"other layer", RoutePreview{{Seg({0, 0}, {1000, 0}), Seg({400, 0}, {400, 700}, 1)}, {}, {}}},
      {"other net", RoutePreview{{Seg({0, 0}, {1000, 0}), Seg({400, 0}, {400, 700}, 0, 6)}, {}, {}}},
      {"1 nm off the line", RoutePreview{{Seg({0, 0}, {1000, 0}), Seg({400, 1}, {400, 700})}, {}, {}}},
      {"at an end", RoutePreview{{Seg({0, 0}, {1000, 0}), Seg({1000, 0}, {1000, 700})}, {}, {}}},
      {"on the extension", RoutePreview{{Seg({0, 0}, {1000, 0}), Seg({1500, 0}, {1500, 700})}, {}, {}}},
      {"zero-length segment", RoutePreview{{Seg({400, 0}, {400, 0}), Seg({400, 0}, {400, 700})}, {}, {}}},
      {"via centre", via_on_middle},
      {"empty", RoutePreview{}},
  };
  for (const Case& c : cases) {
    // The split works in place, so it runs on a copy and the row keeps the original to compare
    // with.
    RoutePreview preview = c.preview;
    EXPECT_EQ(SplitAtJunctions(preview), 0u) << c.name;
    EXPECT_EQ(preview.segments, c.preview.segments) << c.name;
    EXPECT_EQ(preview.vias, c.preview.vias) << c.name;
  }
}

TEST(SplitAtJunctions, RepeatedJunctionPointsCutOnce) {
  RoutePreview preview;
  // Three traces start at (400,0), yet the last one gets a single cut. Without removing repeats it
  // would gain zero-length pieces from (400,0) to (400,0) and the count would be 3.
  preview.segments = {Seg({400, 0}, {400, 700}), Seg({400, 0}, {400, -700}), Seg({400, 0}, {900, 900}),
                      Seg({0, 0}, {1000, 0})};
  EXPECT_EQ(SplitAtJunctions(preview), 1u);
  ASSERT_EQ(preview.segments.size(), 5u);
  EXPECT_EQ(preview.segments[3], Seg({0, 0}, {400, 0}));
  EXPECT_EQ(preview.segments[4], Seg({400, 0}, {1000, 0}));
}

TEST(SplitAtJunctions, ArcEndSplitsASegmentAndTheArcStays) {
  RoutePreview preview;
  preview.segments = {Seg({0, 0}, {2000, 0})};
  // Only the arc's start (1000,0) lies on the segment; its other end is 2000 away from the line.
  const RouteArc arc{Point{1000, 0}, Point{1600, 800}, Point{1000, 2000}, 0, 200, 5};
  preview.arcs = {arc};
  EXPECT_EQ(SplitAtJunctions(preview), 1u);
  const std::vector<RouteSegment> expected = {Seg({0, 0}, {1000, 0}), Seg({1000, 0}, {2000, 0})};
  EXPECT_EQ(preview.segments, expected);
  ASSERT_EQ(preview.arcs.size(), 1u);
  EXPECT_EQ(preview.arcs[0], arc);
}

TEST(SplitAtJunctions, CollinearOverlapsSplitEachAtTheOthersInnerEnd) {
  RoutePreview preview;
  // The first covers x 0 to 10 and the second 5 to 15, so 5 cuts the first and 10 cuts the second.
  // The shared stretch from 5 to 10 then appears twice, because equal pieces are not merged.
  preview.segments = {Seg({0, 0}, {10, 0}), Seg({5, 0}, {15, 0})};
  EXPECT_EQ(SplitAtJunctions(preview), 2u);
  const std::vector<RouteSegment> expected = {Seg({0, 0}, {5, 0}), Seg({5, 0}, {10, 0}), Seg({5, 0}, {10, 0}),
                                              Seg({10, 0}, {15, 0})};
  EXPECT_EQ(preview.segments, expected);
}

// A diagonal running toward smaller x and larger y, so the points' order by
// x then y is the reverse of their order along the segment.
TEST(SplitAtJunctions, PiecesRunFromStartToEndWhateverTheCoordinateOrder) {
  RoutePreview preview;
  // The junctions are listed as x = 300, 600, 100, but the pieces must follow the trace from 900
  // down: 600, 300, 100. Neither list order nor sorting by x gives that.
  preview.segments = {Seg({900, -900}, {0, 0}), Seg({300, -300}, {300, 500}), Seg({600, -600}, {600, 500}),
                      Seg({100, -100}, {-400, -100})};
  EXPECT_EQ(SplitAtJunctions(preview), 3u);
  ASSERT_EQ(preview.segments.size(), 7u);
  const std::vector<RouteSegment> pieces(preview.segments.begin(), preview.segments.begin() + 4);
  const std::vector<RouteSegment> expected = {Seg({900, -900}, {600, -600}), Seg({600, -600}, {300, -300}),
                                              Seg({300, -300}, {100, -100}), Seg({100, -100}, {0, 0})};
  EXPECT_EQ(pieces, expected);
}

TEST(SplitAtJunctions, ExactAtFarCoordinates) {
  // Differences near 2^64: their products pass the 128-bit range.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  RoutePreview preview;
  // (1,1) lies exactly on the diagonal and (2,3) misses it by one unit. Measured from the far end,
  // those offsets are about 2^63, where a double cannot tell neighbouring integers apart, so only
  // exact arithmetic yields the single cut.
  preview.segments = {Seg({kMin, kMin}, {kMax, kMax}), Seg({1, 1}, {1, 500}), Seg({2, 3}, {7, 900})};
  EXPECT_EQ(SplitAtJunctions(preview), 1u);
  EXPECT_EQ(preview.segments[0], Seg({kMin, kMin}, {1, 1}));
  EXPECT_EQ(preview.segments[1], Seg({1, 1}, {kMax, kMax}));
}

}  // namespace
}  // namespace router::routing
