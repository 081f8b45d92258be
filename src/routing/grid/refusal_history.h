#pragma once

// Grid cells where earlier searches of one run were turned away by another
// net's copper. Later searches of the same run pay extra for stepping onto
// them, so that they drift away from contested places instead of queueing
// for the same gap.
//
// Owned by the run that routes a board several times; searches only read it
// (through the configuration's non-owning pointer), and the owner charges a
// search's refused cells after that search has ended. Reads may overlap each
// other; a charge must not overlap anything.

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_model.h"

namespace router::routing {

class RefusalHistory {
 public:
  struct Key {
    std::int64_t x = 0;
    std::int64_t y = 0;
    RoutingLayer layer = 0;

    friend bool operator==(const Key&, const Key&) = default;
  };

  struct KeyHash {
    [[nodiscard]] std::size_t operator()(const Key& key) const noexcept;
  };

  explicit RefusalHistory(std::uint64_t cost_per_count);

  // One more count for every distinct (point, layer) of the span, however
  // often it is listed; counts a charge when at least one cell was counted.
  void Charge(std::span<const RefusedCell> cells);

  // cost_per_count x the cell's count (saturating); 0 for a cell never charged.
  [[nodiscard]] std::uint64_t StepCost(Point point, RoutingLayer layer) const;

  [[nodiscard]] std::uint64_t CostPerCount() const { return cost_per_count_; }
  [[nodiscard]] std::uint64_t Cells() const { return cells_.size(); }
  [[nodiscard]] std::uint64_t Charges() const { return charges_; }

 private:
  std::uint64_t cost_per_count_ = 0;
  std::unordered_map<Key, std::uint32_t, KeyHash> cells_;  // lookup only, never iterated
  std::uint64_t charges_ = 0;
};

}  // namespace router::routing
