#include "pipeline/stages/hand_off_stage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_fixtures.h"
#include "routing/model/routing_model.h"

namespace router::pipeline {
namespace {

// Six two-pad nets side by side, none joined: the grid stage's residue.
struct Residue {
  CombinedRoutingOptions options;
  CombinedRoutingResult result;
  Board working;

  explicit Residue(std::uint64_t budget) {
    std::vector<Net> nets = {{0, ""}};
    std::vector<routing::fixtures::NetPads> pads;
    for (std::int32_t net = 1; net <= 6; ++net) {
      nets.push_back({net, "N" + std::to_string(net)});
      pads.push_back({net, {{5, 5 * net}, {35, 5 * net}}});
    }
    working = routing::fixtures::ThroughHoleBoard(40, 35, nets, pads);
    result.board = working;
    result.grid.config = routing::fixtures::ConfigFor(working, routing::AnglePolicy::Orthogonal);
    result.grid.config.maximum_expansions = budget;
    result.grid.comparison.emplace();
    result.connections_wanted = 6;
    result.after_grid = 0;
    result.connections_final = 0;
  }

  std::uint64_t Run() {
    StageContext context{options, result, working, nullptr, {}, false};
    (void)RunHandOffStage(context);
    return result.connections_final;
  }
};

// The grid stage's budget is one connection's; the topological search
// spends one budget on all it is given. What one connection's search takes
// joins every handed connection, each bringing its own.
TEST(HandOffStage, EveryHandedConnectionBringsTheGridStagesBudgetOfOne) {
  Residue probe(250000);
  ASSERT_EQ(probe.Run(), 6u) << probe.result.notes.back();
  const std::uint64_t spent = ReportOr(probe.result.hand_off).topological->search.expansions;
  Residue tight((spent + 5) / 6);
  EXPECT_EQ(tight.Run(), 6u) << tight.result.notes.back();
  EXPECT_TRUE(ReportOr(tight.result.hand_off).kept);
  EXPECT_EQ(ReportOr(tight.result.hand_off).topological->search.connections_out_of_budget, 0u);
}

}  // namespace
}  // namespace router::pipeline
