#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/legality/geometry_edits.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_internal.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/maze_tree_router.h"
#include "tree/net_tree_harness.h"

namespace router::routing {
namespace {

using net_tree_testing::EmptyBoard;
using net_tree_testing::MakeTrack;
using net_tree_testing::kMm;
using net_tree_testing::ThroughPad;
using net_tree_testing::SmdPad;
using net_tree_testing::AddPart;
using net_tree_testing::Mm;
using net_tree_testing::Enclose;
using net_tree_testing::Wall;
using net_tree_testing::Record;
using net_tree_testing::Harness;
using net_tree_testing::ThreePads;

std::vector<const RoutingTraceEnvelope*> Rescues(const MemoryTraceSink& sink, const std::string& code) {
  std::vector<const RoutingTraceEnvelope*> found;
  for (const RoutingTraceEnvelope* envelope : sink.Of(TraceEvent::BranchResult)) {
    if (envelope->reason_code == code) found.push_back(envelope);
  }
  return found;
}

std::optional<std::uint64_t> CountField(const RoutingTraceEnvelope& envelope, const std::string& name) {
  for (const TraceField& field : envelope.fields) {
    if (field.name == name) return std::get<std::uint64_t>(field.value);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Laying and tidying branch copper

TEST(NetTreeCopper, AppendAcceptedRouteLaysCopperOnBoardAndPreviewWithGroupListsInStep) {
  Board board = ThreePads();
  board.tracks.push_back(MakeTrack(Mm(3, 10), Mm(5, 10), "F.Cu", 1));
  board.RebuildDerivedData();
  const RoutingStackup stackup;  // F.Cu, B.Cu
  RoutePreview preview;
  preview.segments.push_back(RouteSegment{Mm(1, 1), Mm(2, 1), 0, 100, 3});

  MazeRouteResult empty;
  AppendAcceptedRoute(stackup, board, preview, empty);
  EXPECT_EQ(board.tracks.size(), 1U);
  EXPECT_EQ(preview.segments.size(), 1U);
  EXPECT_TRUE(board.vias.empty());

  MazeRouteResult attempt;
  attempt.preview.segments = {RouteSegment{Mm(5, 10), Mm(8, 10), 1, 250000, 1},
                              RouteSegment{Mm(8, 10), Mm(8, 12), 7, 250000, 1}};
  attempt.preview.vias = {RouteVia{Mm(8, 10), 800000, 400000, 1, 0, 0}};
  attempt.preview.arcs = {RouteArc{Mm(1, 1), Mm(2, 2), Mm(3, 1), 0, 100, 1}};
  AppendAcceptedRoute(stackup, board, preview, attempt);

  ASSERT_EQ(preview.segments.size(), 3U);
  EXPECT_EQ(preview.segments[0].net, 3);  // nothing present moves
  EXPECT_EQ(preview.segments[1], attempt.preview.segments[0]);
  EXPECT_EQ(preview.segments[2], attempt.preview.segments[1]);
  EXPECT_EQ(preview.vias, attempt.preview.vias);
  EXPECT_TRUE(preview.arcs.empty());

  ASSERT_EQ(board.tracks.size(), 3U);
  EXPECT_EQ(board.tracks[1].layer, "B.Cu");
  EXPECT_EQ(board.tracks[2].layer, "");  // a layer past the stackup
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(board.tracks[i].net, 1);
    EXPECT_EQ(board.tracks[i].net_name, "");
    EXPECT_EQ(board.tracks[i].width, 250000);
  }
  ASSERT_EQ(board.vias.size(), 1U);
  EXPECT_EQ(board.vias[0].layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));  // whatever its span
  EXPECT_EQ(board.vias[0].net, 1);
  EXPECT_EQ(board.vias[0].diameter, 800000);
  EXPECT_EQ(board.vias[0].drill, 400000);

  // One group entry per record: the input track keeps its group, new copper has none.
  ASSERT_EQ(board.track_components.size(), board.tracks.size());
  ASSERT_EQ(board.via_components.size(), board.vias.size());
  EXPECT_NE(board.track_components[0], Board::kNoComponent);
  EXPECT_EQ(board.track_components[1], Board::kNoComponent);
  EXPECT_EQ(board.via_components[0], Board::kNoComponent);
}

TEST(NetTreeCopper, DropTidiedCopperKeepsOnePreviewPiecePerRoutedBoardPiece) {
  const RoutingStackup stackup;
  Board board;
  // Fixed copper: an input track and via of the net equal to preview pieces.
  board.tracks.push_back(MakeTrack(Mm(0, 0), Mm(1, 0), "F.Cu", 1, 100));
  Via fixed_via;
  fixed_via.position = Mm(9, 9);
  fixed_via.net = 1;
  board.vias.push_back(fixed_via);
  // Routed copper left by the tidy: one track twice drawn in the preview,
  // one via.
  board.tracks.push_back(MakeTrack(Mm(2, 0), Mm(3, 0), "B.Cu", 1, 100));
  Via routed_via;
  routed_via.position = Mm(3, 0);
  routed_via.net = 1;
  board.vias.push_back(routed_via);

  RoutePreview preview;
  const RouteSegment kept{Mm(2, 0), Mm(3, 0), 1, 100, 1};
  const RouteSegment other_net{Mm(5, 0), Mm(6, 0), 0, 100, 2};
  const RouteSegment equals_input{Mm(0, 0), Mm(1, 0), 0, 100, 1};
  const RouteSegment other_width{Mm(2, 0), Mm(3, 0), 1, 200, 1};
  const RouteSegment other_layer{Mm(2, 0), Mm(3, 0), 0, 100, 1};
  preview.segments = {other_net, kept, equals_input, kept, other_width, other_layer};
  preview.arcs = {RouteArc{Mm(1, 1), Mm(2, 2), Mm(3, 1), 0, 100, 1}};
  const RouteVia via_kept{Mm(3, 0), 800000, 400000, 1, 0, 1};
  const RouteVia via_on_input{Mm(9, 9), 800000, 400000, 1, 0, 1};
  const RouteVia via_other_net{Mm(9, 9), 800000, 400000, 2, 0, 1};
  preview.vias = {via_on_input, via_kept, via_kept, via_other_net};

  DropTidiedCopper(preview, board, 1, FixedCopper{1, 0, 1}, stackup);

  EXPECT_EQ(preview.segments, (std::vector<RouteSegment>{other_net, kept}));
  EXPECT_EQ(preview.vias, (std::vector<RouteVia>{via_kept, via_other_net}));
  EXPECT_EQ(preview.arcs.size(), 1U);
}

TEST(NetTreeCopper, FollowTrimmedTracksShortensTheFirstMatchingSegmentOnly) {
  const RoutingStackup stackup;
  const RouteSegment twice{Mm(0, 0), Mm(6, 0), 0, 100, 1};
  const RouteSegment other_net{Mm(0, 0), Mm(6, 0), 0, 100, 2};
  const RouteSegment other_width{Mm(0, 0), Mm(6, 0), 0, 200, 1};
  const RouteSegment other_layer{Mm(0, 0), Mm(6, 0), 1, 100, 1};
  RoutePreview preview;
  preview.segments = {other_net, other_width, other_layer, twice, twice};
  const TrimmedTrack trimmed{Mm(0, 0), Mm(6, 0), Mm(0, 0), Mm(5, 0), "F.Cu", 100, 1};

  FollowTrimmedTracks(preview, {trimmed}, stackup);

  const RouteSegment shortened{Mm(0, 0), Mm(5, 0), 0, 100, 1};
  EXPECT_EQ(preview.segments,
            (std::vector<RouteSegment>{other_net, other_width, other_layer, shortened, twice}));
}

TEST(NetTreeCopper, UnfoldNetOverlapsLaysCopperAlongCopperEndToEnd) {
  const RoutingStackup stackup;
  const auto seg = [](Point a, Point b, RoutingLayer layer = 0) { return RouteSegment{a, b, layer, 100, 1}; };
  const RouteSegment trunk = seg(Mm(0, 0), Mm(6, 0));
  const RouteSegment other_net{Mm(2, 0), Mm(4, 0), 0, 100, 2};
  struct Case {
    const char* name;
    std::vector<RouteSegment> fixed;  // input copper of net 1, never cut
    std::vector<RouteSegment> routed;
    std::vector<RouteSegment> after;  // the preview's segments
    std::uint64_t dropped;
  };
  const std::vector<Case> cases = {
      {"a branch along the trunk to a via",
       {},
       {trunk, seg(Mm(2, 0), Mm(4, 0)), seg(Mm(4, 0), Mm(4, 5), 1), other_net},
       {seg(Mm(0, 0), Mm(2, 0)), seg(Mm(2, 0), Mm(4, 0)), seg(Mm(4, 0), Mm(6, 0)), seg(Mm(4, 0), Mm(4, 5), 1),
        other_net},
       1},
      {"a branch doubling back leaves the tip for the tidy",
       {},
       {trunk, seg(Mm(6, 0), Mm(3, 0))},
       {seg(Mm(0, 0), Mm(3, 0)), seg(Mm(3, 0), Mm(6, 0))},
       1},
      {"the same piece both ways", {}, {trunk, seg(Mm(6, 0), Mm(0, 0))}, {trunk}, 1},
      {"a T stays as laid", {}, {trunk, seg(Mm(3, 0), Mm(3, 5))}, {trunk, seg(Mm(3, 0), Mm(3, 5))}, 0},
      {"copper on another layer stays", {}, {trunk, seg(Mm(2, 0), Mm(4, 0), 1)}, {trunk, seg(Mm(2, 0), Mm(4, 0), 1)},
       0},
      {"input copper is never cut", {trunk}, {seg(Mm(2, 0), Mm(4, 0))}, {seg(Mm(2, 0), Mm(4, 0))}, 0},
      {"an overlap past copper lying between them along x",
       {},
       {trunk, seg(Mm(1, 9), Mm(1, 12)), seg(Mm(3, 7), Mm(3, 8)), seg(Mm(5, 0), Mm(4, 0))},
       {seg(Mm(0, 0), Mm(4, 0)), seg(Mm(4, 0), Mm(5, 0)), seg(Mm(5, 0), Mm(6, 0)), seg(Mm(1, 9), Mm(1, 12)),
        seg(Mm(3, 7), Mm(3, 8))},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    for (const RouteSegment& s : c.fixed) board.tracks.push_back(TrackOf(s, stackup));
    RoutePreview preview;
    preview.segments = c.routed;
    for (const RouteSegment& s : c.routed) board.tracks.push_back(TrackOf(s, stackup));
    const UnfoldedOverlaps unfolded = UnfoldNetOverlaps(preview, board, 1, FixedCopper{c.fixed.size(), 0, 0}, stackup);
    EXPECT_EQ(preview.segments, c.after);
    EXPECT_EQ(unfolded.dropped, c.dropped);
    // The board's tracks follow: the input first, then the preview's.
    std::vector<Track> expected;
    for (const RouteSegment& s : c.fixed) expected.push_back(TrackOf(s, stackup));
    if (unfolded.removed.segments.empty()) {
      for (const RouteSegment& s : c.routed) expected.push_back(TrackOf(s, stackup));
    } else {
      for (const RouteSegment& s : c.after) {
        if (s.net != 1) expected.push_back(TrackOf(s, stackup));
      }
      for (const RouteSegment& s : c.after) {
        if (s.net == 1) expected.push_back(TrackOf(s, stackup));
      }
    }
    ASSERT_EQ(board.tracks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(board.tracks[i].start, expected[i].start) << i;
      EXPECT_EQ(board.tracks[i].end, expected[i].end) << i;
      EXPECT_EQ(board.tracks[i].layer, expected[i].layer) << i;
    }
  }
}

TEST(NetTreeCopper, WithoutOtherNetTracesKeepsOwnTracksEveryViaAndMatchingGroups) {
  Board board = ThreePads();
  board.tracks.push_back(MakeTrack(Mm(5, 5), Mm(6, 5), "F.Cu", 2));
  board.tracks.push_back(MakeTrack(Mm(3, 10), Mm(5, 10), "F.Cu", 1));
  board.tracks.push_back(MakeTrack(Mm(5, 6), Mm(6, 6), "F.Cu", 3));
  board.tracks.push_back(MakeTrack(Mm(17, 10), Mm(15, 10), "B.Cu", 1));
  TrackArc arc;
  arc.start = Mm(1, 1);
  arc.mid = Mm(2, 2);
  arc.end = Mm(3, 1);
  arc.net = 2;
  board.track_arcs = {arc};
  arc.net = 1;
  board.track_arcs.push_back(arc);
  Via via;
  via.position = Mm(8, 8);
  via.net = 2;
  board.vias.push_back(via);
  board.RebuildDerivedData();

  const Board bare = WithoutOtherNetTraces(board, 1);
  ASSERT_EQ(bare.tracks.size(), 2U);
  EXPECT_EQ(bare.tracks[0].start, Mm(3, 10));
  EXPECT_EQ(bare.tracks[1].start, Mm(17, 10));
  ASSERT_EQ(bare.track_arcs.size(), 1U);
  EXPECT_EQ(bare.track_arcs[0].net, 1);
  ASSERT_EQ(bare.vias.size(), 1U);
  EXPECT_EQ(bare.vias[0].net, 2);
  EXPECT_EQ(bare.footprints.size(), board.footprints.size());
  // Each kept track keeps its own group, not the group of a removed one.
  ASSERT_EQ(bare.track_components.size(), 2U);
  EXPECT_EQ(bare.track_components[0], board.track_components[1]);
  EXPECT_EQ(bare.track_components[1], board.track_components[3]);
  EXPECT_EQ(bare.via_components, board.via_components);
}

// ---------------------------------------------------------------------------
// Exit reservation

TEST(ExitReservation, ProtectsLaterRoutableNetsAndDriverPadsWithinTenMillimetres) {
  // Net 1 spans x 20..24 mm at y 20 mm; box x 10..34, y 10..30 mm.
  Board board = EmptyBoard(50 * kMm, 50 * kMm);
  AddPart(board, Mm(20, 20), ThroughPad(1));                                  // 0
  AddPart(board, Mm(24, 20), ThroughPad(1));                                  // 1
  AddPart(board, Mm(10, 20), SmdPad(2, kMm));                                 // 2: on the box edge
  AddPart(board, Point{34 * kMm + 1, 20 * kMm}, SmdPad(2, kMm));              // 3: 1 nm beyond
  AddPart(board, Mm(24, 30), SmdPad(3, kMm));                                 // 4: corner, later net 3
  AddPart(board, Mm(20, 15), SmdPad(2, kMm));                                 // 5: also net 2
  board.RebuildDerivedData();

  std::vector<NetTreeRouteRecord> nets;
  nets.push_back(Record(board, 3, {}));  // before this net's record: never protected
  nets.push_back(Record(board, 1, {{0, 1}}));
  nets.push_back(Record(board, 2, {{0, 1}, {0, 2}}));
  NetTreeRouteRecord poured = Record(board, 3, {});
  poured.intent.terminals.push_back(poured.intent.terminals.front());
  poured.outcome = NetOutcome::NotRoutedBecausePoured;
  nets.push_back(poured);
  nets.push_back(Record(board, 3, {}));  // a single pad: never protected
  NetTreeRouteRecord same_net = Record(board, 1, {{0, 1}});
  nets.push_back(same_net);
  const std::vector<ProtectedPad> driver_pads{ProtectedPad{4, 0, Mm(24, 30), 3}};

  RoutingConfig config;
  config.zugzwang_reservation = true;
  const ExitReservation reservation = ReserveOtherNetExits(board, config, nets[1].intent, 1, nets, driver_pads);

  std::vector<std::pair<std::uint64_t, std::int32_t>> reserved;
  for (const ReservedTerminal& terminal : reservation.terminals) {
    reserved.emplace_back(terminal.pad.footprint_index, terminal.pad.net_id);
    EXPECT_EQ(terminal.exits_before, 1U);  // an on-grid surface pad leaves at its centre only
  }
  EXPECT_EQ(reserved, (std::vector<std::pair<std::uint64_t, std::int32_t>>{{2, 2}, {5, 2}, {4, 3}}));
  EXPECT_EQ(reservation.reserved_exits, 3U);
  // One track disc on the pad's layer and one via disc per reserved pad.
  ASSERT_EQ(reservation.discs.size(), 6U);
  EXPECT_EQ(reservation.discs[0], (SkeletonDisc{Mm(10, 20), 500000, true, false, RoutingLayer{0}}));
  EXPECT_EQ(reservation.discs[1], (SkeletonDisc{Mm(10, 20), 775000, false, true, std::nullopt}));
}

// Net 1's two through pads at y 15 mm, and net 2's two surface pads off
// the grid in x only: two exits, to 15.0 and to 15.5 mm.
Board NetOneBesideAnOffGridPair() {
  Board board = EmptyBoard(30 * kMm, 30 * kMm);
  AddPart(board, Mm(5, 15), ThroughPad(1));
  AddPart(board, Mm(9, 15), ThroughPad(1));
  AddPart(board, Point{15400000, 15000000}, SmdPad(2, 300000));
  AddPart(board, Point{15600000, 15000000}, SmdPad(2, 300000));
  return board;
}

// NetOneBesideAnOffGridPair with net 3's two surface pads off the grid in
// both axes (four exits each), each net's two pads a branch.
struct ThreeNetsOffTheGrid {
  Board board;
  std::vector<NetTreeRouteRecord> nets;
  RoutingConfig config;

  ThreeNetsOffTheGrid() : board(NetOneBesideAnOffGridPair()) {
    AddPart(board, Point{12100000, 12100000}, SmdPad(3, 300000));
    AddPart(board, Point{12300000, 12300000}, SmdPad(3, 300000));
    board.RebuildDerivedData();
    nets = {Record(board, 1, {{0, 1}}), Record(board, 2, {{0, 1}}), Record(board, 3, {{0, 1}})};
    config.trace_width = 100000;
    config.clearance = 100000;
  }
};

TEST(ExitReservation, DiscsSpanTheFirstExitAndManyExitsAreOnlyWatched) {
  const ThreeNetsOffTheGrid fixture;
  const Board& board = fixture.board;
  const std::vector<NetTreeRouteRecord>& nets = fixture.nets;
  const RoutingConfig& config = fixture.config;
  const ExitReservation reservation = ReserveOtherNetExits(board, config, nets[0].intent, 0, nets, {});
  ASSERT_EQ(reservation.terminals.size(), 4U);
  EXPECT_EQ(reservation.terminals[0].exits_before, 2U);
  EXPECT_GE(reservation.terminals[2].exits_before, 3U);
  EXPECT_GE(reservation.terminals[3].exits_before, 3U);
  EXPECT_EQ(reservation.reserved_exits, 2U);

  // The first pad's first exit runs 400000 nm to (15.0, 15.0) mm; the track
  // radius of 200000 nm puts two discs between the ends, at thirds rounded.
  const std::int64_t track_radius = 200000;
  const std::int64_t via_radius = 100000 + 50000 + 400000;
  const std::vector<SkeletonDisc> first_pad(reservation.discs.begin(), reservation.discs.begin() + 5);
  EXPECT_EQ(first_pad, (std::vector<SkeletonDisc>{
                           {Point{15400000, 15000000}, track_radius, true, false, RoutingLayer{0}},
                           {Point{15266667, 15000000}, track_radius, true, false, RoutingLayer{0}},
                           {Point{15133333, 15000000}, track_radius, true, false, RoutingLayer{0}},
                           {Point{15000000, 15000000}, track_radius, true, false, RoutingLayer{0}},
                           {Point{15000000, 15000000}, via_radius, false, true, std::nullopt},
                       }));
}

// A memo of the pads' exits gives the reservation worked out without it, and
// is read before the board: a pad it holds without an exit is not reserved.
TEST(ExitReservation, AMemoOfPadExitsGivesTheSameReservationAndIsReadFirst) {
  const ThreeNetsOffTheGrid f;
  const auto reserve = [&](KeptGeometry* kept, PadExitMemo* memo) {
    return ReserveOtherNetExits(f.board, f.config, f.nets[0].intent, 0, f.nets, {}, kept, memo);
  };
  const ExitReservation alone = reserve(nullptr, nullptr);
  ASSERT_EQ(alone.terminals.size(), 4U);

  PadExitMemo memo;
  KeptGeometry kept;
  for (const char* pass : {"filling the memo", "read from the memo"}) {
    SCOPED_TRACE(pass);
    const ExitReservation with = reserve(&kept, &memo);
    EXPECT_EQ(with.terminals, alone.terminals);
    EXPECT_EQ(with.discs, alone.discs);
    EXPECT_EQ(with.reserved_exits, alone.reserved_exits);
    EXPECT_EQ(memo.exits.size(), 4U);
  }

  // It keeps what the reservation reads: the count, and the first exit of a
  // pad with one or two.
  const auto kept_of = [&](const ReservedTerminal& terminal) {
    return memo.exits.at({terminal.pad.footprint_index, terminal.pad.pad_index});
  };
  EXPECT_EQ(kept_of(alone.terminals[0]).count, 2U);
  EXPECT_TRUE(kept_of(alone.terminals[0]).first.has_value());
  EXPECT_GE(kept_of(alone.terminals[2]).count, 3U);
  EXPECT_FALSE(kept_of(alone.terminals[2]).first.has_value());

  memo.exits[{alone.terminals[0].pad.footprint_index, alone.terminals[0].pad.pad_index}] = {};
  const ExitReservation told = reserve(&kept, &memo);
  ASSERT_EQ(told.terminals.size(), 3U);
  EXPECT_EQ(told.terminals[0], alone.terminals[1]);
}

// Where exits are reserved, a later net is planned with the discs its turn
// reserves on the board as it stands, so that a turn finding the same discs
// asks what was planned.
TEST(ExitReservation, ALaterNetIsPlannedWithTheDiscsItsTurnReserves) {
  Board board = NetOneBesideAnOffGridPair();
  board.RebuildDerivedData();
  const std::vector<NetTreeRouteRecord> nets{Record(board, 1, {{0, 1}}), Record(board, 2, {{0, 1}})};
  struct Case {
    const char* name;
    bool reserve;
  };
  // Which later nets are planned is the whole-board run's choice (every one
  // its plan reaches, or only the next); a net planned carries its turn's
  // discs either way.
  for (const Case& test : {Case{"no reservation", false}, Case{"reserved", true}}) {
    SCOPED_TRACE(test.name);
    RoutingConfig config;
    config.trace_width = 100000;
    config.clearance = 100000;
    config.zugzwang_reservation = test.reserve;
    KeptGeometry kept;
    NetTreeRunContext run;
    run.nets = &nets;
    run.exit_geometry = &kept;
    std::vector<PlannedSearch> plan;
    PadExitMemo memo;
    PlanNetSearches(board, nets[0], 0, config, config, run, 8, plan, &memo);
    ASSERT_FALSE(plan.empty());
    const ExitReservation turn = ReserveOtherNetExits(board, config, nets[0].intent, 0, nets, {});
    const std::vector<SkeletonDisc> discs = test.reserve ? turn.discs : std::vector<SkeletonDisc>{};
    if (test.reserve) {
      EXPECT_FALSE(discs.empty());
    }
    for (const PlannedSearch& planned : plan) EXPECT_EQ(planned.request.discs, discs);
    // The plan leaves the pads' exits in the memo, for a turn on the same
    // board to take: it reserves what it would have worked out itself.
    EXPECT_EQ(memo.exits.empty(), !test.reserve);
    if (test.reserve) {
      const ExitReservation taken = ReserveOtherNetExits(board, config, nets[0].intent, 0, nets, {}, &kept, &memo);
      EXPECT_EQ(taken.terminals, turn.terminals);
      EXPECT_EQ(taken.discs, turn.discs);
      EXPECT_EQ(taken.reserved_exits, turn.reserved_exits);
    }
  }
}

// A branch's first finer retry is planned beside its first attempt; the
// second is asked only after the first found no path, and is planned to
// wait for that answer.
TEST(PlanNetSearches, ASecondFinerRetryWaitsForTheFirstToFindNoPath) {
  Board board = NetOneBesideAnOffGridPair();
  board.RebuildDerivedData();
  const std::vector<NetTreeRouteRecord> nets{Record(board, 1, {{0, 1}})};
  RoutingConfig config;
  config.fine_grid_retries = 2;
  NetTreeRunContext run;
  run.nets = &nets;
  std::vector<PlannedSearch> plan;
  PlanNetSearches(board, nets[0], 0, config, config, run, 8, plan);
  ASSERT_GE(plan.size(), 3U);
  EXPECT_EQ(plan[0].request.grid_step, config.grid_step);
  EXPECT_EQ(plan[1].request.grid_step, config.grid_step / 2);
  EXPECT_EQ(plan[2].request.grid_step, config.grid_step / 4);
  EXPECT_FALSE(plan[0].only_after.has_value());
  EXPECT_FALSE(plan[1].only_after.has_value());
  ASSERT_TRUE(plan[2].only_after.has_value());
  EXPECT_EQ(plan[2].only_after->position, 1U);
  EXPECT_EQ(plan[2].only_after->first_issue, "ROUTING_NO_PATH");
  EXPECT_EQ(plan[2].unless_found, (std::vector<std::size_t>{0, 1}));
}

// Built for each call, or kept from the call before and brought to the
// board's new copper, the geometry gives the same exits.
TEST(ExitReservation, PadsLeftWithoutAnExitBecomeZugzwangs) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept geometry" : "geometry built for each call");
    Board board = EmptyBoard(20 * kMm, 20 * kMm);
    AddPart(board, Point{10100000, 10100000}, SmdPad(2, 300000));
    AddPart(board, Mm(4, 4), SmdPad(3, kMm));
    board.RebuildDerivedData();
    const RoutingConfig config;
    KeptGeometry kept;
    KeptGeometry* const geometry = keep ? &kept : nullptr;
    // Off the grid: four exit stubs, each leaving the pad.
    const std::vector<ReservedTerminal> reserved{{ProtectedPad{0, 0, Point{10100000, 10100000}, 2}, 4},
                                                 {ProtectedPad{1, 0, Mm(4, 4), 3}, 1}};

    std::vector<Zugzwang> zugzwangs;
    RecordTakenExits(board, config, 1, reserved, zugzwangs, geometry);
    EXPECT_TRUE(zugzwangs.empty());

    // A net-1 track along the pad takes every stub; the on-grid pad of net 3
    // keeps its exit at its centre.
    board.tracks.push_back(MakeTrack(Mm(8, 10.3), Mm(12, 10.3), "F.Cu", 1));
    RecordTakenExits(board, config, 1, reserved, zugzwangs, geometry);
    EXPECT_EQ(zugzwangs, (std::vector<Zugzwang>{{1, 2, 0, 0, 4}}));

    // Taken away again, the track leaves the stubs free.
    board.tracks.pop_back();
    std::vector<Zugzwang> freed;
    RecordTakenExits(board, config, 1, reserved, freed, geometry);
    EXPECT_TRUE(freed.empty());
  }
}

// ---------------------------------------------------------------------------
// Routing one net

TEST(RouteNetTree, RoutesEveryBranchLaysItsCopperAndEndsConnected) {
  Harness harness(ThreePads());
  harness.nets.push_back(Record(harness.input, 1, {{0, 1}, {0, 2}}));
  RoutingControl control;
  harness.control = &control;
  harness.Route();

  const NetTreeRouteRecord& record = harness.Net();
  EXPECT_FALSE(harness.stopped);
  EXPECT_EQ(record.routed_branches, 2U);
  EXPECT_EQ(record.unrouted_branches, 0U);
  EXPECT_TRUE(record.connected);
  EXPECT_EQ(record.outcome, NetOutcome::Routed);
  EXPECT_TRUE(record.issues.empty());
  EXPECT_EQ(harness.result.routed_nets, 1U);
  EXPECT_EQ(harness.result.unrouted_nets, 0U);
  EXPECT_EQ(harness.result.branch_metrics.routed_connections, 2U);
  EXPECT_GT(harness.result.branch_metrics.route_length_nm, 0);
  EXPECT_EQ(harness.done, 2U);

  // The preview is exactly the copper appended to the working board.
  const RoutePreview& preview = harness.result.preview;
  ASSERT_FALSE(preview.segments.empty());
  ASSERT_EQ(harness.board.tracks.size(), preview.segments.size());
  for (std::size_t i = 0; i < preview.segments.size(); ++i) {
    EXPECT_EQ(harness.board.tracks[i].start, preview.segments[i].start);
    EXPECT_EQ(harness.board.tracks[i].net, 1);
  }
  EXPECT_EQ(harness.board.vias.size(), preview.vias.size());
  // The entry box and one box per search.
  ASSERT_GE(harness.changed.size(), 3U);
  const std::int64_t grow = (4 + 2) * 500000;
  EXPECT_EQ(harness.changed[0], (Bounds{3 * kMm - grow, 10 * kMm - grow, 17 * kMm + grow, 16 * kMm + grow, true}));

  const RoutingProgress progress = control.Snapshot();
  ASSERT_EQ(progress.nets.size(), 1U);
  EXPECT_EQ(progress.nets[0].state, NetActivityState::Routed);
  EXPECT_EQ(progress.nets[0].connections, 2U);
  EXPECT_EQ(progress.nets[0].routed, 2U);
  EXPECT_EQ(progress.detail, "net 1");
  EXPECT_EQ(progress.completed, 1U);  // published before the second branch was counted
  EXPECT_EQ(progress.connections_routed, 2U);
  EXPECT_EQ(progress.nets_routed, 1U);
  EXPECT_EQ(control.CopperSnapshot().segments.size(), preview.segments.size());
}

TEST(RouteNetTree, PerBranchCleanupIsCountedAndTraced) {
  Harness harness(ThreePads());
  harness.policy.cleanup_45 = true;
  harness.nets.push_back(Record(harness.input, 1, {{0, 1}, {0, 2}}));
  MemoryTraceSink sink(TraceLevel::Summary, {});
  harness.trace = RoutingTraceContext(sink);
  harness.Route();
  EXPECT_TRUE(harness.Net().connected);
  EXPECT_EQ(sink.CountOf(TraceEvent::CleanupResult), 2U);
  EXPECT_GT(harness.result.cleanup_metrics.input_segments, 0U);
  EXPECT_LE(harness.result.cleanup_metrics.output_length_nm, harness.result.cleanup_metrics.input_length_nm);
  // The accepted branch lengths are those after the clean-up.
  EXPECT_EQ(harness.result.branch_metrics.route_length_nm, harness.result.cleanup_metrics.output_length_nm);
}

// A later net's surface pad between net 1's pads, just off the straight
// line.
Board NetOnePastALaterNetsPad() {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  AddPart(board, Mm(3, 10), ThroughPad(1));
  AddPart(board, Mm(17, 10), ThroughPad(1));
  AddPart(board, Mm(10, 12), SmdPad(2, kMm));
  AddPart(board, Mm(10, 18), SmdPad(2, kMm));
  return board;
}

TEST(RouteNetTree, ExitsOfLaterNetsAreReservedOnlyWhenAskedFor) {
  const Board board = NetOnePastALaterNetsPad();
  for (const bool reserve : {false, true}) {
    Harness harness(board);
    harness.config.zugzwang_reservation = reserve;
    harness.nets.push_back(Record(harness.input, 1, {{0, 1}}));
    harness.nets.push_back(Record(harness.input, 2, {{0, 1}}));
    harness.Route(0);
    EXPECT_TRUE(harness.Net().connected) << reserve;
    EXPECT_EQ(harness.result.reserved_exits, reserve ? 2U : 0U);
    EXPECT_TRUE(harness.result.zugzwangs.empty());
  }
}

// A turn handed the pads' exits worked out before it on the same board takes
// them as they are instead of working them out again, and routes as it
// would have; it tells whether it changed the board's copper, which a net
// whose every branch fails does not.
TEST(RouteNetTree, ATurnTakesThePadExitsHandedToItAndTellsWhetherItChangedCopper) {
  const Board board = NetOnePastALaterNetsPad();
  const auto make = [&](const Board& on) {
    auto harness = std::make_unique<Harness>(on);
    harness->config.zugzwang_reservation = true;
    harness->nets.push_back(Record(harness->input, 1, {{0, 1}}));
    harness->nets.push_back(Record(harness->input, 2, {{0, 1}}));
    return harness;
  };

  const std::unique_ptr<Harness> own = make(board);
  NetTurn own_turn;
  own->turn = &own_turn;
  own->Route(0);
  ASSERT_TRUE(own->Net().connected);
  EXPECT_EQ(own->result.reserved_exits, 2U);
  EXPECT_TRUE(own_turn.changed_copper);

  const std::unique_ptr<Harness> handed = make(board);
  PadExitMemo memo;
  (void)ReserveOtherNetExits(handed->board, handed->config, handed->nets[0].intent, 0, handed->nets, {}, nullptr,
                             &memo);
  ASSERT_EQ(memo.exits.size(), 2U);
  NetTurn handed_turn;
  handed_turn.exit_memo = &memo;
  handed->turn = &handed_turn;
  handed->Route(0);
  EXPECT_EQ(handed->result.preview, own->result.preview);
  EXPECT_EQ(handed->result.reserved_exits, 2U);
  EXPECT_TRUE(handed_turn.changed_copper);

  // What it is handed is what it takes: pads held without exits reserve
  // none.
  const std::unique_ptr<Harness> told = make(board);
  PadExitMemo none = memo;
  for (auto& [pad, exits] : none.exits) exits = PadExits{};
  NetTurn told_turn;
  told_turn.exit_memo = &none;
  told->turn = &told_turn;
  told->Route(0);
  EXPECT_EQ(told->result.reserved_exits, 0U);

  // Net 1's first pad walled in: no branch is laid, and the board keeps
  // its copper.
  Board walled = board;
  Enclose(walled, Mm(3, 10), 2 * kMm);
  const std::unique_ptr<Harness> failing = make(walled);
  failing->config.fine_grid_retries = 0;
  NetTurn failing_turn;
  failing->turn = &failing_turn;
  failing->Route(0);
  EXPECT_FALSE(failing->Net().connected);
  EXPECT_TRUE(failing->result.preview.segments.empty());
  EXPECT_FALSE(failing_turn.changed_copper);
  EXPECT_TRUE(failing->result.zugzwangs.empty());
}

TEST(RouteNetTree, OnlyCopperIsPublishedWhenNotSerial) {
  Harness harness(ThreePads());
  harness.nets.push_back(Record(harness.input, 1, {{0, 1}, {0, 2}}));
  RoutingControl control;
  harness.control = &control;
  harness.Route(0, false);
  EXPECT_TRUE(harness.Net().connected);
  EXPECT_EQ(harness.done, 2U);
  const RoutingProgress progress = control.Snapshot();
  EXPECT_TRUE(progress.nets.empty());
  EXPECT_EQ(progress.completed, 0U);
  EXPECT_EQ(progress.connections_routed, 0U);
  EXPECT_FALSE(control.CopperSnapshot().segments.empty());
}

TEST(RouteNetTree, PouredAndSingleTerminalRecordsOnlyLeaveTheirBox) {
  Board board = ThreePads();
  board.RebuildDerivedData();
  NetTreeRouteRecord poured = Record(board, 1, {{0, 1}, {0, 2}});
  poured.outcome = NetOutcome::NotRoutedBecausePoured;
  NetTreeRouteRecord single = Record(board, 1, {});
  single.intent.terminals.resize(1);
  for (const NetTreeRouteRecord& record : {poured, single}) {
    Harness harness(board);
    harness.config.zugzwang_reservation = true;
    harness.nets = {record};
    RoutingControl control;
    harness.control = &control;
    harness.Route();
    EXPECT_FALSE(harness.stopped);
    EXPECT_EQ(harness.Net(), record);
    EXPECT_EQ(harness.done, 0U);
    EXPECT_TRUE(harness.result.preview.Empty());
    EXPECT_EQ(harness.result.routed_nets + harness.result.unrouted_nets, 0U);
    EXPECT_TRUE(control.Snapshot().nets.empty());
    ASSERT_EQ(harness.changed.size(), 1U);
    const std::int64_t grow = (4 + 2) * 500000 + 10 * kMm;
    EXPECT_EQ(harness.changed[0].min_x, 3 * kMm - grow);
  }
}

TEST(RouteNetTree, AnAlreadyJoinedBranchTakesTheNearestSeparatePairOrNeedsNoSearch) {
  // Pads 0 and 1 joined by input copper: the first branch between them routes
  // the nearest pair still apart (to pad 2) instead; the later ones find
  // nothing apart and count as routed without a search or an event.
  Board board = ThreePads();
  board.tracks.push_back(MakeTrack(Mm(3, 10), Mm(17, 10), "F.Cu", 1));
  Harness harness(board);
  harness.nets.push_back(Record(harness.input, 1, {{0, 1}, {0, 1}, {1, 0}}));
  MemoryTraceSink sink(TraceLevel::Decisions, {});
  harness.trace = RoutingTraceContext(sink);
  harness.Route();

  const NetTreeRouteRecord& record = harness.Net();
  EXPECT_EQ(record.routed_branches, 3U);
  EXPECT_TRUE(record.connected);
  EXPECT_EQ(harness.done, 3U);
  const auto selected = sink.Of(TraceEvent::BranchSelected);
  ASSERT_EQ(selected.size(), 1U);
  EXPECT_EQ(selected[0]->branch_id, std::optional<std::uint64_t>(0));
  EXPECT_EQ(sink.CountOf(TraceEvent::BranchResult), 1U);
  EXPECT_FALSE(harness.result.preview.segments.empty());
  const bool reaches_pad_2 = std::any_of(
      harness.result.preview.segments.begin(), harness.result.preview.segments.end(),
      [](const RouteSegment& segment) { return segment.start == Mm(10, 16) || segment.end == Mm(10, 16); });
  EXPECT_TRUE(reaches_pad_2);
  EXPECT_EQ(sink.CountOf(TraceEvent::NetSelected), 1U);
}

TEST(RouteNetTree, JoinNetCopperLetsLaterBranchesEndOnLaidCopper) {
  std::int64_t lengths[2] = {0, 0};
  for (const bool join : {false, true}) {
    Harness harness(ThreePads());
    harness.config.join_net_copper = join;
    harness.policy.tidy_copper = false;
    harness.nets.push_back(Record(harness.input, 1, {{0, 1}, {0, 2}}));
    harness.Route();
    EXPECT_TRUE(harness.Net().connected) << join;
    lengths[join ? 1 : 0] = harness.result.branch_metrics.route_length_nm;
  }
  // Pad to pad the second branch runs from (3, 10) to (10, 16); onto the
  // first branch's copper it only needs the 6 mm drop to y = 10.
  EXPECT_LT(lengths[1], lengths[0]);
  EXPECT_LE(lengths[1], 14 * kMm + 6 * kMm + kMm);
}

// Pads at (3, 10) and (17, 10) on F.Cu in a channel other copper closes on
// F.Cu, and one at (10, 16) on B.Cu.
Board TrunkBetweenWalls() {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  AddPart(board, Mm(3, 10), SmdPad(1, kMm));
  AddPart(board, Mm(17, 10), SmdPad(1, kMm));
  Pad bottom = SmdPad(1, kMm);
  bottom.layers = {"B.Cu"};
  AddPart(board, Mm(10, 16), bottom);
  board.footprints.back().layer = "B.Cu";
  board.tracks.push_back(MakeTrack(Mm(0, 9), Mm(20, 9), "F.Cu", 2));
  board.tracks.push_back(MakeTrack(Mm(0, 11), Mm(20, 11), "F.Cu", 2));
  return board;
}

// The second branch runs back along the trunk to a via at (10, 10). Laid
// as searched, that run is a piece inside the trunk (KiCad takes such a
// piece for a dangling track when an end of it lies on the trunk's middle);
// at the end of the net the trunk is cut at the via and the run goes, so no
// two pieces of the net lie along each other.
TEST(RouteNetTree, ABranchSetOffAlongTheTrunkIsLaidEndToEndWithIt) {
  Harness harness(TrunkBetweenWalls());
  harness.config.join_net_copper = true;
  harness.nets.push_back(Record(harness.input, 1, {{0, 1}, {0, 2}}));
  harness.Route();
  EXPECT_TRUE(harness.Net().connected);
  ASSERT_EQ(harness.result.preview.vias.size(), 1u);
  EXPECT_EQ(harness.result.preview.vias[0].position, Mm(10, 10));
  const std::vector<RouteSegment>& segments = harness.result.preview.segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    for (std::size_t j = i + 1; j < segments.size(); ++j) {
      EXPECT_FALSE(segments[i].layer == segments[j].layer &&
                   SegmentsOverlap(segments[i].start, segments[i].end, segments[j].start, segments[j].end))
          << i << " and " << j;
    }
  }
  // The board's routed tracks are the preview's.
  ASSERT_EQ(harness.board.tracks.size(), harness.input.tracks.size() + segments.size());
}

// The end of a net rebuilds the board at most once more after its last
// change: whichever path it took, the board it leaves has the derived data a
// rebuild from scratch gives.
TEST(RouteNetTree, LeavesTheBoardWithTheDerivedDataOfAFreshRebuild) {
  const Board trunk = TrunkBetweenWalls();
  Board walled = ThreePads();
  Enclose(walled, Mm(10, 16), 2 * kMm);
  Board first_walled = ThreePads();
  Enclose(first_walled, Mm(3, 10), 2 * kMm);
  struct Case {
    const char* name;
    Board board;
    bool tidy;
    bool join_net_copper;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> branches;
    std::size_t terminals;  // 0 keeps every pad
  };
  const std::vector<Case> cases = {
      {"unfolded and tidied", trunk, true, true, {{0, 1}, {0, 2}}, 0},
      {"tidy changes nothing", ThreePads(), true, false, {{0, 1}, {0, 2}}, 0},
      {"no tidy", ThreePads(), false, false, {{0, 1}, {0, 2}}, 0},
      {"a failed branch", walled, true, false, {{0, 1}, {0, 2}}, 0},
      {"every branch failed", first_walled, true, false, {{0, 1}}, 2},
      {"a single terminal", ThreePads(), true, false, {}, 1},
  };
  // Told that the board's derived data is current, a turn that changes no
  // copper rebuilds nothing, and one that does rebuilds all the same.
  for (const Case& c : cases) {
    for (const bool current : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (current ? ", derived data current" : ""));
      Harness harness(c.board);
      harness.policy.tidy_copper = c.tidy;
      harness.config.join_net_copper = c.join_net_copper;
      harness.config.fine_grid_retries = 0;
      harness.nets.push_back(Record(harness.input, 1, c.branches));
      if (c.terminals != 0) harness.nets.back().intent.terminals.resize(c.terminals);
      NetTurn turn;
      turn.derived_current = current;
      harness.turn = &turn;
      harness.Route();
      Board fresh = harness.board;
      fresh.RebuildDerivedData();
      EXPECT_EQ(harness.board.track_components, fresh.track_components);
      EXPECT_EQ(harness.board.via_components, fresh.via_components);
      EXPECT_EQ(harness.board.pad_components, fresh.pad_components);
      EXPECT_EQ(harness.board.bounds, fresh.bounds);
      ASSERT_EQ(harness.board.airwires.size(), fresh.airwires.size());
      for (std::size_t i = 0; i < fresh.airwires.size(); ++i) {
        EXPECT_EQ(harness.board.airwires[i].from, fresh.airwires[i].from) << i;
        EXPECT_EQ(harness.board.airwires[i].to, fresh.airwires[i].to) << i;
      }
    }
  }
}

TEST(RouteNetTree, FailedBranchIsRecordedWithItsCodeAndTheNetEndsUnrouted) {
  // Pad 2 is walled in. Branch 0 (0 to 2) fails, is rescued by the pair 0-1,
  // so branch 1 (0 to 1, now joined) takes the nearest separate pair and fails.
  Board board = ThreePads();
  Enclose(board, Mm(10, 16), 2 * kMm);
  Harness harness(board);
  harness.config.fine_grid_retries = 0;
  harness.nets.push_back(Record(harness.input, 1, {{0, 2}, {0, 1}}));
  harness.Route();

  const NetTreeRouteRecord& record = harness.Net();
  const BranchMetrics& metrics = harness.result.branch_metrics;
  EXPECT_EQ(record.routed_branches, 1U);
  EXPECT_EQ(record.unrouted_branches, 1U);
  EXPECT_EQ(metrics.alternate_partner_rescues, 1U);
  ASSERT_EQ(record.failed_branches.size(), 1U);
  EXPECT_EQ(record.failed_branches[0].branch_index, 1U);
  EXPECT_EQ(record.failed_branches[0].code, "ROUTING_NO_PATH");
  EXPECT_FALSE(record.connected);
  EXPECT_EQ(record.outcome, NetOutcome::Unrouted);
  EXPECT_EQ(harness.result.unrouted_nets, 1U);
  EXPECT_EQ(metrics.unrouted_connections, 1U);
  EXPECT_FALSE(harness.result.preview.segments.empty());  // the routed branch stays laid
  ASSERT_FALSE(record.issues.empty());
  EXPECT_EQ(record.issues[0].code, "ROUTING_NO_PATH");
  EXPECT_EQ(record.issues[0].detail.rfind("net 1, branch 1", 0), 0U) << record.issues[0].detail;
  const std::string& detail = record.issues[0].detail;
  EXPECT_TRUE(detail == "net 1, branch 1" || detail.rfind("net 1, branch 1: ", 0) == 0) << detail;
  EXPECT_EQ(harness.result.issues.front(), record.issues.front());
}

// Every search fails on a budget of three expansions. Copper the run did not
// lay and does not know of (added to the working board after its groups were
// built, as a route across another terminal's pad would be) joins pads 0 and
// 1: the connections left are what the copper leaves, so the failure the
// copper mends counts as routed and only the other is left. Two failures
// asking for the same connection when nothing joins the pads stay two:
// three pads apart are two connections left.
TEST(RouteNetTree, FailedBranchesTheCopperJoinsAnywayAreNoConnectionsLeft) {
  struct Case {
    const char* name;
    bool copper_joins_0_and_1;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> branches;
    std::vector<std::uint64_t> failed;  // branch indexes left failed
  };
  const Case cases[] = {
      {"copper joins the first failure's pads", true, {{0, 1}, {0, 2}}, {1}},
      {"copper joins the second failure's pads", true, {{0, 2}, {1, 0}}, {0}},
      {"nothing joins", false, {{0, 1}, {0, 2}}, {0, 1}},
      {"one connection asked for twice", false, {{0, 1}, {0, 1}}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness(ThreePads());
    harness.config.maximum_expansions = 3;
    harness.config.fine_grid_retries = 0;
    if (c.copper_joins_0_and_1) harness.board.tracks.push_back(MakeTrack(Mm(3, 10), Mm(17, 10), "B.Cu", 1));
    harness.nets.push_back(Record(harness.input, 1, c.branches));
    harness.Route();

    const NetTreeRouteRecord& record = harness.Net();
    std::vector<std::uint64_t> failed;
    for (const FailedBranch& branch : record.failed_branches) failed.push_back(branch.branch_index);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(record.unrouted_branches, c.failed.size());
    EXPECT_EQ(record.routed_branches, 2U - c.failed.size());
    EXPECT_EQ(harness.result.branch_metrics.unrouted_connections, c.failed.size());
    EXPECT_EQ(harness.result.branch_metrics.routed_connections, 2U - c.failed.size());
  }
}

// A sink that asks the run to stop once the first branch is laid.
class CancelAfterFirstBranch final : public RoutingTraceSink {
 public:
  explicit CancelAfterFirstBranch(RoutingControl& control) : control_(control) {}
  [[nodiscard]] bool Enabled(TraceLevel level) const override { return level <= TraceLevel::Decisions; }
  void Emit(const RoutingTraceEnvelope& envelope) override {
    if (envelope.type == TraceEvent::WorkingBoardUpdated) control_.Cancel();
  }

 private:
  RoutingControl& control_;
};

TEST(RouteNetTree, CancellationBetweenBranchesStopsAfterTheEndOfTheNet) {
  Harness harness(ThreePads());
  harness.nets.push_back(Record(harness.input, 1, {{0, 1}, {0, 2}}));
  RoutingControl control;
  CancelAfterFirstBranch sink(control);
  harness.control = &control;
  harness.trace = RoutingTraceContext(sink);
  harness.Route();

  const NetTreeRouteRecord& record = harness.Net();
  EXPECT_TRUE(harness.stopped);
  EXPECT_EQ(harness.done, 1U);
  EXPECT_EQ(record.routed_branches, 1U);
  EXPECT_EQ(record.unrouted_branches, 0U);
  EXPECT_TRUE(record.failed_branches.empty());
  // The end of the net still ran: the net is settled, not connected.
  EXPECT_FALSE(record.connected);
  EXPECT_EQ(record.outcome, NetOutcome::Unrouted);
  EXPECT_EQ(harness.result.unrouted_nets, 1U);
  EXPECT_FALSE(harness.result.preview.segments.empty());
  ASSERT_EQ(control.Snapshot().nets.size(), 1U);
  EXPECT_EQ(control.Snapshot().nets[0].state, NetActivityState::Waiting);
}

// ---------------------------------------------------------------------------
// Branch retries

TEST(BranchRetries, FinerGridsHalveTheRunStepDownToTheMinimum) {
  // A walled-in pad: no grid finds a path. Fine-grid retries and which
  // grids they would use, by run step and minimum.
  struct Case {
    std::int64_t step;
    std::uint64_t minimum;
    std::uint64_t retries;
  };
  for (const Case& c : {Case{500000, 25000, 2}, Case{40000, 25000, 0}, Case{60000, 25000, 1},
                        Case{100000, 25000, 2}}) {
    Board board = EmptyBoard(6 * kMm, 6 * kMm);
    AddPart(board, Mm(2, 3), ThroughPad(1));
    AddPart(board, Mm(5, 3), ThroughPad(1));
    Enclose(board, Mm(2, 3), kMm);
    Harness harness(board);
    harness.config.grid_step = c.step;
    harness.config.minimum_grid_step = c.minimum;
    harness.nets.push_back(Record(harness.input, 1, {{0, 1}}));
    harness.Route();
    EXPECT_EQ(harness.result.branch_metrics.fine_grid_retries, c.retries) << c.step;
    EXPECT_EQ(harness.result.branch_metrics.fine_grid_rescues, 0U);
    ASSERT_EQ(harness.Net().failed_branches.size(), 1U);
    EXPECT_EQ(harness.Net().failed_branches[0].code, "ROUTING_NO_PATH");
    EXPECT_EQ(harness.result.branch_metrics.alternate_partner_retries, 0U);  // two pads: no other pair
  }
}

TEST(BranchRetries, AGapOnlyTheQuarterGridFitsIsFoundOnTheSecondRetry) {
  // The wall's gap admits a track centre only between y = 9.87 and 9.88 mm:
  // off the 500000 and 250000 nm grids, on the 125000 nm grid (9.875 mm).
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  AddPart(board, Mm(5, 10), ThroughPad(1));
  AddPart(board, Mm(15, 10), ThroughPad(1));
  Wall(board, 10 * kMm, 20 * kMm, 9370000, 10380000);
  Harness harness(board);
  harness.nets.push_back(Record(harness.input, 1, {{0, 1}}));
  MemoryTraceSink sink(TraceLevel::Summary, {});
  harness.trace = RoutingTraceContext(sink);
  harness.Route();

  EXPECT_TRUE(harness.Net().connected);
  EXPECT_EQ(harness.result.branch_metrics.fine_grid_retries, 2U);
  EXPECT_EQ(harness.result.branch_metrics.fine_grid_rescues, 1U);
  const auto rescues = Rescues(sink, "ROUTING_FINER_GRID_FOUND_A_PATH");
  ASSERT_EQ(rescues.size(), 1U);
  EXPECT_EQ(CountField(*rescues[0], "grid_step_nm"), std::optional<std::uint64_t>(125000));
  EXPECT_EQ(rescues[0]->decision, std::optional<TraceDecision>(TraceDecision::Accepted));
}

TEST(BranchRetries, AlternatePartnersNearestFirstHigherIndicesOnTiesAtMostFour) {
  // Pad 0 is walled in; pads 1..4 are free, 1-2 and 3-4 both 4 mm apart.
  Board board = EmptyBoard(24 * kMm, 24 * kMm);
  AddPart(board, Mm(4, 4), ThroughPad(1));
  AddPart(board, Mm(12, 6), ThroughPad(1));
  AddPart(board, Mm(16, 6), ThroughPad(1));
  AddPart(board, Mm(12, 18), ThroughPad(1));
  AddPart(board, Mm(16, 18), ThroughPad(1));
  Enclose(board, Mm(4, 4), kMm);
  {
    Harness harness(board);
    harness.config.fine_grid_retries = 0;
    harness.nets.push_back(Record(harness.input, 1, {{0, 1}}));
    harness.Route();
    EXPECT_EQ(harness.result.branch_metrics.alternate_partner_retries, 1U);
    EXPECT_EQ(harness.result.branch_metrics.alternate_partner_rescues, 1U);
    EXPECT_EQ(harness.Net().routed_branches, 1U);
    // The pair 3-4 was tried first and routed.
    for (const RouteSegment& segment : harness.result.preview.segments) {
      EXPECT_GE(segment.start.y, 14 * kMm);
      EXPECT_GE(segment.end.y, 14 * kMm);
    }
  }
  {
    // Every pad walled in: nine other pairs, four tried.
    Board closed = board;
    for (const Point centre : {Mm(12, 6), Mm(16, 6), Mm(12, 18), Mm(16, 18)}) Enclose(closed, centre, kMm);
    Harness harness(closed);
    harness.config.fine_grid_retries = 0;
    harness.nets.push_back(Record(harness.input, 1, {{0, 1}}));
    harness.Route();
    EXPECT_EQ(harness.result.branch_metrics.alternate_partner_retries, 4U);
    EXPECT_EQ(harness.result.branch_metrics.alternate_partner_rescues, 0U);
    EXPECT_EQ(harness.Net().unrouted_branches, 1U);
  }
}

TEST(BranchRetries, ALargerBudgetOnlyWithARetryMultipleAboveOne) {
  struct Case {
    std::uint64_t multiple;
    bool routed;
  };
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  AddPart(board, Mm(3, 10), ThroughPad(1));
  AddPart(board, Mm(17, 10), ThroughPad(1));
  for (const Case& c : {Case{1, false}, Case{1000, true}}) {
    Harness harness(board);
    harness.config.maximum_expansions = 3;
    harness.config.retry_multiple = c.multiple;
    harness.nets.push_back(Record(harness.input, 1, {{0, 1}}));
    MemoryTraceSink sink(TraceLevel::Summary, {});
    harness.trace = RoutingTraceContext(sink);
    harness.Route();
    const BranchMetrics& metrics = harness.result.branch_metrics;
    EXPECT_EQ(metrics.fine_grid_retries, 0U) << c.multiple;  // not a missing path
    EXPECT_EQ(metrics.budget_retries, c.multiple > 1 ? 1U : 0U);
    EXPECT_EQ(metrics.budget_rescues, c.routed ? 1U : 0U);
    EXPECT_EQ(harness.Net().connected, c.routed);
    EXPECT_EQ(Rescues(sink, "ROUTING_A_LARGER_BUDGET_FOUND_A_PATH").size(), c.routed ? 1U : 0U);
    if (!c.routed) {
      ASSERT_EQ(harness.Net().failed_branches.size(), 1U);
      EXPECT_EQ(harness.Net().failed_branches[0].code, "ROUTING_EXPANSION_BUDGET_EXHAUSTED");
    }
  }
}

TEST(BranchRetries, CommitWithViolationsCrossesAnotherNetsTrackButNeverReportsTheNetConnected) {
  // A closed net-2 wall between the pads.
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  AddPart(board, Mm(5, 10), ThroughPad(1));
  AddPart(board, Mm(15, 10), ThroughPad(1));
  Wall(board, 10 * kMm, 20 * kMm, 0, 0);
  for (const bool commit : {false, true}) {
    Harness harness(board);
    harness.config.commit_with_violations = commit;
    harness.config.fine_grid_retries = 0;
    harness.policy.cleanup_45 = true;
    harness.nets.push_back(Record(harness.input, 1, {{0, 1}}));
    MemoryTraceSink sink(TraceLevel::Summary, {});
    harness.trace = RoutingTraceContext(sink);
    harness.Route();

    const NetTreeRouteRecord& record = harness.Net();
    const BranchMetrics& metrics = harness.result.branch_metrics;
    EXPECT_FALSE(record.connected) << commit;
    EXPECT_EQ(record.outcome, NetOutcome::Unrouted);
    EXPECT_EQ(harness.result.unrouted_nets, 1U);
    EXPECT_EQ(metrics.connections_with_violations, commit ? 1U : 0U);
    EXPECT_EQ(record.routed_branches, commit ? 1U : 0U);
    EXPECT_EQ(record.unrouted_branches, commit ? 0U : 1U);
    EXPECT_EQ(Rescues(sink, "ROUTING_PLACED_WITH_VIOLATION").size(), commit ? 1U : 0U);
    // The clean-up is skipped for copper placed with a violation.
    EXPECT_EQ(sink.CountOf(TraceEvent::CleanupResult), 0U);
    if (commit) {
      EXPECT_FALSE(harness.result.preview.segments.empty());
      const bool named = std::any_of(record.issues.begin(), record.issues.end(), [](const RoutingIssue& issue) {
        return issue.code == "ROUTING_PLACED_WITH_VIOLATION" && issue.detail.rfind("net 1, branch 0: ", 0) == 0;
      });
      EXPECT_TRUE(named);
    }
  }
}

}  // namespace
}  // namespace router::routing
