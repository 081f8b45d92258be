#include "gui/copyable_lines.h"

#include <cstdint>
#include <map>
#include <string>

#include "gui/compat.h"
#include "gui/item_notes.h"

namespace router::gui {

std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

void CopyableLines(const char* label, const std::vector<std::string>& lines, const ImVec2& size) {
  const std::string text = JoinedLines(lines);
  // Read-only: Dear ImGui never writes into it, but the size it is told
  // must count the terminating zero.
  std::string buffer(text.empty() ? 1 : 2 * text.size(), '\0');
  text.copy(buffer.data(), text.size());

  // The number of lines each box showed last, by its id: a box whose count
  // changed scrolls to its end once.
  static std::map<ImGuiID, std::uint64_t> shown_lines;
  std::uint64_t& shown = shown_lines[ImGui::GetID(label)];
  if (shown != lines.size()) {
    shown = lines.size();
    // The box's text is one line more than its lines (after the last line
    // break), inside the frame's padding.
    const float height =
        static_cast<float>(lines.size() + 1) * ImGui::GetFontSize() + 2.0F * ImGui::GetStyle().FramePadding.y;
    compat::ScrollNextWindowToEnd(height);
  }
  ImGui::InputTextMultiline(label, buffer.data(), text.size() + 1, size, ImGuiInputTextFlags_ReadOnly);
  NoteItem(label);
}

}  // namespace router::gui
