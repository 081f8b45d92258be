#include "routing/tree/via_minimisation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_fixtures.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/routing_geometry.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {
namespace {

constexpr std::int64_t kMm = 1'000'000;
constexpr std::int64_t kWidth = 250'000;

Point At(std::int64_t x_mm, std::int64_t y_mm) { return {x_mm * kMm, y_mm * kMm}; }

// 50 x 40 mm, two copper layers, nets 1 and 2, nothing else.
Board Plain(bool with_outline = true) {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.nets = {{0, ""}, {1, "A"}, {2, "B"}};
  if (with_outline) {
    Graphic edge;
    edge.kind = GraphicKind::rect;
    edge.points = {{0, 0}, {50 * kMm, 40 * kMm}};
    edge.layer = "Edge.Cuts";
    board.graphics.push_back(edge);
  }
  board.RebuildDerivedData();
  return board;
}

RoutingConfig ConfigFor(const Board& board) {
  RoutingConfig config;
  config.stackup = RoutingStackupForBoard(board);
  return config;
}

RoutingScope Scope() { return RoutingScope{{1}, {}}; }

RouteSegment Seg(Point a, Point b, RoutingLayer layer, std::int64_t width = kWidth, std::int32_t net = 1) {
  return RouteSegment{a, b, layer, width, net};
}

RouteVia ViaAt(Point p) { return RouteVia{p, 800'000, 400'000, 1, 0, 1}; }

// A net-2 track of the board, outside the routed copper.
void AddTrack(Board& board, Point a, Point b, const char* layer) {
  board.tracks.push_back(Track{a, b, kWidth, layer, 2, "B"});
  board.RebuildDerivedData();
}

std::vector<RoutingLayer> Layers(const RoutePreview& preview) {
  std::vector<RoutingLayer> layers;
  for (const RouteSegment& segment : preview.segments) layers.push_back(segment.layer);
  return layers;
}

std::string Codes(const std::vector<RoutingIssue>& issues) {
  std::string text;
  for (const RoutingIssue& issue : issues) text += issue.code + " ";
  return text;
}

// An L of two runs meeting at a via at (20, 10): F.Cu from the left, B.Cu downwards.
RoutePreview LayerChange() {
  RoutePreview preview;
  preview.segments = {Seg(At(10, 10), At(20, 10), 0), Seg(At(20, 10), At(20, 20), 1)};
  preview.vias = {ViaAt(At(20, 10))};
  return preview;
}

// The result of a call that leaves the findings to the judging alone is
// the full call's but for `issues`, which it leaves empty: unchanged copper
// is not validated, and changed copper is judged on the same findings.
void ExpectSameWithoutFindings(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                               const RoutePreview& input) {
  const ViaMinimisationResult full = MinimiseVias(board, scope, config, input);
  const ViaMinimisationResult lean = MinimiseVias(board, scope, config, input, ViaFindings::WhenJudged);
  EXPECT_TRUE(lean.issues.empty());
  EXPECT_EQ(lean.preview, full.preview);
  EXPECT_EQ(lean.applied, full.applied);
  EXPECT_EQ(lean.refusal, full.refusal);
  EXPECT_EQ(Codes(lean.refused_issues), Codes(full.refused_issues));
  EXPECT_EQ(lean.vias_before, full.vias_before);
  EXPECT_EQ(lean.vias_after, full.vias_after);
  EXPECT_EQ(lean.flips_evaluated, full.flips_evaluated);
  EXPECT_EQ(lean.flips_applied, full.flips_applied);
  EXPECT_EQ(lean.pair_flips_applied, full.pair_flips_applied);
  EXPECT_EQ(lean.nets_put_back, full.nets_put_back);
  EXPECT_EQ(lean.put_back_because, full.put_back_because);
  EXPECT_EQ(lean.kept_vias_by_reason, full.kept_vias_by_reason);
  EXPECT_EQ(lean.blocking_nets, full.blocking_nets);
}

TEST(MinimiseVias, AdoptedReductions) {
  struct Case {
    const char* name;
    Board board;
    RoutePreview input;
    std::vector<RoutingLayer> layers;  // of the returned segments
    std::uint64_t evaluated;
    std::uint64_t applied;
  };
  Board blocked_front = Plain();
  AddTrack(blocked_front, At(18, 15), At(22, 15), "F.Cu");  // crosses the B.Cu run

  // A B.Cu surface pad of net 1 at the start of the B.Cu run pins it to B.Cu.
  Board pad_pinned = Plain();
  Footprint footprint;
  footprint.reference = "U1";
  footprint.layer = "B.Cu";
  footprint.position = At(20, 20);
  Pad pad;
  pad.number = "1";
  pad.type = "smd";
  pad.shape = "rect";
  pad.size = {kMm, kMm};
  pad.layers = {"B.Cu"};
  pad.net = 1;
  pad.net_name = "A";
  footprint.pads.push_back(pad);
  pad_pinned.footprints.push_back(footprint);
  pad_pinned.RebuildDerivedData();
  RoutePreview pinned_input;
  pinned_input.segments = {Seg(At(10, 10), At(20, 10), 0), Seg(At(20, 20), At(20, 10), 1)};
  pinned_input.vias = {ViaAt(At(20, 10))};

  // Two F.Cu runs that the list order keeps apart, joined by a via.
  RoutePreview same_layer;
  same_layer.segments = {Seg(At(10, 10), At(20, 10), 0), Seg(At(30, 10), At(20, 10), 0)};
  same_layer.vias = {ViaAt(At(20, 10))};

  // Three runs at one via on F.Cu, B.Cu, F.Cu: only the B.Cu run may move;
  // moving an F.Cu run to B.Cu leaves the via needed and is no candidate.
  RoutePreview three_runs;
  three_runs.segments = {Seg(At(10, 10), At(20, 10), 0), Seg(At(20, 10), At(20, 20), 1),
                         Seg(At(20, 5), At(20, 10), 0)};
  three_runs.vias = {ViaAt(At(20, 10))};

  // The B.Cu run ends on a long B.Cu surface pad of net 1 away from its
  // centre, which joins it all the same: moving it to F.Cu would cut the
  // pad off from the through pad at the F.Cu run's start, so the F.Cu run
  // moves instead.
  Board off_centre = fixtures::ThroughHoleBoard(50, 40, {{0, ""}, {1, "A"}, {2, "B"}}, {{1, {{10, 10}}}});
  Footprint finger = fixtures::Part("J9", At(20, 21), {fixtures::SmdPad(1, "B.Cu")});
  finger.layer = "B.Cu";
  finger.pads.front().size = {kMm, 4 * kMm};
  off_centre.footprints.push_back(finger);
  off_centre.RebuildDerivedData();

  // Arcs never move and come back as they were.
  RoutePreview with_arc = LayerChange();
  with_arc.arcs = {RouteArc{At(30, 30), {31 * kMm, 31 * kMm}, At(32, 30), 1, kWidth, 1}};

  const std::vector<Case> cases = {
      {"the stackup's first layer wins a tie", Plain(), LayerChange(), {0, 0}, 1, 1},
      {"an illegal flip gives way to the next", blocked_front, LayerChange(), {1, 1}, 2, 1},
      {"a run on a surface pad keeps its layer", pad_pinned, pinned_input, {1, 1}, 1, 1},
      {"a run ending off a surface pad's centre keeps its layer", off_centre, LayerChange(), {1, 1}, 1, 1},
      {"same-layer runs lose their via without a flip", Plain(), same_layer, {0, 0}, 0, 0},
      {"three runs at a via", Plain(), three_runs, {0, 0, 0}, 1, 1},
      {"arcs unchanged", Plain(), with_arc, {0, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ViaMinimisationResult result = MinimiseVias(c.board, Scope(), ConfigFor(c.board), c.input);
    ASSERT_TRUE(result.applied) << result.refusal << ": " << Codes(result.refused_issues);
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(Layers(result.preview), c.layers);
    EXPECT_TRUE(result.preview.vias.empty());
    EXPECT_EQ(result.preview.arcs, c.input.arcs);
    EXPECT_EQ(result.vias_before, 1u);
    EXPECT_EQ(result.vias_after, 0u);
    EXPECT_EQ(result.flips_evaluated, c.evaluated);
    EXPECT_EQ(result.flips_applied, c.applied);
    EXPECT_EQ(Codes(result.issues),
              Codes(ValidateRoutePreview(c.board, Scope(), ConfigFor(c.board), result.preview).findings));
    EXPECT_GE(result.runtime_ns, 0);
    ExpectSameWithoutFindings(c.board, Scope(), ConfigFor(c.board), c.input);
  }
}

TEST(MinimiseVias, ChainedFlipsClearEveryVia) {
  // F.Cu, B.Cu, F.Cu in a row: one flip of the middle run removes both vias.
  RoutePreview input;
  input.segments = {Seg(At(10, 10), At(20, 10), 0), Seg(At(20, 10), At(30, 10), 1), Seg(At(30, 10), At(40, 10), 0)};
  input.vias = {ViaAt(At(20, 10)), ViaAt(At(30, 10))};
  const Board board = Plain();
  const ViaMinimisationResult result = MinimiseVias(board, Scope(), ConfigFor(board), input);
  ASSERT_TRUE(result.applied) << result.refusal;
  EXPECT_EQ(Layers(result.preview), (std::vector<RoutingLayer>{0, 0, 0}));
  EXPECT_EQ(result.vias_before, 2u);
  EXPECT_EQ(result.vias_after, 0u);
  EXPECT_EQ(result.flips_evaluated, 1u);
  EXPECT_EQ(result.flips_applied, 1u);
}

// Net 1 joins three plated pads: out from A at (10, 10) on F.Cu to a via at
// (20, 10), back over the same ground on B.Cu and on to B at (15, 30) and a
// second via at (30, 30), then on F.Cu to C. Plain flips would fold a run
// onto the one it came back over and leave a stub to (20, 10).
RoutePreview Fold() {
  RoutePreview input;
  input.segments = {Seg(At(10, 10), At(20, 10), 0), Seg(At(20, 10), At(15, 10), 1), Seg(At(15, 10), At(15, 30), 1),
                    Seg(At(15, 30), At(30, 30), 1), Seg(At(30, 30), At(40, 30), 0)};
  input.vias = {ViaAt(At(20, 10)), ViaAt(At(30, 30))};
  return input;
}

TEST(MinimiseVias, AFoldLosesItsDoubledCopperAndItsVia) {
  // The F.Cu run goes onto B.Cu only as far as (15, 10), where the runs
  // part; the stretch to (20, 10) doubled on both layers goes with the via,
  // and the second via then goes by a plain flip.
  const Board board =
      fixtures::ThroughHoleBoard(50, 40, {{0, ""}, {1, "A"}, {2, "B"}}, {{1, {{10, 10}, {15, 30}, {40, 30}}}});
  const RoutingConfig config = ConfigFor(board);
  ASSERT_TRUE(ValidateRoutePreview(board, Scope(), config, Fold()).Valid());

  const ViaMinimisationResult result = MinimiseVias(board, Scope(), config, Fold());
  ASSERT_TRUE(result.applied) << result.refusal << ": " << Codes(result.refused_issues);
  EXPECT_EQ(result.preview.segments,
            (std::vector<RouteSegment>{Seg(At(10, 10), At(15, 10), 0), Seg(At(15, 10), At(15, 30), 0),
                                       Seg(At(15, 30), At(30, 30), 0), Seg(At(30, 30), At(40, 30), 0)}));
  EXPECT_TRUE(result.preview.vias.empty());
  EXPECT_EQ(result.flips_applied, 2u);
  EXPECT_TRUE(result.kept_vias_by_reason.empty());
  EXPECT_EQ(Codes(ValidateRoutePreview(board, Scope(), config, result.preview).findings), "");
}

TEST(MinimiseVias, AFoldStaysWhereCopperMeetsItsDoubledStretch) {
  // A fourth pad of net 1 at (17, 10), under the doubled stretch: trimming
  // the stretch would cut it off, so the first via stays and only the
  // second goes.
  const Board board = fixtures::ThroughHoleBoard(50, 40, {{0, ""}, {1, "A"}, {2, "B"}},
                                                 {{1, {{10, 10}, {15, 30}, {40, 30}, {17, 10}}}});
  const RoutingConfig config = ConfigFor(board);
  ASSERT_TRUE(ValidateRoutePreview(board, Scope(), config, Fold()).Valid());

  const ViaMinimisationResult result = MinimiseVias(board, Scope(), config, Fold());
  ASSERT_TRUE(result.applied) << result.refusal << ": " << Codes(result.refused_issues);
  EXPECT_EQ(Layers(result.preview), (std::vector<RoutingLayer>{0, 1, 1, 1, 1}));
  EXPECT_EQ(result.preview.vias, (std::vector<RouteVia>{ViaAt(At(20, 10))}));
  EXPECT_EQ(result.flips_applied, 1u);
  EXPECT_EQ(result.kept_vias_by_reason, (std::map<std::string, std::uint64_t>{{"a fold", 1}}));
  EXPECT_EQ(Codes(ValidateRoutePreview(board, Scope(), config, result.preview).findings), "");
}

TEST(MinimiseVias, RunsJoinedWithoutAViaChangeLayerTogether) {
  // Net 1 branches on F.Cu at (20, 10) without a via: one run leaves the
  // through pad at (10, 10) and turns down to the through pad at (20, 30),
  // the other goes on from the branch to a via at (30, 10) and on B.Cu to a
  // B.Cu surface pad at (30, 30), which pins its run to B.Cu. Putting only
  // the branch's second run on B.Cu would part it from the first; both go.
  Board board = fixtures::ThroughHoleBoard(50, 40, {{0, ""}, {1, "A"}, {2, "B"}}, {{1, {{10, 10}, {20, 30}}}});
  Footprint part = fixtures::Part("U1", At(30, 30), {fixtures::SmdPad(1, "B.Cu")});
  part.layer = "B.Cu";
  board.footprints.push_back(part);
  board.RebuildDerivedData();
  RoutePreview input;
  input.segments = {Seg(At(10, 10), At(20, 10), 0), Seg(At(20, 10), At(20, 30), 0), Seg(At(20, 10), At(30, 10), 0),
                    Seg(At(30, 10), At(30, 30), 1)};
  input.vias = {ViaAt(At(30, 10))};
  const RoutingConfig config = ConfigFor(board);
  ASSERT_EQ(Codes(ValidateRoutePreview(board, Scope(), config, input).findings), "");

  const ViaMinimisationResult result = MinimiseVias(board, Scope(), config, input);
  ASSERT_TRUE(result.applied) << result.refusal << ": " << Codes(result.refused_issues);
  EXPECT_EQ(Layers(result.preview), (std::vector<RoutingLayer>{1, 1, 1, 1}));
  EXPECT_TRUE(result.preview.vias.empty());
  EXPECT_EQ(result.flips_applied, 1u);
  EXPECT_EQ(Codes(ValidateRoutePreview(board, Scope(), config, result.preview).findings), "");
}

TEST(MinimiseVias, RunsMeetingOnAThroughPadChangeLayerAlone) {
  // Net 1 goes on F.Cu from the through pad at (10, 10) to the through pad
  // at (20, 10) and on to a via at (30, 10), then on B.Cu down to the
  // through pad at (30, 30). Net-2 tracks keep the first run off B.Cu
  // (x = 15) and the last off F.Cu (y = 20). The two F.Cu runs meet on the
  // through pad, which joins them on either layer: the second goes to B.Cu
  // alone, and the via with it.
  Board board = fixtures::ThroughHoleBoard(50, 40, {{0, ""}, {1, "A"}, {2, "B"}},
                                           {{1, {{10, 10}, {20, 10}, {30, 30}}}});
  AddTrack(board, At(15, 0), At(15, 40), "B.Cu");
  AddTrack(board, At(22, 20), At(50, 20), "F.Cu");
  RoutePreview input;
  input.segments = {Seg(At(10, 10), At(20, 10), 0), Seg(At(30, 10), At(30, 30), 1), Seg(At(20, 10), At(30, 10), 0)};
  input.vias = {ViaAt(At(30, 10))};
  const RoutingConfig config = ConfigFor(board);
  ASSERT_EQ(Codes(ValidateRoutePreview(board, Scope(), config, input).findings), "");

  const ViaMinimisationResult result = MinimiseVias(board, Scope(), config, input);
  ASSERT_TRUE(result.applied) << result.refusal << ": " << Codes(result.refused_issues);
  EXPECT_EQ(Layers(result.preview), (std::vector<RoutingLayer>{0, 1, 1}));
  EXPECT_TRUE(result.preview.vias.empty());
  EXPECT_EQ(Codes(ValidateRoutePreview(board, Scope(), config, result.preview).findings), "");
}

TEST(MinimiseVias, RoutedArcsAreCopperAFlipMustKeepClearOf) {
  // Two layer changes of net 1; a routed net-2 arc on F.Cu crosses the
  // B.Cu run of the first, so that run may not move to F.Cu and its F.Cu
  // neighbour moves to B.Cu instead. Were the arc not on the working board,
  // the first flip would pass, the validation of the result would find the
  // clash and both reductions would be lost.
  RoutePreview input = LayerChange();
  input.segments.push_back(Seg(At(30, 10), At(40, 10), 0));
  input.segments.push_back(Seg(At(40, 10), At(40, 20), 1));
  input.vias.push_back(ViaAt(At(40, 10)));
  input.arcs = {RouteArc{At(18, 15), {20 * kMm, 14 * kMm}, At(22, 15), 0, kWidth, 2}};
  const Board board = Plain();
  const ViaMinimisationResult result = MinimiseVias(board, Scope(), ConfigFor(board), input);
  ASSERT_TRUE(result.applied) << result.refusal << ": " << Codes(result.refused_issues);
  EXPECT_EQ(Layers(result.preview), (std::vector<RoutingLayer>{1, 1, 0, 0}));
  EXPECT_EQ(result.vias_before, 2u);
  EXPECT_EQ(result.vias_after, 0u);
  EXPECT_EQ(result.preview.arcs, input.arcs);
}

TEST(MinimiseVias, RefusalsReturnTheInput) {
  struct Case {
    const char* name;
    Board board;
    RoutePreview input;
    std::string refusal;
    std::uint64_t evaluated;
    bool refused_issues;
    std::map<std::string, std::uint64_t> kept;
    // The nets whose tracks keep each net's vias.
    std::map<std::int32_t, std::set<std::int32_t>> blocking = {};
  };
  RoutePreview no_vias = LayerChange();
  no_vias.vias.clear();
  RoutePreview no_segments;
  no_segments.vias = {ViaAt(At(20, 10))};

  Board blocked_both = Plain();
  AddTrack(blocked_both, At(18, 15), At(22, 15), "F.Cu");
  AddTrack(blocked_both, At(15, 8), At(15, 12), "B.Cu");

  // A via no run reaches is kept, so nothing can go.
  RoutePreview lone_via = LayerChange();
  lone_via.vias = {ViaAt(At(40, 30))};

  // A wide run passes the legality test, which judges every net by the
  // configured track width, but clashes on F.Cu at its own width.
  Board near_front = Plain();
  AddTrack(near_front, {20'600'000, 20 * kMm}, {20'600'000, 12 * kMm}, "F.Cu");
  RoutePreview wide = LayerChange();
  wide.segments[1].width = kMm;

  const std::vector<Case> cases = {
      {"no vias", Plain(), no_vias, "there are no vias to remove", 0, false, {}},
      {"no segments", Plain(), no_segments, "there are no vias to remove", 0, false, {}},
      {"no outline", Plain(false), LayerChange(), "the routed board has no usable geometry", 0, true, {}},
      {"every flip illegal", blocked_both, LayerChange(), "no run could change layer", 2, false, {{"other copper", 1}},
       {{1, {2}}}},
      {"via on no run", Plain(), lone_via, "no run could change layer", 0, false, {{"one run meets it", 1}}},
      {"wide run clashes", near_front, wide,
       "reassigning layers introduced 1 x ROUTING_SEGMENT_COLLISION", 1, true, {{"its net put back", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ViaMinimisationResult result = MinimiseVias(c.board, Scope(), ConfigFor(c.board), c.input);
    EXPECT_FALSE(result.applied);
    EXPECT_EQ(result.refusal, c.refusal);
    EXPECT_EQ(result.preview.segments, c.input.segments);
    EXPECT_EQ(result.preview.vias, c.input.vias);
    EXPECT_EQ(result.vias_before, c.input.vias.size());
    EXPECT_EQ(result.vias_after, c.input.vias.size());
    EXPECT_EQ(result.flips_evaluated, c.evaluated);
    EXPECT_EQ(result.refused_issues.empty(), !c.refused_issues) << Codes(result.refused_issues);
    EXPECT_EQ(result.kept_vias_by_reason, c.kept);
    EXPECT_EQ(result.blocking_nets, c.blocking);
    EXPECT_EQ(Codes(result.issues),
              Codes(ValidateRoutePreview(c.board, Scope(), ConfigFor(c.board), c.input).findings));
    ExpectSameWithoutFindings(c.board, Scope(), ConfigFor(c.board), c.input);
  }
}

// Net 1's wide B.Cu run passes the legality test on F.Cu but clashes there
// with a net-2 track of this board; net 3 changes layer once far from it.
Board ClashBoard() {
  Board board = Plain();
  board.nets.push_back({3, "C"});
  AddTrack(board, {20'600'000, 20 * kMm}, {20'600'000, 12 * kMm}, "F.Cu");
  return board;
}

RoutePreview ClashingAndFreeNets() {
  RoutePreview input = LayerChange();
  input.segments[1].width = kMm;
  input.segments.push_back(Seg(At(30, 30), At(40, 30), 0, kWidth, 3));
  input.segments.push_back(Seg(At(40, 30), At(40, 35), 1, kWidth, 3));
  RouteVia other = ViaAt(At(40, 30));
  other.net = 3;
  input.vias.push_back(other);
  return input;
}

TEST(MinimiseVias, ANetTheValidationFindsWorseGoesBackAndTheOthersKeepTheirReduction) {
  // Net 1 goes back as it came, via and all; net 3 loses its via.
  const Board board = ClashBoard();
  const RoutePreview input = ClashingAndFreeNets();
  const RoutingScope scope{{1, 3}, {}};
  const RoutingConfig config = ConfigFor(board);

  const ViaMinimisationResult result = MinimiseVias(board, scope, config, input);
  ASSERT_TRUE(result.applied) << result.refusal;
  EXPECT_EQ(Layers(result.preview), (std::vector<RoutingLayer>{0, 1, 0, 0}));
  EXPECT_EQ(result.preview.segments[1].width, kMm);
  EXPECT_EQ(result.preview.vias, (std::vector<RouteVia>{ViaAt(At(20, 10))}));
  EXPECT_EQ(result.nets_put_back, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(result.put_back_because, "1 x ROUTING_SEGMENT_COLLISION");
  EXPECT_EQ(result.kept_vias_by_reason, (std::map<std::string, std::uint64_t>{{"its net put back", 1}}));
  EXPECT_EQ(Codes(result.issues), Codes(ValidateRoutePreview(board, scope, config, input).findings));
  ExpectSameWithoutFindings(board, scope, config, input);
}

TEST(MinimiseVias, TwoNetsCrossingEachOtherByLayerChangesSwapLayersTogether) {
  // Net 1 runs from an F.Cu surface pad at (10, 10) to one at (40, 10),
  // dropping to B.Cu from (20, 10) to (30, 10) to pass under net 2, which
  // goes on F.Cu from the through pad at (25, 5) to the one at (25, 15).
  // Net 1's B.Cu run alone cannot rise to F.Cu across net 2, and its F.Cu
  // runs are held by their pads; with net 2 moved to B.Cu both vias go.
  Board board = fixtures::ThroughHoleBoard(50, 40, {{0, ""}, {1, "A"}, {2, "B"}}, {{2, {{25, 5}, {25, 15}}}});
  board.footprints.push_back(fixtures::Part("U1", At(10, 10), {fixtures::SmdPad(1)}));
  board.footprints.push_back(fixtures::Part("U2", At(40, 10), {fixtures::SmdPad(1)}));
  board.RebuildDerivedData();
  RoutePreview input;
  input.segments = {Seg(At(10, 10), At(20, 10), 0), Seg(At(20, 10), At(30, 10), 1), Seg(At(30, 10), At(40, 10), 0),
                    Seg(At(25, 5), At(25, 15), 0, kWidth, 2)};
  input.vias = {ViaAt(At(20, 10)), ViaAt(At(30, 10))};
  const RoutingScope scope{{1, 2}, {}};
  const RoutingConfig config = ConfigFor(board);
  ASSERT_EQ(Codes(ValidateRoutePreview(board, scope, config, input).findings), "");

  const ViaMinimisationResult result = MinimiseVias(board, scope, config, input);
  ASSERT_TRUE(result.applied) << result.refusal;
  EXPECT_EQ(Layers(result.preview), (std::vector<RoutingLayer>{0, 0, 0, 1}));
  EXPECT_TRUE(result.preview.vias.empty());
  EXPECT_EQ(result.pair_flips_applied, 1u);
  EXPECT_EQ(result.flips_applied, 2u);
  EXPECT_EQ(Codes(result.issues), "");
}

TEST(MinimiseVias, APairTrialThatFailsLeavesTheNextItsBoardAsItWas) {
  // Net 1 dips to B.Cu twice, under net 3 at x = 15 and under net 2 at
  // x = 25, both on F.Cu between through pads. Net 3 cannot move to B.Cu
  // across the board's net-4 track there, so the first dip's pair trial
  // fails; the second dip's pair goes with net 2 on B.Cu. Another net-4
  // track holds the run between the dips on F.Cu. A trial that left
  // its copper behind would refuse the second pair or let the first through.
  Board board = fixtures::ThroughHoleBoard(50, 40, {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}},
                                           {{2, {{25, 5}, {25, 15}}}, {3, {{15, 5}, {15, 15}}}});
  board.footprints.push_back(fixtures::Part("U1", At(5, 10), {fixtures::SmdPad(1)}));
  board.footprints.push_back(fixtures::Part("U2", At(45, 10), {fixtures::SmdPad(1)}));
  board.tracks.push_back(Track{At(13, 7), At(17, 7), kWidth, "B.Cu", 4, "D"});
  board.tracks.push_back(Track{At(20, 8), At(20, 12), kWidth, "B.Cu", 4, "D"});
  board.RebuildDerivedData();
  RoutePreview input;
  input.segments = {Seg(At(5, 10), At(12, 10), 0),  Seg(At(12, 10), At(18, 10), 1),
                    Seg(At(18, 10), At(22, 10), 0), Seg(At(22, 10), At(28, 10), 1),
                    Seg(At(28, 10), At(45, 10), 0), Seg(At(25, 5), At(25, 15), 0, kWidth, 2),
                    Seg(At(15, 5), At(15, 15), 0, kWidth, 3)};
  input.vias = {ViaAt(At(12, 10)), ViaAt(At(18, 10)), ViaAt(At(22, 10)), ViaAt(At(28, 10))};
  const RoutingScope scope{{1, 2, 3}, {}};
  const RoutingConfig config = ConfigFor(board);
  ASSERT_EQ(Codes(ValidateRoutePreview(board, scope, config, input).findings), "");

  const ViaMinimisationResult result = MinimiseVias(board, scope, config, input);
  ASSERT_TRUE(result.applied) << result.refusal;
  EXPECT_EQ(Layers(result.preview), (std::vector<RoutingLayer>{0, 1, 0, 0, 0, 1, 0}));
  ASSERT_EQ(result.preview.vias.size(), 2u);
  EXPECT_EQ(result.preview.vias[0].position, At(12, 10));
  EXPECT_EQ(result.preview.vias[1].position, At(18, 10));
  EXPECT_EQ(result.pair_flips_applied, 1u);
  EXPECT_EQ(Codes(result.issues), "");
  // The geometry a call keeps is the one a build gives: a second call with
  // it finds what a call with none does.
  KeptGeometry kept;
  for (int call = 0; call < 2; ++call) {
    const ViaMinimisationResult again =
        MinimiseVias(board, scope, config, input, ViaFindings::Returned, kAnyViaCount, &kept);
    EXPECT_EQ(again.preview, result.preview) << call;
    EXPECT_EQ(again.flips_evaluated, result.flips_evaluated) << call;
    EXPECT_EQ(again.kept_vias_by_reason, result.kept_vias_by_reason) << call;
  }
}

TEST(MinimiseVias, ACallerWantingFewerViasThanTheFlipsCanLeaveGetsTheInputAtOnce) {
  // Whatever the limit, the caller takes the copper exactly when the full
  // call's has fewer vias, and then gets that copper.
  struct Case {
    const char* name;
    Board board;
    RoutingScope scope;
    RoutePreview input;
    std::uint64_t wanted_below;
    bool refused_at_once;
  };
  RoutePreview chained;  // one flip clears both vias
  chained.segments = {Seg(At(10, 10), At(20, 10), 0), Seg(At(20, 10), At(30, 10), 1),
                      Seg(At(30, 10), At(40, 10), 0)};
  chained.vias = {ViaAt(At(20, 10)), ViaAt(At(30, 10))};
  RoutePreview dangling = LayerChange();  // the second via meets one run only
  dangling.vias.push_back(ViaAt(At(10, 10)));
  Board blocked = Plain();  // net 2 on both layers keeps the L's runs where they are
  AddTrack(blocked, At(18, 15), At(22, 15), "F.Cu");
  AddTrack(blocked, At(15, 8), At(15, 12), "B.Cu");
  // Net 1 goes back for a clash its flip makes; net 3 loses its via.
  const Board put_back = ClashBoard();
  const RoutePreview two_nets = ClashingAndFreeNets();
  const RoutingScope both{{1, 3}, {}};
  const std::vector<Case> cases = {
      {"the flips leave fewer", Plain(), Scope(), chained, 1, false},
      {"no limit reached", Plain(), Scope(), chained, 3, false},
      {"a via one run meets stays", Plain(), Scope(), dangling, 1, true},
      {"under what stays", Plain(), Scope(), dangling, 2, false},
      {"no flip is legal", blocked, Scope(), LayerChange(), 1, true},
      {"the flips leave fewer but a net goes back", put_back, both, two_nets, 1, false},
      {"a net goes back and still fewer", put_back, both, two_nets, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RoutingConfig config = ConfigFor(c.board);
    const ViaMinimisationResult full = MinimiseVias(c.board, c.scope, config, c.input, ViaFindings::WhenJudged);
    const ViaMinimisationResult bounded =
        MinimiseVias(c.board, c.scope, config, c.input, ViaFindings::WhenJudged, c.wanted_below);
    const bool taken = full.preview.vias.size() < c.wanted_below;
    EXPECT_EQ(bounded.preview.vias.size() < c.wanted_below, taken);
    if (taken) {
      EXPECT_EQ(bounded.preview, full.preview);
      EXPECT_EQ(bounded.applied, full.applied);
    }
    if (c.refused_at_once) {
      EXPECT_EQ(bounded.preview, c.input);
      EXPECT_FALSE(bounded.applied);
      EXPECT_EQ(bounded.refusal, "the flips cannot leave fewer than " + std::to_string(c.wanted_below) + " vias");
      EXPECT_TRUE(bounded.kept_vias_by_reason.empty());
    } else {
      EXPECT_EQ(bounded.refusal, full.refusal);
    }
  }
}

TEST(MinimiseVias, OverlargeStackupThrows) {
  const Board board = Plain();
  RoutingConfig config = ConfigFor(board);
  std::vector<std::string> names;
  for (int i = 0; i < 257; ++i) names.push_back("L" + std::to_string(i) + ".Cu");
  config.stackup = RoutingStackup(names, {});
  EXPECT_THROW(static_cast<void>(MinimiseVias(board, Scope(), config, LayerChange())), std::out_of_range);
}

}  // namespace
}  // namespace router::routing
