/*
 * Checks the catalogue that describes which method the router uses at each of its stages.
 * SelectStages reads the configuration, the tree policy and the run's inputs and condenses them
 * into a RouterStageSelection, with one method number per stage plus a few parameters.
 * StageMethodName and StageMethodDetail turn that selection into text. Mode 1 picks the
 * topological pipeline, which ignores many of the options the grid pipeline obeys. Out-of-range
 * stages and method numbers give fixed fallback text.
 */
#include "routing/model/stage_methods.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace router::routing {
namespace {

TEST(StageMethods, StagesWalkInCatalogueOrderWithNamesAndQuestions) {
  struct Case {
    std::string_view name;
    std::string_view question;
  };
  const Case cases[] = {
      {"instance-analysis", "Is this routable, and what shape is it?"},
      {"space-decomposition", "What are the regions and corridors?"},
      {"net-decomposition", "How does a multi-pin net become two-pin connections?"},
      {"ordering", "Which connection is committed first?"},
      {"pad-escape", "How does a trace leave a pad in a dense field?"},
      {"path-search", "How is one connection routed?"},
      {"layer-and-via", "Which layer, and where does the via go?"},
      {"repair", "What happens to what failed?"},
  };
  // This has to stop the test on a mismatch, because the loop uses the same index for both arrays.
  ASSERT_EQ(kRouterStages.size(), std::size(cases));
  for (std::size_t i = 0; i < kRouterStages.size(); ++i) {
    // The number of a stage equals its place in the walk, so reordering either the enumerators or
    // the array alone fails here.
    EXPECT_EQ(static_cast<std::int32_t>(kRouterStages[i]), static_cast<std::int32_t>(i));
    EXPECT_EQ(RouterStageName(kRouterStages[i]), cases[i].name);
    EXPECT_EQ(RouterStageQuestion(kRouterStages[i]), cases[i].question);
  }
  // 8 is the first number after the last stage. A bad stage still gets a printable name, while its
  // question is empty.
  for (const std::int32_t value : {8, 100, -1}) {
    EXPECT_EQ(RouterStageName(static_cast<RouterStage>(value)), "unknown") << value;
    EXPECT_EQ(RouterStageQuestion(static_cast<RouterStage>(value)), "") << value;
  }
}

TEST(StageMethods, MethodNamesByStageAndUnlistedValuesAreUnknown) {
  struct Case {
    RouterStage stage;
    std::int32_t value;
    std::string_view name;
  };
  // Method numbers are counted separately for each stage: 1 means a different method in each one,
  // and 2 is a real repair method but unknown for instance analysis. Ordering runs up to 9, so 10
  // and -1 test both sides of its range.
  const Case cases[] = {
      {RouterStage::InstanceAnalysis, 1, "pad-gaps-and-channel"},
      {RouterStage::InstanceAnalysis, 2, "unknown"},
      {RouterStage::SpaceDecomposition, 1, "free-space-visibility"},
      {RouterStage::NetDecomposition, 0, "minimum-spanning-tree"},
      // The catalogue's ordering names are its own, not the tree router's
      // "ascending-id" family.
      {RouterStage::Ordering, 0, "ascending-net-id"},
      {RouterStage::Ordering, 1, "descending-net-id"},
      {RouterStage::Ordering, 6, "seeded-shuffle"},
      {RouterStage::Ordering, 7, "explicit-order"},
      {RouterStage::Ordering, 9, "fewest-vias-first"},
      {RouterStage::Ordering, 10, "unknown"},
      {RouterStage::Ordering, -1, "unknown"},
      {RouterStage::PadEscape, 1, "pad-centre-terminal"},
      {RouterStage::PathSearch, 1, "pattern-then-a-star-maze"},
      {RouterStage::PathSearch, 3, "unknown"},
      {RouterStage::LayerAndVia, 1, "search-then-constrained-via-minimisation"},
      {RouterStage::Repair, 2, "detour-then-free-space-path"},
      {RouterStage::Repair, 3, "unknown"},
  };
  for (const Case& c : cases) {
    // A fresh selection per row keeps a number set for one stage from leaking into the next row.
    RouterStageSelection selection;
    // Each stage has its own field in the selection, so the number must be written to the one that
    // StageMethodName reads for that stage. A new stage needs a case here, or its rows would test
    // the default value.
    switch (c.stage) {
      case RouterStage::InstanceAnalysis: selection.instance_analysis = c.value; break;
      case RouterStage::SpaceDecomposition: selection.space_decomposition = c.value; break;
      case RouterStage::NetDecomposition: selection.net_decomposition = c.value; break;
      case RouterStage::Ordering: selection.ordering = c.value; break;
      case RouterStage::PadEscape: selection.pad_escape = c.value; break;
      case RouterStage::PathSearch: selection.path_search = c.value; break;
      case RouterStage::LayerAndVia: selection.layer_and_via = c.value; break;
      case RouterStage::Repair: selection.repair = c.value; break;
    }
    EXPECT_EQ(StageMethodName(selection, c.stage), c.name) << RouterStageName(c.stage) << " " << c.value;
  }
  // Here the stage itself is outside the catalogue, so no field can be consulted.
  EXPECT_EQ(StageMethodName(RouterStageSelection{}, static_cast<RouterStage>(8)), "unknown");
  EXPECT_EQ(StageMethodDetail(RouterStageSelection{}, static_cast<RouterStage>(8)), "");
}

TEST(StageMethods, GridPipelineDetailsFollowTheConfigurationAndPolicy) {
  struct Case {
    const char* label;
    std::uint32_t gamma;
    std::uint64_t passes;
    std::uint64_t retries;
    std::string_view net_method;
    std::string net_detail;
    std::string ordering_detail;
    std::string_view repair_method;
    std::string repair_detail;
  };
  // A gamma of 0 is named as a plain spanning tree without detail; a larger one becomes
  // prim-dijkstra, with the value shown out of 1000. The pass count is mentioned from two passes
  // up, which is why one pass and zero passes both leave the ordering detail empty. Retries set
  // the repair text: 0 gives none, 1 gives "1 rung" and 2 gives "2 rungs".
  const Case cases[] = {
      {"gamma 250, three passes, one retry", 250, 3, 1, "prim-dijkstra", "gamma 250/1000",
       "3 passes, failures first after the first", "finer-grid-retry", "1 rung"},
      {"gamma 0, one pass, two retries", 0, 1, 2, "minimum-spanning-tree", "", "", "finer-grid-retry", "2 rungs"},
      {"no retries, zero passes read as one", 1000, 0, 0, "prim-dijkstra", "gamma 1000/1000", "", "none", ""},
  };
  for (const Case& c : cases) {
    RoutingConfig config;
    config.fine_grid_retries = c.retries;
    TreeRoutingPolicy policy;
    policy.tree_gamma = c.gamma;
    // The mode keeps its default, which selects the grid pipeline.
    StageSelectionInputs inputs;
    inputs.routing_passes = c.passes;
    const RouterStageSelection s = SelectStages(config, policy, inputs);
    EXPECT_EQ(StageMethodName(s, RouterStage::NetDecomposition), c.net_method) << c.label;
    EXPECT_EQ(StageMethodDetail(s, RouterStage::NetDecomposition), c.net_detail) << c.label;
    EXPECT_EQ(StageMethodDetail(s, RouterStage::Ordering), c.ordering_detail) << c.label;
    EXPECT_EQ(StageMethodName(s, RouterStage::Repair), c.repair_method) << c.label;
    EXPECT_EQ(StageMethodDetail(s, RouterStage::Repair), c.repair_detail) << c.label;
    // A request for zero passes is raised to one, so code reading the selection can count on at
    // least one pass.
    EXPECT_GE(s.routing_passes, 1u) << c.label;
  }

  // The remaining grid stages are checked together, since each reads a different option and they
  // do not interfere.
  RoutingConfig config;
  config.terminal_access_rings = 6;
  config.pattern_routing = true;
  StageSelectionInputs inputs;
  inputs.minimise_vias = true;
  inputs.instance_analysis = true;
  const RouterStageSelection s = SelectStages(config, TreeRoutingPolicy{}, inputs);
  EXPECT_EQ(StageMethodName(s, RouterStage::InstanceAnalysis), "pad-gaps-and-channel");
  EXPECT_EQ(StageMethodName(s, RouterStage::SpaceDecomposition), "uniform-grid");
  EXPECT_EQ(StageMethodName(s, RouterStage::PadEscape), "expanding-rings");
  EXPECT_EQ(StageMethodDetail(s, RouterStage::PadEscape), "6 rings");
  EXPECT_EQ(StageMethodName(s, RouterStage::PathSearch), "pattern-then-a-star-maze");
  EXPECT_EQ(StageMethodName(s, RouterStage::LayerAndVia), "search-then-constrained-via-minimisation");
  // These stages name a method but have no parameter to show, so their detail stays empty although
  // options were set for two of them.
  for (const RouterStage stage : {RouterStage::InstanceAnalysis, RouterStage::SpaceDecomposition,
                                  RouterStage::LayerAndVia})
    EXPECT_EQ(StageMethodDetail(s, stage), "") << RouterStageName(stage);
}

TEST(StageMethods, DiagonalSearchIsFourConnectedUnderTheOrthogonalPolicy) {
  struct Case {
    AnglePolicy policy;
    bool diagonal;
    std::string detail;
  };
  // Eight directions need both the diagonal flag and a policy that allows diagonals. The first row
  // has the flag but the orthogonal policy overrules it; the last has a permitting policy but no
  // flag.
  const Case cases[] = {
      {AnglePolicy::Orthogonal, true, "four-connected"},
      {AnglePolicy::Octilinear, true, "eight-connected"},
      {AnglePolicy::AnyAngle, true, "eight-connected"},
      {AnglePolicy::Octilinear, false, "four-connected"},
  };
  for (const Case& c : cases) {
    RoutingConfig config;
    config.angle_policy = c.policy;
    config.diagonal_search = c.diagonal;
    const RouterStageSelection s = SelectStages(config, TreeRoutingPolicy{}, StageSelectionInputs{});
    // The connectivity changes the detail and not the method, so the name is the same in all four
    // rows.
    EXPECT_EQ(StageMethodName(s, RouterStage::PathSearch), "a-star-maze");
    EXPECT_EQ(StageMethodDetail(s, RouterStage::PathSearch), c.detail)
        << AnglePolicyName(c.policy) << " diagonal " << c.diagonal;
  }
}

TEST(StageMethods, ExplicitOrderWinsAndUnlistedNetOrdersFallBackToAscending) {
  struct Case {
    std::int32_t net_order;
    bool explicit_list;
    std::string_view method;
  };
  // Policy orders and catalogue numbers are not interchangeable. 7 is explicit-order in the
  // catalogue, but as a policy order it falls back to ascending, because explicit order is chosen
  // by a non-empty list of leading nets. With such a list the order number no longer matters, not
  // even an unlisted 9.
  const Case cases[] = {
      {0, false, "ascending-net-id"},     {1, false, "descending-net-id"},
      {4, false, "bounding-box-rules"},   {6, false, "seeded-shuffle"},
      {7, false, "ascending-net-id"},     {-3, false, "ascending-net-id"},
      {0, true, "explicit-order"},        {5, true, "explicit-order"},
      {9, true, "explicit-order"},
  };
  for (const Case& c : cases) {
    TreeRoutingPolicy policy;
    // The cast lets the rows hold values outside the listed orders, such as -3.
    policy.net_order = static_cast<TreeNetOrder>(c.net_order);
    if (c.explicit_list) policy.leading_net_ids = {4, 2};
    const RouterStageSelection s = SelectStages(RoutingConfig{}, policy, StageSelectionInputs{});
    EXPECT_EQ(StageMethodName(s, RouterStage::Ordering), c.method)
        << "order " << c.net_order << " explicit " << c.explicit_list;
  }
}

TEST(StageMethods, TopologicalPipelineNamesItsOwnMethods) {
  RoutingConfig config;
  // Most of these settings would change the result in the grid pipeline: gamma 400 would name
  // prim-dijkstra, three retries would name finer-grid-retry, and the leading net would force
  // explicit-order. The checks below show that none of them reaches the topological selection. The
  // realisation order and the obstacle detour do count.
  config.realisation_order = 1;
  config.obstacle_detour = true;
  config.diagonal_search = true;
  config.angle_policy = AnglePolicy::AnyAngle;
  config.fine_grid_retries = 3;
  TreeRoutingPolicy policy;
  policy.tree_gamma = 400;
  policy.leading_net_ids = {1};
  StageSelectionInputs inputs;
  inputs.mode = 1;
  inputs.routing_passes = 4;
  inputs.minimise_vias = true;

  const RouterStageSelection s = SelectStages(config, policy, inputs);
  EXPECT_EQ(StageMethodName(s, RouterStage::InstanceAnalysis), "none");
  EXPECT_EQ(StageMethodName(s, RouterStage::SpaceDecomposition), "free-space-visibility");
  EXPECT_EQ(StageMethodName(s, RouterStage::NetDecomposition), "minimum-spanning-tree");
  EXPECT_EQ(StageMethodName(s, RouterStage::Ordering), "fewest-vias-first");
  EXPECT_EQ(StageMethodName(s, RouterStage::PadEscape), "pad-centre-terminal");
  EXPECT_EQ(StageMethodName(s, RouterStage::PathSearch), "topological-visibility");
  EXPECT_EQ(StageMethodName(s, RouterStage::LayerAndVia), "topological-assignment");
  EXPECT_EQ(StageMethodName(s, RouterStage::Repair), "detour-then-free-space-path");
  for (const RouterStage stage : kRouterStages) EXPECT_EQ(StageMethodDetail(s, stage), "") << RouterStageName(stage);
  // Diagonal search under the any-angle policy would be eight-connected on the grid; here the flag
  // stays off.
  EXPECT_FALSE(s.eight_connected);
  // Four passes were requested, but this pipeline reports one.
  EXPECT_EQ(s.routing_passes, 1u);

  // Changing just the two options that matter here moves the ordering from fewest-vias-first to
  // longest-corridor-first and switches repair off. The other settings are kept, so the difference
  // comes from these two.
  config.realisation_order = 0;
  config.obstacle_detour = false;
  const RouterStageSelection other = SelectStages(config, policy, inputs);
  EXPECT_EQ(StageMethodName(other, RouterStage::Ordering), "longest-corridor-first");
  EXPECT_EQ(StageMethodName(other, RouterStage::Repair), "none");
}

}  // namespace
}  // namespace router::routing
