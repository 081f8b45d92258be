#include "routing/legality/obstacle_index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/int128.h"
#include "core/saturating.h"

namespace router::routing {
namespace {

constexpr std::uint64_t kLeafItems = 8;

void Unite(Bounds& into, const Bounds& box) {
  if (!into.valid) {
    into = box;
    return;
  }
  into.min_x = std::min(into.min_x, box.min_x);
  into.min_y = std::min(into.min_y, box.min_y);
  into.max_x = std::max(into.max_x, box.max_x);
  into.max_y = std::max(into.max_y, box.max_y);
}

// An item with its box centre along both axes, doubled (min + max), worked
// out once rather than at every comparison of the splits. The splits move
// these by value: selecting by keys looked up through item numbers spent its
// time waiting for the lookups.
struct SplitItem {
  Int128 x = 0;
  Int128 y = 0;
  std::uint64_t item = 0;
};

// Appends the node of items[first, last) and its subtree; returns its index.
// The split is always at the middle position, so a tree over n items is at
// most ceil(log2(n / 8)) + 1 levels deep whatever the boxes are.
std::uint64_t Build(ObstacleIndex& index, std::vector<SplitItem>& items, std::uint64_t first, std::uint64_t last) {
  Bounds united;
  for (std::uint64_t i = first; i < last; ++i) {
    const Bounds& box = index.boxes[items[i].item];
    if (box.valid) Unite(united, box);
  }
  const std::uint64_t self = index.nodes.size();
  index.nodes.push_back(ObstacleIndex::Node{united, 0, 0, first, last, true});
  if (last - first <= kLeafItems || !united.valid) return self;

  const bool along_x =
      static_cast<Int128>(united.max_x) - united.min_x >= static_cast<Int128>(united.max_y) - united.min_y;
  const std::uint64_t mid = first + (last - first) / 2;
  // The item index breaks ties, so the two halves are the same whatever
  // selection algorithm runs.
  const auto begin = items.begin();
  std::nth_element(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(mid),
                   begin + static_cast<std::ptrdiff_t>(last), [along_x](const SplitItem& a, const SplitItem& b) {
                     const Int128 ka = along_x ? a.x : a.y;
                     const Int128 kb = along_x ? b.x : b.y;
                     return ka < kb || (ka == kb && a.item < b.item);
                   });
  const std::uint64_t left = Build(index, items, first, mid);
  const std::uint64_t right = Build(index, items, mid, last);
  ObstacleIndex::Node& node = index.nodes[self];
  node.leaf = false;
  node.left = left;
  node.right = right;
  return self;
}

void ScanRange(const ObstacleIndex& index, std::uint64_t first, std::uint64_t last, const Bounds& query,
               std::vector<std::uint64_t>& out) {
  for (std::uint64_t i = first; i < last; ++i) {
    const std::uint64_t item = index.order[i];
    const Bounds& box = index.boxes[item];
    if (box.valid && OverlapWithArea(box, query)) out.push_back(item);
  }
}

}  // namespace

ObstacleIndex::ObstacleIndex(std::vector<Bounds> item_boxes) : boxes(std::move(item_boxes)), count(boxes.size()) {
  if (count == 0) return;
  nodes.reserve(2 * (count / kLeafItems + 1));
  std::vector<SplitItem> items(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    items[i] = SplitItem{static_cast<Int128>(boxes[i].min_x) + boxes[i].max_x,
                         static_cast<Int128>(boxes[i].min_y) + boxes[i].max_y, i};
  }
  Build(*this, items, 0, count);
  order.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) order[i] = items[i].item;
}

void ObstacleIndex::Overlapping(const Bounds& query, std::vector<std::uint64_t>& out) const {
  out.clear();
  if (nodes.empty() || !query.valid) return;
  // A built tree never fills this stack (it is at most 62 levels deep and
  // holds at most one waiting sibling per level). Should a node's children
  // not fit anyway, its whole contiguous range is scanned instead: slower,
  // never an item missed.
  constexpr std::size_t kStack = 64;
  std::array<std::uint64_t, kStack> stack{};
  std::size_t depth = 0;
  stack[depth++] = 0;
  while (depth > 0) {
    const Node& node = nodes[stack[--depth]];
    if (!node.bounds.valid || !OverlapWithArea(node.bounds, query)) continue;
    if (node.leaf) {
      ScanRange(*this, node.first, node.last, query, out);
    } else if (depth + 2 > kStack) {
      ScanRange(*this, node.first, node.last, query, out);
    } else {
      stack[depth++] = node.left;
      stack[depth++] = node.right;
    }
  }
}

namespace {

// Every item of plane-grid order once: the cells it reaches, or its plane's
// large list. `visit(cell_or_plane, large, item)`.
template <typename Visit>
void PlaceItems(const PlaneGrid& grid, const std::vector<Bounds>& boxes, const std::vector<std::uint32_t>& planes,
                Visit&& visit, std::uint64_t first = 0, std::uint64_t last = ~std::uint64_t{0}) {
  for (std::uint64_t i = first; i < boxes.size() && i < last; ++i) {
    const Bounds& box = boxes[i];
    if (!box.valid || planes[i] >= grid.planes) continue;
    std::uint64_t c0 = 0;
    std::uint64_t c1 = 0;
    std::uint64_t r0 = 0;
    std::uint64_t r1 = 0;
    if (!grid.CellSpan(box.min_x, box.max_x, grid.origin_x, grid.columns, c0, c1) ||
        !grid.CellSpan(box.min_y, box.max_y, grid.origin_y, grid.rows, r0, r1)) {
      continue;
    }
    const auto item = static_cast<std::uint32_t>(i);
    if ((c1 - c0 + 1) * (r1 - r0 + 1) > PlaneGrid::kLargeCells) {
      visit(planes[i], true, item);
      continue;
    }
    for (std::uint64_t row = r0; row <= r1; ++row) {
      for (std::uint64_t column = c0; column <= c1; ++column) {
        visit((planes[i] * grid.rows + row) * grid.columns + column, false, item);
      }
    }
  }
}

// Sets the grid's cells (origin, shift, columns, rows, planes) for valid
// boxes spanning `extent`, `plane_items[p]` of them on plane p (none past
// the last entry, which is not 0), and keeps both; false, with no planes,
// when no box is valid.
bool SetCells(PlaneGrid& grid, const Bounds& extent, std::vector<std::uint64_t> plane_items) {
  std::uint64_t valid = 0;
  for (const std::uint64_t count : plane_items) valid += count;
  const auto planes = static_cast<std::uint64_t>(plane_items.size());
  grid.planes = 0;
  grid.shift = 0;
  grid.extent = extent;
  grid.plane_items = std::move(plane_items);
  if (valid == 0) return false;
  grid.planes = planes;
  // Square cells about as large as the area per item of a plane, a power of
  // two on a side (a cell is found by a shift): a small question then reads
  // a handful of short lists. At most 512 cells along a side.
  const auto width = static_cast<std::uint64_t>(Int128{extent.max_x} - extent.min_x);  // less one
  const auto height = static_cast<std::uint64_t>(Int128{extent.max_y} - extent.min_y);
  const double per_item = (static_cast<double>(width) + 1) * (static_cast<double>(height) + 1) /
                          static_cast<double>(std::max<std::uint64_t>(valid / planes, 1));
  constexpr std::uint64_t kMaxCellsPerSide = 512;
  unsigned shift = 0;
  while (shift < 63 && (static_cast<double>(std::uint64_t{1} << shift) < std::sqrt(per_item) ||
                        (width >> shift) >= kMaxCellsPerSide || (height >> shift) >= kMaxCellsPerSide)) {
    ++shift;
  }
  grid.shift = shift;
  grid.origin_x = extent.min_x;
  grid.origin_y = extent.min_y;
  grid.columns = (width >> shift) + 1;
  grid.rows = (height >> shift) + 1;
  return true;
}

void CountItem(const Bounds& box, std::uint32_t plane, Bounds& extent, std::vector<std::uint64_t>& plane_items) {
  extent.Include(Point{box.min_x, box.min_y});
  extent.Include(Point{box.max_x, box.max_y});
  if (plane >= plane_items.size()) plane_items.resize(std::uint64_t{plane} + 1, 0);
  ++plane_items[plane];
}

// SetCells for the list.
bool LayCells(PlaneGrid& grid, const std::vector<Bounds>& boxes, const std::vector<std::uint32_t>& item_planes) {
  Bounds extent;
  std::vector<std::uint64_t> plane_items;
  for (std::uint64_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].valid) CountItem(boxes[i], item_planes[i], extent, plane_items);
  }
  return SetCells(grid, extent, std::move(plane_items));
}

// LayCells for the later list of the splices from the earlier grid's kept
// boxes, reading only the spliced items: while no item taken out reaches the
// earlier extent's edge, the items kept span that extent still. False, with
// nothing set, when one does or the grid keeps no boxes.
bool SplicedCells(PlaneGrid& grid, const PlaneGrid& before, const std::vector<Bounds>& boxes,
                  const std::vector<std::uint32_t>& item_planes, const std::vector<ItemSplice>& splices) {
  if (before.KeptBoxes() == nullptr || !before.extent.valid || before.plane_items.size() != before.planes) {
    return false;
  }
  const Bounds& edge = before.extent;
  std::vector<std::uint64_t> plane_items = before.plane_items;
  for (const ItemSplice& splice : splices) {
    for (std::uint64_t i = splice.old_first; i < splice.old_last; ++i) {
      const Bounds& box = before.boxes[i];
      if (!box.valid) continue;
      const std::uint32_t plane = before.item_planes[i];
      if (box.min_x == edge.min_x || box.min_y == edge.min_y || box.max_x == edge.max_x || box.max_y == edge.max_y ||
          plane >= plane_items.size() || plane_items[plane] == 0) {
        return false;
      }
      --plane_items[plane];
    }
  }
  Bounds extent = edge;
  for (const ItemSplice& splice : splices) {
    for (std::uint64_t i = splice.new_first; i < splice.new_last; ++i) {
      if (boxes[i].valid) CountItem(boxes[i], item_planes[i], extent, plane_items);
    }
  }
  while (!plane_items.empty() && plane_items.back() == 0) plane_items.pop_back();
  SetCells(grid, extent, std::move(plane_items));
  return true;
}

// Moves each item of [first, last) past a splice's end by as many places as
// the splices up to it add or take away; no item lies inside a splice. The
// last splice's move first: an item it moved still lies past every earlier
// splice's end, so each earlier move finds the same items past its end.
void Renumber(std::uint32_t* first, std::uint32_t* last, const std::vector<ItemSplice>& splices) {
  for (std::size_t s = splices.size(); s-- > 0;) {
    const auto moved = [&](std::size_t k) {
      return static_cast<std::int64_t>(splices[k].new_last) - static_cast<std::int64_t>(splices[k].old_last);
    };
    const auto step = static_cast<std::uint32_t>(moved(s) - (s > 0 ? moved(s - 1) : 0));
    if (step == 0) continue;
    const auto end = static_cast<std::uint32_t>(splices[s].old_last);
    for (std::uint32_t* item = first; item != last; ++item) *item += *item >= end ? step : 0U;
  }
}

// Sorts `values` by `digits(value)` (below 2^32), keeping the order of
// values with the same digits: a radix sort, eleven bits a pass. A splice
// of a long list places tens of thousands of items, and comparison sorts of
// them were an eighth of the finishing's time.
template <typename T, typename Digits>
void StableSortByDigits(std::vector<T>& values, Digits&& digits) {
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  std::uint64_t top = 0;
  for (const T& value : values) top = std::max<std::uint64_t>(top, digits(value));
  std::vector<T> sorted(values.size());
  std::vector<std::size_t> starts(kBuckets + 1);
  for (unsigned shift = 0; shift < 64 && (top >> shift) != 0; shift += kBits) {
    std::fill(starts.begin(), starts.end(), 0);
    const auto bucket = [&](const T& value) { return (digits(value) >> shift) & (kBuckets - 1); };
    for (const T& value : values) ++starts[bucket(value) + 1];
    for (std::size_t b = 0; b < kBuckets; ++b) starts[b + 1] += starts[b];
    for (const T& value : values) sorted[starts[bucket(value)]++] = value;
    values.swap(sorted);
  }
}

// Sorts the lists a splice reads ascending, each once. Below this many a
// comparison sort costs less than the radix sort's bucket passes.
constexpr std::size_t kRadixSortedLists = 512;

void SortDistinct(std::vector<std::uint64_t>& lists) {
  if (lists.size() < kRadixSortedLists) {
    std::sort(lists.begin(), lists.end());
  } else {
    StableSortByDigits(lists, [](std::uint64_t list) { return list; });
  }
  lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
}

}  // namespace

Bounds PlaneGrid::CellBox(std::uint64_t column, std::uint64_t row) const {
  // Every cell of a board's grid lies within 64 bits; only grids at the
  // coordinate limits need the wide sums and the clamps, and the walks
  // along a leg or a segment ask for a box at every cell they reach.
  if (shift < 63) {
    const std::int64_t side = std::int64_t{1} << shift;
    std::int64_t offset_x = 0;
    std::int64_t offset_y = 0;
    std::int64_t low_x = 0;
    std::int64_t low_y = 0;
    std::int64_t high_x = 0;
    std::int64_t high_y = 0;
    if (!__builtin_mul_overflow(static_cast<std::int64_t>(column), side, &offset_x) &&
        !__builtin_mul_overflow(static_cast<std::int64_t>(row), side, &offset_y) &&
        !__builtin_add_overflow(origin_x, offset_x, &low_x) && !__builtin_add_overflow(origin_y, offset_y, &low_y) &&
        !__builtin_add_overflow(low_x, side - 1, &high_x) && !__builtin_add_overflow(low_y, side - 1, &high_y)) {
      return Bounds{low_x, low_y, high_x, high_y, true};
    }
  }
  const Int128 side = Int128{1} << shift;
  const Int128 low_x = Int128{origin_x} + Int128{static_cast<std::int64_t>(column)} * side;
  const Int128 low_y = Int128{origin_y} + Int128{static_cast<std::int64_t>(row)} * side;
  return Bounds{ClampToInt64(low_x), ClampToInt64(low_y), ClampToInt64(low_x + side - 1), ClampToInt64(low_y + side - 1),
                true};
}

PlaneGrid::PlaneGrid(const std::vector<Bounds>& boxes, const std::vector<std::uint32_t>& item_planes)
    : count(boxes.size()) {
  // Each item is listed at most kLargeCells times, and list offsets are 32 bits.
  if (boxes.size() != item_planes.size() || boxes.size() >= (std::uint64_t{1} << 27)) {
    count = 0;
    return;
  }
  if (!LayCells(*this, boxes, item_planes)) return;
  const std::uint64_t cells = planes * rows * columns;
  starts.assign(cells + 1, 0);
  large_starts.assign(planes + 1, 0);
  PlaceItems(*this, boxes, item_planes, [&](std::uint64_t at, bool large, std::uint32_t) {
    ++(large ? large_starts : starts)[at + 1];
  });
  for (std::uint64_t k = 0; k < cells; ++k) starts[k + 1] += starts[k];
  for (std::uint64_t p = 0; p < planes; ++p) large_starts[p + 1] += large_starts[p];
  items.assign(starts[cells], 0);
  large_items.assign(large_starts[planes], 0);
  std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
  std::vector<std::uint32_t> next_large(large_starts.begin(), large_starts.end() - 1);
  // Items are placed in ascending order, so every list comes out ascending.
  PlaceItems(*this, boxes, item_planes, [&](std::uint64_t at, bool large, std::uint32_t item) {
    if (large) {
      large_items[next_large[at]++] = item;
    } else {
      items[next[at]++] = item;
    }
  });
}

std::optional<PlaneGrid> SplicedPlaneGrid(const PlaneGrid& before, const std::vector<Bounds>& boxes,
                                          const std::vector<std::uint32_t>& item_planes,
                                          const std::vector<ItemSplice>& splices) {
  if (before.planes == 0 || before.count == 0 || boxes.size() != item_planes.size() ||
      boxes.size() >= (std::uint64_t{1} << 27)) {
    return std::nullopt;
  }
  PlaneGrid grid;
  grid.count = boxes.size();
  if (!SplicedCells(grid, before, boxes, item_planes, splices) && !LayCells(grid, boxes, item_planes)) {
    return std::nullopt;
  }
  if (grid.planes != before.planes || grid.shift != before.shift || grid.origin_x != before.origin_x ||
      grid.origin_y != before.origin_y || grid.columns != before.columns || grid.rows != before.rows ||
      grid.planes * grid.rows * grid.columns >= (std::uint64_t{1} << 32)) {
    return std::nullopt;
  }
  // The placed items of the splices, by list (cell or plane) then item: the
  // new items of one list come out ascending, ready to merge. A list's
  // number (below 2^32: at most 512 by 512 cells on each plane, planes
  // numbered in 32 bits) and an item make one word, so the sort compares
  // words.
  struct Placed {
    std::uint64_t key = 0;  // list << 32 | item
    [[nodiscard]] std::uint64_t At() const { return key >> 32; }
    [[nodiscard]] std::uint32_t Item() const { return static_cast<std::uint32_t>(key); }
  };
  std::vector<Placed> placed;
  std::vector<Placed> placed_large;
  // Splices ascending and items placed in order give each list its items
  // ascending already, so a stable sort by list alone orders them by word.
  bool ascending = true;
  std::uint32_t last_item = 0;
  for (const ItemSplice& splice : splices) {
    PlaceItems(
        grid, boxes, item_planes,
        [&](std::uint64_t at, bool large, std::uint32_t item) {
          ascending = ascending && item >= last_item;
          last_item = item;
          (large ? placed_large : placed).push_back({at << 32 | item});
        },
        splice.new_first, splice.new_last);
  }
  const auto by_list = [](const Placed& a, const Placed& b) { return a.key < b.key; };
  for (std::vector<Placed>* list : {&placed, &placed_large}) {
    if (ascending && list->size() >= kRadixSortedLists) {
      StableSortByDigits(*list, [](const Placed& item) { return item.At(); });
    } else {
      std::sort(list->begin(), list->end(), by_list);
    }
  }
  // The lists that held a replaced item, when the earlier grid kept the
  // boxes it placed them by (the same cells place them the same way): every
  // other list holds the same items as before, only renumbered, and is
  // copied whole. Without them every list is merged item by item.
  const bool kept = before.KeptBoxes() != nullptr;
  std::vector<std::uint64_t> taken;
  std::vector<std::uint64_t> taken_large;
  if (kept) {
    for (const ItemSplice& splice : splices) {
      PlaceItems(
          before, before.boxes, before.item_planes,
          [&](std::uint64_t at, bool large, std::uint32_t) { (large ? taken_large : taken).push_back(at); },
          splice.old_first, splice.old_last);
    }
    const auto touched = [](std::vector<std::uint64_t>& lists, const std::vector<Placed>& added) {
      for (const Placed& item : added) lists.push_back(item.At());
      SortDistinct(lists);
    };
    touched(taken, placed);
    touched(taken_large, placed_large);
  }

  // An earlier item's number in the later list, or none when a splice
  // replaced it. Numbers only grow along a list, so a list stays ascending.
  constexpr std::uint32_t kGone = ~std::uint32_t{0};
  const auto renumber = [&](std::uint32_t item) -> std::uint32_t {
    std::int64_t shift_by = 0;
    for (const ItemSplice& splice : splices) {
      if (item < splice.old_first) break;
      if (item < splice.old_last) return kGone;
      shift_by = static_cast<std::int64_t>(splice.new_last) - static_cast<std::int64_t>(splice.old_last);
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(item) + shift_by);
  };
  // Merges one list into the end of `items`: the earlier list's items
  // renumbered, less the replaced ones, with the placed items of the same
  // list from `next` on.
  const auto merge_list = [&](const std::vector<std::uint32_t>& old_starts, const std::vector<std::uint32_t>& old_items,
                              const std::vector<Placed>& added, std::size_t& next, std::uint64_t list,
                              std::vector<std::uint32_t>& items) {
    for (std::uint32_t k = old_starts[list]; k < old_starts[list + 1]; ++k) {
      const std::uint32_t item = renumber(old_items[k]);
      if (item == kGone) continue;
      while (next < added.size() && added[next].At() == list && added[next].Item() < item) {
        items.push_back(added[next++].Item());
      }
      items.push_back(item);
    }
    while (next < added.size() && added[next].At() == list) items.push_back(added[next++].Item());
  };
  const auto splice_lists = [&](const std::vector<std::uint32_t>& old_starts, const std::vector<std::uint32_t>& old_items,
                                const std::vector<Placed>& added, const std::vector<std::uint64_t>& touched,
                                std::uint64_t lists, std::vector<std::uint32_t>& starts,
                                std::vector<std::uint32_t>& items) {
    starts.resize(lists + 1);
    items.clear();
    items.reserve(old_items.size() + added.size());
    std::size_t next = 0;
    if (!kept) {
      for (std::uint64_t list = 0; list < lists; ++list) {
        starts[list] = static_cast<std::uint32_t>(items.size());
        merge_list(old_starts, old_items, added, next, list, items);
      }
      starts[lists] = static_cast<std::uint32_t>(items.size());
      return;
    }
    // The untouched lists [from, to): their items copied and renumbered,
    // their starts moved by what the lists before them gained or lost.
    const auto copy_lists = [&](std::uint64_t from, std::uint64_t to) {
      const auto offset = static_cast<std::uint32_t>(items.size() - old_starts[from]);
      for (std::uint64_t list = from; list < to; ++list) starts[list] = old_starts[list] + offset;
      const std::size_t at = items.size();
      items.insert(items.end(), old_items.begin() + old_starts[from], old_items.begin() + old_starts[to]);
      Renumber(items.data() + at, items.data() + items.size(), splices);
    };
    std::uint64_t from = 0;
    for (const std::uint64_t list : touched) {
      copy_lists(from, list);
      starts[list] = static_cast<std::uint32_t>(items.size());
      merge_list(old_starts, old_items, added, next, list, items);
      from = list + 1;
    }
    copy_lists(from, lists);
    starts[lists] = static_cast<std::uint32_t>(items.size());
  };
  splice_lists(before.starts, before.items, placed, taken, grid.planes * grid.rows * grid.columns, grid.starts,
               grid.items);
  splice_lists(before.large_starts, before.large_items, placed_large, taken_large, grid.planes, grid.large_starts,
               grid.large_items);
  return grid;
}

}  // namespace router::routing
