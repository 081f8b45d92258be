#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/topology/realisation.h"
#include "realisation_fixtures.h"

namespace router::routing {
namespace {

using fixtures::kMm;

// Two copper layers inside (-5, -5) mm to (15, 5) mm, nets 1 to 3, and a
// small square keepout forbidding vias around each given point.
Board OpenBoard(const std::vector<Point>& blocked = {}, std::int64_t half = 10000) {
  Board board = fixtures::EmptyBoard(20 * kMm, 10 * kMm);
  board.graphics[0].points = {{-5 * kMm, -5 * kMm}, {15 * kMm, 5 * kMm}};
  for (const Point at : blocked) {
    Keepout keepout;
    keepout.layers = {"F.Cu", "B.Cu"};
    keepout.outline = {{at.x - half, at.y - half}, {at.x + half, at.y - half}, {at.x + half, at.y + half},
                       {at.x - half, at.y + half}};
    keepout.no_tracks = false;
    keepout.no_vias = true;
    keepout.label = "block";
    board.keepouts.push_back(keepout);
  }
  board.RebuildDerivedData();
  return board;
}

RoutingConfig Spreading(const Board& board, bool across_portals) {
  RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::AnyAngle);
  config.spread_layer_change_vias = true;
  config.spread_vias_across_portals = across_portals;
  return config;
}

constexpr Point kA{0, 0};
constexpr Point kB{10 * kMm, 0};

std::optional<Point> Site(const Board& board, const RoutingConfig& config, std::uint64_t slot, std::uint64_t slots,
                          Point a = kA, Point b = kB) {
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  EXPECT_TRUE(geometry.Valid());
  return ChooseViaSite(board, geometry, a, b, config, 1, slot, slots);
}

TEST(ViaSites, SpreadSlotsSitOnePitchApartAboutTheMidpoint) {
  const Board board = OpenBoard();
  const RoutingConfig config = Spreading(board, false);  // pitch 800000 + 250000
  EXPECT_EQ(Site(board, config, 0, 2), (Point{4475000, 0}));
  EXPECT_EQ(Site(board, config, 1, 2), (Point{5525000, 0}));
  EXPECT_EQ(Site(board, config, 1, 3), (Point{5000000, 0}));
  EXPECT_EQ(Site(board, config, 0, 3), (Point{3950000, 0}));
  // One slot, or none, has no spread position: the midpoint comes first.
  EXPECT_EQ(Site(board, config, 0, 1), (Point{5000000, 0}));
  EXPECT_EQ(Site(board, config, 0, 0), (Point{5000000, 0}));
  RoutingConfig off = config;
  off.spread_layer_change_vias = false;
  EXPECT_EQ(Site(board, off, 0, 2), (Point{5000000, 0}));
}

TEST(ViaSites, BlockedSpreadPositionEndsTheSearchOnlyWhenSpreadingAcrossPortals) {
  const Board board = OpenBoard({{3950000, 0}});
  EXPECT_EQ(Site(board, Spreading(board, true), 0, 3), std::nullopt);
  EXPECT_EQ(Site(board, Spreading(board, false), 0, 3), (Point{5000000, 0}));
}

TEST(ViaSites, AfterTheMidpointHalfStepsAlongThePortalThenBesideIt) {
  RoutingConfig config;
  // The midpoint blocked: rings of half a via diameter along the portal,
  // the far side first. A via keeps clearance plus radius (650000) from the
  // keepout's box, which the first ring (390000 away) does not.
  Board board = OpenBoard({{5000000, 0}});
  config = fixtures::ConfigFor(board, AnglePolicy::AnyAngle);
  EXPECT_EQ(Site(board, config, 0, 1), (Point{5800000, 0}));
  EXPECT_EQ(Site(board, config, 0, 1, kB, kA), (Point{4200000, 0}));

  // A portal shorter than one via diameter offers its midpoint only.
  EXPECT_EQ(Site(board, config, 0, 1, {4800000, 0}, {5400000, 0}), std::nullopt);

  // A via diameter of 0 steps by 100000 nm: rings 50000 apart, the first
  // clear one 290000 from the box (beyond the clearance alone).
  config.via_diameter = 0;
  EXPECT_EQ(Site(board, config, 0, 1), (Point{5300000, 0}));

  // Every spot on the portal's line blocked by a no-via band: beside it, the
  // positive side of (-dy, dx) first, one step across.
  Board banded = OpenBoard();
  Keepout band;
  band.layers = {"F.Cu", "B.Cu"};
  band.outline = {{-5 * kMm, -10000}, {15 * kMm, -10000}, {15 * kMm, 10000}, {-5 * kMm, 10000}};
  band.no_tracks = false;
  band.label = "band";
  banded.keepouts.push_back(band);
  const RoutingConfig plain = fixtures::ConfigFor(banded, AnglePolicy::AnyAngle);
  EXPECT_EQ(Site(banded, plain, 0, 1), (Point{5000000, 800000}));
}

TEST(ViaSites, NearPortalTriesLaterThenEarlierPortalsOutward) {
  // Five vertical portals at x = 0, 2, 4, 6, 8 mm; the midpoints of the
  // first three are blocked, so portal 1 searched with one hop finds none
  // and with three hops finds portal 3 (later before earlier).
  geometry::RoutingPartition partition;
  std::vector<geometry::PartitionEdge> edges;
  std::vector<Point> blocked;
  for (std::int64_t i = 0; i < 5; ++i) {
    partition.vertices.push_back({2 * kMm * i, -500000});
    partition.vertices.push_back({2 * kMm * i, 500000});
    edges.push_back({static_cast<std::uint64_t>(2 * i), static_cast<std::uint64_t>(2 * i + 1)});
    if (i < 3) blocked.push_back({2 * kMm * i, 0});
  }
  const Board board = OpenBoard(blocked, 450000);
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::AnyAngle);
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  EXPECT_EQ(ChooseViaSiteNearPortal(board, geometry, partition, edges, 1, config, 1, 1, 0, 1), std::nullopt);
  EXPECT_EQ(ChooseViaSiteNearPortal(board, geometry, partition, edges, 1, config, 1, 3, 0, 1),
            (ViaSiteOnPortal{{6 * kMm, 0}, 3}));
  // An index past the list still reaches back to the portals below it.
  EXPECT_EQ(ChooseViaSiteNearPortal(board, geometry, partition, edges, 7, config, 1, 4, 0, 1),
            (ViaSiteOnPortal{{8 * kMm, 0}, 4}));
}

TEST(ViaSites, RoomAlongCopperStepsAQuarterViaFromTheTerminal) {
  const Board board = OpenBoard();
  RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::AnyAngle);
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  const std::vector<RouteSegment> lead{{{0, 0}, {3 * kMm, 0}, 0, 250000, 1}};
  EXPECT_EQ(RoomAlongCopper(board, geometry, lead, true, config, 1, 2 * kMm), (Escape{{200000, 0}, 200000, 0}));
  EXPECT_EQ(RoomAlongCopper(board, geometry, lead, false, config, 1, 2 * kMm),
            (Escape{{2800000, 0}, 200000, 0}));
  config.via_diameter = 80000;
  config.via_drill = 40000;
  EXPECT_EQ(RoomAlongCopper(board, geometry, lead, true, config, 1, 2 * kMm), (Escape{{25000, 0}, 25000, 0}));
  config = fixtures::ConfigFor(board, AnglePolicy::AnyAngle);
  EXPECT_EQ(RoomAlongCopper(board, geometry, {{{0, 0}, {150000, 0}, 0, 250000, 1}}, true, config, 1, 2 * kMm),
            std::nullopt);
  EXPECT_EQ(RoomAlongCopper(board, geometry, {}, true, config, 1, 2 * kMm), std::nullopt);
}

TEST(ViaSites, RoomAlongCopperCountsAfreshFromEachJoint) {
  // The spot 200000 along the first segment is blocked; the next segment
  // is entered at 300000 and its first spot lies one step past the joint.
  const Board board = OpenBoard({{-500000, 0}}, 100000);
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::AnyAngle);
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  const std::vector<RouteSegment> lead{{{0, 0}, {300000, 0}, 0, 250000, 1},
                                       {{300000, 0}, {300000, 3 * kMm}, 0, 250000, 1}};
  EXPECT_EQ(RoomAlongCopper(board, geometry, lead, true, config, 1, 2 * kMm),
            (Escape{{300000, 200000}, 500000, 1}));
  // Nothing within a reach shorter than that.
  EXPECT_EQ(RoomAlongCopper(board, geometry, lead, true, config, 1, 499999), std::nullopt);
}

}  // namespace
}  // namespace router::routing
