/*
 * Records what the interface draws in a frame and gives it out as JSON. Between BeginItemNotes and
 * EndItemNotes the widgets report themselves into one shared record; the end call copies that into
 * a second set, which the LastFrame readers and ItemNotesJson use, so they see a finished frame.
 * Counts stand apart: they have one copy and carry over from frame to frame. The record has no
 * lock, and apart from the switch itself, calls that add to it do nothing while notes are off.
 */
#include "gui/item_notes.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <charconv>
#include <cmath>

#include "core/json.h"

namespace router::gui {

namespace {

// The plain fields belong to the frame being drawn, and those starting with "last" to the frame
// finished before it.
struct Notes {
  bool enabled = false;
  std::vector<NotedItem> items;
  std::vector<NotedItem> last_items;
  std::vector<NotedWindow> last_windows;
  std::string last_text;
  std::string text;
  void (*saved_clipboard)(void*, const char*) = nullptr;
  void* saved_clipboard_data = nullptr;
  NotedBoardTransform board;
  NotedBoardTransform last_board;
  ImGuiID last_noted = 0;
  ImVec2 last_noted_min;
  std::map<std::string, std::uint64_t, std::less<>> counts;
};

Notes& TheNotes() {
  static Notes notes;
  return notes;
}

NotedRect FromImGui(const ImRect& rect) { return NotedRect{rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y}; }

// Whole pixels: the project's JSON holds no fractions, and Dear ImGui lays
// items out on whole pixels anyway.
std::string Number(double value) { return std::to_string(std::llround(value)); }

// A scale as text, to full precision.
std::string PreciseNumber(double value) {
  // Without a precision argument to_chars writes the shortest text that reads back as the same
  // double, and 64 bytes are ample for it.
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, written.ptr);
}

std::string RectJson(const NotedRect& rect) {
  return "{\"x0\":" + Number(rect.x0) + ",\"y0\":" + Number(rect.y0) + ",\"x1\":" + Number(rect.x1) +
         ",\"y1\":" + Number(rect.y1) + "}";
}

}  // namespace

// Switch between frames, not inside one: EndItemNotes returns at once when notes are off and would
// leave the clipboard function replaced.
void EnableItemNotes(bool on) { TheNotes().enabled = on; }
bool ItemNotesEnabled() { return TheNotes().enabled; }

void BeginItemNotes() {
  Notes& notes = TheNotes();
  if (!notes.enabled) return;
  notes.items.clear();
  // Back to the default, so a frame that draws no board does not repeat the previous transform.
  notes.board = NotedBoardTransform{};
  notes.last_noted = 0;
  // Dear ImGui's own log gathers every text the frame draws. It ends with
  // each window and hands its text to the clipboard function, which the
  // notes take over for the frame.
  notes.text.clear();
  ImGuiIO& io = ImGui::GetIO();
  notes.saved_clipboard = io.SetClipboardTextFn;
  notes.saved_clipboard_data = io.ClipboardUserData;
  // Appends because the function is called once for each piece of log, several times in a frame. A
  // lambda used as a plain function pointer cannot capture, hence the call to TheNotes.
  io.SetClipboardTextFn = [](void*, const char* text) { TheNotes().text += text; };
  ContinueTextNotes();
}

// Meant to be called again after a window has ended the log. While a log is running the call does
// nothing, so repeating it is harmless.
void ContinueTextNotes() {
  if (!TheNotes().enabled || GImGui->LogEnabled) return;
  ImGui::LogToClipboard();
}

void EndItemNotes() {
  Notes& notes = TheNotes();
  if (!notes.enabled) return;
  notes.last_items = notes.items;
  ImGuiContext& logging = *GImGui;
  // The log must finish while the notes' clipboard function is still in place; otherwise its last
  // text would go to the real clipboard and be absent from last_text.
  if (logging.LogEnabled) ImGui::LogFinish();
  ImGuiIO& io = ImGui::GetIO();
  io.SetClipboardTextFn = notes.saved_clipboard;
  io.ClipboardUserData = notes.saved_clipboard_data;
  notes.last_text = notes.text;
  notes.last_board = notes.board;
  notes.last_windows.clear();
  for (const ImGuiWindow* window : logging.Windows) {
    // Dear ImGui keeps records of windows that are no longer shown; these are passed over.
    if (!window->WasActive || window->Hidden) continue;
    NotedWindow noted;
    noted.name = window->Name;
    noted.rect = NotedRect{window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x, window->Pos.y + window->Size.y};
    noted.has_title_bar = (window->Flags & ImGuiWindowFlags_NoTitleBar) == 0;
    if (noted.has_title_bar) noted.title_bar = FromImGui(window->TitleBarRect());
    notes.last_windows.push_back(std::move(noted));
  }
}

// Reads Dear ImGui's data on the last submitted item, so it must be called directly after the
// widget, before another one is drawn.
void NoteItem(std::string_view id) {
  Notes& notes = TheNotes();
  if (!notes.enabled) return;
  const ImGuiContext& context = *GImGui;
  const ImGuiWindow* window = context.CurrentWindow;
  NotedItem item;
  item.window = window != nullptr ? window->Name : "";
  item.id = std::string(id);
  const std::size_t hidden = item.id.find("##");
  // The label is the part the user sees: "Save##x" gives "Save" and "##chooser-name" gives an
  // empty label. With no "##" the whole id is kept.
  item.label = item.id.substr(0, hidden);
  item.rect = FromImGui(context.LastItemData.Rect);
  if (window != nullptr) item.clip = FromImGui(window->ClipRect);
  item.enabled = (context.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
  // Remembered so that NoteTooltip can tell whether a tooltip belongs to this item.
  notes.last_noted = context.LastItemData.ID;
  notes.last_noted_min = context.LastItemData.Rect.Min;
  notes.items.push_back(std::move(item));
}

// Notes the item as usual, then puts the caller's rectangle in place of the widget's own, for when
// only part of it is the target.
void NoteItem(std::string_view id, const NotedRect& aim) {
  Notes& notes = TheNotes();
  if (!notes.enabled) return;
  NoteItem(id);
  notes.items.back().rect = aim;
}

void NoteTooltip(std::string_view text) {
  Notes& notes = TheNotes();
  if (!notes.enabled || notes.items.empty()) return;
  const ImGuiContext& context = *GImGui;
  // The tooltip is kept only if the last drawn item is still the last noted one. The position is
  // compared too, because items such as plain text all have the id 0.
  if (context.LastItemData.ID != notes.last_noted || context.LastItemData.Rect.Min.x != notes.last_noted_min.x ||
      context.LastItemData.Rect.Min.y != notes.last_noted_min.y) {
    return;
  }
  notes.items.back().tooltip = std::string(text);
}

const std::string& LastFrameText() { return TheNotes().last_text; }

const std::vector<NotedItem>& LastFrameItems() { return TheNotes().last_items; }
const std::vector<NotedWindow>& LastFrameWindows() { return TheNotes().last_windows; }

void NoteBoardTransform(const NotedBoardTransform& transform) {
  Notes& notes = TheNotes();
  if (!notes.enabled) return;
  notes.board = transform;
  // Set here whatever the caller passed; ItemNotesJson writes the board view as null without it.
  notes.board.drawn = true;
}

const NotedBoardTransform& LastFrameBoardTransform() { return TheNotes().last_board; }

void NoteCount(std::string_view name, std::uint64_t value) {
  Notes& notes = TheNotes();
  if (!notes.enabled) return;
  // A later value replaces the earlier one under the same name; nothing is summed.
  notes.counts.insert_or_assign(std::string(name), value);
}

// A name that was not noted gives 0, the same as one noted with the value 0.
std::uint64_t NotedCount(std::string_view name) {
  const Notes& notes = TheNotes();
  const auto found = notes.counts.find(name);
  return found == notes.counts.end() ? 0 : found->second;
}

std::string ItemNotesJson() {
  const Notes& notes = TheNotes();
  std::string out = "{\"windows\":[";
  for (std::size_t i = 0; i < notes.last_windows.size(); ++i) {
    const NotedWindow& window = notes.last_windows[i];
    if (i > 0) out += ',';
    out += "{\"name\":" + json::Quote(window.name) + ",\"rect\":" + RectJson(window.rect);
    if (window.has_title_bar) out += ",\"title_bar\":" + RectJson(window.title_bar);
    out += '}';
  }
  out += "],\"items\":[";
  for (std::size_t i = 0; i < notes.last_items.size(); ++i) {
    const NotedItem& item = notes.last_items[i];
    if (i > 0) out += ',';
    out += "{\"window\":" + json::Quote(item.window) + ",\"id\":" + json::Quote(item.id) +
           ",\"label\":" + json::Quote(item.label) + ",\"rect\":" + RectJson(item.rect) +
           ",\"clip\":" + RectJson(item.clip) + ",\"enabled\":" + (item.enabled ? "true" : "false") +
           ",\"tooltip\":" + json::Quote(item.tooltip) + '}';
  }
  out += "],\"text\":" + json::Quote(notes.last_text) + ",\"board_view\":";
  if (notes.last_board.drawn) {
    out += "{\"origin_x\":" + Number(notes.last_board.origin_x) + ",\"origin_y\":" + Number(notes.last_board.origin_y) +
           ",\"pixels_per_nm\":" + json::Quote(PreciseNumber(notes.last_board.pixels_per_nm)) + '}';
  } else {
    out += "null";
  }
  out += ",\"counts\":{";
  bool first = true;
  // The map is ordered by name, so the same counts are written in the same order each time.
  for (const auto& [name, value] : notes.counts) {
    if (!first) out += ',';
    first = false;
    out += json::Quote(name) + ':' + std::to_string(value);
  }
  out += "}}\n";
  return out;
}

}  // namespace router::gui
