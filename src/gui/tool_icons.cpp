/*
 * Paints tool buttons and their pictures straight into Dear ImGui draw lists, so no image file or
 * icon font is needed. Both button functions follow one path: they take the cursor position,
 * submit an invisible button of the wanted size for input, then paint a bevelled frame and an icon
 * over that rectangle and return the click. Icon shapes are given as fractions of a square, which
 * lets one description serve the large and the small button. Nothing is kept between frames; sizes
 * come from the current font and style, so calls belong inside an open Dear ImGui window.
 */
#include "gui/tool_icons.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "gui/compat.h"
#include "gui/item_notes.h"
#include "gui/widgets.h"

namespace router::gui {

namespace {

const ImVec4 kGold(0.9F, 0.72F, 0.2F, 1.0F);
const ImVec4 kGreen(0.16F, 0.56F, 0.28F, 1.0F);
const ImVec4 kRed(0.84F, 0.16F, 0.16F, 1.0F);
const ImVec4 kRunBlue(0.24F, 0.44F, 0.86F, 1.0F);
const ImVec4 kNavy(0.18F, 0.24F, 0.5F, 1.0F);
const ImVec4 kLavenderLight(0.8F, 0.77F, 0.94F, 1.0F);
const ImVec4 kLavender(0.53F, 0.47F, 0.78F, 1.0F);

// Frame colours. The light and dark edges imitate light from the top left; DrawFrame swaps them to
// make a button look pushed in.
const ImVec4 kFill(0.95F, 0.95F, 0.96F, 1.0F);
const ImVec4 kHoveredFill(0.88F, 0.86F, 0.97F, 1.0F);
const ImVec4 kPressedFill(0.78F, 0.76F, 0.9F, 1.0F);
const ImVec4 kLightEdge(1.0F, 1.0F, 1.0F, 1.0F);
const ImVec4 kDarkEdge(0.55F, 0.55F, 0.62F, 1.0F);

constexpr double kPi = std::numbers::pi;

float Round(float value) { return std::round(value); }

// GetColorU32 multiplies in the current style alpha, so frames and icons fade along with a
// disabled block. It needs a live Dear ImGui context, which is why the constants stay ImVec4 until
// they are drawn.
ImU32 Colour(const ImVec4& colour) { return ImGui::GetColorU32(colour); }

// Points of the icon's square, as fractions of its side.
struct Square {
  // Top left corner in screen pixels; y grows downwards.
  ImVec2 corner;
  float side;

  // With corner (100, 40) and side 20, At(0.5, 0.25) is (110, 45).
  [[nodiscard]] ImVec2 At(float a, float b) const { return ImVec2(corner.x + a * side, corner.y + b * side); }
  [[nodiscard]] float Of(float share) const { return share * side; }
};

// The end points are fractions of the square, but the width is in pixels, so callers scale it
// themselves.
void Line(ImDrawList* draw, const Square& q, float ax, float ay, float bx, float by, const ImVec4& colour, float width) {
  draw->AddLine(q.At(ax, ay), q.At(bx, by), Colour(colour), width);
}

// Angles are in radians from the positive x axis and, as y points down, run clockwise on screen:
// kPi to 2 * kPi passes over the top. PathStroke also empties the draw list's path, so the next
// arc starts afresh.
void Arc(ImDrawList* draw, ImVec2 centre, float radius, double from, double to, const ImVec4& colour, float width) {
  draw->PathArcTo(centre, radius, static_cast<float>(from), static_cast<float>(to), 12);
  draw->PathStroke(Colour(colour), ImDrawFlags_None, width);
}

}  // namespace

// Three times the height of a ToolButton, rounded to whole pixels. With a frame height of 19 and a
// vertical padding of 3 it gives 3 * 22 = 66.
float ToolbarButtonSide() {
  const ImGuiStyle& style = ImGui::GetStyle();
  return Round(3.0F * (ImGui::GetFrameHeight() + style.FramePadding.y));
}

void DrawFrame(ImDrawList* draw, ImVec2 min, ImVec2 max, bool hovered, bool active) {
  // The far edges are pulled in by one pixel so that their lines stay within the filled rectangle.
  const ImVec2 top_right(max.x - 1, min.y);
  const ImVec2 bottom_left(min.x, max.y - 1);
  const ImVec2 bottom_right(max.x - 1, max.y - 1);
  // Active is tested first because a pressed button is normally hovered too.
  draw->AddRectFilled(min, max, Colour(active ? kPressedFill : hovered ? kHoveredFill : kFill), 2.0F);
  const ImU32 top_left_edges = Colour(active ? kDarkEdge : kLightEdge);
  const ImU32 bottom_right_edges = Colour(active ? kLightEdge : kDarkEdge);
  draw->AddLine(min, top_right, top_left_edges, 1.0F);
  draw->AddLine(min, bottom_left, top_left_edges, 1.0F);
  // Drawn after the other pair, so these edges take the two corners they share with it.
  draw->AddLine(bottom_left, bottom_right, bottom_right_edges, 1.0F);
  draw->AddLine(top_right, bottom_right, bottom_right_edges, 1.0F);
}

// Adds shapes to the draw list without submitting an item, so the caller's last item stays the
// button. Within a case the order matters: later shapes cover earlier ones.
void DrawToolIcon(ImDrawList* draw, ImVec2 corner, float size, ToolIcon icon) {
  const Square q{corner, size};
  // The basic stroke grows with the icon but never falls below one pixel: size 45 gives 3.75, size
  // 9 gives 1.
  const float w = std::max(1.0F, size / 12.0F);
  switch (icon) {
    case ToolIcon::Route:
      draw->AddTriangleFilled(q.At(0.18F, 0.12F), q.At(0.18F, 0.88F), q.At(0.82F, 0.5F), Colour(kRunBlue));
      draw->AddTriangle(q.At(0.18F, 0.12F), q.At(0.18F, 0.88F), q.At(0.82F, 0.5F), Colour(kNavy), 0.8F * w);
      break;
    case ToolIcon::Stop:
      draw->AddRectFilled(q.At(0.22F, 0.22F), q.At(0.78F, 0.78F), Colour(kNavy), q.Of(0.06F));
      break;
    case ToolIcon::Keep:
      draw->AddRectFilled(q.At(0.22F, 0.46F), q.At(0.78F, 0.88F), Colour(kNavy), q.Of(0.06F));
      // The centre lies on the body's top edge, so the half circle rises from it, reaching up to
      // 0.46 - 0.2 = 0.26.
      Arc(draw, q.At(0.5F, 0.46F), q.Of(0.2F), kPi, 2 * kPi, kNavy, 1.4F * w);
      draw->AddCircleFilled(q.At(0.5F, 0.64F), q.Of(0.06F), Colour(kLavenderLight));
      break;
    case ToolIcon::Clear:
      Line(draw, q, 0.1F, 0.7F, 0.4F, 0.7F, kLavender, 1.6F * w);
      Line(draw, q, 0.4F, 0.7F, 0.62F, 0.48F, kLavender, 1.6F * w);
      Line(draw, q, 0.62F, 0.48F, 0.92F, 0.48F, kLavender, 1.6F * w);
      Line(draw, q, 0.24F, 0.16F, 0.76F, 0.68F, kRed, 2.0F * w);
      Line(draw, q, 0.76F, 0.16F, 0.24F, 0.68F, kRed, 2.0F * w);
      break;
    case ToolIcon::Progress:
      draw->AddRect(q.At(0.08F, 0.34F), q.At(0.92F, 0.66F), Colour(kNavy), 0.0F, ImDrawFlags_None, w);
      // A fixed part of the bar is filled; it does not follow any real progress.
      draw->AddRectFilled(q.At(0.14F, 0.4F), q.At(0.58F, 0.6F), Colour(kLavender));
      break;
    case ToolIcon::Distributed:
      Line(draw, q, 0.5F, 0.3F, 0.5F, 0.52F, kNavy, w);
      Line(draw, q, 0.22F, 0.52F, 0.78F, 0.52F, kNavy, w);
      Line(draw, q, 0.22F, 0.52F, 0.22F, 0.66F, kNavy, w);
      Line(draw, q, 0.78F, 0.52F, 0.78F, 0.66F, kNavy, w);
      // The boxes come after the connecting lines and cover the ends that run into them.
      draw->AddRectFilled(q.At(0.36F, 0.08F), q.At(0.64F, 0.32F), Colour(kRunBlue));
      draw->AddRectFilled(q.At(0.08F, 0.66F), q.At(0.36F, 0.9F), Colour(kLavender));
      draw->AddRectFilled(q.At(0.64F, 0.66F), q.At(0.92F, 0.9F), Colour(kLavender));
      break;
    case ToolIcon::Fit:
      draw->AddCircle(q.At(0.42F, 0.42F), q.Of(0.28F), Colour(kNavy), 20, 1.6F * w);
      Line(draw, q, 0.62F, 0.62F, 0.9F, 0.9F, kNavy, 2.6F * w);
      draw->AddRect(q.At(0.3F, 0.32F), q.At(0.54F, 0.52F), Colour(kLavender), 0.0F, ImDrawFlags_None, w);
      break;
    case ToolIcon::Open:
      draw->AddRectFilled(q.At(0.1F, 0.22F), q.At(0.42F, 0.34F), Colour(kGold), q.Of(0.04F));
      draw->AddRectFilled(q.At(0.1F, 0.3F), q.At(0.84F, 0.84F), Colour(kGold), q.Of(0.04F));
      draw->AddQuadFilled(q.At(0.22F, 0.46F), q.At(0.94F, 0.46F), q.At(0.84F, 0.84F), q.At(0.1F, 0.84F),
                          Colour(kLavenderLight));
      draw->AddQuad(q.At(0.22F, 0.46F), q.At(0.94F, 0.46F), q.At(0.84F, 0.84F), q.At(0.1F, 0.84F), Colour(kNavy), w);
      break;
    case ToolIcon::Server:
      draw->AddRectFilled(q.At(0.16F, 0.18F), q.At(0.84F, 0.48F), Colour(kNavy), q.Of(0.04F));
      draw->AddRectFilled(q.At(0.16F, 0.54F), q.At(0.84F, 0.84F), Colour(kNavy), q.Of(0.04F));
      Line(draw, q, 0.26F, 0.33F, 0.56F, 0.33F, kLavenderLight, 0.8F * w);
      Line(draw, q, 0.26F, 0.69F, 0.56F, 0.69F, kLavenderLight, 0.8F * w);
      draw->AddCircleFilled(q.At(0.72F, 0.33F), q.Of(0.06F), Colour(kGreen));
      draw->AddCircleFilled(q.At(0.72F, 0.69F), q.Of(0.06F), Colour(kGreen));
      break;
    case ToolIcon::RemoveVias:
      draw->AddCircle(q.At(0.5F, 0.5F), q.Of(0.28F), Colour(kNavy), 20, 1.6F * w);
      draw->AddCircleFilled(q.At(0.5F, 0.5F), q.Of(0.12F), Colour(kLavender), 16);
      Line(draw, q, 0.16F, 0.84F, 0.84F, 0.16F, kRed, 2.0F * w);
      break;
    case ToolIcon::Shorten:
      Line(draw, q, 0.1F, 0.78F, 0.1F, 0.22F, kLavender, 1.4F * w);
      Line(draw, q, 0.1F, 0.22F, 0.9F, 0.22F, kLavender, 1.4F * w);
      Line(draw, q, 0.1F, 0.78F, 0.5F, 0.4F, kRunBlue, 2.0F * w);
      Line(draw, q, 0.5F, 0.4F, 0.9F, 0.4F, kRunBlue, 2.0F * w);
      break;
    case ToolIcon::Tidy:
      Line(draw, q, 0.08F, 0.66F, 0.92F, 0.66F, kNavy, 1.8F * w);
      Line(draw, q, 0.5F, 0.66F, 0.5F, 0.24F, kLavender, 1.8F * w);
      Line(draw, q, 0.36F, 0.18F, 0.64F, 0.46F, kRed, 1.6F * w);
      Line(draw, q, 0.64F, 0.18F, 0.36F, 0.46F, kRed, 1.6F * w);
      break;
    case ToolIcon::Finish:
      Line(draw, q, 0.14F, 0.86F, 0.14F, 0.48F, kRunBlue, 2.0F * w);
      // A quarter circle from (0.14, 0.48) to (0.48, 0.14), exactly where the two straight lines
      // end; moving its centre or radius would open gaps.
      Arc(draw, q.At(0.48F, 0.48F), q.Of(0.34F), kPi, 1.5 * kPi, kRunBlue, 2.0F * w);
      Line(draw, q, 0.48F, 0.14F, 0.88F, 0.14F, kRunBlue, 2.0F * w);
      break;
    case ToolIcon::Best: {
      Line(draw, q, 0.16F, 0.86F, 0.62F, 0.4F, kNavy, 2.6F * w);
      Line(draw, q, 0.54F, 0.48F, 0.62F, 0.4F, kGold, 2.6F * w);
      const ImVec2 centre = q.At(0.74F, 0.26F);
      const float reach = q.Of(0.18F);
      for (const double direction : {0.0, kPi / 2, kPi, 1.5 * kPi}) {
        const ImVec2 step(static_cast<float>(std::cos(direction)) * reach, static_cast<float>(std::sin(direction)) * reach);
        draw->AddLine(ImVec2(centre.x - step.x, centre.y - step.y), ImVec2(centre.x + step.x, centre.y + step.y),
                      Colour(kGold), 1.4F * w);
      }
      draw->AddCircleFilled(centre, q.Of(0.06F), Colour(kGold));
      break;
    }
  }
}

// `on` keeps the pressed look while the button is not held; it has no effect on the returned
// click. A null tooltip leaves out both the note and the popup.
bool ToolbarButton(ToolIcon icon, const char* id, const char* tooltip, bool on) {
  const float side = ToolbarButtonSide();
  // Must be read before the button is submitted, since that moves the cursor on.
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const bool clicked = ui::InvisibleButton(id, ImVec2(side, side));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  DrawFrame(draw, corner, ImVec2(corner.x + side, corner.y + side), hovered, on || ImGui::IsItemActive());
  const float icon_side = Round(ImGui::GetFontSize() * 1.15F * 3.0F);
  // With a font size of 13 the icon is 45 pixels; in a side of 66 the inset is 10.5, rounded to
  // 11.
  const float inset = Round((side - icon_side) / 2.0F);
  DrawToolIcon(draw, ImVec2(corner.x + inset, corner.y + inset), icon_side, icon);
  if (tooltip != nullptr) {
    // Noted on each call, whether or not the pointer is over the button.
    NoteTooltip(tooltip);
    if (compat::ItemHoveredFor(compat::kShortHoverDelaySeconds)) {
      // A disabled button's tooltip is read as clearly as any other.
      ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 1.0F);
      ImGui::BeginTooltip();
      // Wraps long text at 28 font sizes, 364 pixels for a font of 13. The wrap setting belongs to
      // the tooltip's window, so it is popped before that window ends.
      ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0F);
      ImGui::TextUnformatted(tooltip);
      ImGui::PopTextWrapPos();
      ui::EndTooltip();
      ImGui::PopStyleVar();
    }
  }
  return clicked;
}

// The small button, with its text beside the icon. The full label is the ID, while the part from
// "##" on is not shown: "Open##bar" shows "Open", and "##bar" gives a square button with the icon
// alone.
bool ToolButton(ToolIcon icon, const char* label) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float side = ImGui::GetFrameHeight() + style.FramePadding.y;
  const std::string_view whole(label);
  const std::string_view text = whole.substr(0, whole.find("##"));
  // The view may stop in the middle of the label, so its end is passed explicitly here and when
  // drawing; otherwise the hidden part would be included.
  const ImVec2 text_size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  // With a side of 22, a horizontal padding of 4 and text 40 wide, the width is 22 + 8 + 40 = 70.
  const float width = side + (text.empty() ? 0.0F : 2 * style.FramePadding.x + text_size.x);
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const bool clicked = ui::InvisibleButton(label, ImVec2(width, side));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  DrawFrame(draw, corner, ImVec2(corner.x + width, corner.y + side), ImGui::IsItemHovered(), ImGui::IsItemActive());
  const float icon_side = Round(ImGui::GetFontSize() * 1.15F);
  const float inset = Round((side - icon_side) / 2.0F);
  DrawToolIcon(draw, ImVec2(corner.x + inset, corner.y + inset), icon_side, icon);
  if (!text.empty()) {
    // The text starts one padding after the icon's square, leaving the other padding at the right,
    // and is centred vertically.
    draw->AddText(ImVec2(corner.x + side + style.FramePadding.x, corner.y + (side - text_size.y) / 2),
                  ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
  }
  return clicked;
}

}  // namespace router::gui
