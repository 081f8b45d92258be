/*
 * Checks the wire-length, area and finding counts computed for a board, with point-sized pads so
 * that expected lengths follow directly from pad positions. Each net contributes the width plus
 * height of its pads' box to `hpwl_nm`, and the distances from its first pad to the others to
 * `ratsnest_nm`. A term that does not fit in 64 bits is left out and reported once, and this alone
 * makes a report invalid; placement findings are merely counted.
 */
#include "geometry/placement_metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace router::placement {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr const char* kOverflow = "PLACEMENT_METRIC_OVERFLOW";

struct PadAt {
  Point position;
  std::int32_t net;
};

// One part per pad, placed exactly at the pad's position (the footprint
// position is added without rounding), each pad a point.
Board BoardWithPads(const std::vector<PadAt>& pads) {
  Board board;
  for (const PadAt& at : pads) {
    Footprint part;
    part.layer = "F.Cu";
    part.position = at.position;
    Pad pad;
    pad.number = "1";
    pad.type = "smd";
    pad.shape = "rect";
    pad.net = at.net;
    part.pads.push_back(pad);
    board.footprints.push_back(part);
  }
  return board;
}

TEST(PlacementMetrics, BoxAndStarLengthsPerNet) {
  struct Case {
    const char* name;
    std::vector<PadAt> pads;
    std::uint64_t hpwl;
    std::uint64_t ratsnest;
  };
  // Distances are rounded to the nearest nanometre one by one: root 13 is about 3.61 and gives 4.
  // The star depends on board order: starting at x = 0 it measures 10 + 20 = 30, starting at x =
  // 10 it measures 10 + 10 = 20, while the box stays 20. Nets at zero or below add nothing, even
  // with two pads 700 apart.
  const Case cases[] = {
      {"3-4-5", {{{0, 0}, 1}, {{3000, 4000}, 1}}, 7000, 5000},
      {"root 2 rounds down", {{{0, 0}, 1}, {{1, 1}, 1}}, 2, 1},
      {"root 5 rounds down", {{{0, 0}, 1}, {{1, 2}, 1}}, 3, 2},
      {"root 13 rounds up", {{{0, 0}, 1}, {{2, 3}, 1}}, 5, 4},
      {"star from the first pad", {{{0, 0}, 1}, {{10, 0}, 1}, {{20, 0}, 1}}, 20, 30},
      {"first pad in board order", {{{10, 0}, 1}, {{0, 0}, 1}, {{20, 0}, 1}}, 20, 20},
      {"nets summed", {{{0, 0}, 1}, {{3000, 4000}, 1}, {{0, 0}, 2}, {{2, 3}, 2}}, 7005, 5004},
      {"one pad, no net, negative net", {{{0, 0}, 1}, {{500, 500}, 0}, {{0, 0}, -2}, {{700, 0}, -2}}, 0, 0},
      {"near 2^64 squared", {{{0, 0}, 1}, {{3037000499, 3037000499}, 1}}, 6074000998, 4294967295},
  };
  for (const Case& c : cases) {
    const PlacementMetricsReport report = CalculatePlacementMetrics(BoardWithPads(c.pads), nanoseconds{0});
    EXPECT_EQ(report.hpwl_nm, c.hpwl) << c.name;
    EXPECT_EQ(report.ratsnest_nm, c.ratsnest) << c.name;
    EXPECT_TRUE(report.issues.empty()) << c.name;
  }
}

TEST(PlacementMetrics, OverflowSkipsOnlyTheTermAndIsListedOnce) {
  const std::int64_t quarter = std::int64_t{1} << 62;
  struct Case {
    const char* name;
    std::vector<PadAt> pads;
    std::uint64_t hpwl;
    std::uint64_t ratsnest;
    bool overflow;
  };
  // Each sum is tested on its own, so one total can lose a term while the other keeps it. A width
  // from kMin to kMax is 2^64 - 1 and just fits; one more nanometre of height carries, and that
  // net's box is dropped whole. In the running-sum case the first net fills `hpwl_nm`, so the
  // second net's 7 is skipped, yet its distance of 5 still reaches `ratsnest_nm`.
  const Case cases[] = {
      {"width 2^63 - 1 fits, its square does not",
       {{{-quarter, 0}, 1}, {{quarter - 1, 0}, 1}},
       (std::uint64_t{1} << 63) - 1,
       0,
       true},
      {"twice, still one issue",
       {{{-quarter, 0}, 1}, {{quarter - 1, 0}, 1}, {{-quarter, 0}, 2}, {{quarter - 1, 0}, 2}},
       std::numeric_limits<std::uint64_t>::max() - 1,
       0,
       true},
      {"squares fit, their sum does not", {{{0, 0}, 1}, {{3037000500, 3037000500}, 1}}, 6074001000, 0, true},
      {"width plus height carries", {{{kMin, 0}, 1}, {{kMax, 1}, 1}}, 0, 0, true},
      {"the running sum carries: later net skipped",
       {{{kMin, 0}, 1}, {{kMax, 0}, 1}, {{0, 0}, 2}, {{3, 4}, 2}},
       std::numeric_limits<std::uint64_t>::max(),
       5,
       true},
      {"star goes on after a skipped term",
       {{{0, 0}, 1}, {{kMax, 0}, 1}, {{3, 4}, 1}},
       static_cast<std::uint64_t>(kMax) + 4,
       5,
       true},
  };
  for (const Case& c : cases) {
    const PlacementMetricsReport report = CalculatePlacementMetrics(BoardWithPads(c.pads), nanoseconds{0});
    EXPECT_EQ(report.hpwl_nm, c.hpwl) << c.name;
    EXPECT_EQ(report.ratsnest_nm, c.ratsnest) << c.name;
    EXPECT_EQ(report.issues, c.overflow ? std::vector<std::string>{kOverflow} : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(report.Valid(), !c.overflow) << c.name;
  }
}

TEST(PlacementMetrics, FindingsAreCountedWithoutInvalidatingTheMetrics) {
  Board board = BoardWithPads({{{0, 0}, 0}, {{3000, 1000}, 0}});
  // The first pad now covers x -2000 to 2000 and the second 1000 to 5000, with y from 0 to 1000 in
  // common.
  for (Footprint& part : board.footprints) part.pads[0].size = {4000, 2000};  // the two overlap
  const PlacementMetricsReport report = CalculatePlacementMetrics(board, nanoseconds{123456789});
  EXPECT_EQ(report.invalidities, 2u);  // no outline, and the overlap
  EXPECT_EQ(report.overlaps, 1u);
  EXPECT_TRUE(report.Valid());
  EXPECT_EQ(report.duration, nanoseconds{123456789});
  // The envelopes span x -2000 .. 5000 and y -1000 .. 2000.
  EXPECT_EQ(report.occupied_area_nm2, 7000u * 3000u);
}

TEST(PlacementMetrics, OccupiedAreaThatOverflowsIsLeftAtZero) {
  // The box is 2^33 on each side, so its area is 2^66. The pads have no net, which leaves the area
  // as the only source of the overflow issue.
  const std::int64_t far = std::int64_t{1} << 32;
  const PlacementMetricsReport report =
      CalculatePlacementMetrics(BoardWithPads({{{-far, -far}, 0}, {{far, far}, 0}}), nanoseconds{0});
  EXPECT_EQ(report.occupied_area_nm2, 0u);
  EXPECT_EQ(report.issues, std::vector<std::string>{kOverflow});

  const PlacementMetricsReport empty = CalculatePlacementMetrics(Board{}, nanoseconds{-5});
  EXPECT_EQ(empty.occupied_area_nm2, 0u);
  EXPECT_EQ(empty.hpwl_nm, 0u);
  EXPECT_EQ(empty.invalidities, 1u);  // the missing outline
  // The duration is handed through unchanged, negative values included.
  EXPECT_EQ(empty.duration, nanoseconds{-5});
  EXPECT_TRUE(empty.Valid());
}

}  // namespace
}  // namespace router::placement
