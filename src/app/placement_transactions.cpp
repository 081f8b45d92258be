/*
 * Carries out a dead-end move on a copy: a swap is handed to routing::ApplyMove, a reassignment
 * edits the pads here, and the board passed in stays unchanged.
 */
#include "app/placement_transactions.h"

#include <utility>

#include "routing/congestion/placement_moves.h"

namespace router::app {

Board ApplyDeadEndMove(const Board& board, const DeadEndMove& move) {
  if (move.kind == 0) {
    const Footprint& other = board.footprints[move.other_part];
    routing::PlacementMove swap;
    swap.move_class = routing::MoveClass::Swap;
    swap.footprint = move.part;
    swap.to_x_nm = other.position.x;
    swap.to_y_nm = other.position.y;
    swap.to_angle_millidegrees = other.rotation;
    swap.partner = move.other_part;
    return routing::ApplyMove(board, swap);
  }
  Board changed = board;
  std::vector<Pad>& pads = changed.footprints[move.part].pads;
  // With equal pad indexes, say 3 and 3, this exchange changes nothing, and the names below are
  // left alone.
  std::swap(pads[move.pad].net, pads[move.other_pad].net);
  if (move.pad != move.other_pad) std::swap(pads[move.pad].net_name, pads[move.other_pad].net_name);
  changed.RebuildDerivedData();
  return changed;
}

}  // namespace router::app
