/*
 * Checks how copper may meet a surface-mount pad by running ValidateSurfacePadCoupling on a small
 * board and comparing the whole list of findings, texts and order included. Each table row starts
 * from a fresh Fixture, lets its setup function change the board, preview, scope or rule, and then
 * calls Findings. Entry findings concern copper on a layer the pad is on; mismatch findings
 * concern a loose end at the pad's centre on a layer it is not on. The entry table is run again
 * among pieces of other nets, to show that the result does not depend on how pieces are looked up.
 */
#include "routing/validate/surface_pad_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace router::routing {
namespace {

// Coordinates are in nanometres, so 22 * kMm is the 22000000 seen in the finding texts.
constexpr std::int64_t kMm = 1000000;
constexpr int kNet = 5;

// The position is relative to the footprint's, not to the board: {2 mm, 0} in a part at (20 mm, 20
// mm) puts the centre at (22 mm, 20 mm). The size is 1 mm by 0.6 mm.
Pad SmdPad(std::string number, Point position, std::vector<std::string> layers = {"F.Cu"}, int net = kNet) {
  Pad pad;
  pad.number = std::move(number);
  pad.type = "smd";
  pad.shape = "rect";
  pad.position = position;
  pad.size = {kMm, 600000};
  pad.layers = std::move(layers);
  pad.net = net;
  return pad;
}

// Route pieces give their layer as an index: 0 is reported as F.Cu and 1 as B.Cu, although the
// board below lists B.Cu with id 31. Board tracks use the layer's name instead.
RouteSegment Segment(Point start, Point end, RoutingLayer layer = 0, int net = kNet) {
  return RouteSegment{start, end, layer, 200000, net};
}

Track BoardTrack(Point start, Point end, std::string layer) {
  Track track;
  track.start = start;
  track.end = end;
  track.width = 200000;
  track.layer = std::move(layer);
  track.net = kNet;
  return track;
}

Via BoardVia(Point position, int net) {
  Via via;
  via.position = position;
  via.net = net;
  return via;
}

// U3 at (20 mm, 20 mm) with pad 7 of net 5 2 mm to the right of the origin,
// so its principal exit runs along +x from its centre C = (22 mm, 20 mm); the
// pad spans x 21.5..22.5 mm and y 19.7..20.3 mm. Three more pads of other
// nets make four copper pads, too many for side exits under the default rule.
const Point kC{22 * kMm, 20 * kMm};

// Holds everything one validation call reads, by value, so a copy can be changed without touching
// the fixture it came from.
struct Fixture {
  Board board;
  RoutingStackup stackup;
  // Only net 5 is in scope, so the three pads of net 6 count toward the size of the part but are
  // not judged themselves.
  RoutingScope scope{{kNet}, {}};
  RoutePreview preview;
  SmdExitRule rule;
  bool join_package_pins = false;
  std::int64_t tolerance_nm = 2;

  Fixture() {
    board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}};
    Footprint part;
    part.reference = "U3";
    part.layer = "F.Cu";
    part.position = {20 * kMm, 20 * kMm};
    // Pad 7 has to stay first, because PadUnderTest picks it by index.
    part.pads = {SmdPad("7", {2 * kMm, 0}), SmdPad("8", {-2 * kMm, 0}, {"F.Cu"}, 6),
                 SmdPad("1", {-2 * kMm, 3 * kMm}, {"F.Cu"}, 6), SmdPad("2", {2 * kMm, 3 * kMm}, {"F.Cu"}, 6)};
    board.footprints.push_back(std::move(part));
  }
  // The reference points into the pad vector, so adding a pad to this footprint can invalidate it;
  // call this again instead of keeping the result.
  Pad& PadUnderTest() { return board.footprints[0].pads[0]; }
  // Uses a new report for each call, so a test can change the fixture and call again without
  // earlier findings piling up.
  [[nodiscard]] std::vector<RoutingIssue> Findings() const {
    RouteValidationReport report;
    ValidateSurfacePadCoupling(board, stackup, scope, preview, report, rule, join_package_pins, tolerance_nm);
    return report.findings;
  }
};

RoutingIssue Entry(const std::string& detail) { return {"ROUTING_SMD_PAD_ENTRY", detail, {}}; }
RoutingIssue Mismatch(const std::string& detail) { return {"ROUTING_SMD_PAD_LAYER_MISMATCH", detail, {}}; }

const Point kOut{25 * kMm, 20 * kMm};        // beyond the pad along its principal axis
const Point kInside{22200000, 20 * kMm};     // inside the pad on the axis
const Point kOffCentre{22300000, 20 * kMm};  // in the pad's copper, away from the centre

TEST(SurfacePadCoupling, EntryFaultsAndTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    std::vector<RoutingIssue> expected;
  };
  const std::vector<Case> cases = {
      {"straight out along the axis", [](Fixture& f) { f.preview.segments.push_back(Segment(kC, kOut)); }, {}},
      {"a second straight piece continuing the neck",
       [](Fixture& f) {
         // This piece is drawn toward the centre, so the walk has to follow it from its end to its
         // start. Two ends meet at kInside, which makes it neither a dead end nor a branch, and
         // the path carries on straight to kOut.
         f.preview.segments.push_back(Segment(kInside, kC));
         f.preview.segments.push_back(Segment(kInside, kOut));
       },
       {}},
      {"inward end allowed by either_end",
       [](Fixture& f) {
         // Leaves along the axis but toward the part's origin at x = 20 mm. The default rule
         // accepts this; the next row turns either_end off and gets a finding for the same track.
         f.preview.segments.push_back(Segment(kC, {19 * kMm, 20 * kMm}));
       },
       {}},
      {"inward end refused without either_end",
       [](Fixture& f) {
         f.rule.either_end = false;
         f.preview.segments.push_back(Segment(kC, {19 * kMm, 20 * kMm}));
       },
       {Entry("U3:7 on F.Cu: the neck leaves off its axis: (22000000,20000000) (19000000,20000000)")}},
      {"ends inside the pad",
       [](Fixture& f) { f.preview.segments.push_back(Segment(kC, kInside)); },
       {Entry("U3:7 on F.Cu: copper ends inside the pad at (22200000,20000000)")}},
      {"branches inside the pad",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kC, kInside));
         f.preview.segments.push_back(Segment(kInside, kOut));
         // The third piece gives the walk two ways on from kInside, one along the axis and one
         // sideways, and the fault is the branch itself, not either direction.
         f.preview.segments.push_back(Segment(kInside, {22200000, 23 * kMm}));
       },
       {Entry("U3:7 on F.Cu: copper branches inside the pad at (22200000,20000000)")}},
      {"sideways out of a four-pad part",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kC, {22 * kMm, 17 * kMm}));
       },
       {Entry("U3:7 on F.Cu: the neck leaves off its axis: (22000000,20000000) (22000000,17000000)")}},
      {"sideways allowed on a part of at most side_exit_pads pads",
       [](Fixture& f) {
         // U3 has four pads, so a limit of 4 just admits it: the limit is inclusive.
         f.rule.side_exit_pads = 4;
         f.preview.segments.push_back(Segment(kC, {22 * kMm, 17 * kMm}));
       },
       {}},
      // The walk follows the copper out of the pad and reports the whole bent path.
      {"bends inside the pad before leaving",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kC, kInside));
         f.preview.segments.push_back(Segment(kInside, {22200000, 17 * kMm}));
       },
       {Entry("U3:7 on F.Cu: the neck leaves off its axis: (22000000,20000000) (22200000,20000000) "
              "(22200000,17000000)")}},
      {"arc at the centre beside a clean straight exit",
       [](Fixture& f) {
         // The straight exit is fine by itself, so the finding shows that an arc at the centre is
         // a fault even when another piece leaves correctly.
         f.preview.segments.push_back(Segment(kC, kOut));
         f.preview.arcs.push_back(RouteArc{kC, {23 * kMm, 21 * kMm}, {24 * kMm, 20 * kMm}, 0, 200000, kNet});
       },
       {Entry("U3:7 on F.Cu: an arc leaves the centre")}},
      {"only the first fault is reported",
       [](Fixture& f) {
         // Both the dead end at kInside and the arc would be faults alone, as rows above show. The
         // pad yields one finding on this layer, and the dead end comes before the arc.
         f.preview.segments.push_back(Segment(kC, kInside));
         f.preview.arcs.push_back(RouteArc{kC, {23 * kMm, 21 * kMm}, {24 * kMm, 20 * kMm}, 0, 200000, kNet});
       },
       {Entry("U3:7 on F.Cu: copper ends inside the pad at (22200000,20000000)")}},
      {"reaches only off centre",
       [](Fixture& f) { f.preview.segments.push_back(Segment(kOffCentre, kOut)); },
       {Entry("U3:7 on F.Cu: copper reaches the pad only away from its centre, at (22300000,20000000)")}},
      {"an arc reaching only off centre",
       [](Fixture& f) {
         f.preview.arcs.push_back(RouteArc{kOffCentre, {23 * kMm, 21 * kMm}, {24 * kMm, 20 * kMm}, 0, 200000, kNet});
       },
       {Entry("U3:7 on F.Cu: copper reaches the pad only away from its centre, at (22300000,20000000)")}},
      {"a straight piece passing over the centre reaches it",
       [](Fixture& f) {
         // Runs from x = 21 mm to 25 mm, so both ends lie outside the pad and the centre is
         // touched only by the middle of the track.
         f.preview.segments.push_back(Segment({21 * kMm, 20 * kMm}, kOut));
       },
       {}},
      {"a custom pad is reached anywhere well inside its polygon",
       [](Fixture& f) {
         f.PadUnderTest().shape = "custom";
         // The anchor covers x 21.85 to 22.15 mm only, so the contact at 22.3 mm lies outside it.
         // It is accepted because the polygon, given relative to the pad's centre, reaches out to
         // 22.5 mm.
         f.PadUnderTest().size = {300000, 300000};  // the anchor
         f.PadUnderTest().polygon = {{-500000, -300000}, {500000, -300000}, {500000, 300000}, {-500000, 300000}};
         f.preview.segments.push_back(Segment(kOffCentre, kOut));
       },
       {}},
      {"a board track reaching the centre clears the contact",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kOffCentre, kOut));
         // Existing board copper counts toward reaching the centre, but it is not held to the exit
         // rule: this track leaves sideways and raises nothing.
         f.board.tracks.push_back(BoardTrack(kC, {22 * kMm, 17 * kMm}, "F.Cu"));
       },
       {}},
      {"a board track on the other layer does not",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kOffCentre, kOut));
         // On the back layer the track cannot supply the missing front contact, and its single end
         // at the centre is a loose end there. The row therefore expects two findings, the entry
         // one first.
         f.board.tracks.push_back(BoardTrack(kC, {22 * kMm, 17 * kMm}, "B.Cu"));
       },
       {Entry("U3:7 on F.Cu: copper reaches the pad only away from its centre, at (22300000,20000000)"),
        Mismatch("U3:7 on B.Cu")}},
      {"board copper alone never raises the reach fault",
       [](Fixture& f) { f.board.tracks.push_back(BoardTrack(kOffCentre, kOut, "F.Cu")); },
       {}},
      {"an end within the tolerance counts as at the centre",
       [](Fixture& f) {
         // The end is off by 2 nm on both axes, about 2.83 nm in a straight line, and still passes
         // at the default tolerance of 2, so the limit is not a straight-line distance.
         f.preview.segments.push_back(Segment({22000002, 19999998}, {25 * kMm, 19999998}));
       },
       {}},
      {"just beyond the tolerance it does not",
       [](Fixture& f) {
         f.tolerance_nm = 1;
         f.preview.segments.push_back(Segment({22000002, 19999998}, {25 * kMm, 19999998}));
       },
       {Entry("U3:7 on F.Cu: copper reaches the pad only away from its centre, at (22000002,19999998)")}},
      // Copper at the centre of an overlapping same-net pad reaches a centre.
      {"contact at an overlapping same-net pad's centre",
       [](Fixture& f) {
         Footprint other;
         other.reference = "U4";
         other.layer = "F.Cu";
         other.position = {20 * kMm, 20 * kMm};
         // This pad's centre is at 20 + 2.3 = 22.3 mm, exactly kOffCentre. The contact that is off
         // centre for pad 7 is therefore at the centre of a pad of the same net.
         other.pads = {SmdPad("1", {2300000, 0})};
         f.board.footprints.push_back(std::move(other));
         f.preview.segments.push_back(Segment(kOffCentre, kOut));
       },
       {}},
      {"a through-hole pad is not judged",
       [](Fixture& f) {
         f.PadUnderTest().type = "thru_hole";
         f.preview.segments.push_back(Segment(kC, kInside));
       },
       {}},
      {"a pad at the footprint origin is not judged",
       [](Fixture& f) {
         // Moving the part by 2 mm and the pad back by as much leaves the centre at kC. The dead
         // end is still there, but a pad at the origin has no outward direction to judge an exit
         // by.
         f.board.footprints[0].position = {22 * kMm, 20 * kMm};
         f.PadUnderTest().position = {0, 0};
         f.preview.segments.push_back(Segment(kC, kInside));
       },
       {}},
      {"a net outside the scope is not judged",
       [](Fixture& f) {
         f.scope.net_ids = {6};
         f.preview.segments.push_back(Segment(kC, kInside));
       },
       {}},
      {"a pad on two layers is judged on each",
       [](Fixture& f) {
         // Layers are judged separately and findings follow the order of the pad's layer list,
         // front before back.
         f.PadUnderTest().layers = {"F.Cu", "B.Cu"};
         f.preview.segments.push_back(Segment(kC, kInside, 0));
         f.preview.segments.push_back(Segment(kC, kInside, 1));
       },
       {Entry("U3:7 on F.Cu: copper ends inside the pad at (22200000,20000000)"),
        Entry("U3:7 on B.Cu: copper ends inside the pad at (22200000,20000000)")}},
  };
  for (const Case& c : cases) {
    Fixture fixture;
    c.setup(fixture);
    EXPECT_EQ(fixture.Findings(), c.expected) << c.name;
    // Another net's pieces at the centre, before each of the net's own,
    // change nothing: each pad reads only its own net's pieces, in order.
    // Enough pieces and judged pads that the preview is indexed, not walked.
    RoutePreview mixed;
    // The foreign dead end sits right at the pad's centre and comes first each time, so a lookup
    // that ignored the net would pick it up and change the findings.
    for (const RouteSegment& segment : fixture.preview.segments) {
      mixed.segments.push_back(Segment(kC, kInside, 0, 6));
      mixed.segments.push_back(segment);
    }
    for (const RouteArc& arc : fixture.preview.arcs) {
      mixed.arcs.push_back(RouteArc{kC, {23 * kMm, 21 * kMm}, {24 * kMm, 20 * kMm}, 0, 200000, 6});
      mixed.arcs.push_back(arc);
    }
    for (std::int64_t k = 0; k < 40; ++k) mixed.segments.push_back(Segment({60 * kMm, k * kMm}, {70 * kMm, k * kMm}, 0, 6));
    // Twelve more pads to judge, far from U3 and without any copper, so they raise the number of
    // judged pads but add no findings.
    for (std::int64_t k = 0; k < 12; ++k) {
      Footprint far;
      far.reference = "R" + std::to_string(k);
      far.layer = "F.Cu";
      far.position = {80 * kMm, 4 * k * kMm};
      far.pads = {SmdPad("1", {2 * kMm, 0}, {"F.Cu"}, 7)};
      fixture.board.footprints.push_back(std::move(far));
    }
    fixture.scope.net_ids.push_back(7);
    for (const bool indexed : {false, true}) {
      Fixture walked_or_indexed = fixture;
      // Net 7 was appended last, so this removes exactly that net and the twelve far pads are no
      // longer judged. The preview is the same in both passes.
      if (!indexed) walked_or_indexed.scope.net_ids.pop_back();
      walked_or_indexed.preview = mixed;
      EXPECT_EQ(walked_or_indexed.Findings(), c.expected) << c.name << ", among another net's pieces, " << indexed;
    }
  }
}

TEST(SurfacePadCoupling, PackagePinJoinsAreNotWalked) {
  // Pads 7 and 9 of net 5 side by side in U3, joined by one straight track
  // across the principal axis.
  Fixture f;
  // Pad 9 is centred at (22 mm, 21 mm), 1 mm above pad 7 and not overlapping it. It also makes
  // five copper pads, still too many for a side exit.
  f.board.footprints[0].pads.push_back(SmdPad("9", {2 * kMm, 1 * kMm}));
  f.preview.segments.push_back(Segment(kC, {22 * kMm, 21 * kMm}));

  // One track gives two findings, since each pad walks it from its own centre; the two paths list
  // the same points in opposite order.
  const std::vector<RoutingIssue> walked = {
      Entry("U3:7 on F.Cu: the neck leaves off its axis: (22000000,20000000) (22000000,21000000)"),
      Entry("U3:9 on F.Cu: the neck leaves off its axis: (22000000,21000000) (22000000,20000000)")};
  EXPECT_EQ(f.Findings(), walked);

  f.join_package_pins = true;
  EXPECT_TRUE(f.Findings().empty());

  // Only a join between two pads of one footprint is spared. (U4 has a
  // single pad, so its pad may be left sideways.)
  f.board.footprints[0].pads.pop_back();
  // U4 puts its pad where pad 9 of U3 was, so the copper is unchanged and only the owner of the
  // far pad differs. join_package_pins is still on, yet pad 7's finding comes back.
  Footprint other;
  other.reference = "U4";
  other.layer = "F.Cu";
  other.position = {20 * kMm, 20 * kMm};
  other.pads = {SmdPad("9", {2 * kMm, 1 * kMm})};
  f.board.footprints.push_back(std::move(other));
  EXPECT_EQ(f.Findings(), std::vector<RoutingIssue>{walked[0]});
}

TEST(SurfacePadCoupling, LayerMismatchForALooseEndOnTheWrongSide) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    bool mismatch;
  };
  const std::vector<Case> cases = {
      {"one back track ending at the centre", [](Fixture& f) { f.preview.segments.push_back(Segment(kC, kOut, 1)); },
       true},
      {"one board track on the back", [](Fixture& f) { f.board.tracks.push_back(BoardTrack(kC, kOut, "B.Cu")); }, true},
      {"one back arc ending at the centre",
       [](Fixture& f) {
         f.preview.arcs.push_back(RouteArc{kC, {23 * kMm, 21 * kMm}, {24 * kMm, 20 * kMm}, 1, 200000, kNet});
       },
       true},
      {"two back tracks ending there",
       [](Fixture& f) {
         // Two ends meeting at the centre form a joint between back tracks, so neither counts as
         // loose.
         f.preview.segments.push_back(Segment(kC, kOut, 1));
         f.preview.segments.push_back(Segment(kC, {22 * kMm, 17 * kMm}, 1));
       },
       false},
      {"a back track passing through",
       [](Fixture& f) {
         // The centre lies in the middle of this track, from x = 21 mm to 25 mm, so no end stops
         // there.
         f.preview.segments.push_back(Segment({21 * kMm, 20 * kMm}, kOut, 1));
       },
       false},
      {"a track of another net", [](Fixture& f) { f.preview.segments.push_back(Segment(kC, kOut, 1, 6)); }, false},
      {"a same-net via at the centre",
       [](Fixture& f) {
         // A via of the net joins the back track to the pad's own layer, so the end is connected.
         // The row with a via of net 6 shows that position alone is not enough.
         f.preview.segments.push_back(Segment(kC, kOut, 1));
         f.preview.vias.push_back(RouteVia{kC, 600000, 300000, kNet, 0, 1});
       },
       false},
      {"a same-net board via at the centre",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kC, kOut, 1));
         f.board.vias.push_back(BoardVia(kC, kNet));
       },
       false},
      {"a via of another net at the centre",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kC, kOut, 1));
         f.preview.vias.push_back(RouteVia{kC, 600000, 300000, 6, 0, 1});
       },
       true},
      // The board's copper is read by net and layer: only the pad's own net
      // on the layer in question counts, or exempts.
      {"a board track of another net on the back",
       [](Fixture& f) {
         f.board.tracks.push_back(BoardTrack(kC, kOut, "B.Cu"));
         f.board.tracks.back().net = 6;
       },
       false},
      {"a board track of the net on the front beside a back one",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kC, kOut, 1));
         // The front track ends on the pad's own layer, so it does not pair up with the back one,
         // which remains a single loose end.
         f.board.tracks.push_back(BoardTrack(kC, {22 * kMm, 17 * kMm}, "F.Cu"));
       },
       true},
      {"a second back end on the board",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kC, kOut, 1));
         // Ends from the preview and from the board are counted together: one of each makes two,
         // as with two back tracks in the preview.
         f.board.tracks.push_back(BoardTrack(kC, {22 * kMm, 17 * kMm}, "B.Cu"));
       },
       false},
      {"a board arc of the net on the back",
       [](Fixture& f) {
         TrackArc arc;
         arc.start = kC;
         arc.mid = {23 * kMm, 21 * kMm};
         arc.end = {24 * kMm, 20 * kMm};
         arc.width = 200000;
         arc.layer = "B.Cu";
         arc.net = kNet;
         f.board.track_arcs.push_back(arc);
       },
       true},
      {"a board via of another net at the centre",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kC, kOut, 1));
         f.board.vias.push_back(BoardVia(kC, 6));
       },
       true},
      {"a back pad of another net covering the centre",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kC, kOut, 1));
         // Spans x 21.7 to 22.7 mm on the back, so it covers the centre at 22 mm, but a pad of net
         // 6 gives a net 5 track nothing to connect to.
         f.board.footprints[0].pads.push_back(SmdPad("9", {2200000, 0}, {"B.Cu"}, 6));
       },
       true},
      {"a same-net back pad covering the centre",
       [](Fixture& f) {
         f.preview.segments.push_back(Segment(kC, kOut, 1));
         // The same pad on net 5 gives the back track something to end on. The track also passes
         // over this pad's centre at 22.2 mm, so the new pad raises no entry finding of its own.
         f.board.footprints[0].pads.push_back(SmdPad("9", {2200000, 0}, {"B.Cu"}));
       },
       false},
  };
  for (const Case& c : cases) {
    Fixture fixture;
    c.setup(fixture);
    // The whole list is compared, so rows without a mismatch also require that no entry finding
    // appears, and rows with one allow nothing beside it.
    const std::vector<RoutingIssue> expected =
        c.mismatch ? std::vector<RoutingIssue>{Mismatch("U3:7 on B.Cu")} : std::vector<RoutingIssue>{};
    EXPECT_EQ(fixture.Findings(), expected) << c.name;
  }
}

}  // namespace
}  // namespace router::routing
