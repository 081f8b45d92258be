// The strip of fourteen icon buttons across the top of the window, in five
// groups: opening; routing (best settings, route, stop, keep, clear); the
// clean-up steps; the run views (distributed computing, progress); view and
// server. Each button's enablement and tooltip follow the canvas's state.

#include <imgui.h>

#include <cmath>
#include <string>

#include "gui/board_canvas.h"
#include "gui/tool_icons.h"
#include "gui/widgets.h"

namespace router::gui {

namespace {

// Called right after a Tool, whose own SameLine has already run; this SameLine sets the gap anew
// from the last button, so it is 10 pixels and not 3 plus 10.
void GroupSeparator(float side) {
  ImGui::SameLine(0.0F, 10.0F);
  // Read after SameLine, so the point lies beside the last button and not under it.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Two pixels short at each end: with a side of 60 the line runs from 2 to 58 below the cursor.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + 2), ImVec2(at.x, at.y + side - 2),
                                      ImGui::GetColorU32(ImGuiCol_Separator), 1.0F);
  // A draw-list line takes no room in the layout; this item does, and gives the SameLine after it
  // something to follow.
  ImGui::Dummy(ImVec2(1, side));
  ImGui::SameLine(0.0F, 10.0F);
}

// One button in its own disabled scope, followed by SameLine; true when
// clicked (a disabled button never is).
bool Tool(ToolIcon icon, const char* id, const std::string& tooltip, bool enabled, bool on = false) {
  // Begun and ended whatever `enabled` is, so the scopes stay paired.
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ToolbarButton(icon, id, tooltip.c_str(), on);
  ImGui::EndDisabled();
  ImGui::SameLine();
  return clicked && enabled;
}

}  // namespace

// Draws the strip and acts on its clicks in the same pass. Conditions are asked as each button is
// reached, save `busy` and `steps`, which are read once and shared by several buttons.
void BoardCanvas::DrawToolbar() {
  const float side = ToolbarButtonSide();
  // The 8 is the window padding of 4 above and below the buttons: a side of 60 makes a strip of
  // 68.
  toolbar_height = side + 8;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos, ImGuiCond_Always, ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, toolbar_height));
  // Pushed before the window begins, because Begin itself reads the padding and the border size.
  // The item spacing of 3 is the gap that Tool's SameLine leaves between buttons.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 4));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ui::Begin("##toolbar", nullptr, flags);

  // Only raises a flag; no file dialog opens in the middle of drawing.
  if (Tool(ToolIcon::Open, "##tb-open", "Open a board (File > Open...).", true)) open_requested = true;
  GroupSeparator(side);

  const bool busy = Busy();
  // Best settings are a board's: without one only opening and the server
  // are offered.
  if (Tool(ToolIcon::Best, "##tb-best", "Best settings: what this build routes best with.", HasBoard() && !busy)) {
    ApplyBestSettings();
  }
  // The first case that holds gives the text, so a missing board is told before a run, and a run
  // before the cluster. The text does not decide whether the button works: CanRoute does.
  const std::string route_tip = !HasBoard()               ? "Route all nets. Open a board first."
                                : busy                     ? "Route all nets. A run is in progress."
                                : Settings().cluster.enabled ? "Route all nets on the cluster."
                                                             : "Route all nets.";
  if (Tool(ToolIcon::Route, "##tb-route", route_tip, CanRoute())) Route();
  if (Tool(ToolIcon::Stop, "##tb-stop", busy ? "Stop; routed copper is kept." : "Stop. Nothing is running.",
           CanStop())) {
    // A cluster route and a run of the product state are stopped by different means, a flag and a
    // control, and each is asked for by itself. Both are requests; nothing here waits for the run
    // to end.
    if (cluster_route_running.load()) (void)cluster_route_cancel.exchange(true);
    if (product_state.Running()) route_control->Cancel();
  }
  if (Tool(ToolIcon::Keep, "##tb-keep", "Keep the route on the board.", CanKeep())) KeepRoute();
  if (Tool(ToolIcon::Clear, "##tb-clear", "Clear routed copper; the file is untouched.", CanClear())) ClearCopper();
  GroupSeparator(side);

  // One answer serves the four clean-up buttons.
  const bool steps = CanRunStep();
  if (Tool(ToolIcon::RemoveVias, "##tb-vias", "Remove vias.", steps)) RunStep(app::RoutingStep::RemovingVias);
  if (Tool(ToolIcon::Shorten, "##tb-optimise", "Shorten traces (45-degree cuts).", steps)) {
    RunStep(app::RoutingStep::Shortening);
  }
  if (Tool(ToolIcon::Tidy, "##tb-tidy", "Remove copper that joins nothing.", steps)) RunStep(app::RoutingStep::Tidying);
  if (Tool(ToolIcon::Finish, "##tb-finish", "Finish corners in the Settings style.", steps)) {
    RunStep(app::RoutingStep::Finishing);
  }
  GroupSeparator(side);

  // The source is asked only when a board is open.
  const bool kicad = HasBoard() && product_state.Source() == app::BoardSource::Kicad;
  // With the setting on and a board from another source this reads "Distributed computing is on.
  // KiCad boards only."
  std::string distributed_tip =
      Settings().cluster.enabled ? "Distributed computing is on." : "Distributed computing is off.";
  if (HasBoard() && !kicad) distributed_tip += " KiCad boards only.";
  // Pressed follows the setting and not the enablement, so the button still shows the setting
  // while it cannot be clicked.
  if (Tool(ToolIcon::Distributed, "##tb-distributed", distributed_tip, kicad && !cluster_route_running.load(),
           Settings().cluster.enabled)) {
    ToggleDistributed();
  }
  if (Tool(ToolIcon::Progress, "##tb-progress", "Show the routing progress tab.", busy)) ShowProgress();
  GroupSeparator(side);

  if (Tool(ToolIcon::Fit, "##tb-fit", "Fit the board to the view (F).", HasBoard())) RequestFit();
  const std::string port = std::to_string(Settings().cluster.host_port);
  const bool in_use = ServerInUse();
  // The order matters: a server in use hides the other states, and an earlier start error shows
  // only while nothing is hosted. After such an error the button stays enabled, so a click tries
  // again.
  const std::string server_tip = in_use              ? std::string(kServerInUse)
                                 : Hosting()          ? "Server running on port " + port + "."
                                 : !host_error.empty() ? "Server could not start: " + host_error
                                                       : "Start the server on port " + port + ".";
  if (Tool(ToolIcon::Server, "##tb-server", server_tip, !in_use, Hosting())) ToggleClusterHost();

  ImGui::End();
  // The count must match the three pushes above.
  ImGui::PopStyleVar(3);
}

}  // namespace router::gui
