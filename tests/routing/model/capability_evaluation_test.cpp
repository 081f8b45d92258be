/*
 * Checks what makes a board or a configuration unfit for routing, down to the code, detail text
 * and order of the issues. Most tests take one board that gives no issues, change a single thing
 * and compare the whole issue list, so an extra issue fails a test just as a missing one does.
 * Where the detail text comes from another function, the test asks that function for it instead of
 * spelling it out. The pad predicates for copper and for custom shapes are also called directly.
 */
#include "routing/model/capability_evaluation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "geometry/board_outline.h"
#include "routing/model/routing_config.h"

namespace router::routing {
namespace {

// Puts the pad on F.Cu so that its shape is judged; tests that need another layer list overwrite
// it afterwards. The polygon stays empty except for custom pads.
Pad ShapedPad(std::string shape, std::vector<Point> polygon = {}) {
  Pad pad;
  pad.type = "smd";
  pad.shape = std::move(shape);
  pad.size = {1000000, 1000000};
  pad.layers = {"F.Cu"};
  pad.polygon = std::move(polygon);
  return pad;
}

// Two copper layers, a closed rectangular outline, supported pads only.
Board RoutableBoard() {
  Board board;
  // Edge.Cuts is listed as a layer without copper, so the default two-layer stackup still matches
  // this board.
  board.layers = {{0, "F.Cu", true}, {2, "B.Cu", true}, {25, "Edge.Cuts", false}};
  board.nets = {{0, ""}, {1, "GND"}, {2, "VCC"}};
  Graphic edge;
  edge.kind = GraphicKind::rect;
  edge.points = {{0, 0}, {50000000, 40000000}};
  edge.layer = "Edge.Cuts";
  board.graphics.push_back(edge);
  Footprint footprint;
  footprint.reference = "U1";
  for (const char* shape : {"rect", "oval", "circle", "roundrect"}) footprint.pads.push_back(ShapedPad(shape));
  // Three points are the fewest a custom pad may have, so this pad sits right at the limit of what
  // is supported.
  footprint.pads.push_back(ShapedPad("custom", {{0, 0}, {100, 0}, {0, 100}}));
  board.footprints.push_back(footprint);
  return board;
}

std::vector<RoutingIssue> Issues(const Board& board, const RoutingConfig& config) {
  return EvaluateRoutingCapabilities(board, config).issues;
}

TEST(EvaluateRoutingCapabilities, RoutableBoardWithDefaultsIsAllowed) {
  const RoutingCapabilityReport report = EvaluateRoutingCapabilities(RoutableBoard(), RoutingConfig{});
  EXPECT_TRUE(report.issues.empty());
  EXPECT_TRUE(report.Allowed());
}

TEST(EvaluateRoutingCapabilities, BadConfigurationValuesGiveOneIssue) {
  struct Case {
    const char* name;
    std::function<void(RoutingConfig&)> change;
    bool invalid;
  };
  // The first case breaks two values at once and must still give a single issue. The second holds
  // the boundaries that stay valid: a clearance of 0, and a drill exactly as wide as the via. One
  // more nanometre of drill, as in the first case, is too much.
  const Case cases[] = {
      {"grid step 0 and drill above diameter",
       [](RoutingConfig& c) {
         c.grid_step = 0;
         c.via_drill = c.via_diameter + 1;
       },
       true},
      {"clearance 0 and via equal to its drill",
       [](RoutingConfig& c) {
         c.clearance = 0;
         c.via_drill = c.via_diameter;
       },
       false},
      {"negative grid step", [](RoutingConfig& c) { c.grid_step = -1; }, true},
      {"zero width", [](RoutingConfig& c) { c.trace_width = 0; }, true},
      {"negative clearance", [](RoutingConfig& c) { c.clearance = -1; }, true},
      {"zero via drill", [](RoutingConfig& c) { c.via_drill = 0; }, true},
      {"zero via cost", [](RoutingConfig& c) { c.via_cost = 0; }, true},
      {"zero search budget", [](RoutingConfig& c) { c.maximum_expansions = 0; }, true},
      {"zero event limit", [](RoutingConfig& c) { c.maximum_events = 0; }, true},
  };
  for (const Case& c : cases) {
    RoutingConfig config;
    c.change(config);
    // The refusal names the first value to mend.
    const std::string detail = RoutingConfigInvalidValue(config);
    // An empty text is the sign of a valid configuration, so the text doubles as the verdict.
    EXPECT_EQ(detail.empty(), !c.invalid) << c.name;
    // The detail is whatever the validity function returned, so this loop proves that the text is
    // passed on unchanged. The wording itself is pinned for the grid step in the test that runs
    // all checks.
    const std::vector<RoutingIssue> expected =
        c.invalid ? std::vector<RoutingIssue>{{"ROUTING_CONFIG_INVALID", detail}} : std::vector<RoutingIssue>{};
    EXPECT_EQ(Issues(RoutableBoard(), config), expected) << c.name;
  }
}

TEST(EvaluateRoutingCapabilities, StackupChecks) {
  RoutingConfig single;
  // One layer is too few for a stackup and also differs from the board's two copper layers, so
  // both issues are expected, the stackup's own fault first.
  single.stackup = RoutingStackup({"F.Cu"}, {true});
  EXPECT_EQ(Issues(RoutableBoard(), single), (std::vector<RoutingIssue>{{"ROUTING_STACKUP_INVALID", ""},
                                                                        {"ROUTING_STACKUP_BOARD_MISMATCH", ""}}));
  RoutingConfig disabled;
  // The names match the board here, so neither of the two issues above appears; only the lack of
  // an enabled layer is left to report.
  disabled.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {false, false});
  EXPECT_EQ(Issues(RoutableBoard(), disabled), (std::vector<RoutingIssue>{{"ROUTING_NO_LAYER_ENABLED", ""}}));
}

TEST(EvaluateRoutingCapabilities, EachUnknownPouredNameIsReported) {
  RoutingConfig config;
  // Net names are compared with case, so "gnd" does not find GND. The list is walked as it stands:
  // AGND is written twice and gives two issues, in the places where it was written.
  config.poured_nets = {"GND", "AGND", "gnd", "AGND"};
  EXPECT_EQ(Issues(RoutableBoard(), config), (std::vector<RoutingIssue>{{"ROUTING_POURED_NET_UNKNOWN", "AGND"},
                                                                         {"ROUTING_POURED_NET_UNKNOWN", "gnd"},
                                                                         {"ROUTING_POURED_NET_UNKNOWN", "AGND"}}));
}

// Every check fails at once: each still runs, in its order, and the pad
// shapes come out one issue per key in byte-wise key order.
TEST(EvaluateRoutingCapabilities, AllChecksRunInOrderWithoutStopping) {
  Board board = RoutableBoard();
  board.graphics.clear();
  Footprint odd;
  odd.reference = "U2";
  for (int i = 0; i < 5; ++i) odd.pads.push_back(ShapedPad("trapezoid"));
  // This pad and the one on the unnamed footprint below share the key for a missing shape, which
  // gives "count 2": pads are counted over the whole board, not per footprint.
  odd.pads.push_back(ShapedPad(""));
  odd.pads.push_back(ShapedPad("Rect"));
  // Two points make no polygon, so this custom pad gets a key of its own that says what it needs.
  odd.pads.push_back(ShapedPad("custom", {{0, 0}, {100, 0}}));
  board.footprints.push_back(odd);
  Footprint unnamed;
  unnamed.pads = {ShapedPad("")};
  board.footprints.push_back(unnamed);
  // Only the second of these reader issues comes back as a routing issue, with its detail text
  // carried over. The first must leave no trace in the result.
  board.issues = {{0, "KICAD_EDGE_CIRCLE_KEEPOUT", "ignored"}, {1, "KICAD_TRACK_ARC_DEGENERATE", "arc at (1, 2)"}};
  RoutingConfig config;
  config.grid_step = 0;
  config.via_drill = config.via_diameter + 1;
  config.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {false, false});
  config.poured_nets = {"AGND"};

  // Byte order puts "<missing>" before "Rect", and "Rect" before the lower-case names. The drill
  // is too wide as well, but the grid step is the first bad value and the only one named.
  const std::vector<RoutingIssue> expected = {
      {"ROUTING_CONFIG_INVALID", "grid step 0 nm is not above 0"},
      {"ROUTING_NO_LAYER_ENABLED", ""},
      {"ROUTING_POURED_NET_UNKNOWN", "AGND"},
      {"ROUTING_OUTLINE_MISSING", "no Edge.Cuts graphics"},
      {"ROUTING_PAD_SHAPE_UNSUPPORTED", "shape <missing>, count 2"},
      {"ROUTING_PAD_SHAPE_UNSUPPORTED", "shape Rect, count 1"},
      {"ROUTING_PAD_SHAPE_UNSUPPORTED", "shape custom (needs one filled polygon), count 1"},
      {"ROUTING_PAD_SHAPE_UNSUPPORTED", "shape trapezoid, count 5"},
      {"ROUTING_TRACK_ARC_DEGENERATE", "arc at (1, 2)"},
  };
  const RoutingCapabilityReport report = EvaluateRoutingCapabilities(board, config);
  EXPECT_EQ(report.issues, expected);
  EXPECT_FALSE(report.Allowed());
}

// An aperture (a pad on paste or mask layers only) is no copper of the
// board: its shape stops nothing. A pad with any copper layer, a copper
// wildcard, a layer the board names as copper or no layer list at all is
// still judged.
TEST(EvaluateRoutingCapabilities, PadsWithoutCopperAreNotJudgedForShape) {
  struct Case {
    std::vector<std::string> layers;
    bool judged;
  };
  // "In2.Cu" counts as copper by its name although the board lists no such layer, while "Top"
  // counts only because the board's layer table marks it as copper.
  const Case cases[] = {
      {{"F.Paste"}, false}, {{"F.Paste", "F.Mask"}, false}, {{"B.Mask"}, false},
      {{"F.Cu", "F.Paste"}, true}, {{"*.Cu", "*.Mask"}, true}, {{"In2.Cu"}, true},
      {{}, true},           {{"Top"}, true},
  };
  for (const Case& c : cases) {
    Board board = RoutableBoard();
    board.layers.push_back({1, "Top", true});
    Pad pad = ShapedPad("trapezoid");
    pad.layers = c.layers;
    EXPECT_EQ(PadHasCopper(board, pad), c.judged) << testing::PrintToString(c.layers);
    board.footprints.front().pads.push_back(pad);
    const std::vector<RoutingIssue> expected =
        c.judged ? std::vector<RoutingIssue>{{"ROUTING_PAD_SHAPE_UNSUPPORTED", "shape trapezoid, count 1"}}
                 : std::vector<RoutingIssue>{};
    RoutingConfig config;
    // The board has a third copper layer now. Taking the stackup from the board keeps stackup
    // issues out of a list that should be about pad shapes only.
    config.stackup = RoutingStackupForBoard(board);
    EXPECT_EQ(Issues(board, config), expected) << testing::PrintToString(c.layers);
  }
}

TEST(EvaluateRoutingCapabilities, BrokenOutlineIsUnsupportedWithTheBuildersText) {
  Board board = RoutableBoard();
  // A single stroke encloses nothing, so edge graphics exist but give no outline. That is a
  // different issue from having no edge graphics at all.
  board.graphics = {Graphic{GraphicKind::line, {{0, 0}, {1000000, 0}}, 0, "Edge.Cuts", false, {}}};
  const std::string error = geometry::BuildBoardOutline(board, 10000).error;
  // Without this stop, an empty text would let the comparison below pass without proving that the
  // builder's message is handed on.
  ASSERT_FALSE(error.empty());
  EXPECT_EQ(Issues(board, RoutingConfig{}), (std::vector<RoutingIssue>{{"ROUTING_OUTLINE_UNSUPPORTED", error}}));
}

// The outline's verdict is kept between calls with the drawings it came
// from: boards judged one after another, each outline drawn again, moved,
// broken, taken away or joined by drawings on other layers, get the verdict
// of their own drawings, never the one before.
TEST(EvaluateRoutingCapabilities, EachBoardInTurnGetsItsOwnOutlinesVerdict) {
  const auto with_edges = [](std::vector<Graphic> edges) {
    Board board = RoutableBoard();
    board.graphics = std::move(edges);
    return board;
  };
  const Graphic rect{GraphicKind::rect, {{0, 0}, {50000000, 40000000}}, 0, "Edge.Cuts", false, {}};
  Graphic moved = rect;
  // One nanometre is the smallest change a drawing can have. A kept verdict compared with any
  // tolerance would take this for the same outline.
  moved.points[1].x += 1;
  const Graphic stroke{GraphicKind::line, {{0, 0}, {1000000, 0}}, 0, "Edge.Cuts", false, {}};
  Graphic silk = stroke;
  silk.layer = "F.SilkS";
  // Same points and layer as the stroke, only the kind differs, so the kind has to be part of what
  // is compared.
  Graphic stroke_as_rect = stroke;
  stroke_as_rect.kind = GraphicKind::rect;
  // Neighbours in this list are chosen to differ in one respect, such as kind, one coordinate or
  // an added drawing. The plain rectangle keeps coming back between other boards, so a verdict
  // left over from the board before would show.
  const std::vector<Board> boards = {
      with_edges({rect}),         with_edges({stroke}),         with_edges({rect}),          with_edges({}),
      with_edges({rect}),         with_edges({silk, rect}),     with_edges({rect, stroke}),  with_edges({rect}),
      with_edges({moved}),        with_edges({stroke_as_rect}), with_edges({stroke}),        with_edges({silk}),
      with_edges({rect, silk}),
  };
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const geometry::BoardOutline outline = geometry::BuildBoardOutline(boards[i], 10000);
    std::vector<RoutingIssue> expected;
    // The expectation is worked out afresh from the builder for each board: status 1 means
    // missing, and any other failure, or an outline of two points or fewer, means unsupported.
    if (outline.status != 0 || outline.points.size() <= 2) {
      expected.push_back({outline.status == 1 ? "ROUTING_OUTLINE_MISSING" : "ROUTING_OUTLINE_UNSUPPORTED", outline.error});
    }
    EXPECT_EQ(Issues(boards[i], RoutingConfig{}), expected) << "board " << i;
  }
}

TEST(CustomPadPolygonCoversAnchor, OnlyTheFourCornersCount) {
  const auto pad = [](std::int64_t width, std::int64_t height, std::vector<Point> polygon) {
    Pad p = ShapedPad("custom", std::move(polygon));
    p.size = {width, height};
    return p;
  };
  struct Case {
    const char* name;
    Pad pad;
    bool covers;
  };
  // A corner lying on the polygon's edge counts as covered, as the equal rectangle shows. The
  // notched polygon dips to the pad's centre and leaves a quarter of the rectangle bare, yet
  // touches all four corners, so the answer is still true.
  const Case cases[] = {
      {"small triangle inside", pad(1000, 1000, {{-100, -100}, {100, -100}, {0, 100}}), false},
      {"polygon equal to the rectangle", pad(1000, 600, {{-500, -300}, {500, -300}, {500, 300}, {-500, 300}}), true},
      {"two points", pad(1000, 1000, {{-500, -500}, {500, 500}}), false},
      {"notched between the corners",
       pad(1000, 1000, {{-500, -500}, {500, -500}, {500, 500}, {0, 0}, {-500, 500}}), true},
      // Half sizes truncate toward zero: 3 nm and -3 nm both give 1 nm.
      {"odd width truncates", pad(3, 3, {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}), true},
      {"negative odd width truncates", pad(-3, -3, {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(CustomPadPolygonCoversAnchor(c.pad), c.covers) << c.name;
}

TEST(CustomPadIsRoutable, NeedsExactNameAndThreePoints) {
  const std::vector<Point> triangle = {{0, 0}, {100, 0}, {0, 100}};
  EXPECT_TRUE(CustomPadIsRoutable(ShapedPad("custom", triangle)));
  EXPECT_FALSE(CustomPadIsRoutable(ShapedPad("Custom", triangle)));
  EXPECT_FALSE(CustomPadIsRoutable(ShapedPad("custom", {{0, 0}, {100, 0}})));
}

}  // namespace
}  // namespace router::routing
