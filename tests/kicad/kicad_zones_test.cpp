/*
 * Checks how zones and rule areas are read from KiCad text and what routing then makes of them.
 * Small expressions go straight to ParseZone, ParseRuleArea and MakeKeepout, while ParseBoard
 * wraps items in a minimal board to test how the reader sorts them into zones and keepouts. One
 * test goes on from a board file to the routing geometry and the router, to show that a hole in a
 * keepout really is open to copper.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kicad/kicad_reader.h"
#include "routing/legality/conductor_legality.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/model/routing_config.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_model.h"

namespace router::kicad {
namespace {

using Names = std::vector<std::string>;

// Reads the zone with no board around it, so layer names stay as written and no keepout is made.
Zone ReadZone(const std::string& text) { return ParseZone(ParseSExpression(text)); }

// Supplies four copper layers, enough to tell inner from outer ones in wildcards, and a 10 mm
// square edge. The items are placed at the top level of the board.
Board ParseBoard(const std::string& items) {
  return KicadReader{}.Parse(
      "(kicad_pcb (layers (0 \"F.Cu\" signal) (1 \"In1.Cu\" signal) (2 \"In2.Cu\" signal) (31 \"B.Cu\" signal)"
      " (44 \"Edge.Cuts\" user)) (gr_rect (start 0 0) (end 10 10) (layer \"Edge.Cuts\"))" +
      items + ")");
}

const std::string kSquare = "(polygon (pts (xy 0 0) (xy 1 0) (xy 1 1) (xy 0 1)))";

TEST(KicadZones, NetsOfZones) {
  // A number is taken only from the form with both number and name. In the last row the lone 3 is
  // read as a name, then net_name replaces it with GND, and the number stays 0.
  const struct {
    std::string net;
    std::string name;
    std::int32_t number;
  } cases[] = {
      {"(net 0) (net_name \"\")", "", 0},
      {"(net 5 \"VCC\")", "VCC", 5},
      {"(net GND)", "GND", 0},
      {"(net 12)", "12", 0},  // a lone item is a name, even all digits
      {"(net 3) (net_name \"GND\")", "GND", 0},
  };
  for (const auto& c : cases) {
    const Zone zone = ReadZone("(zone " + c.net + ")");
    EXPECT_EQ(zone.net_name, c.name) << c.net;
    EXPECT_EQ(zone.net, c.number) << c.net;
  }
  // With two items the first must be a number, so x is an error and not a name.
  EXPECT_THROW((void)ReadZone("(zone (net x \"A\"))"), ParseError);
}

TEST(KicadZones, LayersOutlineFillsAndName) {
  const Zone zone = ReadZone(
      "(zone (layer \"F.Cu\") (layers \"B.Cu\" \"In1.Cu\") (name \"pour\")" + kSquare +
      " (polygon (pts (xy 5 5) (xy 6 5) (xy 6 6)))"
      " (filled_polygon (layer \"B.Cu\") (pts (xy 0 0) (xy 1 0)))"
      " (filled_polygon (pts (xy 0 0) (xy 1 0) (xy 1 1)))"
      " (filled_polygon (layer \"F.Cu\") (pts (xy 0 0) (xy 2 0) (xy 2 2) (arc (start 0 0) (mid 1 1) (end 2 2)))))");
  // The single layer and the layer list are joined in the order they appear.
  EXPECT_EQ(zone.layers, (Names{"F.Cu", "B.Cu", "In1.Cu"}));
  EXPECT_EQ(zone.name, "pour");
  EXPECT_EQ(zone.outline.size(), 4U);  // the first polygon; the second is a hole in it
  EXPECT_EQ(zone.holes, (std::vector<std::vector<Point>>{{{5000000, 5000000}, {6000000, 5000000}, {6000000, 6000000}}}));
  ASSERT_EQ(zone.fills.size(), 2U);    // the two-point fill is dropped
  // Runs parallel to fills: a fill that names no layer holds an empty string, so the indices stay
  // matched.
  EXPECT_EQ(zone.fill_layers, (Names{"", "F.Cu"}));
  EXPECT_EQ(zone.fills[1].size(), 3U);  // arcs in pts are ignored
  EXPECT_FALSE(zone.no_tracks || zone.no_vias || zone.emit);
}

TEST(KicadZones, FurtherPolygonsAreHolesOfZonesAndRuleAreas) {
  // An outer square of 10 mm, a hole from 1 to 9 mm, and two polygons that must be ignored, one
  // with too few points and one with no points at all.
  const std::string frame =
      "(polygon (pts (xy 0 0) (xy 10 0) (xy 10 10) (xy 0 10)))"
      " (polygon (pts (xy 1 1) (xy 9 1) (xy 9 9) (xy 1 9)))"
      " (polygon (pts (xy 2 2) (xy 3 3)))"  // two points cut nothing
      " (polygon)";
  // The same shape goes through the three routes into a board: a copper zone, a rule area on the
  // board and a rule area inside a footprint. The keepout item is what sends the last two to
  // keepouts.
  const Board board = ParseBoard(
      "(zone (net 1 \"GND\") (layer \"F.Cu\")" + frame + ")"
      "(zone (layers \"*.Cu\") (keepout (tracks not_allowed))" + frame + ")"
      "(footprint \"A\" (fp_text reference \"U7\") (zone (layer \"F.Cu\") (keepout (vias not_allowed))" + frame +
      "))");
  const std::vector<std::vector<Point>> holes = {{{1000000, 1000000}, {9000000, 1000000}, {9000000, 9000000},
                                                  {1000000, 9000000}}};
  ASSERT_EQ(board.zones.size(), 1U);
  EXPECT_EQ(board.zones[0].outline.size(), 4U);
  EXPECT_EQ(board.zones[0].holes, holes);
  ASSERT_EQ(board.keepouts.size(), 2U);
  EXPECT_EQ(board.keepouts[0].holes, holes);
  EXPECT_EQ(board.keepouts[1].holes, holes);
  EXPECT_EQ(board.keepouts[1].reference, "U7");
}

TEST(KicadZones, KeepoutFrameRoundTheEdgeLeavesTheBoardInsideRoutable) {
  // Two nets of two pads each inside a track and via keepout drawn as a
  // frame 2 mm wide round the board's edge, on both copper layers.
  const Board board = KicadReader{}.Read(std::string(QUORVEL_TEST_DATA) + "/keepout_frame_around_edge.kicad_pcb");
  ASSERT_EQ(board.keepouts.size(), 1U);
  ASSERT_EQ(board.keepouts[0].holes.size(), 1U);
  EXPECT_EQ(board.keepouts[0].layers, (Names{"F.Cu", "B.Cu"}));

  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(board);
  const routing::RoutingGeometry geometry = routing::BuildRoutingGeometry(board, config);
  // The legality queries below mean nothing on a geometry that failed to build, so the test stops
  // here in that case.
  ASSERT_TRUE(geometry.Valid());
  constexpr std::int64_t kMm = 1000000;
  for (const routing::RoutingLayer layer : {0, 1}) {
    // The point (115, 110) mm lies in the hole; if the hole were lost, the keepout would cover the
    // whole board and this would fail.
    EXPECT_TRUE(routing::IsRoutingPointLegal(geometry, {115 * kMm, 110 * kMm}, layer, 1, 250000));
    EXPECT_TRUE(routing::IsRoutingViaLegal(geometry, {115 * kMm, 110 * kMm}, layer, 1, 400000));
    // In the frame's band, and just too close to its inner edge.
    EXPECT_EQ(routing::ClassifyRoutingPoint(geometry, {101 * kMm, 110 * kMm}, layer, 1, 250000).Code(),
              "SEGMENT_ENTERS_KEEPOUT");
    // The centre is 399999 nm past the frame's inner edge at x = 102 mm, one nanometre short of
    // the 400000 passed in.
    EXPECT_EQ(routing::ClassifyRoutingVia(geometry, {102 * kMm + 399999, 110 * kMm}, layer, 1, 400000).Code(),
              "SEGMENT_ENTERS_KEEPOUT");
  }

  // Beyond single points, the full router must connect both nets within the hole.
  const routing::MazeTreeRouteResult result = routing::RouteAllNetTrees(
      board, config, routing::TreeRoutingPolicy{}, routing::RoutingTraceContext{}, nullptr);
  EXPECT_TRUE(result.Complete()) << (result.issues.empty() ? "" : result.issues.front().code);
  EXPECT_EQ(result.routed_nets, 2U);
  EXPECT_FALSE(result.preview.segments.empty());
}

TEST(KicadZones, RuleAreaProhibitionsAndLayerWildcards) {
  // Only the word not_allowed forbids, quoted or not. A missing value or an unknown word such as
  // maybe leaves the item allowed.
  const SExpression area_list = ParseSExpression(
      "(zone (keepout (tracks not_allowed) (vias allowed) (pads \"not_allowed\") (copperpour) (footprints maybe)))");
  const std::optional<RuleArea> area = ParseRuleArea(area_list);
  ASSERT_TRUE(area.has_value());
  EXPECT_TRUE(area->no_tracks);
  EXPECT_FALSE(area->no_vias);
  EXPECT_TRUE(area->no_pads);
  EXPECT_FALSE(area->no_copperpour);
  EXPECT_FALSE(area->no_footprints);
  // No keepout item means no rule area at all, which differs from an empty keepout, a rule area
  // that forbids nothing.
  EXPECT_FALSE(ParseRuleArea(ParseSExpression("(zone (net 1))")).has_value());
  EXPECT_THROW((void)Forbids(ParseSExpression("(keepout (tracks (x)))"), "tracks"), ParseError);

  const Board board = ParseBoard("");
  // Wildcards expand in the order of the board's layer table. Plain names pass through untouched,
  // even when repeated or unknown to the board.
  const struct {
    Names layers;
    Names expanded;
  } cases[] = {
      {{"*.In.Cu"}, {"In1.Cu", "In2.Cu"}},
      {{"F&B.Cu"}, {"F.Cu", "B.Cu"}},
      {{"*.Cu"}, {"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}},
      {{"F.Cu", "Odd.Cu", "F.Cu"}, {"F.Cu", "Odd.Cu", "F.Cu"}},
  };
  for (const auto& c : cases) {
    Zone zone;
    zone.layers = c.layers;
    EXPECT_EQ(MakeKeepout(board, zone, RuleArea{}, {}, "fallback").layers, c.expanded) << c.layers[0];
  }
}

TEST(KicadZones, IntakeNamesKeepoutsAndReportsCounts) {
  const std::string area = "(keepout (tracks not_allowed) (vias not_allowed) (pads allowed))";
  // The last footprint zone has a net and a coordinate that is not a number, yet the board still
  // parses: copper zones inside footprints are skipped before their points are read.
  const Board board = ParseBoard(
      "(zone (net 1 \"GND\") (layer \"F.Cu\")" + kSquare + ")"
      "(zone (net 0) (net_name \"\") (layer \"B.Cu\")" + kSquare + ")"
      "(zone (layers \"*.Cu\")" + area + kSquare + ")"
      "(zone (layer \"F.Cu\") (name \"Antenna\") (keepout (footprints not_allowed))" + kSquare + ")"
      "(zone (layer \"F.Cu\")" + area + kSquare + ")"
      "(footprint \"A\" (fp_text reference \"U7\")"
      "  (zone (layer \"F.Cu\") (keepout (tracks not_allowed))" + kSquare + ")"
      "  (zone (layer \"F.Cu\") (name \"Ant\") (keepout)" + kSquare + ")"
      "  (zone (net 1 \"GND\") (layer \"F.Cu\") (polygon (pts (xy bad 0)))))");
  ASSERT_EQ(board.zones.size(), 2U);
  // A zone is labelled by its net name, and one without a net gets a fixed label.
  EXPECT_EQ(board.zones[0].label, "GND");
  EXPECT_EQ(board.zones[1].label, "unnamed zone");
  ASSERT_EQ(board.keepouts.size(), 5U);
  // The number in a label is the keepout's place among all of them, so the named Antenna area uses
  // up 2 and the next unnamed one is 3. Inside a footprint the reference stands in for the number.
  const Names labels = {board.keepouts[0].label, board.keepouts[1].label, board.keepouts[2].label,
                        board.keepouts[3].label, board.keepouts[4].label};
  EXPECT_EQ(labels, (Names{"rule area 1", "rule area Antenna", "rule area 3", "rule area in U7", "rule area Ant"}));
  EXPECT_EQ(board.keepouts[0].layers.size(), 4U);
  EXPECT_EQ(board.keepouts[0].reference, "");
  EXPECT_TRUE(board.keepouts[1].no_footprints);
  EXPECT_FALSE(board.keepouts[1].no_tracks);
  EXPECT_EQ(board.keepouts[3].reference, "U7");
  EXPECT_TRUE(board.keepouts[3].no_tracks);
  EXPECT_FALSE(board.keepouts[3].no_vias);
  EXPECT_EQ(board.keepouts[4].reference, "U7");
  EXPECT_FALSE(board.keepouts[4].no_tracks || board.keepouts[4].no_vias);  // an empty keepout forbids nothing
  EXPECT_EQ(board.keepouts[3].outline.size(), 4U);

  // One summary per kind instead of one issue per zone. Of the five rule areas only Antenna
  // forbids something beyond tracks and vias, hence the 1 in the message.
  ASSERT_EQ(board.issues.size(), 2U);
  EXPECT_EQ(board.issues[0].code, "KICAD_ZONE_READ");
  EXPECT_EQ(board.issues[0].message.substr(0, 2), "2 ");
  EXPECT_EQ(board.issues[1].code, "KICAD_RULE_AREA_READ");
  EXPECT_EQ(board.issues[1].message,
            "5 rule area(s) read as keepouts, honouring their track and via prohibitions; 1 also forbid pads, pours "
            "or footprints, which this router does not place");
}

}  // namespace
}  // namespace router::kicad
