/*
 * Checks the way from a board and its options to a routing result. The first tests look at the
 * configuration built from board, options and declarations, and at the net rules taken from a
 * project's classes, without routing anything. The last ones run the whole route on small boards
 * and check what a refused board still reports, which candidate is selected and that the search
 * log is filled. Sizes are in nanometres, except in the calls that build through-hole boards.
 */
#include "pipeline/board_routing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../routing/board_fixtures.h"
#include "pipeline_test_support.h"
#include "routing/tree/search_chain.h"
#include "rules/rule_registry.h"

namespace router::pipeline {
namespace {

using testing::BoardWithNets;
using testing::ProjectWithClasses;

// Two rows of surface pads `pitch` apart, `count` pads in all.
Footprint Package(std::string reference, std::int64_t count, std::int64_t pitch) {
  // Even indices go to the left row and odd ones to the right, and i / 2 gives the place in the
  // row: pads 0 and 1 lie at height 0, pads 2 and 3 at one pitch. Pads are half a pitch high, so
  // neighbours in a row do not touch.
  Footprint footprint;
  footprint.reference = std::move(reference);
  for (std::int64_t i = 0; i < count; ++i) {
    Pad pad;
    pad.number = std::to_string(i + 1);
    pad.type = "smd";
    pad.shape = "rect";
    pad.position = {(i % 2 == 0 ? -1 : 1) * 3000000, (i / 2) * pitch};
    pad.size = {1500000, pitch / 2};
    pad.layers = {"F.Cu"};
    footprint.pads.push_back(pad);
  }
  return footprint;
}

// B.Cu has the id 31 but is fourth in the list, so a mix-up of layer ids and stackup positions
// would show.
Board FourLayerBoard() {
  Board board = BoardWithNets({"A"});
  board.layers = {{0, "F.Cu", true}, {1, "In1.Cu", true}, {2, "In2.Cu", true}, {31, "B.Cu", true}};
  return board;
}

TEST(NativeRoutingConfiguration, DefaultsOnATwoLayerBoard) {
  const routing::RoutingConfig config = BuildNativeRoutingConfig(BoardWithNets({"A"}), BoardRoutingOptions{});
  EXPECT_EQ(config.grid_step, 500000);
  EXPECT_EQ(config.trace_width, 250000);
  EXPECT_EQ(config.clearance, 250000);
  EXPECT_EQ(config.via_diameter, 800000);
  EXPECT_EQ(config.via_drill, 400000);
  EXPECT_EQ(config.output_quantum, 1);
  ASSERT_EQ(config.stackup.Count(), 2u);
  EXPECT_TRUE(config.stackup.Enabled(0) && config.stackup.Enabled(1));
  EXPECT_TRUE(config.surface_pads_block_search);
}

TEST(NativeRoutingConfiguration, GridStepFromTheBoardsPackages) {
  struct Case {
    const char* name;
    std::vector<Footprint> footprints;
    std::int64_t step;
  };
  // The step is a quarter of the pitch, but at least 25000: 400000 gives 100000, while 80000 would
  // give 20000 and is raised. In the last case U2 with its 100 pads decides, so 500000 gives
  // 125000 although U1 is finer. Without footprints the default of 500000 stays.
  const Case cases[] = {
      {"pitch 400000", {Package("U1", 20, 400000)}, 100000},
      {"pitch 80000 stops at the least step", {Package("U1", 20, 80000)}, 25000},
      {"no footprints", {}, 500000},
      {"most pads before finer pitch", {Package("U1", 20, 400000), Package("U2", 100, 500000)}, 125000},
  };
  BoardRoutingOptions options;
  // Zero asks for a step worked out from the board; the default options carry a fixed one.
  options.grid_step_nm = 0;
  for (const Case& c : cases) {
    Board board = BoardWithNets({"A"});
    board.footprints = c.footprints;
    EXPECT_EQ(BuildNativeRoutingConfig(board, options).grid_step, c.step) << c.name;
  }
}

TEST(NativeRoutingConfiguration, QuantumLayerMaskAndSurfacePads) {
  BoardRoutingOptions options;
  const Board two = BoardWithNets({"A"});
  // A quantum of zero or less is no usable rounding step and becomes 1, the same as the default.
  for (const std::int64_t quantum : {0, -5}) {
    options.output_quantum_nm = quantum;
    EXPECT_EQ(BuildNativeRoutingConfig(two, options).output_quantum, 1) << quantum;
  }
  options.output_quantum_nm = 1000;
  EXPECT_EQ(BuildNativeRoutingConfig(two, options).output_quantum, 1000);

  // The mask goes by stackup position, and layers past its end stay enabled: {1, 0} on four layers
  // turns off just the second.
  options.layers = {1, 0};
  const routing::RoutingConfig four = BuildNativeRoutingConfig(FourLayerBoard(), options);
  ASSERT_EQ(four.stackup.Count(), 4u);
  EXPECT_EQ((std::vector<bool>{four.stackup.Enabled(0), four.stackup.Enabled(1), four.stackup.Enabled(2),
                               four.stackup.Enabled(3)}),
            (std::vector<bool>{true, false, true, true}));
  // Entries beyond the board's two layers are ignored: they add no layers, and the two that count
  // are both off.
  options.layers = {0, 0, 0, 0, 0, 0};
  const routing::RoutingConfig none = BuildNativeRoutingConfig(two, options);
  EXPECT_EQ(none.stackup.Count(), 2u);
  EXPECT_EQ(none.stackup.EnabledCount(), 0u);

  // An empty mask puts no limit on the layers, so just the pad option differs from the defaults
  // that matter here.
  options.layers.clear();
  options.cross_surface_pads = true;
  EXPECT_FALSE(BuildNativeRoutingConfig(two, options).surface_pads_block_search);
}

TEST(NativeRoutingConfiguration, NegativeBudgetIsRefusedNotWrapped) {
  BoardRoutingOptions options;
  options.maximum_expansions = -1;
  const routing::RoutingConfig config = BuildNativeRoutingConfig(BoardWithNets({"A"}), options);
  // Converted to an unsigned number, -1 would become a huge budget. It is turned into 0 instead, a
  // value that the validity check refuses.
  EXPECT_EQ(config.maximum_expansions, 0u);
  EXPECT_FALSE(routing::RoutingConfigValuesValid(config));
}

TEST(NativeRoutingConfiguration, DeclarationsChangeTheConfigurationOnlyWhenSet) {
  const Board board = BoardWithNets({"A"});
  BoardRoutingOptions options;
  EXPECT_EQ(BuildNativeRoutingConfig(board, options).seed, 0u);
  auto set = std::make_shared<rules::DeclarationSet>();
  rules::Declaration seed;
  seed.id = "policy.seed";
  seed.parameters = {{"value", rules::CountValue(42)}};
  seed.source = "script:board.rules.lua:1";
  set->declarations.push_back(seed);
  options.declarations = set;
  // The same options object gave seed 0 above, so the 42 can come from the declaration alone.
  EXPECT_EQ(BuildNativeRoutingConfig(board, options).seed, 42u);
}

TEST(NetRulesFromClasses, OnlyNetsOfADefinedNonDefaultClass) {
  Board board = BoardWithNets({"A", "B", "C", "D", "E", "F", "G"});
  // A net assigned to the default class by name gets no rule, and with no rule at all the list is
  // empty instead of a row of zeros.
  const kicad::ProjectRules none = ProjectWithClasses({}, {{"A", "Default"}});
  EXPECT_TRUE(NetRulesFromClasses(board, none).empty());

  const kicad::ProjectRules project =
      ProjectWithClasses({{"Power", {}, 200000, {}, {}}}, {{"G", "Power"}, {"B", "Undefined"}});
  const std::vector<routing::NetRule> rules = NetRulesFromClasses(board, project);
  // The list is indexed by net number and has an entry for net 0, so seven nets make eight entries
  // and G is at 7. B adds no rule because its class is not defined.
  ASSERT_EQ(rules.size(), 8u);
  // The zeros stand for the values that Power leaves unset; just its 200000 is carried over.
  EXPECT_EQ(rules[7], (routing::NetRule{0, 200000, 0, 0}));
  EXPECT_EQ(NetsWithOwnRules(rules), 1u);

  // A project without a class called "Default" takes its first class as the
  // default one: its nets keep the run's defaults.
  kicad::ProjectRules first_is_default = project;
  first_is_default.net_classes.erase(first_is_default.net_classes.begin());
  first_is_default.default_class = "Power";
  // Power is the default class now, so even G, which had the one rule above, gets none.
  EXPECT_TRUE(NetRulesFromClasses(board, first_is_default).empty());
}

}  // namespace
}  // namespace router::pipeline

namespace router::pipeline {
namespace {

using routing::fixtures::kMm;

TEST(NativeBoardRoute, RefusedBoardKeepsItsConfigurationAndEveryCode) {
  BoardRoutingOptions options;
  options.layers = {0, 0};  // no layer left, on a board without an outline
  const BoardRoutingResult result = RouteNativeBoard(BoardWithNets({"A"}), options);
  EXPECT_FALSE(result.Routed());
  EXPECT_EQ(result.Selected(), nullptr);
  // Both reasons are listed, so a user can mend the board in one go instead of meeting the second
  // after solving the first.
  EXPECT_EQ(result.blocking_codes, (std::vector<std::string>{"ROUTING_NO_LAYER_ENABLED", "ROUTING_OUTLINE_MISSING"}));
  ASSERT_EQ(result.capabilities.issues.size(), 2u);
  // The configuration is filled in although nothing was routed, so a caller can show which
  // settings were refused.
  EXPECT_EQ(result.config.grid_step, 500000);
  EXPECT_EQ(result.config.stackup.Count(), 2u);
  EXPECT_EQ(result.stages.routing_passes, 1u);
}

TEST(NativeBoardRoute, RoutesAndSelectsWhatTheComparisonKeeps) {
  const Board board = routing::fixtures::ThroughHoleBoard(
      20, 10, {{0, ""}, {1, "A"}}, {{1, {{3, 5}, {17, 5}}}});
  BoardRoutingOptions options;
  options.final_45_pass = false;
  const BoardRoutingResult result = RouteNativeBoard(board, options);  // no trace context: emits nothing
  ASSERT_TRUE(result.Routed());
  EXPECT_TRUE(result.blocking_codes.empty());
  // Compares addresses: Selected() must point at the comparison's own candidate, not at a copy or
  // at the one that lost.
  EXPECT_EQ(result.Selected(), &result.comparison->Selected());
  EXPECT_EQ(result.Selected()->routed_nets, 1u);
  EXPECT_FALSE(result.Selected()->preview.segments.empty());
}

// The log a bound is worked out from reaches the grid's run through the
// configuration's rule records, which carry no pointer of their own.
TEST(NativeBoardRoute, OnOneWorkerTheSearchChainLogHoldsTheGridsSearches) {
  const Board board = routing::fixtures::ThroughHoleBoard(
      20, 10, {{0, ""}, {1, "A"}}, {{1, {{3, 5}, {17, 5}}}});
  // Options and configuration hold a plain pointer to this log, so it has to outlive the run and
  // any later use of result.config.search_chain.
  routing::SearchChainLog log;
  BoardRoutingOptions options;
  options.final_45_pass = false;
  options.net_workers = 1;
  options.search_chain = &log;
  const BoardRoutingResult result = RouteNativeBoard(board, options);
  ASSERT_TRUE(result.Routed());
  EXPECT_EQ(result.config.search_chain, &log);
  const routing::SearchChainBound bound = routing::BoundSearchChain(log);
  // The bound counts searches from the log and the candidate keeps its own count, so a search left
  // out of either shows as a difference. The check below rules out that both are zero.
  EXPECT_EQ(bound.searches, result.Selected()->searched_here.searches);
  EXPECT_GE(bound.searches, 1u);
}

}  // namespace
}  // namespace router::pipeline
