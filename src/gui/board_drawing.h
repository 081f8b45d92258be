#pragma once

// The colours and strokes of the board view: a copper layer's colour, the
// solid look of board copper, batches of capped strokes, and an arc through
// three screen points.

#include <imgui.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gui/canvas_shapes.h"

namespace router::gui {

// A packed colour, red in the low byte and alpha in the high byte.
[[nodiscard]] constexpr std::uint32_t Rgba(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                                           std::uint32_t alpha) {
  return red | (green << 8) | (blue << 16) | (alpha << 24);
}

inline constexpr std::uint32_t kViewBackground = Rgba(22, 24, 28, 255);

// F.Cu red, B.Cu blue, "In<n>.Cu" from a palette of six (In1.Cu and In7.Cu
// alike), any other name grey; `dim` for the darker, translucent variant.
[[nodiscard]] std::uint32_t LayerColour(std::string_view layer, bool dim);

// The dim layer colour laid over the view's background: solid.
[[nodiscard]] std::uint32_t BoardCopperColour(std::string_view layer);

// Each stroke as a line of its width, then the round caps that join them.
void DrawStrokes(ImDrawList* draw_list, std::span<const CanvasStroke> strokes);

// The circular arc from `a` through `b` to `c` as 33 points; two lines
// when the three points lie on one line.
void DrawArcThrough(ImDrawList* draw_list, ImVec2 a, ImVec2 b, ImVec2 c, std::uint32_t colour, float thickness);

// The points DrawArcThrough draws: 33 on the arc, or the three given.
[[nodiscard]] std::vector<ImVec2> ArcThroughPoints(ImVec2 a, ImVec2 b, ImVec2 c);

}  // namespace router::gui
