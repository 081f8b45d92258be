/*
 * Checks how a board is measured for tight places: how many traces fit between two facing pads,
 * which pad pairs form such gaps, and whether two-pin nets cross in a channel between two sides.
 * Boards are built in memory from square one-pad parts, with expected values worked out by hand in
 * nanometres. The gap tests go through GapsOf, the channel tests mostly through Columns, and the
 * last test runs AnalyseInstance, which puts both results together.
 */
#include "routing/congestion/instance_analysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "congestion_boards.h"

namespace router::routing {
namespace {

using namespace congestion_boards;

// The config is made for the board that is searched. It asks for 250000 nm of trace width and as
// much clearance, so one trace needs 750000 nm and a second 500000 nm more.
std::vector<PadGap> GapsOf(const std::vector<Footprint>& parts) {
  const Board board = BoardWith(parts);
  return FindPadGaps(board, QuarterMillimetreConfig(board));
}

// For n traces the gap must hold n widths and n + 1 clearances, so the count is (gap - clearance)
// / (width + clearance), rounded down. Here one trace needs 450000 nm, two need 800000 and three
// 1150000.
TEST(TracesThatFit, EachTraceKeepsTheClearanceFromBothSides) {
  const std::int64_t w = 250000;
  const std::int64_t c = 100000;
  struct Case {
    std::int64_t gap, width, clearance;
    std::uint64_t traces;
  };
  // The rows one nanometre short pin the rounding. The zero and negative rows need a check before
  // the division: the plain formula would give 9 for a width of 0 and divide by zero in the last
  // row.
  const Case cases[] = {
      {w + 2 * c - 1, w, c, 0},
      {w + 2 * c, w, c, 1},
      {2 * w + 3 * c - 1, w, c, 1},
      {2 * w + 3 * c, w, c, 2},
      {3 * w + 4 * c, w, c, 3},
      {w + 2 * c, w, 0, 1},
      {kMm, 0, c, 0},  // no width fits nothing, however much room
      {0, w, c, 0},
      {-kMm, w, -c, 0},
      {kMm, w, -w, 0},  // width plus clearance of 0
  };
  for (const Case& t : cases) {
    EXPECT_EQ(TracesThatFit(t.gap, t.width, t.clearance), t.traces) << t.gap << " " << t.width << " " << t.clearance;
  }
}

// The pads are 1 mm squares, so R1 ends at x = 500000 and R2 starts at 1000000. The corridor lies
// between those edges, over the y range both pads share.
TEST(FindPadGaps, TwoPadsSideBySideGiveOneGapWithItsCorridor) {
  const std::vector<PadGap> gaps = GapsOf({OnePadPart("R1", {0, 0}, 1), OnePadPart("R2", {1500000, 0}, 2)});
  ASSERT_EQ(gaps.size(), 1u);
  const PadGap& gap = gaps[0];
  EXPECT_EQ(gap.gap_nm, 500000);
  EXPECT_EQ(gap.traces, 0u);
  EXPECT_EQ(gap.layer, "F.Cu");
  EXPECT_EQ(gap.corridor, (Bounds{500000, -500000, 1000000, 500000, true}));
  EXPECT_EQ(gap.first_reference, "R1");
  EXPECT_EQ(gap.first_pad_number, "1");
  EXPECT_EQ(gap.second_reference, "R2");
  EXPECT_EQ(gap.first_footprint_index, 0u);
  EXPECT_EQ(gap.second_footprint_index, 1u);

  const std::vector<PadGap> wider = GapsOf({OnePadPart("R1", {0, 0}), OnePadPart("R2", {2 * kMm, 0})});
  ASSERT_EQ(wider.size(), 1u);
  EXPECT_EQ(wider[0].gap_nm, kMm);
  EXPECT_EQ(wider[0].traces, 1u);  // (1000000 - 250000) / 500000

  // The same pads one above the other, the second given first.
  const std::vector<PadGap> stacked = GapsOf({OnePadPart("R2", {0, 2 * kMm}), OnePadPart("R1", {0, 0})});
  ASSERT_EQ(stacked.size(), 1u);
  EXPECT_EQ(stacked[0].corridor, (Bounds{-500000, 500000, 500000, 1500000, true}));
  EXPECT_EQ(stacked[0].first_reference, "R2");  // earlier in board order
}

// The outer pair counts although R2 lies in its corridor: a pad in between does not hide a gap.
// Gaps come narrowest first.
TEST(FindPadGaps, ThreePadsInARowGiveThreeGapsTheOuterPairLast) {
  const std::vector<PadGap> gaps =
      GapsOf({OnePadPart("R1", {0, 0}), OnePadPart("R2", {2 * kMm, 0}), OnePadPart("R3", {4 * kMm, 0})});
  ASSERT_EQ(gaps.size(), 3u);
  EXPECT_EQ(gaps[0].gap_nm, kMm);
  EXPECT_EQ(gaps[0].second_footprint_index, 1u);  // equal widths by the first pad's footprint
  EXPECT_EQ(gaps[1].first_footprint_index, 1u);
  EXPECT_EQ(gaps[2].gap_nm, 3 * kMm);
  EXPECT_EQ(gaps[2].first_footprint_index, 0u);
  EXPECT_EQ(gaps[2].second_footprint_index, 2u);
}

// Pads face each other when their boxes share a range on one axis and lie a positive distance
// apart on the other. The diagonal pair is 1 mm apart on both axes, so it shares no range.
TEST(FindPadGaps, PadsThatDoNotFaceEachOtherGiveNoGap) {
  struct Case {
    const char* what;
    Point second;
  };
  const Case cases[] = {
      {"overlapping", {500000, 200000}},
      {"touching along an edge", {kMm, 0}},
      {"diagonal", {2 * kMm, 2 * kMm}},
      {"corner to corner", {kMm, kMm}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(GapsOf({OnePadPart("R1", {0, 0}), OnePadPart("R2", c.second)}).empty()) << c.what;
  }
  EXPECT_TRUE(GapsOf({}).empty());
  // Pads on layers the board does not have.
  EXPECT_TRUE(GapsOf({OnePadPart("R1", {0, 0}, 0, "In5.Cu"), OnePadPart("R2", {2 * kMm, 0}, 0, "In5.Cu")}).empty());
}

TEST(FindPadGaps, LayersDecideWhichPadsFaceEachOther) {
  // Surface pads on opposite sides never face each other.
  EXPECT_TRUE(GapsOf({OnePadPart("R1", {0, 0}, 0, "F.Cu"), OnePadPart("R2", {2 * kMm, 0}, 0, "B.Cu")}).empty());

  // A pad without layers follows its footprint's side.
  Footprint back = OnePadPart("R2", {2 * kMm, 0}, 0, "B.Cu");
  back.pads[0].layers.clear();
  const std::vector<PadGap> sided = GapsOf({OnePadPart("R1", {0, 0}, 0, "B.Cu"), back});
  ASSERT_EQ(sided.size(), 1u);
  EXPECT_EQ(sided[0].layer, "B.Cu");
  EXPECT_TRUE(GapsOf({OnePadPart("R1", {0, 0}, 0, "F.Cu"), back}).empty());

  // Two through-hole pads give one gap, on the first copper layer.
  Footprint first = OnePadPart("J1", {0, 0});
  Footprint second = OnePadPart("J2", {2 * kMm, 0});
  first.pads[0].layers = {"*.Cu"};
  second.pads[0].layers = {"*.Cu"};
  // Both pads are on F.Cu and on B.Cu, yet the pair is reported once, so one narrow place is not
  // counted again for a second layer.
  const std::vector<PadGap> through = GapsOf({first, second});
  ASSERT_EQ(through.size(), 1u);
  EXPECT_EQ(through[0].layer, "F.Cu");
  // A "*.Cu" pad meets a back-side pad on B.Cu.
  const std::vector<PadGap> mixed = GapsOf({first, OnePadPart("R3", {2 * kMm, 0}, 0, "B.Cu")});
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].layer, "B.Cu");
}

// Rotation is in millidegrees. Turned by 45 degrees, the square reaches 500000 * sqrt(2) nm from
// its centre, which leaves a gap of 792893 nm instead of 1000000.
TEST(FindPadGaps, TurnedPadsCountAsTheUprightBoxOfTheirRectangle) {
  Footprint turned = OnePadPart("R1", {0, 0});
  turned.pads[0].rotation = 45000;
  const std::vector<PadGap> gaps = GapsOf({turned, OnePadPart("R2", {2 * kMm, 0})});
  ASSERT_EQ(gaps.size(), 1u);
  // Half the diagonal of the turned square, 707107 nm, reaches towards R2.
  EXPECT_EQ(gaps[0].gap_nm, 2 * kMm - 500000 - 707107);

  // Two pads of one footprint form a gap like any other pair.
  Footprint pair = OnePadPart("R5", {0, 0});
  pair.pads.push_back(SquarePad("2", {2 * kMm, 0}, 0));
  const std::vector<PadGap> inside = GapsOf({pair});
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].first_footprint_index, inside[0].second_footprint_index);
  EXPECT_EQ(inside[0].second_pad_index, 1u);
  EXPECT_EQ(inside[0].second_pad_number, "2");
}

// The result holds positions, not values. A value that is equal or smaller replaces the tail it
// competes with, so the later position wins: in 0, 2, 1, 3 the 1 replaces the 2, giving positions
// 0, 2, 3.
TEST(LongestIncreasingSubsequence, TracesBackFromTheLastTail) {
  struct Case {
    std::vector<std::uint64_t> values;
    std::vector<std::uint64_t> positions;
  };
  // Strictly increasing: equal values never extend a subsequence.
  const Case cases[] = {{{}, {}},         {{0, 2, 1, 3}, {0, 2, 3}}, {{3, 1, 2}, {1, 2}},
                        {{2, 2, 2}, {2}}, {{2, 1, 0}, {2}},          {{0, 1, 2}, {0, 1, 2}}};
  for (const Case& c : cases) EXPECT_EQ(LongestIncreasingSubsequence(c.values), c.positions);
}

// Pins of nets `left` at x = 1 mm and `right` at x = 11 mm, each column
// ordered by increasing y, every pin a part of its own.
Board Columns(const std::vector<std::int32_t>& left, const std::vector<std::int32_t>& right) {
  // Pins sit at y = 1, 3, 5 mm and so on, so the order in each list is the order along the
  // channel.
  std::vector<Footprint> parts;
  for (std::size_t i = 0; i < left.size(); ++i) {
    parts.push_back(OnePadPart("L" + std::to_string(i), {kMm, static_cast<std::int64_t>(2 * i + 1) * kMm}, left[i]));
  }
  for (std::size_t i = 0; i < right.size(); ++i) {
    parts.push_back(
        OnePadPart("R" + std::to_string(i), {11 * kMm, static_cast<std::int64_t>(2 * i + 1) * kMm}, right[i]));
  }
  return BoardWith(parts);
}

// The order field gives, for the nets of the first side in turn, their place on the second: nets
// 1, 2, 3 are at places 2, 1, 0. Nets that do not cross form an increasing subsequence of it, so
// one layer carries 1 net here and two layers carry 2.
TEST(DetectCrossingChannel, ReversedColumnsCrossEveryNetAndNeedLayers) {
  const ChannelInstance channel = DetectCrossingChannel(Columns({1, 2, 3}, {3, 2, 1}), 2);
  ASSERT_TRUE(channel.found);
  EXPECT_TRUE(channel.split_on_x);
  EXPECT_EQ(channel.first_side, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(channel.second_side, (std::vector<std::int32_t>{3, 2, 1}));
  EXPECT_EQ(channel.order, (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_EQ(channel.planar_one_layer, 1u);
  EXPECT_EQ(channel.planar_all_layers, 2u);
  EXPECT_EQ(DetectCrossingChannel(Columns({1, 2, 3}, {3, 2, 1}), 1).planar_all_layers, 1u);
  EXPECT_EQ(DetectCrossingChannel(Columns({1, 2, 3}, {3, 2, 1}), 0).layers, 1u);

  const ChannelInstance straight = DetectCrossingChannel(Columns({1, 2, 3}, {1, 2, 3}), 2);
  EXPECT_EQ(straight.order, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(straight.planar_one_layer, 3u);
  EXPECT_EQ(straight.planar_all_layers, 3u);
}

TEST(DetectCrossingChannel, RowsFacingAcrossYAreFoundByTheSecondSplit) {
  std::vector<Footprint> parts;
  for (std::int32_t net = 1; net <= 3; ++net) {
    const std::int64_t x = (3 * net) * kMm;
    // Both pins of a net share their x, so no split on x can part them. The rows at y = 1 and 9 mm
    // are parted on y.
    parts.push_back(OnePadPart("T" + std::to_string(net), {x, kMm}, net));
    parts.push_back(OnePadPart("B" + std::to_string(net), {x, 9 * kMm}, net));
  }
  const ChannelInstance channel = DetectCrossingChannel(BoardWith(parts), 2);
  ASSERT_TRUE(channel.found);
  EXPECT_FALSE(channel.split_on_x);
  EXPECT_EQ(channel.order, (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(DetectCrossingChannel, NoChannelWithoutTwoFacingTwoPinNets) {
  EXPECT_FALSE(DetectCrossingChannel(Columns({1}, {1}), 2).found);  // one net only
  // Both pins of net 2 on the left: no split holds each net once per side.
  EXPECT_FALSE(DetectCrossingChannel(Columns({1, 2, 2}, {1, 3, 3}), 2).found);
  // Net 0, one-pin and three-pin nets take no part: only nets 1 and 2 count.
  const ChannelInstance channel = DetectCrossingChannel(Columns({0, 1, 2, 4, 5}, {5, 1, 2, 5, 6}), 2);
  // Nets 4 and 6 have one pin here, and net 5 has three, one on the left and two on the right.
  ASSERT_TRUE(channel.found);
  EXPECT_EQ(channel.first_side, (std::vector<std::int32_t>{1, 2}));
  const ChannelInstance none = DetectCrossingChannel(Columns({1}, {1}), 3);
  EXPECT_FALSE(none.split_on_x);
  EXPECT_TRUE(none.order.empty());
  // The layer count is filled in even when no channel is found.
  EXPECT_EQ(none.layers, 3u);
}

// The third gap, R1-R3 at 2.5 mm, fits (2500000 - 250000) / 500000 = 4 traces, so it falls in
// neither count.
TEST(AnalyseInstance, CountsEveryGapAndKeepsTheTightestUpToTheLimit) {
  const Board board =
      BoardWith({OnePadPart("R1", {0, 0}), OnePadPart("R2", {1500000, 0}), OnePadPart("R3", {3500000, 0})});
  const RoutingConfig config = QuarterMillimetreConfig(board);
  const InstanceAnalysis analysis = AnalyseInstance(board, config, 1);
  EXPECT_EQ(analysis.required_nm, 750000);
  EXPECT_EQ(analysis.closed_gaps, 1u);        // R1-R2, 0.5 mm
  EXPECT_EQ(analysis.single_trace_gaps, 1u);  // R2-R3, 1 mm
  ASSERT_EQ(analysis.tightest_gaps.size(), 1u);
  EXPECT_EQ(analysis.tightest_gaps[0].gap_nm, 500000);
  EXPECT_EQ(analysis.channel.layers, 2u);

  // The limit shortens the list but not the counts, which cover the whole set of gaps.
  const InstanceAnalysis none = AnalyseInstance(board, config, 0);
  EXPECT_TRUE(none.tightest_gaps.empty());
  EXPECT_EQ(none.closed_gaps, 1u);
  EXPECT_EQ(none.single_trace_gaps, 1u);
}

}  // namespace
}  // namespace router::routing
