/*
 * Exercises RipOutAndReroute, which edits the board in place: it visits pads in sweeps, takes out
 * the runs of copper ending at or passing near a pad, lays them again, and keeps the outcome only
 * if the board evaluates better. Otherwise the old tracks are put back. A sweep that keeps nothing
 * ends the work, as do the sweep limit and a cancelled control. The tests build small boards with
 * known lengths and check the returned counters against the tracks left on the board.
 */
#include "routing/optimise/rip_out_and_reroute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixtures.h"
#include "routing/model/board_evaluation.h"
#include "routing/model/routing_control.h"

namespace router::routing {
namespace {

using fixtures::kMm;
using fixtures::MakeTrack;

Point At(std::int64_t x_mm, std::int64_t y_mm) { return {x_mm * kMm, y_mm * kMm}; }

RoutingConfig AnyAngle(const Board& board) { return fixtures::ConfigFor(board, AnglePolicy::AnyAngle); }

// maximum_runs is the largest number of runs a pad may have and still be tried.
ZivaOptions Options(std::uint64_t sweeps, std::uint64_t maximum_runs = 6) {
  ZivaOptions options;
  options.sweeps = sweeps;
  options.maximum_runs = maximum_runs;
  return options;
}

// Net 1 from (5, 5) to (25, 5) mm on a 30 by 20 mm board, joined by a
// detour down to y = 15 mm on the front.
Board Detour() {
  // The detour measures 10 + 20 + 10 = 40 mm, against 20 mm for the straight line.
  Board board = fixtures::ThroughHoleBoard(30, 20, {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}},
                                           {{1, {{5, 5}, {25, 5}}}});
  board.tracks.push_back(MakeTrack(At(5, 5), At(5, 15), "F.Cu", 1));
  board.tracks.push_back(MakeTrack(At(5, 15), At(25, 15), "F.Cu", 1));
  board.tracks.push_back(MakeTrack(At(25, 15), At(25, 5), "F.Cu", 1));
  // The tracks were added by hand, so the derived data has to be rebuilt before the board is used.
  board.RebuildDerivedData();
  return board;
}

TEST(RipOutAndReroute, RefusalsChangeNothingAndReportTheirLengths) {
  Board empty = fixtures::ThroughHoleBoard(30, 20, {{0, ""}, {1, "A"}}, {{1, {{5, 5}, {25, 5}}}});
  const ZivaResult no_copper = RipOutAndReroute(empty, AnyAngle(empty), Options(4));
  EXPECT_EQ(no_copper.issues, std::vector<std::string>{"ZIVA_NO_COPPER"});
  EXPECT_EQ(no_copper.length_before_nm, 0u);
  EXPECT_EQ(no_copper.length_after_nm, 0u);
  EXPECT_EQ(no_copper.sweeps, 0u);

  Board board = Detour();
  const std::vector<Track> tracks = board.tracks;
  const ZivaResult octilinear =
      RipOutAndReroute(board, fixtures::ConfigFor(board, AnglePolicy::Octilinear), Options(4));
  EXPECT_EQ(octilinear.issues, std::vector<std::string>{"ZIVA_NEEDS_ANY_ANGLE"});
  // A refused call still measures the board, so before and after both hold the 40 mm of the
  // detour.
  EXPECT_EQ(octilinear.length_before_nm, 40u * kMm);
  EXPECT_EQ(octilinear.length_after_nm, octilinear.length_before_nm);
  EXPECT_EQ(octilinear.sweeps, 0u);
  EXPECT_EQ(board.tracks.size(), tracks.size());

  const ZivaResult no_sweep = RipOutAndReroute(board, AnyAngle(board), Options(0));
  EXPECT_TRUE(no_sweep.issues.empty());
  EXPECT_EQ(no_sweep.sweeps, 0u);
  EXPECT_EQ(no_sweep.visited, 0u);
  EXPECT_EQ(board.tracks.size(), tracks.size());
}

TEST(RipOutAndReroute, DetourIsLaidStraightAndTheNextSweepKeepsNothing) {
  Board board = Detour();
  const ZivaResult result = RipOutAndReroute(board, AnyAngle(board), Options(4));
  EXPECT_TRUE(result.issues.empty());
  EXPECT_EQ(result.length_before_nm, 40u * kMm);
  EXPECT_EQ(result.length_after_nm, 20u * kMm);
  EXPECT_EQ(result.kept, 1u);
  // Sweep 1 keeps the straight run at the first pad; sweep 2 keeps nothing.
  EXPECT_EQ(result.sweeps, 2u);
  // Two pads in each of two sweeps. The second sweep tries both again even though the run is
  // already straight.
  EXPECT_EQ(result.visited, 4u);
  EXPECT_EQ(result.attempted, 4u);
  ASSERT_EQ(board.tracks.size(), 1u);
  EXPECT_EQ(board.tracks[0].start, At(5, 5));
  EXPECT_EQ(board.tracks[0].end, At(25, 5));
  EXPECT_EQ(board.tracks[0].width, kMm / 4);
  EXPECT_EQ(board.tracks[0].net, 1);
  EXPECT_TRUE(board.airwires.empty());
}

TEST(RipOutAndReroute, SweepLimitStopsASweepThatKeptSomething) {
  Board board = Detour();
  const ZivaResult result = RipOutAndReroute(board, AnyAngle(board), Options(1));
  EXPECT_EQ(result.sweeps, 1u);
  EXPECT_EQ(result.kept, 1u);
  // Both pads of the one allowed sweep. Without the limit the kept change would have led to a
  // second sweep.
  EXPECT_EQ(result.visited, 2u);
}

TEST(RipOutAndReroute, RunPassingNearAPadIsTakenOutAfterTheRunsEndingThere) {
  // Net 2 runs between two of its vias with a dip that passes 1.5 mm from
  // net 1's pad at (5, 5), within the automatic reach of 2 mm.
  Board board = fixtures::ThroughHoleBoard(30, 20, {{0, ""}, {1, "A"}, {2, "B"}}, {{1, {{5, 5}, {25, 5}}}});
  // Net 2 has no pad here, so its run is reached only from net 1's pad. It measures 1.5 + 6 + 1.5
  // = 9 mm and becomes 6 mm between the vias, which is the 3 mm expected below.
  board.tracks.push_back(MakeTrack(At(2, 8), Point{2 * kMm, 6500000}, "F.Cu", 2));
  board.tracks.push_back(MakeTrack(Point{2 * kMm, 6500000}, Point{8 * kMm, 6500000}, "F.Cu", 2));
  board.tracks.push_back(MakeTrack(Point{8 * kMm, 6500000}, At(8, 8), "F.Cu", 2));
  board.tracks.push_back(MakeTrack(At(5, 5), At(25, 5), "F.Cu", 1));
  board.vias.push_back(fixtures::MakeVia(At(2, 8), 2));
  board.vias.push_back(fixtures::MakeVia(At(8, 8), 2));
  board.RebuildDerivedData();
  const ZivaResult result = RipOutAndReroute(board, AnyAngle(board), Options(4));
  EXPECT_EQ(result.kept, 1u);
  EXPECT_EQ(result.length_after_nm, result.length_before_nm - 3 * kMm);
  // Net 1's run, ending at the pad, was laid again first.
  ASSERT_EQ(board.tracks.size(), 2u);
  // Net 2's tracks were added to the board first, so net 1 standing in front shows the order in
  // which the runs were laid again.
  EXPECT_EQ(board.tracks[0].net, 1);
  EXPECT_EQ(board.tracks[1].net, 2);
  EXPECT_EQ(board.tracks[1].start, At(2, 8));
  EXPECT_EQ(board.tracks[1].end, At(8, 8));
}

TEST(RipOutAndReroute, AnEqualEvaluationRollsTheTracksBackExactly) {
  Board board = fixtures::ThroughHoleBoard(30, 20, {{0, ""}, {1, "A"}}, {{1, {{5, 5}, {25, 5}}}});
  // Already straight, split in two at a point of its own.
  board.tracks.push_back(MakeTrack(At(5, 5), At(15, 5), "F.Cu", 1));
  board.tracks.push_back(MakeTrack(At(15, 5), At(25, 5), "F.Cu", 1));
  board.RebuildDerivedData();
  const std::vector<Track> before = board.tracks;
  const ZivaResult result = RipOutAndReroute(board, AnyAngle(board), Options(4));
  // Both pads are tried, but one track of 20 mm is no shorter than two of 10 mm. A tie is not
  // kept, so the old pair must return in its old order and the first sweep is the last.
  EXPECT_EQ(result.attempted, 2u);
  EXPECT_EQ(result.kept, 0u);
  EXPECT_EQ(result.sweeps, 1u);
  EXPECT_EQ(result.length_after_nm, result.length_before_nm);
  ASSERT_EQ(board.tracks.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(board.tracks[i].start, before[i].start);
    EXPECT_EQ(board.tracks[i].end, before[i].end);
  }
}

TEST(RipOutAndReroute, PadWithMoreRunsThanTheLimitIsSkippedAndNotCounted) {
  Board board = fixtures::ThroughHoleBoard(30, 20, {{0, ""}, {1, "A"}}, {{1, {{15, 10}}}});
  // Seven stubs from the pad, each a run of its own.
  const Point ends[] = {At(20, 10), At(10, 10), At(15, 15), At(15, 5), At(20, 15), At(10, 5), At(20, 5)};
  for (const Point end : ends) board.tracks.push_back(MakeTrack(At(15, 10), end, "F.Cu", 1));
  board.RebuildDerivedData();
  // Seven runs exceed the limit of 6: the visit counts, the attempt does not, and the board stays
  // as it was for the second call. With a limit of 7 the same pad is tried, so the limit itself is
  // allowed.
  const ZivaResult skipped = RipOutAndReroute(board, AnyAngle(board), Options(4, 6));
  EXPECT_EQ(skipped.visited, 1u);
  EXPECT_EQ(skipped.attempted, 0u);
  EXPECT_EQ(skipped.sweeps, 1u);
  const ZivaResult tried = RipOutAndReroute(board, AnyAngle(board), Options(4, 7));
  EXPECT_EQ(tried.attempted, 1u);
}

TEST(RipOutAndReroute, BoardThatStartsIllegalIsStillShortened) {
  // Nets 2 and 3 cross far from net 1's detour: the board is illegal before
  // and after any change there, so the shorter copper must still count.
  Board board = Detour();
  board.tracks.push_back(MakeTrack(At(28, 17), At(28, 19), "F.Cu", 2));
  board.tracks.push_back(MakeTrack(At(27, 18), At(29, 18), "F.Cu", 3));
  board.RebuildDerivedData();
  const ZivaResult result = RipOutAndReroute(board, AnyAngle(board), Options(4));
  EXPECT_EQ(result.kept, 1u);
  // The crossing pair adds 2 + 2 = 4 mm to both totals, while the detour still falls from 40 to 20
  // mm.
  EXPECT_EQ(result.length_before_nm, 44u * kMm);
  EXPECT_EQ(result.length_after_nm, 24u * kMm);
}

TEST(RipOutAndReroute, LengthsCountTrackArcsBothBeforeAndAfter) {
  Board board = Detour();
  TrackArc arc;
  arc.start = At(28, 1);
  arc.mid = At(29, 2);
  arc.end = At(28, 3);
  arc.width = kMm / 4;
  arc.layer = "B.Cu";
  arc.net = 3;
  board.track_arcs.push_back(arc);
  board.RebuildDerivedData();
  // The arc is measured as chords, so its share is found by subtracting the 40 mm of straight
  // track from the evaluated length. It must appear unchanged in both totals.
  const std::uint64_t arc_chords = EvaluateCopper(board).length - 40u * kMm;
  const ZivaResult result = RipOutAndReroute(board, AnyAngle(board), Options(4));
  EXPECT_EQ(result.kept, 1u);
  EXPECT_EQ(result.length_before_nm, 40u * kMm + arc_chords);
  EXPECT_EQ(result.length_after_nm, 20u * kMm + arc_chords);
}

TEST(RipOutAndReroute, CancelledBeforeTheFirstSweepStartsNone) {
  Board board = Detour();
  RoutingControl control;
  control.Cancel();
  ZivaOptions options = Options(4);
  // The options hold a pointer, so the control has to outlive the call.
  options.control = &control;
  const ZivaResult result = RipOutAndReroute(board, AnyAngle(board), options);
  EXPECT_EQ(result.sweeps, 0u);
  EXPECT_EQ(board.tracks.size(), 3u);
}

}  // namespace
}  // namespace router::routing
