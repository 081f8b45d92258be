#include "routing/legality/obstacle_index.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/int128.h"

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

// Appends the node of order[first, last) and its subtree; returns its index.
// The split is always at the middle position, so a tree over n items is at
// most ceil(log2(n / 8)) + 1 levels deep whatever the boxes are.
std::uint64_t Build(ObstacleIndex& index, std::uint64_t first, std::uint64_t last) {
  Bounds united;
  for (std::uint64_t i = first; i < last; ++i) {
    const Bounds& box = index.boxes[index.order[i]];
    if (box.valid) Unite(united, box);
  }
  const std::uint64_t self = index.nodes.size();
  index.nodes.push_back(ObstacleIndex::Node{united, 0, 0, first, last, true});
  if (last - first <= kLeafItems || !united.valid) return self;

  const bool along_x =
      static_cast<Int128>(united.max_x) - united.min_x >= static_cast<Int128>(united.max_y) - united.min_y;
  const std::uint64_t mid = first + (last - first) / 2;
  const auto key = [&](std::uint64_t item) {
    const Bounds& box = index.boxes[item];
    return along_x ? static_cast<Int128>(box.min_x) + box.max_x : static_cast<Int128>(box.min_y) + box.max_y;
  };
  // The item index breaks ties, so the two halves are the same whatever
  // selection algorithm runs.
  const auto begin = index.order.begin();
  std::nth_element(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(mid),
                   begin + static_cast<std::ptrdiff_t>(last), [&](std::uint64_t a, std::uint64_t b) {
                     const Int128 ka = key(a);
                     const Int128 kb = key(b);
                     return ka < kb || (ka == kb && a < b);
                   });
  const std::uint64_t left = Build(index, first, mid);
  const std::uint64_t right = Build(index, mid, last);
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
  order.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) order[i] = i;
  nodes.reserve(2 * (count / kLeafItems + 1));
  Build(*this, 0, count);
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

}  // namespace router::routing
