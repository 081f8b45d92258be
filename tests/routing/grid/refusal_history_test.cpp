/*
 * Charges histories with batches of refused cells and checks the cell and batch counts and the
 * per-layer step cost, down to a zero charge and a sum beyond 64 bits.
 */
#include "routing/grid/refusal_history.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace router::routing {
namespace {

TEST(RefusalHistory, ChargesCountEachCellOncePerSearch) {
  RefusalHistory history(1000);
  const RefusedCell a{{500, 500}, 0};
  const RefusedCell a_other_layer{{500, 500}, 1};
  const RefusedCell b{{1000, 500}, 0};

  // Three copies of a in one batch cost 1000, not 3000, and the same point on layer 1 counts as a
  // second cell.
  const std::vector<RefusedCell> first = {a, a, a, a_other_layer};
  history.Charge(first);
  EXPECT_EQ(history.Charges(), 1u);
  EXPECT_EQ(history.Cells(), 2u);
  EXPECT_EQ(history.StepCost(a.point, 0), 1000u);
  EXPECT_EQ(history.StepCost(a.point, 1), 1000u);

  // An empty batch leaves the charge count at 1.
  history.Charge(std::vector<RefusedCell>{});
  EXPECT_EQ(history.Charges(), 1u);

  // Only b is new, so cells go from 2 to 3, while a rises to 2 * 1000.
  const std::vector<RefusedCell> second = {b, a};
  history.Charge(second);
  EXPECT_EQ(history.Charges(), 2u);
  EXPECT_EQ(history.Cells(), 3u);
  EXPECT_EQ(history.StepCost(a.point, 0), 2000u);
  EXPECT_EQ(history.StepCost(a.point, 1), 1000u);
  EXPECT_EQ(history.StepCost(b.point, 0), 1000u);
  EXPECT_EQ(history.StepCost(b.point, 1), 0u);
  EXPECT_EQ(history.StepCost({0, 0}, 0), 0u);
}

TEST(RefusalHistory, CostFreeHistoryCountsButChargesNothing) {
  RefusalHistory history(0);
  const std::vector<RefusedCell> cells = {{{1, 2}, 0}};
  history.Charge(cells);
  history.Charge(cells);
  EXPECT_EQ(history.Cells(), 1u);
  EXPECT_EQ(history.Charges(), 2u);
  EXPECT_EQ(history.StepCost({1, 2}, 0), 0u);
}

TEST(RefusalHistory, CostSaturatesInsteadOfWrapping) {
  // The charge is 2^63, so two of them sum to 2^64, which unsigned 64-bit arithmetic would wrap to
  // 0.
  RefusalHistory history(std::numeric_limits<std::uint64_t>::max() / 2 + 1);
  const std::vector<RefusedCell> cells = {{{1, 2}, 0}};
  history.Charge(cells);
  history.Charge(cells);
  EXPECT_EQ(history.StepCost({1, 2}, 0), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace router::routing
