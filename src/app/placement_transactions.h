#pragma once

// Moves tried at a routing dead end: two parts declared equal exchange
// places, or two pins of one part declared swappable exchange their nets.
// Parts and pads are indexes into the board's lists; no move changes the
// order of either list, so a move stays valid on every board derived by
// moves from the one it was proposed on.

#include <cstdint>
#include <string>

#include "core/board_model.h"

namespace router::app {

struct DeadEndMove {
  std::int32_t kind = 0;             // 0: swap (a SWAP line); 1: reassign (a REASSIGN line)
  std::uint64_t part = 0;            // swap: the lower part index; reassign: the part
  std::uint64_t other_part = 0;      // swap: the higher part index; reassign: the part again
  std::uint64_t pad = 0;             // reassign: the lower pad index; swap: 0
  std::uint64_t other_pad = 0;       // reassign: the higher pad index; swap: 0
  std::int32_t net = 0;              // the open connection that proposed the move
  std::string from_end;              // its first end, "reference:pad"
  std::string to_end;                // its second end

  friend bool operator==(const DeadEndMove&, const DeadEndMove&) = default;
};

// A copy of the board with the move carried out and its derived data
// rebuilt. A reassignment (every kind but 0) exchanges the two pads' net
// numbers, and their net names when they are two pads; a swap exchanges the
// two parts' positions and rotations as a swap placement move does, and no
// copper moves with them. The indexes must be valid on the board.
[[nodiscard]] Board ApplyDeadEndMove(const Board& board, const DeadEndMove& move);

}  // namespace router::app
