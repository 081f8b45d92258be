/*
 * Checks how one beam step derives its options from a variant number, and that the step with
 * variant 0 lays the same copper as the plain combined route. The first test looks at the options
 * alone; the second routes a board both ways and compares the results as canonical text.
 */
#include "app/runs/beam_step.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app/runs/combined_options.h"
#include "board_command_support.h"
#include "pipeline/combined_route.h"
#include "pipeline/copper_text.h"

namespace router::app {
namespace {

// Turns the later stages on, so that a step can be seen both keeping them and switching them off.
pipeline::CombinedRoutingOptions Staged() {
  pipeline::CombinedRoutingOptions options;
  options.hand_over_residue = true;
  options.shove = true;
  options.rip_up = true;
  options.net_order = routing::TreeNetOrder::ShortestFirst;
  options.seed = 10;
  return options;
}

TEST(BeamStepOptionsTest, TheVariantPicksTheOrderAndSeedAndGridOnlyTurnsTheLaterStagesOff) {
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    bool grid_only;
    std::uint64_t variant;
    std::uint64_t seed;
    routing::TreeNetOrder order;
    std::uint64_t used_seed;
  };
  // Variants above 0 shuffle with the given seed plus the variant: 10 + 3 is 13, and the top value
  // plus 2 is 1. Variant 0 ignores the given 99.
  const Case cases[] = {
      {false, 0, 99, routing::TreeNetOrder::ShortestFirst, 10},  // variant 0: the options' own order and seed
      {true, 3, 10, routing::TreeNetOrder::SeededShuffle, 13},
      {false, 2, kTop, routing::TreeNetOrder::SeededShuffle, 1},  // wraps past the top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "variant " << c.variant << " seed " << c.seed);
    const pipeline::CombinedRoutingOptions step = BeamStepOptions(Staged(), c.grid_only, c.variant, c.seed, {});
    EXPECT_EQ(step.net_order, c.order);
    EXPECT_EQ(step.seed, c.used_seed);
    EXPECT_EQ(step.hand_over_residue, !c.grid_only);
    EXPECT_EQ(step.shove, !c.grid_only);
    EXPECT_EQ(step.rip_up, !c.grid_only);
  }
}

class BeamStepTest : public BoardCommandTest {};

TEST_F(BeamStepTest, VariantZeroIsThePlainCombinedRouteAndTheRecorderSeesTheGridStage) {
  const BoardCliOptions cli = Command({});
  Board board = ReadBoard();
  board.RebuildDerivedData();
  std::ostringstream out;
  std::ostringstream err;
  const auto options = CombinedOptionsFor(cli, board, out, err);
  ASSERT_TRUE(options.has_value()) << err.str();

  std::vector<std::string> recorded;
  const auto record = [&](std::string_view stage, const Board&) { recorded.emplace_back(stage); };
  // The seed of 77 must have no effect, because variant 0 keeps the seed in the options.
  const pipeline::RoutedBoard routed = BeamStep(*options, board, false, 0, 77, record);
  const Board& stepped = routed.RoutedBoardData();
  const Board plain = pipeline::RouteBoardCombined(board, *options).board;
  EXPECT_EQ(pipeline::CanonicalCopper(stepped, board), pipeline::CanonicalCopper(plain, board));
  // Without this, two routes that laid nothing would count as equal.
  EXPECT_FALSE(pipeline::CanonicalCopper(stepped, board).empty());
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.front(), "grid");
}

}  // namespace
}  // namespace router::app
