/*
 * Checks how a joint between two route segments becomes a candidate for one replacement segment,
 * and what the optimiser then makes of it. Some cases hand a small route straight to the candidate
 * search and look at which joints come back. Others start from a policy with nothing enabled,
 * switch shortcuts on and run the whole optimiser, or run the shortcut step alone on a state
 * started by hand. The search takes the route as const and only proposes; the full run returns a
 * new route together with counts of what was proposed and accepted.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "optimise_fixtures.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"

namespace router::routing {
namespace {

using namespace optimise_fixtures;
using optimisation::FindShortcutCandidates;
using optimisation::ShortcutCandidate;

std::vector<ShortcutCandidate> Candidates(const Board& board, const RoutePreview& route, bool refuse_acute,
                                          std::uint64_t* evaluated = nullptr) {
  // The search reports its work through this reference argument, so it needs a variable even when
  // the caller passes no pointer. The count tells a joint that was dismissed early from one that
  // was measured and then turned down.
  std::uint64_t count = 0;
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  std::vector<ShortcutCandidate> found =
      FindShortcutCandidates(board, route, config, std::nullopt, refuse_acute, count);
  if (evaluated != nullptr) *evaluated = count;
  return found;
}

TEST(Shortcuts, CollinearSegmentsMergeWithASavingOfZero) {
  // The pads sit on the two outer ends, so the joint at (10, 10) carries no pad and the merged
  // segment still runs from pad to pad.
  const Board board = PadBoard(30, 20, {{1, Mm(5, 10)}, {1, Mm(15, 10)}});
  RoutePreview route;
  route.segments = {Seg(Mm(5, 10), Mm(10, 10), 0), Seg(Mm(10, 10), Mm(15, 10), 0)};
  const std::vector<ShortcutCandidate> found = Candidates(board, route, true);
  ASSERT_EQ(found.size(), 1u);
  // 5 mm plus 5 mm is replaced by 10 mm. A saving of zero is still a candidate here, because the
  // gain is one segment fewer rather than less copper.
  EXPECT_EQ(found[0].saving_nm, 0u);
  EXPECT_EQ(found[0].first, 0u);
  EXPECT_EQ(found[0].second, 1u);
  EXPECT_EQ(found[0].joint, Mm(10, 10));
  EXPECT_EQ(found[0].segment, Seg(Mm(5, 10), Mm(15, 10), 0));

  // The same route now goes through the full optimiser, which shows that a candidate without any
  // saving is also accepted and not just proposed.
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.shortcuts = true;
  const RouteOptimisationResult result =
      OptimiseRoute(board, AllNets(board), fixtures::ConfigFor(board, AnglePolicy::Orthogonal), route, policy);
  ASSERT_EQ(result.route.segments.size(), 1u);
  EXPECT_EQ(result.route.segments[0], Seg(Mm(5, 10), Mm(15, 10), 0));
  EXPECT_EQ(result.shortcuts_proposed, 1u);
  EXPECT_TRUE(result.after_findings.empty());
}

TEST(Shortcuts, ABentJointBecomesOneShorterSegment) {
  const Board board = PadBoard(30, 20, {{1, Mm(5, 5)}, {1, Mm(15, 15)}});
  RoutePreview route;
  route.segments = {Seg(Mm(5, 5), Mm(15, 5), 0), Seg(Mm(15, 5), Mm(15, 15), 0)};
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.shortcuts = true;
  const RouteOptimisationResult result =
      OptimiseRoute(board, AllNets(board), fixtures::ConfigFor(board, AnglePolicy::Orthogonal), route, policy);
  ASSERT_EQ(result.route.segments.size(), 1u);
  EXPECT_EQ(result.route.segments[0], Seg(Mm(5, 5), Mm(15, 15), 0));
  // Lengths are kept as a lower and an upper bound. Comparing the new upper bound with the old
  // lower one proves the route got shorter whatever the rounding did: about 14.14 mm against 20
  // mm.
  EXPECT_LT(result.after.length_upper_nm, result.before.length_lower_nm);
  EXPECT_EQ(result.accepted, 1u);
}

// Each route breaks one condition for a joint. An evaluated count of 0 shows that the joint was
// passed over before any replacement was measured; the last case gets as far as the measurement
// and fails there.
TEST(Shortcuts, JointsThatAreNotExactlyTwoMatchingEndsAreNotLookedAt) {
  const Board board = PadBoard(30, 20, {});
  struct Case {
    const char* name;
    RoutePreview route;
    std::uint64_t evaluated;
  };
  RoutePreview three;
  // All three segments end at (10, 10), so replacing any two of them would leave the third without
  // its joint.
  three.segments = {Seg(Mm(5, 10), Mm(10, 10), 0), Seg(Mm(10, 10), Mm(15, 10), 0), Seg(Mm(10, 10), Mm(10, 15), 0)};
  RoutePreview widths;
  widths.segments = {Seg(Mm(5, 10), Mm(10, 10), 0), Seg(Mm(10, 10), Mm(10, 15), 0, 1, 300000)};
  RoutePreview layers;
  layers.segments = {Seg(Mm(5, 10), Mm(10, 10), 0), Seg(Mm(10, 10), Mm(10, 15), 1)};
  RoutePreview nets;
  nets.segments = {Seg(Mm(5, 10), Mm(10, 10), 0, 1), Seg(Mm(10, 10), Mm(10, 15), 0, 2)};
  // Rounded lengths: 1 + 1 nm of copper cannot become a 3 nm replacement.
  RoutePreview diagonal;
  // Each piece is 1.41 nm long and rounds to 1, while the replacement is 2.83 nm long and rounds
  // to 3. The sum of 2 is below 3, so the joint is evaluated once and yields nothing, although the
  // segments are collinear.
  diagonal.segments = {Seg({0, 0}, {1, 1}, 0), Seg({1, 1}, {2, 2}, 0)};
  for (const Case& c : std::vector<Case>{{"three ends", three, 0},
                                         {"two widths", widths, 0},
                                         {"two layers", layers, 0},
                                         {"two nets", nets, 0},
                                         {"rounded diagonal", diagonal, 1}}) {
    std::uint64_t evaluated = 0;
    EXPECT_TRUE(Candidates(board, c.route, true, &evaluated).empty()) << c.name;
    EXPECT_EQ(evaluated, c.evaluated) << c.name;
  }
}

// A replacement across a bend leaves the old joint, so a pad or via there would lose its copper. A
// straight merge still runs through the same point and keeps the contact, so it stays allowed.
TEST(Shortcuts, CopperAtABentJointKeepsItButNotAtAStraightOne) {
  const Board pad_at_joint = PadBoard(30, 20, {{1, Mm(10, 10)}});
  const Board no_pads = PadBoard(30, 20, {});
  RoutePreview bent;
  bent.segments = {Seg(Mm(5, 10), Mm(10, 10), 0), Seg(Mm(10, 10), Mm(10, 15), 0)};
  RoutePreview straight;
  straight.segments = {Seg(Mm(5, 10), Mm(10, 10), 0), Seg(Mm(10, 10), Mm(15, 10), 0)};
  RoutePreview bent_via = bent;
  bent_via.vias = {ThroughVia(Mm(10, 10))};
  RoutePreview straight_via = straight;
  straight_via.vias = {ThroughVia(Mm(10, 10))};
  // Another segment of the net ending in the middle of a replaced one.
  RoutePreview tee = bent;
  // The stub starts at (7, 10), inside the first segment. Replacing the bend by a line from (5,
  // 10) to (10, 15) would pass x = 7 at y = 12 and leave the stub hanging.
  tee.segments.push_back(Seg(Mm(7, 10), Mm(7, 5), 0));
  EXPECT_TRUE(Candidates(no_pads, bent_via, true).empty());
  EXPECT_EQ(Candidates(no_pads, straight_via, true).size(), 1u);
  EXPECT_TRUE(Candidates(pad_at_joint, bent, true).empty());
  EXPECT_EQ(Candidates(pad_at_joint, straight, true).size(), 1u);
  // The acute check is off here, so it cannot be the reason why the joint is missing. Candidates
  // at other joints would be acceptable.
  for (const ShortcutCandidate& candidate : Candidates(no_pads, tee, false)) {
    EXPECT_NE(candidate.joint, Mm(10, 10));
  }
}

TEST(Shortcuts, AnOffOriginSurfacePadOfTheNetIsProtected) {
  Board board = PadBoard(30, 20, {});
  // Board positions are the part position plus the pad offset: pad 1 lies at (11, 10), pad 2 at
  // (10, 10) and pad 3 at (10, 12), all on net 1.
  board.footprints.push_back(fixtures::Part(
      "U1", Mm(10, 10),
      {fixtures::SurfacePad("1", Mm(1, 0), 1, {kMm / 2, kMm / 2}),
       fixtures::SurfacePad("2", {0, 0}, 1, {kMm / 2, kMm / 2}), fixtures::ThroughPad("3", Mm(0, 2), 1)}));
  board.RebuildDerivedData();
  // Protection needs a surface pad, the right net and a pad centre away from the part's origin.
  // The three refusals below each drop one of these: the wrong net, the pad on the origin, and the
  // through-hole pad.
  EXPECT_TRUE(optimisation::ProtectedSmdTerminalAt(board, Mm(11, 10), 1));
  EXPECT_FALSE(optimisation::ProtectedSmdTerminalAt(board, Mm(11, 10), 2));
  EXPECT_FALSE(optimisation::ProtectedSmdTerminalAt(board, Mm(10, 10), 1));
  EXPECT_FALSE(optimisation::ProtectedSmdTerminalAt(board, Mm(10, 12), 1));

  RoutePreview route;
  // The joint at (11, 5) is free of copper, but a replacement would start on the protected pad and
  // leave it at a new angle, from (11, 10) towards (20, 5). The far ends of the two segments
  // therefore matter as well as the joint.
  route.segments = {Seg(Mm(11, 10), Mm(11, 5), 0), Seg(Mm(11, 5), Mm(20, 5), 0)};
  EXPECT_TRUE(Candidates(board, route, true).empty());
}

TEST(Shortcuts, AnAcuteJoinAtAFarEndIsRefusedOnlyUnderTheFloor) {
  const Board board = PadBoard(30, 20, {});
  RoutePreview route;
  // The joint at (10, 10); its replacement from (5, 10) to (10, 5) would meet
  // the segment leaving (10, 5) towards (5, 5) at 45 degrees.
  route.segments = {Seg(Mm(5, 10), Mm(10, 10), 0), Seg(Mm(10, 10), Mm(10, 5), 0), Seg(Mm(10, 5), Mm(5, 5), 0)};
  // The route has a second joint at (10, 5) that may give candidates of its own, so the checks
  // look for this joint instead of counting results.
  const auto at_joint = [](const std::vector<ShortcutCandidate>& found) {
    for (const ShortcutCandidate& candidate : found) {
      if (candidate.joint == Mm(10, 10)) return true;
    }
    return false;
  };
  EXPECT_FALSE(at_joint(Candidates(board, route, true)));
  EXPECT_TRUE(at_joint(Candidates(board, route, false)));
  // Leaving towards (15, 5) instead the join is obtuse.
  route.segments[2] = Seg(Mm(10, 5), Mm(15, 5), 0);
  EXPECT_TRUE(at_joint(Candidates(board, route, true)));
}

TEST(Shortcuts, CandidatesSharingASegmentEnterABatchOneAtATime) {
  const Board board = PadBoard(30, 20, {{1, Mm(5, 5)}, {1, Mm(25, 15)}});
  RoutePreview route;
  // A staircase: joints at (15, 5) and (15, 15) share the middle segment.
  route.segments = {Seg(Mm(5, 5), Mm(15, 5), 0), Seg(Mm(15, 5), Mm(15, 15), 0), Seg(Mm(15, 15), Mm(25, 15), 0)};
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.shortcuts = true;
  // One sweep in one round lets a single batch through, which makes the conflict between the two
  // joints visible in the counts.
  policy.shortcut_sweeps = 1;
  policy.maximum_rounds = 1;
  const RouteOptimisationResult result =
      OptimiseRoute(board, AllNets(board), fixtures::ConfigFor(board, AnglePolicy::Orthogonal), route, policy);
  EXPECT_EQ(result.sweeps, 1u);
  EXPECT_EQ(result.shortcuts_proposed, 1u);
  EXPECT_EQ(result.accepted, 1u);
  // Three segments become two: one joint took the shared middle segment, so the other could not
  // use it in the same batch.
  EXPECT_EQ(result.route.segments.size(), 2u);
  // The sweep ran out while the route still changed: another round is due.
  EXPECT_TRUE(result.stopped_by_limit);
}

TEST(Shortcuts, NoSweepsReturnAtOnceAndARouteWithoutJointsTakesOneSweep) {
  const Board board = PadBoard(30, 20, {{1, Mm(5, 10)}, {1, Mm(25, 10)}});
  RoutePreview route;
  route.segments = {Seg(Mm(5, 10), Mm(25, 10), 0)};
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  const RoutingScope scope = AllNets(board);
  for (const std::uint64_t sweeps : {0u, 4u}) {
    RouteOptimisationPolicy policy = NothingEnabled();
    policy.shortcuts = true;
    policy.shortcut_sweeps = sweeps;
    RouteOptimisationResult result;
    // The step runs on its own state here, and its sweep count is read from the result handed in,
    // so the result has to be declared first and outlive the state.
    optimisation::OptimisationState state =
        optimisation::StartState(board, scope, config, policy, result, OptimisationAdmission::Clean, route, {});
    EXPECT_TRUE(optimisation::ApplyShortcuts(state));
    // With 0 sweeps allowed the loop is never entered. With 4 allowed, the first sweep finds no
    // joint in the single segment and ends the work, so the count is 1 and not 4.
    EXPECT_EQ(result.sweeps, sweeps == 0 ? 0u : 1u);
  }
}

}  // namespace
}  // namespace router::routing
