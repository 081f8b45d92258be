/*
 * Turns a net order into its text and back through one table indexed by the enum's integer value,
 * so the table must keep the enum's order.
 */
#include "routing/model/tree_policy.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace router::routing {

namespace {

constexpr std::array<std::string_view, 7> kTreeNetOrderNames = {
    "ascending-id",         "descending-id",      "most-terminals-first", "fewest-terminals-first",
    "bounding-box-rules",   "shortest-first",     "seeded-shuffle",
};

}  // namespace

std::string_view TreeNetOrderName(TreeNetOrder order) {
  const auto value = static_cast<std::int32_t>(order);
  // A stored value may lie outside the list: -1 and 7 both read "unknown". The sign is tested
  // before the cast to an unsigned index.
  if (value < 0 || static_cast<std::size_t>(value) >= kTreeNetOrderNames.size()) return "unknown";
  return kTreeNetOrderNames[static_cast<std::size_t>(value)];
}

std::optional<TreeNetOrder> TreeNetOrderFromName(std::string_view name) {
  for (std::size_t i = 0; i < kTreeNetOrderNames.size(); ++i) {
    if (kTreeNetOrderNames[i] == name) return static_cast<TreeNetOrder>(i);
  }
  return std::nullopt;
}

}  // namespace router::routing
