// The inspector's "Board" tab: what the open board holds, its panels, the
// footprint picked in the board view, and what its reader noted.

#include <imgui.h>

#include <algorithm>
#include <numeric>

#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/widgets.h"

namespace router::gui {

namespace {

// Prints the open board's figures straight from the board data each frame, then lets the instance,
// density and session panels draw themselves, and ends with the picked footprint and the reader's
// notes. Sections with nothing to say are left out along with their separators. Issue severity
// picks the text colour: 2 is red, 1 is amber and any other value is blue.
ImVec4 SeverityColour(std::int32_t severity) {
  if (severity == 2) return ui::kStatusRed;
  if (severity == 1) return ui::kStatusAmber;
  return ui::kStatusBlue;
}

}  // namespace

void BoardCanvas::DrawBoardTab() {
  const Board& board = product_state.BoardData();
  ImGui::TextWrapped("%s", Path().string().c_str());
  ImGui::Separator();
  const std::size_t copper_layers = static_cast<std::size_t>(
      std::count_if(board.layers.begin(), board.layers.end(), [](const Layer& layer) { return layer.copper; }));
  // The start value is a std::size_t because its type is the type of the sum; a plain 0 would add
  // up in int. Footprints with 8 and 14 pads give 22.
  const std::size_t pads = std::accumulate(board.footprints.begin(), board.footprints.end(), std::size_t{0},
                                           [](std::size_t sum, const Footprint& f) { return sum + f.pads.size(); });
  ImGui::Text("KiCad format: %d", board.version);
  ImGui::Text("Copper layers: %zu", copper_layers);
  ImGui::Text("Nets: %zu", board.nets.size());
  ImGui::Text("Footprints: %zu", board.footprints.size());
  ImGui::Text("Pads: %zu", pads);
  ImGui::Text("Tracks / vias: %zu / %zu", board.tracks.size(), board.vias.size());
  // Any source other than Dsn is labelled as a KiCad board.
  ImGui::Text("Source: %s", product_state.Source() == app::BoardSource::Dsn ? "Specctra DSN" : "KiCad board");

  DrawInstancePanel();
  DrawDensityPanel();
  DrawSessionPanel();

  // The selection is an index, with -1 for none. The upper bound matters too, since an index
  // picked on a larger board could lie past the end of this one.
  if (selected_footprint >= 0 && static_cast<std::size_t>(selected_footprint) < board.footprints.size()) {
    const Footprint& footprint = board.footprints[static_cast<std::size_t>(selected_footprint)];
    ImGui::Separator();
    ImGui::TextUnformatted("Selection");
    ImGui::TextUnformatted(footprint.reference.empty() ? "<no reference>" : footprint.reference.c_str());
    ImGui::TextWrapped("%s", footprint.name.c_str());
    ImGui::Text("Layer: %s%s", footprint.layer.c_str(), footprint.locked ? " (locked)" : "");
    ImGui::Text("Pads: %zu", footprint.pads.size());
  }

  const std::vector<std::string>& diagnostics = product_state.ImportDiagnostics();
  if (!diagnostics.empty()) {
    ImGui::Separator();
    ImGui::TextUnformatted("DSN import diagnostics");
    for (const std::string& diagnostic : diagnostics) ImGui::TextWrapped("%s", diagnostic.c_str());
  }

  if (!board.issues.empty()) {
    ImGui::Separator();
    ImGui::TextUnformatted("Capabilities");
    for (const CapabilityIssue& issue : board.issues) {
      // Pushed and popped around each issue, so one line's colour does not carry over to the next.
      ImGui::PushStyleColor(ImGuiCol_Text, SeverityColour(issue.severity));
      ImGui::TextWrapped("%s: %s", issue.code.c_str(), issue.message.c_str());
      ImGui::PopStyleColor();
    }
  }
}

}  // namespace router::gui
