#pragma once

// A read-only box of lines that can be selected and copied, which scrolls
// to the end when the number of lines changes.

#include <imgui.h>

#include <string>
#include <vector>

namespace router::gui {

// The lines as one text, each followed by a line break: what the box shows
// and what a "Copy" button beside it puts on the clipboard.
[[nodiscard]] std::string JoinedLines(const std::vector<std::string>& lines);

// `size` goes to Dear ImGui as it is: negative values fill the room left.
void CopyableLines(const char* label, const std::vector<std::string>& lines, const ImVec2& size);

}  // namespace router::gui
