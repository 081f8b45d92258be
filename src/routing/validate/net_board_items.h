#pragma once

// The board's pads and copper of the nets being validated, gathered in one
// walk over the board. Each per-net check used to walk every pad, track, arc
// and via of the board for its own net, several times over: on a large board
// validated once per search that walking was most of the checks' time.

#include <cstdint>
#include <span>
#include <vector>

#include "core/board_model.h"

namespace router::routing {

// One net's board items, each list in board order.
struct NetBoardItems {
  struct PadRef {
    std::uint64_t footprint = 0;  // index into board.footprints
    std::uint64_t pad = 0;        // index into that footprint's pads
    const Footprint* footprint_ref = nullptr;
    const Pad* pad_ref = nullptr;
    // Its centre on the board, worked out once in the walk: each check asks
    // for it, and the via checks once for every via and layer.
    Point position{};
  };
  std::vector<PadRef> pads;
  std::vector<const Track*> tracks;
  std::vector<const TrackArc*> arcs;
  std::vector<const Via*> vias;
};

// The items of one net, found by walking the whole board.
[[nodiscard]] NetBoardItems GatherNetBoardItems(const Board& board, std::int32_t net);

// The items of a set of nets, found in one walk. The lists point into the
// board, which must outlive this and stay unchanged while it is read.
class BoardItemsByNet {
 public:
  // `nets` in any order; repeats are read once.
  BoardItemsByNet(const Board& board, std::span<const std::int32_t> nets);

  // The nets asked for, ascending and distinct.
  [[nodiscard]] const std::vector<std::int32_t>& Nets() const { return nets_; }
  // The net's items; null for a net that was not asked for.
  [[nodiscard]] const NetBoardItems* Find(std::int32_t net) const;
  // Every pad of the nets asked for, in board order.
  [[nodiscard]] const std::vector<NetBoardItems::PadRef>& AllPads() const { return all_pads_; }

 private:
  std::vector<std::int32_t> nets_;  // ascending, distinct
  std::vector<NetBoardItems> items_;  // by position in nets_
  std::vector<NetBoardItems::PadRef> all_pads_;
};

}  // namespace router::routing
