/*
 * Feeds small hand-built boards and proposed copper to ValidateRoutePreview and checks the
 * findings that come back, mostly by exact code, detail, conductors and order. The helpers supply
 * a bare board, a config whose stackup is taken from that board, and short forms for segments and
 * vias; a test then adds just the copper or rules it needs. Where RebuildDerivedData is called, it
 * comes after the last change to that board's pads or copper. Several tests send one input through
 * different overloads, with a held geometry, a focus or a threaded run, and require equal
 * findings, so the order of findings matters too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "board_fixtures.h"
#include "routing/legality/routing_geometry.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {
namespace {

// Coordinates and sizes are integer nanometres, so this is one millimetre; bare literals such as
// 250000 for a track width are in the same unit.
constexpr std::int64_t kMm = 1'000'000;

// Goes through whole micrometres: the product is cut to an integer before the last factor of 1000,
// so 20.3 becomes 20300 and then 20300000, and anything finer than a micrometre is dropped. A test
// that needs nanometre placement has to build its Point directly.
Point At(double x_mm, double y_mm) {
  return {static_cast<std::int64_t>(x_mm * 1000.0) * 1000, static_cast<std::int64_t>(y_mm * 1000.0) * 1000};
}

// 50 x 40 mm, nets 1 to 6, no footprints unless a case adds them.
Board Plain(std::vector<std::string> copper = {"F.Cu", "B.Cu"}) {
  Board board;
  // Ordinals follow the order of the names, so by default F.Cu is 0 and B.Cu is 1, the same
  // numbers the previews use for their layers.
  std::int32_t ordinal = 0;
  for (const std::string& name : copper) board.layers.push_back({ordinal++, name, true});
  board.layers.push_back({44, "Edge.Cuts", false});
  // Each net's number equals its place in the list. Board copper carries both number and name, and
  // poured_nets goes by name, so a test has to keep the two in step.
  board.nets = {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}, {5, "E"}, {6, "F"}};
  Graphic edge;
  edge.kind = GraphicKind::rect;
  // Two opposite corners, so copper at y = 41 mm lies off the board.
  edge.points = {{0, 0}, {50 * kMm, 40 * kMm}};
  edge.layer = "Edge.Cuts";
  board.graphics.push_back(edge);
  return board;
}

// Takes just the stackup from the board and leaves every other setting at its default; a test that
// needs its own clearance, rules or workers sets them on the result.
RoutingConfig ConfigFor(const Board& board) {
  RoutingConfig config;
  config.stackup = RoutingStackupForBoard(board);
  return config;
}

RoutingScope Scope(std::vector<std::int32_t> nets) { return RoutingScope{std::move(nets), {}}; }

// The net comes before layer and width here, unlike in RouteSegment, so that the last two can have
// defaults. A width of 250000 is the one a default config accepts; 300000 and 400000 draw
// ROUTING_WIDTH_MISMATCH in the tests below.
RouteSegment Segment(Point a, Point b, std::int32_t net, RoutingLayer layer = 0, std::int64_t width = 250000) {
  return RouteSegment{a, b, layer, width, net};
}

// Copper of radius 0.4 mm round a hole of radius 0.2 mm, the figures behind the distances in the
// cases. Layers 0 to 1 go right through a two-layer board but stop at the first inner layer of a
// four-layer one.
RouteVia ViaAt(Point at, std::int32_t net, RoutingLayer top = 0, RoutingLayer bottom = 1) {
  return RouteVia{at, 800000, 400000, net, top, bottom};
}

// Keeps the report's order and any repeats, so comparing the result with a list also checks count
// and sequence. An empty result says only that this code was not reported; other findings may
// still exist.
std::vector<RoutingIssue> WithCode(const RouteValidationReport& report, const std::string& code) {
  std::vector<RoutingIssue> out;
  for (const RoutingIssue& finding : report.findings) {
    if (finding.code == code) out.push_back(finding);
  }
  return out;
}

std::vector<std::string> Codes(const RouteValidationReport& report) {
  std::vector<std::string> codes;
  for (const RoutingIssue& finding : report.findings) codes.push_back(finding.code);
  return codes;
}

// R1 at (25, 20) mm: two 1 mm surface pads of net 5, 10 mm apart.
Footprint TwoPadPartOfNet5() {
  Footprint footprint;
  footprint.reference = "R1";
  footprint.layer = "F.Cu";
  footprint.position = At(25, 20);
  for (const double x : {-5.0, 5.0}) {
    Pad pad;
    pad.number = x < 0 ? "1" : "2";
    pad.type = "smd";
    pad.shape = "rect";
    // Relative to the footprint: with the part at (25, 20) the pads are centred on (20, 20) and
    // (30, 20) mm and reach 0.5 mm each way, which is why routes of net 5 run between those two
    // points.
    pad.position = At(x, 0);
    pad.size = {kMm, kMm};
    pad.layers = {"F.Cu"};
    pad.net = 5;
    pad.net_name = "E";
    footprint.pads.push_back(pad);
  }
  return footprint;
}

// A through via joined on both layers, so it draws no finding of its own.
RoutePreview JoinedVia(Point at, std::int32_t net) {
  RoutePreview preview;
  // Both segments end exactly on the via's centre, since touching it elsewhere is a finding. They
  // take segment indexes 0 and 1, so a segment appended by a test becomes index 2.
  preview.segments = {Segment({at.x - 5 * kMm, at.y}, at, net, 0), Segment(at, {at.x + 5 * kMm, at.y}, net, 1)};
  preview.vias = {ViaAt(at, net)};
  return preview;
}

// Each case builds one small fault and lists the exact findings expected for its code; the same
// input then goes through the other ways of calling the validator, which must agree with the
// first.
TEST(ValidateRoutePreview, FindingsOfSmallFixtures) {
  struct Case {
    const char* name;
    std::vector<std::string> copper;
    std::function<void(Board&, RoutingConfig&, RoutePreview&)> make;
    std::string code;
    std::vector<RoutingIssue> expected;  // every finding with `code`, in order
  };
  // In the first case a via from layer 0 to layer 1 is blind because the board has four copper
  // layers; on the two-layer boards of the other cases the same via goes all the way through.
  const std::vector<Case> cases = {
      {"blind via",
       {"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"},
       [](Board&, RoutingConfig&, RoutePreview& preview) { preview.vias = {ViaAt(At(20, 20), 1, 0, 1)}; },
       "ROUTING_VIA_SPAN_UNSUPPORTED",
       {{"ROUTING_VIA_SPAN_UNSUPPORTED", "0", {{ConductorKind::Via, 0}}}}},
      {"via on one layer",
       {"F.Cu", "B.Cu"},
       [](Board&, RoutingConfig&, RoutePreview& preview) {
         // The first via is a normal one, so the expected "1" shows that the detail is the via's
         // index in the preview and not a count of faults.
         preview.vias = {ViaAt(At(10, 10), 1), ViaAt(At(20, 20), 1, 1, 1)};
       },
       "ROUTING_VIA_SPAN_UNSUPPORTED",
       {{"ROUTING_VIA_SPAN_UNSUPPORTED", "1", {{ConductorKind::Via, 1}}}}},
      {"segment touching a via off its centre",
       {"F.Cu", "B.Cu"},
       [](Board&, RoutingConfig&, RoutePreview& preview) {
         preview = JoinedVia(At(20, 20), 1);
         // The centre line passes 0.3 mm from the via's centre, inside its 0.4 mm radius, so the
         // copper touches without running through the centre.
         preview.segments.push_back(Segment(At(20.3, 15), At(20.3, 25), 1, 0));
       },
       "ROUTING_VIA_OFF_CENTRE_CONTACT",
       {{"ROUTING_VIA_OFF_CENTRE_CONTACT",
         "via 0:segment 2",
         {{ConductorKind::Via, 0}, {ConductorKind::Segment, 2}}}}},
      {"segments of two nets too close",
       {"F.Cu", "B.Cu"},
       [](Board&, RoutingConfig&, RoutePreview& preview) {
         preview.segments = {Segment(At(5, 30), At(15, 30), 3), Segment(At(10, 10), At(20, 10), 1),
                             Segment(At(10, 10.3), At(20, 10.3), 2)};
       },
       "ROUTING_PREVIEW_DIFFERENT_NET_COLLISION",
       {{"ROUTING_PREVIEW_DIFFERENT_NET_COLLISION",
         "1:2",
         {{ConductorKind::Segment, 1}, {ConductorKind::Segment, 2}}}}},
      {"two vias of one net overlapping",
       {"F.Cu", "B.Cu"},
       [](Board&, RoutingConfig&, RoutePreview& preview) {
         // Centres 0.5 mm apart with 0.8 mm of copper each, so the borders overlap by 0.3 mm
         // although both belong to net 1.
         preview.vias = {ViaAt(At(20, 20), 1), ViaAt(At(20.5, 20), 1)};
       },
       "ROUTING_VIA_BORDER_OVERLAP",
       {{"ROUTING_VIA_BORDER_OVERLAP", "via 0:via 1", {{ConductorKind::Via, 0}, {ConductorKind::Via, 1}}}}},
      {"via overlapping a board via of its net",
       {"F.Cu", "B.Cu"},
       [](Board& board, RoutingConfig&, RoutePreview& preview) {
         // The same 0.5 mm offset against a via already on the board. That via has no index in the
         // preview, so the detail calls it "fixed via" and the conductors name just the preview's
         // via.
         board.vias.push_back(Via{At(30, 30), 800000, 400000, {"F.Cu", "B.Cu"}, 1, "A"});
         preview.vias = {ViaAt(At(10, 10), 1), ViaAt(At(30.5, 30), 1)};
       },
       "ROUTING_VIA_BORDER_OVERLAP",
       {{"ROUTING_VIA_BORDER_OVERLAP", "via 1:fixed via", {{ConductorKind::Via, 1}}}}},
      {"via hole too near a board via's hole",
       {"F.Cu", "B.Cu"},
       [](Board& board, RoutingConfig& config, RoutePreview& preview) {
         // Centres 1.2 mm apart less two hole radii of 0.2 mm leave 0.8 mm between the holes,
         // under the 1 mm asked for in the next line. The detail gives both centres in nanometres.
         board.vias.push_back(Via{At(21.2, 20), 800000, 400000, {"F.Cu", "B.Cu"}, 2, "B"});
         config.hole_spacings = {HoleSpacing{false, false, kMm}};
         preview = JoinedVia(At(20, 20), 1);
       },
       "ROUTING_HOLE_TO_HOLE",
       {{"ROUTING_HOLE_TO_HOLE",
         "via 0 at 20000000,20000000: hole too near the hole at 21200000,20000000",
         {{ConductorKind::Via, 0}}}}},
      {"tracks across and beside a mounting hole whose pad has no copper",
       {"F.Cu", "B.Cu"},
       [](Board& board, RoutingConfig&, RoutePreview& preview) {
         Footprint hole;
         hole.reference = "H1";
         hole.layer = "F.Cu";
         hole.position = At(25, 20);
         Pad pad;
         pad.type = "np_thru_hole";
         pad.shape = "circle";
         pad.size = {2 * kMm, 2 * kMm};
         pad.drill = 2 * kMm;
         // No copper layer is listed, so the hole itself must keep tracks away, and on both
         // layers: the second segment below runs on layer 1 and is still reported.
         pad.layers = {"*.Mask"};
         hole.pads.push_back(pad);
         board.footprints.push_back(hole);
         // Across the hole; 0.2 mm from its edge; 0.26 mm from it, which
         // keeps the clearance.
         preview.segments = {Segment(At(15, 20), At(35, 20), 1), Segment(At(15, 21.325), At(35, 21.325), 1, 1),
                             Segment(At(15, 18.615), At(35, 18.615), 1)};
       },
       "ROUTING_SEGMENT_COLLISION",
       {{"ROUTING_SEGMENT_COLLISION", "0", {{ConductorKind::Segment, 0}}},
        {"ROUTING_SEGMENT_COLLISION", "1", {{ConductorKind::Segment, 1}}}}},
      {"two pads of a net left apart",
       {"F.Cu", "B.Cu"},
       [](Board& board, RoutingConfig&, RoutePreview&) {
         // The preview stays empty, so nothing joins the pads at x = 20 and x = 30. The finding is
         // about the net as a whole and names no conductor.
         board.footprints.push_back(TwoPadPartOfNet5());
       },
       "ROUTING_TERMINALS_DISCONNECTED",
       {{"ROUTING_TERMINALS_DISCONNECTED", "net 5"}}},
      {"a track of a net of two pads leading nowhere",
       {"F.Cu", "B.Cu"},
       [](Board& board, RoutingConfig&, RoutePreview& preview) {
         board.footprints.push_back(TwoPadPartOfNet5());
         // Segment 0 joins both pads, so the net is complete. Segment 1 branches off its middle;
         // the end at (25, 20) rests on segment 0 and is not reported, while the end at (25, 25)
         // touches nothing.
         preview.segments = {Segment(At(20, 20), At(30, 20), 5), Segment(At(25, 20), At(25, 25), 5)};
       },
       "ROUTING_TRACK_END_DANGLING",
       {{"ROUTING_TRACK_END_DANGLING", "1 at (25000000,25000000)", {{ConductorKind::Segment, 1}}}}},
  };
  for (const Case& c : cases) {
    Board board = Plain(c.copper);
    RoutingConfig config = ConfigFor(board);
    RoutePreview preview;
    // The config exists before the case runs, so a case can change its rules; derived data is
    // rebuilt afterwards so that it covers whatever the case put on the board.
    c.make(board, config, preview);
    board.RebuildDerivedData();
    const RoutingScope scope = Scope({1, 2, 3, 5});
    const RouteValidationReport full = ValidateRoutePreview(board, scope, config, preview, ValidationFocus{});
    // Compares the case's own code alone, since a fixture may draw others too: the two lone
    // overlapping vias, for example, also join no track.
    EXPECT_EQ(WithCode(full, c.code), c.expected) << c.name;
    // Leaving the focus out must mean the same as passing an empty one, namely that no net is
    // skipped.
    const RouteValidationReport whole = ValidateRoutePreview(board, scope, config, preview);
    EXPECT_EQ(whole.findings, full.findings) << c.name;
    // A geometry built beforehand from the same board and config must give the findings the
    // validator reaches when it is handed none.
    const RouteValidationReport held =
        ValidateRoutePreview(board, scope, config, preview, BuildRoutingGeometry(board, config));
    EXPECT_EQ(held.findings, full.findings) << c.name;
    // Validation reads the pads and the copper, never what the board's
    // connectivity says joins what: the finishing judges its working copies
    // without it.
    Board bare = board;
    bare.RefreshOutlinesOnly();
    EXPECT_EQ(ValidateRoutePreview(bare, scope, config, preview).findings, full.findings) << c.name;
    // The per-net checks beside the item checks, on a net with copper enough
    // to split them: the same findings in the same order.
    Board crowded = board;
    // 120 tracks of 0.3 mm laid end to end on net 5, from x = 5 to x = 41 mm at y = 35, clear of
    // the copper in the cases above.
    for (std::int64_t k = 0; k < 120; ++k) {
      crowded.tracks.push_back(Track{Point{5 * kMm + k * 300000, 35 * kMm}, Point{5 * kMm + (k + 1) * 300000, 35 * kMm},
                                     250000, "F.Cu", 5, "E"});
    }
    crowded.RebuildDerivedData();
    const RoutingGeometry crowded_geometry = BuildRoutingGeometry(crowded, config);
    // Both sides use the crowded board, not the earlier findings, because the added row may bring
    // findings of its own; only the threaded flag differs between the two calls.
    EXPECT_EQ(
        ValidateRoutePreview(crowded, scope, config, preview, crowded_geometry, ValidationRun{true}).findings,
        ValidateRoutePreview(crowded, scope, config, preview, crowded_geometry).findings)
        << c.name;
  }
}

// A whole board's copper checked beside, its item checks split into runs of
// items on the helper threads, gives the findings of one pass in the same
// order: collisions, pieces off the board, wrong widths and loose vias fall
// in several runs, past the first.
TEST(ValidateRoutePreview, AWholeBoardCheckedInRunsOfItemsFindsWhatOnePassFinds) {
  Board board = Plain();
  board.footprints.push_back(TwoPadPartOfNet5());
  board.RebuildDerivedData();
  RoutingConfig config = ConfigFor(board);
  // Asks for several workers; the threaded path itself is chosen by the ValidationRun argument
  // further down, so the first call can serve as the single pass to compare with.
  config.net_workers = 8;
  RoutePreview preview;
  // Rows of short pieces of nets 1 to 4 and arcs of net 2; every seventh
  // piece and every fifth arc is too wide,
  // every row of net 4 lies 0.3 mm from the row of net 3 below it, and the
  // last row runs off the board.
  for (std::int64_t row = 0; row < 36; ++row) {
    const std::int32_t net = static_cast<std::int32_t>(row % 4) + 1;
    // Row 35 is one of net 4 but is put at y = 41, past the 40 mm edge. Row 18 falls on y = 20,
    // layer 0 and net 3, straight across the two pads of net 5, and so supplies segment
    // collisions.
    const double y = row == 35 ? 41.0 : 2.0 + static_cast<double>(row) + (net == 4 ? -0.7 : 0.0);
    for (std::int64_t k = 0; k < 40; ++k) {
      // Pieces are 1 mm long at a pitch of 1.2 mm, so they don't touch each other, and the last
      // ends at x = 48.8, still inside the board's width.
      const double x = 1.0 + static_cast<double>(k) * 1.2;
      // row * 40 + k is the piece's index among the 1440 segments, so the wide ones recur through
      // the whole list and not just near its start.
      const std::int64_t width = (row * 40 + k) % 7 == 0 ? 300000 : 250000;
      preview.segments.push_back(Segment(At(x, y), At(x + 1.0, y), net, static_cast<RoutingLayer>(row % 2), width));
    }
  }
  for (std::int64_t k = 0; k < 300; ++k) {
    const double x = 1.0 + static_cast<double>(k % 30) * 1.6;
    const double y = 1.5 + static_cast<double>(k / 30) * 3.5;
    const std::int64_t width = k % 5 == 0 ? 300000 : 250000;
    // The arc is given by start, middle and end points, followed by layer, width and net.
    preview.arcs.push_back(RouteArc{At(x, y), At(x + 0.4, y + 0.4), At(x + 0.8, y), 1, width, 2});
  }
  // At y = 38.5 these vias lie between row 34 at y = 36 and row 35 at y = 41, so no track reaches
  // them and they count as loose.
  for (std::int64_t k = 0; k < 60; ++k) preview.vias.push_back(ViaAt(At(2.0 + static_cast<double>(k) * 0.75, 38.5), 3));
  const RoutingScope scope = Scope({1, 2, 3, 4, 5});

  const RouteValidationReport one_pass = ValidateRoutePreview(board, scope, config, preview);
  std::set<std::string> codes;
  std::uint64_t past_the_first_run = 0;
  std::uint64_t of_arcs = 0;
  for (const RoutingIssue& finding : one_pass.findings) {
    codes.insert(finding.code);
    for (const ConductorRef& ref : finding.conductors) {
      // Index 256 and up counts as past the first run. Together with the arc count this guards the
      // fixture: equal findings would prove little if they all came from the first few segments.
      past_the_first_run += ref.index >= 256 ? 1 : 0;
      of_arcs += ref.kind == ConductorKind::Arc ? 1 : 0;
    }
  }
  // Each kind of finding has to occur at least once, or the comparisons below could pass without
  // ever merging that kind from several runs.
  for (const char* code : {"ROUTING_SEGMENT_COLLISION", "ROUTING_SEGMENT_OUTSIDE_OUTLINE", "ROUTING_WIDTH_MISMATCH",
                           "ROUTING_VIA_DISCONNECTED"}) {
    EXPECT_TRUE(codes.contains(code)) << code;
  }
  EXPECT_GT(past_the_first_run, 0U);
  EXPECT_GT(of_arcs, 0U);

  // The threaded run is tried both without and with a held geometry, as these are separate
  // overloads.
  EXPECT_EQ(ValidateRoutePreview(board, scope, config, preview, ValidationRun{true}).findings, one_pass.findings);
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  EXPECT_EQ(ValidateRoutePreview(board, scope, config, preview, geometry, ValidationRun{true}).findings,
            one_pass.findings);
}

// An arc round another net's via keeps a few micrometres more than the
// clearance: board checkers measure the arc through chords inside it.
TEST(ValidateRoutePreview, AnArcKeepsMoreThanTheClearanceFromWhatLiesInsideIt) {
  const Point centre = At(25, 20);
  constexpr std::int64_t kWidth = 250000;
  struct Case {
    std::int64_t beyond_clearance_nm;
    bool valid;
  };
  // The two values bracket the extra distance: 3 micrometres beyond the clearance is still a
  // collision, 8 is enough.
  for (const Case c : {Case{3000, false}, Case{8000, true}}) {
    Board board = Plain();
    board.vias.push_back(Via{centre, 800000, 400000, {"F.Cu", "B.Cu"}, 2, "B"});
    board.RebuildDerivedData();
    const RoutingConfig config = ConfigFor(board);
    // A quarter turn about the via's centre, on the first layer only.
    const std::int64_t radius = 400000 + kWidth / 2 + config.clearance + c.beyond_clearance_nm;
    // Rounds to the nearest nanometre instead of using At, whose whole micrometres could shift the
    // points by a good part of the few micrometres under test.
    const auto on_circle = [&](double turns) {
      const double angle = turns * 2.0 * 3.14159265358979323846;
      return Point{centre.x + static_cast<std::int64_t>(std::llround(radius * std::cos(angle))),
                   centre.y + static_cast<std::int64_t>(std::llround(radius * std::sin(angle)))};
    };
    RoutePreview preview;
    preview.arcs = {RouteArc{on_circle(0.0), on_circle(0.125), on_circle(0.25), 0, kWidth, 1}};
    const RouteValidationReport report = ValidateRoutePreview(board, Scope({1}), config, preview);
    EXPECT_EQ(WithCode(report, "ROUTING_ARC_COLLISION").empty(), c.valid) << c.beyond_clearance_nm;
  }
}

// A search judges its route on a board without the net's other pads, but
// against the geometry it searched in, which still holds them: the verdicts
// must be those of a geometry built from the judged board.
TEST(ValidateRoutePreview, HeldGeometryWithTheNetsOwnPadsJudgesAsAFreshBuild) {
  Board full = Plain();
  Footprint part = TwoPadPartOfNet5();
  Pad extra = part.pads.front();
  // The number must differ from its neighbours', because overlap details name a pad by reference
  // and number, as in "R1:3".
  extra.number = "3";
  extra.position = At(0, 0);  // between the terminals, where the route crosses
  part.pads.push_back(extra);
  Pad other = part.pads.front();
  other.number = "4";
  other.position = At(0, 3);
  other.net = 2;
  other.net_name = "B";
  part.pads.push_back(other);
  full.footprints.push_back(part);
  full.RebuildDerivedData();
  Board judged = full;
  // Index 2 is pad "3", pushed after the part's own two pads. The judged board keeps pads 1, 2 and
  // 4, while the geometry below is still built from the full board with all four.
  judged.footprints.front().pads.erase(judged.footprints.front().pads.begin() + 2);
  judged.RebuildDerivedData();
  const RoutingConfig config = ConfigFor(full);
  const RoutingGeometry searched = BuildRoutingGeometry(full, config);
  const RoutingScope scope = Scope({5});

  struct Case {
    const char* name;
    RoutePreview preview;
    bool valid;
  };
  RoutePreview straight;
  straight.segments = {Segment(At(20, 20), At(30, 20), 5)};
  RoutePreview past_other;  // 0.6 mm from the pad of net 2: too close
  // The 0.6 mm is to the pad's centre at y = 23: the pad starts at y = 22.5 and the track's edge
  // reaches 22.525, so they overlap.
  past_other.segments = {Segment(At(20, 20), At(20, 22.4), 5), Segment(At(20, 22.4), At(30, 22.4), 5),
                         Segment(At(30, 22.4), At(30, 20), 5)};
  RoutePreview short_of_it;
  // Stops at x = 27, well before the second pad begins at x = 29.5.
  short_of_it.segments = {Segment(At(20, 20), At(27, 20), 5)};
  const std::vector<Case> cases = {
      {"across the net's own pad", straight, true},
      {"beside another net's pad", past_other, false},
      {"short of the second terminal", short_of_it, false},
  };
  for (const Case& c : cases) {
    const RouteValidationReport fresh = ValidateRoutePreview(judged, scope, config, c.preview);
    const RouteValidationReport held = ValidateRoutePreview(judged, scope, config, c.preview, searched);
    EXPECT_EQ(held.findings, fresh.findings) << c.name;
    // Equal findings alone could mean that both calls are wrong in the same way, so the verdict
    // itself is checked as well.
    EXPECT_EQ(fresh.Valid(), c.valid) << c.name << ": " << (fresh.findings.empty() ? "" : fresh.findings[0].code);
  }

  // Vias on the pad the judged board leaves out and on the other net's pad:
  // the held geometry's pad rectangles answer for the board they were built
  // from, and a board with a pad left out is judged by its own pads.
  struct ViaCase {
    // Points at one of the two local boards, which also lets the trace message tell them apart by
    // address.
    const Board* board;
    Point at;
    std::vector<std::string> overlaps;
  };
  const std::vector<ViaCase> via_cases = {
      {&full, At(25, 20), {"via 0:pad R1:3"}},
      {&judged, At(25, 20), {}},
      {&full, At(25, 23), {"via 0:pad R1:4"}},
      {&judged, At(25, 23), {"via 0:pad R1:4"}},
  };
  for (const ViaCase& c : via_cases) {
    SCOPED_TRACE(testing::Message() << (c.board == &full ? "full" : "judged") << " board, via at " << c.at.y);
    const RoutePreview via = JoinedVia(c.at, 5);
    const RouteValidationReport fresh = ValidateRoutePreview(*c.board, scope, config, via);
    // The same held geometry serves both boards: it matches the full one and holds one pad too
    // many for the judged one, yet neither may differ from a fresh build.
    EXPECT_EQ(ValidateRoutePreview(*c.board, scope, config, via, searched).findings, fresh.findings);
    std::vector<std::string> overlaps;
    for (const RoutingIssue& finding : WithCode(fresh, "ROUTING_VIA_PAD_OVERLAP")) overlaps.push_back(finding.detail);
    EXPECT_EQ(overlaps, c.overlaps);
  }
}

// The outer ends of the two segments are left free. Net 1 has no pads on this board, so there are
// no terminals to join and the ends draw no finding.
TEST(ValidateRoutePreview, CleanCopperIsValid) {
  const Board board = Plain();
  const RouteValidationReport report =
      ValidateRoutePreview(board, Scope({1}), ConfigFor(board), JoinedVia(At(20, 20), 1));
  EXPECT_TRUE(report.Valid()) << (report.findings.empty() ? "" : report.findings.front().code);
}

TEST(ValidateRoutePreview, OneSegmentCollectsFindingsInPhaseOrder) {
  Board board = Plain();
  board.tracks.push_back(Track{At(10, 20), At(30, 20), 250000, "F.Cu", 2, "B"});
  RoutePreview preview;
  // One segment breaks three rules at once: its net 1 is outside the scope of net 2, it is 0.4 mm
  // wide, and it crosses the board's net 2 track at (20, 20). The scope finding must come first,
  // then width, then collision.
  preview.segments = {Segment(At(20, 15), At(20, 25), 1, 0, 400000)};
  const RouteValidationReport report = ValidateRoutePreview(board, Scope({2}), ConfigFor(board), preview);
  EXPECT_EQ(Codes(report),
            (std::vector<std::string>{"ROUTING_OUT_OF_SCOPE", "ROUTING_WIDTH_MISMATCH", "ROUTING_SEGMENT_COLLISION"}));
  for (const RoutingIssue& finding : report.findings) {
    EXPECT_EQ(finding.detail, "0");
    EXPECT_EQ(finding.conductors, (std::vector<ConductorRef>{{ConductorKind::Segment, 0}}));
  }
}

TEST(ValidateRoutePreview, InvalidScopeIsReportedAndEveryItemIsOutOfScope) {
  const Board board = Plain();
  RoutingScope scope;
  // The scope has an issue and no nets, so no net can be in scope. The report opens with a finding
  // of its own, without detail or conductors, instead of passing on the stale-selection code.
  scope.issues = {{"ROUTING_SELECTION_STALE", "a"}};
  RoutePreview preview = JoinedVia(At(20, 20), 1);
  const RouteValidationReport report = ValidateRoutePreview(board, scope, ConfigFor(board), preview);
  ASSERT_FALSE(report.findings.empty());
  EXPECT_EQ(report.findings.front(), (RoutingIssue{"ROUTING_SCOPE_UNRESOLVED", ""}));
  const std::vector<RoutingIssue> out = WithCode(report, "ROUTING_OUT_OF_SCOPE");
  // Two segments and one via, segments first. A segment's detail is its bare index, while a via's
  // carries the word "via". The assertion stops the test before it would index a shorter list.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].detail, "0");
  EXPECT_EQ(out[1].detail, "1");
  EXPECT_EQ(out[2].detail, "via 0");
  EXPECT_EQ(out[2].conductors, (std::vector<ConductorRef>{{ConductorKind::Via, 0}}));
}

TEST(ValidateRoutePreview, FocusNarrowsPerItemChecksButNotPairs) {
  const Board board = Plain();
  RoutePreview preview;
  // Net 1 is out of scope and too wide; net 2's segment clashes with it.
  preview.segments = {Segment(At(10, 10), At(20, 10), 1, 0, 300000), Segment(At(10, 10.3), At(20, 10.3), 2)};
  const RoutingConfig config = ConfigFor(board);
  // Focusing on net 2 drops the scope and width findings of net 1's segment, but the pair finding
  // stays because net 2 takes part in it. The gap is 0.3 mm less two half widths of 0.125, so 0.05
  // mm.
  const RouteValidationReport focused =
      ValidateRoutePreview(board, Scope({2}), config, preview, ValidationFocus{{2}});
  EXPECT_EQ(Codes(focused), (std::vector<std::string>{"ROUTING_PREVIEW_DIFFERENT_NET_COLLISION"}));
  const RouteValidationReport everything = ValidateRoutePreview(board, Scope({2}), config, preview);
  EXPECT_EQ(Codes(everything), (std::vector<std::string>{"ROUTING_OUT_OF_SCOPE", "ROUTING_WIDTH_MISMATCH",
                                                         "ROUTING_PREVIEW_DIFFERENT_NET_COLLISION"}));
}

TEST(ValidateRoutePreview, NarrowNeckIsAllowedOnlyInsideAnAreaRule) {
  const Board board = Plain();
  RoutingConfig config = ConfigFor(board);
  AreaRule rule;
  rule.name = "fine";
  // Covers x from 0 to 15 mm over the board's full height.
  rule.polygon = {At(0, 0), At(15, 0), At(15, 40), At(0, 40)};
  rule.track_width_min = 100000;
  config.area_rules = {rule};
  RoutePreview preview;
  // Segment 0 is narrow and only partly in the area, from x = 5 to 20, which is enough. Segment 1
  // is equally narrow but wholly outside. Segment 2 is inside but wider than normal, and the rule
  // allows narrowing only.
  preview.segments = {Segment(At(5, 10), At(20, 10), 1, 0, 150000), Segment(At(20, 30), At(30, 30), 1, 0, 150000),
                      Segment(At(5, 20), At(10, 20), 1, 0, 300000)};
  const RouteValidationReport report = ValidateRoutePreview(board, Scope({1}), config, preview);
  const std::vector<RoutingIssue> widths = WithCode(report, "ROUTING_WIDTH_MISMATCH");
  ASSERT_EQ(widths.size(), 2u);
  EXPECT_EQ(widths[0].detail, "1");
  EXPECT_EQ(widths[1].detail, "2");
  // The helper on its own, with the limits around it: 150000 passes, the normal 250000 is no neck,
  // and 99999 falls one nanometre under the area's minimum of 100000.
  EXPECT_TRUE(NeckWidthAllowed(config, 1, 150000, At(5, 10), At(20, 10)));
  EXPECT_FALSE(NeckWidthAllowed(config, 1, 250000, At(5, 10), At(20, 10)));
  EXPECT_FALSE(NeckWidthAllowed(config, 1, 99999, At(5, 10), At(20, 10)));
}

// Nets A and B keep 0.3 mm by class and C 0.4 mm, all inside an area rule
// of 0.2 mm over the whole board: the area never lets a class clearance
// above it go, whether the other copper lies on the board or in the
// preview, and a pad's own clearance does not either.
TEST(ValidateRoutePreview, ClassClearanceAboveAnAreaClearanceHoldsInsideTheArea) {
  const auto collisions = [](std::int64_t gap_nm, const std::string& other) {
    Board board = Plain();
    RoutingConfig config = ConfigFor(board);
    config.clearance = 200000;
    // Entries are indexed by net number, so four are needed to reach net 3; entry 0 keeps its
    // defaults.
    config.net_rules.resize(4);
    config.net_rules[1].clearance = config.net_rules[2].clearance = 300000;
    config.net_rules[3].clearance = 400000;
    AreaRule area;
    area.name = "dense";
    area.polygon = {At(0, 0), At(50, 0), At(50, 40), At(0, 40)};
    area.clearance = 200000;
    config.area_rules = {area};
    // Net A's segment along y = 10 mm, 0.25 mm wide; the other copper's
    // nearest edge lies `gap_nm` beyond its edge, at `edge`.
    RoutePreview preview;
    preview.segments = {Segment(At(10, 10), At(20, 10), 1)};
    // For a gap of 280000 the edge is at 10405000 and a track's centre at 10530000. The pad is
    // placed by half its 1 mm side instead, so the gap means the same for every kind of copper.
    const std::int64_t edge = 10 * kMm + 125000 + gap_nm;
    const Point left{10 * kMm, edge + 125000};
    const Point right{20 * kMm, edge + 125000};
    if (other == "board track") board.tracks.push_back({left, right, 250000, "F.Cu", 2, "B"});
    if (other == "preview segment") preview.segments.push_back(Segment(left, right, 2));
    if (other == "pad") {
      Pad pad = fixtures::SmdPad(3);  // 1 mm square
      pad.net_name = "C";
      pad.clearance = 200000;
      board.footprints.push_back(fixtures::Part("R1", {15 * kMm, edge + kMm / 2}, {pad}));
    }
    board.RebuildDerivedData();
    std::vector<std::string> found;
    for (const std::string& code : Codes(ValidateRoutePreview(board, Scope({1, 2}), config, preview))) {
      // Other findings are ignored, as this copper is laid for its spacing and not to form
      // complete routes.
      if (code == "ROUTING_SEGMENT_COLLISION" || code == "ROUTING_PREVIEW_DIFFERENT_NET_COLLISION") found.push_back(code);
    }
    return found;
  };
  struct Case {
    const char* other;
    // The larger of the two nets' class clearances: 0.3 mm between A and B, 0.4 mm between A and
    // C, although the pad itself asks for 0.2.
    std::int64_t kept_nm;  // the clearance that must hold
    std::string code;
  };
  const Case cases[] = {
      {"board track", 300000, "ROUTING_SEGMENT_COLLISION"},
      {"preview segment", 300000, "ROUTING_PREVIEW_DIFFERENT_NET_COLLISION"},
      {"pad", 400000, "ROUTING_SEGMENT_COLLISION"},
  };
  for (const Case& c : cases) {
    // 0.02 mm short of the clearance gives exactly one finding, and a gap equal to the clearance
    // gives none, so the limit itself is allowed.
    EXPECT_EQ(collisions(c.kept_nm - 20000, c.other), std::vector<std::string>{c.code}) << c.other;
    EXPECT_TRUE(collisions(c.kept_nm, c.other).empty()) << c.other;
  }
}

TEST(ValidateRoutePreview, ViaJoiningOneLayerIsDisconnectedUnlessAFillJoinsIt) {
  Board board = Plain();
  RoutePreview preview;
  preview.segments = {Segment(At(10, 20), At(20, 20), 1, 0)};
  preview.vias = {ViaAt(At(20, 20), 1)};
  RoutingConfig config = ConfigFor(board);
  EXPECT_EQ(WithCode(ValidateRoutePreview(board, Scope({1}), config, preview), "ROUTING_VIA_DISCONNECTED").size(),
            1u);

  Zone zone;
  zone.net = 1;
  zone.net_name = "A";
  zone.layers = {"B.Cu"};
  zone.outline = {At(15, 15), At(25, 15), At(25, 25), At(15, 25)};
  // The board holds its own copy of the zone, so later changes go through board.zones.back(). The
  // zone lies on the via's second layer and surrounds it, which makes it the one thing that could
  // join that layer.
  board.zones.push_back(zone);
  // An unfilled outline joins only for a poured net.
  EXPECT_EQ(WithCode(ValidateRoutePreview(board, Scope({1}), config, preview), "ROUTING_VIA_DISCONNECTED").size(),
            1u);
  config.poured_nets = {"A"};
  EXPECT_TRUE(WithCode(ValidateRoutePreview(board, Scope({1}), config, preview), "ROUTING_VIA_DISCONNECTED").empty());
  // Not where the outline has a hole.
  board.zones.back().holes = {{At(18, 18), At(22, 18), At(22, 22), At(18, 22)}};
  EXPECT_EQ(WithCode(ValidateRoutePreview(board, Scope({1}), config, preview), "ROUTING_VIA_DISCONNECTED").size(),
            1u);
  board.zones.back().holes.clear();

  // The net stops being poured before the fill is added, so the fill alone has to make the join.
  config.poured_nets.clear();
  board.zones.back().fills = {zone.outline};
  EXPECT_TRUE(WithCode(ValidateRoutePreview(board, Scope({1}), config, preview), "ROUTING_VIA_DISCONNECTED").empty());
}

TEST(ValidateRoutePreview, ViaJoinedBySegmentEndsOnTwoLayersInSmallAndLargePreviews) {
  const Board board = Plain();
  const RoutingConfig config = ConfigFor(board);
  // A preview of many nets' copper is searched through its sorted ends, a
  // small one walked: both must find the same ends.
  for (const std::size_t others : {std::size_t{0}, std::size_t{1100}}) {
    RoutePreview preview;
    for (std::size_t k = 0; k < others; ++k) {
      // The extra segments start at the via's x but at y = 40 mm and above, 20 mm or more away, so
      // a search by x alone would meet all of them and must still pick none.
      const double y = 40.0 + 0.01 * static_cast<double>(k);
      preview.segments.push_back(Segment(At(20, y), At(30, y), 2, 1));
    }
    preview.segments.push_back(Segment(At(10, 20), At(20, 20), 1, 0));
    // Pushed last on purpose, since the second half of the loop swaps this segment through back().
    preview.segments.push_back(Segment(At(20, 20), At(20, 30), 1, 1));
    preview.vias = {ViaAt(At(20, 20), 1)};
    EXPECT_TRUE(WithCode(ValidateRoutePreview(board, Scope({1}), config, preview), "ROUTING_VIA_DISCONNECTED").empty())
        << others;
    // Another net's end on the second layer joins nothing of net 1.
    preview.segments.back() = Segment(At(20, 20), At(20, 30), 2, 1);
    EXPECT_EQ(WithCode(ValidateRoutePreview(board, Scope({1}), config, preview), "ROUTING_VIA_DISCONNECTED").size(),
              1u)
        << others;
  }
}

TEST(ValidateRoutePreview, StackupTooLargeToIndexEndsAfterTheCapabilityFindings) {
  const Board board = Plain();
  RoutingConfig config = ConfigFor(board);
  std::vector<std::string> names;
  // 300 layers, named L0.Cu to L299.Cu, replace the board's own two; the test expects this to be
  // reported as a finding and not thrown.
  for (int i = 0; i < 300; ++i) names.push_back("L" + std::to_string(i) + ".Cu");
  config.stackup = RoutingStackup(names, std::vector<bool>(names.size(), true));
  RoutePreview preview = JoinedVia(At(20, 20), 1);
  // Declared ahead because ASSERT_NO_THROW runs its statement in a block of its own, and the
  // findings are needed after it.
  RouteValidationReport report;
  ASSERT_NO_THROW(report = ValidateRoutePreview(board, Scope({1}), config, preview));
  EXPECT_FALSE(WithCode(report, "ROUTING_STACKUP_INVALID").empty());
  // No finding may point at a piece of the preview, which shows that the checks of individual
  // copper were not reached.
  for (const RoutingIssue& finding : report.findings) EXPECT_TRUE(finding.conductors.empty()) << finding.code;
  EXPECT_TRUE(WithCode(report, "ROUTING_OUT_OF_SCOPE").empty());
}

}  // namespace
}  // namespace router::routing
