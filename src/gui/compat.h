#pragma once

// The few Dear ImGui features newer than 1.86 that the window uses, built
// from what 1.86 has. No other file of the window reaches past 1.86's own
// API: when the library is upgraded, only this file changes.

#include <imgui.h>

namespace router::gui::compat {

// A label followed by a separator over the rest of the line.
void SeparatorText(const char* label);

// Keys by their GLFW codes: 1.86's GLFW back-end indexes io.KeysDown by them.
// Ctrl with `key` pressed this frame (no key repeat).
[[nodiscard]] bool CtrlChordPressed(int glfw_key);
// `key` pressed this frame, key repeat counting when `repeat` is set.
[[nodiscard]] bool KeyPressed(int glfw_key, bool repeat);

// The GLFW codes of the keys the window and its test hook name.
inline constexpr int kKeyO = 79;
inline constexpr int kKeyF = 70;
inline constexpr int kKeyEnter = 257;
inline constexpr int kKeyEscape = 256;

// The colour of the keyboard-navigation cursor (1.86: NavHighlight).
inline constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;

// The font's scale for the display's DPI (1.86: io.FontGlobalScale).
void SetFontScaleDpi(float scale);

// A progress bar; a negative fraction draws a block moving back and forth,
// timed by Dear ImGui's clock, for work whose share done is unknown.
void ProgressBar(float fraction, const ImVec2& size, const char* overlay);

// The next window (a child such as a multi-line text box's) scrolled to its
// end this frame, its content `content_height` high: without the height
// the scroll would stop at the end of the last frame's content.
void ScrollNextWindowToEnd(float content_height);

// The hover delays: "short" for explanations (0.15 s), "normal" (0.40 s).
inline constexpr double kShortHoverDelaySeconds = 0.15;
inline constexpr double kNormalHoverDelaySeconds = 0.40;

// Whether the item drawn last has been hovered for at least `delay_seconds`
// without a break, disabled items included. One timer serves the window:
// only one item is hovered at a time, so moving to another item restarts it.
[[nodiscard]] bool ItemHoveredFor(double delay_seconds);

}  // namespace router::gui::compat
