// The legality cache's two accelerations: broad-phase rasters that certify
// tiles of the lattice's steps clear at once, and prefill threads that fill one
// net's verdicts ahead of the search.

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "core/thread_placement.h"
#include "routing/legality/legality_cache.h"

namespace router::routing {

namespace {

// A raster keeps nine bytes a layer and cell, the broad phase's 32-bit value
// per direction folded. Past this many values (layers, cells and
// directions) the cache makes no raster and classifies every miss instead.
constexpr std::uint64_t kMaxRasterValues = std::uint64_t{1} << 27;
// The side of a raster tile in cells. Each tile certified costs the broad
// phase a scan of every obstacle (to bucket those near it) besides its
// cells, about as much as 256 cells: a tile is a few times that many.
constexpr std::uint64_t kRasterTile = 32;

// The comparisons run in 128 bits, before the narrowing, so a far-off value cannot wrap into
// range. With a count of 100, -3 gives 0 and 250 gives 99. A count of zero would make count - 1
// wrap, so callers return early on an empty lattice.
std::uint64_t ClampIndex(Int128 value, std::uint64_t count) {
  if (value < 0) return 0;
  if (value >= static_cast<Int128>(count)) return count - 1;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

// Zero turns prefilling off. The largest 64-bit value selects a count from the helpers available,
// one fewer than there are and at most 7: 12 helpers give 7, 4 give 3, and 1 or none gives 0.
std::uint64_t PrefillThreadCount(std::uint64_t setting) {
  if (setting == 0) return 0;
  if (setting == std::numeric_limits<std::uint64_t>::max()) {
    const std::uint64_t helpers = HelperThreads();
    return std::min<std::uint64_t>(helpers > 0 ? helpers - 1 : 0, 7);
  }
  return CapHelperThreads(setting);
}

// The margin is a quarter of the longer side plus four grid steps: a box of 1000 by 400 with a
// step of 10 gets 250 + 40 = 290. The sides are taken in 128 bits because the difference of two
// 64-bit coordinates may not fit in 64.
Bounds PrefillBox(const Bounds& access, std::int64_t grid_step) {
  const Int128 width = Int128{access.max_x} - access.min_x;
  const Int128 height = Int128{access.max_y} - access.min_y;
  const Int128 grow = std::max(width, height) / 4 + Int128{4} * grid_step;
  return Grown(access, ClampToInt64(grow));
}

// RasterRequest and RefreshRasters must both take the inflation from here. If a refresh used a
// smaller one, tiles whose verdicts had read a changed obstacle would stay marked fresh.
std::int64_t LegalityCache::RasterInflate(std::int64_t reach) const {
  return geometry_->largest_extra_clearance >= 0 ? SaturatingAdd(reach, geometry_->largest_extra_clearance) : reach;
}

compute::BroadPhaseRequest LegalityCache::RasterRequest(std::int64_t reach) const {
  compute::BroadPhaseRequest request;
  request.origin = Point{origin_x_, origin_y_};
  request.pitch_nm = pitch_;
  request.columns = static_cast<std::int32_t>(columns_);
  request.rows = static_cast<std::int32_t>(rows_);
  request.layers = static_cast<std::uint32_t>(layers_);
  const std::array<Point, 8>& offsets = StepOffsets(pitch_);
  // Steps go in by direction number, so value[direction] in StoreTile and the bit tested in
  // RasterCertifiesAt mean the same step.
  for (std::size_t direction = 0; direction < 8; ++direction) {
    request.steps[direction] = compute::BroadPhaseStep{static_cast<std::int32_t>(offsets[direction].x / pitch_),
                                                       static_cast<std::int32_t>(offsets[direction].y / pitch_)};
  }
  request.inflate_nm = RasterInflate(reach);
  request.outline_margin_nm = geometry_->outline_margin;
  request.outline.reserve(geometry_->outline.size() * 2);
  for (const Point& point : geometry_->outline) {
    request.outline.push_back(point.x);
    request.outline.push_back(point.y);
  }
  for (const RoutingObstacle& obstacle : geometry_->obstacles) {
    // A certified step is never classified, so an obstacle may be left out here only if it cannot
    // refuse a step.
    if (!obstacle.bounds.valid || obstacle.scope == ObstacleScope::ViasOnly) continue;
    request.items.push_back(compute::BroadPhaseItem{obstacle.bounds.min_x, obstacle.bounds.min_y,
                                                    obstacle.bounds.max_x, obstacle.bounds.max_y, obstacle.net,
                                                    obstacle.layer});
  }
  return request;
}

// Folds eight values per cell into a mask of steps clear for every net, plus one net with a mask
// of the steps clear for it alone. The values 0, 0, 5, 5, 7, -1, 0, 0 give a clear mask of 195
// (bits 0, 1, 6, 7) and net 5 with mask 12. Net 7's step and the negative one are not recorded, so
// they fall to classification.
void LegalityCache::StoreTile(Raster::Tile& tile, const std::vector<std::int32_t>& values,
                              const compute::CellWindow& window) const {
  const std::uint64_t width = window.x1 - window.x0;
  const std::uint64_t height = window.y1 - window.y0;
  // Verdicts kept from before the change that asked for these would be
  // stale: a tile that cannot be written certifies nothing.
  if (width > kRasterTile || height > kRasterTile || values.size() < layers_ * width * height * 8) {
    // With empty vectors the size test in RasterCertifiesAt answers false for every cell.
    // CertifyTile still marks the tile fresh, so it is not tried again until a refresh makes it
    // stale.
    tile = Raster::Tile{};
    return;
  }
  // Storage has the full tile side even where the lattice's edge cuts the tile short, so readers
  // can index it without knowing the window. The incoming values are packed to the window's own
  // width instead, hence the separate running pointer.
  tile.clear.assign(layers_ * kRasterTile * kRasterTile, 0);
  tile.own.assign(layers_ * kRasterTile * kRasterTile, Raster::Own{});
  const std::int32_t* value = values.data();
  for (std::uint64_t layer = 0; layer < layers_; ++layer) {
    for (std::uint64_t row = 0; row < height; ++row) {
      for (std::uint64_t column = 0; column < width; ++column, value += 8) {
        std::uint8_t clear = 0;
        Raster::Own own;
        for (std::uint64_t direction = 0; direction < 8; ++direction) {
          const std::int32_t net = value[direction];
          if (net == 0) {
            clear |= static_cast<std::uint8_t>(1u << direction);
          } else if (net > 0 && (own.mask == 0 || own.net == net)) {
            own.net = net;
            own.mask |= static_cast<std::uint8_t>(1u << direction);
          }
        }
        const std::uint64_t index = (layer * kRasterTile + row) * kRasterTile + column;
        tile.clear[index] = clear;
        tile.own[index] = own;
      }
    }
  }
}

// Rounds up so a partial tile counts: 70 columns make (70 + 31) / 32 = 3 tiles, the last 6 columns
// wide.
std::uint64_t LegalityCache::RasterTileColumns() const { return (columns_ + kRasterTile - 1) / kRasterTile; }
std::uint64_t LegalityCache::RasterTileRows() const { return (rows_ + kRasterTile - 1) / kRasterTile; }

void LegalityCache::CertifyTile(Raster& raster, std::int64_t reach, std::uint64_t tile_column,
                                std::uint64_t tile_row) {
  // The request copies every obstacle, so the raster's tiles share one until the geometry's serial
  // moves on. Reusing it after that would certify a tile against obstacles that have since
  // changed.
  if (!raster.request || raster.request_serial != geometry_serial_) {
    raster.request = RasterRequest(reach);
    raster.request_serial = geometry_serial_;
  }
  // The window's far edges are exclusive and cut to the lattice: with 70 columns, tile column 2
  // covers 64 up to but not including 70.
  const compute::CellWindow window{
      static_cast<std::uint32_t>(tile_column * kRasterTile), static_cast<std::uint32_t>(tile_row * kRasterTile),
      static_cast<std::uint32_t>(std::min((tile_column + 1) * kRasterTile, columns_)),
      static_cast<std::uint32_t>(std::min((tile_row + 1) * kRasterTile, rows_))};
  const std::uint64_t tile = tile_row * RasterTileColumns() + tile_column;
  StoreTile(raster.tiles[tile], broad_phase_->Certify(*raster.request, window), window);
  // Cleared last, so if certifying throws, the tile stays stale and is certified at the next read.
  raster.stale[tile] = 0;
}

bool LegalityCache::RasterCertifies(std::int32_t net, RoutingLayer layer, std::uint64_t cell,
                                    std::uint64_t direction, std::int64_t reach) {
  // A cell past the lattice would name a tile past the flags.
  if (columns_ == 0 || cell >= columns_ * rows_) return false;
  return RasterCertifiesAt(net, layer, cell % columns_, cell / columns_, direction, reach);
}

// True means the step is clear for this net. False means only that the raster cannot tell, and the
// caller must classify. The angle policy plays no part here, so StepLegal and StepVerdict check
// the segment against it first.
bool LegalityCache::RasterCertifiesAt(std::int32_t net, RoutingLayer layer, std::uint64_t column, std::uint64_t row,
                                      std::uint64_t direction, std::int64_t reach) {
  if (broad_phase_ == nullptr || !geometry_->Valid()) return false;
  if (layers_ * columns_ * rows_ * 8 > kMaxRasterValues) return false;
  if (column >= columns_ || row >= rows_ || layer >= layers_ || direction >= 8) return false;
  // Each reach has its own raster because the inflation depends on it. A new one holds only empty,
  // stale tiles, so the cost of certifying falls on tiles actually read.
  auto found = rasters_.find(reach);
  if (found == rasters_.end()) {
    found = rasters_.emplace(reach, Raster{}).first;
    Raster& made = found->second;
    const std::uint64_t tiles = RasterTileColumns() * RasterTileRows();
    made.tiles.resize(tiles);
    made.stale.assign(tiles, 1);
    ++statistics_.rasters_built;
  }
  Raster& raster = found->second;
  const std::uint64_t tile_column = column / kRasterTile;
  const std::uint64_t tile_row = row / kRasterTile;
  const std::uint64_t tile = tile_row * RasterTileColumns() + tile_column;
  if (raster.stale[tile] != 0) CertifyTile(raster, reach, tile_column, tile_row);
  const Raster::Tile& verdicts = raster.tiles[tile];
  // For layer 1, column 70, row 40 the tile is column 2, row 1, and the index is (1 * 32 + 8) * 32
  // + 6 = 1286. It must match the layout StoreTile writes.
  const std::uint64_t index = (std::uint64_t{layer} * kRasterTile + row % kRasterTile) * kRasterTile + column % kRasterTile;
  if (index >= verdicts.clear.size()) return false;
  const auto bit = static_cast<std::uint8_t>(1u << direction);
  if ((verdicts.clear[index] & bit) != 0) return true;
  if (net <= 0) return false;
  const Raster::Own& own = verdicts.own[index];
  return own.net == net && (own.mask & bit) != 0;
}

void LegalityCache::RefreshRasters(const std::vector<Bounds>& boxes) {
  if (rasters_.empty() || boxes.empty() || broad_phase_ == nullptr || columns_ == 0 || rows_ == 0) return;
  const std::uint64_t tile_columns = RasterTileColumns();
  for (auto& [reach, raster] : rasters_) {
    // A verdict reads the obstacles within its steps' boxes grown by the
    // inflation, so only cells that near a changed box can change; their
    // tiles are certified again when next read.
    const Int128 d = Int128{RasterInflate(reach)} + Int128{2} * pitch_;
    for (const Bounds& box : boxes) {
      // With origin 0, pitch 100 and inflation 150, d is 350: a box from x 4000 to 6300 reaches
      // cells 36 to 66, so tile columns 1 and 2. A box beyond the lattice clamps to the border
      // tiles, which costs at most a needless certification.
      const std::uint64_t c0 = ClampIndex((box.min_x - d - origin_x_) / pitch_, columns_) / kRasterTile;
      const std::uint64_t r0 = ClampIndex((box.min_y - d - origin_y_) / pitch_, rows_) / kRasterTile;
      const std::uint64_t c1 = ClampIndex((box.max_x + d - origin_x_) / pitch_, columns_) / kRasterTile;
      const std::uint64_t r1 = ClampIndex((box.max_y + d - origin_y_) / pitch_, rows_) / kRasterTile;
      for (std::uint64_t row = r0; row <= r1; ++row) {
        std::fill_n(raster.stale.begin() + static_cast<std::ptrdiff_t>(row * tile_columns + c0), c1 - c0 + 1,
                    std::uint8_t{1});
      }
    }
    ++statistics_.raster_refreshes;
  }
}

// Returns while the threads are still running. They hold references to the board, the config and
// the net's table, so these must outlive the run and stay unchanged in what the threads read until
// StopPrefill or FinishPrefill has joined them.
void LegalityCache::Prefill(std::int32_t net, const Bounds& box, std::int64_t reach, AnglePolicy policy,
                            const Board& board, const RoutingConfig& config, std::uint64_t threads) {
  // The previous run must be joined before its stop flag, error slots and thread list are reused.
  // This can rethrow an error from that run, in which case nothing new starts.
  StopPrefill();
  if (!prepared_ || threads == 0 || columns_ == 0 || rows_ == 0) return;
  NetTable& table = TableFor(net);
  ReachCheck(table, reach);
  NoteViaAsked(config);

  const std::uint64_t c0 = ClampIndex((Int128{box.min_x} - origin_x_) / pitch_, columns_);
  const std::uint64_t c1 = ClampIndex((Int128{box.max_x} - origin_x_) / pitch_, columns_);
  const std::uint64_t r0 = ClampIndex((Int128{box.min_y} - origin_y_) / pitch_, rows_);
  const std::uint64_t r1 = ClampIndex((Int128{box.max_y} - origin_y_) / pitch_, rows_);
  if (r1 < r0 || c1 < c0) return;
  // The threads only write into tiles made here: only this thread makes
  // tiles, and the search makes others while the threads run.
  std::uint64_t added = 0;
  table.MakeTiles(c0, r0, c1, r1, added);
  TilesMade(net, added);

  stop_.store(false);
  // No more threads than rows, so each has at least one: 3 rows and 8 threads asked for give 3.
  const std::uint64_t count = std::min<std::uint64_t>(threads, r1 - r0 + 1);
  std::vector<RoutingLayer> layers;
  for (std::uint64_t index = 0; index < stackup_.Count(); ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    if (stackup_.Enabled(layer)) layers.push_back(layer);
  }

  prefill_net_ = net;
  // Sized before any thread starts, so each writes only its own element and no lock is needed.
  prefill_errors_.assign(count, nullptr);
  for (std::uint64_t slot = 0; slot < count; ++slot) {
    // Each thread walks every count-th row, so neighbouring threads meet the
    // search's frontier from different rows rather than the same cells.
    auto fill = [this, &table, &board, &config, net, reach, policy, slot, count, r0, r1, c0, c1, layers] {
      std::uint64_t stored = 0;
      try {
        const std::array<Point, 8>& offsets = StepOffsets(pitch_);
        // With r0 = 10 and three threads, slot 1 takes rows 11, 14, 17 and so on.
        for (std::uint64_t row = r0 + slot; row <= r1; row += count) {
          if (stop_.load(std::memory_order_relaxed)) break;
          for (std::uint64_t column = c0; column <= c1; ++column) {
            if (stop_.load(std::memory_order_relaxed)) break;
            const Point at{origin_x_ + static_cast<std::int64_t>(column) * pitch_,
                           origin_y_ + static_cast<std::int64_t>(row) * pitch_};
            for (const RoutingLayer layer : layers) {
              // The search may read and set bits in this same word meanwhile, so access must be
              // atomic.
              std::atomic_ref<std::uint16_t> word(table.MadeSteps(layer, column, row));
              for (unsigned direction = 0; direction < 8; ++direction) {
                // Two bits per direction: 0 unknown, 1 legal, 2 refused. Direction 3 uses bits 6
                // and 7, so legal adds 64 and refused 128.
                const unsigned shift = 2 * direction;
                if (((word.load(std::memory_order_relaxed) >> shift) & 3u) != 0) continue;
                const Point to{SaturatingAdd(at.x, offsets[direction].x), SaturatingAdd(at.y, offsets[direction].y)};
                if (!OnLattice(to)) continue;
                const bool legal = ClassifyRoutingSegment(*geometry_, at, to, layer, net, reach, policy).Legal();
                // An OR keeps directions the search has set since the load, where a plain store
                // would lose them. Only the refusal itself is kept, not its obstacle or code:
                // StepVerdict, finding 2 with no stored refusal, works out the verdict itself.
                word.fetch_or(static_cast<std::uint16_t>((legal ? 1u : 2u) << shift), std::memory_order_relaxed);
                ++stored;
              }
            }
            std::atomic_ref<std::uint8_t> via(table.MadeVia(column, row));
            if (via.load(std::memory_order_relaxed) == 0) {
              const bool legal = ViaLegalAtCell(net, at, row * columns_ + column, board, config);
              via.fetch_or(legal ? 1 : 2, std::memory_order_relaxed);
              ++stored;
            }
          }
        }
      } catch (...) {
        // An exception leaving a thread would end the program, so it is kept for JoinPrefill to
        // rethrow on the joining thread.
        prefill_errors_[slot] = std::current_exception();
      }
      prefilled_.fetch_add(stored, std::memory_order_relaxed);
    };
    try {
      prefill_threads_.emplace_back([this, slot, body = Placed(std::move(fill))]() mutable {
        try {
          body();
        } catch (...) {
          // The placement's start action failed before the body ran.
          prefill_errors_[slot] = std::current_exception();
        }
      });
    } catch (...) {
      // A thread that could not start: join those that did, then report.
      prefill_errors_.resize(prefill_threads_.size());
      try {
        StopPrefill();
      } catch (...) {
        // The failure to start is the error the caller needs to see.
      }
      throw;
    }
  }
}

void LegalityCache::StopPrefill() { JoinPrefill(true); }

// Lets the threads complete their rows, where StopPrefill has each give up at its next cell. Both
// rethrow a thread's error.
void LegalityCache::FinishPrefill() { JoinPrefill(false); }

void LegalityCache::JoinPrefill(bool stop) {
  if (prefill_threads_.empty()) return;
  if (stop) stop_.store(true);
  // Joining comes before the errors are read, since only then are the threads' writes to their
  // slots complete and visible here.
  for (std::thread& thread : prefill_threads_) thread.join();
  prefill_threads_.clear();
  prefill_net_.reset();
  std::exception_ptr first;
  // Picks the lowest slot's error, not necessarily the earliest in time; the others are dropped.
  for (const std::exception_ptr& error : prefill_errors_) {
    if (error) {
      first = error;
      break;
    }
  }
  // All run state is cleared before the rethrow, so a new Prefill can start even after a failed
  // one.
  prefill_errors_.clear();
  if (first) std::rethrow_exception(first);
}

}  // namespace router::routing
