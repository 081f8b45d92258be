#pragma once

// The walks over a geometry's obstacles near a box that the legality tests
// share: through the layer index when it is current, the box hierarchy when
// that is, and every obstacle in list order otherwise.

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/routing_geometry.h"

namespace router::routing::obstacle_walk {

[[nodiscard]] inline bool IndexCurrent(const RoutingGeometry& geometry) {
  return !geometry.index.nodes.empty() && geometry.index.count == geometry.obstacles.size();
}

// The lowest obstacle index for which `hit` holds, or kNoObstacle; `hit`
// holds only for obstacles on `layer`. With a current layer index only the
// layer's obstacles whose bounds meet `query` are examined, each cell's in
// ascending order up to the best hit so far; with a current index only the
// obstacles whose bounds meet `query`, in whatever order the index returns
// them; without either, every obstacle in list order until the first hit.
// An obstacle without valid bounds is never examined, so every way gives the
// same answer.
template <typename Hit>
std::uint64_t LowestHit(const RoutingGeometry& geometry, RoutingLayer layer, const Bounds& query,
                        std::vector<std::uint64_t>& candidates, Hit&& hit) {
  const auto& obstacles = geometry.obstacles;
  if (LayerIndexCurrent(geometry)) {
    std::uint64_t best = kNoObstacle;
    const Bounds* boxes = geometry.layer_index.KeptBoxes();
    geometry.layer_index.ForLists(layer, query, [&](const std::uint32_t* first, const std::uint32_t* last) {
      for (const std::uint32_t* item = first; item != last && *item < best; ++item) {
        if (boxes != nullptr ? !OverlapWithArea(boxes[*item], query) : !OverlapWithArea(obstacles[*item].bounds, query)) {
          continue;
        }
        if (hit(obstacles[*item])) {
          best = *item;
          break;
        }
      }
    });
    return best;
  }
  if (IndexCurrent(geometry)) {
    geometry.index.Overlapping(query, candidates);
    std::uint64_t best = kNoObstacle;
    for (const std::uint64_t i : candidates) {
      if (i >= best) continue;
      if (obstacles[i].bounds.valid && hit(obstacles[i])) best = i;
    }
    return best;
  }
  for (std::uint64_t i = 0; i < obstacles.size(); ++i) {
    if (obstacles[i].bounds.valid && hit(obstacles[i])) return i;
  }
  return kNoObstacle;
}

// Whether `hit` holds for any obstacle LowestHit would examine: with a
// current layer index the walk ends at the first, as a caller that needs
// no refusing obstacle's name has its answer there.
template <typename Hit>
bool AnyHit(const RoutingGeometry& geometry, RoutingLayer layer, const Bounds& query,
            std::vector<std::uint64_t>& candidates, Hit&& hit) {
  if (!LayerIndexCurrent(geometry)) return LowestHit(geometry, layer, query, candidates, hit) != kNoObstacle;
  const auto& obstacles = geometry.obstacles;
  const Bounds* boxes = geometry.layer_index.KeptBoxes();
  bool met = false;
  geometry.layer_index.ForListsNear(
      layer, query, [](std::uint64_t, std::uint64_t) { return true; },
      [&](const std::uint32_t* first, const std::uint32_t* last) {
        for (const std::uint32_t* item = first; item != last; ++item) {
          if (boxes != nullptr ? !OverlapWithArea(boxes[*item], query)
                               : !OverlapWithArea(obstacles[*item].bounds, query)) {
            continue;
          }
          if (hit(obstacles[*item])) {
            met = true;
            return false;
          }
        }
        return true;
      });
  return met;
}

}  // namespace router::routing::obstacle_walk
