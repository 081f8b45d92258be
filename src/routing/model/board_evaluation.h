#pragma once

// The score by which whole routed boards are ranked: fewer unrouted
// connections first, then validity, then fewer vias, then less copper.

#include <cstdint>
#include <map>
#include <vector>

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

// Open connections (airwires) by net; a net with none is absent. The
// board's derived data must be current.
using OpenConnectionCounts = std::map<std::int32_t, std::uint64_t>;
[[nodiscard]] OpenConnectionCounts OpenPerNet(const Board& board);

// The connections of `wanted` that `board` joins: those it no longer shows
// as open (its derived data current).
[[nodiscard]] std::uint64_t JoinedConnections(std::uint64_t wanted, const Board& board);

// The open connections of `net` alone.
[[nodiscard]] std::uint64_t OpenConnectionsOf(const Board& board, std::int32_t net);

// Nets with two pads joined on `earlier` (same copper group) that `later`
// holds apart (or keeps one and not the other), in the order found. Both
// boards' derived data must be current.
[[nodiscard]] std::vector<std::int32_t> NetsThatLostAJoin(const Board& earlier, const Board& later);

}  // namespace router::routing
