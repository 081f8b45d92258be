#include "routing/model/board_evaluation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board_fixtures.h"

namespace router::routing {
namespace {

using fixtures::kMm;
using fixtures::MakeTrack;
using fixtures::ThroughHoleBoard;

TEST(NetsThatLostAJoin, ReportsANetWhosePadsWereParted) {
  // Net 3 (C): two pads in a corner, joined by one track or not.
  const Board parted = ThroughHoleBoard(20, 20, {{0, ""}, {3, "C"}}, {{3, {{2, 2}, {5, 2}}}});
  Board joined = parted;
  joined.tracks.push_back(MakeTrack({2 * kMm, 2 * kMm}, {5 * kMm, 2 * kMm}, "F.Cu", 3));
  joined.RebuildDerivedData();
  EXPECT_EQ(NetsThatLostAJoin(joined, parted), (std::vector<std::int32_t>{3}));
  EXPECT_TRUE(NetsThatLostAJoin(parted, joined).empty());
}

}  // namespace
}  // namespace router::routing
