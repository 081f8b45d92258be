#pragma once

// A board as an SVG picture: the outline (the "Edge.Cuts" graphics), the
// pads, the tracks and track arcs grouped by copper layer, the vias and,
// on request, a curvature comb along every track arc. One user unit is one
// millimetre in the board's own frame (x to the right, y downwards), every
// coordinate written exactly. Nothing else is drawn: no zones, keepouts or
// airwires. Only reads the board; never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/board_model.h"

namespace router::app {

struct SvgRenderOptions {
  // The part of the board shown; absent: the board's outline (or, without
  // one, its tracks and pads) with 1 mm around it.
  std::optional<Bounds> region;
  bool curvature_comb = false;
  // Each tick is comb_scale / (the radius in mm) millimetres long.
  double comb_scale = 0.1;
};

// Ticks of one arc's comb at most, however long the arc: a huge arc would
// otherwise make a picture of any size.
inline constexpr std::uint64_t kMaximumCombTicks = 4096;

// Nanometres as millimetres, exactly: "0", "-0.000001", "25.4".
[[nodiscard]] std::string SvgMillimetres(std::int64_t nanometres);

// The whole document; the title (3 mm above the region) is left out when empty.
[[nodiscard]] std::string RenderBoardSvg(const Board& board, const SvgRenderOptions& options, std::string_view title);

// The two boards side by side, both in the left board's region, 2 mm apart.
[[nodiscard]] std::string RenderBoardComparisonSvg(const Board& left, std::string_view left_title,
                                                   const Board& right, std::string_view right_title,
                                                   const SvgRenderOptions& options);

}  // namespace router::app
