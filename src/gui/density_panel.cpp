// The density panel of the inspector's Board tab: demand from a topological
// search switched on or off, the density map and the hotspot positions
// saved beside the board, and the hotspots listed so that a click brings
// the board view to one. It reads the view the analyses thread published
// (density_analysis.cpp) and never computes one itself.

#include <imgui.h>

#include <cstdio>
#include <string>

#include "app/records/hotspot_positions.h"
#include "gui/beside_board.h"
#include "gui/board_analyses.h"
#include "gui/compat.h"
#include "gui/widgets.h"
#include "gui/words.h"
#include "pipeline/rule_sources.h"
#include "rules/rule_hotspots.h"
#include "rules/rule_placement.h"

namespace router::gui {

void BoardCanvas::DrawDensityPanel() {
  if (!Settings().view.show_density) return;
  compat::SeparatorText("Density");
  ui::Checkbox("Demand from a topological search", &density_demand);
  Help("Slow on a large board: what every net wants through each cell.");

  const std::shared_ptr<const DensityView> view = CurrentDensityView();
  if (density_measuring.load()) {
    ImGui::SameLine();
    ImGui::TextDisabled("Measuring...");
  }
  if (!view) return;

  if (ui::Button("Save the map")) {
    (void)WriteBesideBoard(BesideBoard(Path(), ".density.json"), routing::DensityMapJson(view->map), Path(),
                           "density map saved: ");
  }
  Help("The map as --density-map writes it, beside the board.");
  ImGui::SameLine();
  ImGui::BeginDisabled(view->hotspots.empty());
  if (ui::Button("Save the hotspots")) {
    const Board& board = product_state.BoardData();
    pipeline::RuleAttribution placement_attribution;
    const routing::PlacementRules placement =
        rules::DerivePlacementRules(product_state.RuleRegistry(placement_attribution), &board);
    pipeline::RuleAttribution hotspot_attribution;
    const routing::HotspotParameters parameters =
        rules::DeriveHotspotParameters(product_state.RuleRegistry(hotspot_attribution));
    const std::string text = app::HotspotPositions(board, view->map, view->hotspots, placement, parameters.top,
                                                   Path().filename().string());
    (void)WriteBesideBoard(BesideBoard(Path(), ".hotspots.txt"), text, Path(), "hotspots saved: ");
  }
  ImGui::EndDisabled();
  Help("Each as --hotspots writes it: a position a player answers.");

  if (view->hotspots.empty()) {
    ImGui::TextDisabled("%s", product_state.Run() ? "No hotspot: nothing was refused." : "Route to find the hotspots.");
    return;
  }
  if (!ImGui::TreeNodeEx("Hotspots", ImGuiTreeNodeFlags_DefaultOpen, "Hotspots (%zu)", view->hotspots.size())) return;
  for (std::size_t i = 0; i < view->hotspots.size(); ++i) {
    const routing::Hotspot& hotspot = view->hotspots[i];
    char label[160];
    std::snprintf(label, sizeof(label), "%zu. %zu open, %zu refused, %zu tight##hs%zu", i + 1,
                  static_cast<std::size_t>(hotspot.open_connections), hotspot.refusals.size(),
                  hotspot.tight_gaps.size(), i);
    if (ui::Selectable(label, false)) FocusOn(hotspot.box);
  }
  ImGui::TreePop();
}

}  // namespace router::gui
