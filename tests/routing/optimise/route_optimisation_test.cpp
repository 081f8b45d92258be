/*
 * Follows OptimiseRoute from the admission of the input route through its rounds to the commit
 * step. Admission sorts the validator's findings into clean, via-border repair, incomplete or
 * refused, and a refused route comes back unchanged with an issue. The driver tests switch on
 * chosen operators or stop the rounds early, and look at the round log, the stop flags and the
 * refusal text. The commit tests build an OptimisationState by hand and offer it one candidate, so
 * the reason for turning it down can be read from the counters.
 */
#include "routing/optimise/route_optimisation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "optimise_fixtures.h"
#include "routing/optimise/route_optimisation_internal.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {
namespace {

using namespace optimise_fixtures;

TEST(RouteOptimisationAdmission, TwoOpenConnectionsAreRefusedUnlessAnIncompleteRouteIsAskedFor) {
  // Two nets with two pads each and no copper give one open connection per net, hence the two
  // findings.
  const Board board = PadBoard(30, 20, {{1, Mm(5, 5)}, {1, Mm(25, 5)}, {2, Mm(5, 15)}, {2, Mm(25, 15)}});
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  const RouteOptimisationResult refused =
      OptimiseRoute(board, AllNets(board), config, RoutePreview{}, RouteOptimisationPolicy{});
  EXPECT_EQ(refused.admission, OptimisationAdmission::Refused);
  EXPECT_EQ(refused.refusal, "input route is not complete and clean");
  ASSERT_EQ(refused.issues.size(), 1u);
  EXPECT_EQ(refused.issues[0].code, "OPTIMISATION_INPUT_NOT_CLEAN");
  EXPECT_EQ(refused.issues[0].detail,
            "2 finding(s), every one an open connection; an incomplete route is admitted only when asked for");
  EXPECT_FALSE(refused.improved);
  EXPECT_EQ(refused.before_identity, refused.after_identity);
  EXPECT_EQ(refused.input_findings.size(), 2u);

  RouteOptimisationPolicy incomplete;
  incomplete.allow_incomplete = true;
  const RouteOptimisationResult admitted = OptimiseRoute(board, AllNets(board), config, RoutePreview{}, incomplete);
  EXPECT_EQ(admitted.admission, OptimisationAdmission::Incomplete);
  EXPECT_TRUE(admitted.issues.empty());
}

TEST(RouteOptimisationAdmission, AnOpenConnectionBesideAnotherFindingIsRefusedEvenWhenIncompleteIsAllowed) {
  const Board board = PadBoard(30, 20, {{1, Mm(5, 5)}, {1, Mm(25, 5)}, {2, Mm(5, 15)}, {2, Mm(25, 15)}});
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  // Net 1 stays open while net 2 is joined, but too thinly. The mix of finding kinds is what
  // matters: allow_incomplete covers open connections alone.
  RoutePreview route;
  // Net 2 joined by a track narrower than the run's width.
  route.segments = {Seg(Mm(5, 15), Mm(25, 15), 0, 2, 150000)};
  RouteOptimisationPolicy policy;
  policy.allow_incomplete = true;
  const RouteOptimisationResult result = OptimiseRoute(board, AllNets(board), config, route, policy);
  ASSERT_GE(result.input_findings.size(), 2u);
  EXPECT_EQ(result.admission, OptimisationAdmission::Refused);
  ASSERT_EQ(result.issues.size(), 1u);
  // The detail is the bare count, without the remark about open connections, since the findings
  // are no longer all of that kind.
  EXPECT_EQ(result.issues[0].detail, std::to_string(result.input_findings.size()) + " finding(s)");
}

TEST(RouteOptimisationAdmission, ViaBorderFindingsAloneAreAdmittedForRepair) {
  const CloseViaPair pair;
  const std::vector<RoutingIssue> findings =
      ValidateRoutePreview(pair.board, AllNets(pair.board), pair.config, pair.route).findings;
  ASSERT_FALSE(findings.empty());
  for (const RoutingIssue& finding : findings) {
    EXPECT_TRUE(finding.code == "ROUTING_VIA_BORDER_OVERLAP" || finding.code == "ROUTING_VIA_OFF_CENTRE_CONTACT")
        << finding.code;
  }
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.close_via_spreads = true;
  const RouteOptimisationResult result =
      OptimiseRoute(pair.board, AllNets(pair.board), pair.config, pair.route, policy);
  EXPECT_EQ(result.admission, OptimisationAdmission::ViaBorderRepair);
  EXPECT_EQ(OptimisationAdmissionName(result.admission), "via-border-repair");
  EXPECT_TRUE(result.improved);
  EXPECT_TRUE(result.after_findings.empty());
}

// The result says Clean although nothing ran, because the input itself passed admission. A
// non-empty refusal therefore does not mean that the input was refused; the admission field tells
// that.
TEST(RouteOptimisationDriver, WithEveryOperatorOffNothingRuns) {
  const Excursion fixture;
  const RouteOptimisationResult result =
      OptimiseRoute(fixture.board, AllNets(fixture.board), fixture.config, fixture.route, NothingEnabled());
  EXPECT_EQ(result.refusal, "no optimisation operator is enabled");
  EXPECT_EQ(result.admission, OptimisationAdmission::Clean);
  EXPECT_TRUE(result.route == fixture.route);
  EXPECT_FALSE(result.improved);
  EXPECT_EQ(result.rounds, 0u);
}

// The frontier only reports points: it is traced without a round and leaves the route alone, so
// the outcome counts as no improvement.
TEST(RouteOptimisationDriver, OnlyTheFrontierRunsNoRound) {
  const Excursion fixture;
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.via_frontier = true;
  const RouteOptimisationResult result =
      OptimiseRoute(fixture.board, AllNets(fixture.board), fixture.config, fixture.route, policy);
  EXPECT_EQ(result.rounds, 0u);
  EXPECT_TRUE(result.round_log.empty());
  EXPECT_TRUE(result.frontier.traced);
  EXPECT_FALSE(result.frontier.points.empty());
  EXPECT_TRUE(result.route == fixture.route);
  EXPECT_EQ(result.refusal, "no strict improvement found");
}

TEST(RouteOptimisationDriver, NoRoundAllowedStopsByLimit) {
  const Excursion fixture;
  RouteOptimisationPolicy policy;
  // The default policy has operators to run, so a limit of zero cuts work off and sets
  // stopped_by_limit.
  policy.maximum_rounds = 0;
  const RouteOptimisationResult result =
      OptimiseRoute(fixture.board, AllNets(fixture.board), fixture.config, fixture.route, policy);
  EXPECT_EQ(result.rounds, 0u);
  EXPECT_TRUE(result.stopped_by_limit);
  EXPECT_EQ(result.refusal, "no strict improvement found");
}

TEST(RouteOptimisationDriver, ACancelledControlIsHonoured) {
  // The excursion route improves with every operator on; once the control
  // is cancelled no round starts and the input comes back.
  const Excursion fixture;
  RouteOptimisationPolicy policy;
  const RouteOptimisationResult free =
      OptimiseRoute(fixture.board, AllNets(fixture.board), fixture.config, fixture.route, policy);
  ASSERT_TRUE(free.improved);
  EXPECT_FALSE(free.stopped_by_cancel);

  RoutingControl control;
  control.Cancel();
  policy.control = &control;
  const RouteOptimisationResult stopped =
      OptimiseRoute(fixture.board, AllNets(fixture.board), fixture.config, fixture.route, policy);
  EXPECT_TRUE(stopped.stopped_by_cancel);
  EXPECT_EQ(stopped.rounds, 0u);
  EXPECT_FALSE(stopped.improved);
  EXPECT_TRUE(stopped.route == fixture.route);
}

TEST(RouteOptimisationDriver, ARoundThatKeepsNothingIsLoggedAndEndsTheRounds) {
  const Excursion fixture;
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.idle_copper = true;
  const RouteOptimisationResult result =
      OptimiseRoute(fixture.board, AllNets(fixture.board), fixture.config, fixture.route, policy);
  // An idle round is logged with its number, counted from 1, and the unchanged quality. It also
  // ends the loop, hence a single entry.
  ASSERT_EQ(result.round_log.size(), 1u);
  EXPECT_EQ(result.round_log[0].round, 1u);
  EXPECT_EQ(result.round_log[0].line_transactions, 0u);
  EXPECT_EQ(result.round_log[0].via_transactions, 0u);
  EXPECT_EQ(result.round_log[0].quality, result.before);
  EXPECT_FALSE(result.improved);
}

TEST(RouteOptimisationDriver, DuplicateViasGoOnceBeforeTheRounds) {
  Excursion fixture;
  // The route had two vias; the copy makes three, and removal brings it back to two. The removal
  // counts both as a duplicate and in the general via total.
  fixture.route.vias.push_back(fixture.route.vias[0]);
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.duplicate_vias = true;
  const RouteOptimisationResult result =
      OptimiseRoute(fixture.board, AllNets(fixture.board), fixture.config, fixture.route, policy);
  EXPECT_EQ(result.duplicate_vias_removed, 1u);
  EXPECT_EQ(result.vias_removed, 1u);
  EXPECT_EQ(result.route.vias.size(), 2u);
  EXPECT_TRUE(result.improved);
  EXPECT_TRUE(result.refusal.empty());
  EXPECT_NE(result.after_identity, result.before_identity);
}

// The commit step's state on the excursion route, admitted clean.
struct CleanCommit {
  // Declaration order matters, as members are initialised in it: scope reads the fixture's board,
  // and StartState is given scope, policy and result, which must exist before state. Commit
  // receives the state alone yet raises counters in result, so the two belong together and result
  // must live as long as state.
  Excursion fixture;
  RoutingScope scope = AllNets(fixture.board);
  RouteOptimisationPolicy policy;
  RouteOptimisationResult result;
  optimisation::OptimisationState state = optimisation::StartState(fixture.board, scope, fixture.config, policy, result,
                                                                   OptimisationAdmission::Clean, fixture.route, {});
};

TEST(RouteOptimisationCommit, AnEqualCandidateChangesNoCounter) {
  CleanCommit commit;
  // An equal candidate is turned away before any counting, so not even evaluated goes up.
  EXPECT_FALSE(optimisation::Commit(commit.state, commit.fixture.route));
  EXPECT_EQ(commit.result.evaluated, 0u);
  EXPECT_EQ(commit.result.not_better, 0u);
  EXPECT_EQ(commit.state.commits, 0u);
}

TEST(RouteOptimisationCommit, AViaFewerBoughtWithLongerCopperIsCountedAndRefused) {
  CleanCommit commit;
  // One via, but 25 mm of copper in place of 20 mm.
  RoutePreview longer;
  longer.segments = {Seg(Mm(5, 10), Mm(10, 10), 0), Seg(Mm(10, 10), Mm(10, 15), 1), Seg(Mm(10, 15), Mm(25, 15), 1),
                     Seg(Mm(25, 15), Mm(25, 10), 1)};
  longer.vias = {ThroughVia(Mm(10, 10))};
  // The candidate must be valid, or it could be turned down for its findings and never reach the
  // length rule.
  ASSERT_TRUE(ValidateRoutePreview(commit.fixture.board, commit.scope, commit.fixture.config, longer).Valid());
  EXPECT_FALSE(optimisation::Commit(commit.state, longer));
  EXPECT_EQ(commit.result.evaluated, 1u);
  // Fewer vias rank higher in the quality order, yet the commit step also demands copper that is
  // no longer. This case has its own counter.
  EXPECT_EQ(commit.result.vias_for_length, 1u);
  EXPECT_TRUE(commit.state.current == commit.fixture.route);
}

// Open connections are reported per net, so a change that opens a second
// connection of a net that already had one brings no new finding: only the
// pad groups show the lost join.
TEST(RouteOptimisationCommit, AnIncompleteRouteMayNotSeparatePadsItJoined) {
  const Board board = PadBoard(30, 20, {{1, Mm(5, 5)}, {1, Mm(15, 5)}, {1, Mm(25, 5)}});
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  const RoutingScope scope = AllNets(board);
  RoutePreview route;
  // The first two pads are joined and the third is open: one finding for the net. With no copper
  // at all the net still has one finding.
  route.segments = {Seg(Mm(5, 5), Mm(15, 5), 0)};
  const std::vector<RoutingIssue> findings = ValidateRoutePreview(board, scope, config, route).findings;
  ASSERT_EQ(findings.size(), 1u);
  ASSERT_EQ(findings[0].code, "ROUTING_TERMINALS_DISCONNECTED");
  // The empty route has the same single finding and is shorter.
  ASSERT_EQ(ValidateRoutePreview(board, scope, config, RoutePreview{}).findings, findings);

  RouteOptimisationPolicy policy;
  policy.allow_incomplete = true;
  policy.acute_corner_floor = false;
  RouteOptimisationResult result;
  optimisation::OptimisationState state = optimisation::StartState(board, scope, config, policy, result,
                                                                   OptimisationAdmission::Incomplete, route, findings);
  // The empty route is shorter and brings no new finding, so the refusal rests on the first two
  // pads, which were joined and no longer would be.
  EXPECT_FALSE(optimisation::Commit(state, RoutePreview{}));
  EXPECT_EQ(result.invalid, 1u);
  EXPECT_EQ(result.rejections["OPTIMISATION_JOIN_LOST"], 1u);
  EXPECT_TRUE(state.current == route);
}

}  // namespace
}  // namespace router::routing
