#pragma once

// Dear ImGui's widgets as the window draws them: each draws the widget and
// notes it for the test hook (item_notes.h) under the text it was made
// with, so a test script can find it by that text. Every panel draws its
// buttons, boxes, menus and tabs through these.

#include <imgui.h>

#include <cstddef>
#include <cstdint>

namespace router::gui::ui {

// Windows, whose texts the notes take up (each ends with ImGui::End or
// the matching end function as usual).
bool Begin(const char* name, bool* open = nullptr, ImGuiWindowFlags flags = 0);
bool BeginPopupModal(const char* name, ImGuiWindowFlags flags = 0);
bool BeginMainMenuBar();
void EndTooltip();

bool Button(const char* label, const ImVec2& size = ImVec2(0, 0));
bool SmallButton(const char* label);
// A tree node under `id` showing `text` as it is (never as a format).
bool TreeNodeEx(const char* id, ImGuiTreeNodeFlags flags, const char* text);
// A checkbox for several switches at once: ticked when all are on, mixed
// when some are; a click turns all on, or all off when all were on.
bool TriStateCheckbox(const char* label, int on, int of);
bool InvisibleButton(const char* id, const ImVec2& size, ImGuiButtonFlags flags = 0);
bool Checkbox(const char* label, bool* value);
bool MenuItem(const char* label, const char* shortcut, bool selected, bool enabled);
bool BeginMenu(const char* label, bool enabled = true);
bool BeginTabItem(const char* label, ImGuiTabItemFlags flags = 0);
bool BeginCombo(const char* label, const char* preview);
bool CollapsingHeader(const char* label);
bool Selectable(const char* label, bool selected, ImGuiSelectableFlags flags = 0, const ImVec2& size = ImVec2(0, 0));
bool InputText(const char* label, char* buffer, std::size_t size, ImGuiInputTextFlags flags = 0);
bool InputTextWithHint(const char* label, const char* hint, char* buffer, std::size_t size);
// A whole number with step buttons (noted at its text field), and a real
// number without them. Each reports a change on the frame it is typed.
// Fields and combos with a label are noted at their frame, without the label.
bool InputInt(const char* label, int* value, int step, int fast_step);
// InputInt on 64 bits: a number typed past 32 bits is read as it is (past
// 64, as the nearest 64-bit limit), never wrapped.
bool InputInt64(const char* label, std::int64_t* value, std::int64_t step, std::int64_t fast_step);
bool InputDouble(const char* label, double* value, const char* format);

// Starts the next item of `width` pixels on this line when it fits there,
// else on a new line.
void SameLineIfItFits(float width);
// The width of a checkbox labelled `label`: its square, the inner spacing
// and the label.
[[nodiscard]] float CheckboxWidth(const char* label);

// The status colours of the window's texts.
inline const ImVec4 kStatusRed{0.80F, 0.20F, 0.12F, 1.0F};    // a failure that blocks
inline const ImVec4 kStatusAmber{0.60F, 0.38F, 0.00F, 1.0F};  // a warning
inline const ImVec4 kStatusGreen{0.07F, 0.49F, 0.13F, 1.0F};  // a check passed
inline const ImVec4 kStatusBlue{0.15F, 0.42F, 0.77F, 1.0F};   // information on a chosen item

}  // namespace router::gui::ui
