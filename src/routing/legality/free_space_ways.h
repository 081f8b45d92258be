#pragma once

// The ways of a free-space path search (free_space_path.cpp): a window's
// nodes in a coarse grid of cells, the ways out of each settled node put in
// order from the cells round it outward, and the queue that gives the
// shortest way left first.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/board_model.h"

namespace router::routing::free_space {

// The window's nodes in a coarse grid of square cells, about two to a
// cell, so that the ways out of a settled node are put in order from the
// cells round it outward rather than from every node of the window.
class NodeCells {
 public:
  // One cell for `scan`: every node is gathered at once.
  NodeCells(const std::vector<Point>& nodes, bool scan) {
    if (nodes.empty()) return;
    std::int64_t low_x = nodes[0].x;
    std::int64_t low_y = nodes[0].y;
    std::int64_t high_x = low_x;
    std::int64_t high_y = low_y;
    for (const Point& node : nodes) {
      low_x = std::min(low_x, node.x);
      low_y = std::min(low_y, node.y);
      high_x = std::max(high_x, node.x);
      high_y = std::max(high_y, node.y);
    }
    origin_ = Point{low_x, low_y};
    const Int128 span = std::max(Int128{high_x} - low_x, Int128{high_y} - low_y);
    // Spans this wide stay one cell: the bounds below are exact in doubles
    // only well inside 2^52.
    if (!scan && span < kSpanLimit) {
      const auto side_cells = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(nodes.size()) / 2.0)));
      side_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(span / static_cast<Int128>(side_cells)) + 1);
      columns_ = static_cast<std::uint64_t>((high_x - low_x) / side_) + 1;
      rows_ = static_cast<std::uint64_t>((high_y - low_y) / side_) + 1;
    }
    starts_.assign(columns_ * rows_ + 1, 0);
    for (const Point& node : nodes) ++starts_[CellOf(node) + 1];
    for (std::size_t k = 1; k < starts_.size(); ++k) starts_[k] += starts_[k - 1];
    items_.resize(nodes.size());
    std::vector<std::uint32_t> filled(starts_.begin(), starts_.end() - 1);
    for (std::uint32_t i = 0; i < nodes.size(); ++i) items_[filled[CellOf(nodes[i])]++] = i;
  }

  // Calls take(node) for every node of the cells at Chebyshev distance
  // `ring` (in cells) from the cell of `centre`. Returns whether cells lie
  // beyond that ring, and if so `reach`: every node of a cell beyond it is
  // at least this far from `centre` along x or y.
  template <typename Take>
  bool Ring(Point centre, std::uint64_t ring, Take&& take, std::int64_t& reach) const {
    const auto column = static_cast<std::int64_t>(Offset(centre.x, origin_.x));
    const auto row = static_cast<std::int64_t>(Offset(centre.y, origin_.y));
    const auto r = static_cast<std::int64_t>(ring);
    const auto columns = static_cast<std::int64_t>(columns_);
    const auto rows = static_cast<std::int64_t>(rows_);
    const std::int64_t c0 = std::max<std::int64_t>(column - r, 0);
    const std::int64_t c1 = std::min(column + r, columns - 1);
    const std::int64_t r0 = std::max<std::int64_t>(row - r, 0);
    const std::int64_t r1 = std::min(row + r, rows - 1);
    const auto visit = [&](std::int64_t c, std::int64_t w) {
      const std::uint64_t cell = static_cast<std::uint64_t>(w) * columns_ + static_cast<std::uint64_t>(c);
      for (std::uint32_t k = starts_[cell]; k < starts_[cell + 1]; ++k) take(items_[k]);
    };
    for (std::int64_t w = r0; w <= r1; ++w) {
      if (w == row - r || w == row + r) {
        for (std::int64_t c = c0; c <= c1; ++c) visit(c, w);
      } else {
        if (column - r >= 0) visit(column - r, w);
        if (r > 0 && column + r < columns) visit(column + r, w);
      }
    }
    // A node of a column left of the square stands at x <= its left edge - 1.
    // (With cells beyond, the grid is narrow enough for these sums.)
    bool beyond = false;
    reach = std::numeric_limits<std::int64_t>::max();
    const auto side = [&](std::int64_t distance) {
      beyond = true;
      reach = std::min(reach, distance);
    };
    if (column - r > 0) side(centre.x - (origin_.x + (column - r) * side_) + 1);
    if (column + r < columns - 1) side(origin_.x + (column + r + 1) * side_ - centre.x);
    if (row - r > 0) side(centre.y - (origin_.y + (row - r) * side_) + 1);
    if (row + r < rows - 1) side(origin_.y + (row + r + 1) * side_ - centre.y);
    return beyond;
  }

 private:
  static constexpr Int128 kSpanLimit = Int128{1} << 48;

  [[nodiscard]] std::uint64_t Offset(std::int64_t value, std::int64_t origin) const {
    return static_cast<std::uint64_t>((Int128{value} - origin) / side_);
  }
  [[nodiscard]] std::uint64_t CellOf(Point point) const {
    return Offset(point.y, origin_.y) * columns_ + Offset(point.x, origin_.x);
  }

  Point origin_;
  std::int64_t side_ = std::numeric_limits<std::int64_t>::max();
  std::uint64_t columns_ = 1;
  std::uint64_t rows_ = 1;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> items_;
};

// A way out of a settled node: the length of the way through it to the far
// node, and the far node. Ways of one node are taken in this pair's order.
using KeyedWay = std::pair<double, std::uint32_t>;

// KeyedWay's own order. The lengths are sums of distances, never negative
// nor NaN, so their bit patterns order as they do and one comparison of a
// pair of words does what the pair's comparison of a double and then a
// number does.
inline unsigned __int128 OrderKey(double length, std::uint32_t node) {
  return (static_cast<unsigned __int128>(std::bit_cast<std::uint64_t>(length)) << 64) | node;
}

// A type of its own rather than a function, so that the sort inlines it.
struct ComesFirst {
  bool operator()(const KeyedWay& a, const KeyedWay& b) const {
    return OrderKey(a.first, a.second) < OrderKey(b.first, b.second);
  }
};

// The ways out of one settled node, nearest first: every node not settled
// when its way is taken, by the length of the way through it, then by
// number. A search takes only the first few ways out of most nodes, so they
// are gathered a ring of cells at a time and put in order only as far as no
// node beyond the rings gathered can come before them.
struct WaysOut {
  std::uint32_t node = 0;
  double distance = 0.0;         // of the node from the start
  std::vector<KeyedWay> ordered;  // the next ways, in order from `next`
  std::size_t next = 0;
  std::vector<KeyedWay> gathered;  // gathered, not yet in order
  std::uint64_t rings = 0;         // rings of cells gathered
  bool complete = false;           // every node has been gathered
};

// Puts in `out.ordered` the next ways of `out` that no node still to be
// gathered can come before, gathering further rings until there is one or
// none is left; false when none is left. Nodes `settled` now holds are left
// out: they would only be passed over when taken.
inline bool OrderNextWays(WaysOut& out, const std::vector<Point>& nodes, const NodeCells& cells,
                   const std::vector<std::uint8_t>& settled) {
  const Point from = nodes[out.node];
  out.ordered.clear();
  out.next = 0;
  while (true) {
    double bound = std::numeric_limits<double>::infinity();
    if (!out.complete) {
      std::int64_t reach = 0;
      out.complete = !cells.Ring(
          from, out.rings++,
          [&](std::uint32_t far) {
            if (!settled[far]) out.gathered.emplace_back(out.distance + Distance(from, nodes[far]), far);
          },
          reach);
      // A node beyond is at least `reach` away along one axis, so its
      // computed distance is at least reach - 1 and its way's length at
      // least this sum, rounded the same way: any way shorter comes first.
      if (!out.complete) bound = out.distance + static_cast<double>(reach - 1);
    }
    // Only the ways before the bound are put in order; the others wait,
    // unordered, for a later ring's bound to pass them. They stay in front,
    // so that taking the ways before the bound only shortens the list (no
    // two ways of a source are equal, so the order they wait in changes
    // nothing).
    // Those settled since they were gathered are dropped before the sort.
    const auto first_before = std::partition(out.gathered.begin(), out.gathered.end(),
                                             [&](const KeyedWay& way) { return !(way.first < bound); });
    for (auto way = first_before; way != out.gathered.end(); ++way) {
      if (!settled[way->second]) out.ordered.push_back(*way);
    }
    out.gathered.erase(first_before, out.gathered.end());
    std::sort(out.ordered.begin(), out.ordered.end(), ComesFirst{});
    if (!out.ordered.empty()) return true;
    if (out.complete) return false;
  }
}

// The shortest way out of source `rank` not yet taken: its length, far end
// and the rank of the node it leaves (the earlier settled wins a tie), kept
// as one key ordered as OrderKey orders, so that the queue compares two
// words and nothing else.
struct Way {
  unsigned __int128 key = 0;

  static Way Of(double length, std::uint32_t far, std::uint32_t rank) {
    return Way{OrderKey(length, 0) | (static_cast<std::uint64_t>(far) << 32) | rank};
  }
  [[nodiscard]] double Length() const { return std::bit_cast<double>(static_cast<std::uint64_t>(key >> 64)); }
  [[nodiscard]] std::uint32_t Far() const { return static_cast<std::uint32_t>(key >> 32); }
  [[nodiscard]] std::uint32_t Rank() const { return static_cast<std::uint32_t>(key); }
};

inline bool ShorterWay(const Way& a, const Way& b) { return a.key < b.key; }

// The queued ways, shortest on top. A source has at most one way queued, so
// no two are equal and the ways leave in one order whatever the heap does.
// Most pops are followed at once by the same source's next way, which is
// seldom much longer: putting it in the top's place and sifting it down,
// stopping where it belongs, does much less than a pop and a push. Four
// children to a node, which lie side by side, halve the levels a way passes.
class WayQueue {
 public:
  [[nodiscard]] bool Empty() const { return ways_.empty(); }
  [[nodiscard]] const Way& Top() const { return ways_.front(); }

  void Push(const Way& way) {
    std::size_t at = ways_.size();
    ways_.push_back(way);
    while (at > 0) {
      const std::size_t parent = (at - 1) / kArity;
      if (!ShorterWay(way, ways_[parent])) break;
      ways_[at] = ways_[parent];
      at = parent;
    }
    ways_[at] = way;
  }

  void Pop() {
    const Way last = ways_.back();
    ways_.pop_back();
    if (!ways_.empty()) SiftDown(last);
  }

  // Pop and Push(way) in one step.
  void ReplaceTop(const Way& way) { SiftDown(way); }

 private:
  static constexpr std::size_t kArity = 4;

  // Places `way` in the hole at the top.
  void SiftDown(const Way& way) {
    const std::size_t count = ways_.size();
    const unsigned __int128 key = way.key;
    std::size_t at = 0;
    while (true) {
      const std::size_t first = kArity * at + 1;
      if (first >= count) break;
      const std::size_t last = std::min(first + kArity, count);
      std::size_t child = first;
      unsigned __int128 child_key = ways_[first].key;
      for (std::size_t other = first + 1; other < last; ++other) {
        const unsigned __int128 other_key = ways_[other].key;
        if (other_key < child_key) {
          child = other;
          child_key = other_key;
        }
      }
      if (!(child_key < key)) break;
      ways_[at] = ways_[child];
      at = child;
    }
    ways_[at] = way;
  }

  std::vector<Way> ways_;
};

}  // namespace router::routing::free_space
