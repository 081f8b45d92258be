/*
 * Checks that finished copper can be moved onto a session's grid, and that the move is refused
 * when it would part a connection. The snapping tests write a route by hand, pass it through one
 * helper with a config carrying the grid step, and read the outcome from the returned snap: a
 * route with notes if it fits, an empty route with counts if not. SessionCanHold is asked the same
 * of a board whose copper is already laid.
 */
#include "pipeline/session_grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixtures.h"
#include "pipeline_test_support.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"

namespace router::pipeline {
namespace {

using testing::QuantumConfig;
using routing::fixtures::kMm;
using routing::fixtures::ThroughHoleBoard;

constexpr std::int64_t kWidth = 250000;

// The routes snapped on this board keep clear of both pads, so rounding them cannot part a
// connection.
Board TwoPadBoard() {
  return ThroughHoleBoard(20, 20, {{0, ""}, {1, "A"}}, {{1, {{2, 4}, {7, 4}}}});
}


SessionSnap Snap(const Board& board, const routing::RoutingConfig& config, const routing::RoutePreview& route) {
  return SnapForSession(board, ScopeOfAllNets(board), config, route);
}

TEST(SnapForSession, RoundsHalvesAwayFromZeroAndDropsCollapsedSegments) {
  const Board board = TwoPadBoard();
  routing::RoutePreview route;
  // With a 500 nm step a remainder of 250 is a tie: 5 000 250 goes to 5 000 500 and -250 to -500,
  // while 249 falls to 0. The third segment's ends, 100 and 200 nm past 12 mm, both land on 12 mm
  // and leave no length.
  route.segments = {{{5 * kMm + 250, 10 * kMm - 250}, {8 * kMm + 249, 10 * kMm}, 1, kWidth, 0},
                    {{-250, 5 * kMm}, {249, 5 * kMm}, 1, kWidth, 0},
                    {{12 * kMm + 100, 12 * kMm}, {12 * kMm + 200, 12 * kMm}, 1, kWidth, 0}};
  const SessionSnap snap = Snap(board, QuantumConfig(board, 500), route);
  ASSERT_TRUE(snap.fits);
  ASSERT_EQ(snap.route.segments.size(), 2u);
  EXPECT_EQ(snap.route.segments[0].start, (Point{5 * kMm + 500, 10 * kMm}));  // 9 999 750 is a half up
  EXPECT_EQ(snap.route.segments[0].end, (Point{8 * kMm, 10 * kMm}));
  EXPECT_EQ(snap.route.segments[1].start, (Point{-500, 5 * kMm}));
  EXPECT_EQ(snap.route.segments[1].end, (Point{0, 5 * kMm}));
  ASSERT_EQ(snap.notes.size(), 1u);
  EXPECT_EQ(snap.notes[0].code, "SESSION_QUANTIZED");
  // The dropped segment's two ends count among the six. The largest move is 250 nm on both axes,
  // and the root of 250² + 250² is 353.6.
  EXPECT_EQ(snap.notes[0].detail,
            "6 point(s) moved to the session's 500 nm grid, at most 354 nm, and the copper judged again");
}

TEST(SnapForSession, RouteOnTheGridWithExactArcsComesBackUnchanged) {
  const Board board = TwoPadBoard();
  routing::RoutePreview route;
  const Point c{10 * kMm, 10 * kMm};
  // Both arcs lie on a circle of radius 5000 around c, since 3000² + 4000² = 5000². Their points
  // and the centre are multiples of 500, so nothing has to move.
  route.arcs = {{{c.x + 5000, c.y}, {c.x + 4000, c.y + 3000}, {c.x + 3000, c.y + 4000}, 0, kWidth, 0},
                {{c.x, c.y + 5000}, {c.x - 3000, c.y + 4000}, {c.x - 4000, c.y + 3000}, 0, kWidth, 0}};
  route.segments = {{{c.x + 5000, c.y}, {c.x + 5000, c.y - kMm}, 0, kWidth, 0}};
  const SessionSnap snap = Snap(board, QuantumConfig(board, 500), route);
  EXPECT_TRUE(snap.fits);
  EXPECT_EQ(snap.route, route);
  ASSERT_EQ(snap.notes.size(), 1u);
  EXPECT_EQ(snap.notes[0].code, "SESSION_ARCS_EXACT");
  EXPECT_EQ(snap.notes[0].detail, "2 arc(s) with ends and centre on the session's 500 nm grid are written as arcs");
}

// The track from pad (2, 4) reaches pad (8.7, 4) mm; on a 2 mm grid its end
// lands at 8 mm, short of the pad. A second path from the first pad, coming
// down onto the first track across it, lands on that moved end and keeps it
// joined to copper, so only the connection opens.
routing::RoutePreview OffPadRoute() {
  routing::RoutePreview route;
  route.segments = {{{2 * kMm, 4 * kMm}, {8 * kMm + 700000, 4 * kMm}, 0, kWidth, 1},
                    {{2 * kMm, 4 * kMm}, {2 * kMm, 2 * kMm}, 0, kWidth, 1},
                    {{2 * kMm, 2 * kMm}, {8 * kMm + 600000, 2 * kMm}, 0, kWidth, 1},
                    {{8 * kMm + 600000, 2 * kMm}, {8 * kMm + 600000, 4 * kMm}, 0, kWidth, 1}};
  return route;
}

Board OffPadBoard() {
  return ThroughHoleBoard(20, 20, {{0, ""}, {1, "A"}}, {{1, {{2, 4}}}});
}

// Works on its own copy of the board. The rebuild has to follow the added footprint, or the
// derived connections would not include the new pad.
Board WithPadAt(Board board, Point at) {
  Footprint footprint = board.footprints.front();
  footprint.reference = "J9";
  footprint.position = at;
  board.footprints.push_back(footprint);
  board.RebuildDerivedData();
  return board;
}

TEST(SnapForSession, RefusesRoundingThatPullsAnEndOffItsPad) {
  const Board board = WithPadAt(OffPadBoard(), {8 * kMm + 700000, 4 * kMm});
  const routing::RoutingConfig config = QuantumConfig(board, 2 * kMm);
  const SessionSnap snap = Snap(board, config, OffPadRoute());
  EXPECT_FALSE(snap.fits);
  EXPECT_EQ(snap.opened_connections, 1u);
  EXPECT_EQ(snap.new_findings, 0u);
  EXPECT_TRUE(snap.route.Empty());
  EXPECT_TRUE(snap.notes.empty());

  Board routed = board;
  ApplyRouteToBoard(routed, OffPadRoute(), config.stackup);
  routed.RebuildDerivedData();
  EXPECT_FALSE(SessionCanHold(routed, config));
  // Coordinates are whole nanometres, so a step of 1 moves nothing; a step of 0 must accept the
  // same copper.
  EXPECT_TRUE(SessionCanHold(routed, QuantumConfig(board, 1)));
  EXPECT_TRUE(SessionCanHold(routed, QuantumConfig(board, 0)));
  EXPECT_TRUE(SessionCanHold(board, QuantumConfig(board, 1000)));  // no copper
}

TEST(SessionRefusal, NamesTheQuantum) {
  routing::RoutingConfig config;
  config.output_quantum = 10000;
  EXPECT_EQ(SessionRefusal(config),
            "the copper cannot be put on the session's 10000 nm grid without breaking a rule or parting a connection");
}

}  // namespace
}  // namespace router::pipeline
