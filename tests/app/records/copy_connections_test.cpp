#include "app/records/copy_connections.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "product_state_support.h"

namespace router::app {
namespace {

class CopyConnectionsTest : public BoardFolderTest {
 protected:
  [[nodiscard]] Board Routable() const {
    Board board = ReadBoard();
    board.RebuildDerivedData();
    return board;
  }
};

std::vector<Point> Box(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

ProductRun RunOverBothNets(routing::RoutePreview copper) {
  ProductRun run = RunWithCopper(std::move(copper));
  run.comparison->baseline.scope.net_ids = {1, 2};
  return run;
}

// Of the connections the copy leaves open, those inside one zone of their
// own net are told apart: KiCad fills the zones before it counts, and the
// fill may join them.
TEST_F(CopyConnectionsTest, OpenConnectionsInsideAZoneOfTheirNetAreToldApart) {
  // GND's pads are at (108.5, 105) and (118.5, 115) mm; /SIG's beside them.
  const std::vector<Point> both = Box(100000000, 100000000, 125000000, 120000000);
  const std::vector<Point> around_r2 = Box(117000000, 113000000, 120000000, 117000000);
  struct Case {
    const char* what;
    std::int32_t net;
    std::vector<Point> outline;
    std::vector<std::vector<Point>> holes;
    std::uint64_t in_zones;
  };
  const Case cases[] = {
      {"a GND zone over both GND pads", 1, both, {}, 1},
      {"a GND zone over R1's pad alone", 1, Box(100000000, 100000000, 112000000, 108000000), {}, 0},
      {"a GND zone with R2's pad in a hole", 1, both, {around_r2}, 0},
      {"a /SIG zone over everything", 2, both, {}, 1},
      {"a zone of no net", 0, both, {}, 0},
  };
  for (const Case& c : cases) {
    Board board = Routable();
    Zone zone;
    zone.net = c.net;
    zone.layers = {"F.Cu", "B.Cu"};
    zone.outline = c.outline;
    zone.holes = c.holes;
    board.zones.push_back(zone);
    const CopyConnections made = CountCopyConnections(board, RunOverBothNets({}), {});
    EXPECT_EQ(made.open, 2U) << c.what;
    EXPECT_EQ(made.open_in_zones, c.in_zones) << c.what;
  }
  // Joined by the copy, GND is not open, in its zone or not.
  Board board = Routable();
  Zone zone;
  zone.net = 1;
  zone.outline = both;
  board.zones.push_back(zone);
  const CopyConnections made = CountCopyConnections(board, RunOverBothNets(GndTrack()), GndTrack());
  EXPECT_EQ(made.open, 1U);
  EXPECT_EQ(made.open_in_zones, 0U);
}

// A run read back from its record (the window's runs on an agent) has no
// routed board: what the route set out to make comes from its kept counts,
// so it is told the same as where the run was made.
TEST_F(CopyConnectionsTest, ARunReadBackCountsWhatItSetOutToMakeFromItsKeptCounts) {
  const Board board = Routable();
  ProductRun run = RunOverBothNets(GndTrack());
  run.kept = ProductRun::Kept{GndTrack(), 3, 2, 1, 1};
  const CopyConnections made = CountRunCopy(board, run);
  EXPECT_EQ(made.wanted, 5U);
  EXPECT_EQ(made.open, 1U);
  EXPECT_EQ(made.Joined(), 4U);
  EXPECT_EQ(made.nets_wanted, 2U);
  EXPECT_EQ(made.nets_open, 1U);
  run.kept.reset();
  EXPECT_EQ(CountRunCopy(board, run).wanted, 2U);
}

}  // namespace
}  // namespace router::app
