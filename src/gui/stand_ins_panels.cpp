// Stand-ins for the window's board panels, which this build does not draw
// yet: the rules tab and the panels are empty, the variants and blockers
// blocks and the density overlay draw nothing.

#include <imgui.h>

#include "gui/board_canvas.h"

namespace router::gui {

// The results of the analyses that are not built yet hold nothing.
struct BoardCanvas::DensityView {};
struct BoardCanvas::BlockerView {};

void BoardCanvas::DrawRecordPanel() {}
void BoardCanvas::DrawRulesTab() {}
void BoardCanvas::DrawInstancePanel() {}
void BoardCanvas::DrawDensityPanel() {}
void BoardCanvas::DrawSessionPanel() {}
void BoardCanvas::DrawPlacementPanel() {}
void BoardCanvas::ResetRuleEdits() {}
void BoardCanvas::DrawVariants() {}
void BoardCanvas::DrawBlockers() {}

std::shared_ptr<const BoardCanvas::DensityView> BoardCanvas::RequestDensityView() { return nullptr; }

void BoardCanvas::DrawPressureOverlay(const DensityView&, const ImVec2&, const ImVec2&, std::vector<std::string>&) {}

}  // namespace router::gui
