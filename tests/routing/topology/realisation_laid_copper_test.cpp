/*
 * Checks how AppendLaidCopper turns route segments and vias into box obstacles in a
 * RoutingGeometry. The call adds to what the geometry already holds, so a test starts from a fresh
 * geometry before laying different copper. A straight track gives one box, a diagonal several, and
 * a via one per layer, plus a hole when a hole spacing is set.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/topology/realisation.h"

namespace router::routing {
namespace {

Bounds Box(std::int64_t min_x, std::int64_t min_y, std::int64_t max_x, std::int64_t max_y) {
  return Bounds{min_x, min_y, max_x, max_y, true};
}

RoutingConfig FourLayers() {
  RoutingConfig config;
  config.stackup = RoutingStackup({"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}, {true, true, true, true});
  return config;
}

TEST(LaidCopper, StraightSegmentIsOneBoxAndADiagonalIsCutIntoPieces) {
  const RoutingConfig config = FourLayers();
  RoutingGeometry geometry;
  AppendLaidCopper(geometry, {RouteSegment{{0, 0}, {1000000, 0}, 2, 250000, 5}}, {}, config);
  ASSERT_EQ(geometry.obstacles.size(), 1u);
  // Half the width, 125000, is added on all four sides, so the box also reaches past both ends of
  // the track.
  EXPECT_EQ(geometry.obstacles[0].bounds, Box(-125000, -125000, 1125000, 125000));
  EXPECT_EQ(geometry.obstacles[0].layer, 2);
  EXPECT_EQ(geometry.obstacles[0].net, 5);
  EXPECT_EQ(geometry.obstacles[0].source, "track");

  // 1 mm diagonal, width 250000: pieces of 250000 along both axes.
  geometry = RoutingGeometry{};
  AppendLaidCopper(geometry, {RouteSegment{{0, 0}, {1000000, 1000000}, 0, 250000, 5}}, {}, config);
  ASSERT_EQ(geometry.obstacles.size(), 4u);
  for (std::int64_t k = 0; k < 4; ++k) {
    // Each piece is grown by the half width, so neighbours overlap: piece 1 spans 125000 to 625000
    // on both axes, piece 2 375000 to 875000.
    EXPECT_EQ(geometry.obstacles[static_cast<std::size_t>(k)].bounds,
              Box(250000 * k - 125000, 250000 * k - 125000, 250000 * (k + 1) + 125000, 250000 * (k + 1) + 125000));
  }
  EXPECT_EQ(geometry.layer_index.count, 4u);

  // A long diagonal stops at 256 pieces; one of no width keeps them at
  // least Lmax / 256 + 1 long.
  for (const std::int64_t width : {std::int64_t{250000}, std::int64_t{0}}) {
    geometry = RoutingGeometry{};
    // Pieces of 250000 would number 400 here. The least length is 100000000 / 256 + 1 = 390626,
    // and 100000000 / 390626 rounds up to 256.
    AppendLaidCopper(geometry, {RouteSegment{{0, 0}, {100000000, 30000000}, 0, width, 5}}, {}, config);
    EXPECT_EQ(geometry.obstacles.size(), 256u) << width;
  }
}

TEST(LaidCopper, ViaBlocksEveryLayerAndRecordsItsHoleOnlyForHoleSpacing) {
  const RoutingConfig config = FourLayers();
  const RouteVia via{{1000000, 2000000}, 800000, 400000, 3, 0, 0};  // a span of one layer still blocks all four
  RoutingGeometry geometry;
  AppendLaidCopper(geometry, {}, {via}, config);
  ASSERT_EQ(geometry.obstacles.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(geometry.obstacles[i].layer, i);
    EXPECT_EQ(geometry.obstacles[i].source, "via");
    EXPECT_EQ(geometry.obstacles[i].bounds, Box(600000, 1600000, 1400000, 2400000));
    EXPECT_EQ(geometry.obstacles[i].via_centre, via.position);
    EXPECT_EQ(geometry.obstacles[i].via_diameter, 800000);
  }
  EXPECT_TRUE(geometry.holes.empty());

  geometry = RoutingGeometry{};
  // The spacing must be in place before the copper is laid: the call above had none and recorded
  // no hole.
  geometry.hole_spacings.push_back(HoleSpacing{true, false, 250000});
  AppendLaidCopper(geometry, {}, {via, RouteVia{{0, 0}, 800000, 0, 3, 0, 1}}, config);
  ASSERT_EQ(geometry.holes.size(), 1u);  // a drill of 0 adds no hole
  EXPECT_EQ(geometry.holes[0].centre, via.position);
  EXPECT_EQ(geometry.holes[0].radius, 200000);
  EXPECT_TRUE(geometry.holes[0].via);
}

TEST(LaidCopper, NothingToLayStillRebuildsTheIndex) {
  RoutingGeometry geometry;
  RoutingObstacle existing;
  existing.bounds = Box(0, 0, 10, 10);
  geometry.obstacles.push_back(existing);
  // The obstacle was pushed by hand, so a count of 1 shows that the rebuild covers what was there
  // before the call.
  AppendLaidCopper(geometry, {}, {}, RoutingConfig{});
  EXPECT_EQ(geometry.obstacles.size(), 1u);
  EXPECT_EQ(geometry.layer_index.count, 1u);
}

}  // namespace
}  // namespace router::routing
