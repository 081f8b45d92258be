// Stand-ins for the window's routes, steps and their panels, which this
// build cannot run from the window yet: the toolbar takes no room, the
// board view, the progress and the result dialog draw nothing, and the
// commands say that they did not run. The Routing tab's result section
// holds only the save of the routed board and its outcome.

#include <imgui.h>

#include "app/records/log_file.h"
#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/widgets.h"

namespace router::gui {

namespace {

void NotRun(std::string& message) {
  message = kNotRunYet;
  app::LogWarning("not run: this build cannot run it from the window yet");
}

}  // namespace

void BoardCanvas::DrawToolbar() { toolbar_height = 0.0F; }

void BoardCanvas::DrawRouteSection() {}

// Until runs are built the Routing tab ends with the save of the routed
// board and its outcome.
void BoardCanvas::DrawResultSection() {
  compat::SeparatorText("Save");
  const char* save = product_state.Source() == app::BoardSource::Dsn ? "Save session (.ses)..."
                                                                     : "Save routed copy (.kicad_pcb)...";
  if (ui::Button(save)) product_state.RequestSave();
  if (!product_state.SaveStatus().empty()) ImGui::TextWrapped("%s", product_state.SaveStatus().c_str());
}

void BoardCanvas::DrawResultDialog() {}
void BoardCanvas::DrawBoardView() {}
void BoardCanvas::DrawRunProgressContent() { ImGui::TextDisabled("No route is running."); }

void BoardCanvas::Route() { NotRun(message); }
void BoardCanvas::RunStep(app::RoutingStep) { NotRun(message); }
void BoardCanvas::ApplyBestSettings() { NotRun(message); }
void BoardCanvas::PollRoute() {}
void BoardCanvas::PollStep() {}

}  // namespace router::gui
