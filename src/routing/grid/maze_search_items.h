#pragma once

// The small values of the two-terminal grid search (maze_search_engine.h):
// costs and distances, lattice keys, the net's own items near the search,
// moves, and the nodes the search reaches.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "core/saturating.h"
#include "routing/grid/maze_router.h"
#include "routing/grid/maze_search_internal.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/legality_cache.h"
#include "routing/legality/obstacle_index.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"

namespace router::routing::maze_search {

inline constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t kNoIndex = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kCostLimit = std::numeric_limits<std::uint64_t>::max();

[[nodiscard]] inline std::uint64_t AddCost(std::uint64_t a, std::uint64_t b) {
  return a > kCostLimit - b ? kCostLimit : a + b;
}

[[nodiscard]] inline std::uint64_t Distance(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

[[nodiscard]] inline Point PointOf(const State& state) { return Point{state.x, state.y}; }

// Exact collinearity of c with the line through a and b.
[[nodiscard]] inline bool Collinear(Point a, Point b, Point c) {
  const Int128 cross = Int128{b.x - a.x} * Int128{c.y - a.y} - Int128{b.y - a.y} * Int128{c.x - a.x};
  return cross == 0;
}

[[nodiscard]] inline bool OnLattice(Point point, std::int64_t step) {
  return point.x % step == 0 && point.y % step == 0;
}

// A lattice point on a layer, named by its whole column and row. A key packed
// into a few bits per axis would let far-apart points of a large board on a
// fine grid share a key (and spill into the layer), so nothing is packed.
struct CellKey {
  std::int64_t column = 0;
  std::int64_t row = 0;
  RoutingLayer layer = 0;

  friend bool operator==(const CellKey&, const CellKey&) = default;
};

struct CellKeyHash {
  [[nodiscard]] std::size_t operator()(const CellKey& key) const noexcept {
    const std::uint64_t h = static_cast<std::uint64_t>(key.column) * 0x9e3779b97f4a7c15ULL ^
                            static_cast<std::uint64_t>(key.row) * 0xc2b2ae3d27d4eb4fULL ^
                            static_cast<std::uint64_t>(key.layer) * 0x165667b19e3779f9ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

[[nodiscard]] inline CellKey CellOf(Point point, RoutingLayer layer, std::int64_t step) {
  return CellKey{point.x / step, point.y / step, layer};
}

[[nodiscard]] inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// One SMD pad of the routed net.
struct NetPad {
  std::vector<Point> outline;
  Bounds box;  // of the outline
  std::vector<RoutingLayer> layers;
  bool terminal = false;
  Point position;
};

struct SmdEscape {
  Point point;
  RoutingLayer layer = 0;
};

// A via of the routed net, with the box a step of the search must overlap to
// touch it (ViaContactBox with the search's half width).
struct NetVia {
  Via via;
  Bounds contact;
};

// A track of the routed net, with the box a via site must lie in to touch it
// (ViaContactBox with the configuration's via radius).
struct NetTrack {
  const Track* track = nullptr;
  Bounds contact;
};

// Items of the routed net that steps are tested against (SMD pads, contact
// points, SMD exits, vias, tracks), each entered with the box in which it
// can matter on one layer, and indexed by a plane grid: a test reads only
// the few entries whose boxes reach the question's box.
class NetItems {
 public:
  void Add(const Bounds& box, RoutingLayer layer, std::uint32_t item) {
    boxes_.push_back(box);
    layers_.push_back(layer);
    items_.push_back(item);
  }
  void Index() {
    grid_ = PlaneGrid(boxes_, layers_);
    extent_ = Bounds{};
    for (const Bounds& box : boxes_) {
      if (!box.valid) continue;
      extent_.Include(Point{box.min_x, box.min_y});
      extent_.Include(Point{box.max_x, box.max_y});
    }
  }
  [[nodiscard]] bool Empty() const { return items_.empty(); }
  // Of the valid entry boxes; laid by Index, invalid when there are none.
  [[nodiscard]] const Bounds& Extent() const { return extent_; }

  // Whether `test(item, box)` holds for an entry on `layer` whose box may
  // reach `query` (edges included); entries may be offered more than once.
  // A test must hold for no entry whose box misses the query: a query off
  // the box of all entries, as most of a search's are, is then answered
  // without reading the grid.
  template <typename Test>
  [[nodiscard]] bool Any(RoutingLayer layer, const Bounds& query, Test&& test) const {
    if (MissesAll(query)) return false;
    bool found = false;
    grid_.ForLists(layer, query, [&](const std::uint32_t* first, const std::uint32_t* last) {
      for (const std::uint32_t* entry = first; entry != last && !found; ++entry) {
        found = test(items_[*entry], boxes_[*entry]);
      }
    });
    return found;
  }

  // Appends to `out` the items of the entries on `layer` whose boxes reach
  // `query`, edges included, each once.
  void Reaching(RoutingLayer layer, const Bounds& query, std::vector<std::uint32_t>& out) const {
    if (MissesAll(query)) return;
    grid_.ForLists(layer, query, [&](const std::uint32_t* first, const std::uint32_t* last) {
      for (const std::uint32_t* entry = first; entry != last; ++entry) {
        const Bounds& box = boxes_[*entry];
        if (query.max_x < box.min_x || query.min_x > box.max_x || query.max_y < box.min_y ||
            query.min_y > box.max_y) {
          continue;
        }
        if (std::find(out.begin(), out.end(), items_[*entry]) == out.end()) out.push_back(items_[*entry]);
      }
    });
  }

 private:
  // Whether the query box misses every entry's box, edges included.
  [[nodiscard]] bool MissesAll(const Bounds& query) const {
    return !extent_.valid || !query.valid || query.max_x < extent_.min_x || query.min_x > extent_.max_x ||
           query.max_y < extent_.min_y || query.min_y > extent_.max_y;
  }

  std::vector<Bounds> boxes_;
  std::vector<std::uint32_t> layers_;
  std::vector<std::uint32_t> items_;
  PlaneGrid grid_;
  Bounds extent_;  // of the valid entry boxes, laid by Index
};

// Whether the valid box holds the point, edges included.
[[nodiscard]] inline bool BoxHolds(const Bounds& box, Point point) {
  return box.valid && point.x >= box.min_x && point.x <= box.max_x && point.y >= box.min_y && point.y <= box.max_y;
}

// The box of the segment a-b, ends included.
[[nodiscard]] inline Bounds SegmentBox(Point a, Point b) {
  return Bounds{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), true};
}

struct Move {
  std::int64_t dx = 0;
  std::int64_t dy = 0;
  std::uint64_t cost = 0;
  // The lattice steps along each axis, -1, 0 or 1: the signs of dx and dy.
  int columns = 0;
  int rows = 0;
};

inline constexpr std::uint32_t kNoStart = std::numeric_limits<std::uint32_t>::max();

// How a node was reached from its parent, as kept in Node::recent: a step in
// direction m is m + 1, a via kViaLink, and 0 means the path began there.
inline constexpr std::uint32_t kViaLink = 9;
inline constexpr unsigned kLinkBits = 4;
inline constexpr std::uint32_t kLinkMask = (1u << kLinkBits) - 1;
inline constexpr int kRecentLinks = 8;  // as many as fit in 32 bits

// What the search knows of one state: its cheapest cost, how it was reached,
// the start access it came from and the last via on its path.
struct Node {
  State state;
  std::uint64_t best = 0;
  std::uint32_t parent = kNoNode;
  std::uint32_t via_origin = kNoNode;  // the node standing at the last via's centre
  std::uint32_t start_origin = kNoStart;  // start states only; a terminal has a few dozen accesses
  // The last kRecentLinks links of the path here when it was recorded, the
  // newest in the low bits: the path's recent corners are known from the
  // state alone, without chasing parents through the node list. They stay
  // the path's until a node already expanded gets a cheaper way in.
  std::uint32_t recent = 0;
};

}  // namespace router::routing::maze_search
