#pragma once

// Copper compared item for item, for the targets whose readers yield copper.

#include <cstddef>
#include <vector>

#include "core/board_model.h"

namespace router::fuzz {

inline bool SameTrack(const Track& a, const Track& b) {
  return a.start == b.start && a.end == b.end && a.width == b.width && a.layer == b.layer && a.net == b.net &&
         a.net_name == b.net_name;
}

inline bool SameArc(const TrackArc& a, const TrackArc& b) {
  return a.start == b.start && a.mid == b.mid && a.end == b.end && a.width == b.width && a.layer == b.layer &&
         a.net == b.net && a.net_name == b.net_name;
}

inline bool SameVia(const Via& a, const Via& b) {
  return a.position == b.position && a.diameter == b.diameter && a.drill == b.drill && a.layers == b.layers &&
         a.net == b.net && a.net_name == b.net_name;
}

template <typename Item, typename Same>
bool SameItems(const std::vector<Item>& a, const std::vector<Item>& b, Same same) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

// The same tracks, arcs and vias in the same order.
inline bool SameCopper(const Board& a, const Board& b) {
  return SameItems(a.tracks, b.tracks, SameTrack) && SameItems(a.track_arcs, b.track_arcs, SameArc) &&
         SameItems(a.vias, b.vias, SameVia);
}

// The board the copper targets lay their copper on: two named nets besides
// net 0, so that net names are derived as well.
inline Board CopperBase() {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.nets = {{0, ""}, {1, "GND"}, {2, "VCC"}};
  return board;
}

}  // namespace router::fuzz
