/*
 * Pins the numbers and texts of the tree net orders in both directions, and the values a
 * default-constructed routing policy starts with. The integers 0 to 6 are written out rather than
 * taken from the enumerators, so renumbering or renaming one fails here.
 */
#include "routing/maze_tree_router.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace router::routing {
namespace {

TEST(TreeNetOrder, NamesReadBackAndUnknownValuesHaveNoOrder) {
  struct Case {
    std::int32_t value;
    std::string_view name;
  };
  const Case cases[] = {
      {0, "ascending-id"},       {1, "descending-id"},  {2, "most-terminals-first"},
      {3, "fewest-terminals-first"}, {4, "bounding-box-rules"}, {5, "shortest-first"},
      {6, "seeded-shuffle"},
  };
  for (const Case& c : cases) {
    const auto order = static_cast<TreeNetOrder>(c.value);
    EXPECT_EQ(TreeNetOrderName(order), c.name) << c.value;
    EXPECT_EQ(TreeNetOrderFromName(c.name), order) << c.name;
  }
  for (const std::int32_t value : {7, -1, 1000}) {
    EXPECT_EQ(TreeNetOrderName(static_cast<TreeNetOrder>(value)), "unknown") << value;
  }
  // Reading is exact: a capital letter, a trailing space or a mere prefix misses. The fallback
  // text "unknown" must not read back as an order either.
  for (const std::string_view text : {"unknown", "", "Ascending-id", "ascending-id ", "ascending"}) {
    EXPECT_FALSE(TreeNetOrderFromName(text).has_value()) << '"' << text << '"';
  }
}

TEST(TreeRoutingPolicy, DefaultRoutesAllNetsInAscendingOrderAsSpanningTrees) {
  const TreeRoutingPolicy policy;
  EXPECT_EQ(policy.net_order, TreeNetOrder::AscendingId);
  EXPECT_FALSE(policy.cleanup_45);
  EXPECT_TRUE(policy.leading_net_ids.empty());
  EXPECT_EQ(policy.tree_gamma, 0u);
  EXPECT_TRUE(policy.net_ids.empty());
  EXPECT_TRUE(policy.tidy_copper);
}

}  // namespace
}  // namespace router::routing
