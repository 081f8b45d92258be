#include "routing/repair/shove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/free_space_path.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"

namespace router::routing {
namespace {

using fixtures::EmptyBoard;
using fixtures::kMm;
using fixtures::MakeTrack;
using fixtures::MakeVia;
using fixtures::Mm;
using fixtures::Part;
using fixtures::SurfacePad;

RoutingConfig AnyAngle() {
  RoutingConfig config;
  config.angle_policy = AnglePolicy::AnyAngle;
  return config;
}

ShoveRequest Across(std::int32_t net = 1) { return ShoveRequest{net, Mm(2, 10), Mm(18, 10), "F.Cu", kMm / 4}; }

auto TrackFields(const Track& t) {
  return std::tie(t.start.x, t.start.y, t.end.x, t.end.y, t.width, t.layer, t.net, t.net_name);
}
auto ViaFields(const Via& v) {
  return std::tie(v.position.x, v.position.y, v.diameter, v.drill, v.layers, v.net, v.net_name);
}

// The tracks and vias are those given, in the same order.
void ExpectCopper(const Board& board, const std::vector<Track>& tracks, const std::vector<Via>& vias) {
  ASSERT_EQ(board.tracks.size(), tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i)
    EXPECT_TRUE(TrackFields(board.tracks[i]) == TrackFields(tracks[i])) << i;
  ASSERT_EQ(board.vias.size(), vias.size());
  for (std::size_t i = 0; i < vias.size(); ++i) EXPECT_TRUE(ViaFields(board.vias[i]) == ViaFields(vias[i])) << i;
}

void ExpectAllTracksLegal(const Board& board, const RoutingConfig& config) {
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  for (const Track& track : board.tracks) {
    const RoutingLayer layer = *config.stackup.Find(track.layer);
    EXPECT_TRUE(IsRoutingSegmentLegal(geometry, track.start, track.end, layer, track.net,
                                      track.width / 2 + config.clearance, config.angle_policy))
        << track.net << " " << track.start.x << "," << track.start.y << " " << track.end.x << "," << track.end.y;
  }
}

// A net-2 conductor whose middle runs 0.4 mm beside the way of Across().
Board ParallelNeighbour() {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  board.tracks.push_back(MakeTrack(Mm(4, 13), Mm(6, 10.4), "F.Cu", 2));
  board.tracks.push_back(MakeTrack(Mm(6, 10.4), Mm(14, 10.4), "F.Cu", 2));
  board.tracks.push_back(MakeTrack(Mm(14, 10.4), Mm(16, 13), "F.Cu", 2));
  board.RebuildDerivedData();
  return board;
}

TEST(ShoveRouteTest, RefusesBeforeTouchingTheBoard) {
  struct Case {
    AnglePolicy policy;
    std::string layer;
    std::int64_t width;
    std::string refusal;
  };
  const Case cases[] = {
      {AnglePolicy::Orthogonal, "F.Cu", kMm / 4,
       "the free-space path this is built on serves the any-angle policy only"},
      {AnglePolicy::Octilinear, "F.Cu", kMm / 4,
       "the free-space path this is built on serves the any-angle policy only"},
      {AnglePolicy::AnyAngle, "In5.Cu", kMm / 4, "the board has no layer named In5.Cu"},
      {AnglePolicy::AnyAngle, "F.Cu", 0, "the requested track has no width"},
  };
  for (const Case& c : cases) {
    Board board = ParallelNeighbour();
    const std::vector<Track> tracks = board.tracks;
    RoutingConfig config = AnyAngle();
    config.angle_policy = c.policy;
    ShoveRequest request = Across();
    request.layer = c.layer;
    request.width = c.width;
    const ShoveResult result = ShoveRoute(board, config, request, ShoveOptions{});
    EXPECT_FALSE(result.shoved);
    EXPECT_EQ(result.refusal, c.refusal);
    ExpectCopper(board, tracks, {});
  }
}

TEST(ShoveRouteTest, AFreeRequestIsLaidWithoutMovingAnything) {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  board.tracks.push_back(MakeTrack(Mm(2, 15), Mm(18, 15), "F.Cu", 2));
  board.RebuildDerivedData();
  const ShoveResult result = ShoveRoute(board, AnyAngle(), Across(), ShoveOptions{});
  EXPECT_TRUE(result.shoved);
  EXPECT_EQ(result.refusal, "");
  EXPECT_EQ(result.conductors_moved, 0u);
  EXPECT_EQ(result.vias_moved, 0u);
  ExpectCopper(board, {MakeTrack(Mm(2, 15), Mm(18, 15), "F.Cu", 2), MakeTrack(Mm(2, 10), Mm(18, 10), "F.Cu", 1)}, {});
}

TEST(ShoveRouteTest, ABlockingParallelConductorIsReLaidAroundTheNewTrack) {
  Board board = ParallelNeighbour();
  const RoutingConfig config = AnyAngle();
  const ShoveResult result = ShoveRoute(board, config, Across(), ShoveOptions{});
  ASSERT_TRUE(result.shoved) << result.refusal;
  EXPECT_EQ(result.conductors_moved, 1u);
  EXPECT_EQ(result.maximum_rank, 1u);
  // The neighbour now runs straight between its old ends.
  ExpectCopper(board, {MakeTrack(Mm(2, 10), Mm(18, 10), "F.Cu", 1), MakeTrack(Mm(4, 13), Mm(16, 13), "F.Cu", 2)}, {});
  ExpectAllTracksLegal(board, config);
}

// A stopped run's shove searches no more: the board stays as it was.
TEST(ShoveRouteTest, AStoppedControlRefusesTheShoveAndLeavesTheBoard) {
  Board board = ParallelNeighbour();
  const std::vector<Track> tracks = board.tracks;
  RoutingControl control;
  control.Cancel();
  const ShoveResult result = ShoveRoute(board, AnyAngle(), Across(), ShoveOptions{}, &control);
  EXPECT_FALSE(result.shoved);
  EXPECT_EQ(result.refusal, "the shove was stopped before the board settled");
  EXPECT_EQ(result.search_legs, 0u);
  ExpectCopper(board, tracks, {});
}

TEST(ShoveRouteTest, WithNoMovesAllowedAConductorInTheWayRestoresTheBoard) {
  Board board = ParallelNeighbour();
  const std::vector<Track> tracks = board.tracks;
  ShoveOptions options;
  options.move_limit = 0;
  const ShoveResult result = ShoveRoute(board, AnyAngle(), Across(), options);
  EXPECT_FALSE(result.shoved);
  EXPECT_EQ(result.refusal,
            "making room would have moved more than 0 conductors, which is a rearrangement rather than a shove");
  ExpectCopper(board, tracks, {});
}

Keepout KeepoutBox(Point low, Point high, bool vias_too = true) {
  Keepout keepout;
  keepout.layers = {"F.Cu", "B.Cu"};
  keepout.outline = {low, {high.x, low.y}, high, {low.x, high.y}};
  keepout.no_tracks = true;
  keepout.no_vias = vias_too;
  return keepout;
}

// Nested conductors of nets 2 and 3 over a short request at y = 10 mm: each
// runs 0.5 mm above the one below between x = 5 and 15 mm and fans out to
// ends 2 mm apart at the side walls. Nothing fits under the request or round
// the walls, so each conductor re-laid over the one below pushes the next.
Board NestedConductors(int count) {
  Board board = EmptyBoard(20 * kMm, 25 * kMm);
  board.keepouts = {KeepoutBox(Mm(0, 0), Mm(20, 9.6)), KeepoutBox(Mm(0, 0), Mm(0.6, 25)),
                    KeepoutBox(Mm(19.4, 0), Mm(20, 25))};
  for (int k = 0; k < count; ++k) {
    const double middle = 10.45 + 0.5 * k;
    const double end = 10.45 + 2.0 * k;
    const std::int32_t net = 2 + k % 2;
    board.tracks.push_back(MakeTrack(Mm(1, end), Mm(5, middle), "F.Cu", net));
    board.tracks.push_back(MakeTrack(Mm(5, middle), Mm(15, middle), "F.Cu", net));
    board.tracks.push_back(MakeTrack(Mm(15, middle), Mm(19, end), "F.Cu", net));
  }
  board.RebuildDerivedData();
  return board;
}

const ShoveRequest kShort{1, Mm(8, 10), Mm(12, 10), "F.Cu", kMm / 4};

TEST(ShoveRouteTest, ACascadeStopsAtItsLimitsAndRestoresTheBoard) {
  struct Case {
    std::uint64_t rank_limit;
    std::uint64_t move_limit;
    std::string refusal;
  };
  const Case cases[] = {
      {3, 12, "a conductor was pushed 4 times without the board settling, so the attempt was abandoned"},
      {4, 3, "making room would have moved more than 3 conductors, which is a rearrangement rather than a shove"},
      {4, 4, ""},
  };
  const RoutingConfig config = AnyAngle();
  for (const Case& c : cases) {
    Board board = NestedConductors(4);
    const std::vector<Track> tracks = board.tracks;
    const ShoveResult result = ShoveRoute(board, config, kShort, ShoveOptions{c.rank_limit, c.move_limit, false});
    EXPECT_EQ(result.refusal, c.refusal);
    EXPECT_EQ(result.maximum_rank, 4u);
    if (c.refusal.empty()) {
      EXPECT_TRUE(result.shoved);
      EXPECT_EQ(result.conductors_moved, 4u);
      ExpectAllTracksLegal(board, config);
    } else {
      EXPECT_FALSE(result.shoved);
      ExpectCopper(board, tracks, {});
    }
  }
}

// A stop may come in the middle of any of the shove's searches. The shove
// then says it was stopped, never that a conductor had nowhere to go, and
// leaves the board as it was; or it had finished, as it would unstopped.
TEST(ShoveRouteTest, AStopAtAnyMomentRefusesAsStoppedOrLeavesTheShoveAsItWas) {
  using Clock = std::chrono::steady_clock;
  const RoutingConfig config = AnyAngle();
  const ShoveOptions options{4, 4, false};
  Board alone_board = NestedConductors(4);
  const std::vector<Track> tracks = alone_board.tracks;
  const Clock::time_point began = Clock::now();
  const ShoveResult alone = ShoveRoute(alone_board, config, kShort, options);
  const Clock::duration took = Clock::now() - began;
  ASSERT_TRUE(alone.shoved) << alone.refusal;
  // Stops spread over the shove's own span. The stopper waits already when
  // the shove begins, so the moment is not its thread's start.
  constexpr int kMoments = 16;
  for (int moment = 0; moment <= kMoments; ++moment) {
    SCOPED_TRACE(moment);
    Board board = NestedConductors(4);
    RoutingControl control;
    std::atomic<Clock::rep> start{0};
    std::thread stopper([&] {
      while (start.load() == 0) std::this_thread::yield();
      const Clock::time_point at = Clock::time_point(Clock::duration(start.load())) + took * moment / kMoments;
      while (Clock::now() < at) {
      }
      control.Cancel();
    });
    start.store(Clock::now().time_since_epoch().count());
    const ShoveResult result = ShoveRoute(board, config, kShort, options, &control);
    stopper.join();
    if (result.shoved) {
      ExpectCopper(board, alone_board.tracks, alone_board.vias);
      continue;
    }
    EXPECT_EQ(result.refusal, "the shove was stopped before the board settled");
    ExpectCopper(board, tracks, {});
  }
}

// A corridor 2 mm wide whose walls bar tracks only; a via in its middle
// leaves no room for the request.
// `pad_offset`: where a 1 mm square pad of the via's net on B.Cu stands
// from the via, when there is one.
Board ViaInCorridor(const Via& via, std::optional<Point> pad_offset) {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  board.keepouts = {KeepoutBox(Mm(8, 0), Mm(12, 9), false), KeepoutBox(Mm(8, 11), Mm(12, 20), false)};
  board.vias.push_back(via);
  if (pad_offset) {
    Pad pad = SurfacePad("1", {0, 0}, via.net, {kMm, kMm});
    pad.layers = {"B.Cu"};
    board.footprints.push_back(
        Part("TP1", Point{via.position.x + pad_offset->x, via.position.y + pad_offset->y}, {pad}));
  }
  board.RebuildDerivedData();
  return board;
}

TEST(ShoveRouteTest, OnlyAViaOfAnotherRealNetOutsidePadsIsMovedOffThePath) {
  struct Case {
    const char* name;
    std::int32_t via_net;
    std::optional<Point> pad_offset;
    bool move_vias;
    bool shoved;
    std::uint64_t vias_moved;
  };
  // The via's disc, 0.4 mm round, reaches a pad whose edge is 0.3 mm from
  // its centre, and not one 0.8 mm from it.
  const Case cases[] = {
      {"movable via", 2, std::nullopt, true, true, 1},
      {"vias may not move", 2, std::nullopt, false, false, 0},
      {"via without a net", 0, std::nullopt, true, false, 0},
      {"via in a pad", 2, Point{0, 0}, true, false, 0},
      {"via over a pad's edge, its centre off the pad", 2, Point{kMm * 8 / 10, 0}, true, false, 0},
      {"via over the edge of a pad below it", 2, Point{0, -kMm * 8 / 10}, true, false, 0},
      {"via beside a pad", 2, Point{-kMm * 13 / 10, 0}, true, true, 1},
      {"via of the request's net, no obstacle to it", 1, std::nullopt, true, true, 0},
  };
  const RoutingConfig config = AnyAngle();
  for (const Case& c : cases) {
    const Via via = MakeVia(Mm(10, 10), c.via_net);
    Board board = ViaInCorridor(via, c.pad_offset);
    const std::vector<Track> tracks = board.tracks;
    const ShoveResult result = ShoveRoute(board, config, Across(), ShoveOptions{3, 12, c.move_vias});
    EXPECT_EQ(result.shoved, c.shoved) << c.name << ": " << result.refusal;
    if (c.shoved) {
      EXPECT_EQ(result.vias_moved, c.vias_moved) << c.name;
      EXPECT_EQ(board.vias[0].position != via.position, c.vias_moved == 1) << c.name;
      ExpectAllTracksLegal(board, config);
    } else {
      EXPECT_EQ(result.refusal,
                "no path found even with every movable conductor taken away, so nothing could be pushed aside to "
                "make one")
          << c.name;
      ExpectCopper(board, tracks, {via});
    }
  }
}

// The via in the corridor carries a net-2 track on B.Cu (the corridor's
// walls stand on F.Cu only); the via moves only when that track is a whole
// conductor the shove may re-lay from the via's new place.
TEST(ShoveRouteTest, AViaHeldByCopperThatMayNotBeLiftedStaysAndTheShoveRefuses) {
  struct Case {
    const char* name;
    std::vector<Track> held_by;
    bool shoved;
    std::int32_t neck_net = 0;  // a surface pad of this net on B.Cu centred at the track's far end
  };
  const Track whole = MakeTrack(Mm(10, 10), Mm(10, 15), "B.Cu", 2);
  const Case cases[] = {
      {"one conductor", {whole}, true},
      {"a junction on its body", {whole, MakeTrack(Mm(10, 13), Mm(13, 13), "B.Cu", 2)}, false},
      {"a chain of two widths",
       {MakeTrack(Mm(10, 10), Mm(10, 12.5), "B.Cu", 2), MakeTrack(Mm(10, 12.5), Mm(10, 15), "B.Cu", 2, kMm * 3 / 10)},
       false},
      {"a surface pad's neck", {whole}, false, 2},
  };
  const RoutingConfig config = AnyAngle();
  for (const Case& c : cases) {
    const Via via = MakeVia(Mm(10, 10), 2);
    Board board = ViaInCorridor(via, std::nullopt);
    for (Keepout& wall : board.keepouts) wall.layers = {"F.Cu"};
    board.tracks = c.held_by;
    if (c.neck_net != 0) {
      // Off its footprint's origin, so that its entry is judged and it has a neck.
      Pad pad = SurfacePad("1", {kMm, 0}, c.neck_net, {kMm, kMm / 2});
      pad.layers = {"B.Cu"};
      board.footprints.push_back(Part("J1", Mm(9, 15), {pad}));
    }
    board.RebuildDerivedData();
    const ShoveResult result = ShoveRoute(board, config, Across(), ShoveOptions{3, 12, true});
    EXPECT_EQ(result.shoved, c.shoved) << c.name << ": " << result.refusal;
    if (c.shoved) {
      EXPECT_EQ(result.vias_moved, 1u);
      EXPECT_EQ(result.conductors_moved, 1u);
      ExpectAllTracksLegal(board, config);
    } else {
      EXPECT_EQ(result.refusal,
                "a via in the way is held by copper the shove may not re-lay (a pad's neck, a junction, a line of "
                "two widths)")
          << c.name;
      ExpectCopper(board, c.held_by, {via});
    }
  }
}

// Copper the shove does not touch is not its to judge: two tracks that
// already clash far away must not refuse every shove.
TEST(ShoveRouteTest, AnIllegalTrackElsewhereDoesNotStopTheShove) {
  Board board = ParallelNeighbour();
  board.tracks.push_back(MakeTrack(Mm(2, 2), Mm(6, 6), "F.Cu", 3));
  board.tracks.push_back(MakeTrack(Mm(2, 6), Mm(6, 2), "F.Cu", 4));
  board.RebuildDerivedData();
  const ShoveResult result = ShoveRoute(board, AnyAngle(), Across(), ShoveOptions{});
  EXPECT_TRUE(result.shoved) << result.refusal;
  EXPECT_EQ(result.conductors_moved, 1u);
}

TEST(ShoveRouteTest, ARequestFromASurfacePadLeavesItThroughItsEscapePoint) {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  board.footprints.push_back(Part("R1", Mm(1, 10), {SurfacePad("1", {kMm, 0}, 1, {kMm, kMm / 2})}));
  board.RebuildDerivedData();
  const Footprint& footprint = board.footprints[0];
  const Point centre = board.PadBoardPosition(footprint, footprint.pads[0]);
  const std::array<Point, 4> corners = board.PadBoardCorners(footprint, footprint.pads[0]);
  const std::optional<Point> escape =
      SmdPadEscapePoint(footprint, footprint.pads[0], centre, {corners.begin(), corners.end()}, kMm / 8, false, 1);
  ASSERT_TRUE(escape.has_value());

  const ShoveResult result = ShoveRoute(board, AnyAngle(), ShoveRequest{1, centre, Mm(18, 10), "F.Cu", kMm / 4}, {});
  ASSERT_TRUE(result.shoved) << result.refusal;
  ASSERT_GE(board.tracks.size(), 2u);
  EXPECT_EQ(board.tracks.front().start, centre);
  EXPECT_EQ(board.tracks.front().end, *escape);
  EXPECT_EQ(board.tracks.back().end, Mm(18, 10));
}

// A row of touching net-3 vias down the board at x = 10 mm, across the way
// of Across(), without those whose places are in `left_out`.
Board ViaWall(std::vector<std::size_t> left_out = {}) {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  for (std::size_t k = 0; k < 25; ++k) {
    if (std::find(left_out.begin(), left_out.end(), k) != left_out.end()) continue;
    board.vias.push_back(MakeVia(Point{10 * kMm, 400000 + static_cast<std::int64_t>(k) * 800000}, 3));
  }
  board.RebuildDerivedData();
  return board;
}

// The second shove of the same request on the same board takes its first
// search from the memo, and everything it does after is what searching again
// would have done: the refusal or the board, and the legs it counts.
TEST(ShoveRouteTest, ASharedMemoAnswersTheSearchOfTheBareBoardAsSearchingAgainWould) {
  struct Case {
    const char* name;
    Board board;
    bool shoved;
  };
  const std::vector<Case> cases = {{"no way round the vias", ViaWall(), false},
                                   {"a neighbour pushed", ParallelNeighbour(), true}};
  const RoutingConfig config = AnyAngle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board alone_board = c.board;
    const ShoveResult alone = ShoveRoute(alone_board, config, Across(), ShoveOptions{});
    ASSERT_EQ(alone.shoved, c.shoved) << alone.refusal;
    ShoveSearchMemo memo;
    for (std::uint64_t k = 1; k <= 2; ++k) {
      Board board = c.board;
      const ShoveResult result = ShoveRoute(board, config, Across(), ShoveOptions{3, 12, false, &memo});
      EXPECT_EQ(result.shoved, alone.shoved);
      EXPECT_EQ(result.refusal, alone.refusal);
      EXPECT_EQ(result.search_legs, alone.search_legs);
      EXPECT_EQ(result.conductors_moved, alone.conductors_moved);
      ExpectCopper(board, alone_board.tracks, alone_board.vias);
      EXPECT_EQ(memo.Asked(), k);
      EXPECT_EQ(memo.Answered(), k - 1);
    }
  }
}

// Boards that differ in their vias ask other questions: an answer among the
// whole wall is not taken where the wall has a gap.
TEST(ShoveRouteTest, ASharedMemoTellsBoardsApartByTheirVias) {
  const RoutingConfig config = AnyAngle();
  ShoveSearchMemo memo;
  const ShoveOptions options{3, 12, false, &memo};
  Board walled = ViaWall();
  const ShoveResult refused = ShoveRoute(walled, config, Across(), options);
  EXPECT_FALSE(refused.shoved);
  EXPECT_NE(refused.refusal.find("no path found even with every movable conductor taken away"), std::string::npos)
      << refused.refusal;
  Board gapped = ViaWall({11, 12, 13});
  const ShoveResult through = ShoveRoute(gapped, config, Across(), options);
  EXPECT_TRUE(through.shoved) << through.refusal;
  EXPECT_EQ(memo.Asked(), 2u);
  EXPECT_EQ(memo.Answered(), 0u);
}

// A question claimed by one shove is waited for by the next that asks it:
// it takes the answer kept, or the question itself when the first dropped
// it. The second asker has asked once the count says so, and with the
// question claimed it can only be waiting.
TEST(ShoveRouteTest, ASharedMemoMakesASecondAskerWaitForTheSearchUnderWay) {
  const std::vector<TrackArc> arcs;
  const std::vector<Via> vias = {MakeVia(Mm(10, 10), 3)};
  const ShoveSearchMemo::Question question{{1, 0, Mm(2, 10), Mm(18, 10), kMm / 2}, &arcs, &vias};
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "the first keeps its answer" : "the first drops its claim");
    ShoveSearchMemo memo;
    ASSERT_FALSE(memo.Claim(question).has_value());
    std::optional<FreeSpacePathResult> second;
    std::thread asker([&] { second = memo.Claim(question); });
    while (memo.Asked() < 2) std::this_thread::yield();
    if (kept) {
      memo.Keep(question, {{Mm(2, 10), Mm(18, 10)}, 0, 2, 0, false, 7});
    } else {
      memo.Drop(question);
    }
    asker.join();
    ASSERT_EQ(second.has_value(), kept);
    if (kept) {
      EXPECT_EQ(second->legs, 7u);
      EXPECT_EQ(second->path, (std::vector<Point>{Mm(2, 10), Mm(18, 10)}));
      continue;
    }
    // The question passed to the second, whose answer the next asker takes.
    memo.Keep(question, {{}, 0, 0, 3, false, 9});
    const std::optional<FreeSpacePathResult> third = memo.Claim(question);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->legs, 9u);
  }
}

// A shove stopped while it waits for another's search of the bare board
// searches for itself once the other drops the question, unstopped: the
// answer is the same on every board the memo serves, and the try begun
// again on the board that replaced this one asks it next. Only the memo's
// own stop ends that search, once no shove will ask again: nothing is kept.
// (A straight way is the answer before any stop is looked at, so the
// stopped memo's board makes the search go round a wall of vias.)
TEST(ShoveRouteTest, AStoppedShoveKeepsTheBareSearchItTookOverUnlessTheMemoIsStoppedToo) {
  struct Case {
    const char* name;
    Board board;
    bool memo_stopped;
  };
  const std::vector<Case> cases = {{"only the shove's stop cancelled", ParallelNeighbour(), false},
                                   {"the memo's stop cancelled too", ViaWall({3, 4, 5}), true}};
  const RoutingConfig config = AnyAngle();
  const ShoveRequest request = Across();
  const std::vector<TrackArc> arcs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shove's first question: the request on F.Cu, its clearance radius
    // with no quantum allowance (the output quantum is 1), among the board's
    // vias.
    const ShoveSearchMemo::Question question{
        {request.net, 0, request.start, request.end, request.width / 2 + config.clearance}, &arcs, &c.board.vias};
    Board board = c.board;
    ShoveSearchMemo memo;
    RoutingControl memo_stop;
    const ShoveOptions options{3, 12, false, &memo, &memo_stop};
    ASSERT_FALSE(memo.Claim(question).has_value());
    RoutingControl control;
    ShoveResult stopped;
    std::thread shover([&] { stopped = ShoveRoute(board, config, request, options, &control); });
    while (memo.Asked() < 2) std::this_thread::yield();
    control.Cancel();
    if (c.memo_stopped) memo_stop.Cancel();
    memo.Drop(question);
    shover.join();
    EXPECT_EQ(stopped.refusal, "the shove was stopped before the board settled");
    ExpectCopper(board, c.board.tracks, c.board.vias);

    Board again = c.board;
    const ShoveResult next = ShoveRoute(again, config, request, ShoveOptions{3, 12, false, &memo});
    EXPECT_TRUE(next.shoved) << next.refusal;
    EXPECT_EQ(memo.Asked(), 3u);
    EXPECT_EQ(memo.Answered(), c.memo_stopped ? 0u : 1u);
  }
}

}  // namespace
}  // namespace router::routing
