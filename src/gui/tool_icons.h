#pragma once

// The toolbar's square framed buttons and their icons, drawn from Dear
// ImGui's draw-list primitives (no bitmap): a bevelled frame, raised or
// sunken, and fourteen icons in a few fixed colours. Every colour goes
// through Dear ImGui's conversion, so a disabled scope fades it.

#include <imgui.h>

#include <cstdint>

namespace router::gui {

enum class ToolIcon : std::int32_t {
  Route = 0,
  Stop = 1,
  Keep = 2,
  Clear = 3,
  Progress = 4,
  Distributed = 5,
  Fit = 6,
  Open = 7,
  Server = 8,
  RemoveVias = 9,
  Shorten = 10,
  Tidy = 11,
  Finish = 12,
  Best = 13,
};

// 3 x (frame height + frame padding y), to the nearest pixel.
[[nodiscard]] float ToolbarButtonSide();

// A square button of that side with the icon; `on` draws it pressed
// whatever the mouse does. Its tooltip (none when null) shows also over a
// disabled button, unfaded. True on the frame it was clicked.
bool ToolbarButton(ToolIcon icon, const char* id, const char* tooltip, bool on);

// An icon of frame height and, when the label has visible text (before
// "##"), the text after it. True when clicked.
bool ToolButton(ToolIcon icon, const char* label);

// Raised when not active (light top and left edges), sunken when active.
void DrawFrame(ImDrawList* draw_list, ImVec2 min, ImVec2 max, bool hovered, bool active);

// The icon in the size x size square at `corner`; nothing for a value
// outside the enumeration.
void DrawToolIcon(ImDrawList* draw_list, ImVec2 corner, float size, ToolIcon icon);

}  // namespace router::gui
