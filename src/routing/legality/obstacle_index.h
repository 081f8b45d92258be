#pragma once

// A bounding-volume hierarchy over a fixed list of boxes: which items'
// boxes strictly overlap a query box. Built once and never updated; a
// geometry whose obstacle list grows builds a new one, and until then sees
// that `count` no longer matches.

#include <algorithm>
#include <cstdint>
#include <optional>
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

// The items of each plane (a routing layer) in a uniform grid of square
// cells: every cell lists, in ascending item order, the items of its plane
// whose boxes reach into it (edges included), so a question about a small
// box on one plane reads a few short lists and can stop at the lowest item
// that answers it. An item reaching into more than kLargeCells cells is
// listed once per plane instead, among the plane's large items, which every
// question reads. Built once and never updated, like ObstacleIndex.
struct PlaneGrid {
  static constexpr std::uint64_t kLargeCells = 16;

  std::int64_t origin_x = 0;  // the first cell's low corner
  std::int64_t origin_y = 0;
  unsigned shift = 0;         // a cell's side is 2^shift
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::uint64_t planes = 0;
  // Cell (plane, row, column) lists items[starts[k] .. starts[k + 1]) with
  // k = (plane * rows + row) * columns + column.
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> items;
  // Plane p's large items: large_items[large_starts[p] .. large_starts[p + 1]).
  std::vector<std::uint32_t> large_starts;
  std::vector<std::uint32_t> large_items;
  std::uint64_t count = 0;  // items the grid was built from
  // What the cells were laid for: the box spanning every valid item's box,
  // and how many valid items each plane holds (the last entry not 0). A
  // splice works the later list's cells out from these and the spliced
  // items alone, where reading every item's box again was most of it.
  Bounds extent;
  std::vector<std::uint64_t> plane_items;
  // Item i's box and plane, when the grid's owner keeps them (both empty
  // otherwise): most listed items of a small question miss its box, and
  // their boxes read from here, side by side, rather than each from its own
  // large item record, were most of the time of such a question. Kept, they
  // also spare a splice reading every item's record again.
  std::vector<Bounds> boxes;
  std::vector<std::uint32_t> item_planes;

  PlaneGrid() = default;
  // Item i has box `boxes[i]` on plane `item_planes[i]` (both lists equally
  // long); items without a valid box are left out. Builds nothing (count 0)
  // for 2^27 items or more.
  PlaneGrid(const std::vector<Bounds>& boxes, const std::vector<std::uint32_t>& item_planes);

  // Calls visit(first, last) with the ascending item lists of `plane` that
  // can hold an item whose box overlaps `query` with area: the plane's large
  // items and those of every cell the query reaches. An item may come in
  // several lists; items of other planes come in none.
  template <typename Visit>
  void ForLists(std::uint32_t plane, const Bounds& query, Visit&& visit) const {
    ForListsNear(
        plane, query, [](std::uint64_t, std::uint64_t) { return true; },
        [&](const std::uint32_t* first, const std::uint32_t* last) {
          visit(first, last);
          return true;
        });
  }

  // ForLists for a question that needs only the cells `keep(column, row)`
  // accepts (CellBox gives a cell's box); `visit` returns false to stop.
  template <typename Keep, typename Visit>
  void ForListsNear(std::uint32_t plane, const Bounds& query, Keep&& keep, Visit&& visit) const {
    if (plane >= planes || !query.valid) return;
    if (!visit(large_items.data() + large_starts[plane], large_items.data() + large_starts[plane + 1])) return;
    std::uint64_t c0 = 0;
    std::uint64_t c1 = 0;
    std::uint64_t r0 = 0;
    std::uint64_t r1 = 0;
    if (!CellSpan(query.min_x, query.max_x, origin_x, columns, c0, c1) ||
        !CellSpan(query.min_y, query.max_y, origin_y, rows, r0, r1)) {
      return;
    }
    for (std::uint64_t row = r0; row <= r1; ++row) {
      const std::uint64_t base = (plane * rows + row) * columns;
      for (std::uint64_t column = c0; column <= c1; ++column) {
        if (starts[base + column] == starts[base + column + 1] || !keep(column, row)) continue;
        if (!visit(items.data() + starts[base + column], items.data() + starts[base + column + 1])) return;
      }
    }
  }

  // The kept boxes, or null when the grid keeps none for its items.
  [[nodiscard]] const Bounds* KeptBoxes() const {
    return count != 0 && boxes.size() == count && item_planes.size() == count ? boxes.data() : nullptr;
  }

  // The box of cell (column, row), closed, clamped to 64 bits.
  [[nodiscard]] Bounds CellBox(std::uint64_t column, std::uint64_t row) const;

  // The cells [first, last] an interval [low, high] reaches along an axis of
  // `cells` cells from `origin`; false when it misses them all. Inline: every
  // question of a search and every item of a build asks it twice.
  [[nodiscard]] bool CellSpan(std::int64_t low, std::int64_t high, std::int64_t origin, std::uint64_t cells,
                              std::uint64_t& first, std::uint64_t& last) const {
    if (cells == 0 || high < low || high < origin) return false;
    // Offsets from the origin, in unsigned 64 bits: the grid spans at most
    // 2^64 - 1 past its origin ((cells << shift) wraps to 0 exactly then).
    const std::uint64_t span_end = (cells << shift) - 1;
    const std::uint64_t low_offset =
        low <= origin ? 0 : static_cast<std::uint64_t>(low) - static_cast<std::uint64_t>(origin);
    if (low_offset > span_end) return false;
    const std::uint64_t high_offset = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(origin);
    first = low_offset >> shift;
    last = std::min(high_offset, span_end) >> shift;
    return true;
  }
};

// A run of items replaced in a list: the items [old_first, old_last) of the
// earlier list gave way to [new_first, new_last) of the later one. Outside
// the runs the two lists hold the same boxes on the same planes in the same
// order.
struct ItemSplice {
  std::uint64_t old_first = 0;
  std::uint64_t old_last = 0;
  std::uint64_t new_first = 0;
  std::uint64_t new_last = 0;
};

// PlaneGrid(boxes, item_planes), made from `before`, the grid of the earlier
// list, by placing only the items of the splices (in ascending order, not
// overlapping, together accounting for every difference): a list that
// changes by a few items between questions need not be placed again whole.
// None, and nothing made, when the later list gives the grid other cells
// than `before` has, or `before` was not built.
[[nodiscard]] std::optional<PlaneGrid> SplicedPlaneGrid(const PlaneGrid& before, const std::vector<Bounds>& boxes,
                                                        const std::vector<std::uint32_t>& item_planes,
                                                        const std::vector<ItemSplice>& splices);

}  // namespace router::routing
