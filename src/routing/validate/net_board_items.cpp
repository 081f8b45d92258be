/*
 * Sorts the board's items into lists per net in one walk. The nets asked for are held ascending
 * and distinct, and their lists stand in a second vector at the same positions, so finding a net's
 * position finds its items, both while filling and in Find.
 */
#include "routing/validate/net_board_items.h"

#include <algorithm>

namespace router::routing {

NetBoardItems GatherNetBoardItems(const Board& board, std::int32_t net) {
  const std::int32_t nets[] = {net};
  const BoardItemsByNet by_net(board, nets);
  // Find cannot give null here, as net is the one asked for. The items are returned by value
  // because by_net ends with this call; their pointers lead into the board.
  return *by_net.Find(net);
}

BoardItemsByNet::BoardItemsByNet(const Board& board, std::span<const std::int32_t> nets)
    : nets_(nets.begin(), nets.end()) {
  std::sort(nets_.begin(), nets_.end());
  // For nets {7, 3, 7} this leaves {3, 7}, with net 7's items at position 1.
  nets_.erase(std::unique(nets_.begin(), nets_.end()), nets_.end());
  items_.resize(nets_.size());
  // Must come before front() below, which needs at least one net.
  if (nets_.empty()) return;
  // Most validations judge one net: a plain comparison then does for the
  // search, which runs once for every item of the board.
  const std::int32_t only = nets_.front();
  const bool single = nets_.size() == 1;
  const auto slot = [&](std::int32_t net) -> NetBoardItems* {
    if (single) return net == only ? &items_.front() : nullptr;
    const auto it = std::lower_bound(nets_.begin(), nets_.end(), net);
    return it != nets_.end() && *it == net ? &items_[static_cast<std::size_t>(it - nets_.begin())] : nullptr;
  };
  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      const Pad& pad = footprint.pads[p];
      if (NetBoardItems* items = slot(pad.net)) {
        const NetBoardItems::PadRef ref{f, p, &footprint, &pad, board.PadBoardPosition(footprint, pad)};
        items->pads.push_back(ref);
        all_pads_.push_back(ref);
      }
    }
  }
  for (const Track& track : board.tracks) {
    if (NetBoardItems* items = slot(track.net)) items->tracks.push_back(&track);
  }
  for (const TrackArc& arc : board.track_arcs) {
    if (NetBoardItems* items = slot(arc.net)) items->arcs.push_back(&arc);
  }
  for (const Via& via : board.vias) {
    if (NetBoardItems* items = slot(via.net)) items->vias.push_back(&via);
  }
}

const NetBoardItems* BoardItemsByNet::Find(std::int32_t net) const {
  const auto it = std::lower_bound(nets_.begin(), nets_.end(), net);
  // A net that was asked for but owns nothing gives empty lists, not null.
  if (it == nets_.end() || *it != net) return nullptr;
  return &items_[static_cast<std::size_t>(it - nets_.begin())];
}

}  // namespace router::routing
