#pragma once

// What the window drew in its last frame, item by item, for the test hook:
// every item drawn through the widgets of widgets.h (and any item noted
// after it is drawn) with its id, its label, its rectangle, the visible
// part of its window, whether it was enabled and its tooltip, and every
// window with its rectangle. Noting costs nothing until the hook turns it
// on; the program never turns it on by itself.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace router::gui {

struct NotedRect {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

struct NotedItem {
  std::string window;  // the innermost window it was drawn in
  std::string id;      // the text the item was made with ("##panel-splitter-grip", "Open...")
  std::string label;   // the part of the id shown, before any "##"
  NotedRect rect;      // in screen pixels
  NotedRect clip;      // the part of the window it may show in
  bool enabled = true;
  std::string tooltip;  // the explanation attached to it, if any
};

struct NotedWindow {
  std::string name;
  NotedRect rect;
  NotedRect title_bar;  // empty for windows without a title bar
  bool has_title_bar = false;
};

void EnableItemNotes(bool on);
[[nodiscard]] bool ItemNotesEnabled();

// Starts a frame's notes; the notes of the frame before become LastFrame*.
void BeginItemNotes();
// Ends a frame's notes, taking the windows as Dear ImGui left them.
void EndItemNotes();

// Takes the frame's texts up again after a window ended (Dear ImGui's log
// stops with each window): the window functions of widgets.h call it.
void ContinueTextNotes();

// The item drawn last, under `id`.
void NoteItem(std::string_view id);
// The same, with the part of it a click aims at (the text field of an input
// with step buttons, whose item is the whole group) as its rectangle.
void NoteItem(std::string_view id, const NotedRect& aim);
// The tooltip of the item drawn last, when that item was noted.
void NoteTooltip(std::string_view text);

[[nodiscard]] const std::vector<NotedItem>& LastFrameItems();
[[nodiscard]] const std::vector<NotedWindow>& LastFrameWindows();
// Every text the last frame drew, as Dear ImGui's log gathered it.
[[nodiscard]] const std::string& LastFrameText();

// The board view's transform from board nanometres to screen pixels
// (x_px = origin_x + x_nm * scale), kept for the frame it was drawn in.
struct NotedBoardTransform {
  bool drawn = false;
  double origin_x = 0;
  double origin_y = 0;
  double pixels_per_nm = 0;
};
void NoteBoardTransform(const NotedBoardTransform& transform);
[[nodiscard]] const NotedBoardTransform& LastFrameBoardTransform();

// A count the window keeps (how many analyses it started): the last value
// noted under each name stays until another is noted.
void NoteCount(std::string_view name, std::uint64_t value);
[[nodiscard]] std::uint64_t NotedCount(std::string_view name);

// The last frame's notes as one JSON document: "windows", "items", "text",
// "board_view" and "counts".
[[nodiscard]] std::string ItemNotesJson();

}  // namespace router::gui
