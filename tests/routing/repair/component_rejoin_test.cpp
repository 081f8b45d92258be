/*
 * Repairs a net whose copper has fallen into separate pieces, and checks both the plan and its
 * outcome. Planning picks the piece with the lowest pad as anchor and gives one task for each
 * other piece. Rejoining works from a const board: it names floating copper and idle vias to
 * remove, routes the joins and reports the pieces it could not connect. Applying the result is a
 * separate step that changes the board. Some cases replace the router or the caller's say in a
 * join with a small function, which makes the order of attempts visible.
 */
#include "routing/repair/component_rejoin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_scope.h"
#include "routing/repair/component_rejoin_internal.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {
namespace {

using fixtures::EmptyBoard;
using fixtures::Enclose;
using fixtures::kMm;
using fixtures::MakeTrack;
using fixtures::MakeVia;
using fixtures::Mm;
using fixtures::Part;
using fixtures::SurfacePad;
using fixtures::ThroughPad;

// Net 1 on J1 at (5, 10) mm and J2 at (15, 10) mm, nothing routed.
Board TwoPads() {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  board.footprints.push_back(Part("J1", Mm(5, 10), {ThroughPad("1", {0, 0}, 1)}));
  board.footprints.push_back(Part("J2", Mm(15, 10), {ThroughPad("1", {0, 0}, 1)}));
  // Pads were added directly to the board, so derived data such as the airwires has to be rebuilt
  // before anything reads the connections. The tests do the same after each direct edit.
  board.RebuildDerivedData();
  return board;
}

// A net counts as whole when no airwire carries its number. The answer is only as fresh as the
// airwires, so copper changed since they were last built is not seen.
bool NetIsWhole(const Board& board, std::int32_t net) {
  for (const Airwire& airwire : board.airwires) {
    if (airwire.net == net) return false;
  }
  return true;
}

// Net 1's components have the first pads (2, 0), (0, 3) and (0, 1): U1's
// pads 1 and 3 stand alone, U1's pad 3 and J1's pad share a track, J2 is
// alone. Pads of other nets sit between them.
Board ThreeComponents() {
  Board board = EmptyBoard(30 * kMm, 20 * kMm);
  board.footprints.push_back(Part("U1", Mm(5, 5),
                                  {ThroughPad("1", Mm(0, 0), 2), ThroughPad("2", Mm(3, 0), 1),
                                   ThroughPad("3", Mm(6, 0), 3), ThroughPad("4", Mm(9, 0), 1)}));
  board.footprints.push_back(Part("J1", Mm(14, 15), {ThroughPad("1", {0, 0}, 1)}));
  board.footprints.push_back(Part("J2", Mm(25, 5), {ThroughPad("1", {0, 0}, 1)}));
  // The track runs from U1's pad 4 at (14, 5) to J1 at (14, 15) and makes one piece of the two.
  // The pads of nets 2 and 3 stay in the row so that pad indices and positions within the net
  // differ.
  board.tracks.push_back(MakeTrack(Mm(14, 5), Mm(14, 15), "F.Cu", 1));
  board.RebuildDerivedData();
  return board;
}

TEST(ComponentJoinTasksTest, TasksJoinEveryComponentToTheLowestPadInComponentOrder) {
  const Board board = ThreeComponents();
  const RoutingStackup stackup;
  const std::vector<ComponentJoinTask> tasks = ComponentJoinTasks(board, {1}, stackup);
  // Three pieces need two joins. The anchor's own piece gives no task, and the tasks follow the
  // lowest pad of each piece, so (0, 3) comes before (2, 0).
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].from, (MazeTerminalRef{0, 3}));
  EXPECT_EQ(tasks[1].from, (MazeTerminalRef{2, 0}));
  for (const ComponentJoinTask& task : tasks) {
    EXPECT_EQ(task.net, 1);
    EXPECT_EQ(task.anchor, (MazeTerminalRef{0, 1}));
    EXPECT_TRUE(task.goals.empty());  // the anchor is a bare pad
  }
  // A net named twice is planned twice; a whole net and a net without pads
  // give nothing.
  EXPECT_EQ(ComponentJoinTasks(board, {1, 2, 1}, stackup).size(), 4u);
  EXPECT_TRUE(ComponentJoinTasks(TwoPads(), {2}, stackup).empty());
}

TEST(ComponentJoinTasksTest, GoalsAreTheAnchorsTracksThenItsVias) {
  Board board = ThreeComponents();
  // This copper hangs on the anchor pad at (8, 5) and reaches no other piece, so there are still
  // two tasks, but a join may now end anywhere on it.
  board.tracks.push_back(MakeTrack(Mm(8, 5), Mm(8, 9), "F.Cu", 1));
  board.tracks.push_back(MakeTrack(Mm(8, 9), Mm(8, 12), "In1.Cu", 1));  // no stackup layer
  board.vias.push_back(MakeVia(Mm(8, 9), 1));
  board.RebuildDerivedData();
  const std::vector<ComponentJoinTask> tasks = ComponentJoinTasks(board, {1}, RoutingStackup());
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].goals,
            (std::vector<CopperGoal>{{Mm(8, 5), Mm(8, 9), RoutingLayer{0}}, {Mm(8, 9), Mm(8, 9), std::nullopt}}));
}

TEST(RejoinNetComponentsTest, JoinsASplitNetAndTheResultMakesTheBoardWhole) {
  Board board = TwoPads();
  const RoutingConfig config;
  const RejoinResult result = RejoinNetComponents(board, 1, config, RoutingTraceContext());
  EXPECT_EQ(result.components_before, 2u);
  EXPECT_EQ(result.components_after, 1u);
  EXPECT_EQ(result.joins, 1u);
  EXPECT_TRUE(result.issues.empty());
  EXPECT_FALSE(result.preview.segments.empty());
  // Rejoining returns only a preview and lists of removals. Nothing reaches the board until the
  // result is applied.
  EXPECT_TRUE(board.tracks.empty());  // the input is only read

  ApplyRejoinResult(board, 1, result, config.stackup);
  // The airwires are read without a rebuild in the test, so applying the result has to leave them
  // up to date.
  EXPECT_TRUE(NetIsWhole(board, 1));
  // New tracks carry no net name and new vias list all layers of the stackup, so applying needs
  // the same stackup that the routing used.
  for (const Track& track : board.tracks) EXPECT_EQ(track.net_name, "");
  for (const Via& via : board.vias) EXPECT_EQ(via.layers, config.stackup.Names());
}

TEST(RejoinNetComponentsTest, CopperReachingNoPadIsRemovedEvenFromAWholeNet) {
  Board board = TwoPads();
  board.tracks.push_back(MakeTrack(Mm(5, 10), Mm(15, 10), "F.Cu", 1));
  board.tracks.push_back(MakeTrack(Mm(5, 3), Mm(9, 3), "F.Cu", 1));    // floating
  board.tracks.push_back(MakeTrack(Mm(5, 17), Mm(9, 17), "F.Cu", 2));  // another net
  board.vias.push_back(MakeVia(Mm(12, 16), 1));                        // floating
  board.RebuildDerivedData();
  const RejoinResult result = RejoinNetComponents(board, 1, RoutingConfig(), RoutingTraceContext());
  // Removed tracks and vias are named by their index on the input board. Track 0 joins both pads
  // and stays, track 2 belongs to net 2, which leaves index 1.
  EXPECT_EQ(result.removed_tracks, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(result.removed_vias, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(result.components_before, 1u);
  // The net was whole from the start, so no join is made, but the cleaning still takes place.
  EXPECT_EQ(result.components_after, 1u);
  EXPECT_EQ(result.joins, 0u);
}

TEST(RejoinNetComponentsTest, ANetWithoutPadsLosesAllItsCopperAndNetZeroNothing) {
  Board board = TwoPads();
  board.tracks.push_back(MakeTrack(Mm(5, 3), Mm(9, 3), "F.Cu", 3));
  board.tracks.push_back(MakeTrack(Mm(5, 5), Mm(9, 5), "F.Cu", 0));
  board.vias.push_back(MakeVia(Mm(9, 3), 3));
  board.vias.push_back(MakeVia(Mm(9, 5), 0));
  board.RebuildDerivedData();
  // Without a pad there is nothing the copper could serve, so all of it goes. Index 0 names the
  // net 3 items; those of net 0 at index 1 are not touched.
  const RejoinResult padless = RejoinNetComponents(board, 3, RoutingConfig(), RoutingTraceContext());
  EXPECT_EQ(padless.removed_tracks, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(padless.removed_vias, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(padless.components_before, 0u);
  EXPECT_EQ(padless.components_after, 0u);

  // Copper without a net belongs to no net to repair.
  const RejoinResult no_net = RejoinNetComponents(board, 0, RoutingConfig(), RoutingTraceContext());
  EXPECT_TRUE(no_net.removed_tracks.empty());
  EXPECT_TRUE(no_net.removed_vias.empty());
  EXPECT_TRUE(no_net.removed_via_positions.empty());
}

// A via earns its place when tracks end at it on two layers or when it stands on a pad centre. The
// four vias here cover both reasons to stay and two ways to be idle.
TEST(RejoinNetComponentsTest, IdleViasGoAndViasJoiningTwoLayersOrOnAPadCentreStay) {
  Board board = TwoPads();
  board.tracks.push_back(MakeTrack(Mm(5, 10), Mm(10, 10), "F.Cu", 1));
  board.vias.push_back(MakeVia(Mm(10, 10), 1));  // joins F.Cu and B.Cu
  board.tracks.push_back(MakeTrack(Mm(10, 10), Mm(15, 10), "B.Cu", 1));
  board.tracks.push_back(MakeTrack(Mm(5, 10), Mm(5, 14), "F.Cu", 1));
  board.vias.push_back(MakeVia(Mm(5, 14), 1));   // one layer only: idle
  board.vias.push_back(MakeVia(Mm(15, 10), 1));  // on J2's centre
  // Passes through without ending there: counts no layer.
  board.tracks.push_back(MakeTrack(Mm(3, 12), Mm(7, 12), "B.Cu", 1));
  // This ties the B.Cu track above to J1. Without it that track would be floating, and the case
  // would test something else.
  board.tracks.push_back(MakeTrack(Mm(5, 10), Mm(3, 12), "B.Cu", 1));
  board.vias.push_back(MakeVia(Mm(5, 12), 1));
  board.RebuildDerivedData();
  const RejoinResult result = RejoinNetComponents(board, 1, RoutingConfig(), RoutingTraceContext());
  // Idle vias still touch copper that reaches a pad, so they are not floating. They are reported
  // by position, in board order, and the list of indices stays empty.
  EXPECT_TRUE(result.removed_vias.empty());
  EXPECT_EQ(result.removed_via_positions, (std::vector<Point>{Mm(5, 14), Mm(5, 12)}));
}

// Makes a square zone from 1 to 19 mm on one layer. The name is always A, which is what the list
// of poured nets is matched against, so a zone without fills counts as copper only if the
// configuration names A.
Zone PlaneOf(std::int32_t net, std::string layer, bool filled) {
  Zone zone;
  zone.net = net;
  zone.net_name = "A";
  zone.layers = {std::move(layer)};
  zone.outline = {Mm(1, 1), Mm(19, 1), Mm(19, 19), Mm(1, 19)};
  if (filled) {
    // Fills and fill layers run in parallel, one layer for each fill, so both have to be set
    // together.
    zone.fills = {zone.outline};
    zone.fill_layers = zone.layers;
  }
  return zone;
}

// A via that takes a track on one layer and stands in copper of its net on
// the other (a plane, poured or filled, or a pad) joins two layers.
TEST(RejoinNetComponentsTest, ViaDroppingIntoSameNetCopperOnAnotherLayerKeepsItsPlace) {
  struct Case {
    const char* name;
    bool filled_plane;
    bool poured_plane;
    bool surface_pad;
  };
  const Case cases[] = {
      {"filled plane", true, false, false},
      {"poured plane", false, true, false},
      {"surface pad on the other layer", false, false, true},
  };
  for (const Case& c : cases) {
    Board board = TwoPads();
    // The track gives the via its B.Cu side only. Each case must supply F.Cu by other means, or
    // the via would be idle and removed.
    board.tracks.push_back(MakeTrack(Mm(5, 10), Mm(8, 12), "B.Cu", 1));
    board.vias.push_back(MakeVia(Mm(8, 12), 1));
    RoutingConfig config;
    if (c.filled_plane) board.zones.push_back(PlaneOf(1, "F.Cu", true));
    if (c.poured_plane) {
      board.zones.push_back(PlaneOf(1, "F.Cu", false));
      config.poured_nets = {"A"};
    }
    if (c.surface_pad) {
      // Off the pad's centre, inside its copper.
      board.footprints.push_back(Part("R1", Mm(9, 12), {SurfacePad("1", {0, 0}, 1, Mm(3, 2))}));
    }
    board.RebuildDerivedData();
    const RejoinResult result = RejoinNetComponents(board, 1, config, RoutingTraceContext());
    EXPECT_TRUE(result.removed_via_positions.empty()) << c.name;
    EXPECT_TRUE(result.removed_vias.empty()) << c.name;
  }
}

// A stitching via of a poured net stands alone in its net's zones: a zone
// refill joins it to the plane, whether the board comes unfilled or with a
// fill that an earlier track of another net cut away around the via.
TEST(RejoinNetComponentsTest, AStitchingViaInItsPouredNetsZoneIsNotFloating) {
  struct Case {
    const char* name;
    std::int32_t zone_net;
    std::vector<std::string> layers;
    bool fill_cut_at_via;
    bool keepout;
    bool poured;
    bool kept;
  };
  const Case cases[] = {
      {"unfilled zones of the net", 1, {"F.Cu", "B.Cu"}, false, false, true, true},
      {"fills cut away at the via", 1, {"F.Cu", "B.Cu"}, true, false, true, true},
      {"zones of another net", 2, {"F.Cu", "B.Cu"}, false, false, true, false},
      {"no-route zones of the net", 1, {"F.Cu", "B.Cu"}, false, true, true, false},
      {"a net that is not poured", 1, {"F.Cu", "B.Cu"}, false, false, false, false},
      {"a zone on one layer joins one layer only", 1, {"F.Cu"}, false, false, true, false},
  };
  const Point stitch = Mm(10, 4);
  for (const Case& c : cases) {
    Board board = TwoPads();
    // This track already joins both pads. The net is whole, so no join is needed and only the lone
    // via is in question.
    board.tracks.push_back(MakeTrack(Mm(5, 10), Mm(15, 10), "F.Cu", 1));
    board.vias.push_back(MakeVia(stitch, 1));
    // Each layer gets a zone of its own, so a case with one layer offers the via only one side to
    // join.
    for (const std::string& layer : c.layers) {
      Zone zone;
      zone.net = c.zone_net;
      zone.net_name = c.zone_net == 1 ? "A" : "B";
      zone.layers = {layer};
      zone.outline = {Mm(1, 1), Mm(19, 1), Mm(19, 19), Mm(1, 19)};
      if (c.fill_cut_at_via) {
        // The fill starts at y = 6 mm and the via is at y = 4 mm: inside the outline but outside
        // the fill. Such a via is kept only because the outline counts for a poured net.
        zone.fills = {{Mm(1, 6), Mm(19, 6), Mm(19, 19), Mm(1, 19)}};
        zone.fill_layers = {layer};
      }
      zone.no_vias = c.keepout;
      board.zones.push_back(zone);
    }
    board.RebuildDerivedData();
    RoutingConfig config;
    // Both names are listed, so the case with zones of net 2 fails because of the net and not
    // because its zones are unpoured.
    if (c.poured) config.poured_nets = {"A", "B"};
    const RejoinResult result = RejoinNetComponents(board, 1, config, RoutingTraceContext());
    // A via can be dropped as floating, by index, or as idle, by position. Either way it is lost,
    // so both lists are looked at.
    const bool gone = !result.removed_vias.empty() || !result.removed_via_positions.empty();
    EXPECT_EQ(!gone, c.kept) << c.name;
    EXPECT_TRUE(result.removed_tracks.empty()) << c.name;
    EXPECT_EQ(result.joins, 0u) << c.name;
  }
}

TEST(RejoinNetComponentsTest, AnUnreachableComponentIsReportedWithTheForwardAttemptsIssues) {
  Board board = TwoPads();
  // J2 is walled in with copper of net 2 on all sides, so neither direction can find a way.
  Enclose(board, Mm(15, 10), 2 * kMm, 2);
  board.RebuildDerivedData();
  const RoutingConfig config;
  const RejoinResult result = RejoinNetComponents(board, 1, config, RoutingTraceContext());
  EXPECT_EQ(result.joins, 0u);
  EXPECT_EQ(result.components_after, 2u);
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0].code, "ROUTING_REJOIN_FAILED");

  // The same attempt is repeated by hand, from J2 to the anchor J1. The report must match this
  // direction, not the second try from the anchor.
  const MazeTerminalRef terminals[] = {{1, 0}, {0, 0}};
  const MazeRouteResult forward =
      RouteTwoTerminalNet(board, RoutingScope{{1}, {}}, config, RoutingTraceContext(), nullptr, terminals, {}, {}, {});
  ASSERT_FALSE(forward.issues.empty());
  std::string expected = "J2:1";
  for (const RoutingIssue& issue : forward.issues) {
    // The detail starts with the part and pad name and adds each issue in turn. A code
    // ROUTING_NO_PATH with the detail boxed in would add " ROUTING_NO_PATH (boxed in)"; an issue
    // without detail adds its code alone.
    expected += " " + issue.code;
    if (!issue.detail.empty()) expected += " (" + issue.detail + ")";
  }
  EXPECT_EQ(result.issues[0].detail, expected);
}

// The anchor is U1:2. U1:4 (with J1) is declined: asked both ways, never
// searched and reported as failed; J2 is joined (its way may pass U1:4).
TEST(RejoinNetComponentsTest, AJoinTheCallerDeclinesIsAskedBothWaysAndFailsUnsearched) {
  const Board board = ThreeComponents();
  const RoutingConfig config;
  std::vector<std::pair<MazeTerminalRef, MazeTerminalRef>> asked;
  const JoinWanted only_j2 = [&](const MazeTerminalRef& from, const MazeTerminalRef& to) {
    asked.emplace_back(from, to);
    // Accepts a pair only if J2, footprint 2, is at either end. Both ends are checked because the
    // question is put in both directions.
    return from.footprint_index == 2 || to.footprint_index == 2;
  };
  const RejoinResult result = RejoinNetComponents(board, 1, config, RoutingTraceContext(), only_j2);
  EXPECT_EQ(result.components_before, 3u);
  EXPECT_EQ(result.joins, 1u);
  ASSERT_EQ(result.issues.size(), 1u);
  // U1:4 is the pad with index 3. The report uses the pad's name, while the references hold
  // indices that start at 0.
  EXPECT_EQ(result.issues[0].detail, "U1:4") << result.issues[0].detail;
  const MazeTerminalRef anchor{0, 1};
  const MazeTerminalRef declined{0, 3};
  ASSERT_GE(asked.size(), 2u);
  // The piece is offered as the start first and the anchor second, the same order in which the
  // routes are tried. Asking about J2 comes later, so only the first two entries are fixed.
  EXPECT_EQ(asked[0], std::make_pair(declined, anchor));
  EXPECT_EQ(asked[1], std::make_pair(anchor, declined));
}

MazeRouteResult CompleteRoute(RoutePreview preview) {
  MazeRouteResult result;
  result.status = RouteRunStatus::Complete;
  result.preview = std::move(preview);
  return result;
}

// No real router completes a join that leaves its two components apart, but
// a join the connectivity does not see must still end the loop: it is taken
// back and reported instead of being routed again for ever.
TEST(RejoinNetComponentsTest, AJoinThatMergesNothingIsReportedAndTheLoopEnds) {
  const Board board = TwoPads();
  std::uint64_t calls = 0;
  const JoinRouter nowhere = [&](const Board&, const MazeTerminalRef&, const MazeTerminalRef&,
                                 const std::vector<CopperGoal>&) {
    ++calls;
    RoutePreview stray;
    // The segment carries net 1 but lies between (2, 2) and (4, 2), away from both pads, so the
    // pieces stay apart although the route claims to be complete.
    stray.segments.push_back(RouteSegment{Mm(2, 2), Mm(4, 2), 0, kMm / 4, 1});
    return CompleteRoute(stray);
  };
  const RejoinResult result = RejoinNetComponentsWith(board, 1, RoutingConfig(), nowhere);
  // A completed route that merges nothing is final for this pair: it is not tried again, not even
  // from the anchor's side.
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(result.joins, 0u);
  EXPECT_EQ(result.components_after, 2u);
  // The stray segment must not remain in the preview, or applying the result would add floating
  // copper.
  EXPECT_TRUE(result.preview.segments.empty());
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0].code, "ROUTING_REJOIN_FAILED");
  EXPECT_EQ(result.issues[0].detail, "J2:1 (the join was routed but left the two pieces apart)");
}

TEST(RejoinNetComponentsTest, AJoinFoundOnlyFromTheAnchorIsAddedWithoutAnIssue) {
  const Board board = TwoPads();
  std::vector<MazeTerminalRef> starts;
  const JoinRouter anchor_only = [&](const Board& work, const MazeTerminalRef& from, const MazeTerminalRef& to,
                                     const std::vector<CopperGoal>&) {
    starts.push_back(from);
    MazeRouteResult result;
    // The first try starts at J2, the piece that is not the anchor, and is refused here. This
    // forces the second try from J1.
    if (from == MazeTerminalRef{1, 0}) {
      result.status = RouteRunStatus::Failed;
      result.issues.push_back(RoutingIssue{"ROUTING_NO_PATH", "boxed in"});
      return result;
    }
    // Pad positions come from the board handed to the router and not from the outer one, so the
    // copper fits the state the router is asked about.
    const auto centre = [&](const MazeTerminalRef& pad) {
      const Footprint& footprint = work.footprints[pad.footprint_index];
      return work.PadBoardPosition(footprint, footprint.pads[pad.pad_index]);
    };
    const Point a = centre(from);
    const Point b = centre(to);
    RoutePreview straight;
    straight.segments.push_back(RouteSegment{a, b, 0, kMm / 4, 1});
    return CompleteRoute(straight);
  };
  const RejoinResult result = RejoinNetComponentsWith(board, 1, RoutingConfig(), anchor_only);
  EXPECT_EQ(starts, (std::vector<MazeTerminalRef>{{1, 0}, {0, 0}}));
  EXPECT_EQ(result.joins, 1u);
  EXPECT_EQ(result.components_after, 1u);
  // The issue from the failed first direction is dropped once the other direction succeeds. Only a
  // join that fails both ways is reported.
  EXPECT_TRUE(result.issues.empty());
  EXPECT_EQ(result.preview.segments.size(), 1u);
}

TEST(ApplyRejoinResultTest, RemovesIdleViasOfTheNetOnly) {
  Board board = TwoPads();
  board.tracks.push_back(MakeTrack(Mm(5, 10), Mm(15, 10), "F.Cu", 1));
  board.tracks.push_back(MakeTrack(Mm(5, 10), Mm(5, 14), "F.Cu", 1));
  // Idle vias are named by position, and this via shares the position. Applying has to compare the
  // net as well, or it would take away a via that net 2 still needs.
  board.vias.push_back(MakeVia(Mm(5, 14), 2));  // another net's via on the same spot
  board.vias.push_back(MakeVia(Mm(5, 14), 1));  // idle
  board.RebuildDerivedData();
  const RoutingConfig config;
  const RejoinResult result = RejoinNetComponents(board, 1, config, RoutingTraceContext());
  ASSERT_EQ(result.removed_via_positions, (std::vector<Point>{Mm(5, 14)}));
  ApplyRejoinResult(board, 1, result, config.stackup);
  // One via is left, and the check on its net shows that it is the right one; a count alone would
  // also fit the wrong removal.
  ASSERT_EQ(board.vias.size(), 1u);
  EXPECT_EQ(board.vias[0].net, 2);
}

}  // namespace
}  // namespace router::routing
