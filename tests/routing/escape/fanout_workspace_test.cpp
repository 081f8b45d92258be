#include "routing/escape/fanout_workspace.h"

#include <gtest/gtest.h>

#include "escape_boards.h"

namespace router::routing {
namespace {

using escape_boards::kMm;

// Group numbers of one rebuild do not compare with those of the next: the
// snapshot keeps the pad map of the rebuild its groups came from.
TEST(JoinedCopper, SnapshotOutlivesARenumberingRebuild) {
  Board board = escape_boards::SmallOutlineBoard(500000);
  const Footprint& part = board.footprints[0];
  const Point pin3 = board.PadBoardPosition(part, part.pads[2]);
  escape_boards::JoinThroughAVia(board, 3, pin3);
  board.RebuildDerivedData();
  const JoinedCopper joined = SnapshotJoinedCopper(board);
  EXPECT_TRUE(joined.PadJoined(0, 2, 3));
  EXPECT_FALSE(joined.PadJoined(0, 0, 1));
  EXPECT_FALSE(joined.PadJoined(0, 2, 4));  // another net's copper never joins it

  const std::uint64_t group_before = board.pad_components.at({0, 2});
  board.tracks.push_back(fixtures::MakeTrack({5 * kMm, 5 * kMm}, {6 * kMm, 5 * kMm}, "F.Cu", 3, 100000));
  board.RebuildDerivedData();
  ASSERT_NE(board.pad_components.at({0, 2}), group_before) << "the fixture no longer renumbers";
  EXPECT_TRUE(joined.PadJoined(0, 2, 3));
}

TEST(FanoutWorkspace, LabelsCountsAndPouredNets) {
  const Board board = escape_boards::SixBySixBoard("U7");
  EXPECT_EQ(PadNetLabel(board.footprints[0], board.footprints[0].pads[15]), "U7:C4 N_C4");
  const auto counts = PadCountsByNet(board);
  EXPECT_EQ(PadCountOf(counts, 1), 2u);
  EXPECT_EQ(PadCountOf(counts, 0), 0u);
  EXPECT_EQ(PadCountOf(counts, 999), 0u);
  EXPECT_EQ(PouredNetNumbers(board, {"N_A2", "missing", "N_A1"}), (std::set<std::int32_t>{1, 2}));
}

}  // namespace
}  // namespace router::routing
