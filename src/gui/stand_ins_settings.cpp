// Stand-in for the settings panel of the Routing tab, which this build
// cannot edit from the window yet. It keeps the panel's place and order:
// the four polls first (the only place the runs' results are taken), then
// the Route, Result and Save sections as the real panel draws them after
// its settings.

#include <imgui.h>

#include "gui/board_canvas.h"

namespace router::gui {

void BoardCanvas::DrawProductPanel() {
  PollRoute();
  PollStep();
  PollVerb();
  PollClusterRoute();
  ImGui::TextDisabled("The routing settings cannot be edited from the window in this build.");
  DrawRouteSection();
  DrawResultSection();
}

}  // namespace router::gui
