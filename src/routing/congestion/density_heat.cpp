/*
 * Builds a heat map that sets the wiring each grid cell is asked to carry against the room it has
 * for traces, and sorts the hot cells by what placement could do for them. BuildHeat spreads the
 * airwires over the cells, samples each enabled layer for places a trace centre could stand, and
 * divides demand, with weighted refusals added, by room. The quotient may then be blurred, and the
 * maximum and the count of over-full cells are taken from the final values. ClassifyRelief reads
 * that heat together with the gaps of the same density map, so both must describe the same grid.
 */
#include "routing/congestion/density_heat.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "core/int128.h"
#include "core/saturating.h"
#include "routing/legality/pad_escape.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

// C++ division rounds towards zero, so a negative quotient with a remainder is lowered by one: -7
// / 2 gives -3 and becomes -4. The divisor must be positive.
Int128 FloorDivide(Int128 a, Int128 b) {
  Int128 q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

// The mirror case: 7 / 2 gives 3 and becomes 4, while -7 / 2 is already the ceiling at -3. The
// divisor must be positive here as well.
Int128 CeilDivide(Int128 a, Int128 b) {
  Int128 q = a / b;
  if (a % b != 0 && a > 0) ++q;
  return q;
}

// floor((position - origin) / cell) as doubles, held to the grid.
std::uint64_t CellAlong(std::int64_t position, std::int64_t origin, std::int64_t cell, std::uint64_t count) {
  const double index = std::floor(static_cast<double>(Int128{position} - origin) / static_cast<double>(cell));
  // The test is written so that a position before the origin, and a value that is not a number,
  // both land in cell 0. The count must be at least 1, or count - 1 below would wrap.
  if (!(index > 0.0)) return 0;
  if (index >= static_cast<double>(count - 1)) return count - 1;
  return static_cast<std::uint64_t>(index);
}

// Adds to heat.wanted in units of cell sides, so it can be divided later by room counted in traces
// across a cell.
void AddWantedWiring(const Board& board, const std::set<std::int32_t>& left_out, HeatMap& heat) {
  const double cell = static_cast<double>(heat.cell_nm);
  for (const Airwire& airwire : board.airwires) {
    if (left_out.count(airwire.net) > 0) continue;
    const std::int64_t x0 = std::min(airwire.from.x, airwire.to.x);
    const std::int64_t x1 = std::max(airwire.from.x, airwire.to.x);
    const std::int64_t y0 = std::min(airwire.from.y, airwire.to.y);
    const std::int64_t y1 = std::max(airwire.from.y, airwire.to.y);
    const std::uint64_t row0 = CellAlong(y0, heat.origin_y_nm, heat.cell_nm, heat.rows);
    const std::uint64_t row1 = CellAlong(y1, heat.origin_y_nm, heat.cell_nm, heat.rows);
    const std::uint64_t column0 = CellAlong(x0, heat.origin_x_nm, heat.cell_nm, heat.columns);
    const std::uint64_t column1 = CellAlong(x1, heat.origin_x_nm, heat.cell_nm, heat.columns);
    // The wire's length spread evenly over its box: a uniform density of
    // rectangular wiring, at least one cell wide each way.
    const double w = std::max(static_cast<double>(Int128{x1} - x0), cell);
    const double h = std::max(static_cast<double>(Int128{y1} - y0), cell);
    // A box 4 cells wide and 2 high gives 6 / 8 = 0.75 per cell, and its 8 cells sum to the 6 cell
    // sides of wire. An airwire within one cell adds 2. The least size of one cell also keeps w *
    // h from being zero for a straight airwire.
    const double per_cell = (w + h) / (w * h) * cell;
    for (std::uint64_t row = row0; row <= row1; ++row) {
      for (std::uint64_t column = column0; column <= column1; ++column)
        heat.wanted[row * heat.columns + column] += per_cell;
    }
  }
}

// One byte per room sample of one layer; 1 where copper or a keepout (grown
// by the clearance and half a trace) leaves no room for a trace centre.
class SampleGrid {
 public:
  // The pitch is held to at least 1, as more samples than nanometres along a cell would round it
  // to 0 and Range divides by it.
  SampleGrid(const HeatMap& heat, std::uint64_t per_side)
      : origin_x_(heat.origin_x_nm),
        origin_y_(heat.origin_y_nm),
        pitch_(std::max<std::int64_t>(heat.cell_nm / static_cast<std::int64_t>(per_side), 1)),
        columns_(heat.columns * per_side),
        rows_(heat.rows * per_side),
        blocked_(columns_ * rows_, 0) {}

  [[nodiscard]] std::int64_t Pitch() const { return pitch_; }
  [[nodiscard]] std::uint64_t Columns() const { return columns_; }
  [[nodiscard]] std::uint64_t Rows() const { return rows_; }
  [[nodiscard]] bool Blocked(std::uint64_t row, std::uint64_t column) const {
    return blocked_[row * columns_ + column] != 0;
  }

  void Clear() { std::fill(blocked_.begin(), blocked_.end(), 0); }

  // Blocks every sample in the closed box.
  void Block(Int128 x0, Int128 y0, Int128 x1, Int128 y1) {
    const std::optional<std::pair<std::uint64_t, std::uint64_t>> columns = Range(x0, x1, origin_x_, columns_);
    const std::optional<std::pair<std::uint64_t, std::uint64_t>> rows = Range(y0, y1, origin_y_, rows_);
    if (!columns || !rows) return;
    for (std::uint64_t row = rows->first; row <= rows->second; ++row) {
      std::uint8_t* start = blocked_.data() + row * columns_ + columns->first;
      // Samples of a row lie next to each other, so one fill covers the span. Both ends of the
      // range are inclusive, hence the added one.
      std::memset(start, 1, columns->second - columns->first + 1);
    }
  }

  void Block(const Bounds& box, std::int64_t grow) {
    Block(Int128{box.min_x} - grow, Int128{box.min_y} - grow, Int128{box.max_x} + grow, Int128{box.max_y} + grow);
  }

 private:
  // Samples stand at origin + index * pitch + pitch / 2.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> Range(Int128 low, Int128 high, std::int64_t origin,
                                                               std::uint64_t count) const {
    // Without this the upper clamp would be -1. An empty result means the box covers no sample
    // along this axis, and Block then marks nothing.
    if (count == 0) return std::nullopt;
    const Int128 offset = Int128{origin} + pitch_ / 2;
    // Rounding the low end up and the high end down takes just the samples inside the closed
    // interval. With origin 0 and pitch 10 the samples stand at 5, 15 and 25: an interval of 6 to
    // 24 gives first 1 and last 1, while 6 to 14 gives first 1 and last 0, which is empty.
    Int128 first = CeilDivide(low - offset, pitch_);
    Int128 last = FloorDivide(high - offset, pitch_);
    // Clamping comes before the conversion to unsigned, where a negative index would turn into a
    // huge one.
    first = std::max<Int128>(first, 0);
    last = std::min<Int128>(last, static_cast<Int128>(count) - 1);
    if (first > last) return std::nullopt;
    return std::make_pair(static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last));
  }

  std::int64_t origin_x_;
  std::int64_t origin_y_;
  std::int64_t pitch_;
  std::uint64_t columns_;
  std::uint64_t rows_;
  std::vector<std::uint8_t> blocked_;
};

// A turned pad is represented by its upright bounding box, which blocks somewhat more than the pad
// covers.
Bounds BoxOf(const std::array<Point, 4>& corners) {
  Bounds box;
  for (const Point& corner : corners) box.Include(corner);
  return box;
}

// Stamps overlapping squares along the track instead of its exact outline, so the corners reach a
// little beyond a round end or a slanted edge.
void BlockTrack(const Track& track, std::int64_t radius, SampleGrid& grid) {
  const double dx = static_cast<double>(Int128{track.end.x} - track.start.x);
  const double dy = static_cast<double>(Int128{track.end.y} - track.start.y);
  const double steps = std::hypot(dx, dy) / static_cast<double>(grid.Pitch());
  // A track of the board lies inside the grid, so it never needs more points
  // than the grid's sides hold; the bound only stops a track far off the
  // grid (a map of another board) from costing without end.
  const double most = 2.0 * static_cast<double>(grid.Columns() + grid.Rows()) + 2.0;
  // Using m + 1 intervals keeps the squares no more than a pitch apart unless the bound applies. A
  // track of 25 at pitch 10 gives m = 2 and squares at 0, 8.3, 16.7 and 25. A track of no length
  // gives m = 0 and stamps its one point twice.
  const std::uint64_t m = static_cast<std::uint64_t>(std::min(steps, most));
  const Int128 half = Int128{radius} + track.width / 2;
  for (std::uint64_t k = 0; k <= m + 1; ++k) {
    const double f = static_cast<double>(k) / static_cast<double>(m + 1);
    const Int128 x = Int128{track.start.x} + std::llround(f * dx);
    const Int128 y = Int128{track.start.y} + std::llround(f * dy);
    grid.Block(x - half, y - half, x + half, y + half);
  }
}

void AddRoom(const Board& board, const RoutingConfig& config, std::uint64_t per_side, HeatMap& heat) {
  // The distance a trace's centre must keep from other copper: the clearance plus half the trace's
  // own width.
  const std::int64_t radius = ClampToInt64(Int128{config.clearance} + config.trace_width / 2);
  // How many parallel traces fit across an empty cell. With a cell of 1000000 nm and clearance and
  // width of 200000 nm each, this is 2.5. The least divisor of 1 covers a configuration where both
  // are zero.
  const double traces_per_cell =
      static_cast<double>(heat.cell_nm) /
      static_cast<double>(std::max<Int128>(Int128{config.clearance} + config.trace_width, 1));
  const double samples_per_cell = static_cast<double>(per_side * per_side);
  SampleGrid grid(heat, per_side);
  std::vector<std::uint64_t> free(heat.room.size());
  // A routing layer names at most 256 layers; none beyond them carries room.
  for (std::uint64_t index = 0; index < config.stackup.Count() && index < 256; ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    if (!config.stackup.Enabled(layer)) continue;
    const std::string_view name = config.stackup.Name(layer);
    // One grid serves all layers in turn, so the marks of the layer before must go first.
    grid.Clear();
    for (const Footprint& footprint : board.footprints) {
      for (const Pad& pad : footprint.pads) {
        if (PadOnLayer(config.stackup, pad, footprint, layer)) {
          grid.Block(BoxOf(board.PadBoardCorners(footprint, pad)), radius);
        }
      }
    }
    for (const Keepout& keepout : board.keepouts) {
      if (!keepout.no_tracks || keepout.outline.empty()) continue;
      // An empty layer list means the keepout applies on every layer.
      if (!keepout.layers.empty() &&
          std::find(keepout.layers.begin(), keepout.layers.end(), name) == keepout.layers.end()) {
        continue;
      }
      Bounds box;
      for (const Point& point : keepout.outline) box.Include(point);
      grid.Block(box, radius);
    }
    for (const Track& track : board.tracks) {
      // Tracks block whatever their net, so copper already laid lowers the room of its cells.
      if (track.layer == name) BlockTrack(track, radius, grid);
    }
    std::fill(free.begin(), free.end(), 0);
    for (std::uint64_t row = 0; row < grid.Rows(); ++row) {
      const std::uint64_t cell_row = row / per_side;
      for (std::uint64_t column = 0; column < grid.Columns(); ++column) {
        // Integer division by per_side takes a sample to its cell: with 4 samples a side, sample
        // columns 4 to 7 belong to cell column 1.
        if (!grid.Blocked(row, column)) ++free[cell_row * heat.columns + column / per_side];
      }
    }
    for (std::uint64_t cell = 0; cell < free.size(); ++cell) {
      // The free share of the samples scales the traces of an empty cell, summed over the layers.
      // With 16 samples, 8 of them free, and 2.5 traces per cell, this layer adds 1.25.
      heat.room[cell] += static_cast<double>(free[cell]) * traces_per_cell / samples_per_cell;
    }
  }
}

// The clipped moving mean along rows (step 1) or columns (step columns).
std::vector<double> Blurred(const std::vector<double>& values, std::uint64_t columns, std::uint64_t rows,
                            std::uint64_t radius, bool along_rows) {
  std::vector<double> result(values.size());
  for (std::uint64_t row = 0; row < rows; ++row) {
    for (std::uint64_t column = 0; column < columns; ++column) {
      const std::uint64_t at = along_rows ? column : row;
      const std::uint64_t count = along_rows ? columns : rows;
      // Comparing before subtracting keeps the unsigned index from wrapping at the near edge. At
      // the far side the radius is held to the count, so a huge radius cannot overflow the sum.
      const std::uint64_t first = at > radius ? at - radius : 0;
      const std::uint64_t last = std::min(count - 1, at + std::min(radius, count));
      double sum = 0.0;
      for (std::uint64_t k = first; k <= last; ++k) {
        sum += along_rows ? values[row * columns + k] : values[k * columns + column];
      }
      // Divides by the cells really in the window, so edges are not pulled towards zero. At
      // position 0 with radius 1 the mean is over two cells, not three.
      result[row * columns + column] = sum / static_cast<double>(last - first + 1);
    }
  }
  return result;
}

}  // namespace

// On a grid beyond the limits the returned map carries an error code and empty cell vectors, so
// callers should look at error_code before using the values.
HeatMap BuildHeat(const Board& board, const RoutingConfig& config, const DensityMap& map,
                  const std::set<std::int32_t>& left_out, const HeatParameters& parameters) {
  LAPWATCH_ZONE("BuildHeat");
  HeatMap heat;
  heat.origin_x_nm = map.origin_x_nm;
  heat.origin_y_nm = map.origin_y_nm;
  heat.cell_nm = map.cell_nm;
  heat.columns = map.columns;
  heat.rows = map.rows;
  const std::uint64_t per_side = parameters.samples < 1 ? 1 : static_cast<std::uint64_t>(parameters.samples);
  const std::uint64_t cells = GridCellCount(map.columns, map.rows);
  const std::uint64_t samples = GridCellCount(cells, GridCellCount(per_side, per_side));
  // A map made by hand can name any grid; both sizes are checked before
  // anything is allocated.
  if (cells > kMaximumDensityCells || (map.cell_nm >= 1 && samples > kMaximumHeatSamples)) {
    heat.error_code = "HEAT_MAP_TOO_LARGE";
    heat.error = fmt::format(
        "a heat map of {} x {} cells with {} room samples along each cell side exceeds the limit of {} cells and "
        "{} samples per layer; choose a larger cell size or fewer samples",
        map.columns, map.rows, per_side, kMaximumDensityCells, kMaximumHeatSamples);
    return heat;
  }
  heat.wanted.assign(cells, 0.0);
  heat.room.assign(cells, 0.0);
  heat.heat.assign(cells, 0.0);
  heat.refusals.assign(cells, 0);
  // The helpers below divide by the cell size and subtract one from the row and column counts, so
  // such a grid must end here, with its vectors filled with zeros.
  if (heat.cell_nm < 1 || cells == 0) return heat;

  AddWantedWiring(board, left_out, heat);
  AddRoom(board, config, per_side, heat);
  // The map's refusal list may be shorter than the grid; the cells it does not reach keep their
  // zero.
  std::copy_n(map.refusal_counts.begin(), std::min<std::size_t>(cells, map.refusal_counts.size()),
              heat.refusals.begin());

  const double refusal_weight = static_cast<double>(parameters.refusal_weight_permille) / 1000.0;
  // The floor of 0.01 holds even when the parameter is zero or negative, so a fully blocked cell
  // gets a large but finite heat.
  const double least_room = std::max(static_cast<double>(parameters.least_room_permille) / 1000.0, 0.01);
  for (std::uint64_t cell = 0; cell < cells; ++cell) {
    // With 2 refusals at a weight of 0.5, 1.5 wanted and a room of 1.25, the heat is 2.5 / 1.25 =
    // 2.
    heat.heat[cell] = (static_cast<double>(heat.refusals[cell]) * refusal_weight + heat.wanted[cell]) /
                      std::max(heat.room[cell], least_room);
  }
  if (parameters.blur_cells > 0) {
    const std::uint64_t radius = static_cast<std::uint64_t>(parameters.blur_cells);
    // A pass along the rows and then one along the columns gives the mean over a square window
    // clipped to the grid: 9 cells for radius 1 away from the edges. Wanted, room and refusals
    // stay unblurred.
    heat.heat =
        Blurred(Blurred(heat.heat, heat.columns, heat.rows, radius, true), heat.columns, heat.rows, radius, false);
  }
  for (const double value : heat.heat) {
    heat.maximum = std::max(heat.maximum, value);
    if (value > 1.0) ++heat.over_full;
  }
  return heat;
}

// Returns one entry per heat cell; those below the threshold keep their default values. A heat map
// that carries an error has no cells, so the result is then empty.
std::vector<ReliefCell> ClassifyRelief(const Board& board, const DensityMap& map, const HeatMap& heat,
                                       const PlacementRules& rules, double threshold) {
  LAPWATCH_ZONE("ClassifyRelief");
  std::vector<ReliefCell> cells(heat.heat.size());
  const std::vector<FootprintLock> locks = FootprintLocks(board, rules);
  const auto locked = [&](std::uint64_t footprint) {
    return std::any_of(locks.begin(), locks.end(),
                       [&](const FootprintLock& lock) { return lock.footprint == footprint; });
  };
  // The heat and the density map may differ in size, so the smaller count keeps the index within
  // both.
  const std::uint64_t count = std::min<std::uint64_t>(heat.heat.size(), GridCellCount(map.columns, map.rows));
  for (std::uint64_t i = 0; i < count; ++i) {
    // A cell exactly at the threshold is classified, whereas over_full above leaves out a cell at
    // exactly 1.
    if (threshold > heat.heat[i]) continue;
    ReliefCell& cell = cells[i];
    cell.relief_class = ReliefClass::NoGap;
    const PadGap* tightest = nullptr;
    for (std::uint64_t layer = 0; layer < map.layers.size(); ++layer) {
      const PadGap* gap = map.GapAt(layer, i);
      // The strict comparison keeps the gap of the earliest layer when several are equally tight.
      if (gap != nullptr && (tightest == nullptr || gap->traces < tightest->traces)) tightest = gap;
    }
    if (tightest == nullptr) continue;
    // The index is found by pointer difference, so GapAt must return pointers into map.gaps itself
    // and not to copies.
    cell.gap = static_cast<std::uint32_t>(tightest - map.gaps.data());
    // Tested before the locks, so a gap between pads of one part is reported as such even when
    // that part is locked.
    if (tightest->first_footprint_index == tightest->second_footprint_index) {
      cell.relief_class = ReliefClass::InsidePart;
    } else if (locked(tightest->first_footprint_index) && locked(tightest->second_footprint_index)) {
      cell.relief_class = ReliefClass::BothLocked;
    } else {
      // One unlocked part is enough, as moving either side can widen the gap.
      cell.relief_class = ReliefClass::Relaxable;
    }
  }
  return cells;
}

}  // namespace router::routing
