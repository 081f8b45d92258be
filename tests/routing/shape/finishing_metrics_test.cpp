/*
 * Checks the figures that describe a finished board: counts, lengths, how smoothly pieces join,
 * and how much spare clearance each piece has. Boards are filled with tracks and arcs whose values
 * follow from simple geometry, then measured and compared within small tolerances. The smoothness
 * tests look at copper alone, while the margin tests also need a routing config and a largest
 * margin to search up to.
 */
#include "routing/shape/finishing_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "board_fixtures.h"
#include "finishing_fixtures.h"

namespace router::routing {
namespace {

using fixtures::kMm;
using namespace finishing_fixtures;

TrackArc Arc(Point start, Point mid, Point end, std::int32_t net = 1) {
  return TrackArc{start, mid, end, 250000, "F.Cu", net, ""};
}

// With nothing to measure, the minimum and the median have no values to draw on; they must come
// out as 0 and not as a leftover search start or a read from an empty list.
TEST(FinishingMetrics, ABoardWithoutCopperMeasuresNothing) {
  const Board board = Plain();
  const FinishingMetrics metrics = MeasureFinishing(board, {});
  EXPECT_EQ(metrics.tracks + metrics.arcs + metrics.vias + metrics.joins, 0u);
  EXPECT_EQ(metrics.length_mm, 0.0);
  EXPECT_EQ(metrics.smallest_arc_radius_mm, 0.0);
  const ClearanceMargins margins = MeasureClearanceMargins(board, fixtures::ConfigFor(board, AnglePolicy::AnyAngle), kMm);
  EXPECT_EQ(margins.measured, 0u);
  EXPECT_EQ(margins.smallest, 0);
  EXPECT_EQ(margins.median, 0);
  EXPECT_EQ(margins.at_limit, 0u);
}

TEST(FinishingMetrics, JoinsBreakTangentOrCurvatureContinuity) {
  struct Case {
    const char* name;
    std::vector<Track> tracks;
    std::vector<TrackArc> arcs;
    std::uint64_t joins;
    std::uint64_t g1;
    std::uint64_t g2;
    double jump;
  };
  // Places the middle point at 45 degrees on a quarter circle of 5 mm around (10, 5). Against a
  // straight, whose curvature is 0, the jump is 1/5 = 0.2 per mm.
  const double s = std::sqrt(0.5);
  // The direction in which a piece is drawn must not matter: the collinear tracks both end at (10,
  // 0), and the fourth case is the third with both pieces reversed.
  const Case cases[] = {
      {"a right-angled corner",
       {fixtures::MakeTrack(Mm(0, 0), Mm(10, 0), "F.Cu", 1), fixtures::MakeTrack(Mm(10, 0), Mm(10, 10), "F.Cu", 1)},
       {},
       1,
       1,
       0,
       0.0},
      {"collinear tracks",
       {fixtures::MakeTrack(Mm(0, 0), Mm(10, 0), "F.Cu", 1), fixtures::MakeTrack(Mm(20, 0), Mm(10, 0), "F.Cu", 1)},
       {},
       1,
       0,
       0,
       0.0},
      {"a straight meeting a tangent arc of 5 mm",
       {fixtures::MakeTrack(Mm(0, 0), Mm(10, 0), "F.Cu", 1)},
       {Arc(Mm(10, 0), Mm(10 + 5 * s, 5 - 5 * s), Mm(15, 5))},
       1,
       0,
       1,
       0.2},
      {"the arc met from its end",
       {fixtures::MakeTrack(Mm(10, 0), Mm(0, 0), "F.Cu", 1)},
       {Arc(Mm(15, 5), Mm(10 + 5 * s, 5 - 5 * s), Mm(10, 0))},
       1,
       0,
       1,
       0.2},
      {"ends of different nets",
       {fixtures::MakeTrack(Mm(0, 0), Mm(10, 0), "F.Cu", 1), fixtures::MakeTrack(Mm(10, 0), Mm(10, 10), "F.Cu", 2)},
       {},
       0,
       0,
       0,
       0.0},
      {"three ends",
       {fixtures::MakeTrack(Mm(0, 0), Mm(10, 0), "F.Cu", 1), fixtures::MakeTrack(Mm(10, 0), Mm(10, 10), "F.Cu", 1),
        fixtures::MakeTrack(Mm(10, 0), Mm(20, 0), "F.Cu", 1)},
       {},
       0,
       0,
       0,
       0.0},
  };
  for (const Case& c : cases) {
    Board board = Plain();
    board.tracks = c.tracks;
    board.track_arcs = c.arcs;
    const FinishingMetrics metrics = MeasureFinishing(board, {0.01, 0.1});
    EXPECT_EQ(metrics.joins, c.joins) << c.name;
    EXPECT_EQ(metrics.g1_breaks, c.g1) << c.name;
    EXPECT_EQ(metrics.g2_breaks, c.g2) << c.name;
    EXPECT_NEAR(metrics.largest_curvature_jump_per_mm, c.jump, 1e-6) << c.name;
  }
}

TEST(FinishingMetrics, LengthsCountsAndRadii) {
  Board board = Plain();
  const double s = std::sqrt(0.5);
  board.tracks = {fixtures::MakeTrack(Mm(0, 0), Mm(3, 4), "F.Cu", 1), fixtures::MakeTrack(Mm(5, 5), Mm(5, 5), "F.Cu", 1),
                  fixtures::MakeTrack(Mm(1, 1), Mm(2, 2), "F.Cu", 1), fixtures::MakeTrack(Mm(2, 2), Mm(3, 2), "F.Cu", 1)};
  // The second arc has its three points on one line, so no circle passes through them. It counts
  // as an arc but adds no length or radius, and makes no join with the track that also starts at
  // (0, 0).
  board.track_arcs = {Arc(Mm(10, 0), Mm(10 + 5 * s, 5 - 5 * s), Mm(15, 5)), Arc(Mm(0, 0), Mm(1, 1), Mm(2, 2))};
  board.vias.push_back(Via{Mm(30, 30), 800000, 400000, {}, 1, ""});
  // A pad centre of the net at a join stops it being one.
  board.footprints.push_back(fixtures::Part("U1", Mm(2, 2), {fixtures::SmdPad(1)}));
  const FinishingMetrics metrics = MeasureFinishing(board, {});
  EXPECT_EQ(metrics.tracks, 4u);
  EXPECT_EQ(metrics.arcs, 2u);
  EXPECT_EQ(metrics.vias, 1u);
  EXPECT_EQ(metrics.octilinear_tracks, 3u);  // all but the 3-4-5 one, the empty one included
  EXPECT_EQ(metrics.joins, 0u);
  EXPECT_NEAR(metrics.arc_length_mm, 5 * std::numbers::pi / 2, 1e-5);
  EXPECT_NEAR(metrics.length_mm, 5 + std::sqrt(2.0) + 1 + 5 * std::numbers::pi / 2, 1e-5);
  EXPECT_NEAR(metrics.smallest_arc_radius_mm, 5.0, 1e-6);
}

TEST(ClearanceMargins, MarginsBisectToAMicrometreAndTheMedianIsTheUpperMiddle) {
  Board board = Plain();
  board.tracks = {fixtures::MakeTrack(Mm(5, 5), Mm(15, 5), "F.Cu", 1),      // far from everything
                  fixtures::MakeTrack(Mm(5, 20), Mm(15, 20), "F.Cu", 1),    // 0.3 mm of room to net 2
                  fixtures::MakeTrack(Mm(5, 20.8), Mm(15, 20.8), "F.Cu", 2),
                  fixtures::MakeTrack(Mm(30, 5), Mm(40, 5), "F.Cu", 3)};
  // The tracks were assigned directly, so the derived data must be rebuilt before clearances are
  // measured.
  board.RebuildDerivedData();
  const ClearanceMargins margins =
      MeasureClearanceMargins(board, fixtures::ConfigFor(board, AnglePolicy::Orthogonal), kMm);
  ASSERT_EQ(margins.measured, 4u);
  // Centre lines 0.8 mm apart, each needing 0.125 + 0.25 mm: 0.3 mm to spare.
  EXPECT_NEAR(static_cast<double>(margins.smallest), 300000.0, 1000.0);
  // The search may stop short of the true margin but must not exceed it, so the reported room is
  // really there.
  EXPECT_LE(margins.smallest, 300000);
  EXPECT_EQ(margins.median, kMm);  // sorted: two near 0.3 mm, two that fit at the maximum
  // Pieces whose margin reaches the search maximum are not the ones counted here; the count is for
  // pieces with no room left, as in the next test.
  EXPECT_EQ(margins.at_limit, 0u);
}

TEST(ClearanceMargins, ACollidingPieceHasNoMargin) {
  Board board = Plain();
  // The centre lines of the first two are 0.2 mm apart, less than the 0.25 mm width, so the copper
  // itself overlaps. The third is on an inner layer that the two-layer board does not have.
  board.tracks = {fixtures::MakeTrack(Mm(5, 20), Mm(15, 20), "F.Cu", 1),
                  fixtures::MakeTrack(Mm(5, 20.2), Mm(15, 20.2), "F.Cu", 2),
                  fixtures::MakeTrack(Mm(5, 5), Mm(15, 5), "In1.Cu", 2)};
  board.RebuildDerivedData();
  const ClearanceMargins margins =
      MeasureClearanceMargins(board, fixtures::ConfigFor(board, AnglePolicy::Orthogonal), kMm);
  EXPECT_EQ(margins.measured, 2u);  // the track off the stackup is not measured
  EXPECT_EQ(margins.smallest, 0);
  EXPECT_EQ(margins.median, 0);
  EXPECT_EQ(margins.at_limit, 2u);
}

}  // namespace
}  // namespace router::routing
