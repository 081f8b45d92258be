/*
 * Turns routing pressure into a packed colour by linear steps between fixed stops, and reduces the
 * density map to one tightest gap per grid cell. The whole-map listing and the single-point lookup
 * share the same layer choice and cell rule, so what is hovered agrees with what is painted.
 * Nothing is kept between calls except constant tables.
 */
#include "gui/heat_colours.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

namespace router::gui {

namespace {

// Channels run from 0 to 255 and are held as doubles so that blending rounds only once, at the
// end.
struct Stop {
  double heat;
  double red;
  double green;
  double blue;
};

// Each channel must lie in 0 to 255, as a larger value would spill into its neighbour. Red 40,
// green 30, blue 170 and alpha 0 give 0x00AA1E28.
std::uint32_t Packed(long red, long green, long blue, long alpha) {
  return static_cast<std::uint32_t>(red) | (static_cast<std::uint32_t>(green) << 8) |
         (static_cast<std::uint32_t>(blue) << 16) | (static_cast<std::uint32_t>(alpha) << 24);
}

// The layers a view of `layer` reads (all when it is empty) whose room
// lists cover the grid; a list that does not is passed over, never read past.
std::vector<std::size_t> ChosenLayers(const routing::DensityMap& map, std::string_view layer) {
  std::vector<std::size_t> chosen;
  if (map.rows == 0) return chosen;
  const std::uint64_t count = routing::GridCellCount(map.columns, map.rows);
  // One index serves both lists: a layer's name and its room list stand at the same place, and the
  // shorter list sets the limit.
  for (std::size_t index = 0; index < map.layers.size() && index < map.room.size(); ++index) {
    if (!layer.empty() && map.layers[index] != layer) continue;
    if (map.room[index].size() < count) continue;
    chosen.push_back(index);
  }
  return chosen;
}

// The cell's tightest gap among the chosen layers, the earlier on a tie.
std::optional<DensityOverlayCell> CellOf(const routing::DensityMap& map, const std::vector<std::size_t>& chosen,
                                         std::uint64_t column, std::uint64_t row) {
  // Cells are stored row by row: with 10 columns, row 2 and column 3 give cell 23.
  const std::uint64_t cell = row * map.columns + column;
  const routing::PadGap* kept = nullptr;
  std::uint32_t kept_index = routing::kNoGap;
  for (const std::size_t index : chosen) {
    const std::uint32_t gap = map.room[index][cell];
    // Skips cells without a gap and indexes that point outside the gap list.
    if (gap == routing::kNoGap || gap >= map.gaps.size()) continue;
    if (kept == nullptr || map.gaps[gap].traces < kept->traces) {
      kept = &map.gaps[gap];
      kept_index = gap;
    }
  }
  if (kept == nullptr) return std::nullopt;
  DensityOverlayCell shown;
  // The casts keep the arithmetic signed, since the origin may be negative.
  shown.x0 = map.origin_x_nm + static_cast<std::int64_t>(column) * map.cell_nm;
  shown.y0 = map.origin_y_nm + static_cast<std::int64_t>(row) * map.cell_nm;
  shown.x1 = shown.x0 + map.cell_nm;
  shown.y1 = shown.y0 + map.cell_nm;
  shown.traces = static_cast<std::int64_t>(kept->traces);
  shown.gap = kept_index;
  return shown;
}

}  // namespace

std::uint32_t HeatColourFor(double heat) {
  static constexpr std::array<Stop, 8> kStops = {{{0.0, 40, 30, 170},
                                                 {0.25, 0, 175, 230},
                                                 {0.5, 60, 210, 90},
                                                 {0.75, 245, 230, 40},
                                                 {1.0, 250, 140, 20},
                                                 {1.5, 230, 30, 40},
                                                 {2.0, 235, 50, 190},
                                                 {3.0, 255, 215, 250}}};
  // Must come first: a NaN would pass through the comparisons below and reach the rounding.
  if (!std::isfinite(heat)) return Packed(40, 30, 170, 0);
  const double h = std::max(heat, 0.0);
  // Opacity climbs linearly between 0.1 and 0.5: a heat of 0.3 is halfway and gives alpha 70.
  const long alpha = std::lround(140.0 * std::clamp((h - 0.1) / 0.4, 0.0, 1.0));
  // From the last stop on the colour is constant, so the blend below never runs past the table.
  if (h >= kStops.back().heat) {
    const Stop& last = kStops.back();
    return Packed(std::lround(last.red), std::lround(last.green), std::lround(last.blue), alpha);
  }
  // The first segment holds 0 itself; every other is lower < h <= upper.
  std::size_t upper = 1;
  while (upper + 1 < kStops.size() && h > kStops[upper].heat) ++upper;
  const Stop& a = kStops[upper - 1];
  const Stop& b = kStops[upper];
  // A heat of 1.25 falls between the stops 1.0 and 1.5, so t is 0.5 and the colour is red 240,
  // green 85, blue 30.
  const double t = (h - a.heat) / (b.heat - a.heat);
  return Packed(std::lround(a.red + t * (b.red - a.red)), std::lround(a.green + t * (b.green - a.green)),
                std::lround(a.blue + t * (b.blue - a.blue)), alpha);
}

// Built on the first call and kept for the rest of the program, so the reference stays valid.
const std::vector<HeatLegendTick>& HeatLegendTicks() {
  static const std::vector<HeatLegendTick> ticks = {{0, "0"}, {0.5, "0.5"}, {1, "1"},
                                                    {1.5, "1.5"}, {2, "2"}, {3, "3+"}};
  return ticks;
}

// Cells without a gap add no entry, so a position in the result says nothing about row or column.
std::vector<DensityOverlayCell> DensityOverlayCells(const routing::DensityMap& map, std::string_view layer) {
  std::vector<DensityOverlayCell> cells;
  const std::vector<std::size_t> chosen = ChosenLayers(map, layer);
  if (chosen.empty()) return cells;
  for (std::uint64_t row = 0; row < map.rows; ++row) {
    for (std::uint64_t column = 0; column < map.columns; ++column) {
      if (const std::optional<DensityOverlayCell> cell = CellOf(map, chosen, column, row)) cells.push_back(*cell);
    }
  }
  return cells;
}

std::optional<DensityOverlayCell> DensityOverlayCellAt(const routing::DensityMap& map, std::string_view layer,
                                                       const Point& point) {
  // Points before the origin are turned away before dividing: integer division rounds toward zero
  // and would put a point just left of the grid in column 0. The test also rules out dividing by
  // zero.
  if (map.cell_nm <= 0 || point.x < map.origin_x_nm || point.y < map.origin_y_nm) return std::nullopt;
  // A cell owns its lower edges but not its upper ones: with origin 0 and cells of 100, x = 200
  // and x = 299 are both column 2.
  const auto column = static_cast<std::uint64_t>((point.x - map.origin_x_nm) / map.cell_nm);
  const auto row = static_cast<std::uint64_t>((point.y - map.origin_y_nm) / map.cell_nm);
  if (column >= map.columns || row >= map.rows) return std::nullopt;
  return CellOf(map, ChosenLayers(map, layer), column, row);
}

std::string DensityCellLabel(const routing::PadGap& gap) {
  char width[64];
  // Nanometres to millimetres with three decimals: 300000 becomes "0.300".
  std::snprintf(width, sizeof(width), "%.3f", static_cast<double>(gap.gap_nm) / 1e6);
  return "Room for " + std::to_string(gap.traces) + (gap.traces == 1 ? " trace: " : " traces: ") + width +
         " mm between " + gap.first_reference + ":" + gap.first_pad_number + " and " + gap.second_reference + ":" +
         gap.second_pad_number + " on " + gap.layer;
}

}  // namespace router::gui
