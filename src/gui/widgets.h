#pragma once

// Dear ImGui's widgets as the window draws them: each draws the widget and
// notes it for the test hook (item_notes.h) under the text it was made
// with, so a test script can find it by that text. Every panel draws its
// buttons, boxes, menus and tabs through these.

#include <imgui.h>

#include <cstddef>

namespace router::gui::ui {

// Windows, whose texts the notes take up (each ends with ImGui::End or
// the matching end function as usual).
bool Begin(const char* name, bool* open = nullptr, ImGuiWindowFlags flags = 0);
bool BeginPopupModal(const char* name, ImGuiWindowFlags flags = 0);
bool BeginMainMenuBar();
void EndTooltip();

bool Button(const char* label, const ImVec2& size = ImVec2(0, 0));
bool InvisibleButton(const char* id, const ImVec2& size, ImGuiButtonFlags flags = 0);
bool Checkbox(const char* label, bool* value);
bool MenuItem(const char* label, const char* shortcut, bool selected, bool enabled);
bool BeginMenu(const char* label, bool enabled = true);
bool BeginTabItem(const char* label, ImGuiTabItemFlags flags = 0);
bool BeginCombo(const char* label, const char* preview);
bool Selectable(const char* label, bool selected, ImGuiSelectableFlags flags = 0, const ImVec2& size = ImVec2(0, 0));
bool InputText(const char* label, char* buffer, std::size_t size, ImGuiInputTextFlags flags = 0);

}  // namespace router::gui::ui
