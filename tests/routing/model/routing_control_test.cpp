/*
 * Exercises the object through which a running route reports to an observer and is told to stop.
 * The routing side publishes progress, tallies, net activity, attempts and copper; the observer
 * reads copies of them and uses two revision counters to see when copper or attempt boards have
 * changed. Cancelling goes the other way, by a flag, a deadline or a parent control. Free
 * functions forward to a control by pointer and do nothing on null, so routing code can run
 * unobserved. Single-threaded tests fix the rules of each call, and the last test runs both sides
 * at once.
 */
#include "routing/model/routing_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace router::routing {
namespace {

// The start x tells segments apart, so comparing whole segments shows which ones were kept and in
// what order.
RouteSegment Segment(std::int64_t x, std::int32_t net = 1) { return {{x, 0}, {x + 1000, 0}, 0, 200, net}; }
RouteVia Via(std::int64_t x, std::int32_t net = 1) { return {{x, 0}, 600, 300, net, 0, 1}; }
RouteArc Arc() { return {{0, 0}, {500, 500}, {1000, 0}, 0, 200, 1}; }

// Everything but the ordinal is fixed, so two attempts made with the same ordinal compare equal.
RoutingProgress::Attempt AttemptNumber(std::uint64_t ordinal) { return {ordinal, 3, 2, 5000, false}; }

// An unknown total gives 0 instead of a division by zero, and a count past its total stays at
// 1000.
TEST(RoutingProgressTest, PerMilleTruncatesClampsAndIsZeroWhileTotalUnknown) {
  struct Case {
    std::uint64_t completed;
    std::uint64_t total;
    std::uint64_t per_mille;
  };
  // Worked out: 1 of 3 is 1000 / 3 = 333, 2 of 3 is 2000 / 3 = 666, and 7 of 4 would be 1750
  // before the clamp. Half of the largest value, rounded down, lies just under one half and so
  // gives 499.
  const Case cases[] = {
      {1, 3, 333},
      {7, 4, 1000},  // overshoot is clamped
      {5, 0, 0},
      {0, 0, 0},
      {2, 3, 666},  // truncated, not rounded
      {UINT64_MAX, UINT64_MAX, 1000},
      {UINT64_MAX / 2, UINT64_MAX, 499},  // the product must not wrap
  };
  for (const Case& c : cases) {
    RoutingProgress progress;
    progress.completed = c.completed;
    progress.total = c.total;
    EXPECT_EQ(progress.PerMille(), c.per_mille) << c.completed << "/" << c.total;
    // Whether a share can be shown depends on the total alone: 5 of 0 reads 0 per mille but is not
    // determinate.
    EXPECT_EQ(progress.Determinate(), c.total != 0);
  }
}

TEST(RoutingProgressTest, StageNamesAndUnknownStageIsWorking) {
  struct Case {
    std::int32_t value;
    const char* name;
  };
  // Plain numbers instead of enumerators pin the numbering as well as the names, so reordering the
  // stages fails here. The values 8 and -1 lie just outside the named range.
  const Case cases[] = {{0, "preparing"},  {1, "comparing net orders"}, {2, "routing"},  {3, "cleaning up"},
                        {4, "validating"}, {5, "curving"},              {6, "writing"},  {7, "finished"},
                        {8, "working"},    {-1, "working"}};
  for (const Case& c : cases) {
    EXPECT_EQ(RoutingStageName(static_cast<RoutingStage>(c.value)), c.name) << c.value;
  }
}

// The unit starts out filled, unlike detail and phase: a new control already says that it counts
// attempted connections.
TEST(RoutingControlTest, NewControlMatchesDefaults) {
  RoutingControl control;
  const RoutingProgress progress = control.Snapshot();
  EXPECT_FALSE(control.Cancelled());
  EXPECT_EQ(control.CopperRevision(), 0u);
  EXPECT_EQ(control.AttemptBoardRevision(), 0u);
  EXPECT_EQ(progress.stage, RoutingStage::Preparing);
  EXPECT_EQ(progress.unit, "connections attempted");
  EXPECT_TRUE(progress.detail.empty());
  EXPECT_TRUE(progress.phase.empty());
}

// Lets one part of a run be stopped alone while stopping the run stops all its parts.
TEST(RoutingControlTest, AControlForPartOfARunIsCancelledWithItsParentButNotTheOtherWay) {
  RoutingControl run;
  RoutingControl part(&run);
  part.Cancel();
  EXPECT_TRUE(part.Cancelled());
  EXPECT_FALSE(run.Cancelled());
  // Made before the run is cancelled, so it shows that a child keeps following its parent and does
  // not just copy the parent's state when it is built.
  RoutingControl other(&run);
  EXPECT_FALSE(other.Cancelled());
  run.Cancel();
  EXPECT_TRUE(other.Cancelled());
  EXPECT_TRUE(CancelRequested(&other));
}

// No thread or timer is needed here: cancellation shows when the control is asked after the moment
// has passed.
TEST(RoutingControlTest, ADeadlineCancelsFromItsMomentOnAndResetClearsIt) {
  using Clock = std::chrono::steady_clock;
  RoutingControl control;
  control.CancelAt(Clock::now() + std::chrono::hours(1));
  EXPECT_FALSE(control.Cancelled());
  RoutingControl part(&control);
  // Replaces a deadline still an hour away, so an earlier one takes effect even after a later one
  // was set.
  control.CancelAt(Clock::now() - std::chrono::seconds(1));
  EXPECT_TRUE(control.Cancelled());
  EXPECT_TRUE(part.Cancelled());
  // A later deadline does not undo a deadline already passed.
  control.CancelAt(Clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(control.Cancelled());
  control.Reset();
  EXPECT_FALSE(control.Cancelled());
  // A default time point is a moment like any other, the clock's epoch, and is not read as "no
  // deadline".
  control.CancelAt(Clock::time_point{});
  EXPECT_TRUE(control.Cancelled());
}

TEST(RoutingControlTest, PublishFormsSetOnlyTheirFields) {
  RoutingControl control;
  // The form with counts sets stage, count and detail together; the form below it sets only stage
  // and detail, so 4 of 10 survives and still reads 400 per mille.
  control.Publish(RoutingStage::Routing, 4, 10, "net GND");
  control.Publish(RoutingStage::CleaningUp, "tidying");  // completed and total stay
  control.SetPhase("pass 2");
  control.SetUnit("nets");
  // Six different values, so that two swapped arguments cannot cancel out; the loop below expects
  // them in the order of the parameters.
  control.PublishTally(1, 2, 3, 4, 5, 6);

  const RoutingProgress progress = control.Snapshot();
  EXPECT_EQ(progress.stage, RoutingStage::CleaningUp);
  EXPECT_EQ(progress.completed, 4u);
  EXPECT_EQ(progress.total, 10u);
  EXPECT_EQ(progress.detail, "tidying");
  EXPECT_EQ(progress.phase, "pass 2");
  EXPECT_EQ(progress.unit, "nets");
  EXPECT_EQ(progress.PerMille(), 400u);
  const std::uint64_t tallies[] = {progress.connections_routed, progress.connections_failed, progress.nets_routed,
                                   progress.nets_finished,      progress.vias,               progress.copper_nm};
  for (std::uint64_t i = 0; i < 6; ++i) EXPECT_EQ(tallies[i], i + 1) << "tally " << i;
}

// The attempt record and its board are kept apart: every attempt is listed, but only one with some
// copper in its preview gets a board and raises the revision.
TEST(RoutingControlTest, AttemptBoardsKeepNonEmptyPreviewsOnly) {
  RoutingControl control;

  // An empty preview: the attempt is recorded, no board is stored.
  control.PublishAttempt(AttemptNumber(1), 0, RoutePreview{});
  EXPECT_EQ(control.AttemptBoardRevision(), 0u);
  EXPECT_TRUE(control.AttemptBoard(1).Empty());

  // Arcs alone make a preview worth keeping.
  control.PublishAttempt(AttemptNumber(2), 1, RoutePreview{{}, {Arc()}, {}});
  EXPECT_EQ(control.AttemptBoardRevision(), 1u);
  EXPECT_EQ(control.AttemptBoard(2).arcs.size(), 1u);

  // Two boards for one ordinal: the first one wins.
  control.PublishAttempt(AttemptNumber(3), 2, RoutePreview{{Segment(0)}, {}, {}});
  control.PublishAttempt(AttemptNumber(3), 3, RoutePreview{{Segment(5000), Segment(9000)}, {}, {Via(0)}});
  // The revision counts stored boards, not distinct ordinals: one for attempt 2 and two for
  // attempt 3, although the lookup returns only the first of those.
  EXPECT_EQ(control.AttemptBoardRevision(), 3u);
  const RoutePreview first = control.AttemptBoard(3);
  ASSERT_EQ(first.segments.size(), 1u);
  EXPECT_EQ(first.segments[0], Segment(0));
  EXPECT_TRUE(first.vias.empty());
  // An ordinal never published gives an empty board, the same answer as an attempt whose preview
  // was empty.
  EXPECT_TRUE(control.AttemptBoard(99).Empty());

  const RoutingProgress progress = control.Snapshot();
  // The list keeps both records with ordinal 3, so it is not keyed by ordinal as the board lookup
  // is.
  ASSERT_EQ(progress.attempts.size(), 4u);
  EXPECT_EQ(progress.attempts[0], AttemptNumber(1));
  EXPECT_EQ(progress.attempts[3].ordinal, 3u);
  // The count without gain is the value passed with the latest attempt, not a sum over attempts.
  EXPECT_EQ(progress.attempts_without_gain, 3u);
}

TEST(RoutingControlTest, NetActivityKeepsFirstStartAndLatestFinish) {
  RoutingControl control;
  // Published first so that net 7 takes index 0 and net 3 index 1 below, although 3 is the smaller
  // id.
  control.PublishNet(7, NetActivityState::Routed, 4, 4, 0);  // first sight, already finished
  control.PublishNet(3, NetActivityState::Waiting, 2, 0, 0);
  control.PublishNet(3, NetActivityState::Routing, 2, 0, 0);
  // Copied after the first routing report, to show later that neither a second such report nor a
  // return to waiting moves the start.
  NetActivity net3 = control.Snapshot().nets[1];
  control.PublishNet(3, NetActivityState::Routing, 2, 1, 0);
  control.PublishNet(3, NetActivityState::Waiting, 2, 1, 0);  // times stay

  std::vector<NetActivity> nets = control.Snapshot().nets;
  ASSERT_EQ(nets.size(), 2u);
  EXPECT_EQ(nets[0].net_id, 7);  // order of first publication
  EXPECT_EQ(nets[0].state, NetActivityState::Routed);
  EXPECT_NE(nets[0].started, 0);
  // A net first seen when already finished has no earlier start to use, so both times are the same
  // and it shows no duration.
  EXPECT_EQ(nets[0].started, nets[0].finished);
  EXPECT_EQ(nets[1].net_id, 3);
  EXPECT_EQ(nets[1].state, NetActivityState::Waiting);
  EXPECT_EQ(nets[1].routed, 1u);
  EXPECT_NE(net3.started, 0);
  EXPECT_EQ(net3.finished, 0);
  EXPECT_EQ(nets[1].started, net3.started);
  EXPECT_EQ(nets[1].finished, 0);

  const std::int64_t first_finish = nets[0].finished;
  control.PublishNet(7, NetActivityState::Failed, 4, 3, 1);  // finishing again moves the finish only
  nets = control.Snapshot().nets;
  EXPECT_EQ(nets[0].started, first_finish);
  // Not strictly greater, since the clock may not have moved between two calls this close
  // together.
  EXPECT_GE(nets[0].finished, first_finish);
  EXPECT_EQ(nets[0].failed, 1u);

  control.ResetNets();
  EXPECT_TRUE(control.Snapshot().nets.empty());
}

// The revision tells an observer when to copy the copper again, so a call that changes nothing to
// draw must not raise it.
TEST(RoutingControlTest, CopperRevisionCountsEveryChangeButNotEmptyAppends) {
  RoutingControl control;
  control.AppendCopper({}, {});
  EXPECT_EQ(control.CopperRevision(), 0u);

  control.ResetCopper();  // even on empty copper: observers must redraw
  EXPECT_EQ(control.CopperRevision(), 1u);

  control.AppendCopper({Segment(0)}, {});
  control.AppendCopper({}, {Via(0)});
  // Segments and vias given in one call are one change: the reset and three appends make 4, not 5.
  control.AppendCopper({Segment(2000)}, {Via(2000)});
  EXPECT_EQ(control.CopperRevision(), 4u);
  RoutingPreview copper = control.CopperSnapshot();
  EXPECT_EQ(copper.segments, (std::vector<RouteSegment>{Segment(0), Segment(2000)}));
  EXPECT_EQ(copper.vias, (std::vector<RouteVia>{Via(0), Via(2000)}));

  control.ReplaceCopper({Segment(7000)}, {});
  // Replacing is one step as well, so no observer is shown an empty board between the old copper
  // and the new.
  EXPECT_EQ(control.CopperRevision(), 5u);
  copper = control.CopperSnapshot();
  EXPECT_EQ(copper.segments, (std::vector<RouteSegment>{Segment(7000)}));
  EXPECT_TRUE(copper.vias.empty());

  control.ResetCopper();
  EXPECT_EQ(control.CopperRevision(), 6u);
  EXPECT_TRUE(control.CopperSnapshot().segments.empty());
}

// For progress that arrives whole from elsewhere. The net and attempt lists are part of it and are
// overwritten by the remote's empty ones, while the cancel flag, the copper and the stored boards
// belong to the control and stay.
TEST(RoutingControlTest, MirrorReplacesProgressOnly) {
  RoutingControl control;
  control.Cancel();
  control.AppendCopper({Segment(0)}, {});
  control.PublishAttempt(AttemptNumber(1), 0, RoutePreview{{Segment(0)}, {}, {}});
  control.PublishNet(4, NetActivityState::Routing, 1, 0, 0);

  RoutingProgress remote;
  remote.stage = RoutingStage::Validating;
  remote.detail = "remote";
  remote.unit = "boards";
  control.Mirror(remote);

  const RoutingProgress progress = control.Snapshot();
  EXPECT_EQ(progress.stage, RoutingStage::Validating);
  EXPECT_EQ(progress.detail, "remote");
  EXPECT_EQ(progress.unit, "boards");
  EXPECT_TRUE(progress.nets.empty());
  EXPECT_TRUE(progress.attempts.empty());
  EXPECT_TRUE(control.Cancelled());
  EXPECT_EQ(control.CopperSnapshot().segments.size(), 1u);
  EXPECT_EQ(control.CopperRevision(), 1u);
  EXPECT_EQ(control.AttemptBoardRevision(), 1u);
  // The board can still be fetched by its ordinal although the attempt list no longer names it.
  EXPECT_FALSE(control.AttemptBoard(1).Empty());
}

// A stage that lays its copper only when it ends: while the control follows
// the tally, joined is the base plus what is routed, capped at wanted; once
// it stops following, tallies leave joined alone and SetJoined rules again.
TEST(RoutingControlTest, JoinedFollowsTheTallyOnlyWhileAsked) {
  RoutingControl control;
  control.SetJoined(3, 10);
  // Nothing is followed yet, so four routed connections leave the 3 of 10 alone.
  control.PublishTally(4, 0, 0, 0, 0, 0);
  EXPECT_EQ(control.Snapshot().connections_joined, 3u);

  // With a base of 3, a tally of 5 gives 8, and a tally of 9 would give 12 but stops at the 10
  // wanted.
  FollowTallyForJoined(&control, 3);
  control.PublishTally(5, 0, 0, 0, 0, 0);
  EXPECT_EQ(control.Snapshot().connections_joined, 8u);
  control.PublishTally(9, 0, 0, 0, 0, 0);
  EXPECT_EQ(control.Snapshot().connections_joined, 10u);

  // Stopping needs an empty optional because 0 is a valid base, as used further down.
  FollowTallyForJoined(&control, std::nullopt);
  control.SetJoined(9, 10);
  control.PublishTally(1, 0, 0, 0, 0, 0);
  EXPECT_EQ(control.Snapshot().connections_joined, 9u);

  // Had Reset left the following on, the tally of 6 would show as 6 joined instead of 0.
  FollowTallyForJoined(&control, 0);
  control.Reset();
  control.SetJoined(0, 10);
  control.PublishTally(6, 0, 0, 0, 0, 0);
  EXPECT_EQ(control.Snapshot().connections_joined, 0u) << "Reset ends the following";
  FollowTallyForJoined(nullptr, 1);  // a null control is ignored
}

// A stage of the combined route shows once it says something, with a count
// of its own; one that says nothing leaves the stage before it on view.
TEST(RoutingControlTest, ARouteStageShowsWithItsFirstWordAndCarriesNothingOfTheOneBefore) {
  RoutingControl control;
  control.SetRouteStage("shove");
  // The first word of this stage, which brings it on view; the count, unit and joined figures that
  // follow are what the next stage must not inherit, apart from the joined ones.
  control.SetPhase("shove");
  control.Publish(RoutingStage::Routing, 34, 356, "shove");
  control.SetUnit("open connections");
  control.SetJoined(20, 30);
  // Setting a stage only makes it pending. This one is replaced before it says anything, so it
  // never shows and the shove's 34 stays on view.
  control.SetRouteStage("rip-up");  // a stage with nothing to do
  control.SetRouteStage("via reduction");
  RoutingProgress progress = control.Snapshot();
  EXPECT_EQ(progress.route_stage, "shove");
  EXPECT_EQ(progress.completed, 34u);

  // This first word puts the pending stage on view and clears the old stage, count, unit and
  // detail in the same step; otherwise the new name would stand beside the shove's 34 of 356.
  PublishPhase(&control, "fewer vias after the route");
  progress = control.Snapshot();
  EXPECT_EQ(progress.route_stage, "via reduction");
  EXPECT_EQ(progress.phase, "fewer vias after the route");
  EXPECT_EQ(progress.stage, RoutingStage::Preparing);
  EXPECT_EQ(progress.completed, 0u);
  EXPECT_EQ(progress.total, 1u) << "one step not yet taken, so the line has a percentage";
  EXPECT_EQ(progress.unit, "") << "the shove's unit is not the via reduction's";
  EXPECT_TRUE(progress.detail.empty());
  EXPECT_EQ(progress.connections_joined, 20u) << "what the board joins carries on";

  // A prefix keeps the rounds of one inner search apart, until the stage ends.
  control.SetRouteStage("search again");
  // A prefix alone counts as a word from the stage: the new name shows before any phase is set.
  PublishPhasePrefix(&control, "round 2: ");
  EXPECT_EQ(control.Snapshot().route_stage, "search again");
  control.SetPhase("the orthogonal pass");
  EXPECT_EQ(control.Snapshot().phase, "round 2: the orthogonal pass");
  // Leaving the stages takes effect at once.
  control.SetRouteStage("");
  // The phase comes out without "round 2: ", so leaving the stages has also dropped the prefix.
  control.SetPhase("finishing");
  progress = control.Snapshot();
  EXPECT_EQ(progress.route_stage, "");
  EXPECT_EQ(progress.phase, "finishing");
  PublishPhasePrefix(nullptr, "ignored");
}

// A count says what it counts, or nothing: the unit of one count never
// names the next. The topological pass's "passes over the whole board"
// once stayed on the via reduction's count and every step after it.
TEST(RoutingControlTest, EachCountNamesItsOwnUnitAndNoUnitOfACountBefore) {
  RoutingControl control;
  control.Publish(RoutingStage::Routing, 2, 12, "");
  // The order matters: a count published without a unit clears the unit, so the unit has to be set
  // after the count it names.
  control.SetUnit("passes over the whole board");
  control.Publish(RoutingStage::CleaningUp, "tidying");  // the count and its unit stay
  EXPECT_EQ(control.Snapshot().unit, "passes over the whole board");
  control.Publish(RoutingStage::CleaningUp, 0, 1, "");
  RoutingProgress progress = control.Snapshot();
  EXPECT_EQ(progress.unit, "") << "a count published without a unit is of steps no one names";
  EXPECT_EQ(progress.total, 1u);

  // A count with no true total says so with total 0, and keeps its unit.
  PublishProgress(&control, RoutingStage::Routing, 14, 0, "trials tried", "net 20");
  progress = control.Snapshot();
  EXPECT_EQ(progress.unit, "trials tried");
  EXPECT_EQ(progress.completed, 14u);
  EXPECT_FALSE(progress.Determinate());
  EXPECT_EQ(progress.detail, "net 20");
  PublishProgress(nullptr, RoutingStage::Routing, 1, 2, "ignored", "ignored");
}

// Every kind of state is made non-default first, so that anything Reset forgets shows up below.
TEST(RoutingControlTest, ResetReturnsToTheStateOfANewControl) {
  RoutingControl control;
  control.Cancel();
  control.Publish(RoutingStage::Writing, 9, 10, "almost");
  control.SetUnit("boards");
  control.SetPhase("final");
  control.PublishAttempt(AttemptNumber(1), 0, RoutePreview{{Segment(0)}, {}, {}});
  control.PublishNet(1, NetActivityState::Routed, 1, 1, 0);
  control.AppendCopper({Segment(0)}, {Via(0)});

  control.Reset();

  EXPECT_FALSE(control.Cancelled());
  // The revisions start again from 0, so after a reset a change can show as a lower number than
  // the one an observer last saw.
  EXPECT_EQ(control.CopperRevision(), 0u);
  EXPECT_EQ(control.AttemptBoardRevision(), 0u);
  const RoutingProgress progress = control.Snapshot();
  EXPECT_EQ(progress.stage, RoutingStage::Preparing);
  EXPECT_EQ(RoutingStageName(progress.stage), "preparing");
  // The unit returns to its starting text and not to the empty one that a new count leaves.
  EXPECT_EQ(progress.unit, "connections attempted");
  EXPECT_EQ(progress.completed, 0u);
  EXPECT_EQ(progress.total, 0u);
  EXPECT_TRUE(progress.detail.empty());
  EXPECT_TRUE(progress.phase.empty());
  EXPECT_TRUE(progress.attempts.empty());
  EXPECT_TRUE(progress.nets.empty());
  const RoutingPreview copper = control.CopperSnapshot();
  EXPECT_TRUE(copper.segments.empty());
  EXPECT_TRUE(copper.vias.empty());
  EXPECT_TRUE(control.AttemptBoard(1).Empty());
}

// Apart from the cancel query, which must answer no, the calls have nothing to compare: the test
// passes if none of them touches the null control.
TEST(RoutingControlFreeFunctionsTest, NullControlIsIgnored) {
  RoutingControl* none = nullptr;
  EXPECT_FALSE(CancelRequested(none));
  PublishProgress(none, RoutingStage::Routing, 1, 2, "detail");
  PublishProgress(none, RoutingStage::Routing, "detail");
  PublishPhase(none, "phase");
  PublishTally(none, 1, 2, 3, 4, 5, 6);
  PublishUnit(none, "unit");
  PublishAttempt(none, AttemptNumber(1), 0, RoutePreview{{Segment(0)}, {}, {}});
  PublishCopper(none, {Segment(0)}, {Via(0)});
  ResetPublishedCopper(none);
  PublishNetActivity(none, 1, NetActivityState::Routing, 1, 0, 0);
  ResetNetActivity(none);
}

// Uses a different value for each field, so that a forwarder passing its arguments in the wrong
// order or to the wrong method is caught.
TEST(RoutingControlFreeFunctionsTest, ForwardToALiveControl) {
  RoutingControl control;
  EXPECT_FALSE(CancelRequested(&control));
  control.Cancel();
  EXPECT_TRUE(CancelRequested(&control));

  PublishProgress(&control, RoutingStage::Routing, 1, 2, "first");
  // The short form again leaves the count alone, which is why 1 of 2 is still expected under the
  // later stage.
  PublishProgress(&control, RoutingStage::Curving, "second");
  PublishPhase(&control, "phase");
  PublishTally(&control, 1, 2, 3, 4, 5, 6);
  PublishUnit(&control, "unit");
  PublishAttempt(&control, AttemptNumber(8), 4, RoutePreview{{Segment(0)}, {}, {}});
  PublishCopper(&control, {Segment(0)}, {Via(0)});
  PublishNetActivity(&control, 5, NetActivityState::Failed, 2, 1, 1);

  RoutingProgress progress = control.Snapshot();
  EXPECT_EQ(progress.stage, RoutingStage::Curving);
  EXPECT_EQ(progress.completed, 1u);
  EXPECT_EQ(progress.total, 2u);
  EXPECT_EQ(progress.detail, "second");
  EXPECT_EQ(progress.phase, "phase");
  EXPECT_EQ(progress.unit, "unit");
  EXPECT_EQ(progress.copper_nm, 6u);
  EXPECT_EQ(progress.attempts_without_gain, 4u);
  ASSERT_EQ(progress.nets.size(), 1u);
  EXPECT_EQ(progress.nets[0].state, NetActivityState::Failed);
  EXPECT_EQ(control.AttemptBoardRevision(), 1u);
  EXPECT_EQ(control.CopperRevision(), 1u);

  ResetPublishedCopper(&control);
  ResetNetActivity(&control);
  // Clearing the copper is a change too, so the revision goes from 1 to 2 and does not return to 0
  // as it does on Reset.
  EXPECT_EQ(control.CopperRevision(), 2u);
  EXPECT_TRUE(control.CopperSnapshot().segments.empty());
  EXPECT_TRUE(control.Snapshot().nets.empty());
}

// One routing thread publishes while an observer polls the lock-free
// revisions and takes snapshots, then cancels. Under ThreadSanitizer this
// shows the lock and atomics cover every shared field; in any build it shows
// snapshots are never torn and never older than the revision read before.
TEST(RoutingControlConcurrencyTest, ObserverSeesConsistentSnapshotsWhileRoutingThreadPublishes) {
  RoutingControl control;
  constexpr std::uint64_t kSteps = 2000;
  // Both threads wait for each other here, so that polling overlaps publishing instead of starting
  // after it.
  std::latch start(2);
  // A plain integer is enough: only the router writes it, and it is read after join, which orders
  // the two.
  std::uint64_t published = 0;

  std::thread router([&] {
    start.arrive_and_wait();
    // Runs until cancelled, so the loop's end shows the cancel was honoured.
    for (std::uint64_t i = 1; !CancelRequested(&control); ++i) {
      // Progress and tally are two separate calls, so a snapshot can fall between them; the check
      // on vias allows for that gap.
      PublishProgress(&control, RoutingStage::Routing, i, kSteps, "step " + std::to_string(i));
      PublishTally(&control, i, 0, i, i, i, i);
      // Capped because the loop runs on until it is cancelled, and the copper, which the observer
      // copies on each pass, would keep growing with it.
      if (i <= kSteps) PublishCopper(&control, {Segment(static_cast<std::int64_t>(i))}, {});
      // The remainders 0 to 6 give seven net ids, the number expected at the end.
      PublishNetActivity(&control, static_cast<std::int32_t>(i % 7), NetActivityState::Routing, 1, 0, 0);
      if (i % 100 == 0) {
        PublishAttempt(&control, AttemptNumber(i), 0, RoutePreview{{Segment(0)}, {}, {}});
      }
      // Set last in the step, and cancellation is tested only between steps, so it equals the
      // number of steps fully published.
      published = i;
    }
  });

  std::uint64_t last_copper_revision = 0;
  std::uint64_t last_board_revision = 0;
  std::uint64_t last_completed = 0;
  // Failures are gathered in flags and checked once after the join, so that a broken run does not
  // print a message for each pass.
  bool torn = false;
  bool stale = false;
  bool backwards = false;
  start.arrive_and_wait();
  while (last_completed < kSteps / 2) {
    // The revisions must be read before the copies. Copper added in between only makes the copy
    // larger than needed, whereas the other order would report sound copies as stale.
    const std::uint64_t copper_revision = control.CopperRevision();
    const std::uint64_t board_revision = control.AttemptBoardRevision();
    // Nothing here resets the control, so neither revision may ever go down.
    backwards |= copper_revision < last_copper_revision || board_revision < last_board_revision;
    last_copper_revision = copper_revision;
    last_board_revision = board_revision;

    // Every append adds one segment, so the copy holds at least as many.
    stale |= control.CopperSnapshot().segments.size() < copper_revision;
    const RoutingProgress progress = control.Snapshot();
    // Each attempt published here has a segment in its preview, so every board revision has a
    // record in the list.
    stale |= progress.attempts.size() < board_revision;
    // Before the first step the detail is still empty, and there is no step text to compare with.
    if (progress.completed != 0) {
      torn |= progress.detail != "step " + std::to_string(progress.completed);
      // With step 8 published and its tally still to come, vias reads 7, and 7 + 1 = 8 is
      // accepted; any wider gap means fields from different moments were mixed.
      torn |= progress.vias != progress.completed && progress.vias + 1 != progress.completed;
    }
    last_completed = progress.completed;
  }
  // Must come before the join: the router stops only when cancelled, so joining first would wait
  // forever.
  control.Cancel();
  router.join();

  EXPECT_FALSE(torn);
  EXPECT_FALSE(stale);
  EXPECT_FALSE(backwards);
  // Copper was appended once per step up to the cap, so 1500 steps would give 1500 and 5000 steps
  // would give 2000.
  EXPECT_EQ(control.CopperRevision(), std::min(published, kSteps));
  EXPECT_EQ(control.Snapshot().nets.size(), 7u);
}

}  // namespace
}  // namespace router::routing
