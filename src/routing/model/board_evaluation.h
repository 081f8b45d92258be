#pragma once

// The score by which whole routed boards are ranked: fewer unrouted
// connections first, then validity, then fewer vias, then less copper.

#include <cstdint>

#include "core/board_model.h"

namespace router::routing {

struct BoardEvaluation {
  std::uint64_t unrouted = 0;  // airwires
  bool valid = false;
  std::uint64_t vias = 0;
  std::uint64_t length = 0;  // nm of copper

  // Strict lexicographic order on (unrouted, !valid, vias, length).
  [[nodiscard]] bool BetterThan(const BoardEvaluation& other) const;
  [[nodiscard]] bool SameAs(const BoardEvaluation& other) const;
};

// The board as it stands; its derived data (airwires) must be current.
[[nodiscard]] BoardEvaluation EvaluateCopper(const Board& board);

}  // namespace router::routing
