/*
 * Draws the "File" menu for one frame and carries out what was chosen in it. Commands on the board
 * and the cluster go straight to the canvas while the menu is drawn, whereas opening a file and
 * leaving the program are only returned for the caller to act on. Both flags start false in each
 * call, so a choice is reported once.
 */
#include "gui/shell_menu.h"

#include <imgui.h>

#include "gui/board_canvas.h"
#include "gui/widgets.h"
#include "gui/words.h"

namespace router::gui {

MenuChoice DrawMainMenu(BoardCanvas& canvas) {
  MenuChoice choice;
  // When the bar was not begun, EndMainMenuBar must not be called, so this leaves at once.
  if (!ui::BeginMainMenuBar()) return choice;
  if (ui::BeginMenu("File")) {
    if (ui::MenuItem("Open...", "Ctrl+O", false, true)) choice.open = true;
    ImGui::Separator();
    if (ui::MenuItem("Apply the best settings", nullptr, false, !canvas.Busy())) canvas.ApplyBestSettings();
    if (ui::MenuItem("Route all nets", nullptr, false, canvas.CanRoute())) canvas.Route();
    if (ui::MenuItem("Stop", nullptr, false, canvas.CanStop())) canvas.StopRun();
    if (ui::MenuItem("Keep the route", nullptr, false, canvas.CanKeep())) canvas.KeepRoute();
    if (ui::MenuItem("Clear routed copper", nullptr, false, canvas.CanClear())) canvas.ClearCopper();
    ImGui::Separator();
    // Asked once, so the four steps below are enabled by one answer.
    const bool steps = canvas.CanRunStep();
    if (ui::MenuItem("Remove vias", nullptr, false, steps)) canvas.RunStep(app::RoutingStep::RemovingVias);
    if (ui::MenuItem("Shorten traces", nullptr, false, steps)) canvas.RunStep(app::RoutingStep::Shortening);
    if (ui::MenuItem("Remove idle copper", nullptr, false, steps)) canvas.RunStep(app::RoutingStep::Tidying);
    if (ui::MenuItem("Finish corners", nullptr, false, steps)) canvas.RunStep(app::RoutingStep::Finishing);
    if (ui::MenuItem("Distributed computing", nullptr, canvas.Distributed(), canvas.CanDistribute())) {
      canvas.ToggleDistributed();
    }
    if (ui::MenuItem("Show routing progress", nullptr, false, canvas.Busy())) canvas.ShowProgress();
    ImGui::Separator();
    if (ui::MenuItem("Fit board", "F", false, canvas.HasBoard())) canvas.RequestFit();
    if (ui::MenuItem("Cluster settings", nullptr, false, true)) canvas.ShowClusterSettings();
    // Read before the item, so the toggle and the explanation below it go by the same answer even
    // when the click changes the server's state.
    const bool in_use = canvas.ServerInUse();
    if (ui::MenuItem(canvas.Hosting() ? "Stop the server" : "Start the server", nullptr, false, !in_use)) {
      canvas.ToggleClusterHost();
    }
    if (in_use) Help(kServerInUse.data());
    ImGui::Separator();
    if (ui::MenuItem("Open log folder", nullptr, false, true)) canvas.OpenLogFolder();
    if (ui::MenuItem("Exit", nullptr, false, true)) choice.exit = true;
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
  return choice;
}

}  // namespace router::gui
