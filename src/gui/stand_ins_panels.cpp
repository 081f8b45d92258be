// Stand-ins for the window's cluster views and tools, which this build
// does not draw yet: the status block shows only the canvas's message, the
// tabs are empty, copyable lines are plain lines, and a route on the
// cluster says that it did not run.

#include <imgui.h>

#include "app/records/log_file.h"
#include "gui/board_canvas.h"
#include "gui/copyable_lines.h"

namespace router::gui {

// The result of the tools that are not built yet holds nothing.
struct BoardCanvas::VerbResult {};

void BoardCanvas::DrawClusterWindow() {}
void BoardCanvas::DrawClusterResult() {}

void BoardCanvas::DrawCommandStatus() {
  if (!message.empty()) ImGui::TextWrapped("%s", message.c_str());
}

void BoardCanvas::DrawAgentsTab() {}
void BoardCanvas::DrawClusterTab() {}
void BoardCanvas::DrawClusterProgressContent() {}
void BoardCanvas::DrawToolsPanel() {}
void BoardCanvas::PollVerb() {}
void BoardCanvas::PollClusterRoute() {}

void BoardCanvas::StartClusterRoute() {
  message = "Not routed: this build cannot route on a cluster from the window yet.";
  app::LogWarning("not routed: this build cannot route on a cluster from the window yet");
}

void CopyableLines(const char* label, const std::vector<std::string>& lines, const ImVec2& size) {
  ImGui::BeginChild(label, size, true);
  for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
  ImGui::EndChild();
}

}  // namespace router::gui
