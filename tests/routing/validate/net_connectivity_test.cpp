/*
 * Checks how copper joins the pads of one net, and which track ends are left joined to nothing. A
 * fixture holds a board, a layer stackup and a route preview with two separate pads; a table row's
 * setup function adds copper or alters the pads, and the validator then runs on the result.
 * ValidateNetConnectivity and ValidateTrackEnds append findings to a report that is compared
 * whole, so an extra finding fails a row as surely as a missing one. A seeded random test measures
 * the pad-to-pad rule against the board's own geometry test, and HasConnectionAt, which answers
 * for a single point, is covered last.
 */
#include "routing/validate/net_connectivity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace router::routing {
namespace {

constexpr std::int64_t kMm = 1000000;
constexpr int kNet = 5;

// A 1 mm square, so its copper reaches 500000 from the centre on each axis unless a case reshapes
// it. A type other than "smd" also gets a 0.5 mm drill, which the plated and unplated hole cases
// use.
Pad MakePad(std::string number, Point position, std::vector<std::string> layers, std::string type = "smd",
            int net = kNet) {
  Pad pad;
  pad.number = std::move(number);
  pad.type = std::move(type);
  pad.shape = "rect";
  pad.position = position;
  pad.size = {kMm, kMm};
  pad.layers = std::move(layers);
  pad.net = net;
  if (pad.type != "smd") pad.drill = kMm / 2;
  return pad;
}

// Leaves the part's position and rotation at their defaults, so the cases below can give pad
// positions as board positions.
Footprint Part(std::string reference, std::vector<Pad> pads) {
  Footprint footprint;
  footprint.reference = std::move(reference);
  footprint.layer = "F.Cu";
  footprint.pads = std::move(pads);
  return footprint;
}

// Preview copper names its layer by stackup index, while board copper uses the layer's name. Index
// 1 is the back in the fixture's default stackup, but the back becomes 3 after UseFourLayers.
RouteSegment Segment(Point start, Point end, RoutingLayer layer = 0, int net = kNet) {
  return RouteSegment{start, end, layer, 250000, net};
}

Track BoardTrack(Point start, Point end, std::string layer, int net = kNet) {
  Track track;
  track.start = start;
  track.end = end;
  track.width = 250000;
  track.layer = std::move(layer);
  track.net = net;
  return track;
}

// Unlike the other builders it has no net argument: a board via made here belongs to kNet.
Via BoardVia(Point position) {
  Via via;
  via.position = position;
  via.diameter = 600000;
  via.drill = 300000;
  via.layers = {"F.Cu", "B.Cu"};
  via.net = kNet;
  return via;
}

// Two one-pad parts of net 5 on the front, 10 mm apart, and nothing joining
// them. Cases add copper or reshape the pads.
struct Fixture {
  Board board;
  RoutingStackup stackup;
  RoutePreview preview;

  Fixture() {
    // The stackup member keeps its default, whose indices 0 and 1 match these two layers. A case
    // that changes the layer list has to change both, as UseFourLayers does.
    board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}};
    board.footprints.push_back(Part("R1", {MakePad("1", {0, 0}, {"F.Cu"})}));
    board.footprints.push_back(Part("R2", {MakePad("1", {10 * kMm, 0}, {"F.Cu"})}));
  }
  // The reference points into the footprint vector, so it must not be kept across a push_back
  // there, and it is not valid once the second part has been removed.
  Pad& SecondPad() { return board.footprints[1].pads[0]; }
  void UseFourLayers() {
    board.layers = {{0, "F.Cu", true}, {1, "In1.Cu", true}, {2, "In2.Cu", true}, {31, "B.Cu", true}};
    // The back layer moves from index 1 to index 3, so segments and vias meant to reach it must be
    // written with 3.
    stackup = RoutingStackup({"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}, {});
  }
  // Starts from an empty report on each call, so repeated calls do not accumulate findings.
  [[nodiscard]] std::vector<RoutingIssue> Findings() const {
    RouteValidationReport report;
    ValidateNetConnectivity(stackup, board, preview, kNet, report);
    return report.findings;
  }
};

// The two pad centres and the point halfway between them.
constexpr Point kPadA{0, 0};
constexpr Point kPadB{10 * kMm, 0};
constexpr Point kMiddle{5 * kMm, 0};

// The whole result for a split net: one finding that names the net, with no pads and no conductors
// attached.
const std::vector<RoutingIssue> kDisconnected = {{"ROUTING_TERMINALS_DISCONNECTED", "net 5", {}}};

TEST(NetConnectivity, JoinsPadsThroughEveryKindOfCopper) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    bool joined;
  };
  const std::vector<Case> cases = {
      {"no copper", [](Fixture&) {}, false},
      {"preview segment centre to centre", [](Fixture& f) { f.preview.segments.push_back(Segment(kPadA, kPadB)); },
       true},
      {"segment of another net", [](Fixture& f) { f.preview.segments.push_back(Segment(kPadA, kPadB, 0, 6)); }, false},
      {"segment on the wrong layer", [](Fixture& f) { f.preview.segments.push_back(Segment(kPadA, kPadB, 1)); }, false},
      {"board track", [](Fixture& f) { f.board.tracks.push_back(BoardTrack(kPadA, kPadB, "F.Cu")); }, true},
      {"preview segment beside the net's board copper elsewhere",
       [](Fixture& f) {
         // The second run belongs to the same net but lies 5 mm away from both pads. It must
         // neither break the join made by the preview nor count as a separate group to be
         // reported.
         f.preview.segments.push_back(Segment(kPadA, kPadB));
         f.board.tracks.push_back(BoardTrack({0, 5 * kMm}, {10 * kMm, 5 * kMm}, "F.Cu"));
         f.board.vias.push_back(BoardVia({0, 5 * kMm}));
       },
       true},
      {"board copper elsewhere and a preview reaching one pad",
       [](Fixture& f) {
         // The preview stops halfway to pad B and the board track is 5 mm above it, so nothing
         // bridges the gap.
         f.preview.segments.push_back(Segment(kPadA, kMiddle));
         f.board.tracks.push_back(BoardTrack({0, 5 * kMm}, {10 * kMm, 5 * kMm}, "F.Cu"));
       },
       false},
      {"board track on a layer the stackup lacks",
       [](Fixture& f) { f.board.tracks.push_back(BoardTrack(kPadA, kPadB, "In7.Cu")); }, false},
      // Ends in the pad's copper but away from its centre still join the pad.
      {"segment ending off centre inside both pads",
       [](Fixture& f) {
         // (300000, 200000) is within the 500000 half size on both axes, and the other end lies
         // 300000 short of pad B's centre.
         f.preview.segments.push_back(Segment({300000, 200000}, {10 * kMm - 300000, 0}));
       },
       true},
      // Within 10 um of the edge is not inside the copper.
      {"segment ending at the pad edge",
       [](Fixture& f) {
         // The pad's edge is at 500000, so this end is only 5000 inside it, less than the 10 um
         // margin.
         f.preview.segments.push_back(Segment({495000, 0}, kPadB));
       },
       false},
      // A track ending on the middle of another track joins it (a T).
      {"T onto the middle of a board track",
       [](Fixture& f) {
         // The end at (0, 5 mm) falls between the board track's ends at -2 mm and 10 mm. The last
         // segment then meets that track end to end, which completes the path to pad B.
         f.preview.segments.push_back(Segment(kPadA, {0, 5 * kMm}));
         f.board.tracks.push_back(BoardTrack({-2 * kMm, 5 * kMm}, {10 * kMm, 5 * kMm}, "F.Cu"));
         f.preview.segments.push_back(Segment({10 * kMm, 5 * kMm}, kPadB));
       },
       true},
      // An arc joins only its two ends, not a point along it.
      {"segment meets an arc at its end",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kPadA, {-kMm, 5 * kMm}));
         // Start, middle and end points of the arc: a half circle of 1 mm radius round (0, 5 mm).
         f.preview.arcs.push_back(RouteArc{{-kMm, 5 * kMm}, {0, 6 * kMm}, {kMm, 5 * kMm}, 0, 250000, kNet});
         f.preview.segments.push_back(Segment({kMm, 5 * kMm}, kPadB));
       },
       true},
      {"segment meets an arc at its middle",
       [](Fixture& f) {
         // The segment stops at (0, 6 mm), a point that is really on the arc, but this check joins
         // arcs at their ends only.
         f.preview.segments.push_back(Segment(kPadA, {0, 6 * kMm}));
         f.preview.arcs.push_back(RouteArc{{-kMm, 5 * kMm}, {0, 6 * kMm}, {kMm, 5 * kMm}, 0, 250000, kNet});
         f.preview.segments.push_back(Segment({kMm, 5 * kMm}, kPadB));
       },
       false},
      {"segment meets the chord of an arc",
       [](Fixture& f) {
         // (0, 5 mm) is on the straight line between the arc's ends, where there is no copper.
         // Treating the arc as a segment would wrongly join here.
         f.preview.segments.push_back(Segment(kPadA, {0, 5 * kMm}));
         f.preview.arcs.push_back(RouteArc{{-kMm, 5 * kMm}, {0, 6 * kMm}, {kMm, 5 * kMm}, 0, 250000, kNet});
         f.preview.segments.push_back(Segment({kMm, 5 * kMm}, kPadB));
       },
       false},
      {"plated hole joins its layers",
       [](Fixture& f) {
         // Moving pad B to the back forces the path to change layers at the middle, so the result
         // depends on the hole placed there.
         f.SecondPad().layers = {"B.Cu"};
         f.board.footprints.push_back(Part("J1", {MakePad("1", kMiddle, {"*.Cu"}, "thru_hole")}));
         f.preview.segments.push_back(Segment(kPadA, kMiddle, 0));
         f.preview.segments.push_back(Segment(kMiddle, kPadB, 1));
       },
       true},
      {"unplated hole does not",
       [](Fixture& f) {
         f.SecondPad().layers = {"B.Cu"};
         // Both segments end at the same point on different layers; without plating, sharing the
         // point joins nothing.
         f.board.footprints.push_back(Part("J1", {MakePad("1", kMiddle, {"*.Cu"}, "np_thru_hole")}));
         f.preview.segments.push_back(Segment(kPadA, kMiddle, 0));
         f.preview.segments.push_back(Segment(kMiddle, kPadB, 1));
       },
       false},
      {"jumpered pads of one part",
       [](Fixture& f) {
         // R1 now carries two pads numbered "1", 10 mm apart with no copper between, and R2 is
         // removed. Only the flag joins them, as the next case shows by leaving it out.
         f.board.footprints[0].pads.push_back(MakePad("1", kPadB, {"F.Cu"}));
         f.board.footprints[0].duplicate_pad_numbers_are_jumpers = true;
         f.board.footprints.pop_back();
       },
       true},
      {"same pad numbers without the jumper flag",
       [](Fixture& f) {
         f.board.footprints[0].pads.push_back(MakePad("1", kPadB, {"F.Cu"}));
         f.board.footprints.pop_back();
       },
       false},
      {"overlapping pads",
       [](Fixture& f) {
         // The pads span -500000 to 500000 and -200000 to 800000 in x, so their copper overlaps
         // and no track is needed.
         f.SecondPad().position = {300000, 0};
       },
       true},
      {"overlapping pads on different layers",
       [](Fixture& f) {
         f.SecondPad().position = {300000, 0};
         f.SecondPad().layers = {"B.Cu"};
       },
       false},
      {"preview via between the layers",
       [](Fixture& f) {
         f.SecondPad().layers = {"B.Cu"};
         f.preview.segments.push_back(Segment(kPadA, kMiddle, 0));
         // The last two numbers are the first and last stackup layer the via joins, here front and
         // back.
         f.preview.vias.push_back(RouteVia{kMiddle, 600000, 300000, kNet, 0, 1});
         f.preview.segments.push_back(Segment(kMiddle, kPadB, 1));
       },
       true},
      {"preview via spans only its own layers",
       [](Fixture& f) {
         f.UseFourLayers();
         f.SecondPad().layers = {"B.Cu"};
         f.preview.segments.push_back(Segment(kPadA, kMiddle, 0));
         // With four layers, 0 to 1 ends at In1.Cu. The next segment starts at the via's centre
         // but on layer 3, so the path breaks there.
         f.preview.vias.push_back(RouteVia{kMiddle, 600000, 300000, kNet, 0, 1});
         f.preview.segments.push_back(Segment(kMiddle, kPadB, 3));
       },
       false},
      {"board via spans every layer",
       [](Fixture& f) {
         f.UseFourLayers();
         f.SecondPad().layers = {"B.Cu"};
         f.preview.segments.push_back(Segment(kPadA, kMiddle, 0));
         // This via lists only F.Cu and B.Cu, yet it carries the path from layer 0 to layer 3 of
         // the larger stackup.
         f.board.vias.push_back(BoardVia(kMiddle));
         f.preview.segments.push_back(Segment(kMiddle, kPadB, 3));
       },
       true},
      {"zone fill reaching both pads",
       [](Fixture& f) {
         Zone zone;
         zone.net = kNet;
         zone.layers = {"F.Cu"};
         // The rectangle covers both pads completely. With no fill_layers given, the fill is taken
         // to be on the zone's own layer.
         zone.fills = {{{-kMm, -kMm}, {11 * kMm, -kMm}, {11 * kMm, kMm}, {-kMm, kMm}}};
         f.board.zones.push_back(zone);
       },
       true},
      {"zone fill whose own layer is the back",
       [](Fixture& f) {
         Zone zone;
         zone.net = kNet;
         zone.layers = {"F.Cu"};
         zone.fills = {{{-kMm, -kMm}, {11 * kMm, -kMm}, {11 * kMm, kMm}, {-kMm, kMm}}};
         // A layer given for the fill itself overrides the zone's list, so this copper is on the
         // back and does not touch the front pads.
         zone.fill_layers = {"B.Cu"};
         f.board.zones.push_back(zone);
       },
       false},
      {"unfilled zone outline",
       [](Fixture& f) {
         Zone zone;
         zone.net = kNet;
         zone.layers = {"F.Cu"};
         // The outline covers the pads, but without a fill it holds no copper for this check.
         zone.outline = {{-kMm, -kMm}, {11 * kMm, -kMm}, {11 * kMm, kMm}, {-kMm, kMm}};
         f.board.zones.push_back(zone);
       },
       false},
      // The fill holds a copper end and a via centre, not the pads themselves.
      {"fill joins copper ends and via centres inside it",
       [](Fixture& f) {
         f.SecondPad().layers = {"B.Cu"};
         // The path runs from pad A to a track end at 3 mm, through the fill spanning 2 to 8 mm,
         // into the via at 7 mm, and along the back to pad B. The fill starts 1.5 mm beyond pad
         // A's edge, so the track end and the via centre are what tie it in.
         f.preview.segments.push_back(Segment(kPadA, {3 * kMm, 0}, 0));
         f.preview.vias.push_back(RouteVia{{7 * kMm, 0}, 600000, 300000, kNet, 0, 1});
         f.preview.segments.push_back(Segment({7 * kMm, 0}, kPadB, 1));
         Zone zone;
         zone.net = kNet;
         zone.layers = {"F.Cu"};
         zone.fills = {{{2 * kMm, -kMm}, {8 * kMm, -kMm}, {8 * kMm, kMm}, {2 * kMm, kMm}}};
         f.board.zones.push_back(zone);
       },
       true},
      {"a pad on no stackup layer",
       [](Fixture& f) {
         // The two original pads are joined, so the finding comes from the third. A pad whose
         // layer the stackup does not know still counts as a terminal to be reached.
         f.preview.segments.push_back(Segment(kPadA, kPadB));
         f.board.footprints.push_back(Part("R3", {MakePad("1", {20 * kMm, 0}, {"In5.Cu"})}));
       },
       false},
  };
  for (const Case& c : cases) {
    Fixture fixture;
    c.setup(fixture);
    const std::vector<RoutingIssue> expected = c.joined ? std::vector<RoutingIssue>{} : kDisconnected;
    EXPECT_EQ(fixture.Findings(), expected) << c.name;
  }
}

// Pads far apart are not tested for shared copper at all; the bound that
// skips them must never skip a pair the exact test joins, whatever the
// pads' shapes, sizes, rotations and drill offsets.
TEST(NetConnectivity, PadsJoinExactlyWhenTheyShareCopper) {
  // A fixed seed gives the same 4000 layouts on each run. The raw generator is reduced by hand
  // because the sequence of the standard distributions may differ between library implementations.
  std::mt19937 random(56);
  // Both bounds are included, so high must not be below low.
  const auto between = [&](std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(high - low + 1));
  };
  const char* const shapes[] = {"rect", "circle", "oval", "roundrect", "custom"};
  const auto randomise = [&](Footprint& part) {
    // Replaces the default placement, so the parts lie at most 8 mm apart on each axis and overlap
    // is common. Angles are in thousandths of a degree: 45000 is 45 degrees.
    part.position = {between(-4 * kMm, 4 * kMm), between(-4 * kMm, 4 * kMm)};
    part.rotation = between(0, 359) * 1000;
    Pad& pad = part.pads[0];
    pad.position = {between(-kMm, kMm), between(-kMm, kMm)};
    pad.shape = shapes[between(0, 4)];
    pad.size = {between(kMm / 4, 6 * kMm), between(kMm / 4, 6 * kMm)};
    pad.rotation = between(0, 3) * 45000;
    // About one pad in three has its copper moved off its position, so a distance bound taken from
    // the pad positions alone would be wrong.
    pad.copper_offset = between(0, 2) == 0 ? Point{between(-kMm, kMm), between(-kMm, kMm)} : Point{};
    pad.polygon.clear();
    if (pad.shape == "custom") {
      const std::int64_t w = between(kMm / 2, 5 * kMm);
      const std::int64_t h = between(kMm / 2, 5 * kMm);
      // The outline can reach 5 mm from the pad's origin on each axis, while half of the random
      // size is at most 3 mm. A bound based on the size alone could skip custom pads that do
      // touch.
      pad.polygon = {{-w, -h / 3}, {w, -h}, {w / 2, h}, {-w / 2, h}};
    }
  };
  int shared = 0;
  int apart = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    SCOPED_TRACE(trial);
    Fixture f;
    randomise(f.board.footprints[0]);
    randomise(f.board.footprints[1]);
    // No tracks, vias or zones are added and both pads are on the front, so the net can only be
    // joined by the pads' own copper. The findings must then be empty exactly when this test says
    // they share it.
    const bool shares = f.board.PadsShareCopper(f.board.footprints[0], f.board.footprints[0].pads[0],
                                                f.board.footprints[1], f.SecondPad());
    (shares ? shared : apart) += 1;
    // Ends the run at the first mismatch, with the trial number in the trace to find that layout
    // again.
    ASSERT_EQ(f.Findings().empty(), shares);
  }
  // Both outcomes came up, so the check was not vacuous.
  EXPECT_GT(shared, 100);
  EXPECT_GT(apart, 100);
}

TEST(NetConnectivity, AtMostOneFindingAndNoneBelowTwoPads) {
  Fixture three;
  three.board.footprints.push_back(Part("R3", {MakePad("1", {20 * kMm, 0}, {"F.Cu"})}));
  // Three separate pads make three groups, yet the result is the same single finding as for two.
  EXPECT_EQ(three.Findings(), kDisconnected);

  // One pad of the net, however its copper lies.
  Fixture single;
  // Handing pad B to another net leaves net 5 with one pad, so there is nothing to connect, even
  // with a track running off into empty board.
  single.SecondPad().net = 6;
  single.preview.segments.push_back(Segment({0, 0}, {3 * kMm, 0}));
  EXPECT_TRUE(single.Findings().empty());

  Fixture empty_board;
  empty_board.board.footprints.clear();
  EXPECT_TRUE(empty_board.Findings().empty());

  // The finding is appended after what the report already holds.
  RouteValidationReport report;
  report.findings.push_back({"EARLIER", "x", {}});
  // The list is added to, not replaced: the earlier entry keeps index 0.
  ValidateNetConnectivity(three.stackup, three.board, three.preview, kNet, report);
  ASSERT_EQ(report.findings.size(), 2U);
  EXPECT_EQ(report.findings[1], kDisconnected[0]);
}

// Copper from pad A's centre to a point E: the far end is judged.
TEST(NetConnectivity, TrackEndThatJoinsNothingIsDangling) {
  constexpr Point kEnd{5 * kMm, 5 * kMm};
  // A 2 mm square round kEnd. The filled form reuses the outline as its fill, so the filled and
  // unfilled cases differ in nothing but the presence of copper.
  const auto zone_at_end = [](bool filled) {
    Zone zone;
    zone.net = kNet;
    zone.layers = {"F.Cu"};
    zone.outline = {{4 * kMm, 4 * kMm}, {6 * kMm, 4 * kMm}, {6 * kMm, 6 * kMm}, {4 * kMm, 6 * kMm}};
    if (filled) zone.fills = {zone.outline};
    return zone;
  };
  struct Case {
    const char* name;
    Point end;
    std::function<void(Fixture&)> setup;
    // Passed to ValidateTrackEnds; when true, a zone's outline is enough to hold an end even
    // without a fill.
    bool poured;
    std::vector<Point> dangling;  // ends of the judged segment 0 found dangling
  };
  const std::vector<Case> cases = {
      {"nothing there", kEnd, [](Fixture&) {}, false, {kEnd}},
      {"another segment ends there", kEnd,
       [&](Fixture& f) { f.preview.segments.push_back(Segment(kEnd, kPadB)); }, false, {}},
      {"only another net's copper there", kEnd,
       [&](Fixture& f) { f.preview.segments.push_back(Segment(kEnd, {5 * kMm, 9 * kMm}, 0, 6)); }, false, {kEnd}},
      {"a board track passes through", kEnd,
       [](Fixture& f) { f.board.tracks.push_back(BoardTrack({0, 5 * kMm}, {10 * kMm, 5 * kMm}, "F.Cu")); }, false,
       {}},
      {"a preview segment between two pads passes through", kEnd,
       [](Fixture& f) {
         // The through segment is preview copper as well, so its own ends are judged. This pad
         // holds its start and the next segment its far end; otherwise the row would produce
         // further findings. Board tracks in other rows need no such care, as their loose ends are
         // not reported.
         f.board.footprints.push_back(Part("R3", {MakePad("1", {0, 5 * kMm}, {"F.Cu"})}));
         f.preview.segments.push_back(Segment({0, 5 * kMm}, {10 * kMm, 5 * kMm}));
         f.preview.segments.push_back(Segment({10 * kMm, 5 * kMm}, kPadB));
       },
       false, {}},
      {"an arc from pad B ends there", kEnd,
       [&](Fixture& f) { f.preview.arcs.push_back(RouteArc{kEnd, {8 * kMm, 4 * kMm}, kPadB, 0, 250000, kNet}); },
       false, {}},
      {"a board arc bulges through it", kEnd,
       [&](Fixture& f) {
         // The arc's given middle point is the judged end itself, and its loose ends at (4, 4) and
         // (6, 4) mm are not reported.
         f.board.track_arcs.push_back(
             TrackArc{{4 * kMm, 4 * kMm}, kEnd, {6 * kMm, 4 * kMm}, 250000, "F.Cu", kNet, ""});
       },
       false, {}},
      // On the circle of radius 5 mm round (5, 0) mm, whose top is the end:
      // the arc's ends and middle all lie below it.
      {"a board arc bulges through it beyond its ends and middle", kEnd,
       [&](Fixture& f) {
         // All three given points fit the circle: 3 and 4 mm or 4 and 3 mm from (5, 0) give a 5 mm
         // radius. The end at (5, 5) mm is found only by following the curve between the points.
         f.board.track_arcs.push_back(
             TrackArc{{2 * kMm, 4 * kMm}, {8 * kMm, 4 * kMm}, {9 * kMm, 3 * kMm}, 250000, "F.Cu", kNet, ""});
       },
       false, {}},
      {"a preview via stands there", kEnd,
       [&](Fixture& f) { f.preview.vias.push_back(RouteVia{kEnd, 800000, 400000, kNet, 0, 1}); }, false, {}},
      {"a board via stands there", kEnd, [&](Fixture& f) { f.board.vias.push_back(BoardVia(kEnd)); }, false, {}},
      {"inside pad B's copper, off its centre", {10 * kMm + 200000, 100000}, [](Fixture&) {}, false, {}},
      {"in the copper a drill offset moves off pad B's hole", {10 * kMm, 2 * kMm},
       [](Fixture& f) {
         // The copper now spans 1.5 to 2.5 mm in y, so the end at (10, 2) mm lies in it although
         // it is 2 mm away from the pad's position.
         f.SecondPad().copper_offset = {0, 2 * kMm};
         f.SecondPad().unsupported = true;
       },
       false, {}},
      {"a fill of the net holds it", kEnd, [&](Fixture& f) { f.board.zones.push_back(zone_at_end(true)); }, false,
       {}},
      {"an unfilled zone holds it", kEnd, [&](Fixture& f) { f.board.zones.push_back(zone_at_end(false)); }, false,
       {kEnd}},
      {"an unfilled zone of a poured net holds it", kEnd,
       [&](Fixture& f) { f.board.zones.push_back(zone_at_end(false)); }, true, {}},
      {"a net of one pad", kEnd, [](Fixture& f) { f.SecondPad().net = 6; }, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    // Added before the setup runs, so the judged segment has index 0, the number written into the
    // expected finding. A setup has to append to the segments and not replace them.
    fixture.preview.segments.push_back(Segment(kPadA, c.end));
    c.setup(fixture);
    RouteValidationReport report;
    ValidateTrackEnds(fixture.stackup, fixture.board, fixture.preview, kNet, c.poured, report);
    std::vector<RoutingIssue> expected;
    for (const Point end : c.dangling) {
      // For kEnd the detail reads "0 at (5000000,5000000)": the segment's index, then the loose
      // point in nanometres.
      expected.push_back({"ROUTING_TRACK_END_DANGLING",
                          "0 at (" + std::to_string(end.x) + "," + std::to_string(end.y) + ")",
                          {{ConductorKind::Segment, 0}}});
    }
    EXPECT_EQ(report.findings, expected);
  }
}

// Copper going up from pad A. The stubs KiCad reports as dangling tracks
// are copper that doubles back over a piece, lies inside one or has no
// length: none of that joins the end it touches. Copper that carries on past
// an end it overlaps does join it.
TEST(NetConnectivity, CopperThatDoublesBackOrHasNoLengthLeavesAnEndDangling) {
  // Halfway along the straight line from pad A to kQ, so pieces drawn between these three points
  // overlap exactly.
  constexpr Point kM{0, 1500000};
  constexpr Point kQ{0, 3 * kMm};
  constexpr Point kR{5 * kMm, 3 * kMm};
  constexpr Point kInsidePadB{10 * kMm + 200000, 100000};
  constexpr Point kAbovePadB{10 * kMm, 5 * kMm};
  struct End {
    std::string item;  // "2", "arc 0"
    Point at;
  };
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    // Listed in the order the findings come out: by item, and within one item its start before its
    // end. A fold from kQ to kM therefore lists kQ first.
    std::vector<End> dangling;
  };
  // Captures the list by value, because the temporary passed in is gone when the setup runs. It
  // replaces the preview's segments entirely, so a segment's place in the list is the index used
  // in the expected rows.
  const auto segments = [](std::vector<RouteSegment> list) {
    return [list](Fixture& f) { f.preview.segments = list; };
  };
  const std::vector<Case> cases = {
      {"a spur out and back over itself", segments({Segment(kPadA, kM), Segment(kM, kQ), Segment(kQ, kM)}),
       {{"1", kQ}, {"2", kQ}}},
      {"the same track both ways", segments({Segment(kPadA, kQ), Segment(kQ, kPadA)}), {{"0", kQ}, {"1", kQ}}},
      {"a fold back half way", segments({Segment(kPadA, kQ), Segment(kQ, kM)}),
       {{"0", kQ}, {"1", kQ}, {"1", kM}}},
      {"a piece inside another, ending on its middle", segments({Segment(kPadA, kQ), Segment(kM, kPadA)}),
       {{"0", kQ}, {"1", kM}}},
      {"an overlap that carries on past the end",
       segments({Segment(kPadA, kQ), Segment(kM, {0, 4500000}), Segment({0, 4500000}, {10 * kMm, 4500000}),
                 Segment({10 * kMm, 4500000}, kPadB)}),
       {}},
      {"a straight run in two pieces", segments({Segment(kPadA, kM), Segment(kM, kQ)}), {{"1", kQ}}},
      {"the same track both ways, carried on",
       segments({Segment(kPadA, kM), Segment(kM, kPadA), Segment(kM, {10 * kMm, 1500000}),
                 Segment({10 * kMm, 1500000}, kPadB)}),
       {}},
      {"a track of no length on a pad centre", segments({Segment(kPadA, kPadA)}), {{"0", kPadA}}},
      {"a track of no length where a run ends", segments({Segment(kPadA, kQ), Segment(kQ, kQ)}),
       {{"0", kQ}, {"1", kQ}}},
      {"an arc and its reverse",
       [&](Fixture& f) {
         // A half circle of 1.5 mm radius round kM and the same curve run backwards. Both touch at
         // kQ, but each only retraces the other, so neither holds the other's end.
         f.preview.arcs = {RouteArc{kPadA, {1500000, 1500000}, kQ, 0, 250000, kNet},
                           RouteArc{kQ, {1500000, 1500000}, kPadA, 0, 250000, kNet}};
       },
       {{"arc 0", kQ}, {"arc 1", kQ}}},
      {"a via that does not reach the layer",
       [&](Fixture& f) {
         f.UseFourLayers();
         f.preview.segments = {Segment(kPadA, kQ, 0), Segment(kQ, kR, 3)};
         // The via at kQ spans all four layers and joins the two segments. The one at kR ends at
         // layer 1, so the segment arriving there on layer 3 stays loose even though it ends on
         // the via's centre.
         f.preview.vias = {RouteVia{kQ, 800000, 400000, kNet, 0, 3}, RouteVia{kR, 800000, 400000, kNet, 0, 1}};
       },
       {{"1", kR}}},
      {"copper of the net ending there on another layer", segments({Segment(kPadA, kQ, 0), Segment(kQ, kR, 1)}),
       {{"0", kQ}, {"1", kQ}, {"1", kR}}},
      {"inside a pad's outline, off its layer",
       [&](Fixture& f) {
         // The first segment starts at (10.2, 0.1) mm, within pad B's outline but on the back,
         // while the pad is on the front. Its other end is held by the via, which leads up to the
         // segment that does reach the pad.
         f.preview.segments = {Segment(kInsidePadB, kAbovePadB, 1), Segment(kAbovePadB, kPadB, 0)};
         f.preview.vias = {RouteVia{kAbovePadB, 800000, 400000, kNet, 0, 1}};
       },
       {{"0", kInsidePadB}}},
      {"the centre of an unplated hole of the net",
       [&](Fixture& f) {
         // The hole carries net 5 and the track ends on its exact centre, but without plating it
         // gives the track nothing to join.
         f.board.footprints.push_back(Part("H1", {MakePad("", kR, {"*.Cu"}, "np_thru_hole")}));
         f.preview.segments = {Segment(kPadA, kR)};
       },
       {{"0", kR}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    c.setup(fixture);
    RouteValidationReport report;
    ValidateTrackEnds(fixture.stackup, fixture.board, fixture.preview, kNet, false, report);
    std::vector<RoutingIssue> expected;
    for (const End& end : c.dangling) {
      // Searching backwards from position 0 can match only at the start of the string, so this is
      // a prefix test. "arc 0" then yields index 0 from its fifth character on, and "2" is read
      // directly as a segment index.
      const bool arc = end.item.rfind("arc ", 0) == 0;
      const std::uint64_t index = std::stoull(arc ? end.item.substr(4) : end.item);
      expected.push_back({"ROUTING_TRACK_END_DANGLING",
                          end.item + " at (" + std::to_string(end.at.x) + "," + std::to_string(end.at.y) + ")",
                          {{arc ? ConductorKind::Arc : ConductorKind::Segment, index}}});
    }
    EXPECT_EQ(report.findings, expected);
  }
}

// This query is narrower than the net checks: copper that would join pads there, such as board
// tracks, vias, arc ends or the off-centre part of a pad, gives false here.
TEST(NetConnectivity, HasConnectionAtLooksOnlyAtSegmentEndsAndPadCentres) {
  // Each added piece lies clear of the others and of the two pads, so a row's point can match only
  // the item it names.
  Fixture f;
  f.preview.segments.push_back(Segment({0, 5 * kMm}, {4 * kMm, 5 * kMm}));
  f.preview.arcs.push_back(RouteArc{{-kMm, 7 * kMm}, {0, 8 * kMm}, {kMm, 7 * kMm}, 0, 250000, kNet});
  f.board.tracks.push_back(BoardTrack({20 * kMm, 0}, {25 * kMm, 0}, "F.Cu"));
  f.board.vias.push_back(BoardVia({30 * kMm, 0}));
  struct Case {
    const char* name;
    Point point;
    RoutingLayer layer;
    int net;
    bool connected;
  };
  // The point has to match exactly: 100000 off pad B's centre is well inside its 500000 half size
  // and still does not count. Layer and net must agree as well.
  const Case cases[] = {
      {"segment start", {0, 5 * kMm}, 0, kNet, true},
      {"segment end", {4 * kMm, 5 * kMm}, 0, kNet, true},
      {"middle of a segment", {2 * kMm, 5 * kMm}, 0, kNet, false},
      {"segment end on another layer", {0, 5 * kMm}, 1, kNet, false},
      {"segment end of another net", {0, 5 * kMm}, 0, 6, false},
      {"pad centre", {10 * kMm, 0}, 0, kNet, true},
      {"pad centre on a layer the pad is not on", {10 * kMm, 0}, 1, kNet, false},
      {"inside the pad, off centre", {10 * kMm + 100000, 0}, 0, kNet, false},
      {"arc end", {-kMm, 7 * kMm}, 0, kNet, false},
      {"board track end", {20 * kMm, 0}, 0, kNet, false},
      {"board via", {30 * kMm, 0}, 0, kNet, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasConnectionAt(f.stackup, f.board, f.preview, c.point, c.layer, c.net), c.connected) << c.name;
  }
}

}  // namespace
}  // namespace router::routing
