#pragma once

// The geometry that turns board objects into what Dear ImGui draws: a
// zone's filled polygon split into triangles, the diagonal hatch of a
// keepout, the round caps that make thick strokes look like tracks, the
// outline of a group of points, and a pad's rounded outline. Pure functions: no state, nothing
// drawn, no failure; degenerate input gives an empty or shorter result.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/board_model.h"

namespace router::gui {

// Screen pixels, x to the right, y downwards.
struct CanvasPoint {
  float x = 0;
  float y = 0;

  friend bool operator==(const CanvasPoint&, const CanvasPoint&) = default;
};

struct CanvasRect {
  CanvasPoint min;
  CanvasPoint max;
};

// Two points, a width in pixels and a packed colour (red in the low byte,
// alpha in the high byte).
struct CanvasStroke {
  CanvasPoint a;
  CanvasPoint b;
  float width = 1;
  std::uint32_t colour = 0;
};

struct CanvasCap {
  std::uint64_t stroke = 0;  // its stroke's position in the input
  CanvasPoint centre;
  float radius = 0;
  std::uint32_t colour = 0;

  friend bool operator==(const CanvasCap&, const CanvasCap&) = default;
};

struct CanvasSegment {
  CanvasPoint a;
  CanvasPoint b;
};

// Three indices into the triangulated points.
struct Triangle {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;

  friend bool operator==(const Triangle&, const Triangle&) = default;
};

// Ear clipping with exact integer tests; every triangle turns positively
// (from the x axis towards the y axis). A repeated closing point is
// allowed; runs of equal points and collinear corners give no triangle.
[[nodiscard]] std::vector<Triangle> TriangulatePolygon(std::span<const Point> polygon);

// The 45-degree lines x + y = spacing * k + offset inside the polygon
// (non-zero rule), clipped to `clip`, line by line and left to right
// within a line. Nothing for a spacing not above 0, or for an area that
// would need more than 4096 lines.
[[nodiscard]] std::vector<CanvasSegment> HatchPolygon(std::span<const CanvasPoint> polygon, float spacing,
                                                      float offset, CanvasRect clip);

// A cap at each stroke's end, and at its start unless it continues the
// stroke before it (same width and colour) or its ends coincide.
[[nodiscard]] std::vector<CanvasCap> RoundCaps(std::span<const CanvasStroke> strokes);

// The hull's corners from the smallest (x, y), turning positively, no
// collinear points; two points or fewer come back sorted.
[[nodiscard]] std::vector<ImVec2> ConvexHull(std::vector<ImVec2> points);

// A rectangle on the screen (its four corners in order round it, turned
// and scaled as the view shows it) with each corner rounded by `fraction`
// of its shorter side: 0 keeps the corners, 0.5 gives an oval's stadium
// (a circle for a square), more counts as 0.5. Each rounded corner is
// `steps` straight pieces; the outline turns positively, so a convex fill
// of it is smooth at its edge.
[[nodiscard]] std::vector<ImVec2> RoundedQuad(const std::array<ImVec2, 4>& corners, float fraction, int steps);

}  // namespace router::gui
