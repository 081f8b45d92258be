#include "gui/widgets.h"

#include "gui/item_notes.h"

namespace router::gui::ui {

bool Begin(const char* name, bool* open, ImGuiWindowFlags flags) {
  const bool shown = ImGui::Begin(name, open, flags);
  ContinueTextNotes();
  return shown;
}

bool BeginPopupModal(const char* name, ImGuiWindowFlags flags) {
  const bool shown = ImGui::BeginPopupModal(name, nullptr, flags);
  ContinueTextNotes();
  return shown;
}

bool BeginMainMenuBar() {
  const bool shown = ImGui::BeginMainMenuBar();
  ContinueTextNotes();
  return shown;
}

void EndTooltip() {
  ImGui::EndTooltip();
  ContinueTextNotes();
}

bool Button(const char* label, const ImVec2& size) {
  const bool pressed = ImGui::Button(label, size);
  NoteItem(label);
  return pressed;
}

bool InvisibleButton(const char* id, const ImVec2& size, ImGuiButtonFlags flags) {
  const bool pressed = ImGui::InvisibleButton(id, size, flags);
  NoteItem(id);
  return pressed;
}

bool Checkbox(const char* label, bool* value) {
  const bool changed = ImGui::Checkbox(label, value);
  NoteItem(label);
  return changed;
}

bool MenuItem(const char* label, const char* shortcut, bool selected, bool enabled) {
  const bool chosen = ImGui::MenuItem(label, shortcut, selected, enabled);
  NoteItem(label);
  return chosen;
}

bool BeginMenu(const char* label, bool enabled) {
  const bool open = ImGui::BeginMenu(label, enabled);
  // An open menu's items are drawn in its own window; the menu's title is
  // the last item of the bar only while it is closed.
  if (!open) NoteItem(label);
  return open;
}

bool BeginTabItem(const char* label, ImGuiTabItemFlags flags) {
  const bool open = ImGui::BeginTabItem(label, nullptr, flags);
  NoteItem(label);
  return open;
}

bool BeginCombo(const char* label, const char* preview) {
  const bool open = ImGui::BeginCombo(label, preview);
  if (!open) NoteItem(label);
  return open;
}

bool Selectable(const char* label, bool selected, ImGuiSelectableFlags flags, const ImVec2& size) {
  const bool chosen = ImGui::Selectable(label, selected, flags, size);
  NoteItem(label);
  return chosen;
}

bool InputText(const char* label, char* buffer, std::size_t size, ImGuiInputTextFlags flags) {
  const bool changed = ImGui::InputText(label, buffer, size, flags);
  NoteItem(label);
  return changed;
}

}  // namespace router::gui::ui
