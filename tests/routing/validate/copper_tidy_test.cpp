#include "routing/validate/copper_tidy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace router::routing {
namespace {

constexpr std::int64_t kMm = 1000000;

Footprint PadAt(const std::string& reference, Point at, std::int32_t net = 1,
                std::vector<std::string> layers = {"F.Cu"}, std::int64_t size = 2 * kMm) {
  Pad pad;
  pad.number = "1";
  pad.type = "smd";
  pad.shape = "rect";
  pad.size = {size, size};
  pad.layers = std::move(layers);
  pad.net = net;
  pad.net_name = "N" + std::to_string(net);
  Footprint footprint;
  footprint.reference = reference;
  footprint.layer = "F.Cu";
  footprint.position = at;
  footprint.pads.push_back(pad);
  return footprint;
}

Track TrackOf(Point start, Point end, std::int32_t net = 1, const std::string& layer = "F.Cu") {
  Track track;
  track.start = start;
  track.end = end;
  track.width = 200000;
  track.layer = layer;
  track.net = net;
  return track;
}

Via ViaAt(Point at, std::int32_t net = 1) {
  Via via;
  via.position = at;
  via.diameter = 600000;
  via.drill = 300000;
  via.layers = {"F.Cu", "B.Cu"};
  via.net = net;
  return via;
}

Zone ZoneAround(Point centre, std::vector<std::string> layers, std::int32_t net = 1) {
  Zone zone;
  zone.net = net;
  zone.layers = std::move(layers);
  const std::int64_t r = 3 * kMm;
  zone.outline = {{centre.x - r, centre.y - r}, {centre.x + r, centre.y - r}, {centre.x + r, centre.y + r},
                  {centre.x - r, centre.y + r}};
  return zone;
}

// The same zone with a hole of 2 mm round its centre.
Zone ZoneWithHoleAround(Point centre, std::vector<std::string> layers) {
  Zone zone = ZoneAround(centre, std::move(layers));
  const std::int64_t r = 1 * kMm;
  zone.holes = {{{centre.x - r, centre.y - r}, {centre.x + r, centre.y - r}, {centre.x + r, centre.y + r},
                 {centre.x - r, centre.y + r}}};
  return zone;
}

Board TwoLayerBoard() {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.nets = {{0, ""}, {1, "N1"}, {2, "N2"}};
  return board;
}

const Point kP{0, 0};
const Point kQ{10 * kMm, 0};

// P and Q of net 1, joined by one straight track.
Board JoinedPair() {
  Board board = TwoLayerBoard();
  board.footprints = {PadAt("P", kP), PadAt("Q", kQ)};
  board.tracks = {TrackOf(kP, kQ)};
  return board;
}

std::vector<std::pair<Point, Point>> Ends(const Board& board) {
  std::vector<std::pair<Point, Point>> ends;
  for (const Track& track : board.tracks) ends.emplace_back(track.start, track.end);
  return ends;
}

TEST(TidyCopper, DanglingChainFromAPadGoesAsOneRunAndDerivedDataFollows) {
  Board board = JoinedPair();
  // Two segments through a plain bend, leading nowhere, however long.
  board.tracks.push_back(TrackOf(kP, {0, 20 * kMm}));
  board.tracks.push_back(TrackOf({0, 20 * kMm}, {30 * kMm, 20 * kMm}));
  board.RebuildDerivedData();

  const CopperTidyResult result = TidyCopper(board, {}, {}, {});
  EXPECT_EQ(result.tracks_removed, 2u);
  EXPECT_EQ(result.arcs_removed, 0u);
  EXPECT_EQ(result.vias_removed, 0u);
  ASSERT_EQ(board.tracks.size(), 1u);
  EXPECT_EQ(board.tracks[0].start, kP);
  EXPECT_EQ(board.tracks[0].end, kQ);
  EXPECT_EQ(board.track_components.size(), 1u);
}

TEST(TidyCopper, LongerOfTwoParallelSingleRunPathsGoesWhateverItsPlaceInTheList) {
  struct Case {
    const char* name;
    bool arc;  // the longer path is one arc instead of two segments
  };
  for (const Case& c : {Case{"bent track", false}, Case{"arc", true}}) {
    SCOPED_TRACE(c.name);
    Board board = TwoLayerBoard();
    board.footprints = {PadAt("P", kP), PadAt("Q", kQ)};
    // The shorter path comes first, so list order alone would try it first.
    board.tracks = {TrackOf(kP, kQ)};
    const Point bend{5 * kMm, 3 * kMm};
    if (c.arc) {
      board.track_arcs.push_back(TrackArc{kP, bend, kQ, 200000, "F.Cu", 1, "N1"});
    } else {
      board.tracks.push_back(TrackOf(kP, bend));
      board.tracks.push_back(TrackOf(bend, kQ));
    }

    const CopperTidyResult result = TidyCopper(board, {1}, {}, {});
    EXPECT_EQ(result.tracks_removed, c.arc ? 0u : 2u);
    EXPECT_EQ(result.arcs_removed, c.arc ? 1u : 0u);
    EXPECT_TRUE(board.track_arcs.empty());
    EXPECT_EQ(Ends(board), (std::vector<std::pair<Point, Point>>{{kP, kQ}}));
  }
}

TEST(TidyCopper, FloatingIslandsGoAndTheRestKeepTheirOrder) {
  Board board = JoinedPair();
  board.footprints.push_back(PadAt("R", {0, 40 * kMm}, 2));
  board.footprints.push_back(PadAt("S", {10 * kMm, 40 * kMm}, 2));
  const Point far{50 * kMm, 50 * kMm};
  board.tracks = {TrackOf(far, {60 * kMm, 50 * kMm}),                   // island of net 1
                  TrackOf(kP, kQ),                                      // kept
                  TrackOf({60 * kMm, 50 * kMm}, {60 * kMm, 60 * kMm}),  // same island
                  TrackOf({0, 40 * kMm}, {10 * kMm, 40 * kMm}, 2),      // kept
                  TrackOf({70 * kMm, 0}, {80 * kMm, 0}, 2)};            // island of net 2
  board.vias = {ViaAt(far), ViaAt({90 * kMm, 90 * kMm}, 2), ViaAt({5 * kMm, 0}, 0)};

  const CopperTidyResult result = TidyCopper(board, {}, {}, {});
  EXPECT_EQ(result.tracks_removed, 3u);
  EXPECT_EQ(result.vias_removed, 2u);
  EXPECT_EQ(Ends(board), (std::vector<std::pair<Point, Point>>{{kP, kQ}, {{0, 40 * kMm}, {10 * kMm, 40 * kMm}}}));
  ASSERT_EQ(board.vias.size(), 1u);
  EXPECT_EQ(board.vias[0].net, 0);  // copper without a net is never tidied
}

TEST(TidyCopper, OnlyTheListedPositiveNetsAreTidied) {
  struct Case {
    std::vector<std::int32_t> nets;
    std::vector<std::int32_t> nets_left;  // of the three stubs, in board order
  };
  const Case cases[] = {
      {{}, {0}},
      {{2}, {0, 1}},
      {{2, 1, 2}, {0}},
      {{0, -1}, {0, 1, 2}},
      {{7}, {0, 1, 2}},  // a net nothing carries
  };
  for (const Case& c : cases) {
    Board board = TwoLayerBoard();
    board.tracks = {TrackOf({0, 0}, {kMm, 0}, 0), TrackOf({0, kMm}, {kMm, kMm}, 1),
                    TrackOf({0, 2 * kMm}, {kMm, 2 * kMm}, 2)};
    (void)TidyCopper(board, c.nets, {}, {});
    std::vector<std::int32_t> left;
    for (const Track& track : board.tracks) left.push_back(track.net);
    EXPECT_EQ(left, c.nets_left) << "nets listed: " << c.nets.size();
  }
}

// What the rip-up's tidy of a kept board leans on: the nets named are those
// the tidy changed, tidying only them gives the whole board's tidy, and a
// second tidy of what a tidy left changes nothing.
TEST(TidyCopper, NamesTheNetsItChangedSoATidyOfThoseAloneIsTheWholeBoardsTidy) {
  const auto mm = [](double x, double y) {
    return Point{static_cast<std::int64_t>(x * kMm), static_cast<std::int64_t>(y * kMm)};
  };
  Board board = TwoLayerBoard();
  board.nets.push_back({3, "N3"});
  board.footprints = {PadAt("P", mm(0, 0)),     PadAt("Q", mm(10, 0)),    PadAt("A", mm(0, 45), 2),
                      PadAt("B", mm(10, 45), 2), PadAt("C", mm(0, 80), 3), PadAt("D", mm(10, 80), 3)};
  board.tracks = {TrackOf(mm(0, 0), mm(10, 0)),                               // net 1 joined
                  TrackOf(mm(0, 0), mm(0, 20)),                               // net 1 stub: goes
                  TrackOf(mm(-2, 40), mm(12, 40), 2),                         // net 2: both tips trimmed
                  TrackOf(mm(0, 45), mm(0, 40), 2),  TrackOf(mm(10, 45), mm(10, 40), 2),
                  TrackOf(mm(0, 80), mm(10, 80), 3)};                         // net 3: nothing to do
  board.RebuildDerivedData();

  Board whole = board;
  const CopperTidyResult first = TidyCopper(whole, {}, {}, {});
  EXPECT_EQ(first.nets_changed, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(first.tracks_removed, 1u);
  EXPECT_EQ(first.trimmed.size(), 1u);

  Board scoped = board;
  const CopperTidyResult of_two = TidyCopper(scoped, first.nets_changed, {}, {});
  EXPECT_EQ(of_two.nets_changed, first.nets_changed);
  EXPECT_EQ(Ends(scoped), Ends(whole));

  const std::vector<std::pair<Point, Point>> tidied = Ends(whole);
  const CopperTidyResult second = TidyCopper(whole, {}, {}, {});
  EXPECT_TRUE(second.nets_changed.empty());
  EXPECT_EQ(second.tracks_removed + second.arcs_removed + second.vias_removed + second.trimmed.size(), 0u);
  EXPECT_EQ(Ends(whole), tidied);
}

TEST(TidyCopper, FixedPrefixNeverGoesButFreePiecesOfItsRunStillMay) {
  Board board = JoinedPair();
  const Point bend{0, 5 * kMm};
  // A dangling run of a fixed piece and a free one; then a fixed lone via.
  board.tracks = {TrackOf(kP, bend), TrackOf(kP, kQ), TrackOf(bend, {5 * kMm, 5 * kMm})};
  board.vias = {ViaAt({40 * kMm, 40 * kMm}), ViaAt({50 * kMm, 40 * kMm})};

  const CopperTidyResult result = TidyCopper(board, {}, FixedCopper{2, 0, 1}, {});
  EXPECT_EQ(result.tracks_removed, 1u);
  EXPECT_EQ(result.vias_removed, 1u);
  EXPECT_EQ(Ends(board), (std::vector<std::pair<Point, Point>>{{kP, bend}, {kP, kQ}}));
  ASSERT_EQ(board.vias.size(), 1u);
  EXPECT_EQ(board.vias[0].position, (Point{40 * kMm, 40 * kMm}));
}

// A zone joins a via by its fill, or by its outline only when its net is
// poured: the copper route validation would refuse as joining nothing goes.
TEST(TidyCopper, ViaInSameNetZonesStaysOnlyWhenAFilledOrPouredZoneMakesItJoinSomething) {
  const Point at{20 * kMm, 20 * kMm};
  const Point pad_b{20 * kMm, 30 * kMm};
  const auto filled = [](Zone zone) {
    zone.fills = {zone.outline};
    return zone;
  };
  struct Case {
    const char* name;
    std::vector<Zone> zones;
    bool track_on_back;  // a B.Cu track from the via to a B.Cu pad
    std::vector<std::string> poured;
    std::uint64_t vias_removed;
    std::uint64_t tracks_removed;
  };
  const Case cases[] = {
      {"one-layer fill, nothing else", {filled(ZoneAround(at, {"F.Cu"}))}, false, {}, 1, 0},
      {"fills of another net", {filled(ZoneAround(at, {"F.Cu", "B.Cu"}, 2))}, false, {}, 1, 0},
      {"fills on two layers", {filled(ZoneAround(at, {"F.Cu"})), filled(ZoneAround(at, {"B.Cu"}))}, false, {}, 0, 0},
      {"one zone filled on two layers", {filled(ZoneAround(at, {"F.Cu", "B.Cu"}))}, false, {}, 0, 0},
      {"one-layer fill, track on the other layer", {filled(ZoneAround(at, {"F.Cu"}))}, true, {}, 0, 0},
      {"unfilled zones on two layers", {ZoneAround(at, {"F.Cu"}), ZoneAround(at, {"B.Cu"})}, false, {}, 1, 0},
      {"unfilled zones of a poured net", {ZoneAround(at, {"F.Cu"}), ZoneAround(at, {"B.Cu"})}, false, {"N1"}, 0, 0},
      {"unfilled zones, another net poured", {ZoneAround(at, {"F.Cu", "B.Cu"})}, false, {"N2"}, 1, 0},
      // The via and the track from the pad to it join nothing but the pad.
      {"unfilled one-layer zone, track on the other layer", {ZoneAround(at, {"F.Cu"})}, true, {}, 1, 1},
      {"unfilled one-layer zone of a poured net, track", {ZoneAround(at, {"F.Cu"})}, true, {"N1"}, 0, 0},
      {"in the hole of a poured net's zone naming two layers", {ZoneWithHoleAround(at, {"F.Cu", "B.Cu"})}, false,
       {"N1"}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = TwoLayerBoard();
    board.zones = c.zones;
    board.vias = {ViaAt(at)};
    if (c.track_on_back) {
      board.footprints = {PadAt("B", pad_b, 1, {"B.Cu"})};
      board.tracks = {TrackOf(at, pad_b, 1, "B.Cu")};
    }
    const std::uint64_t tracks = board.tracks.size();
    const CopperTidyResult result = TidyCopper(board, {}, {}, c.poured);
    EXPECT_EQ(result.vias_removed, c.vias_removed);
    EXPECT_EQ(result.tracks_removed, c.tracks_removed);
    EXPECT_EQ(board.vias.size(), 1u - c.vias_removed);
    EXPECT_EQ(board.tracks.size(), tracks - c.tracks_removed);
  }
}

// A track still needed for what meets it along its length keeps no tip past
// the last place where it joins anything: KiCad calls such a tip a dangling
// track. In the first two cases the tip is left when the path it led on to
// goes, since a fixed path already joins P and Q.
TEST(TidyCopper, TrackRunningPastItsLastJunctionIsShortenedToIt) {
  const auto mm = [](double x, double y) {
    return Point{static_cast<std::int64_t>(x * kMm), static_cast<std::int64_t>(y * kMm)};
  };
  const std::vector<Footprint> pqr = {PadAt("P", mm(0, 0)), PadAt("Q", mm(10, 0)), PadAt("R", mm(5, 5))};
  const std::vector<Track> fixed_path = {TrackOf(mm(0, 0), mm(0, -8)), TrackOf(mm(0, -8), mm(10, -8)),
                                         TrackOf(mm(10, -8), mm(10, 0))};
  // From P past the T of R's track at (5, 0), then on into Q's copper.
  const Track from_p = TrackOf(mm(0, 0), mm(6, 0));
  const std::vector<Track> on_to_q = {TrackOf(mm(6, 0), mm(6, -5)), TrackOf(mm(6, -5), mm(9.5, -5)),
                                      TrackOf(mm(9.5, -5), mm(9.5, 0))};
  const Track from_r = TrackOf(mm(5, 5), mm(5, 0));
  const auto joined = [](std::vector<Track> tracks, const std::vector<Track>& more) {
    tracks.insert(tracks.end(), more.begin(), more.end());
    return tracks;
  };
  std::vector<std::pair<Point, Point>> kept_path;
  for (const Track& track : fixed_path) kept_path.emplace_back(track.start, track.end);
  const auto with_path = [&](std::vector<std::pair<Point, Point>> ends) {
    ends.insert(ends.begin(), kept_path.begin(), kept_path.end());
    return ends;
  };

  struct Case {
    const char* name;
    std::vector<Footprint> pads;
    std::vector<Track> tracks;
    FixedCopper fixed;
    std::uint64_t tracks_removed;
    std::uint64_t trimmed;
    std::vector<std::pair<Point, Point>> left;
  };
  const Case cases[] = {
      {"tip left by a removed path", pqr, joined(fixed_path, joined({from_p}, joined(on_to_q, {from_r}))),
       FixedCopper{3, 0, 0}, 3, 1, with_path({{mm(0, 0), mm(5, 0)}, {mm(5, 5), mm(5, 0)}})},
      {"a fixed track keeps its tip", pqr, joined(fixed_path, joined({from_p}, joined(on_to_q, {from_r}))),
       FixedCopper{4, 0, 0}, 3, 0, with_path({{mm(0, 0), mm(6, 0)}, {mm(5, 5), mm(5, 0)}})},
      {"tips at both ends",
       {PadAt("A", mm(0, 5)), PadAt("B", mm(10, 5))},
       {TrackOf(mm(-2, 0), mm(12, 0)), TrackOf(mm(0, 5), mm(0, 0)), TrackOf(mm(10, 5), mm(10, 0))},
       {},
       0,
       1,
       {{mm(0, 0), mm(10, 0)}, {mm(0, 5), mm(0, 0)}, {mm(10, 5), mm(10, 0)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = TwoLayerBoard();
    board.footprints = c.pads;
    board.tracks = c.tracks;
    const CopperTidyResult result = TidyCopper(board, {}, c.fixed, {});
    EXPECT_EQ(result.tracks_removed, c.tracks_removed);
    EXPECT_EQ(result.trimmed.size(), c.trimmed);
    EXPECT_EQ(Ends(board), c.left);
    // Shortened or not, the board's derived data describes what is left.
    EXPECT_EQ(board.track_components.size(), board.tracks.size());
    EXPECT_TRUE(board.airwires.empty());
  }
}

// A route into a surface pad's copper that goes on to the centre, or one that
// leaves the pad from its centre and comes back across its copper: where
// route validation judges the pad's entry, the off-centre contact does not
// join the pad (validation accepts it only beside copper at the centre), so
// the way to the centre is not idle. A pad at its footprint's origin, whose
// entry validation does not judge, is joined wherever its copper is touched.
TEST(TidyCopper, WayToAJudgedSurfacePadsCentreStaysBesideAnOffCentreContact) {
  const Point centre{20 * kMm, 0};
  const Point inside{20 * kMm + 500000, 0};
  const Point out{20 * kMm, -2 * kMm};  // above the pad, on its axis
  const std::vector<Track> into_then_centre = {TrackOf(kP, {kP.x, 5 * kMm}),
                                               TrackOf({kP.x, 5 * kMm}, {inside.x, 5 * kMm}),
                                               TrackOf({inside.x, 5 * kMm}, inside), TrackOf(inside, centre)};
  const std::vector<Track> out_and_back = {TrackOf(centre, out), TrackOf(out, {inside.x, out.y}),
                                           TrackOf({inside.x, out.y}, inside), TrackOf(inside, {inside.x, 5 * kMm}),
                                           TrackOf({inside.x, 5 * kMm}, {kP.x, 5 * kMm}), TrackOf({kP.x, 5 * kMm}, kP)};
  struct Case {
    const char* name;
    Point pad_in_footprint;
    std::vector<Track> tracks;
    std::uint64_t tracks_removed;
  };
  const Case cases[] = {
      {"into the pad, then to its centre", {kMm, 0}, into_then_centre, 0},
      {"out of the pad and back across it", {kMm, 0}, out_and_back, 0},
      {"into a pad at its footprint's origin", {0, 0}, into_then_centre, 1},
      {"out of and back into a pad at its footprint's origin", {0, 0}, out_and_back, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = TwoLayerBoard();
    Footprint part = PadAt("U", {centre.x - c.pad_in_footprint.x, centre.y - c.pad_in_footprint.y});
    part.pads[0].position = c.pad_in_footprint;
    board.footprints = {PadAt("P", kP), part};
    board.tracks = c.tracks;
    const CopperTidyResult result = TidyCopper(board, {}, {}, {});
    EXPECT_EQ(result.tracks_removed, c.tracks_removed);
    EXPECT_EQ(board.tracks.size(), c.tracks.size() - c.tracks_removed);
  }
}

TEST(TidyCopper, NothingRemovedLeavesTheBoardAndItsDerivedDataAsTheyWere) {
  Board board = JoinedPair();
  // A bend in the one path between P and Q, and a via joining the layers at Q.
  board.tracks = {TrackOf(kP, {5 * kMm, 0}), TrackOf({5 * kMm, 0}, kQ)};
  board.footprints.push_back(PadAt("Q2", {10 * kMm, 10 * kMm}, 1, {"B.Cu"}));
  board.vias = {ViaAt(kQ)};
  board.tracks.push_back(TrackOf(kQ, {10 * kMm, 10 * kMm}, 1, "B.Cu"));
  // Stale derived data shows whether it was rebuilt.
  board.airwires = {Airwire{{1, 2}, {3, 4}, 9, "stale"}};
  const Board before = board;

  const CopperTidyResult result = TidyCopper(board, {}, {}, {});
  EXPECT_EQ(result.tracks_removed + result.arcs_removed + result.vias_removed, 0u);
  EXPECT_EQ(Ends(board), Ends(before));
  EXPECT_EQ(board.vias.size(), 1u);
  ASSERT_EQ(board.airwires.size(), 1u);
  EXPECT_EQ(board.airwires[0].net_name, "stale");
  EXPECT_TRUE(board.track_components.empty());
}

TEST(TidyCopper, TrackEndingExactlyOnAnotherTracksMiddleJoinsIt) {
  struct Case {
    const char* name;
    Point branch_end;    // on or beside the middle of P-Q
    bool pad_at_branch;  // the branch leads to pad R, else it dangles
    bool via_at_branch_end;
    std::uint64_t tracks_removed;
  };
  const Case cases[] = {
      {"branch to a pad", {5 * kMm, 0}, true, false, 0},
      {"branch 1 nm beside the track", {5 * kMm, 1}, true, false, 1},
      {"dangling branch goes, the crossed track is not split", {5 * kMm, 0}, false, false, 1},
      // A via on a track's middle joins the track itself, as route validation
      // and KiCad take it, so the branch to it leads nowhere and goes.
      {"dangling branch to a via on the track", {5 * kMm, 0}, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = JoinedPair();
    const Point r{5 * kMm, 10 * kMm};
    if (c.pad_at_branch) board.footprints.push_back(PadAt("R", r));
    board.tracks.push_back(TrackOf(r, c.branch_end));
    if (c.via_at_branch_end) {
      const Point back_pad{5 * kMm, -10 * kMm};
      board.footprints.push_back(PadAt("B", back_pad, 1, {"B.Cu"}));
      board.vias = {ViaAt(c.branch_end)};
      board.tracks.push_back(TrackOf(c.branch_end, back_pad, 1, "B.Cu"));
    }
    const CopperTidyResult result = TidyCopper(board, {}, {}, {});
    EXPECT_EQ(result.tracks_removed, c.tracks_removed);
    EXPECT_EQ(board.tracks.front().start, kP);
    EXPECT_EQ(board.tracks.front().end, kQ);
  }
}

// Two ways from pad P's run to pad J: straight into J, and from a via on the
// run by a bend into J. Either may go, but never only the bend's far leg:
// the via joins the run it stands on by itself, so the leg from the via to
// the bend would be left leading nowhere.
TEST(TidyCopper, LoopThroughAViaOnARunLeavesNoStub) {
  Board board = TwoLayerBoard();
  const Point j{0, 0};
  const Point via{1500000, 1500000};
  board.footprints = {PadAt("J", j, 1, {"B.Cu"}, 1700000), PadAt("P", {1500000, 15 * kMm}, 1, {"B.Cu"}),
                      PadAt("F", {8 * kMm, 1500000}, 1, {"F.Cu"})};
  board.tracks = {TrackOf({1500000, 15 * kMm}, {1500000, 500000}, 1, "B.Cu"),
                  TrackOf({1500000, 500000}, {500000, 500000}, 1, "B.Cu"),
                  TrackOf(via, {500000, 1500000}, 1, "B.Cu"),
                  TrackOf({500000, 1500000}, {500000, 0}, 1, "B.Cu"),
                  TrackOf(via, {8 * kMm, 1500000}, 1, "F.Cu")};
  board.vias = {ViaAt(via)};
  board.RebuildDerivedData();

  const CopperTidyResult result = TidyCopper(board, {}, {}, {});
  EXPECT_EQ(result.tracks_removed, 2u);
  EXPECT_EQ(result.vias_removed, 0u);
  const std::vector<std::pair<Point, Point>> kept = {{{1500000, 15 * kMm}, {1500000, 500000}},
                                                     {{1500000, 500000}, {500000, 500000}},
                                                     {via, {8 * kMm, 1500000}}};
  EXPECT_EQ(Ends(board), kept);
}

// A run from A to B passes through the copper of a round through-hole pad U
// off its centre, which joins no copper passing it. U's own branch leaves
// from a point of that run inside U, so the branch's first leg ends where it
// joins both U and the run (video /TVRAM6). When the branch loops back to
// the run, taking the loop's far legs would leave that first leg leading
// nowhere, and it cannot go without parting U: the loop stays whole. When
// the branch only trails off, its tail goes as before.
TEST(TidyCopper, BranchWhoseFirstLegAloneJoinsAPadToARunThroughItKeepsItsLoop) {
  const auto mm = [](double x, double y) {
    return Point{static_cast<std::int64_t>(x * kMm), static_cast<std::int64_t>(y * kMm)};
  };
  const Point at = mm(0, 0);  // inside U and on the run
  const Point bend = mm(0, 1.5);
  const std::vector<Track> run = {TrackOf(bend, mm(0, -8)), TrackOf(bend, mm(0, 3.5))};
  const std::vector<Track> loop = {TrackOf(at, mm(-1, 0)), TrackOf(mm(-1, 0), mm(-1, 1)),
                                   TrackOf(mm(-1, 1), mm(-0.5, 1)), TrackOf(mm(-0.5, 1), mm(-0.5, 1.5)),
                                   TrackOf(mm(-0.5, 1.5), bend)};
  const std::vector<Track> tail = {TrackOf(mm(-1, 0), at), TrackOf(mm(-1, 0), mm(-1, 1))};
  struct Case {
    const char* name;
    std::vector<Track> branch;
    std::uint64_t tracks_removed;
  };
  const Case cases[] = {
      {"branch looping back to the run", loop, 0},
      {"branch trailing off", tail, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = TwoLayerBoard();
    Footprint u = PadAt("U", mm(0.23, -0.185), 1, {"*.Cu"}, 1143000);
    u.pads[0].type = "thru_hole";
    u.pads[0].shape = "circle";
    u.pads[0].drill = 700000;
    board.footprints = {PadAt("A", mm(0, -8), 1, {"F.Cu"}, kMm), PadAt("B", mm(0, 3.5), 1, {"F.Cu"}, kMm), u};
    board.tracks = run;
    board.tracks.insert(board.tracks.end(), c.branch.begin(), c.branch.end());
    board.RebuildDerivedData();
    ASSERT_TRUE(board.airwires.empty());

    const CopperTidyResult result = TidyCopper(board, {}, {}, {});
    EXPECT_EQ(result.tracks_removed, c.tracks_removed);
    EXPECT_TRUE(result.trimmed.empty());
    ASSERT_EQ(board.tracks.size(), run.size() + c.branch.size() - c.tracks_removed);
    EXPECT_EQ(board.tracks[2].start, c.branch[0].start);
    EXPECT_EQ(board.tracks[2].end, c.branch[0].end);
    EXPECT_TRUE(board.airwires.empty());
  }
}

// A track centred on pad P does not stop a second track that leaves P
// off-centre from joining P.
TEST(TidyCopper, OffCentreTrackFromAPadWithCentredCopperKeepsItsConnection) {
  const Point off_centre{0, kMm / 2};
  const Point q{10 * kMm, kMm / 2};
  struct Case {
    const char* name;
    bool centred_track_reaches_r;  // else it is a dangling stub
    std::uint64_t tracks_removed;
  };
  for (const Case& c : {Case{"centred track joins R", true, 0}, Case{"centred stub", false, 1}}) {
    SCOPED_TRACE(c.name);
    Board board = TwoLayerBoard();
    const Point r{-10 * kMm, 0};
    board.footprints = {PadAt("P", kP), PadAt("Q", q)};
    if (c.centred_track_reaches_r) board.footprints.push_back(PadAt("R", r));
    board.tracks = {TrackOf(kP, r), TrackOf(off_centre, q)};

    const CopperTidyResult result = TidyCopper(board, {}, {}, {});
    EXPECT_EQ(result.tracks_removed, c.tracks_removed);
    ASSERT_FALSE(board.tracks.empty());
    EXPECT_EQ(board.tracks.back().start, off_centre);
    EXPECT_EQ(board.tracks.back().end, q);
  }
}

// A pad that lists no layers stands on its footprint's layer, as the board's
// own connectivity takes it; otherwise its only track would look idle.
TEST(TidyCopper, PadListingNoLayersKeepsTheTrackOnItsFootprintsLayer) {
  Board board = TwoLayerBoard();
  board.footprints = {PadAt("P", kP, 1, {}), PadAt("Q", kQ)};
  board.tracks = {TrackOf(kP, kQ)};
  const CopperTidyResult result = TidyCopper(board, {}, {}, {});
  EXPECT_EQ(result.tracks_removed, 0u);
  EXPECT_EQ(board.tracks.size(), 1u);
}

}  // namespace
// The tidy judges each trial removal by a search round it; the recount of
// the whole net's groups is the plain answer. Random lattice nets give
// T-junctions, vias on runs, loops, pads covering several ends, zones and
// fixed records in every mix.
TEST(TidyCopper, LocalSearchAgreesWithRecountOnRandomNets) {
  std::mt19937 random(56);
  const auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
  const auto lattice = [&] { return Point{pick(6) * kMm, pick(6) * kMm}; };
  const auto layer = [&] { return pick(3) == 0 ? std::string("B.Cu") : std::string("F.Cu"); };
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE(trial);
    Board board = TwoLayerBoard();
    for (int p = 0, pads = 1 + pick(4); p < pads; ++p) {
      board.footprints.push_back(PadAt("P" + std::to_string(p), lattice(), 1 + pick(2),
                                       pick(3) == 0 ? std::vector<std::string>{"*.Cu"} : std::vector<std::string>{layer()},
                                       pick(2) == 0 ? kMm / 2 : 2 * kMm + kMm / 2));
    }
    for (int t = 0, tracks = pick(30); t < tracks; ++t) {
      const Point start = lattice();
      Point end = start;
      const std::int64_t step = (1 + pick(4)) * (pick(2) == 0 ? kMm : -kMm);
      switch (pick(3)) {
        case 0: end.x += step; break;
        case 1: end.y += step; break;
        default: end = lattice(); break;
      }
      board.tracks.push_back(TrackOf(start, end, 1 + pick(4) / 3, layer()));
    }
    for (int a = 0, arcs = pick(3); a < arcs; ++a) {
      const Point start = lattice();
      const Point end{start.x + 2 * kMm, start.y};
      board.track_arcs.push_back(TrackArc{start, {start.x + kMm, start.y + kMm}, end, 200000, layer(), 1, "N1"});
    }
    for (int v = 0, vias = pick(5); v < vias; ++v) board.vias.push_back(ViaAt(lattice(), 1 + pick(4) / 3));
    if (pick(4) == 0) board.zones.push_back(ZoneAround(lattice(), {layer()}));
    board.RebuildDerivedData();
    const FixedCopper fixed{static_cast<std::uint64_t>(pick(3)), 0, static_cast<std::uint64_t>(pick(2))};
    const std::vector<std::string> poured = pick(2) == 0 ? std::vector<std::string>{"N1"} : std::vector<std::string>{};

    Board by_search = board;
    Board by_recount = board;
    const CopperTidyResult searched = TidyCopper(by_search, {}, fixed, poured);
    const CopperTidyResult recounted = detail::TidyCopperByRecount(by_recount, {}, fixed, poured);
    ASSERT_EQ(Ends(by_search), Ends(by_recount));
    ASSERT_EQ(by_search.track_arcs.size(), by_recount.track_arcs.size());
    ASSERT_EQ(by_search.vias.size(), by_recount.vias.size());
    for (std::size_t v = 0; v < by_search.vias.size(); ++v) {
      ASSERT_EQ(by_search.vias[v].position, by_recount.vias[v].position);
    }
    ASSERT_EQ(searched.nets_changed, recounted.nets_changed);
  }
}

}  // namespace router::routing
