/*
 * Builds finished runs by hand and follows the rounds that retry a route with stronger settings.
 * CountRunCopy counts the connections left open on the copy, and NextEscalation weighs that count
 * against the state and the limit, then either stops with a message or hands back a remedy.
 * ApplyRemedyToSettings writes such a remedy into the settings. The state is passed in and updated
 * in place, and in these cases it moves on only when a remedy is given.
 */
#include "app/product/escalation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "app/records/copy_connections.h"
#include "product_state_support.h"
#include "routing/grid/maze_router.h"

namespace router::app {
namespace {

// A /SIG segment from R1 to R2 on F.Cu.
routing::RoutePreview SigTrack() {
  routing::RoutePreview copper;
  copper.segments.push_back({{111500000, 105000000}, {121500000, 115000000}, 0, 250000, 2});
  return copper;
}

// A finished run over the board's two connections whose copy leaves
// `open` of them open (0: both joined, 1: GND joined, 2: none), each open
// connection refused with `code`. Its grid stage counts 7 open whatever the
// copy joins: the rounds count the copy, never the grid stage's own count.
ProductRun RunLeaving(std::uint64_t open, const std::string& code = "ROUTING_EXPANSION_BUDGET_EXHAUSTED",
                      routing::RouteRunStatus status = routing::RouteRunStatus::Partial) {
  routing::RoutePreview copper;
  if (open < 2) copper = GndTrack();
  if (open == 0) copper.segments.push_back(SigTrack().segments.front());
  ProductRun run = RunWithCopper(std::move(copper));
  routing::MazeTreeRouteResult& result = run.comparison->baseline;
  result.scope.net_ids = {1, 2};
  result.status = status;
  result.branch_metrics.unrouted_connections = 7;
  // At least one issue is added even when nothing is open: RunLeaving(0) has one and RunLeaving(2)
  // has two. A run whose copy joins everything thus still carries a complaint from the grid stage,
  // which must not keep the rounds going.
  for (std::uint64_t i = 0; i < std::max<std::uint64_t>(open, 1); ++i) result.issues.push_back({code, "", {}});
  return run;
}

// Adds nothing to the fixture; it only gives the escalation test a suite name of its own.
class NextEscalationTest : public BoardFolderTest {};

TEST_F(NextEscalationTest, DecidesEachRoundInTheOrderOfItsChecksOnTheCopysCount) {
  Board board = ReadBoard();
  board.RebuildDerivedData();
  struct Case {
    const char* name;
    ProductRun run;
    EscalationState state;
    std::uint64_t limit;
    std::string message;
    bool remedy;
    EscalationState after;
  };
  // Each state is the number of rounds done and the best open count so far. At {6, 3} a run with 0
  // open is finished although the limit is reached, and one with 2 open stops at the limit
  // although 2 is better than 3. At {2, 2} an equal count of 2 stops the rounds, while 1 open
  // starts round 3 and leaves {3, 1}. At {0, 1} there is no earlier round, so 2 open goes on and
  // the best becomes 2, worse than the 1 it held.
  const Case cases[] = {
      // The grid stage left connections that a later stage joined.
      {"the copy joins all", RunLeaving(0), {0, 0}, 6, "Finished: every connection routed.", false, {0, 0}},
      {"finished at the limit", RunLeaving(0), {6, 3}, 6, "Finished: every connection routed.", false, {6, 3}},
      {"limit", RunLeaving(2), {6, 3}, 6, "Stopped: 6 rounds is the limit.", false, {6, 3}},
      {"no better", RunLeaving(2), {2, 2}, 6, "Stopped: 2 unrouted, no better than 2.", false, {2, 2}},
      {"better", RunLeaving(1), {2, 2}, 6, "Round 3: 1 unrouted, applying Max expansions ", true, {3, 1}},
      // The first round never compares with best_unrouted.
      {"first round", RunLeaving(2), {0, 1}, 6, "Round 1: 2 unrouted, applying Max expansions ", true, {1, 2}},
      {"cancelled", RunLeaving(2, "ROUTING_NO_PATH", routing::RouteRunStatus::Cancelled), {1, 5}, 6, "", false,
       {1, 5}},
      {"no result", ProductRun{}, {1, 5}, 6, "", false, {1, 5}},
  };
  for (const Case& c : cases) {
    // NextEscalation changes the state it is given, so it works on a copy and the row keeps its
    // starting point.
    EscalationState state = c.state;
    const EscalationRound round = NextEscalation(c.run, CountRunCopy(board, c.run).open, state, c.limit);
    // A message that applies a remedy goes on with details the table leaves out, so only its start
    // is compared; a row without a remedy must match in full.
    EXPECT_EQ(round.message.substr(0, c.message.size()), c.message) << c.name;
    if (!c.remedy) {
      EXPECT_EQ(round.message, c.message) << c.name;
    }
    EXPECT_EQ(round.remedy.has_value(), c.remedy) << c.name;
    EXPECT_EQ(state, c.after) << c.name;
  }
  EscalationState state;
  // This code leads to no remedy that can be applied by itself, so the rounds stop at once with a
  // reason after "Stopped: " and the state stays as it began.
  const ProductRun stopped = RunLeaving(2, "ROUTING_LAYER_NOT_ENABLED");
  const EscalationRound manual = NextEscalation(stopped, CountRunCopy(board, stopped).open, state, 6);
  EXPECT_EQ(manual.message.rfind("Stopped: ", 0), 0u) << manual.message;
  EXPECT_GT(manual.message.size(), std::string("Stopped: ").size());
  EXPECT_FALSE(manual.remedy.has_value());
  EXPECT_EQ(state, EscalationState{});
}

routing::Remedy RemedyFor(routing::RemedySetting setting) {
  routing::Remedy remedy;
  remedy.setting = setting;
  remedy.automatic = true;
  return remedy;
}

TEST(ApplyRemedyToSettings, ChangesTheOneSettingTheRemedyNames) {
  const rules::RemedySizes sizes;
  ProductSettings settings;
  // With the default sizes 3 passes become 12, four times as many, but 1 becomes 8 and not 4: a
  // low count is lifted further than the multiplier alone would take it.
  settings.routing_passes = 1;
  ApplyRemedyToSettings(settings, RemedyFor(routing::RemedySetting::RoutingPasses), sizes);
  EXPECT_EQ(settings.routing_passes, 8);
  settings.routing_passes = 3;
  ApplyRemedyToSettings(settings, RemedyFor(routing::RemedySetting::RoutingPasses), sizes);
  EXPECT_EQ(settings.routing_passes, 12);

  settings.grid_step_mm = 0.0015;
  ApplyRemedyToSettings(settings, RemedyFor(routing::RemedySetting::GridStep), sizes);
  EXPECT_DOUBLE_EQ(settings.grid_step_mm, 0.001);
  // A step of 0 stays 0, whereas the 0.0015 above came down to 0.001.
  settings.grid_step_mm = 0;
  ApplyRemedyToSettings(settings, RemedyFor(routing::RemedySetting::GridStep), sizes);
  EXPECT_EQ(settings.grid_step_mm, 0);

  ApplyRemedyToSettings(settings, RemedyFor(routing::RemedySetting::AccessRings), sizes);
  EXPECT_EQ(settings.maximum_access_rings, 8);
  // EnableLayer names none of these three counts, so they are compared with a snapshot taken just
  // before the call.
  const ProductSettings before = settings;
  ApplyRemedyToSettings(settings, RemedyFor(routing::RemedySetting::EnableLayer), sizes);
  EXPECT_EQ(settings.maximum_access_rings, before.maximum_access_rings);
  EXPECT_EQ(settings.maximum_expansions, before.maximum_expansions);
  EXPECT_EQ(settings.routing_passes, before.routing_passes);
}

// Rounds multiply by up to 64 each time: the counts stop at the bounds the
// settings have everywhere else (the flags', the route's), never past them
// and never wrapping to a negative value.
TEST(ApplyRemedyToSettings, RepeatedRoundsStopAtEachSettingsOwnBound) {
  rules::RemedySizes sizes;
  sizes.expansions_multiplier = 64;
  sizes.passes_multiplier = 64;
  ProductSettings settings;
  // At 64 times a round, 250000 becomes 16000000, then 1024000000, and the third product,
  // 65536000000, no longer fits in 32 bits. The passes go beyond 32 in the first round already, at
  // 3 x 64 = 192. The remaining rounds show that a value at its bound stays there.
  settings.maximum_expansions = 250000;
  settings.routing_passes = 3;
  for (int round = 0; round < 6; ++round) {
    ApplyRemedyToSettings(settings, RemedyFor(routing::RemedySetting::Expansions), sizes);
    ApplyRemedyToSettings(settings, RemedyFor(routing::RemedySetting::RoutingPasses), sizes);
  }
  EXPECT_EQ(settings.maximum_expansions, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(settings.routing_passes, 32);
  settings.maximum_access_rings = 31;
  ApplyRemedyToSettings(settings, RemedyFor(routing::RemedySetting::AccessRings), sizes);
  EXPECT_EQ(settings.maximum_access_rings, 32);
  // A count that starts above the bound is brought down to 32. So near the 32-bit maximum, even
  // doubling it in that type would overflow before any comparison with the bound.
  settings.maximum_access_rings = std::numeric_limits<std::int32_t>::max() - 1;
  ApplyRemedyToSettings(settings, RemedyFor(routing::RemedySetting::AccessRings), sizes);
  EXPECT_EQ(settings.maximum_access_rings, 32);
}

}  // namespace
}  // namespace router::app
