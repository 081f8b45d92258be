// Stand-ins for the window's cluster views, tools and board panels, which
// this build does not draw yet: the status block shows only the canvas's
// message, the tabs and panels are empty, the variants and blockers blocks
// and the density overlay draw nothing, copyable lines are plain lines, and
// a route on the cluster says that it did not run.

#include <imgui.h>

#include "app/records/log_file.h"
#include "gui/board_canvas.h"
#include "gui/copyable_lines.h"

namespace router::gui {

// The results of the analyses and tools that are not built yet hold nothing.
struct BoardCanvas::DensityView {};
struct BoardCanvas::BlockerView {};
struct BoardCanvas::VerbResult {};

void BoardCanvas::DrawClusterWindow() {}
void BoardCanvas::DrawClusterResult() {}

void BoardCanvas::DrawCommandStatus() {
  if (!message.empty()) ImGui::TextWrapped("%s", message.c_str());
}

void BoardCanvas::DrawRecordPanel() {}
void BoardCanvas::DrawRulesTab() {}
void BoardCanvas::DrawAgentsTab() {}
void BoardCanvas::DrawClusterTab() {}
void BoardCanvas::DrawClusterProgressContent() {}
void BoardCanvas::DrawInstancePanel() {}
void BoardCanvas::DrawDensityPanel() {}
void BoardCanvas::DrawSessionPanel() {}
void BoardCanvas::DrawPlacementPanel() {}
void BoardCanvas::DrawToolsPanel() {}
void BoardCanvas::ResetRuleEdits() {}
void BoardCanvas::DrawVariants() {}
void BoardCanvas::DrawBlockers() {}
void BoardCanvas::PollVerb() {}
void BoardCanvas::PollClusterRoute() {}

void BoardCanvas::StartClusterRoute() {
  message = "Not routed: this build cannot route on a cluster from the window yet.";
  app::LogWarning("not routed: this build cannot route on a cluster from the window yet");
}

std::shared_ptr<const BoardCanvas::DensityView> BoardCanvas::RequestDensityView() { return nullptr; }

void BoardCanvas::DrawPressureOverlay(const DensityView&, const ImVec2&, const ImVec2&, std::vector<std::string>&) {}

void CopyableLines(const char* label, const std::vector<std::string>& lines, const ImVec2& size) {
  ImGui::BeginChild(label, size, true);
  for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
  ImGui::EndChild();
}

}  // namespace router::gui
