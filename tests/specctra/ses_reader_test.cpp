/*
 * Feeds short session texts to ReadSession and checks the copper, the counters and the diagnostics
 * that come back. Coordinates go from session steps to nanometres by the unit and resolution of
 * the text, and y changes sign on the way. Two kinds of failure are kept apart: a structural
 * problem gives one diagnostic and no route, while a bad wire or via is reported and left out and
 * the rest is still read. Copper on unknown nets or layers is counted without a diagnostic.
 */
#include <gtest/gtest.h>

#include <string>

#include "geometry/circular_arc.h"
#include "ses_fixtures.h"
#include "specctra/ses_reader.h"
#include "specctra/ses_writer.h"

namespace router::specctra {
namespace {

using test::DemoBoard;
using test::DemoContext;
using test::DemoRoute;

// The demo session text states no drill, so the caller supplies it, and the vias read here carry
// this value.
SessionReadResult ReadText(const std::string& text, std::int64_t drill = 400000) {
  return ReadSession(text, DemoBoard(), DemoContext(), drill, ParseLimits::Default());
}

// A session in `unit` at `resolution` whose one net holds `body`.
std::string Session(const std::string& unit, const std::string& resolution, const std::string& body) {
  return "(session s (routes (resolution " + unit + " " + resolution + ") (network_out (net GND " + body + "))))";
}

TEST(SessionReader, OurOwnSessionReadsBackToTheSameCopper) {
  const SessionReadResult read = ReadText(test::kDemoSession);
  ASSERT_TRUE(read.route);
  EXPECT_TRUE(read.diagnostics.empty());
  const routing::RoutePreview expected = DemoRoute();
  EXPECT_EQ(read.route->segments, expected.segments);
  EXPECT_EQ(read.route->vias, expected.vias);
  ASSERT_EQ(read.route->arcs.size(), 1u);
  const routing::RouteArc& arc = read.route->arcs[0];
  // The text states an arc by its ends and centre, so the middle point need not be the one of
  // DemoRoute; it only has to give back the same centre. The ends are swapped against DemoRoute
  // because the text starts at 23000 -6000, which is (2300000, 600000).
  EXPECT_EQ(geometry::IntegerCentre(arc.start, arc.mid, arc.end), (Point{2000000, 1000000}));
  EXPECT_EQ(arc.start, (Point{2300000, 600000}));
  EXPECT_EQ(arc.end, (Point{2500000, 1000000}));
  EXPECT_EQ(arc.layer, 1);
  EXPECT_EQ(arc.width, 250000);
  EXPECT_EQ(read.nets, 1u);
  EXPECT_EQ(read.wires, 2u);
  EXPECT_EQ(read.wire_points, 3u);
  EXPECT_EQ(read.segments, 2u);
  EXPECT_EQ(read.arcs, 1u);
  EXPECT_EQ(read.vias, 1u);
  EXPECT_EQ(read.via_diameter_nm, 800000);
}

TEST(SessionReader, ConvertsWithTheSessionsOwnScale) {
  const SessionReadResult read = ReadText(Session("mm", "1000", "(wire (path F.Cu 0.25 0 0 1.5 1.5))"));
  ASSERT_TRUE(read.route);
  ASSERT_EQ(read.route->segments.size(), 1u);
  // One step is 1000000 / 1000 = 1000 nm, so 1.5 becomes 1500 and the width 0.25 becomes 250. The
  // 100 nm step of the demo context would give 150 and 25.
  EXPECT_EQ(read.route->segments[0].end, (Point{1500, -1500}));
  EXPECT_EQ(read.route->segments[0].width, 250);
}

TEST(SessionReader, StructuralProblemsStopTheReadWithoutCopper) {
  struct Case {
    std::string text;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"(pcb board (structure))", "SES_NOT_A_SESSION", "the document head is pcb and not session"},
      {"((x) y)", "SES_NOT_A_SESSION", "the document head is  and not session"},
      {"(session s)", "SES_NO_ROUTES", "the session has no routes section"},
      {"(session s (routes (resolution mil)))", "SES_NO_RESOLUTION", ""},
      {"(session s (routes (resolution mils 10)))", "SES_BAD_UNIT", "unrecognised engineering unit mils"},
      {"(session s (routes (resolution mil 10.0)))", "SES_BAD_RESOLUTION", "resolution 10.0 is not a positive whole number"},
      {"(session s (routes (resolution mil 0)))", "SES_BAD_RESOLUTION", ""},
      {"(session s (routes (resolution mil -5)))", "SES_BAD_RESOLUTION", ""},
      {"(session s (routes (resolution um 10) (library_out (padstack v (shape (circle F.Cu 8000))))))",
       "SES_NO_NETWORK_OUT", "the routes section has no network_out"},
  };
  for (const Case& c : cases) {
    const SessionReadResult read = ReadText(c.text);
    EXPECT_FALSE(read.route) << c.text;
    ASSERT_EQ(read.diagnostics.size(), 1u) << c.text;
    EXPECT_EQ(read.diagnostics[0].code, c.code) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(read.diagnostics[0].message, c.message) << c.text;
    }
  }
  // The padstack diameter is kept although the missing network_out stops the read: 8000 steps of
  // 100 nm are 800000. This takes the last case by position, so new cases belong before it.
  EXPECT_EQ(ReadText(cases.back().text).via_diameter_nm, 800000);
  EXPECT_FALSE(ReadText("").route);
  EXPECT_FALSE(ReadText("").diagnostics.empty());
  ParseLimits silent;
  // With no room for parser diagnostics the reader must still say why it gave no route, so its own
  // SES_PARSE_FAILED is expected as the one entry.
  silent.max_diagnostics = 0;
  const SessionReadResult unparsed = ReadSession("(session", DemoBoard(), DemoContext(), 0, silent);
  ASSERT_EQ(unparsed.diagnostics.size(), 1u);
  EXPECT_EQ(unparsed.diagnostics[0].code, "SES_PARSE_FAILED");
  EXPECT_EQ(unparsed.diagnostics[0].location.line, 1u);
}

TEST(SessionReader, ABadWireIsPassedOverWholeAndTheRestIsRead) {
  const SessionReadResult read =
      ReadText(Session("um", "1", "(wire (path F.Cu 1 0 0 5 0 0.0001 0)) (wire (path F.Cu 1 0 0 0 0 10 0))"));
  // One step is 1000 nm, so 0.0001 is 0.1 nm, which is no whole nanometre. The good stretch from 0
  // 0 to 5 0 goes with its wire.
  ASSERT_TRUE(read.route);
  ASSERT_EQ(read.diagnostics.size(), 1u);
  EXPECT_EQ(read.diagnostics[0].code, "SES_BAD_COORDINATE");
  ASSERT_EQ(read.route->segments.size(), 1u);
  EXPECT_EQ(read.route->segments[0].start, (Point{0, 0}));
  EXPECT_EQ(read.route->segments[0].end, (Point{10000, 0}));
  // Three points of the second wire, the repeated 0 0 included, though they make one segment; the
  // refused wire adds none.
  EXPECT_EQ(read.wire_points, 3u);
}

TEST(SessionReader, UnknownNetsLayersAndShapesAreOnlyCounted) {
  const std::string text =
      "(session s (routes (resolution um 10) (network_out"
      " (net NOPE (wire (path F.Cu 10 0 0 10 0)) (wire (qarc F.Cu 1)) (via v 0 0))"
      " (net GND (wire (path In1.Cu 10 0 0 10 0)) (wire (poly F.Cu 10 0 0))"
      "  (wire (qarc B.Cu 10 0 0 0 0 0 0) (path F.Cu 10 0 0 10 0)) (via v 1 2 )))))";
  const SessionReadResult read = ReadText(text);
  ASSERT_TRUE(read.route);
  EXPECT_EQ(read.nets, 2u);
  // Two wires on NOPE and three on GND. The malformed qarc on NOPE raises no diagnostic, since a
  // wire on an unknown net is counted without judging its shape.
  EXPECT_EQ(read.wires, 5u);
  EXPECT_EQ(read.wires_on_unknown_nets, 2u);
  EXPECT_EQ(read.vias_on_unknown_nets, 1u);
  EXPECT_EQ(read.wires_on_unknown_layers, 1u);
  EXPECT_EQ(read.wires_of_other_shapes, 1u);
  EXPECT_EQ(read.vias, 1u);  // the via read; the one on the unknown net is counted apart
  // The wire with an arc is read as the arc only, which cannot be stated.
  EXPECT_EQ(read.arcs_unread, 1u);
  ASSERT_EQ(read.diagnostics.size(), 1u);
  EXPECT_EQ(read.diagnostics[0].code, "SES_ARC_UNREADABLE");
  EXPECT_TRUE(read.route->segments.empty());
  ASSERT_EQ(read.route->vias.size(), 1u);
  EXPECT_EQ(read.route->vias[0].diameter, 0);
  EXPECT_EQ(read.route->vias[0].drill, 400000);
  EXPECT_EQ(read.route->vias[0].position, (Point{100, -200}));
  EXPECT_FALSE(read.via_diameter_nm);
}

TEST(SessionReader, PathShapesAndViaProblems) {
  const SessionReadResult read = ReadText(Session(
      "um", "10", "(wire (path F.Cu x 0 0 1 0)) (wire (path F.Cu 10 0 0 1)) (via v a 0) (via v 0.001 0)"));
  ASSERT_TRUE(read.route);
  std::vector<std::string> codes;
  for (const Diagnostic& d : read.diagnostics) codes.push_back(d.code);
  // In text order: a width that is no number, a path with three coordinates, a via whose x is no
  // number, and a via at 0.001 steps, which is 0.1 nm. All four are left out, yet the route is
  // present and merely empty, unlike after a structural problem.
  EXPECT_EQ(codes, (std::vector<std::string>{"SES_BAD_WIDTH", "SES_ODD_PATH", "SES_BAD_VIA", "SES_BAD_VIA"}));
  EXPECT_TRUE(read.route->Empty());
}

// A wire or via too short to place is copper of the session all the same:
// it is reported where it stands, with what it gives, and the via count is
// of the vias read.
TEST(SessionReader, ShortWiresAndViasAreReportedWhereTheyStand) {
  const SessionReadResult read = ReadText(Session("um", "10",
                                                  "(wire (path F.Cu 10 0 0 10 0))\n"
                                                  "(wire (path F.Cu 10))\n"
                                                  "(via v 1 2) (via v 140000)\n"
                                                  "(via v)"));
  ASSERT_TRUE(read.route);
  ASSERT_EQ(read.diagnostics.size(), 3u);
  EXPECT_EQ(read.diagnostics[0].code, "SES_BAD_COORDINATE");
  EXPECT_EQ(read.diagnostics[0].message, "a wire on net GND has no coordinates");
  EXPECT_EQ(read.diagnostics[1].code, "SES_BAD_VIA");
  EXPECT_EQ(read.diagnostics[1].message, "a via on net GND does not have a padstack, an x and a y (given: 140000)");
  EXPECT_EQ(read.diagnostics[2].message, "a via on net GND does not have a padstack, an x and a y");
  EXPECT_EQ(read.diagnostics[1].location.line, read.diagnostics[0].location.line + 1);
  EXPECT_EQ(read.diagnostics[2].location.line, read.diagnostics[1].location.line + 1);
  EXPECT_EQ(read.vias, 1u);
  EXPECT_EQ(read.vias, read.route->vias.size());
  EXPECT_EQ(read.copper_unread, 3u);
}

// A wire whose points all stand at one place is a dot of copper another
// tool lays as a track (and judges against its neighbours): it is reported
// at its line and counted unread, never read as nothing. A repeated point
// inside a wire that has length is no dot.
TEST(SessionReader, AWireWithoutLengthIsReportedAndCountedUnread) {
  struct Case {
    std::string wire;
    bool dot;
  };
  const Case cases[] = {
      {"(wire (path F.Cu 10 5 5))", true},
      {"(wire (path F.Cu 10 5 5 5 5))", true},
      {"(wire (path F.Cu 10 5 5 5 5 5 5))", true},
      {"(wire (path F.Cu 10 5 5 5 5 15 5))", false},
  };
  for (const Case& c : cases) {
    const SessionReadResult read = ReadText(Session("um", "10", "(wire (path F.Cu 10 0 0 10 0))\n" + c.wire));
    ASSERT_TRUE(read.route) << c.wire;
    // The wire in front gives one segment. A repeated point adds none, so 5 5, 5 5, 15 5 adds just
    // one more.
    EXPECT_EQ(read.segments, c.dot ? 1u : 2u) << c.wire;
    EXPECT_EQ(read.copper_unread, c.dot ? 1u : 0u) << c.wire;
    if (!c.dot) {
      EXPECT_TRUE(read.diagnostics.empty()) << c.wire;
      continue;
    }
    ASSERT_EQ(read.diagnostics.size(), 1u) << c.wire;
    EXPECT_EQ(read.diagnostics[0].code, "SES_DOT_WIRE");
    EXPECT_EQ(read.diagnostics[0].message,
              "a wire on net GND has no length (its points all stand at one place): a dot of copper this reader "
              "does not place");
    EXPECT_EQ(read.diagnostics[0].location.line, 2u) << c.wire;
  }
}

}  // namespace
}  // namespace router::specctra
