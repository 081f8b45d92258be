// The canvas's frame: the inspector window with its view controls, status
// block and tabs, the splitter that sets the inspector's width, and the
// main area with its five tabs.

#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>

#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/item_notes.h"
#include "gui/widgets.h"
#include "gui/words.h"

namespace router::gui {

namespace {

constexpr float kSplitterWidth = 6.0F;
// Serves as the least height of both areas and, in DrawMainArea, as the least width of the main
// area too.
constexpr float kLeastAreaHeight = 50.0F;
// Must stay at or below the 230 that Draw uses as its smallest upper limit, because std::clamp
// needs its low bound not to exceed its high one.
constexpr float kLeastInspectorWidth = 220.0F;

void DrawLayerCombo(app::ProductSettings& settings, const Board& board) {
  // A reference into the settings, so a choice below takes effect at once. An empty name stands
  // for all layers.
  std::string& layer = settings.view.layer;
  // Measured from the fixed "All layers" text plus room for the arrow, so the combo keeps its
  // width whichever layer is chosen.
  const float width = 1.6F * ImGui::GetFrameHeight() + ImGui::CalcTextSize("All layers").x;
  ImGui::SetNextItemWidth(width);
  const std::string preview = layer.empty() ? std::string("All layers") : layer;
  if (ui::BeginCombo("##shown-layer", preview.c_str())) {
    if (ui::Selectable("All layers", layer.empty())) layer.clear();
    for (const Layer& candidate : board.layers) {
      if (!candidate.copper) continue;
      if (ui::Selectable(candidate.name.c_str(), candidate.name == layer)) layer = candidate.name;
    }
    ImGui::EndCombo();
  }
  Help("Copper layers shown.");
}

void DrawViewControls(app::ProductSettings& settings, const Board& board) {
  DrawLayerCombo(settings, board);
  ImGui::SameLine();
  ui::Checkbox("Ratsnest", &settings.view.show_airwires);
  // The width is asked for the checkbox drawn next, so the label here and the one on the next line
  // must stay the same.
  ui::SameLineIfItFits(ui::CheckboxWidth("Keepouts"));
  ui::Checkbox("Keepouts", &settings.view.show_keepouts);
  Help("Areas barred to tracks or vias.");
  ui::SameLineIfItFits(ui::CheckboxWidth("Density"));
  ui::Checkbox("Density", &settings.view.show_density);
  Help("Where the board is tight: red where the gap between two pads takes no trace of this class, amber where it "
       "takes one, yellow where it takes two or three. Hover a cell to name the pads.");
}

}  // namespace

// Runs once a frame. The polls come first, so what the worker threads finished is taken over on
// the frame thread before any window shows it. Each ImGui window is ended before the next one
// begins, and both ways out draw the main area.
void BoardCanvas::Draw() {
  PollLogFolder();
  PollOrchestratorStart();
  // The four runs' results, whichever tab is in front.
  PollRoute();
  PollStep();
  PollVerb();
  PollClusterRoute();
  WatchLocalAgent();
  DrawClusterWindow();
  DrawToolbar();

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 work_corner = viewport->WorkPos;
  const ImVec2 work_size = viewport->WorkSize;
  // The top left below the toolbar, for the inspector and the splitter. DrawMainArea gets
  // work_corner instead, since it adds the toolbar height itself.
  const ImVec2 corner(work_corner.x, work_corner.y + toolbar_height);
  const float height = std::max(work_size.y - toolbar_height, kLeastAreaHeight);
  // Leaves 220 for the main area where the window allows it: a work area 1280 wide lets the
  // inspector grow to 1060. One 400 wide would give 180, below the least width, so 230 is used and
  // the clamp keeps a valid range.
  const float widest = std::max(230.0F, work_size.x - 220.0F);
  // A reference to the stored setting: the clamp corrects the setting itself, so shrinking the
  // window also shrinks the remembered width.
  float& width_setting = Settings().view.inspector_width;
  width_setting = std::clamp(width_setting, kLeastInspectorWidth, widest);
  // A copy for this frame. Dragging the splitter changes the setting further down, but the
  // inspector, splitter and main area must all be laid out from one value; the new width shows in
  // the next frame, after the clamp.
  const float inspector_width = width_setting;

  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse;
  ImGui::SetNextWindowPos(corner);
  ImGui::SetNextWindowSize(ImVec2(inspector_width, height));
  ui::Begin("Inspector", nullptr, flags);
  if (!Error().empty()) ImGui::TextWrapped("Load error: %s", Error().c_str());
  // Without a board there is neither splitter nor view controls, so the main area starts right at
  // the inspector's edge. The inspector must be ended here because this path returns early.
  if (!HasBoard()) {
    ImGui::TextUnformatted("Open a .kicad_pcb board or a .dsn design to begin.");
    ImGui::End();
    DrawMainArea(work_corner, ImVec2(work_size.x, height), inspector_width, flags);
    return;
  }
  DrawViewControls(Settings(), product_state.BoardData());
  DrawCommandStatus();
  if (ImGui::BeginTabBar("inspector-tabs")) {
    if (ui::BeginTabItem("Routing")) {
      // A child of size zero fills the rest of the window and scrolls by itself, so the view
      // controls and the tabs above it stay in place. EndChild is due whatever BeginChild returns,
      // unlike EndTabItem, which belongs to an open tab only.
      ImGui::BeginChild("routing-tab", ImVec2(0, 0));
      DrawProductPanel();
      ImGui::EndChild();
      ImGui::EndTabItem();
    }
    if (ui::BeginTabItem("Board")) {
      ImGui::BeginChild("board-tab", ImVec2(0, 0));
      DrawBoardTab();
      ImGui::EndChild();
      ImGui::EndTabItem();
    }
    if (ui::BeginTabItem("Log")) {
      ImGui::BeginChild("log-tab", ImVec2(0, 0));
      DrawRecordPanel();
      ImGui::EndChild();
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  } else {
    // With no tab bar to hold it, the routing panel is drawn straight into the inspector.
    DrawProductPanel();
  }
  ImGui::End();

  // Called after the inspector's End, so that what these draw does not land inside that window.
  DrawClusterResult();
  DrawResultDialog();

  ImGui::SetNextWindowPos(ImVec2(corner.x + inspector_width, corner.y));
  ImGui::SetNextWindowSize(ImVec2(kSplitterWidth, height));
  // Without padding the grip covers the whole strip. This and the next style value are taken back
  // together by PopStyleVar(2), so the count there must match the pushes.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // Narrower than Dear ImGui's least window size.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  const ImGuiWindowFlags splitter_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ui::Begin("##panel-splitter", nullptr, splitter_flags);
  // Gives the otherwise empty window an item that can be hovered and held, which the tests below
  // ask about.
  ui::InvisibleButton("##panel-splitter-grip", ImVec2(kSplitterWidth, height));
  // The item stays active while the button is held, even when the pointer runs ahead of the strip.
  // A width of 300 and a movement of 12 make 312 for the next frame.
  if (ImGui::IsItemActive()) width_setting += ImGui::GetIO().MouseDelta.x;
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                              ImGui::GetColorU32(ImGuiCol_SeparatorActive));
  }
  ImGui::End();
  ImGui::PopStyleVar(2);

  // With an inspector 300 wide the main area begins at 306, and in a work area 1280 wide it gets
  // the remaining 974.
  DrawMainArea(work_corner, ImVec2(work_size.x, height), inspector_width + kSplitterWidth, flags);
}

// Takes the work area's corner and full width, but a height from which the toolbar is already
// subtracted. The offset is whatever stands to the left.
void BoardCanvas::DrawMainArea(const ImVec2& corner, const ImVec2& size, float left_offset, ImGuiWindowFlags flags) {
  const ImVec2 top_left(corner.x + left_offset, corner.y + toolbar_height);
  ImGui::SetNextWindowPos(top_left);
  ImGui::SetNextWindowSize(ImVec2(std::max(size.x - left_offset, kLeastAreaHeight), size.y));
  ui::Begin("##main", nullptr, flags | ImGuiWindowFlags_NoTitleBar);
  // Requests to bring a tab to the front, such as the one StartRoute sets, count for one frame. If
  // they were not cleared here, the tab would be selected again in every frame and the user could
  // not leave it.
  const bool progress = std::exchange(select_progress_tab, false);
  const bool board = std::exchange(select_board_tab, false);
  const bool cluster = std::exchange(select_cluster_tab, false);
  const auto selected = [](bool requested) { return requested ? ImGuiTabItemFlags_SetSelected : 0; };
  if (ImGui::BeginTabBar("main-tabs")) {
    if (ui::BeginTabItem("Board", selected(board))) {
      if (HasBoard()) {
        DrawBoardView();
      } else {
        ImGui::TextDisabled("Open a .kicad_pcb board or a .dsn design to begin (File > Open..., Ctrl+O).");
      }
      ImGui::EndTabItem();
    }
    if (ui::BeginTabItem("Routing progress", selected(progress))) {
      ImGui::BeginChild("progress-tab", ImVec2(0, 0));
      DrawProgressTab();
      ImGui::EndChild();
      ImGui::EndTabItem();
    }
    if (ui::BeginTabItem("Rules")) {
      ImGui::BeginChild("rules-tab", ImVec2(0, 0));
      DrawRulesTab();
      ImGui::EndChild();
      ImGui::EndTabItem();
    }
    if (ui::BeginTabItem("Agents")) {
      ImGui::BeginChild("agents-tab", ImVec2(0, 0));
      DrawAgentsTab();
      ImGui::EndChild();
      ImGui::EndTabItem();
    }
    if (ui::BeginTabItem("Cluster", selected(cluster))) {
      ImGui::BeginChild("cluster-tab", ImVec2(0, 0));
      DrawClusterTab();
      ImGui::EndChild();
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  ImGui::End();
}

}  // namespace router::gui
