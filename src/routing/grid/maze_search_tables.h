#pragma once

// The tables of the two-terminal grid search (maze_search_engine.h): values
// kept per lattice point in tiles, the table of the states reached, the memo
// of step verdicts, and the queue of states to expand.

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

#include "routing/grid/maze_search_items.h"

namespace router::routing::maze_search {

// Values kept for the lattice points of a search's grid inside a window, in
// tiles of 16 by 16 points per layer allocated as the search first reaches
// them: the neighbours a step looks up lie side by side in memory, where a
// hash table would scatter them over megabytes. Points off the lattice or
// outside the window have no place here.
template <typename Value>
class LatticeTiles {
 public:
  // Lays tiles over the lattice of `step` (its points are the multiples of
  // the step) inside `window` on `layers` layers, every value `empty`; only
  // when the window needs at most kMaxTiles tiles, else nothing has a place.
  void Lay(std::int64_t step, const Bounds& window, std::uint64_t layers, Value empty) {
    directory_.clear();
    tiles_.clear();
    empty_ = empty;
    if (step < 1 || !window.valid || layers == 0) return;
    const Int128 first_x = Int128{FloorDivide(window.min_x, step)} * step;
    const Int128 first_y = Int128{FloorDivide(window.min_y, step)} * step;
    const Int128 columns = (Int128{window.max_x} - first_x) / step + 1;
    const Int128 rows = (Int128{window.max_y} - first_y) / step + 1;
    const Int128 tiles_x = (columns + kTileSide - 1) / kTileSide;
    const Int128 tiles_y = (rows + kTileSide - 1) / kTileSide;
    if (tiles_x * tiles_y * static_cast<Int128>(layers) > kMaxTiles) return;
    step_ = step;
    origin_x_ = static_cast<std::int64_t>(first_x);
    origin_y_ = static_cast<std::int64_t>(first_y);
    columns_ = static_cast<std::uint64_t>(columns);
    rows_ = static_cast<std::uint64_t>(rows);
    tiles_x_ = static_cast<std::uint64_t>(tiles_x);
    tiles_y_ = static_cast<std::uint64_t>(tiles_y);
    layers_ = layers;
    directory_.assign(tiles_x_ * tiles_y_ * layers_, kNoTile);
  }

  // The value's place for a lattice point inside the window, its tile made
  // when `make` is set; null for any other point, or an absent tile.
  [[nodiscard]] Value* Place(Point point, RoutingLayer layer, bool make) {
    std::uint64_t tile = 0;
    std::uint64_t within = 0;
    if (!Locate(point, layer, tile, within)) return nullptr;
    return PlaceIn(tile, within, make);
  }

  // A number of the point's place, unique among the places of the window
  // and below 2^28; none for a point without a place.
  [[nodiscard]] std::optional<std::uint64_t> Number(Point point, RoutingLayer layer) const {
    std::uint64_t tile = 0;
    std::uint64_t within = 0;
    if (!Locate(point, layer, tile, within)) return std::nullopt;
    return tile * kTilePoints + within;
  }

  // Where a lattice point lies among the places, found once for the steps
  // from it: their points are the neighbours of its column and row.
  struct Cell {
    std::uint64_t column = 0;
    std::uint64_t row = 0;
    RoutingLayer layer = 0;
    bool placed = false;  // the point has a place
  };
  [[nodiscard]] Cell CellOf(Point point, RoutingLayer layer) const {
    Cell cell;
    cell.layer = layer;
    cell.placed = ColumnAndRow(point, layer, cell.column, cell.row);
    return cell;
  }
  // The cell of the same point on `layer`: what CellOf gives for it.
  [[nodiscard]] Cell OnLayer(Cell cell, RoutingLayer layer) const {
    cell.placed = cell.placed && layer < layers_;
    cell.layer = layer;
    return cell;
  }

  // Holds for the point one column and one row (each -1, 0 or 1) from a
  // placed cell: the same answer as for the point itself, without the
  // divisions that place a point; a point past the window's edge has no
  // place.
  [[nodiscard]] bool HoldsBeside(const Cell& cell, int columns, int rows, Value& value) const {
    const std::uint64_t column = cell.column + static_cast<std::uint64_t>(std::int64_t{columns});
    const std::uint64_t row = cell.row + static_cast<std::uint64_t>(std::int64_t{rows});
    if (!cell.placed || column >= columns_ || row >= rows_) return false;  // a step off the low edge wraps
    const std::uint32_t at = directory_[(cell.layer * tiles_y_ + row / kTileSide) * tiles_x_ + column / kTileSide];
    value = at == kNoTile ? empty_ : tiles_[std::uint64_t{at} * kTilePoints + (row % kTileSide) * kTileSide +
                                            column % kTileSide];
    return true;
  }

  // Place, its tile made, for the point one column and one row (each -1, 0
  // or 1) from a placed cell, as HoldsBeside finds it; null past the
  // window's edge, or when the cell has no place.
  [[nodiscard]] Value* MakeBeside(const Cell& cell, int columns, int rows) {
    const std::uint64_t column = cell.column + static_cast<std::uint64_t>(std::int64_t{columns});
    const std::uint64_t row = cell.row + static_cast<std::uint64_t>(std::int64_t{rows});
    if (!cell.placed || column >= columns_ || row >= rows_) return nullptr;  // a step off the low edge wraps
    return PlaceIn((cell.layer * tiles_y_ + row / kTileSide) * tiles_x_ + column / kTileSide,
                   (row % kTileSide) * kTileSide + column % kTileSide, true);
  }

  // Whether the point has a place (made or not yet made); its value then.
  [[nodiscard]] bool Holds(Point point, RoutingLayer layer, Value& value) const {
    std::uint64_t tile = 0;
    std::uint64_t within = 0;
    if (!Locate(point, layer, tile, within)) return false;
    const std::uint32_t at = directory_[tile];
    value = at == kNoTile ? empty_ : tiles_[std::uint64_t{at} * kTilePoints + within];
    return true;
  }

 private:
  static constexpr std::uint64_t kTileSide = 16;
  static constexpr std::uint64_t kTilePoints = kTileSide * kTileSide;
  static constexpr Int128 kMaxTiles = Int128{1} << 20;
  static constexpr std::uint32_t kNoTile = std::numeric_limits<std::uint32_t>::max();

  [[nodiscard]] static std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
  }

  // The place at `within` of tile `tile`, which is made when absent and
  // `make` is set.
  [[nodiscard]] Value* PlaceIn(std::uint64_t tile, std::uint64_t within, bool make) {
    if (directory_[tile] == kNoTile) {
      if (!make) return nullptr;
      directory_[tile] = static_cast<std::uint32_t>(tiles_.size() / kTilePoints);
      tiles_.resize(tiles_.size() + kTilePoints, empty_);
    }
    return &tiles_[std::uint64_t{directory_[tile]} * kTilePoints + within];
  }

  // The column and row of a lattice point inside the window.
  [[nodiscard]] bool ColumnAndRow(Point point, RoutingLayer layer, std::uint64_t& column, std::uint64_t& row) const {
    if (directory_.empty() || layer >= layers_ || point.x < origin_x_ || point.y < origin_y_) return false;
    const auto dx = static_cast<std::uint64_t>(point.x) - static_cast<std::uint64_t>(origin_x_);
    const auto dy = static_cast<std::uint64_t>(point.y) - static_cast<std::uint64_t>(origin_y_);
    const auto step = static_cast<std::uint64_t>(step_);
    column = dx / step;
    row = dy / step;
    return column * step == dx && row * step == dy && column < columns_ && row < rows_;
  }

  [[nodiscard]] bool Locate(Point point, RoutingLayer layer, std::uint64_t& tile, std::uint64_t& within) const {
    std::uint64_t column = 0;
    std::uint64_t row = 0;
    if (!ColumnAndRow(point, layer, column, row)) return false;
    tile = (layer * tiles_y_ + row / kTileSide) * tiles_x_ + column / kTileSide;
    within = (row % kTileSide) * kTileSide + column % kTileSide;
    return true;
  }

  Value empty_{};
  std::int64_t step_ = 1;
  std::int64_t origin_x_ = 0;
  std::int64_t origin_y_ = 0;
  std::uint64_t columns_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t tiles_x_ = 0;
  std::uint64_t tiles_y_ = 0;
  std::uint64_t layers_ = 0;
  // Each tile's number (layer, tile row, tile column) or kNoTile, and the
  // tiles' values, point by point.
  std::vector<std::uint32_t> directory_;
  std::vector<Value> tiles_;
};

// The node index of every state a search has met; the nodes live in one
// vector so the hot loop touches no allocator per state. Lattice states
// inside the window are found through lattice tiles; any other state
// through an open-addressing table keyed by StateHash.
class StateTable {
 public:
  // The slots for states off the lattice start few: a search meets only a
  // handful of them, and laying a table sized for all its states cost each
  // search a large clearing for nothing.
  explicit StateTable(std::size_t expected) {
    slots_.assign(kFirstSlots, kNoNode);
    mask_ = kFirstSlots - 1;
    nodes_.reserve(expected);
    best_.reserve(expected);
  }

  // Lays the lattice tiles; only while the table is empty.
  void UseLattice(std::int64_t step, const Bounds& window, std::uint64_t layers) {
    if (nodes_.empty()) tiles_.Lay(step, window, layers, kNoNode);
  }

  using Cell = LatticeTiles<std::uint32_t>::Cell;
  [[nodiscard]] Cell CellOf(const State& state) const { return tiles_.CellOf(PointOf(state), state.layer); }
  [[nodiscard]] Cell OnLayer(const Cell& cell, RoutingLayer layer) const { return tiles_.OnLayer(cell, layer); }

  // Find for `state`, which lies `columns` and `rows` lattice steps (each
  // -1, 0 or 1) from the state of `from`, on its layer.
  [[nodiscard]] std::uint32_t FindBeside(const Cell& from, int columns, int rows, const State& state) const {
    std::uint32_t node = kNoNode;
    if (tiles_.HoldsBeside(from, columns, rows, node)) return node;
    return Find(state);
  }

  [[nodiscard]] std::uint32_t Find(const State& state) const {
    std::uint32_t node = kNoNode;
    if (tiles_.Holds(PointOf(state), state.layer, node)) return node;
    std::size_t slot = StateHash{}(state)&mask_;
    while (true) {
      node = slots_[slot];
      if (node == kNoNode) return kNoNode;
      if (nodes_[node].state == state) return node;
      slot = (slot + 1) & mask_;
    }
  }

  // Insert for `state`, which lies `columns` and `rows` lattice steps (each
  // -1, 0 or 1) from the state of `from`, on its layer.
  std::uint32_t InsertBeside(const Cell& from, int columns, int rows, const State& state) {
    if (std::uint32_t* entry = tiles_.MakeBeside(from, columns, rows)) {
      if (*entry == kNoNode) *entry = AddNode(state);
      return *entry;
    }
    return Insert(state);
  }

  // The node of `state`, created when absent.
  std::uint32_t Insert(const State& state) {
    if (std::uint32_t* entry = tiles_.Place(PointOf(state), state.layer, true)) {
      if (*entry == kNoNode) *entry = AddNode(state);
      return *entry;
    }
    std::size_t slot = StateHash{}(state)&mask_;
    while (true) {
      const std::uint32_t node = slots_[slot];
      if (node == kNoNode) break;
      if (nodes_[node].state == state) return node;
      slot = (slot + 1) & mask_;
    }
    const std::uint32_t node = AddNode(state);
    slots_[slot] = node;
    hashed_.push_back(node);
    if (hashed_.size() * 2 > slots_.size()) Grow();
    return node;
  }

  Node& operator[](std::uint32_t node) { return nodes_[node]; }
  const Node& operator[](std::uint32_t node) const { return nodes_[node]; }

  // A node's Node::best, read from a list of the costs alone: the test
  // whether a step improves on a state met before reads only the cost, and
  // eight costs share a cache line where one node fills most of it. Set
  // both through SetBest.
  [[nodiscard]] std::uint64_t Best(std::uint32_t node) const { return best_[node]; }
  void SetBest(std::uint32_t node, std::uint64_t cost) {
    nodes_[node].best = cost;
    best_[node] = cost;
  }

 private:
  std::uint32_t AddNode(const State& state) {
    const auto node = static_cast<std::uint32_t>(nodes_.size());
    Node fresh;
    fresh.state = state;
    nodes_.push_back(fresh);
    best_.push_back(fresh.best);
    return node;
  }

  void Grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, kNoNode);
    const std::size_t mask = slots.size() - 1;
    for (const std::uint32_t node : hashed_) {
      std::size_t slot = StateHash{}(nodes_[node].state) & mask;
      while (slots[slot] != kNoNode) slot = (slot + 1) & mask;
      slots[slot] = node;
    }
    slots_ = std::move(slots);
    mask_ = mask;
  }

  static constexpr std::size_t kFirstSlots = 16;

  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::vector<std::uint32_t> hashed_;  // the nodes in `slots_`, so growing reads no others
  std::vector<Node> nodes_;
  std::vector<std::uint64_t> best_;  // Node::best by node
  LatticeTiles<std::uint32_t> tiles_;
};

// The step verdicts of a search that has no legality cache to ask. A step
// and its reverse join the same two points, and every legality test is
// exact and blind to a segment's direction, so one classification answers
// both: with the grid's neighbours each expanded in turn, it halves the
// classifications of a search. Two bits per direction and lattice point (0
// unknown, 1 legal, 2 refused); a refusal's obstacle, or its code when no
// obstacle refused, is kept by key.
class StepVerdictMemo {
 public:
  void Lay(std::int64_t step, const Bounds& window, std::uint64_t layers) {
    bits_.Lay(step, window, layers, 0);
    refusals_.clear();
  }

  // The kept verdict of the step from `from` in direction `move` (0 to 7,
  // LegalityCache::StepOffsets' order); none when not yet kept.
  [[nodiscard]] std::optional<ConductorVerdict> Find(const RoutingGeometry& geometry, Point from, RoutingLayer layer,
                                                     std::size_t move) {
    const std::uint16_t* bits = move < kDirections ? bits_.Place(from, layer, false) : nullptr;
    if (bits == nullptr) return std::nullopt;
    const unsigned known = (*bits >> (2 * move)) & 3u;
    if (known == 0) return std::nullopt;
    if (known == 1) return ConductorVerdict{};
    const std::uint64_t* refusal = refusals_.Find(Key(*bits_.Number(from, layer), move));
    if (refusal == nullptr) return std::nullopt;
    if ((*refusal & kCodeOnly) == 0) return RefusedBy(geometry, *refusal);
    ConductorVerdict verdict;
    verdict.code = static_cast<ConductorLegality>(*refusal & ~kCodeOnly);
    return verdict;
  }

  // Keeps the verdict of the step from `from` to `to` in direction `move`
  // for both of its directions.
  void Keep(Point from, Point to, RoutingLayer layer, std::size_t move, const ConductorVerdict& verdict) {
    if (move >= kDirections) return;
    KeepOne(from, layer, move, verdict);
    KeepOne(to, layer, LegalityCache::ReverseDirection(move), verdict);
  }

 private:
  static constexpr std::size_t kDirections = 8;
  static constexpr std::uint64_t kCodeOnly = std::uint64_t{1} << 63;

  [[nodiscard]] static std::uint64_t Key(std::uint64_t place, std::size_t move) { return place * kDirections + move; }

  void KeepOne(Point from, RoutingLayer layer, std::size_t move, const ConductorVerdict& verdict) {
    std::uint16_t* bits = bits_.Place(from, layer, true);
    if (bits == nullptr) return;
    *bits = static_cast<std::uint16_t>(*bits | ((verdict.Legal() ? 1u : 2u) << (2 * move)));
    if (verdict.Legal()) return;
    const std::uint64_t refusal = verdict.obstacle != kNoObstacle
                                      ? verdict.obstacle
                                      : (kCodeOnly | static_cast<std::uint64_t>(verdict.code));
    refusals_.Set(Key(*bits_.Number(from, layer), move), refusal);
  }

  LatticeTiles<std::uint16_t> bits_;
  FlatKeyTable refusals_;
};

struct HeapEntry {
  std::uint64_t f = 0;
  std::uint64_t g = 0;
  std::uint64_t sequence = 0;  // the queue's count of pushes before this one
  std::uint32_t node = 0;
};

// Storage that starts on a cache line, for the queue's compact entries.
template <class T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};
  CacheLineAllocator() = default;
  template <class U>
  explicit CacheLineAllocator(const CacheLineAllocator<U>& /*other*/) noexcept {}
  [[nodiscard]] T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, std::size_t n) noexcept { ::operator delete(p, n * sizeof(T), kAlignment); }
  friend bool operator==(const CacheLineAllocator& /*a*/, const CacheLineAllocator& /*b*/) { return true; }
};

// The search's open list: the entry of smallest f, then g, then sequence
// comes out first. The queue numbers its pushes itself; sequences are unique,
// so that order is total and the entries come out in one order whatever the
// queue's layout. The layout is a heap of four children per entry: a search
// queues millions of entries, and sifting through half as many levels as a
// binary heap, with the four children side by side, halves the cache misses
// of every pop.
//
// While g and the sequence fit in one word, an entry is 16 bytes, f and that
// word, and the four children of an entry fill exactly one cache line: a pop
// then misses once per level rather than two or three times. The node of an
// entry is kept by its sequence beside the heap, read only for the top. The
// first entry that does not fit turns the queue into full entries, laid out
// as before, which compare the same way, so the order never changes.
//
// Before any of that the queue is a radix heap over the compact keys: a
// search whose heuristic is consistent pushes no key below the last one
// taken out (a successor's f is no smaller and its g larger), and then an
// entry goes into the bucket of the highest bit in which it differs from
// that key, a push costs one append, and a pop scans one bucket instead of
// sifting through a heap that grows past the caches. The first key below
// the last one taken out, or the first that does not fit, moves every entry
// into the heap, where the search goes on. Both take out the least entry of
// one total order, so the order of pops is the same.
//
// The radix keys leave out the sequence: a lattice search queues many
// entries of equal f and g, and sorting them by their sequences bit by bit
// moved each through many buckets. Every bucket holds its entries in the
// order of their sequences instead (a push has the largest sequence yet,
// and a bucket is spread only into the empty buckets below it, in its own
// order), so the entries of the least f and g come out of bucket 0 first
// come, first served: by sequence, as before.
class SearchQueue {
 public:
  SearchQueue() { compact_.resize(kFirst); }

  void Reserve(std::size_t entries) {
    if (!radix_) compact_.reserve(entries + kFirst);
    node_of_sequence_.reserve(entries);
  }
  [[nodiscard]] bool Empty() const { return Size() == 0; }
  [[nodiscard]] std::size_t Size() const {
    if (radix_) return radix_size_;
    return widened_ ? full_.size() : compact_.size() - kFirst;
  }
  [[nodiscard]] bool Compact() const { return !widened_; }
  // Whether the queue is still a radix heap.
  [[nodiscard]] bool Radix() const { return radix_; }

  // The top entry; the queue must not be empty. A radix heap finds it here,
  // and from then on takes its key as the last one taken out.
  [[nodiscard]] HeapEntry Top() {
    if (radix_) return Full(RadixTop());
    return widened_ ? full_.front() : Full(compact_[kFirst]);
  }

  void Push(std::uint64_t f, std::uint64_t g, std::uint32_t node) {
    const std::uint64_t sequence = pushes_++;
    if (!widened_ && (g > kCompactG || sequence > kSequenceMask)) Widen();
    if (widened_) {
      SiftUp(full_, 0, HeapEntry{f, g, sequence, node}, Before);
      return;
    }
    node_of_sequence_.push_back(node);
    const CompactEntry entry{f, g << kSequenceBits | sequence};
    if (radix_ && RadixKey(entry) < last_) ToHeap();
    if (radix_) {
      Bucket(entry);
      ++radix_size_;
    } else {
      SiftUp(compact_, kFirst, entry, CompactBefore);
    }
  }

  // Removes the top entry; the queue must not be empty.
  void Pop() {
    if (radix_) {
      RadixTop();
      if (++first_equal_ == buckets_[0].size()) {
        buckets_[0].clear();
        first_equal_ = 0;
        occupied_[0] &= ~std::uint64_t{1};
      }
      --radix_size_;
    } else if (widened_) {
      SiftOutTop(full_, 0, Before);
    } else {
      SiftOutTop(compact_, kFirst, CompactBefore);
    }
  }

  // Equal f is the common case on a lattice, and a branch on it mispredicts
  // at every other comparison: f and g are compared as one 128-bit key and
  // the three results combined without branches.
  [[nodiscard]] static bool Before(const HeapEntry& a, const HeapEntry& b) {
    const UInt128 key_a = UInt128{a.f} << 64 | a.g;
    const UInt128 key_b = UInt128{b.f} << 64 | b.g;
    return (key_a < key_b) | ((key_a == key_b) & (a.sequence < b.sequence));
  }

 private:
  static constexpr std::size_t kChildren = 4;
  static constexpr unsigned kSequenceBits = 28;
  static constexpr std::uint64_t kSequenceMask = (std::uint64_t{1} << kSequenceBits) - 1;
  static constexpr std::uint64_t kCompactG = std::numeric_limits<std::uint64_t>::max() >> kSequenceBits;

  struct CompactEntry {
    std::uint64_t f = 0;
    std::uint64_t order = 0;  // g, then the sequence in the low bits
  };
  static_assert(sizeof(CompactEntry) * kChildren == 64, "four compact children fill one cache line");
  // The root sits at this index of the compact storage, so that the
  // children of every entry, at 4k + 1 .. 4k + 4 counted from the root,
  // start on a cache line.
  static constexpr std::size_t kFirst = kChildren - 1;

  [[nodiscard]] HeapEntry Full(const CompactEntry& entry) const {
    const std::uint64_t sequence = entry.order & kSequenceMask;
    return HeapEntry{entry.f, entry.order >> kSequenceBits, sequence, node_of_sequence_[sequence]};
  }

  [[nodiscard]] static bool CompactBefore(const CompactEntry& a, const CompactEntry& b) {
    return Key(a) < Key(b);
  }
  [[nodiscard]] static UInt128 Key(const CompactEntry& entry) { return UInt128{entry.f} << 64 | entry.order; }
  // The key without its sequence: f, then g.
  [[nodiscard]] static UInt128 RadixKey(const CompactEntry& entry) {
    return UInt128{entry.f} << 64 | (entry.order & ~kSequenceMask);
  }

  // Bucket b > 0 holds the entries whose radix keys' highest bit differing
  // from last_ is bit b - 1; bucket 0 those whose radix key equals it, the
  // least of all, from first_equal_ on. No radix key differs from another
  // in the sequence bits, so buckets 1 to kSequenceBits stay empty.
  static constexpr std::size_t kBuckets = 129;

  [[gnu::always_inline]] void Bucket(const CompactEntry& entry) {
    const UInt128 differ = RadixKey(entry) ^ last_;
    const auto high = static_cast<std::uint64_t>(differ >> 64);
    const auto low = static_cast<std::uint64_t>(differ);
    const std::size_t bucket = high != 0 ? 128 - static_cast<std::size_t>(__builtin_clzll(high))
                               : low != 0 ? 64 - static_cast<std::size_t>(__builtin_clzll(low))
                                          : 0;
    buckets_[bucket].push_back(entry);
    occupied_[bucket / 64] |= std::uint64_t{1} << (bucket % 64);
  }

  // The least entry, moved into bucket 0 when it is not there yet: the
  // lowest bucket holding any is scanned for the least radix key, that
  // becomes last_, and the bucket's entries, which differ from it only in
  // lower bits, go down, in their order.
  //
  // Every pop asks twice (Top, then Pop), and bucket 0 mostly holds the
  // answer already: that test stays inline, and only the spreading of the
  // lowest bucket is a call of its own, with the registers it needs.
  [[gnu::always_inline]] const CompactEntry& RadixTop() {
    if (buckets_[0].empty()) SpreadLowest();
    return buckets_[0][first_equal_];
  }

  [[gnu::noinline]] void SpreadLowest() {
    std::size_t bucket = 0;
    for (std::size_t word = 0; word < occupied_.size(); ++word) {
      if (occupied_[word] != 0) {
        bucket = word * 64 + static_cast<std::size_t>(__builtin_ctzll(occupied_[word]));
        break;
      }
    }
    std::vector<CompactEntry>& lowest = buckets_[bucket];
    occupied_[bucket / 64] &= ~(std::uint64_t{1} << (bucket % 64));
    if (bucket <= 64) {
      // The entries differ from last_ in g alone and share its f, so the
      // least and the buckets are found from the low words alone: the
      // same ones, with half the work per entry.
      std::uint64_t least = lowest.front().order & ~kSequenceMask;
      for (const CompactEntry& entry : lowest) least = std::min(least, entry.order & ~kSequenceMask);
      last_ = (last_ >> 64) << 64 | least;
      for (const CompactEntry& entry : lowest) {
        const std::uint64_t differ = (entry.order & ~kSequenceMask) ^ least;
        const std::size_t down = differ != 0 ? 64 - static_cast<std::size_t>(__builtin_clzll(differ)) : 0;
        buckets_[down].push_back(entry);
        occupied_[down / 64] |= std::uint64_t{1} << (down % 64);
      }
    } else {
      UInt128 least = RadixKey(lowest.front());
      for (const CompactEntry& entry : lowest) least = std::min(least, RadixKey(entry));
      last_ = least;
      for (const CompactEntry& entry : lowest) Bucket(entry);
    }
    lowest.clear();
  }

  // The radix heap's entries go into the compact heap, for good.
  void ToHeap() {
    radix_ = false;
    compact_.reserve(kFirst + radix_size_);
    for (std::size_t at = first_equal_; at < buckets_[0].size(); ++at) {
      SiftUp(compact_, kFirst, buckets_[0][at], CompactBefore);
    }
    buckets_[0] = {};
    for (std::size_t bucket = 1; bucket < kBuckets; ++bucket) {
      for (const CompactEntry& entry : buckets_[bucket]) SiftUp(compact_, kFirst, entry, CompactBefore);
      buckets_[bucket] = {};
    }
    first_equal_ = 0;
    occupied_ = {};
    radix_size_ = 0;
  }

  // The heap counted from index `first` of `entries`.
  template <class Entries, class Entry, class Less>
  static void SiftUp(Entries& entries, std::size_t first, const Entry& entry, Less before) {
    std::size_t at = entries.size() - first;
    entries.push_back(entry);
    while (at > 0) {
      const std::size_t parent = (at - 1) / kChildren;
      if (!before(entry, entries[first + parent])) break;
      entries[first + at] = entries[first + parent];
      at = parent;
    }
    entries[first + at] = entry;
  }

  // The hole left at the top sinks along the smaller children all the way
  // to the bottom, and the last entry then rises from there: it belongs near
  // the bottom almost always, so this spares the comparison with it at every
  // level that an ordinary sift-down makes, and that comparison's
  // unpredictable branch.
  template <class Entries, class Less>
  static void SiftOutTop(Entries& entries, std::size_t first, Less before) {
    const auto last = entries.back();
    entries.pop_back();
    const std::size_t size = entries.size() - first;
    if (size == 0) return;
    std::size_t at = 0;
    while (true) {
      const std::size_t child_first = at * kChildren + 1;
      if (child_first >= size) break;
      const std::size_t end = std::min(child_first + kChildren, size);
      // The hole goes on to the children of one of these; asking for all
      // of them now overlaps the misses instead of taking them one by one.
      // They lie side by side, the children of each a block of kChildren.
      const std::size_t grandchild_first = child_first * kChildren + 1;
      std::size_t best = child_first;
      if (end - child_first == kChildren && grandchild_first + (kChildren - 1) * kChildren < size) {
        // The common case, deep in a large queue: four children, each with
        // children. The two pairs are decided side by side and then their
        // winners: the order is total, so this finds the same smallest child
        // as comparing one by one, with a shorter chain of dependent loads.
        __builtin_prefetch(entries.data() + first + grandchild_first);
        __builtin_prefetch(entries.data() + first + grandchild_first + kChildren);
        __builtin_prefetch(entries.data() + first + grandchild_first + 2 * kChildren);
        __builtin_prefetch(entries.data() + first + grandchild_first + 3 * kChildren);
        const auto* children = entries.data() + first + child_first;
        const std::size_t low = before(children[1], children[0]) ? 1 : 0;
        const std::size_t high = before(children[3], children[2]) ? 3 : 2;
        best = child_first + (before(children[high], children[low]) ? high : low);
      } else {
        const std::size_t grandchild_end = std::min(end * kChildren + 1, size);
        for (std::size_t grandchild = grandchild_first; grandchild < grandchild_end; grandchild += kChildren) {
          __builtin_prefetch(entries.data() + first + grandchild);
        }
        for (std::size_t child = child_first + 1; child < end; ++child) {
          best = before(entries[first + child], entries[first + best]) ? child : best;
        }
      }
      entries[first + at] = entries[first + best];
      at = best;
    }
    while (at > 0) {
      const std::size_t parent = (at - 1) / kChildren;
      if (!before(last, entries[first + parent])) break;
      entries[first + at] = entries[first + parent];
      at = parent;
    }
    entries[first + at] = last;
  }

  // Every compact entry becomes a full one at the same place: the two
  // compare alike, so the heap stays a heap.
  void Widen() {
    if (radix_) ToHeap();
    full_.reserve(std::max<std::size_t>(2 * Size(), kChildren));
    for (std::size_t at = kFirst; at < compact_.size(); ++at) full_.push_back(Full(compact_[at]));
    compact_ = {};
    node_of_sequence_ = {};
    widened_ = true;
  }

  std::vector<CompactEntry, CacheLineAllocator<CompactEntry>> compact_;
  std::vector<std::uint32_t> node_of_sequence_;
  std::vector<HeapEntry> full_;
  bool widened_ = false;
  std::uint64_t pushes_ = 0;
  bool radix_ = true;
  std::array<std::vector<CompactEntry>, kBuckets> buckets_;
  std::array<std::uint64_t, (kBuckets + 63) / 64> occupied_{};  // the buckets holding entries
  UInt128 last_ = 0;  // the radix key last found at the top
  std::size_t first_equal_ = 0;  // bucket 0's entries before it are taken out
  std::size_t radix_size_ = 0;
};

}  // namespace router::routing::maze_search
