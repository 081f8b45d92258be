// The settings panel's tables below the poured nets: the routing setup, the
// fanout and five headers, closed until the user opens one. Their rows come
// from the settings table; the few settings that are no routing row (the
// window's own keys) are drawn here in the places the rows leave them.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/setting_controls.h"
#include "gui/widgets.h"
#include "gui/words.h"

namespace router::gui {

namespace {

using app::PanelSection;

constexpr std::int64_t kInt32Highest = std::numeric_limits<std::int32_t>::max();

// "Broad phase": the shown entry's value, and the entries.
constexpr std::array<std::string_view, 3> kBroadPhases = {"off", "cpu", "opencl"};
const std::array<std::string, 3> kBroadPhaseEntries = {"off", "cpu", "opencl (command line)"};

// A text setting in a buffer of 512 bytes, made again from the field every
// frame; a change replaces the whole field. True when it changed.
bool TextSetting(const char* label, std::string& field, const char* tooltip) {
  std::array<char, 512> buffer{};
  const std::size_t kept = std::min(field.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), field.data(), kept);
  const bool changed = ui::InputText(label, buffer.data(), buffer.size());
  Help(tooltip);
  if (changed) field.assign(buffer.data());
  return changed;
}

struct Header {
  const char* label;
  PanelSection section;
};

// Closed until the user opens one; Dear ImGui keeps the open state while
// the program runs.
constexpr std::array<Header, 5> kHeaders = {{
    {"Advanced search", PanelSection::AdvancedSearch},
    {"Topological hand-off", PanelSection::TopologicalHandOff},
    {"Shove and rip-up", PanelSection::ShoveAndRipUp},
    {"Finishing details", PanelSection::FinishingDetails},
    {"Runs", PanelSection::Runs},
}};

}  // namespace

void BoardCanvas::DrawSettingTables() {
  app::ProductSettings& settings = Settings();
  const auto reload_after = [this](const app::RoutingSetting& row) {
    if (row.panel.reloads_rules) ReloadRuleScripts();
  };

  // The places between the rows that are the window's own settings.
  const std::array<OwnControl, 3> search = {{
      {8,
       [&settings] {
         std::size_t shown = 1;
         if (settings.broad_phase == kBroadPhases[0]) shown = 0;
         if (settings.broad_phase == kBroadPhases[2]) shown = 2;
         if (const std::optional<std::size_t> chosen = ChoiceCombo("Broad phase", kBroadPhaseEntries, shown)) {
           settings.broad_phase = kBroadPhases[*chosen];
         }
         Help("Speeds the legality checks; the same copper.");
       }},
      {10,
       [this, &settings] {
         const bool changed = ui::Checkbox("Ignore net classes", &settings.ignore_net_classes);
         Help("Route every net at the board default.");
         if (changed) ReloadRuleScripts();
       }},
      {11,
       [&settings] {
         ui::Checkbox("Ignore custom rules", &settings.ignore_custom_rules);
         Help("Skip the .kicad_dru rules.");
       }},
  }};
  const std::array<OwnControl, 5> runs = {{
      {2,
       [&settings] {
         TextSetting("Via-cost ladder (nm)", settings.variant_via_costs, "Comma separated; empty is the built-in.");
       }},
      {3,
       [&settings] {
         (void)ClampedIntegerInput("Trace events at most", settings.trace_max_events, 0, kInt32Highest,
                                   "0 is no bound.");
       }},
      {4,
       [&settings] {
         (void)ClampedIntegerInput("Trace bytes at most", settings.trace_max_bytes, 0, kInt32Highest, "0 is no bound.");
       }},
      {6,
       [&settings] {
         ui::Checkbox("Profile runs", &settings.profile_runs);
         Help("Timings beside the board (.profile.txt).");
       }},
      {7,
       [this, &settings] {
         // Every keystroke that alters the paths loads the scripts again.
         if (TextSetting("More rule scripts", settings.rule_scripts, "Paths, ; separated.")) ReloadRuleScripts();
       }},
  }};

  compat::SeparatorText("Routing setup");
  DrawSettingSection(PanelSection::RoutingSetup, settings, false, {}, reload_after);
  compat::SeparatorText("Fanout");
  DrawSettingSection(PanelSection::Fanout, settings, false, {}, reload_after);
  for (const Header& header : kHeaders) {
    if (!ui::CollapsingHeader(header.label)) continue;
    std::span<const OwnControl> own;
    if (header.section == PanelSection::AdvancedSearch) own = search;
    if (header.section == PanelSection::Runs) own = runs;
    DrawSettingSection(header.section, settings, false, own, reload_after);
  }
}

}  // namespace router::gui
