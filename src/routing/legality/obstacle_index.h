#pragma once

// A bounding-volume hierarchy over a fixed list of boxes: which items'
// boxes strictly overlap a query box. Built once and never updated; a
// geometry whose obstacle list grows builds a new one, and until then sees
// that `count` no longer matches.

#include <cstdint>
#include <vector>

#include "core/board_model.h"

namespace router::routing {

struct ObstacleIndex {
  struct Node {
    Bounds bounds;           // union of the valid boxes of the node's items; invalid when none is valid
    std::uint64_t left = 0;  // child node indices, 0 in a leaf
    std::uint64_t right = 0;
    std::uint64_t first = 0;  // the node covers order[first, last)
    std::uint64_t last = 0;
    bool leaf = true;
  };

  std::vector<Node> nodes;           // node 0 is the root; empty without items
  std::vector<std::uint64_t> order;  // a permutation of the item indices
  std::vector<Bounds> boxes;         // item i is box i
  std::uint64_t count = 0;           // items the index was built from

  ObstacleIndex() = default;
  explicit ObstacleIndex(std::vector<Bounds> item_boxes);

  // Clears `out` and fills it with every item whose valid box strictly
  // overlaps the valid query box (touching boxes do not overlap), each once,
  // in walk order. Allocates only when `out` must grow.
  void Overlapping(const Bounds& query, std::vector<std::uint64_t>& out) const;
};

}  // namespace router::routing
