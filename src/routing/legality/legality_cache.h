#pragma once

// Remembered legality verdicts for the grid maze search. A search expands the
// same lattice points again and again (retries, the branches of a net tree,
// the nets of a rip-up transaction); the cache asks the geometric legality
// tests once per net, reach, step and cell and answers every later question
// with one atomic load. It owns the routing geometry the search tests
// against, and follows a board whose copper changes between searches by
// forgetting only the cells near the changed copper.
//
// Two accelerations only ever add verdicts: broad-phase rasters certify tiles
// of the lattice's steps clear of obstacles in one call, and prefill threads fill
// one net's verdicts over the box a search is about to explore while it runs.
// Dropping a verdict, a table or a raster never changes an answer, only what
// it costs; that is what lets the cache evict the tables of nets not in
// flight when they outgrow the table budget.
//
// One calling thread uses a cache at a time. Its own prefill threads are the
// only other threads that touch it; every operation that changes its
// structure stops them first. An exception raised on a prefill thread is
// rethrown on the calling thread by the next operation that stops them.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/board_model.h"
#include "geometry/broad_phase.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::routing {

namespace copper_prints {
struct CopperChange;
}  // namespace copper_prints

struct LegalityCacheStatistics {
  std::uint64_t step_hits = 0;         // step questions answered from a table
  std::uint64_t step_fills = 0;        // steps classified on a miss and stored
  std::uint64_t via_hits = 0;          // via questions answered from a table
  std::uint64_t via_fills = 0;         // vias tested on a miss and stored
  std::uint64_t prefilled = 0;         // verdicts stored by prefill threads
  std::uint64_t invalidations = 0;     // Invalidate and InvalidateAll calls
  std::uint64_t geometry_builds = 0;   // geometry rebuilds by Prepare
  std::uint64_t geometry_edits = 0;    // geometries given new copper in place by Prepare
  std::uint64_t raster_hits = 0;       // steps certified legal by a raster
  std::uint64_t rasters_built = 0;     // rasters made, certified a tile at a time as read
  std::uint64_t raster_refreshes = 0;  // changes after which a raster certifies the tiles near them again
  std::uint64_t tables_evicted = 0;    // net tables dropped to stay within the budget or on request

  friend bool operator==(const LegalityCacheStatistics&, const LegalityCacheStatistics&) = default;
};

// One copper item of a board: a hash of everything that makes it an obstacle,
// the box of its copper points (an arc's box takes in its whole sweep), its
// net, and how far past that box the boxes of the obstacles it makes reach
// (half a track's width, a via's radius or that of its drill, whichever is
// larger; a hole's allowance comes on top of the drill's).
struct CopperPrint {
  std::uint64_t hash = 0;
  Bounds box;
  std::int32_t net = 0;
  std::int64_t extent = 0;

  friend bool operator==(const CopperPrint&, const CopperPrint&) = default;
};

// Tracks, then vias, then arcs, each in board order.
[[nodiscard]] std::vector<CopperPrint> CopperPrints(const Board& board);
// Depends only on the multiset of hashes; 0xA8F1A672F0EF9E35 for no copper.
[[nodiscard]] std::uint64_t CopperFingerprint(std::span<const CopperPrint> prints);

// The lattice the tables are laid over: cell index row * columns + column.
struct LatticeWindow {
  std::int64_t pitch = 1;
  std::int64_t origin_x = 0;
  std::int64_t origin_y = 0;
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::uint64_t layers = 0;
  Bounds box;  // the area the lattice was laid over
};

// Values by 64-bit key (any key but all ones) in one flat open-addressing
// table: the search looks up a refusal's detail for every refused step it
// meets again, and a node-based map spent longer finding its nodes than the
// step test it saves. Grows to stay at most half full.
class FlatKeyTable {
 public:
  [[nodiscard]] const std::uint64_t* Find(std::uint64_t key) const;
  void Set(std::uint64_t key, std::uint64_t value);
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  // The memory the table holds, its free slots included.
  [[nodiscard]] std::size_t Bytes() const {
    return (keys_.capacity() + values_.capacity()) * sizeof(std::uint64_t);
  }
  void clear();

 private:
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};
  [[nodiscard]] std::size_t SlotOf(std::uint64_t key) const;
  std::vector<std::uint64_t> keys_;  // kFree where no value is
  std::vector<std::uint64_t> values_;
  std::size_t count_ = 0;
  unsigned slot_shift_ = 58;  // 64 less the log of the slots
};

// Net tables beyond this many bytes are evicted, least recently used first.
inline constexpr std::uint64_t kDefaultTableBudgetBytes = std::uint64_t{128} << 20;

class LegalityCache {
 public:
  // The verdicts of one net, laid out in square tiles of cells that are made
  // when a verdict is first kept in them. A search reaches a small part of
  // the lattice: a table over the whole of it (megabytes on a large board)
  // cost most of its bytes on cells no search of the net ever asked about,
  // so few tables fitted the budget and evicted ones were laid and filled
  // again; and the rows above and below a cell lay a whole lattice row away
  // in memory. In a tile a cell's neighbours on its layer are a few words
  // off. Words and bytes are written only by OR into a field that reads 0,
  // atomic while prefill threads run, so they and the search can fill one
  // table at once; only the calling thread makes tiles, and a tile, once
  // made, stays where it is until the table is laid again or its steps are
  // forgotten.
  class NetTable {
   public:
    static constexpr std::uint64_t kTileSide = 16;
    static constexpr std::uint64_t kTileCells = kTileSide * kTileSide;

    // An empty table over a lattice of `columns` x `rows` cells on `layers`.
    void Lay(std::uint64_t columns, std::uint64_t rows, std::uint64_t layers);
    [[nodiscard]] bool LaidFor(std::uint64_t columns, std::uint64_t rows, std::uint64_t layers) const {
      return columns == columns_ && rows == rows_ && layers == layers_ && !step_tiles_.empty();
    }

    // Bits 2d, 2d+1 of a cell's word on a layer: the step in direction d is
    // 0 unknown, 1 legal, 2 illegal. A cell of a tile not made reads 0.
    [[nodiscard]] std::uint16_t Steps(std::uint64_t layer, std::uint64_t column, std::uint64_t row) const {
      std::uint16_t* tile = step_tiles_[TileOf(column, row)].get();
      return tile == nullptr ? 0 : std::atomic_ref<std::uint16_t>(tile[layer * kTileCells + Within(column, row)])
                                       .load(std::memory_order_relaxed);
    }
    // A cell's via byte: 0 unknown, 1 a via is legal, 2 illegal.
    [[nodiscard]] std::uint8_t Via(std::uint64_t column, std::uint64_t row) const {
      std::uint8_t* tile = via_tiles_[TileOf(column, row)].get();
      return tile == nullptr ? 0 : std::atomic_ref<std::uint8_t>(tile[Within(column, row)])
                                       .load(std::memory_order_relaxed);
    }
    // The places of a cell's word and byte, their tile made when absent
    // (calling thread only); the bytes a made tile adds go to `added`.
    [[nodiscard]] std::uint16_t& StepsPlace(std::uint64_t layer, std::uint64_t column, std::uint64_t row,
                                            std::uint64_t& added) {
      const std::uint64_t tile = TileOf(column, row);
      std::uint16_t* words = step_tiles_[tile].get();
      if (words == nullptr) words = MakeStepTile(tile, added);
      return words[layer * kTileCells + Within(column, row)];
    }
    [[nodiscard]] std::uint8_t& ViaPlace(std::uint64_t column, std::uint64_t row, std::uint64_t& added) {
      const std::uint64_t tile = TileOf(column, row);
      std::uint8_t* bytes = via_tiles_[tile].get();
      if (bytes == nullptr) bytes = MakeViaTile(tile, added);
      return bytes[Within(column, row)];
    }
    // Makes every tile of the cells in the rectangle (corners included); the
    // bytes they add go to `added`.
    void MakeTiles(std::uint64_t c0, std::uint64_t r0, std::uint64_t c1, std::uint64_t r1, std::uint64_t& added);
    // The places of a cell whose tiles were made (for prefill threads).
    [[nodiscard]] std::uint16_t& MadeSteps(std::uint64_t layer, std::uint64_t column, std::uint64_t row) {
      return step_tiles_[TileOf(column, row)][layer * kTileCells + Within(column, row)];
    }
    [[nodiscard]] std::uint8_t& MadeVia(std::uint64_t column, std::uint64_t row) {
      return via_tiles_[TileOf(column, row)][Within(column, row)];
    }

    // Forgets the steps of every cell (their tiles dropped); the bytes
    // freed.
    std::uint64_t ForgetSteps();
    // Forgets the steps, the vias or both of the cells first..last (both
    // included) of a row.
    void ForgetRun(std::uint64_t row, std::uint64_t first, std::uint64_t last, bool steps = true, bool vias = true);
    // The cells of the box of every tile made since the table was laid
    // (columns c0..c1, rows r0..r1, all included); false when none was
    // made. Cells outside it hold nothing to forget: a change of copper
    // forgets its cells in every table, and most tables, a search's worth of
    // tiles each, lie far from most changes.
    [[nodiscard]] bool MadeCells(std::uint64_t& c0, std::uint64_t& r0, std::uint64_t& c1, std::uint64_t& r1) const;
    // The memory the tiles and their directories hold (not the refusals).
    [[nodiscard]] std::uint64_t TileBytes() const;

    std::int64_t reach = 0;  // the reach the steps hold for; 0 after a lay
    // direction | cell << 4 | layer << 56 -> obstacle index (low 32 bits, all
    // ones for none) | ConductorLegality code << 32; the cell is
    // row * columns + column.
    FlatKeyTable refusals;
    // The same for refusals by a pad or a pad's hole, and for steps off the
    // board: a change of copper leaves them standing, as every obstacle the
    // copper makes comes after the pads' (and the keepouts, drawings and
    // zones after the tracks), so they are kept through it and the step is
    // not classified again. Any other refusal names a number the change may
    // have moved, or may now be made by new copper of a lower number, and
    // goes with it.
    FlatKeyTable fixed_refusals;
    std::uint64_t last_use = 0;  // eviction order: the cache's use tick

   private:
    std::uint16_t* MakeStepTile(std::uint64_t tile, std::uint64_t& added);
    std::uint8_t* MakeViaTile(std::uint64_t tile, std::uint64_t& added);
    [[nodiscard]] std::uint64_t TileOf(std::uint64_t column, std::uint64_t row) const {
      return (row / kTileSide) * tile_columns_ + column / kTileSide;
    }
    [[nodiscard]] static std::uint64_t Within(std::uint64_t column, std::uint64_t row) {
      return (row % kTileSide) * kTileSide + column % kTileSide;
    }

    std::uint64_t columns_ = 0;
    std::uint64_t rows_ = 0;
    std::uint64_t layers_ = 0;
    std::uint64_t tile_columns_ = 0;
    // By tile (tile row * tile columns + tile column), null until made:
    // layers x kTileCells words, (layer, row in the tile, column in the
    // tile); kTileCells bytes, (row in the tile, column in the tile).
    std::vector<std::unique_ptr<std::uint16_t[]>> step_tiles_;
    std::vector<std::unique_ptr<std::uint8_t[]>> via_tiles_;
    std::uint64_t step_tiles_made_ = 0;
    std::uint64_t via_tiles_made_ = 0;
    // The tile columns and rows of the tiles made since the lay; first past
    // last while none was.
    std::uint64_t made_tile_c0_ = 1;
    std::uint64_t made_tile_c1_ = 0;
    std::uint64_t made_tile_r0_ = 1;
    std::uint64_t made_tile_r1_ = 0;
    void NoteMadeTile(std::uint64_t tile);
  };

  explicit LegalityCache(const RoutingConfig& config);
  ~LegalityCache();
  LegalityCache(const LegalityCache&) = delete;
  LegalityCache& operator=(const LegalityCache&) = delete;

  // Fits the cache to `board`. False when the configuration's grid step or
  // stackup differ from the cache's, or when a lattice over the board would
  // need more than 2^31 table words: the caller then tests legality itself.
  // Only tracks, vias and arcs are watched for change; other settings and
  // parts are taken to be those the cache was first prepared with.
  [[nodiscard]] bool Prepare(const Board& board, const RoutingConfig& config);
  [[nodiscard]] bool Prepared() const { return prepared_; }
  // The geometry of the last prepared board; empty before that.
  [[nodiscard]] const RoutingGeometry& Geometry() const { return *geometry_; }
  // Another cache over the same board, typically of a coarser lattice, whose
  // geometry this one takes instead of building its own whenever both were
  // prepared on the same copper: the geometry does not depend on the
  // lattice. `leader` must outlive this cache; null builds its own again.
  void Follow(const LegalityCache* leader) { leader_ = leader; }

  // Whether the step from `from` in `direction` (0 to 7, see StepOffsets) on
  // `layer` is legal for a track of `net` with `reach`. Questions off the
  // lattice, on a layer the cache lacks or in a direction above 7 are
  // classified directly, neither stored nor counted.
  [[nodiscard]] bool StepLegal(std::int32_t net, RoutingLayer layer, Point from, std::uint64_t direction,
                               std::int64_t reach, AnglePolicy policy);
  // The same question with the full verdict (code and refusing obstacle).
  [[nodiscard]] ConductorVerdict StepVerdict(std::int32_t net, RoutingLayer layer, Point from, std::uint64_t direction,
                                             std::int64_t reach, AnglePolicy policy);
  // The verdicts the net's table holds for the eight steps from `from` on
  // `layer` with `reach`, two bits a direction as in NetTable::Steps (0
  // unknown, 1 legal, 2 refused); 0 for a point off the lattice. A search
  // takes the legal ones from here, one table lookup for all eight, asks
  // StepVerdict for the others, and reports what it took with
  // CountStepHits.
  [[nodiscard]] std::uint16_t KnownSteps(std::int32_t net, RoutingLayer layer, Point from, std::int64_t reach);
  void CountStepHits(std::uint64_t hits) { statistics_.step_hits += hits; }
  // Whether a via of the configuration's size is legal at `at` for `net`.
  [[nodiscard]] bool ViaLegal(std::int32_t net, Point at, const Board& board, const RoutingConfig& config);
  // ViaLegal's answer when the net's table already holds it (counted as a
  // hit); none, and nothing worked out, when it does not.
  [[nodiscard]] std::optional<bool> KnownVia(std::int32_t net, Point at);
  // The uncached via test: landing on every layer, then the pads, then
  // centred contact with every track of the net.
  [[nodiscard]] bool ViaLegalOnBoard(std::int32_t net, Point at, const Board& board,
                                     const RoutingConfig& config) const;

  // Forgets the verdicts of the cells inside the boxes (all nets, all
  // layers, every refusal detail); the rasters certify the tiles around
  // them again when next read.
  void Invalidate(const std::vector<Bounds>& boxes);
  // Forgets every net table and every raster.
  void InvalidateAll();

  [[nodiscard]] LegalityCacheStatistics Statistics() const;

  [[nodiscard]] bool OnLattice(Point point) const;
  // row * columns + column; lattice points only.
  [[nodiscard]] std::uint64_t CellIndex(Point point) const;
  [[nodiscard]] LatticeWindow Lattice() const;
  // How far around changed copper verdicts are forgotten.
  [[nodiscard]] std::int64_t Margin() const { return margin_; }
  [[nodiscard]] std::uint64_t Fingerprint() const { return fingerprint_; }

  // (-s, 0), (0, -s), (0, +s), (+s, 0), (-s, -s), (-s, +s), (+s, -s),
  // (+s, +s): the calling thread's table, rebuilt when `step` changes.
  [[nodiscard]] static const std::array<Point, 8>& StepOffsets(std::int64_t step);
  // The direction whose offset equals `delta`; none when no offset does.
  [[nodiscard]] static std::optional<std::uint8_t> DirectionOf(Point delta, std::int64_t step);
  // The direction back along a step in `direction` (0 to 7).
  [[nodiscard]] static constexpr std::uint64_t ReverseDirection(std::uint64_t direction) {
    return direction < 4 ? 3 - direction : 11 - direction;
  }

  // The net's table, created or resized (and cleared) to the current
  // lattice. The reference stays valid until the next call that may drop
  // tables: TableFor of another net, Prepare, Invalidate, InvalidateAll,
  // EvictExcept or SetTableBudget.
  NetTable& TableFor(std::int32_t net) {
    ++use_tick_;
    // The last table is laid for the current lattice: every change of the
    // lattice drops every table, this one with them.
    if (last_table_ != nullptr && last_net_ == net) {
      last_table_->last_use = use_tick_;
      return *last_table_;
    }
    return SwitchTable(net);
  }

  // Memory. A full-lattice table per net for the cache's whole life would
  // need gigabytes on a fine grid with many nets, so when a new table (or a
  // new budget) brings the tables above the budget (0: no limit), tables are
  // dropped least recently used first; the table just asked for and the one
  // prefill threads fill are never dropped. Answers never depend on the
  // budget: a dropped verdict is classified again when next asked.
  void SetTableBudget(std::uint64_t bytes);
  [[nodiscard]] std::uint64_t TableBudget() const { return table_budget_; }
  // Drops the tables of every net not listed.
  void EvictExcept(std::span<const std::int32_t> nets);
  [[nodiscard]] std::uint64_t TableBytes() const;
  [[nodiscard]] std::uint64_t TableCount() const { return tables_.size(); }

  // Rasters: the broad-phase request for `reach` over the whole lattice, and
  // whether the raster of `reach` certifies the step for `net`. A raster is
  // certified a tile at a time, when a question first falls in the tile and
  // again after copper changed near it. Always false without a broad phase
  // or a valid geometry.
  [[nodiscard]] compute::BroadPhaseRequest RasterRequest(std::int64_t reach) const;
  [[nodiscard]] bool RasterCertifies(std::int32_t net, RoutingLayer layer, std::uint64_t cell, std::uint64_t direction,
                                     std::int64_t reach);

  // Starts up to `threads` threads that fill `net`'s verdicts for `reach`
  // over the lattice cells inside `box`, and returns at once. `board` and
  // `config` must stay alive and unchanged until the threads are stopped.
  // Throws std::out_of_range for a stackup of more than 256 layers before
  // any thread starts.
  void Prefill(std::int32_t net, const Bounds& box, std::int64_t reach, AnglePolicy policy, const Board& board,
               const RoutingConfig& config, std::uint64_t threads);
  // Joins every prefill thread; rethrows the first failed thread's exception
  // (lowest thread index) once all are joined.
  void StopPrefill();
  // The same after letting every thread finish its cells.
  void FinishPrefill();

 private:

  void ReachCheck(NetTable& table, std::int64_t reach);
  // Whether prefill threads may be writing tables (calling thread only):
  // their net is set before the first starts and cleared once all are
  // joined, and one flag is cheaper to read than the thread list.
  [[nodiscard]] bool PrefillRunning() const { return prefill_net_.has_value(); }
  void JoinPrefill(bool stop);
  // Drops tables, least recently used first and never `keep`'s or the one
  // prefill threads fill, until the tables and `coming` more bytes fit.
  void EnforceBudget(std::optional<std::int32_t> keep, std::uint64_t coming = 0);
  // Counts the bytes of tiles just made for `net`'s table, and makes room
  // when the tiles go over the budget.
  void TilesMade(std::int32_t net, std::uint64_t added);
  // The place of a cell's step word in `net`'s table, its tile made when
  // absent.
  [[nodiscard]] std::uint16_t& StepsPlace(NetTable& table, std::int32_t net, RoutingLayer layer,
                                          std::uint64_t column, std::uint64_t row) {
    std::uint64_t added = 0;
    std::uint16_t& word = table.StepsPlace(layer, column, row, added);
    if (added != 0) TilesMade(net, added);
    return word;
  }
  // TableFor of a net other than the last one asked for.
  NetTable& SwitchTable(std::int32_t net);
  void DropTable(std::map<std::int32_t, NetTable>::iterator table);
  void RefreshRasters(const std::vector<Bounds>& boxes);
  // The cells of the boxes as runs along rows, ordered by row and first
  // column, overlapping runs of a row made one: a change's boxes overlap a
  // great deal, and clearing each box's rows in every table cleared the same
  // cells many times over.
  struct CellRun {
    std::uint64_t row = 0;
    std::uint64_t first = 0;  // columns, both included
    std::uint64_t last = 0;
  };
  [[nodiscard]] std::vector<CellRun> CellRuns(const std::vector<Bounds>& boxes) const;
  // Forgets the steps, the vias or both of the runs' cells in the table.
  static void ForgetRuns(NetTable& table, const std::vector<CellRun>& runs, bool steps, bool vias);
  // Forgets the verdicts the changed copper can have changed: via verdicts
  // only as far as a via's tests can reach from its site, step verdicts only
  // as far as a step's obstacle test can reach from a table's reach (both
  // never farther than the margin). `extra` and `allowance` bound the largest extra clearance and
  // the hole allowance of the geometries before and after the change.
  // `fixed` tells whether the geometries before and after the change have
  // the same obstacles before the copper's, recorded as such, and no errors:
  // fixed refusals are kept only then.
  void ForgetChangedCopper(const copper_prints::CopperChange& change, std::int64_t extra, std::int64_t allowance,
                           bool fixed);
  // Where a refusal is kept: the obstacles before fixed_obstacles_ are the
  // pads and their holes (none while the geometry records no copper layout
  // or holds errors).
  [[nodiscard]] bool FixedRefusal(std::uint64_t obstacle, ConductorLegality code) const {
    return obstacle == kNoObstacle ? code == ConductorLegality::LeavesBoard : obstacle < fixed_obstacles_;
  }
  void NoteFixedObstacles() {
    fixed_obstacles_ = geometry_->copper.recorded && geometry_->errors.empty() ? geometry_->copper.via_holes_at : 0;
  }
  std::uint64_t fixed_obstacles_ = 0;
  // Each listed net's tracks of `board` (all nets' when `nets` is null) in
  // place of what net_tracks_ held for it.
  void ReadContactTracks(const Board& board, const std::vector<std::int32_t>* nets);
  // The same when the board's tracks are the last board's with `removed`
  // taken out and `added` put in: only those are looked at. False, with
  // nothing changed, when a removed track is not among its net's.
  [[nodiscard]] bool EditContactTracks(std::span<const Track> removed, std::span<const Track> added);
  [[nodiscard]] bool OnLatticeCell(Point point, std::uint64_t& column, std::uint64_t& row) const;
  // Places the point (x, y) on the lattice into step_column_ and step_row_;
  // false off the lattice. Calling thread only. It takes the coordinates
  // apart: handed a Point, the compiler built it whole from two halves
  // stored on the stack, a load that waits on both stores, several times
  // per expansion.
  [[nodiscard]] bool PlaceStepStart(std::int64_t x, std::int64_t y);
  // The cell of a step whose start and destination both lie on the lattice.
  [[nodiscard]] bool StepCell(Point from, std::uint64_t direction, std::uint64_t& column, std::uint64_t& row);
  // ViaLegalOnBoard for a lattice cell, with the pad test taken from or
  // stored in the shared pad table.
  [[nodiscard]] bool ViaLegalAtCell(std::int32_t net, Point at, std::uint64_t cell, const Board& board,
                                    const RoutingConfig& config) const;

  std::int64_t pitch_ = 1;
  std::int64_t margin_ = 0;
  std::int64_t widest_copper_ = 0;  // the widest track or arc of any board prepared
  // How far a via's tests look past an obstacle's box, for the largest via
  // and clearance the configuration names, and the largest via and
  // clearance a via question was asked with since the cache was made: the
  // via verdicts a change of copper forgets are bounded by both.
  std::int64_t via_test_reach_ = 0;
  std::int64_t asked_via_diameter_ = 0;
  std::int64_t asked_clearance_ = 0;
  void NoteViaAsked(const RoutingConfig& config) {
    asked_via_diameter_ = std::max(asked_via_diameter_, config.via_diameter);
    asked_clearance_ = std::max(asked_clearance_, config.clearance);
  }
  RoutingStackup stackup_;
  // Shared with the caches that follow this one. Replaced while shared;
  // while this cache alone holds it, new copper is swapped into it in place.
  std::shared_ptr<RoutingGeometry> geometry_ = std::make_shared<RoutingGeometry>();
  // What of the configuration the geometry was built under: a geometry is
  // given new copper in place only under the same.
  std::vector<std::uint64_t> geometry_inputs_;
  // The geometry before the one shared with followers, and its inputs: it is
  // given the next copper instead of a build once no follower holds it.
  std::shared_ptr<RoutingGeometry> spare_;
  std::vector<std::uint64_t> spare_inputs_;
  const LegalityCache* leader_ = nullptr;
  Bounds window_;
  std::int64_t origin_x_ = 0;
  std::int64_t origin_y_ = 0;
  std::uint64_t columns_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t layers_ = 0;
  std::map<std::int32_t, NetTable> tables_;
  // Whether a via of `pad_via_diameter_` at a cell stays off every pad (0
  // unknown, 1 clear, 2 over a pad). Without vias in pads the answer is the
  // same for every net, and routing never moves pads, so it outlives copper
  // changes and is shared by all nets: scanning every pad of a large board
  // for each net's via verdicts was most of a whole-board route.
  mutable std::vector<std::uint8_t> pad_vias_;
  std::int64_t pad_via_diameter_ = 0;
  std::vector<CopperPrint> prints_;
  // Whether the geometry's record of its copper (CopperLayout, which
  // ReplaceGeometryCopper keeps) is the copper prints_ was made from: the
  // next board's prints are then made only for the items between the runs
  // its lists share with that record at both ends, the others taken from
  // prints_. Hashing every item of a large board for every search was much
  // of preparing the cache; reading the geometry's record spares the cache
  // a copy of the board's copper and a second comparison with it.
  bool prints_follow_geometry_ = false;
  // CopperFingerprint(prints_) before its final mix, brought up to date by
  // the prints that change.
  std::uint64_t print_sum_ = 0;
  std::uint64_t print_product_ = 1;
  // Each net's tracks on the last prepared board: a via must meet every
  // track of its net it touches at the via's centre, and looking only at the
  // net's own tracks spares the via test a walk over the whole board.
  struct ContactTrack {
    Point start;
    Point end;
    std::int64_t half_width = 0;

    friend bool operator==(const ContactTrack&, const ContactTrack&) = default;
  };
  // A net's tracks, and for a net with many of them (a power net lays
  // hundreds) an index of their ends' boxes, so that a via question reads
  // only the tracks near it.
  struct NetContactTracks {
    std::vector<ContactTrack> tracks;
    std::int64_t widest_half_width = 0;
    PlaneGrid index;  // current when its count equals the tracks'
    // The tracks changed past the scanned size and the index waits to be
    // made until the net's table is next asked for: a change of copper
    // touches a power net again and again, and indexing it after every
    // change was much of preparing the cache while most of those indexes
    // never answered a question. Until then a question walks the tracks,
    // which gives the index's answers.
    bool index_due = false;
  };
  std::unordered_map<std::int32_t, NetContactTracks> net_tracks_;  // read by key only
  // Makes the net's index when it is due (calling thread only, never for
  // the net prefill threads fill, whose index was made before they started).
  void IndexDueTracks(std::int32_t net);
  [[nodiscard]] bool NetTracksMeetViaAtCentre(std::int32_t net, Point at, std::int64_t via_radius) const;
  const compute::BroadPhaseBackend* broad_phase_ = nullptr;
  // A raster as the search reads it, a few bytes a layer and cell where the
  // broad phase gives eight words: the whole lattice's words outgrow the
  // processor's caches on a large board, and a search's first question of a
  // cell missed them nearly every time.
  struct Raster {
    // The one net whose obstacles alone the steps of `mask` meet. A cell
    // whose steps meet different nets' alone keeps the first such net, and
    // the others are classified when asked: a raster only adds verdicts.
    struct Own {
      std::int32_t net = 0;
      std::uint8_t mask = 0;
    };
    // One tile's verdicts (kRasterTile cells a side), by layer, row and
    // column within the tile; empty until the tile is first certified, so a
    // raster takes memory only where searches read it.
    struct Tile {
      std::vector<std::uint8_t> clear;  // bit d: step d meets no obstacle
      std::vector<Own> own;
    };
    std::vector<Tile> tiles;
    // By tile: 1 while its verdicts wait to be certified. A search reads a
    // small part of the lattice, and certifying every cell near each
    // change, whether read or not, was most of a finer grid's search on a
    // large board (a 125 µm retry that expanded a few dozen states took 7
    // to 100 ms).
    std::vector<std::uint8_t> stale;
    // The request for the geometry of `request_serial`, kept for the tiles
    // certified on it: making one reads every obstacle.
    std::optional<compute::BroadPhaseRequest> request;
    std::uint64_t request_serial = 0;
  };
  // Writes the broad phase's verdicts of `window`, the cells of one tile,
  // into `tile`.
  void StoreTile(Raster::Tile& tile, const std::vector<std::int32_t>& values, const compute::CellWindow& window) const;
  // Certifies the tile of `raster` at tile column `tile_column` and row `tile_row`.
  void CertifyTile(Raster& raster, std::int64_t reach, std::uint64_t tile_column, std::uint64_t tile_row);
  [[nodiscard]] std::uint64_t RasterTileColumns() const;
  [[nodiscard]] std::uint64_t RasterTileRows() const;
  // RasterCertifies for the cell at `column` and `row`, which the step
  // questions know already: no division on their path.
  [[nodiscard]] bool RasterCertifiesAt(std::int32_t net, RoutingLayer layer, std::uint64_t column, std::uint64_t row,
                                       std::uint64_t direction, std::int64_t reach);
  // How far past a step's box the obstacles a raster of `reach` reads lie.
  [[nodiscard]] std::int64_t RasterInflate(std::int64_t reach) const;
  std::map<std::int64_t, Raster> rasters_;
  // Counts the geometries the cache was prepared with: a raster's request
  // holds for one.
  std::uint64_t geometry_serial_ = 0;
  std::uint64_t fingerprint_ = 0;
  bool prepared_ = false;
  LegalityCacheStatistics statistics_;  // `prefilled` lives in prefilled_
  std::atomic<std::uint64_t> prefilled_{0};
  std::vector<std::thread> prefill_threads_;
  std::vector<std::exception_ptr> prefill_errors_;  // by thread index
  std::atomic<bool> stop_{false};
  std::optional<std::int32_t> prefill_net_;
  std::uint64_t table_budget_ = kDefaultTableBudgetBytes;
  // The tiles and directories of every table, counted as they are made:
  // a tile is made many times a search, and the budget is kept without
  // adding up every table each time.
  std::uint64_t tile_bytes_ = 0;
  std::uint64_t use_tick_ = 0;
  // The last step start placed on the lattice (calling thread only).
  Point step_from_;
  std::uint64_t step_column_ = 0;
  std::uint64_t step_row_ = 0;
  bool step_from_valid_ = false;
  // The last table asked for, so the hot path skips the map lookup.
  std::int32_t last_net_ = 0;
  NetTable* last_table_ = nullptr;
};

// Threads for a prefill_threads setting: 0 none; all ones the helper-thread
// budget less one, between 0 and 7; any other count capped by the budget.
[[nodiscard]] std::uint64_t PrefillThreadCount(std::uint64_t setting);
// The box prefill fills for a search whose access points span `access`:
// grown on every side by a quarter of its larger side plus four grid steps.
[[nodiscard]] Bounds PrefillBox(const Bounds& access, std::int64_t grid_step);

}  // namespace router::routing
