// The Routing tab's settings panel, drawn headless and driven with the test
// hook's own commands (click, show, type, key): every row of the settings
// table in its place, what typed numbers become, the combos that write
// several settings, the poured-net filter, the board values of a Specctra
// design, the fabrication check and its cache, and the rule-script reloads.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/settings/routing_settings.h"
#include "gui/board_canvas.h"
#include "gui/item_notes.h"
#include "gui/setting_controls.h"
#include "gui/test_script.h"
#include "canvas_driver.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

using app::PanelControl;
using app::PanelSection;
using app::RoutingSetting;

class SettingsPanel : public FolderTest {
 protected:
  void Open(BoardCanvas& canvas) {
    canvas.Load(board_);
    ASSERT_TRUE(canvas.HasBoard()) << canvas.Error();
  }

  // The fixture board with other net names.
  std::filesystem::path BoardWithNets(const std::map<std::string, std::string>& names) {
    std::string text = FileText(board_);
    for (const auto& [from, to] : names) {
      const std::string quoted = "\"" + from + "\"";
      for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at)) {
        text.replace(at, quoted.size(), "\"" + to + "\"");
      }
    }
    const std::filesystem::path path = folder_ / "named.kicad_pcb";
    Write(path, text);
    return path;
  }
};

// Every row of the settings table is drawn where its panel entry says, in
// the panel's order of sections and places, with its tooltip; a row that
// is not drawn says so.
TEST_F(SettingsPanel, EveryRowOfTheSettingsTableIsDrawnInItsPlace) {
  BoardCanvas canvas;
  Open(canvas);
  // Every row shown: the rows that depend on another are let in.
  canvas.Settings().angle_policy = routing::AnglePolicy::Octilinear;
  canvas.Settings().curves.mode = routing::CurveMode::PreferCurves;
  ASSERT_FALSE(canvas.Settings().finish_style.empty());
  PanelDriver panel(canvas);
  // Closed until the user opens them.
  EXPECT_FALSE(panel.Drawn("Seed"));
  panel.OpenHeaders();

  const std::vector<PanelSection> order = {
      PanelSection::BoardValues,    PanelSection::Finishing,          PanelSection::RoutingSetup,
      PanelSection::Fanout,         PanelSection::AdvancedSearch,     PanelSection::TopologicalHandOff,
      PanelSection::ShoveAndRipUp,  PanelSection::FinishingDetails,   PanelSection::Runs};
  float last_top = -1e9F;
  std::string last_label = "(the top)";
  for (const PanelSection section : order) {
    for (const RoutingSetting* row : PanelRowsOf(section)) {
      const std::string label(row->panel.label);
      const NotedItem* item = panel.Item(label);
      ASSERT_NE(item, nullptr) << label << " is not drawn";
      EXPECT_GT(item->rect.y0, last_top) << label << " is not below " << last_label;
      last_top = item->rect.y0;
      last_label = label;
      EXPECT_EQ(item->tooltip, row->panel.help) << label;
      EXPECT_TRUE(item->enabled) << label;
    }
  }
  for (const RoutingSetting& row : app::RoutingSettings()) {
    const std::string name(row.key.empty() ? row.flag : row.key);
    if (row.panel.section == PanelSection::None) {
      EXPECT_TRUE(row.panel.label.empty() || !panel.Drawn(row.panel.label)) << name;
    } else if (row.panel.control == PanelControl::InGroup) {
      EXPECT_TRUE(panel.Drawn(app::RoutingSettingByKey(row.also)->panel.label)) << name << "'s group";
    } else {
      EXPECT_TRUE(panel.Drawn(row.panel.label)) << name;
    }
  }
  // The settings that are no row, in the places the rows leave them.
  const std::vector<std::pair<std::string, std::string>> own_after = {
      {"Board house", "Trace width (mm)"},       {"Finishing", "Pull traces tight"},
      {"Exact obstacle shapes", "Broad phase"},  {"Broad phase", "Commit with violations"},
      {"Commit with violations", "Ignore net classes"}, {"Ignore net classes", "Ignore custom rules"},
      {"Ignore custom rules", "Hole clearance (mm)"},   {"Density cell (mm)", "Via-cost ladder (nm)"},
      {"Via-cost ladder (nm)", "Trace events at most"}, {"Trace events at most", "Trace bytes at most"},
      {"Trace bytes at most", "Read the board's rules.lua"}, {"Read the board's rules.lua", "Profile runs"},
      {"Profile runs", "More rule scripts"}};
  for (const auto& [above, below] : own_after) {
    ASSERT_TRUE(panel.Drawn(above) && panel.Drawn(below)) << above << ", " << below;
    EXPECT_LT(panel.Item(above)->rect.y0, panel.Item(below)->rect.y0) << above << " above " << below;
  }
  for (const char* text : {"Settings", "Route on:", "No board rules found; using defaults.",
                           "Poured nets (declared, not routed)", "0 net(s) declared poured.", "Routing setup", "Fanout",
                           "Curved only where the route still validates.",
                           "Each setting is explained in docs/user-guide.md."}) {
    EXPECT_TRUE(panel.Shows(text)) << text;
  }
}

// What a typed number becomes: every input holds it to its row's bounds,
// in 64 bits (a number past 32 bits never wraps), the lengths in whole
// nanometres; only the curve radii take a negative length.
TEST_F(SettingsPanel, TypedNumbersAreHeldToTheirRowsBounds) {
  constexpr std::int64_t kLength = 2147483647;
  struct Case {
    const char* header;  // to open first; empty: none
    const char* item;
    const char* typed;
    std::function<std::int64_t(const app::ProductSettings&)> field;
    std::int64_t stored;
  };
  const auto nm = [](double millimetres) { return app::SettingNanometres(millimetres); };
  const Case cases[] = {
      {"Shove and rip-up", "Blocker rank", "5000", [](auto& s) { return s.rip_up_blocker_rank; }, 1024},
      {"Shove and rip-up", "Blocker rank", "0", [](auto& s) { return s.rip_up_blocker_rank; }, 1},
      {"Advanced search", "Net workers", "65", [](auto& s) { return s.net_workers; }, 64},
      {"Advanced search", "Net workers", "0", [](auto& s) { return s.net_workers; }, 0},
      {"Advanced search", "Seed", "99999999999", [](auto& s) { return static_cast<std::int64_t>(s.seed); },
       2147483647},
      {"", "Finer-grid retries", "-5", [](auto& s) { return s.fine_grid_retries; }, 0},
      {"", "Finer-grid retries", "9", [](auto& s) { return s.fine_grid_retries; }, 4},
      {"", "Max expansions", "-1", [](auto& s) { return s.maximum_expansions; }, 1},
      {"", "Max expansions", "12345", [](auto& s) { return s.maximum_expansions; }, 12345},
      {"", "Max expansions", "99999999999", [](auto& s) { return s.maximum_expansions; }, 2147483647},
      {"", "Terminal access rings", "1000", [](auto& s) { return s.maximum_access_rings; }, 32},
      {"", "Attempts at once", "100000", [](auto& s) { return s.attempt_workers; }, 8},
      {"", "Routing passes", "0", [](auto& s) { return s.routing_passes; }, 1},
      {"Advanced search", "Hole clearance (mm)", "-0.5", [](auto& s) { return s.hole_clearance_nm; }, 0},
      {"Advanced search", "Hole clearance (mm)", "1e30", [](auto& s) { return s.hole_clearance_nm; }, kLength},
      {"Advanced search", "Search box margin (mm)", "0.0015", [](auto& s) { return s.search_box_margin_nm; }, 1500},
      {"Runs", "Trace events at most", "-3", [](auto& s) { return s.trace_max_events; }, 0},
      {"", "Target radius (mm)", "-0.25", [](auto& s) { return s.curves.target_radius; }, -250000},
      {"", "Target radius (mm)", "1e30", [](auto& s) { return s.curves.target_radius; }, kLength},
      {"", "Trace width (mm)", "-5", [nm](auto& s) { return nm(s.trace_width_mm); }, 1},
      {"", "Trace width (mm)", "0.3", [nm](auto& s) { return nm(s.trace_width_mm); }, 300000},
      {"", "Via drill (mm)", "1e30", [nm](auto& s) { return nm(s.via_drill_mm); }, kLength},
      {"", "Via cost (mm)", "-10", [nm](auto& s) { return nm(s.via_cost_mm); }, 1},
      {"", "Via cost (mm)", "2.5", [nm](auto& s) { return nm(s.via_cost_mm); }, 2500000},
  };
  for (const Case& c : cases) {
    BoardCanvas canvas;
    Open(canvas);
    canvas.Settings().curves.mode = routing::CurveMode::PreferCurves;
    // Away from what the cases store, so that no case holds by itself.
    canvas.Settings().rip_up_blocker_rank = 7;
    canvas.Settings().net_workers = 5;
    canvas.Settings().hole_clearance_nm = 123;
    canvas.Settings().fine_grid_retries = 2;
    PanelDriver panel(canvas);
    if (*c.header != '\0') panel.Click(c.header);
    panel.TypeInto(c.item, c.typed);
    EXPECT_EQ(c.field(canvas.Settings()), c.stored) << c.item << " typed " << c.typed;
  }
}

// At the inspector's first width (340 pixels) every control's label shows
// whole: none runs past the edge of the panel it is drawn in. An item is
// noted at its field; its label follows the field.
TEST_F(SettingsPanel, EveryLabelShowsWholeAtTheInspectorsFirstWidth) {
  BoardCanvas canvas;
  Open(canvas);
  ASSERT_EQ(canvas.Settings().view.inspector_width, 340.0F);
  canvas.Settings().curves.mode = routing::CurveMode::PreferCurves;
  PanelDriver panel(canvas);
  panel.OpenHeaders();
  // Each label, and whether its number has step buttons between its field and it.
  std::vector<std::pair<std::string, bool>> labels = {
      {"Board house", false},         {"Finishing", false},          {"Broad phase", false},
      {"Via-cost ladder (nm)", false}, {"Trace events at most", true}, {"Trace bytes at most", true},
      {"More rule scripts", false}};
  for (const RoutingSetting& row : app::RoutingSettings()) {
    const PanelControl control = row.panel.control;
    if (control != PanelControl::Checkbox && control != PanelControl::InGroup && !row.panel.label.empty()) {
      labels.emplace_back(row.panel.label, control == PanelControl::Integer || control == PanelControl::Clamped);
    }
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  for (const auto& [label, stepped] : labels) {
    panel.Run("show " + label + "\nframes 1\n");
    const NotedItem* item = panel.Item(label);
    ASSERT_NE(item, nullptr) << label;
    const float buttons = stepped ? 2.0F * (ImGui::GetFrameHeight() + style.ItemInnerSpacing.x) : 0.0F;
    const float label_end = item->rect.x1 + buttons + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label.c_str()).x;
    EXPECT_LE(label_end, item->clip.x1) << label << " runs past the panel's edge";
  }
}

// A seed beyond the input's 32 bits (from settings.txt) shows as the top of
// its bounds and stays what it is until the user types another.
TEST_F(SettingsPanel, ASeedBeyondItsBoundsShowsTheBoundAndIsKeptUntilEdited) {
  BoardCanvas canvas;
  Open(canvas);
  canvas.Settings().seed = 3000000000ULL;
  PanelDriver panel(canvas);
  panel.Click("Advanced search");
  panel.Run("show Seed\nclick Seed\nframes 1\n");
  const ImGuiInputTextState& editing = GImGui->InputTextState;
  EXPECT_STREQ(editing.InitialTextA.Data, "2147483647");
  EXPECT_EQ(canvas.Settings().seed, 3000000000ULL);
  panel.Run("type 17\nkey enter\nframes 1\n");
  EXPECT_EQ(canvas.Settings().seed, 17U);
}

// "BGA fanout" writes three settings: dogbones and escape rings both set
// the fanout, and no fanout clears all three.
TEST_F(SettingsPanel, TheBgaComboSetsAndClearsItsThreeSettings) {
  BoardCanvas canvas;
  Open(canvas);
  canvas.Settings().escape_bga = true;
  PanelDriver panel(canvas);
  panel.Run("show BGA fanout\nclick BGA fanout\nframes 1\nclick BGA: dogbones\nframes 1\n");
  const app::ProductSettings& s = canvas.Settings();
  EXPECT_TRUE(s.fanout_bga && !s.escape_bga && s.bga_dogbone);
  panel.Run("show BGA fanout\nclick BGA fanout\nframes 1\nclick BGA: escape rings\nframes 1\n");
  EXPECT_TRUE(s.fanout_bga && s.escape_bga && !s.bga_dogbone);
  canvas.Settings().bga_dogbone = true;
  panel.Run("show BGA fanout\nclick BGA fanout\nframes 1\nclick No BGA fanout\nframes 1\n");
  EXPECT_FALSE(s.fanout_bga || s.escape_bga || s.bga_dogbone);
}

// The poured-net filter is an exact substring test, and net 0 is never
// listed; the count says how many nets are declared poured.
TEST_F(SettingsPanel, ThePouredNetFilterIsCaseSensitiveAndNeverListsNetZero) {
  board_ = BoardWithNets({{"N1", "+3V3"}, {"N2", "GND"}, {"N3", "P+3"}, {"N4", "+5V"}});
  struct Case {
    const char* filter;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"", {"+3V3", "GND", "P+3", "+5V"}},
      {"+3", {"+3V3", "P+3"}},
      {"gnd", {}},
      {"GND", {"GND"}},
      {"+3V33", {}},
  };
  BoardCanvas canvas;
  Open(canvas);
  PanelDriver panel(canvas);
  for (const Case& c : cases) {
    std::memset(canvas.poured_filter.data(), 0, canvas.poured_filter.size());
    std::memcpy(canvas.poured_filter.data(), c.filter, std::strlen(c.filter));
    panel.Frame();
    std::vector<std::string> listed;
    for (const NotedItem& item : LastFrameItems()) {
      if (item.id.find("##poured-") != std::string::npos && item.id != "##poured-filter") listed.push_back(item.label);
    }
    EXPECT_EQ(listed, c.listed) << "filter " << c.filter;
    EXPECT_FALSE(panel.Drawn("##poured-0")) << "filter " << c.filter;
  }
  ASSERT_EQ(canvas.Settings().poured_nets.size(), canvas.product_state.BoardData().nets.size());
  std::memset(canvas.poured_filter.data(), 0, canvas.poured_filter.size());
  panel.Frame();
  panel.Run("show P+3##poured-3\nclick P+3##poured-3\nframes 1\n");
  EXPECT_EQ(canvas.Settings().poured_nets[3], 1);
  EXPECT_TRUE(panel.Shows("1 net(s) declared poured.")) << PanelDriver::Text();

  // Typed, the filter lists the same.
  std::memset(canvas.poured_filter.data(), 0, canvas.poured_filter.size());
  panel.TypeInto("##poured-filter", "+3");
  EXPECT_STREQ(canvas.poured_filter.data(), "+3");
  EXPECT_TRUE(panel.Drawn("+3V3##poured-1"));
  EXPECT_FALSE(panel.Drawn("GND##poured-2"));
}

// A board with other counts gets new flags: every layer routed, no net poured.
TEST_F(SettingsPanel, TheLayerAndNetFlagsFollowTheOpenBoard) {
  BoardCanvas canvas;
  Open(canvas);
  canvas.Settings().route_layers = {0};
  canvas.Settings().poured_nets = {1, 1};
  PanelDriver panel(canvas);
  EXPECT_EQ(canvas.Settings().route_layers, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(canvas.Settings().poured_nets, std::vector<std::uint8_t>(5, 0));
  ASSERT_TRUE(panel.Drawn("F.Cu##route-layer-0"));
  ASSERT_TRUE(panel.Drawn("B.Cu##route-layer-1"));
  // Both fit beside the text at the panel's width.
  EXPECT_EQ(panel.Item("F.Cu##route-layer-0")->rect.y0, panel.Item("B.Cu##route-layer-1")->rect.y0);
  panel.Click("B.Cu##route-layer-1");
  EXPECT_EQ(canvas.Settings().route_layers, (std::vector<std::uint8_t>{1, 0}));
}

// A Specctra design states its own track, clearance and via: they are said,
// not edited; only the drill is the user's, and curves are not offered.
TEST_F(SettingsPanel, ASpecctraDesignShowsItsOwnValuesAndOffersOnlyTheDrill) {
  const std::filesystem::path design = folder_ / "amp.dsn";
  std::filesystem::copy_file(kTestData / "specctra" / "check_session_design.dsn", design);
  BoardCanvas canvas;
  canvas.Load(design);
  ASSERT_TRUE(canvas.HasBoard()) << canvas.Error();
  canvas.Settings().curves.mode = routing::CurveMode::PreferCurves;
  PanelDriver panel(canvas);
  const app::ProductSettings& s = canvas.Settings();
  char line[160];
  std::snprintf(line, sizeof(line), "From the DSN: track %.3f mm, clearance %.3f mm, via %.3f mm", s.trace_width_mm,
                s.clearance_mm, s.via_diameter_mm);
  EXPECT_TRUE(panel.Shows(line)) << PanelDriver::Text();
  for (const char* hidden : {"Trace width (mm)", "Clearance (mm)", "Via diameter (mm)", "Target radius (mm)",
                             "Minimum radius (mm)"}) {
    EXPECT_FALSE(panel.Drawn(hidden)) << hidden;
  }
  EXPECT_FALSE(panel.Shows("No board rules found"));
  EXPECT_FALSE(panel.Shows("Curved only where the route still validates."));
  ASSERT_TRUE(panel.Drawn("Via drill (mm)"));
  EXPECT_TRUE(panel.Item("Via drill (mm)")->enabled);
  EXPECT_TRUE(panel.Shows("The DSN carries no drill; it is yours to state."));
  const NotedItem* corners = panel.Item("Corners");
  ASSERT_NE(corners, nullptr);
  EXPECT_FALSE(corners->enabled);
  EXPECT_EQ(corners->tooltip, "Turn finished corners into arcs. Native boards only.");
  EXPECT_TRUE(panel.Shows("Not available from a DSN."));
  panel.TypeInto("Via drill (mm)", "0.35");
  EXPECT_EQ(app::SettingNanometres(s.via_drill_mm), 350000);
}

// The check against the chosen board house: green when every minimum is
// met, one red line a finding otherwise, nothing for a house without
// minimums; a name that is no house shows the first and is kept.
TEST_F(SettingsPanel, TheBoardHouseCheckSaysWhatItsMinimumsFind) {
  BoardCanvas canvas;
  Open(canvas);
  canvas.Settings().fabrication_preset = "no such house";
  PanelDriver panel(canvas);
  EXPECT_EQ(canvas.Settings().fabrication_preset, "no such house");
  EXPECT_FALSE(panel.Shows("Every stated minimum is met."));
  EXPECT_FALSE(canvas.fabrication_check.has_value()) << "Manual states no minimum";

  panel.Run("show Board house\nclick Board house\nframes 1\nclick JLCPCB 1-2 layer\nframes 1\n");
  EXPECT_EQ(canvas.Settings().fabrication_preset, "JLCPCB 1-2 layer");
  EXPECT_TRUE(panel.Shows("Every stated minimum is met.")) << PanelDriver::Text();

  canvas.Settings().trace_width_mm = 0.1;
  panel.Frame();
  ASSERT_TRUE(canvas.fabrication_check.has_value());
  ASSERT_EQ(canvas.fabrication_check->report.findings.size(), 1u);
  EXPECT_EQ(canvas.fabrication_check->report.findings[0].code, "FAB_TRACK_TOO_THIN");
  EXPECT_TRUE(panel.Shows(canvas.fabrication_check->report.findings[0].message.substr(0, 20)));
  EXPECT_FALSE(panel.Shows("Every stated minimum is met."));
}

// The check is made again only when its preset, the four values it reads
// or the board's revision changed; a change of the board alone (copper
// adopted from a run) is seen through the revision.
TEST_F(SettingsPanel, TheFabricationCheckIsKeptUntilItsPresetValuesOrBoardChange) {
  BoardCanvas canvas;
  Open(canvas);
  canvas.Settings().fabrication_preset = "JLCPCB 1-2 layer";
  PanelDriver panel(canvas);
  ASSERT_TRUE(canvas.fabrication_check.has_value());
  EXPECT_EQ(canvas.fabrication_check->board_revision, canvas.board_revision);
  // A mark only a kept check still shows.
  const auto mark = [&] {
    canvas.fabrication_check->report.findings = {{"FAB_MARK", "kept from the frame before", 0, 0}};
  };
  const auto kept = [&] {
    panel.Frame();
    return panel.Shows("kept from the frame before");
  };
  mark();
  EXPECT_TRUE(kept()) << "nothing changed";
  mark();
  canvas.Settings().seed = 99;
  EXPECT_TRUE(kept()) << "a setting the check does not read";

  struct Case {
    const char* change;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"trace width", [&] { canvas.Settings().trace_width_mm = 0.3; }},
      {"clearance", [&] { canvas.Settings().clearance_mm = 0.3; }},
      {"via diameter", [&] { canvas.Settings().via_diameter_mm = 0.9; }},
      {"via drill", [&] { canvas.Settings().via_drill_mm = 0.45; }},
      {"preset", [&] { canvas.Settings().fabrication_preset = "Conservative"; }},
      {"revision", [&] { canvas.board_revision = NextBoardRevision(); }},
  };
  for (const Case& c : cases) {
    mark();
    c.make();
    EXPECT_FALSE(kept()) << c.change;
    EXPECT_EQ(canvas.fabrication_check->board_revision, canvas.board_revision) << c.change;
  }

  // Copper thinner than the house makes, adopted from a run: the board's
  // revision rises and the check finds it.
  panel.Frame();
  EXPECT_TRUE(panel.Shows("Every stated minimum is met.")) << PanelDriver::Text();
  ASSERT_TRUE(canvas.AdoptCopper("T 110000000 102000000 130000000 102000000 100000 F.Cu 1\n"));
  panel.Frame();
  ASSERT_EQ(canvas.fabrication_check->report.findings.size(), 1u);
  EXPECT_EQ(canvas.fabrication_check->report.findings[0].code, "FAB_TRACK_TOO_THIN");
}

// Three edits load the rule scripts again at once: each keystroke that
// alters "More rule scripts", and each change of "Ignore net classes" and
// "Read the board's rules.lua"; "Ignore custom rules" loads nothing.
TEST_F(SettingsPanel, RuleScriptsAreLoadedAgainOncePerEditThatChangesThem) {
  BoardCanvas canvas;
  Open(canvas);
  PanelDriver panel(canvas);
  panel.Click("Advanced search");
  panel.Click("Runs");
  std::uint64_t loads = canvas.rule_script_loads;
  const auto loaded = [&] {
    const std::uint64_t more = canvas.rule_script_loads - loads;
    loads = canvas.rule_script_loads;
    return more;
  };
  panel.Run("show More rule scripts\nclick More rule scripts\nframes 2\n");
  EXPECT_EQ(loaded(), 0u) << "clicked, nothing typed";
  panel.Run("type a\nframes 1\ntype b\nframes 1\ntype c\nframes 3\n");
  EXPECT_EQ(canvas.Settings().rule_scripts, "abc");
  EXPECT_EQ(loaded(), 3u);
  panel.Click("Ignore net classes");
  EXPECT_TRUE(canvas.Settings().ignore_net_classes);
  EXPECT_EQ(loaded(), 1u);
  panel.Click("Read the board's rules.lua");
  EXPECT_FALSE(canvas.Settings().use_board_rules);
  EXPECT_EQ(loaded(), 1u);
  panel.Click("Ignore custom rules");
  EXPECT_TRUE(canvas.Settings().ignore_custom_rules);
  EXPECT_EQ(loaded(), 0u);
  // The scripts named are the ones loaded.
  EXPECT_FALSE(canvas.product_state.RuleScriptError().empty());
}

}  // namespace
}  // namespace router::gui
