#pragma once

// A read-only box of lines that can be selected and copied, which scrolls
// to the end when the number of lines changes.

#include <imgui.h>

#include <string>
#include <vector>

namespace router::gui {

// `size` goes to Dear ImGui as it is: negative values fill the room left.
void CopyableLines(const char* label, const std::vector<std::string>& lines, const ImVec2& size);

}  // namespace router::gui
