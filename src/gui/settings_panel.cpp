// The upper half of the Routing tab, where the user states how the open
// board is routed: the board house and its check, the layers routing may
// use, the board's values, the finishing and the poured nets here; the
// tables of further settings in settings_tables.cpp. Every control edits
// the open board's settings in place. The tab's entry takes the finished
// runs' results first, and the route, result and save sections follow the
// settings.

#include <imgui.h>

#include <array>
#include <cfloat>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/routing_settings.h"
#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/setting_controls.h"
#include "gui/widgets.h"
#include "gui/words.h"

namespace router::gui {

namespace {

// The `finish_style` values behind the entries of "Finishing".
constexpr std::array<std::string_view, 4> kStyles = {"", "fillet", "clothoid", "clothoid,fillet"};
const std::array<std::string, 4> kStyleEntries = {"Off", "Round the corners", "Ease into bends",
                                                  "Ease, or round where tight"};

constexpr float kPouredListHeight = 180.0F;

void DisabledWrapped(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

void ColouredWrapped(const ImVec4& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

std::size_t CopperLayerCount(const Board& board) {
  std::size_t count = 0;
  for (const Layer& layer : board.layers) count += layer.copper ? 1 : 0;
  return count;
}

// What the project rules beside a KiCad board set, and what of them holds.
void DrawBoardRuleLines(const app::ProductState& state) {
  const app::BoardRulesOrigin& origin = state.BoardRules();
  if (!origin.project) {
    DisabledWrapped("No board rules found; using defaults.");
    return;
  }
  const kicad::ProjectRules& project = *origin.project;
  const std::string net_class = project.default_class.empty() ? std::string("default") : project.default_class;
  DisabledWrapped("From " + origin.project_path.filename().string() + " (net class " + net_class + ")");
  const pipeline::BoardRuleSet& rules = state.RuleSet();
  const std::uint64_t own = pipeline::NetsWithOwnRules(rules.net_rules);
  if (own > 0 || !rules.outcomes.empty()) {
    std::size_t applied = 0;
    std::size_t inert = 0;
    for (const pipeline::CustomRuleOutcome& outcome : rules.outcomes) {
      applied += outcome.status == pipeline::CustomRuleOutcome::Status::Applied ? 1 : 0;
      inert += outcome.status == pipeline::CustomRuleOutcome::Status::Inert ? 1 : 0;
    }
    DisabledWrapped("Enforced: " + std::to_string(own) + " net(s) by their own class; custom rules " +
                    std::to_string(applied) + " applied, " + std::to_string(inert) + " inert");
  }
  if (!project.unsupported.empty()) {
    ColouredWrapped(ui::kStatusAmber, std::to_string(project.unsupported.size()) +
                                          " rule(s) not enforced; KiCad DRC checks them");
    // At once: the line says where to look, the tooltip only where.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Named in the Log.");
  }
  if (!project.adjustments.empty()) {
    DisabledWrapped(std::to_string(project.adjustments.size()) + " class value(s) raised to the board minimum");
  }
  if (!origin.raised_sizes.empty()) {
    DisabledWrapped(std::to_string(origin.raised_sizes.size()) + " of the run's own size(s) raised to the board minimum");
  }
}

}  // namespace

void BoardCanvas::DrawProductPanel() {
  // The sections read the open board; the tab is drawn only with one.
  if (!HasBoard()) return;

  // The labels beside the inputs show whole at the inspector's first width
  // ("Trace width (m" was cut at its edge).
  static constexpr std::array<const char*, 7> kOwnLabels = {
      "Board house", "Finishing", "Broad phase", "Via-cost ladder (nm)", "Trace events at most",
      "Trace bytes at most", "More rule scripts"};
  ImGui::PushItemWidth(PanelInputWidth(ImGui::GetContentRegionAvail().x, kOwnLabels));
  compat::SeparatorText("Settings");
  DrawBoardHouse();
  DrawRouteOn();
  DrawBoardValues();
  DrawFinishing();
  DrawPouredNets();
  DrawSettingTables();
  DrawPlacementPanel();
  DrawToolsPanel();
  ImGui::TextDisabled("Each setting is explained in docs/user-guide.md.");

  DrawRouteSection();
  DrawResultSection();
  ImGui::PopItemWidth();
}

void BoardCanvas::DrawBoardHouse() {
  app::ProductSettings& settings = Settings();
  const std::vector<routing::FabricationRules>& presets = routing::FabricationPresets();
  if (presets.empty()) return;
  std::vector<std::string> names;
  names.reserve(presets.size());
  // A name that is no preset's shows the first, and stays as it is.
  std::optional<std::size_t> named;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    names.push_back(presets[i].name);
    if (!named && presets[i].name == settings.fabrication_preset) named = i;
  }
  std::size_t shown = named.value_or(0);
  if (const std::optional<std::size_t> chosen = ChoiceCombo("Board house", names, shown)) {
    settings.fabrication_preset = presets[*chosen].name;
    shown = *chosen;
  }
  Help("Check the board against a fabricator's process.");

  const routing::FabricationRules& preset = presets[shown];
  if (!preset.Any()) return;
  const routing::FabricationReport& report = CheckedFabrication(preset);
  if (report.findings.empty()) {
    ImGui::TextColored(ui::kStatusGreen, "Every stated minimum is met.");
    return;
  }
  for (const routing::FabricationFinding& finding : report.findings) ColouredWrapped(ui::kStatusRed, finding.message);
}

const routing::FabricationReport& BoardCanvas::CheckedFabrication(const routing::FabricationRules& preset) {
  const app::ProductSettings& settings = Settings();
  const std::array<std::int64_t, 4> values = {
      app::SettingNanometres(settings.trace_width_mm), app::SettingNanometres(settings.clearance_mm),
      app::SettingNanometres(settings.via_diameter_mm), app::SettingNanometres(settings.via_drill_mm)};
  // The board's revision stands for everything of the board the check
  // reads: it is raised by every change of the board's copper, parts or run.
  if (fabrication_check && fabrication_check->board_revision == board_revision &&
      fabrication_check->preset == preset.name && fabrication_check->values_nm == values) {
    return fabrication_check->report;
  }
  routing::RoutingConfig config;
  config.trace_width = values[0];
  config.clearance = values[1];
  config.via_diameter = values[2];
  config.via_drill = values[3];
  fabrication_check = FabricationCheck{board_revision, preset.name, values,
                                       routing::CheckFabricationRules(product_state.BoardData(), config, preset)};
  return fabrication_check->report;
}

void BoardCanvas::DrawRouteOn() {
  const Board& board = product_state.BoardData();
  const std::size_t copper = CopperLayerCount(board);
  if (copper == 0) return;
  std::vector<std::uint8_t>& flags = Settings().route_layers;
  if (flags.size() != copper) flags.assign(copper, 1);
  ImGui::TextUnformatted("Route on:");
  Help("Layers routing may use.");
  std::size_t index = 0;
  for (const Layer& layer : board.layers) {
    if (!layer.copper) continue;
    // The index keeps two layers of one name apart.
    const std::string label = layer.name + "##route-layer-" + std::to_string(index);
    ui::SameLineIfItFits(ui::CheckboxWidth(label.c_str()));
    bool on = flags[index] != 0;
    if (ui::Checkbox(label.c_str(), &on)) flags[index] = on ? 1 : 0;
    ++index;
  }
}

void BoardCanvas::DrawBoardValues() {
  app::ProductSettings& settings = Settings();
  const bool dsn = product_state.Source() == app::BoardSource::Dsn;
  if (dsn) {
    char line[160];
    std::snprintf(line, sizeof(line), "From the DSN: track %.3f mm, clearance %.3f mm, via %.3f mm",
                  settings.trace_width_mm, settings.clearance_mm, settings.via_diameter_mm);
    ImGui::TextWrapped("%s", line);
  } else {
    DrawBoardRuleLines(product_state);
  }
  DrawSettingSection(app::PanelSection::BoardValues, settings, dsn, {}, nullptr);
}

void BoardCanvas::DrawFinishing() {
  app::ProductSettings& settings = Settings();
  const OwnControl style{1, [&settings] {
                           std::size_t shown = 0;
                           for (std::size_t i = 0; i < kStyles.size(); ++i) {
                             if (settings.finish_style == kStyles[i]) shown = i;
                           }
                           if (const std::optional<std::size_t> chosen =
                                   ChoiceCombo("Finishing", kStyleEntries, shown)) {
                             settings.finish_style = kStyles[*chosen];
                           }
                           Help("Tidy and curve the copper after routing.");
                         }};
  DrawSettingSection(app::PanelSection::Finishing, settings, false, {&style, 1}, nullptr);
}

void BoardCanvas::DrawPouredNets() {
  const Board& board = product_state.BoardData();
  std::vector<std::uint8_t>& poured = Settings().poured_nets;
  if (poured.size() != board.nets.size()) poured.assign(board.nets.size(), 0);

  compat::SeparatorText("Poured nets (declared, not routed)");
  ImGui::SetNextItemWidth(-FLT_MIN);
  ui::InputTextWithHint("##poured-filter", "Filter nets, e.g. GND or +3", poured_filter.data(), poured_filter.size());
  const std::string_view filter(poured_filter.data());
  ImGui::BeginChild("poured-nets", ImVec2(0, kPouredListHeight), true);
  for (std::size_t index = 0; index < board.nets.size(); ++index) {
    const Net& net = board.nets[index];
    // Net 0 is the unconnected net: nothing to pour.
    if (net.number <= 0) continue;
    if (!filter.empty() && net.name.find(filter) == std::string::npos) continue;
    const std::string label = net.name + "##poured-" + std::to_string(index);
    bool on = poured[index] != 0;
    if (ui::Checkbox(label.c_str(), &on)) poured[index] = on ? 1 : 0;
  }
  ImGui::EndChild();
  ImGui::TextDisabled("%zu net(s) declared poured.", product_state.PouredNetNames().size());
}

void BoardCanvas::ReloadRuleScripts() {
  product_state.LoadBoardRuleScript();
  ++rule_script_loads;
}

}  // namespace router::gui
