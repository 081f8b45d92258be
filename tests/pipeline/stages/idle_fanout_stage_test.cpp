#include "pipeline/stages/idle_fanout_stage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"

namespace router::pipeline {
namespace {

using routing::fixtures::EmptyBoard;
using routing::fixtures::kMm;
using routing::fixtures::MakeTrack;
using routing::fixtures::MakeVia;
using routing::fixtures::Part;
using routing::fixtures::SmdPad;

constexpr std::int64_t kWidth = kMm / 4;

routing::RouteSegment Segment(Point a, Point b, routing::RoutingLayer layer, std::int32_t net) {
  return {a, b, layer, kWidth, net};
}

Track AsTrack(const routing::RouteSegment& s) {
  return MakeTrack(s.start, s.end, s.layer == 0 ? "F.Cu" : "B.Cu", s.net, s.width);
}

// A surface pad of net 1 at (2, 2) mm with a dogbone neck to a via at (3, 2).
struct Dogbone {
  CombinedRoutingResult result;
  routing::RouteSegment neck = Segment({2 * kMm, 2 * kMm}, {3 * kMm, 2 * kMm}, 0, 1);
  Point via_at{3 * kMm, 2 * kMm};

  Dogbone() {
    result.board = EmptyBoard(20 * kMm, 20 * kMm);
    result.board.footprints.push_back(Part("U1", {2 * kMm, 2 * kMm}, {SmdPad(1)}));
    result.board.tracks.push_back(AsTrack(neck));
    result.board.vias.push_back(MakeVia(via_at, 1));
    routing::GridArrayFanoutResult fanout;
    fanout.preview.segments = {neck};
    fanout.preview.vias = {{via_at, 800000, 400000, 1, 0, 1}};
    result.fanout.emplace().grid_array_fanout = fanout;
  }
};

TEST(DropIdleFanoutVias, DogboneViaWithOnlyItsNeckGoesWithTheNeck) {
  Dogbone d;
  DropIdleFanoutVias(d.result);
  EXPECT_TRUE(d.result.board.vias.empty());
  EXPECT_TRUE(d.result.board.tracks.empty());
  EXPECT_EQ(d.result.fanout->grid_array_fanout->idle_dropped, 1u);
  EXPECT_EQ(d.result.notes, (std::vector<std::string>{"1 fanout via(s) and 0 escape stub(s) no route reached were dropped."}));
}

TEST(DropIdleFanoutVias, ViaJoiningASecondLayerStays) {
  struct Case {
    const char* name;
    bool by_track;  // a route on B.Cu ends at the via; otherwise a B.Cu zone fill holds it
  };
  for (const Case c : {Case{"track", true}, Case{"zone", false}}) {
    Dogbone d;
    if (c.by_track) {
      d.result.board.tracks.push_back(MakeTrack(d.via_at, {9 * kMm, 2 * kMm}, "B.Cu", 1));
    } else {
      Zone zone;
      zone.net = 1;
      zone.layers = {"F.Cu", "B.Cu"};
      zone.fills = {{{0, 0}, {5 * kMm, 0}, {5 * kMm, 5 * kMm}, {0, 5 * kMm}}};
      zone.fill_layers = {"B.Cu"};
      d.result.board.zones.push_back(zone);
    }
    DropIdleFanoutVias(d.result);
    EXPECT_EQ(d.result.board.vias.size(), 1u) << c.name;
    EXPECT_TRUE(d.result.notes.empty()) << c.name;
  }
}

// A route on the neck's layer meeting the neck away from its via leaves the
// via joining one layer: the via goes, and the neck keeps the stretch from
// its pad to where the route meets it, so neither the route's end nor the
// neck's tip is left leading nowhere.
TEST(DropIdleFanoutVias, NeckAViaLeavesIsCutBackToWhereARouteMeetsIt) {
  Dogbone d;
  const Track route = MakeTrack({2500000, 2 * kMm}, {2500000, 9 * kMm}, "F.Cu", 1);
  d.result.board.tracks.push_back(route);
  DropIdleFanoutVias(d.result);
  EXPECT_TRUE(d.result.board.vias.empty());
  ASSERT_EQ(d.result.board.tracks.size(), 2u);
  EXPECT_EQ(d.result.board.tracks[0].start, (Point{2 * kMm, 2 * kMm}));
  EXPECT_EQ(d.result.board.tracks[0].end, (Point{2500000, 2 * kMm}));
  EXPECT_EQ(d.result.board.tracks[1].start, route.start);
  EXPECT_EQ(d.result.board.tracks[1].end, route.end);
}

// A necked-pad escape stub of net 1 on F.Cu ending at (6, 2) mm.
routing::GridArrayEscapeStub Stub() {
  routing::GridArrayEscapeStub stub;
  stub.net = 1;
  stub.layer = 0;
  stub.exit = {6 * kMm, 2 * kMm};
  stub.segments = {Segment({2 * kMm, 2 * kMm}, {6 * kMm, 2 * kMm}, 0, 1)};
  return stub;
}

// Escape stubs are cleaned whenever escapes were laid, also when no
// grid-array fanout ran.
TEST(DropIdleFanoutVias, IdleEscapeStubGoesWithoutAGridArrayFanout) {
  struct Case {
    const char* name;
    Track route;  // ends at the stub's end
    bool via_there;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"nothing reaches it", MakeTrack({9 * kMm, 9 * kMm}, {9 * kMm, 8 * kMm}, "F.Cu", 1), false, true},
      {"a route on the other layer", MakeTrack({6 * kMm, 2 * kMm}, {6 * kMm, 8 * kMm}, "B.Cu", 1), false, true},
      {"a route on its layer", MakeTrack({6 * kMm, 2 * kMm}, {6 * kMm, 8 * kMm}, "F.Cu", 1), false, false},
      {"a via of its net", MakeTrack({9 * kMm, 9 * kMm}, {9 * kMm, 8 * kMm}, "F.Cu", 1), true, false},
  };
  for (const Case& c : cases) {
    CombinedRoutingResult result;
    result.board = EmptyBoard(20 * kMm, 20 * kMm);
    result.board.tracks = {AsTrack(Stub().segments[0]), c.route};
    if (c.via_there) result.board.vias.push_back(MakeVia(Stub().exit, 1));
    routing::PadNeckEscapeResult escape;
    escape.stubs = {Stub()};
    result.fanout.emplace().pad_neck_escape = escape;
    DropIdleFanoutVias(result);
    EXPECT_EQ(result.board.tracks.size(), c.dropped ? 1u : 2u) << c.name;
    EXPECT_EQ(result.fanout->escape_idle_dropped, c.dropped ? 1u : 0u) << c.name;
    EXPECT_EQ(result.notes, c.dropped ? std::vector<std::string>{"0 fanout via(s) and 1 escape stub(s) no route "
                                                                 "reached were dropped."}
                                      : std::vector<std::string>{})
        << c.name;
  }
}

TEST(DropIdleFanoutVias, NoFanoutOrEscapeResultChangesNothing) {
  CombinedRoutingResult result;
  result.board = EmptyBoard(20 * kMm, 20 * kMm);
  result.board.tracks = {AsTrack(Stub().segments[0])};
  DropIdleFanoutVias(result);
  EXPECT_EQ(result.board.tracks.size(), 1u);
  EXPECT_TRUE(result.notes.empty());
}

// A fine-pitch pad of net 1 at (2, 2) mm necked on F.Cu to a via at (2, 3)
// mm, with an access stub on B.Cu from the via to (5, 3) mm.
struct FinePitch {
  CombinedRoutingResult result;
  routing::RouteSegment neck = Segment({2 * kMm, 2 * kMm}, {2 * kMm, 3 * kMm}, 0, 1);
  Track access = MakeTrack({2 * kMm, 3 * kMm}, {5 * kMm, 3 * kMm}, "B.Cu", 1);

  FinePitch() {
    result.board = EmptyBoard(20 * kMm, 20 * kMm);
    result.board.footprints.push_back(Part("U1", {2 * kMm, 2 * kMm}, {SmdPad(1)}));
    result.board.tracks = {AsTrack(neck), access};
    result.board.vias = {MakeVia(neck.end, 1)};
    routing::FinePitchPadFanout fanout;
    fanout.via_at = neck.end;
    fanout.net_id = 1;
    fanout.layer_name = "F.Cu";
    fanout.neck = {neck};
    routing::FinePitchFanoutResult fine;
    fine.fanouts = {fanout};
    result.fanout.emplace().fine_pitch_fanout = fine;
  }
};

TEST(DropIdleFinePitchFanouts, AnAccessStubToNowhereTakesTheViaAndNeckWithIt) {
  FinePitch f;
  DropIdleFinePitchFanouts(f.result);
  EXPECT_TRUE(f.result.board.tracks.empty());
  EXPECT_TRUE(f.result.board.vias.empty());
  EXPECT_EQ(f.result.fanout->fine_pitch_fanout->access_stubs_dropped, 1u);
  EXPECT_EQ(f.result.notes, (std::vector<std::string>{"1 fine-pitch fanout via(s) no route used, 1 neck(s) and 1 "
                                                      "access stub(s) left joining nothing were dropped."}));
}

TEST(DropIdleFinePitchFanouts, AnAccessStubEndingOnATrackOfItsNetIsInUse) {
  FinePitch f;
  f.result.board.tracks.push_back(MakeTrack({5 * kMm, 0}, {5 * kMm, 9 * kMm}, "B.Cu", 1));
  DropIdleFinePitchFanouts(f.result);
  EXPECT_EQ(f.result.board.tracks.size(), 3u);
  EXPECT_EQ(f.result.board.vias.size(), 1u);
  EXPECT_TRUE(f.result.notes.empty());
}

// A route that leaves the pad over the neck and on past its end uses the
// neck, whichever end of the track the pad is: tracks have no direction.
TEST(DropIdleFinePitchFanouts, ARouteFromThePadOverTheNeckKeepsItEitherWayRound) {
  const Point pad{2 * kMm, 2 * kMm};
  const Point beyond{2 * kMm, 4 * kMm};
  for (const bool starts_at_pad : {true, false}) {
    FinePitch f;
    f.result.board.tracks.push_back(
        starts_at_pad ? MakeTrack(pad, beyond, "F.Cu", 1) : MakeTrack(beyond, pad, "F.Cu", 1));
    DropIdleFinePitchFanouts(f.result);
    EXPECT_EQ(f.result.fanout->fine_pitch_fanout->idle_necks_dropped, 0u) << starts_at_pad;
    EXPECT_EQ(f.result.board.tracks.size(), 2u) << starts_at_pad;  // the neck and the route
  }
}

// A route on F.Cu meeting the neck: the via, joining F.Cu alone, goes, and
// the neck is cut back to the last place a route meets it instead of keeping
// a tip that ends where the via stood.
TEST(DropIdleFinePitchFanouts, NeckInUseIsCutBackToWhereARouteMeetsIt) {
  const Point pad{2 * kMm, 2 * kMm};
  const Point bend{2 * kMm, 3 * kMm};
  const Point via{3 * kMm, 3 * kMm};
  struct Case {
    const char* name;
    std::vector<routing::RouteSegment> neck;  // pad to via
    Point met;                                // where a route from (2.5, 9) mm meets it
    std::vector<std::pair<Point, Point>> left;  // the neck's tracks afterwards
  };
  const std::vector<Case> cases = {
      {"one piece, met halfway", {Segment(pad, bend, 0, 1)}, {2 * kMm, 2500000}, {{pad, {2 * kMm, 2500000}}}},
      {"two pieces, met on the second", {Segment(pad, bend, 0, 1), Segment(bend, via, 0, 1)}, {2500000, 3 * kMm},
       {{pad, bend}, {bend, {2500000, 3 * kMm}}}},
      {"two pieces, met at the bend", {Segment(pad, bend, 0, 1), Segment(bend, via, 0, 1)}, bend, {{pad, bend}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinePitch f;
    f.result.fanout->fine_pitch_fanout->fanouts[0].neck = c.neck;
    f.result.fanout->fine_pitch_fanout->fanouts[0].via_at = c.neck.back().end;
    f.result.board.tracks.clear();
    for (const routing::RouteSegment& piece : c.neck) f.result.board.tracks.push_back(AsTrack(piece));
    f.result.board.tracks.push_back(MakeTrack({2500000, 9 * kMm}, c.met, "F.Cu", 1));
    f.result.board.vias = {MakeVia(c.neck.back().end, 1)};
    DropIdleFinePitchFanouts(f.result);
    EXPECT_TRUE(f.result.board.vias.empty());
    std::vector<std::pair<Point, Point>> left;
    for (const Track& t : f.result.board.tracks) {
      if (t.end != c.met || t.start != Point{2500000, 9 * kMm}) left.emplace_back(t.start, t.end);
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(f.result.board.tracks.size(), c.left.size() + 1);
  }
}

}  // namespace
}  // namespace router::pipeline
