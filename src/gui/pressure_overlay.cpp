// The routing pressure of the latest density view over the board view: a
// smooth colour field from the pressure at each grid vertex, the outline of
// the regions where moving a part can open the tight gap, a legend in the
// canvas's bottom-left corner, and the hover lines that explain the cell
// under the pointer. Drawn by the board view on the frame thread from the
// copy of the view it took this frame.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gui/board_analyses.h"
#include "gui/board_drawing.h"
#include "gui/heat_colours.h"

namespace router::gui {

namespace {

constexpr std::uint32_t kReliefOutline = Rgba(255, 255, 255, 235);
constexpr std::uint32_t kLegendBox = Rgba(255, 255, 255, 210);
constexpr std::uint32_t kLegendInk = Rgba(30, 30, 30, 255);
constexpr const char* kLegendTitle = "Routing pressure: wanted / fits (1 = full)";
constexpr const char* kLegendNote = "Outlined: a part move can open it";
constexpr int kBarSteps = 60;
constexpr float kBarWidth = 240.0F;

bool Transparent(std::uint32_t colour) { return (colour >> 24) == 0; }

std::string ReliefLine(const BoardCanvas::DensityView& view, const routing::ReliefCell& relief) {
  const routing::PadGap* gap = relief.gap < view.map.gaps.size() ? &view.map.gaps[relief.gap] : nullptr;
  const auto movable = [&](std::uint64_t footprint) {
    return footprint < view.movable.size() && view.movable[static_cast<std::size_t>(footprint)];
  };
  switch (relief.relief_class) {
    case routing::ReliefClass::Relaxable: {
      if (gap == nullptr) return {};
      std::string names;
      if (movable(gap->first_footprint_index)) names = gap->first_reference;
      if (movable(gap->second_footprint_index)) {
        names += (names.empty() ? "" : " or ") + gap->second_reference;
      }
      std::string line = "Relaxable: moving " + names + " can open it";
      if (!view.moves_enabled) line += " (moves are off in the rules)";
      return line;
    }
    case routing::ReliefClass::InsidePart:
      return gap == nullptr ? std::string() : "Between pins of " + gap->first_reference + ": no move opens it";
    case routing::ReliefClass::BothLocked:
      return gap == nullptr ? std::string()
                            : gap->first_reference + " and " + gap->second_reference + " are both locked";
    case routing::ReliefClass::NoGap:
      return "Crowded by wiring: no tight gap here";
    case routing::ReliefClass::Below:
      break;
  }
  return {};
}

}  // namespace

void BoardCanvas::DrawPressureOverlay(const DensityView& view, const ImVec2& origin, const ImVec2& size,
                                      std::vector<std::string>& hover_lines) {
  const routing::HeatMap& heat = view.heat;
  const std::uint64_t cells = routing::GridCellCount(heat.columns, heat.rows);
  if (heat.heat.empty() || heat.rows == 0 || heat.heat.size() < cells) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 far(origin.x + size.x, origin.y + size.y);
  // The board view's transform: pixels per millimetre and the pan.
  const auto screen = [&](std::int64_t x_nm, std::int64_t y_nm) {
    return ImVec2(origin.x + view_pan[0] + view_scale * static_cast<float>(static_cast<double>(x_nm) / 1e6),
                  origin.y + view_pan[1] + view_scale * static_cast<float>(static_cast<double>(y_nm) / 1e6));
  };
  const auto corner = [&](std::uint64_t column, std::uint64_t row) {
    return screen(heat.origin_x_nm + static_cast<std::int64_t>(column) * heat.cell_nm,
                  heat.origin_y_nm + static_cast<std::int64_t>(row) * heat.cell_nm);
  };

  draw->PushClipRect(origin, far, true);
  // 1-2. The field, from the vertex colours the analysis worked out.
  const std::uint64_t stride = heat.columns + 1;
  if (view.vertex_colours.size() == stride * (heat.rows + 1)) {
    const auto vertex = [&](std::uint64_t i, std::uint64_t j) { return view.vertex_colours[j * stride + i]; };
    for (std::uint64_t r = 0; r < heat.rows; ++r) {
      for (std::uint64_t c = 0; c < heat.columns; ++c) {
        const std::uint32_t upper_left = vertex(c, r);
        const std::uint32_t upper_right = vertex(c + 1, r);
        const std::uint32_t lower_right = vertex(c + 1, r + 1);
        const std::uint32_t lower_left = vertex(c, r + 1);
        if (Transparent(upper_left) && Transparent(upper_right) && Transparent(lower_right) &&
            Transparent(lower_left)) {
          continue;
        }
        const ImVec2 low = corner(c, r);
        const ImVec2 high = corner(c + 1, r + 1);
        // Off the canvas: nothing of it would show.
        if (high.x < origin.x || low.x > far.x || high.y < origin.y || low.y > far.y) continue;
        draw->AddRectFilledMultiColor(low, high, upper_left, upper_right, lower_right, lower_left);
      }
    }
  }

  // 3. The border of the regions where a part move can open the gap.
  if (view.relief.size() == cells) {
    const auto relaxable = [&](std::int64_t c, std::int64_t r) {
      if (c < 0 || r < 0 || c >= static_cast<std::int64_t>(heat.columns) || r >= static_cast<std::int64_t>(heat.rows)) {
        return false;
      }
      return view.relief[static_cast<std::size_t>(r) * heat.columns + static_cast<std::size_t>(c)].relief_class ==
             routing::ReliefClass::Relaxable;
    };
    for (std::int64_t r = 0; r < static_cast<std::int64_t>(heat.rows); ++r) {
      for (std::int64_t c = 0; c < static_cast<std::int64_t>(heat.columns); ++c) {
        if (!relaxable(c, r)) continue;
        const auto u = static_cast<std::uint64_t>(c);
        const auto v = static_cast<std::uint64_t>(r);
        if (!relaxable(c, r - 1)) draw->AddLine(corner(u, v), corner(u + 1, v), kReliefOutline, 2.0F);
        if (!relaxable(c, r + 1)) draw->AddLine(corner(u, v + 1), corner(u + 1, v + 1), kReliefOutline, 2.0F);
        if (!relaxable(c - 1, r)) draw->AddLine(corner(u, v), corner(u, v + 1), kReliefOutline, 2.0F);
        if (!relaxable(c + 1, r)) draw->AddLine(corner(u + 1, v), corner(u + 1, v + 1), kReliefOutline, 2.0F);
      }
    }
  }

  // 4. The legend.
  const float x0 = origin.x + 14.0F;
  const float y0 = origin.y + size.y - 56.0F;
  const float title = ImGui::CalcTextSize(kLegendTitle).x;
  draw->AddRectFilled(ImVec2(x0 - 8.0F, y0 - 24.0F), ImVec2(x0 + std::max(262.0F, title + 8.0F), y0 + 50.0F),
                      kLegendBox, 4.0F);
  draw->AddText(ImVec2(x0, y0 + 31.0F), kLegendInk, kLegendNote);
  draw->AddText(ImVec2(x0, y0 - 20.0F), kLegendInk, kLegendTitle);
  for (int k = 0; k < kBarSteps; ++k) {
    const std::uint32_t colour = (HeatColourFor((k + 0.5) * 3.0 / kBarSteps) & 0x00FFFFFFU) | (235U << 24);
    const float left = x0 + 4.0F * static_cast<float>(k);
    draw->AddRectFilled(ImVec2(left, y0), ImVec2(left + 4.5F, y0 + 12.0F), colour);
  }
  for (const HeatLegendTick& tick : HeatLegendTicks()) {
    const float x = x0 + static_cast<float>(tick.heat / 3.0) * kBarWidth;
    draw->AddLine(ImVec2(x, y0 + 12.0F), ImVec2(x, y0 + 15.0F), kLegendInk, 1.0F);
    draw->AddText(ImVec2(x - 4.0F, y0 + 15.0F), kLegendInk, tick.label.c_str());
  }
  draw->PopClipRect();

  // 5. Hover lines.
  const ImGuiIO& io = ImGui::GetIO();
  if (!ImGui::IsItemHovered() || ImGui::IsMouseDragging(ImGuiMouseButton_Middle) || heat.cell_nm <= 0) return;
  const std::int64_t px = std::llround(static_cast<double>(io.MousePos.x - origin.x - view_pan[0]) / view_scale * 1e6);
  const std::int64_t py = std::llround(static_cast<double>(io.MousePos.y - origin.y - view_pan[1]) / view_scale * 1e6);
  if (px < heat.origin_x_nm || py < heat.origin_y_nm) return;
  const auto column = static_cast<std::uint64_t>((px - heat.origin_x_nm) / heat.cell_nm);
  const auto row = static_cast<std::uint64_t>((py - heat.origin_y_nm) / heat.cell_nm);
  if (column >= heat.columns || row >= heat.rows) return;
  const std::size_t cell = static_cast<std::size_t>(row * heat.columns + column);
  char line[160];
  std::snprintf(line, sizeof(line), "Pressure %.2f: %.1f traces wanted, %.1f fit", heat.heat[cell],
                cell < heat.wanted.size() ? heat.wanted[cell] : 0.0, cell < heat.room.size() ? heat.room[cell] : 0.0);
  hover_lines.emplace_back(line);
  const std::uint32_t refusals = cell < heat.refusals.size() ? heat.refusals[cell] : 0;
  if (refusals != 0) hover_lines.push_back(std::to_string(refusals) + " refusal(s) here in the last run");
  if (cell < view.relief.size()) {
    std::string relief = ReliefLine(view, view.relief[cell]);
    if (!relief.empty()) hover_lines.push_back(std::move(relief));
  }
  std::string shown;
  const Board& board = product_state.BoardData();
  for (const Layer& layer : board.layers) {
    if (layer.copper && layer.name == Settings().view.layer) shown = layer.name;
  }
  if (const std::optional<DensityOverlayCell> overlay = DensityOverlayCellAt(view.map, shown, Point{px, py})) {
    hover_lines.push_back(DensityCellLabel(view.map.gaps[overlay->gap]));
  }
}

}  // namespace router::gui
