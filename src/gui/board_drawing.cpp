/*
 * Picks the colours of copper layers and draws tracks and arcs into a Dear ImGui draw list. Layer
 * names go through LayerColour, and BoardCopperColour builds on its dim variant to get an opaque
 * shade. Arcs given by three points become polylines in ArcThroughPoints, which DrawArcThrough
 * then draws. Nothing here keeps state between calls.
 */
#include "gui/board_drawing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

namespace router::gui {

namespace {

struct Channels {
  std::uint32_t red;
  std::uint32_t green;
  std::uint32_t blue;
};

constexpr std::array<Channels, 6> kInnerPalette{{
    {194, 170, 0}, {194, 0, 194}, {0, 160, 160}, {110, 180, 50}, {220, 120, 30}, {130, 100, 220}}};

// The palette entry of an inner layer's number; 0 for a number without
// digits or one beyond 32 bits.
std::size_t InnerEntry(std::string_view number) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end == number.data()) return 0;
  // Layer numbers count from 1 and the palette repeats after six: In1 takes entry 0, In7 gives 6 %
  // 6 = 0 again, and In10 gives 9 % 6 = 3. Zero and negative numbers are raised to 1 first, so the
  // index never goes below 0.
  const std::int64_t from_one = std::max<std::int64_t>(value, 1) - 1;
  return static_cast<std::size_t>(from_one % static_cast<std::int64_t>(kInnerPalette.size()));
}

bool IsInnerLayer(std::string_view layer) {
  // More than five characters means at least one stands between "In" and ".Cu", so "In.Cu" fails
  // here and gets the grey of other layers.
  return layer.size() > 5 && layer.substr(0, 2) == "In" && layer.substr(layer.size() - 3) == ".Cu";
}

// Capped so that the sum stays within a byte: 220 becomes 255, not 270.
std::uint32_t Brighter(std::uint32_t channel) { return std::min<std::uint32_t>(channel + 50, 255); }

}  // namespace

std::uint32_t LayerColour(std::string_view layer, bool dim) {
  if (layer == "F.Cu") return dim ? Rgba(205, 64, 64, 210) : Rgba(245, 105, 105, 255);
  if (layer == "B.Cu") return dim ? Rgba(55, 95, 205, 210) : Rgba(95, 145, 245, 255);
  if (IsInnerLayer(layer)) {
    const Channels& entry = kInnerPalette[InnerEntry(layer.substr(2, layer.size() - 5))];
    if (dim) return Rgba(entry.red, entry.green, entry.blue, 210);
    return Rgba(Brighter(entry.red), Brighter(entry.green), Brighter(entry.blue), 255);
  }
  return dim ? Rgba(165, 165, 165, 180) : Rgba(215, 215, 215, 255);
}

// Blends the dim colour once over the view background and returns the result with full alpha, so
// copper drawn twice in one place does not build up to a stronger shade.
std::uint32_t BoardCopperColour(std::string_view layer) {
  const ImVec4 over = ImGui::ColorConvertU32ToFloat4(LayerColour(layer, true));
  const ImVec4 under = ImGui::ColorConvertU32ToFloat4(kViewBackground);
  const auto mix = [&](float top, float bottom) { return over.w * top + (1.0F - over.w) * bottom; };
  return ImGui::ColorConvertFloat4ToU32(ImVec4(mix(over.x, under.x), mix(over.y, under.y), mix(over.z, under.z), 1.0F));
}

void DrawStrokes(ImDrawList* draw_list, std::span<const CanvasStroke> strokes) {
  for (const CanvasStroke& stroke : strokes) {
    const ImVec2 points[2] = {ImVec2(stroke.a.x, stroke.a.y), ImVec2(stroke.b.x, stroke.b.y)};
    draw_list->AddPolyline(points, 2, stroke.colour, ImDrawFlags_None, stroke.width);
  }
  for (const CanvasCap& cap : RoundCaps(strokes)) {
    draw_list->AddCircleFilled(ImVec2(cap.centre.x, cap.centre.y), cap.radius, cap.colour);
  }
}

std::vector<ImVec2> ArcThroughPoints(ImVec2 a, ImVec2 b, ImVec2 c) {
  const double ax = a.x;
  const double ay = a.y;
  const double bx = b.x;
  const double by = b.y;
  const double cx = c.x;
  const double cy = c.y;
  const double d = 2.0 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
  // d is four times the signed area of the triangle a, b, c. Near zero the points lie on a line or
  // coincide, no circle can be found, and the division below would blow up.
  if (std::abs(d) < 1e-6) return {a, b, c};
  const double a2 = ax * ax + ay * ay;
  const double b2 = bx * bx + by * by;
  const double c2 = cx * cx + cy * cy;
  const double ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
  const double uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
  const double radius = std::hypot(ax - ux, ay - uy);
  const double start = std::atan2(ay - uy, ax - ux);
  const double turn = 2.0 * std::numbers::pi;
  const auto relative = [&](double x, double y) {
    double angle = std::atan2(y - uy, x - ux) - start;
    while (angle < 0) angle += turn;
    while (angle >= turn) angle -= turn;
    return angle;
  };
  // Both angles are measured from a, in [0, 2 pi). With b at 90 and c at 180 degrees the sweep is
  // +180; with b at 200 and c at 90, b is not on the positive way, so the sweep is -(360 - 90) =
  // -270.
  const double to_b = relative(bx, by);
  const double to_c = relative(cx, cy);
  // The way round that passes b.
  const double sweep = to_b <= to_c ? to_c : -(turn - to_c);
  std::vector<ImVec2> points;
  points.reserve(33);
  for (int k = 0; k <= 32; ++k) {
    const double angle = start + static_cast<double>(k) / 32.0 * sweep;
    points.emplace_back(static_cast<float>(ux + radius * std::cos(angle)),
                        static_cast<float>(uy + radius * std::sin(angle)));
  }
  return points;
}

void DrawArcThrough(ImDrawList* draw_list, ImVec2 a, ImVec2 b, ImVec2 c, std::uint32_t colour, float thickness) {
  const std::vector<ImVec2> points = ArcThroughPoints(a, b, c);
  // Three points mean no circle was found; a real arc has 33, so the count tells them apart.
  if (points.size() == 3) {
    draw_list->AddLine(a, b, colour, thickness);
    draw_list->AddLine(b, c, colour, thickness);
    return;
  }
  draw_list->AddPolyline(points.data(), static_cast<int>(points.size()), colour, ImDrawFlags_None, thickness);
}

}  // namespace router::gui
