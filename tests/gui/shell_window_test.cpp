/*
 * Checks which saved window placements PlacementIsUsable accepts, first against two monitors side
 * by side and then against none.
 */
#include "gui/shell_window.h"

#include <gtest/gtest.h>

namespace router::gui {
namespace {

TEST(SavedPlacement, OnlyAWindowOfUsableSizeOnAMonitorIsRestored) {
  const std::vector<MonitorArea> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    SavedPlacement placement;
    bool usable;
  };
  // 200x150 is the smallest size accepted here; 199 wide or 149 high is refused. At x -500 a width
  // of 400 ends at -100, off every monitor, while -300 leaves 100 pixels showing. 2147483000 +
  // 1000 passes the largest 32-bit int, so the right edge can't be summed in that type.
  const Case cases[] = {
      {{100, 100, 1440, 900, false}, true},  {{50, 60, 200, 150, false}, true},   {{50, 60, 199, 900, false}, false},
      {{50, 60, 900, 149, false}, false},    {{3000, 500, 400, 300, true}, true}, {{5000, 100, 400, 300, false}, false},
      {{-500, -400, 400, 300, false}, false}, {{-300, -200, 400, 300, false}, true},
      {{2147483000, 0, 1000, 1000, false}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlacementIsUsable(c.placement, monitors), c.usable)
        << c.placement.x << "," << c.placement.y << " " << c.placement.width << "x" << c.placement.height;
  }
  // With no monitors even the placement of the first row is refused.
  EXPECT_FALSE(PlacementIsUsable({100, 100, 1440, 900, false}, {}));
}

}  // namespace
}  // namespace router::gui
