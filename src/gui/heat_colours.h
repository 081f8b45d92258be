#pragma once

// How the board view paints and explains the density analysis: the colour
// ramp of routing pressure and its legend, the cells of the density map
// that show a pad gap on the view's layers, and the hover text of a gap.
// Pure functions of their arguments, safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/congestion/density_map.h"
#include "routing/congestion/instance_analysis.h"

namespace router::gui {

// A packed colour (red in the lowest byte, then green, blue and alpha) for
// a pressure: blue through green, yellow, orange and red to pale pink at 3
// and above, transparent up to 0.1 and fully shown (alpha 140) from 0.5 on.
// A negative pressure is 0; one that is not finite is stop 0's colour with
// alpha 0.
[[nodiscard]] std::uint32_t HeatColourFor(double heat);

struct HeatLegendTick {
  double heat = 0;
  std::string label;
};

// The legend's six ticks: 0, 0.5, 1, 1.5, 2 and "3+".
[[nodiscard]] const std::vector<HeatLegendTick>& HeatLegendTicks();

// A cell of the density map that shows a pad gap: its square and the gap
// with the fewest traces among the chosen layers.
struct DensityOverlayCell {
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  std::int64_t x1 = 0;
  std::int64_t y1 = 0;
  std::int64_t traces = 0;
  std::uint32_t gap = 0;  // in the map's gaps
};

// The cells, rows then columns ascending, that show a gap on the layer
// named `layer` (on any layer when it is empty); the earlier layer's gap
// wins a tie.
[[nodiscard]] std::vector<DensityOverlayCell> DensityOverlayCells(const routing::DensityMap& map,
                                                                  std::string_view layer);

// The cell of DensityOverlayCells whose square holds `point`, if any.
[[nodiscard]] std::optional<DensityOverlayCell> DensityOverlayCellAt(const routing::DensityMap& map,
                                                                     std::string_view layer, const Point& point);

// "Room for 1 trace: 0.300 mm between U1:3 and U1:4 on F.Cu".
[[nodiscard]] std::string DensityCellLabel(const routing::PadGap& gap);

}  // namespace router::gui
