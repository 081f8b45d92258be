/*
 * Pins down how counted refusal codes become advice and how that advice changes a RoutingConfig.
 * Codes, a config and an AttemptHistory go into DiagnoseRefusalCodes, and the tests compare the
 * remedies, their order, the totals and the summary text; DiagnoseRefusals reaches the same advice
 * from a route result's issue list. ApplyRemedy is checked on hand-made remedies and returns the
 * adjusted config. NetsWorthPouring stands apart from that chain and ranks the nets of a result by
 * failed branches.
 */
#include "routing/escape/settings_advice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "escape_boards.h"

namespace router::routing {
namespace {

using Codes = std::vector<std::pair<std::string, std::uint64_t>>;

// One code yields two remedies, the cheap one first: the rings double from 4 to 8, and the grid
// step halves from 500000 nm to 250000 nm.
TEST(DiagnoseRefusalCodes, BlockedTerminalsGetRingsThenAFinerGrid) {
  RoutingConfig config;
  config.terminal_access_rings = 4;
  config.grid_step = 500000;
  const SettingsDiagnosis diagnosis =
      DiagnoseRefusalCodes({{"ROUTING_TERMINAL_ACCESS_BLOCKED", 3}}, config, AttemptHistory{});
  ASSERT_EQ(diagnosis.remedies.size(), 2u);
  const Remedy& rings = diagnosis.remedies[0];
  EXPECT_EQ(rings.setting, RemedySetting::AccessRings);
  EXPECT_EQ(rings.change, "Terminal access rings 4 to 8");
  EXPECT_EQ(rings.explanation,
            "3 pads could not be reached from the grid. Looking further out costs nothing on a connection that "
            "already routes, so this is the cheap one to try first.");
  EXPECT_EQ(rings.refusals, 3u);
  EXPECT_TRUE(rings.automatic);
  const Remedy& grid = diagnosis.remedies[1];
  EXPECT_EQ(grid.setting, RemedySetting::GridStep);
  EXPECT_EQ(grid.change, "Grid step 0.5 mm to 0.25 mm");
  // A match at position 0 makes this a prefix check, so the rest of the sentence may be reworded
  // without breaking the test.
  EXPECT_EQ(grid.explanation.rfind("The same 3 refusals. A lattice cannot land", 0), 0u);
  EXPECT_EQ(grid.refusals, 3u);
  EXPECT_TRUE(grid.automatic);
  // Both remedies carry the same 3 refusals, yet the total is 3 and not 6, so it must not be built
  // by adding up the remedies.
  EXPECT_EQ(diagnosis.refusals, 3u);
  EXPECT_EQ(diagnosis.unreached, 0u);
  EXPECT_TRUE(diagnosis.AnythingAutomatic());
  EXPECT_EQ(diagnosis.summary, "Every refusal has a remedy below. Worth another run.");

  const SettingsDiagnosis one = DiagnoseRefusalCodes({{"ROUTING_TERMINAL_ACCESS_BLOCKED", 1}}, config, {});
  EXPECT_EQ(one.remedies[0].explanation.rfind("1 pad could not", 0), 0u);
  EXPECT_EQ(one.remedies[1].explanation.rfind("The same 1 refusal. ", 0), 0u);
}

TEST(DiagnoseRefusalCodes, SummariesAndOrder) {
  RoutingConfig config;
  config.maximum_expansions = 250000;
  // Of the 7 refusals, the 5 without a path are past help and the 2 that ran out of budget still
  // have a remedy.
  const std::string congestion =
      "2 of 7 refusal(s) have a remedy below; the rest are congestion and will still be there afterwards.";
  struct Case {
    const char* name;
    Codes codes;
    // The first number is the passes already run, the second the latest attempts without
    // improvement: {1, 0} advises 1 to 8 passes, {3, 1} advises 3 to 12, and {5, 3} advises no
    // further passes.
    AttemptHistory history;
    // Expected in display order. A remedy that can help comes before the unreached entry even when
    // it covers fewer refusals, as 2 before 5 in "reordering stopped".
    std::vector<std::string> changes;
    std::uint64_t refusals;
    // Not the sole basis of the summary: the layer case has 0 unreached, as a remedy is listed,
    // but still reads as out of this panel's reach.
    std::uint64_t unreached;
    std::string summary;
  };
  // Cancelled and disconnected codes are left out of the totals, so 4 + 9 of them count as 0
  // refusals. A code listed twice is merged into one remedy with 2 + 3 = 5 refusals.
  const Case cases[] = {
      {"nothing", {}, {}, {}, 0, 0, "Nothing was refused. There is nothing here to fix."},
      {"ignored codes",
       {{"ROUTING_CANCELLED", 4}, {"ROUTING_TERMINALS_DISCONNECTED", 9}},
       {},
       {},
       0,
       0,
       "Nothing was refused. There is nothing here to fix."},
      {"layer",
       {{"ROUTING_LAYER_NOT_ENABLED", 2}},
       {},
       {"Enable the copper layer those pads are on"},
       2,
       0,
       "No setting in this panel reaches any of these 2 refusal(s). Routing again with different numbers will spend "
       "the same minutes and come back with the same board."},
      {"reordering pays",
       {{"ROUTING_NO_PATH", 5}, {"ROUTING_EXPANSION_BUDGET_EXHAUSTED", 2}},
       {1, 0},
       {"Routing passes 1 to 8", "Max expansions 250000 to 1000000"},
       7,
       0,
       "Every refusal has a remedy below. Worth another run."},
      {"reordering stopped",
       {{"ROUTING_NO_PATH", 5}, {"ROUTING_EXPANSION_BUDGET_EXHAUSTED", 2}},
       {5, 3},
       {"Max expansions 250000 to 1000000", "Nothing here reaches this any more"},
       7,
       5,
       congestion},
      {"more passes",
       {{"ROUTING_NO_PATH", 1}},
       {3, 1},
       {"Routing passes 3 to 12"},
       1,
       0,
       "Every refusal has a remedy below. Worth another run."},
      {"unknown, added up",
       {{"ROUTING_ODD", 2}, {"ROUTING_ODD", 3}},
       {},
       {"No remedy known for ROUTING_ODD"},
       5,
       5,
       "No setting in this panel reaches any of these 5 refusal(s). Routing again with different numbers will spend "
       "the same minutes and come back with the same board."},
  };
  for (const Case& c : cases) {
    const SettingsDiagnosis diagnosis = DiagnoseRefusalCodes(c.codes, config, c.history);
    std::vector<std::string> changes;
    for (const Remedy& remedy : diagnosis.remedies) changes.push_back(remedy.change);
    EXPECT_EQ(changes, c.changes) << c.name;
    EXPECT_EQ(diagnosis.refusals, c.refusals) << c.name;
    EXPECT_EQ(diagnosis.unreached, c.unreached) << c.name;
    EXPECT_EQ(diagnosis.summary, c.summary) << c.name;
  }

  const SettingsDiagnosis stopped =
      DiagnoseRefusalCodes({{"ROUTING_NO_PATH", 5}, {"ROUTING_EXPANSION_BUDGET_EXHAUSTED", 2}}, config, {5, 3});
  const Remedy& last = stopped.remedies.back();
  EXPECT_TRUE(last.unreached);
  EXPECT_FALSE(last.automatic);
  EXPECT_EQ(last.refusals, 5u);
  EXPECT_NE(last.explanation.find("the last 3 attempts did not improve on the best"), std::string::npos);
  const SettingsDiagnosis unknown = DiagnoseRefusalCodes({{"ROUTING_ODD", 1}}, config, {});
  EXPECT_EQ(unknown.remedies[0].explanation, "1 refusal carrying a code this advice has not been taught to read.");
}

TEST(DiagnoseRefusals, CountsTheResultsIssues) {
  MazeTreeRouteResult result;
  // The two ROUTING_NO_PATH issues are not adjacent and differ in their second field, but still
  // fold into one remedy with 2 refusals.
  result.issues = {{"ROUTING_NO_PATH", "a"}, {"ROUTING_LAYER_NOT_ENABLED", "b"}, {"ROUTING_NO_PATH", "c"}};
  const SettingsDiagnosis diagnosis = DiagnoseRefusals(result, RoutingConfig{}, AttemptHistory{});
  ASSERT_EQ(diagnosis.remedies.size(), 2u);
  EXPECT_EQ(diagnosis.remedies[0].setting, RemedySetting::RoutingPasses);
  EXPECT_EQ(diagnosis.remedies[0].refusals, 2u);
  EXPECT_EQ(diagnosis.remedies[1].setting, RemedySetting::EnableLayer);
  EXPECT_EQ(diagnosis.refusals, 3u);
}

TEST(ApplyRemedy, StepsRingsAndBudgets) {
  // The texts stay empty, which shows that the new value is computed from the config and the
  // setting, not read back from wording such as "4 to 8".
  const auto remedy = [](RemedySetting setting, bool automatic) {
    return Remedy{setting, "", "", 1, automatic, false};
  };
  struct GridCase {
    std::int64_t step;
    std::int64_t applied;
  };
  // A step below 2000 nm is kept: halving it would need a lattice finer than
  // 1000 nm, and raising it to 1000 nm would make the search coarser.
  const GridCase steps[] = {{500000, 250000}, {2000, 1000}, {2001, 1000}, {1999, 1999}, {800, 800}, {1, 1}};
  // Halving is integer division, so 2001 gives 1000, the finest step a remedy may set.
  for (const GridCase& c : steps) {
    RoutingConfig config;
    config.grid_step = c.step;
    EXPECT_EQ(ApplyRemedy(config, remedy(RemedySetting::GridStep, true)).grid_step, c.applied) << c.step;
    // A remedy not marked automatic must leave the config as it was.
    EXPECT_EQ(ApplyRemedy(config, remedy(RemedySetting::GridStep, false)).grid_step, c.step) << c.step;
  }

  RoutingConfig config;
  config.terminal_access_rings = 4;
  config.maximum_expansions = 250000;
  EXPECT_EQ(ApplyRemedy(config, remedy(RemedySetting::AccessRings, true)).terminal_access_rings, 8u);
  EXPECT_EQ(ApplyRemedy(config, remedy(RemedySetting::Expansions, true)).maximum_expansions, 1000000u);
  // The passes remedy is automatic too, but it must not disturb the grid step or the expansion
  // budget.
  const RoutingConfig passes = ApplyRemedy(config, remedy(RemedySetting::RoutingPasses, true));
  EXPECT_EQ(passes.grid_step, config.grid_step);
  EXPECT_EQ(passes.maximum_expansions, config.maximum_expansions);

  // Budgets saturate instead of wrapping round to small numbers.
  config.maximum_expansions = std::numeric_limits<std::uint64_t>::max() / 2;
  // Wrapped 64-bit products would not look small here: (2^63 - 1) * 4 and (2^64 - 2) * 2 both come
  // out 3 below the maximum. The exact comparison is what tells saturation from wrapping.
  config.terminal_access_rings = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(ApplyRemedy(config, remedy(RemedySetting::Expansions, true)).maximum_expansions,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ApplyRemedy(config, remedy(RemedySetting::AccessRings, true)).terminal_access_rings,
            std::numeric_limits<std::uint64_t>::max());
}

TEST(NetsWorthPouring, MostFailedBranchesFirst) {
  Board board = escape_boards::BlankBoard(10, 10);
  for (int i = 1; i <= 9; ++i) escape_boards::AddNet(board, "N" + std::to_string(i));
  // Resizing fills the lists with default entries, which is enough because the ranking depends on
  // how many there are.
  const auto record = [](std::int32_t net, std::size_t terminals, std::size_t failed) {
    NetTreeRouteRecord r;
    r.intent.net_id = net;
    r.intent.terminals.resize(terminals);
    r.failed_branches.resize(failed);
    return r;
  };
  MazeTreeRouteResult result;
  // Nets 7 and 3 tie at 5 failed branches and are given in reverse, so the lower id has to win.
  // Net 4 has no failure, and net 42 does not exist on the board, hence its fallback name "net
  // 42".
  result.nets = {record(7, 6, 5), record(3, 6, 5), record(9, 9, 8), record(4, 5, 0), record(2, 3, 2), record(42, 4, 1)};
  const auto nets = [&](std::uint64_t least) {
    std::vector<std::int32_t> order;
    for (const PourCandidate& candidate : NetsWorthPouring(board, result, least)) order.push_back(candidate.net);
    return order;
  };
  // The limit applies to terminals, not failures: at 4, net 2 with 3 terminals drops out, while
  // net 42 stays with 4 terminals and a single failure.
  EXPECT_EQ(nets(4), (std::vector<std::int32_t>{9, 3, 7, 42}));
  EXPECT_EQ(nets(3), (std::vector<std::int32_t>{9, 3, 7, 2, 42}));
  // Even with no lower limit, net 4 stays out because none of its branches failed.
  EXPECT_EQ(nets(0), (std::vector<std::int32_t>{9, 3, 7, 2, 42}));
  const std::vector<PourCandidate> all = NetsWorthPouring(board, result, 0);
  EXPECT_EQ(all[0].name, "N9");
  EXPECT_EQ(all[0].terminals, 9u);
  EXPECT_EQ(all[0].failed_branches, 8u);
  EXPECT_EQ(all.back().name, "net 42");

  MazeTreeRouteResult routed;
  routed.nets = {record(1, 4, 0)};
  EXPECT_TRUE(NetsWorthPouring(board, routed, 0).empty());
}

}  // namespace
}  // namespace router::routing
