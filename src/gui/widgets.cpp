#include "gui/widgets.h"

#include <algorithm>

#include "gui/item_notes.h"

namespace router::gui::ui {

namespace {

// The frame of a field with its label after it, where a click acts: the
// item's rectangle holds the label too, whose middle a click would hit once
// the field is narrower than the label.
NotedRect FieldFrame() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  return NotedRect{at.x, at.y, at.x + std::max(1.0F, ImGui::CalcItemWidth()), at.y + ImGui::GetFrameHeight()};
}

// The text field of a number with step buttons: the field comes first, the
// two buttons of a frame's height after it, so a click on the frame's
// middle would press one of them.
NotedRect NumberField() {
  const ImGuiStyle& style = ImGui::GetStyle();
  NotedRect field = FieldFrame();
  const float buttons = 2.0F * (ImGui::GetFrameHeight() + style.ItemInnerSpacing.x);
  field.x1 = field.x0 + std::max(1.0F, field.x1 - field.x0 - buttons);
  return field;
}

}  // namespace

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

bool SmallButton(const char* label) {
  const bool pressed = ImGui::SmallButton(label);
  NoteItem(label);
  return pressed;
}

bool TreeNodeEx(const char* id, ImGuiTreeNodeFlags flags, const char* text) {
  const bool open = ImGui::TreeNodeEx(id, flags, "%s", text);
  NoteItem(id);
  return open;
}

bool TriStateCheckbox(const char* label, int on, int of) {
  // Dear ImGui shows a mask partly set as mixed, and a click on it sets
  // the whole mask.
  constexpr int kAll = 3;
  int flags = on == 0 ? 0 : (on == of ? kAll : 1);
  const bool clicked = ImGui::CheckboxFlags(label, &flags, kAll);
  NoteItem(label);
  return clicked;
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
  const NotedRect frame = FieldFrame();
  const bool open = ImGui::BeginCombo(label, preview);
  if (!open) NoteItem(label, frame);
  return open;
}

bool CollapsingHeader(const char* label) {
  const bool open = ImGui::CollapsingHeader(label);
  NoteItem(label);
  return open;
}

bool Selectable(const char* label, bool selected, ImGuiSelectableFlags flags, const ImVec2& size) {
  const bool chosen = ImGui::Selectable(label, selected, flags, size);
  NoteItem(label);
  return chosen;
}

bool InputText(const char* label, char* buffer, std::size_t size, ImGuiInputTextFlags flags) {
  const NotedRect frame = FieldFrame();
  const bool changed = ImGui::InputText(label, buffer, size, flags);
  NoteItem(label, frame);
  return changed;
}

bool InputTextWithHint(const char* label, const char* hint, char* buffer, std::size_t size) {
  const NotedRect frame = FieldFrame();
  const bool changed = ImGui::InputTextWithHint(label, hint, buffer, size);
  NoteItem(label, frame);
  return changed;
}


bool InputInt(const char* label, int* value, int step, int fast_step) {
  const NotedRect field = NumberField();
  const bool changed = ImGui::InputInt(label, value, step, fast_step);
  NoteItem(label, field);
  return changed;
}

bool InputInt64(const char* label, std::int64_t* value, std::int64_t step, std::int64_t fast_step) {
  const NotedRect field = NumberField();
  static_assert(sizeof(long long) == sizeof(std::int64_t));
  const bool changed = ImGui::InputScalar(label, ImGuiDataType_S64, value, step > 0 ? &step : nullptr,
                                          fast_step > 0 ? &fast_step : nullptr, "%lld");
  NoteItem(label, field);
  return changed;
}

bool InputDouble(const char* label, double* value, const char* format) {
  const NotedRect frame = FieldFrame();
  const bool changed = ImGui::InputDouble(label, value, 0.0, 0.0, format);
  NoteItem(label, frame);
  return changed;
}

void SameLineIfItFits(float width) {
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

float CheckboxWidth(const char* label) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
}

}  // namespace router::gui::ui
