#include "routing/grid/refusal_history.h"

#include "core/int128.h"

#include <limits>
#include <set>
#include <tuple>

namespace router::routing {

std::size_t RefusalHistory::KeyHash::operator()(const Key& key) const noexcept {
  const std::uint64_t hash = static_cast<std::uint64_t>(key.x) * 0x9e3779b97f4a7c15ull ^
                             static_cast<std::uint64_t>(key.y) * 0xc2b2ae3d27d4eb4full ^
                             static_cast<std::uint64_t>(key.layer) * 0x165667b19e3779f9ull;
  return static_cast<std::size_t>(hash);
}

RefusalHistory::RefusalHistory(std::uint64_t cost_per_count) : cost_per_count_(cost_per_count) {}

void RefusalHistory::Charge(std::span<const RefusedCell> cells) {
  // A search may refuse the same target many times over; one search still
  // counts as one refusal of the cell.
  std::set<std::tuple<std::int64_t, std::int64_t, RoutingLayer>> seen;
  bool counted = false;
  for (const RefusedCell& cell : cells) {
    if (!seen.emplace(cell.point.x, cell.point.y, cell.layer).second) continue;
    ++cells_[Key{cell.point.x, cell.point.y, cell.layer}];
    counted = true;
  }
  if (counted) ++charges_;
}

std::uint64_t RefusalHistory::StepCost(Point point, RoutingLayer layer) const {
  if (cost_per_count_ == 0 || cells_.empty()) return 0;
  const auto found = cells_.find(Key{point.x, point.y, layer});
  if (found == cells_.end()) return 0;
  // Saturates: a wrapped product would make the most contested cell the cheapest.
  const UInt128 cost = UInt128{cost_per_count_} * found->second;
  return cost > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(cost);
}

}  // namespace router::routing
