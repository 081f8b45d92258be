// Stand-ins for the window's cluster views, tools and board panels, which
// this build does not draw yet: the status block shows only the canvas's
// message, the tabs and panels are empty, and the cluster commands say that
// they did not run.

#include <imgui.h>

#include "app/records/log_file.h"
#include "gui/board_canvas.h"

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
void BoardCanvas::PollVerb() {}
void BoardCanvas::PollClusterRoute() {}

bool BoardCanvas::Hosting() const { return cluster_host.running.load() && !cluster_host.settings.private_host; }

void BoardCanvas::StartClusterHost() {
  message = kNotRunYet;
  app::LogWarning("not run: this build cannot start the cluster server from the window yet");
}

void BoardCanvas::ToggleClusterHost() { StartClusterHost(); }
void BoardCanvas::ShowClusterSettings() {}

}  // namespace router::gui
