/*
 * Draws a selectable across the whole row, then notes its rectangle with the left and right edges
 * cut to the clip rectangle in force, so a row drawn from x 10 to 700 in a cell clipped at 150 is
 * noted as 10 to 150.
 */
#include "gui/row_selectable.h"

#include <imgui.h>

#include <algorithm>

#include "gui/item_notes.h"

namespace router::gui {

bool RowSelectable(const char* label, bool selected) {
  const bool chosen = ImGui::Selectable(label, selected, ImGuiSelectableFlags_SpanAllColumns);
  const ImVec2 low = ImGui::GetItemRectMin();
  const ImVec2 high = ImGui::GetItemRectMax();
  const ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 clip_low = draw->GetClipRectMin();
  const ImVec2 clip_high = draw->GetClipRectMax();
  NoteItem(label, NotedRect{std::max(low.x, clip_low.x), low.y, std::min(high.x, clip_high.x), high.y});
  return chosen;
}

}  // namespace router::gui
