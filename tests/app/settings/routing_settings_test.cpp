#include "app/settings/routing_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/settings/app_config.h"
#include "app/options/board_options.h"
#include "app/settings/bundled_config.h"
#include "app/settings/config_routing_save.h"
#include "core/thread_placement.h"
#include "routing_setting_support.h"

namespace router::app {
namespace {

// The words of a board command that sets the row to `value`.
std::vector<std::string> FlagWords(const RoutingSetting& row, std::uint64_t value) {
  // The shove's via switch belongs to the combined route; everything else,
  // the placement switches among them, to --route-board.
  const bool combined = row.flag == "--shove-moves-vias";
  std::vector<std::string> words = {combined ? "--route-combined" : "--route-board", "b.kicad_pcb", "--output",
                                    "o.kicad_pcb"};
  if (row.form == SettingForm::Switch) {
    words.push_back(FlagValueText(row, value));
  } else {
    words.emplace_back(row.flag);
    words.push_back(FlagValueText(row, value));
  }
  return words;
}

std::uint64_t Landed(const RoutingSetting& row, const ProductSettings& settings) {
  pipeline::CombinedRoutingOptions options;
  if (row.stage) {
    ApplyStageSettings(settings, options);
  } else {
    ApplyGridSettings(settings, options);
  }
  return row.landed(options);
}

// Every row round-trips through each surface that spells it: its key in the
// settings text and in config.yml, its flag, and its field of the route's
// options (a field the options hold inverted reads back inverted).
TEST(RoutingSettingsTable, EveryRowRoundTripsThroughKeyFlagAndPipelineField) {
  for (const RoutingSetting& row : RoutingSettings()) {
    const std::string name(row.key.empty() ? row.flag : row.key);
    const std::uint64_t value = OtherValue(row);
    ASSERT_NE(value, row.get(ProductSettings{})) << name << " has no value but its built-in one";

    if (!row.key.empty()) {
      ProductSettings set;
      row.set(set, value);
      const std::string text = ProductSettingsText(set);
      const std::optional<std::string> written = SettingValueIn(text, row.key);
      ASSERT_TRUE(written.has_value()) << name << " is not in the settings text";
      ProductSettings read;
      EXPECT_TRUE(ReadProductSettingsText(text, read).unreadable_lines.empty()) << name;
      EXPECT_EQ(row.get(read), value) << name << " through the settings text";

      AppConfig config;
      std::string error;
      ASSERT_TRUE(AppConfigFromText("version: 1\nrouting:\n  " + name + ": " + YamlValue(*written) + "\n", config,
                                    error))
          << name << ": " << error;
      EXPECT_EQ(row.get(ProductSettingsFromDefaults(config.routing)), value) << name << " through config.yml";
    }

    if (!row.flag.empty()) {
      const std::vector<std::string> words = FlagWords(row, value);
      const BoardCliOptions options = ParseBoardCommand(CliWords(words.begin(), words.end()), "");
      ASSERT_TRUE(options.accepted) << name << ": " << options.refusal_code << ": " << options.refusal_message;
      EXPECT_EQ(row.get(options.settings), value) << name << " through " << row.flag;
      if (value != 0) {
        for (const RoutingSetting& other : RoutingSettings()) {
          if (!other.key.empty() && row.also.find(other.key) != std::string_view::npos) {
            EXPECT_EQ(other.get(options.settings), 1U) << row.flag << " also turns on " << other.key;
          }
        }
      }
    }

    if (row.into != nullptr) {
      ProductSettings settings;
      row.set(settings, value);
      EXPECT_EQ(Landed(row, settings), value) << name << " in the route's options";
    }
  }
}

// A value the configuration holds beyond a row's bounds reaches the route
// held to them, the same on every road.
TEST(RoutingSettingsTable, ValuesBeyondTheBoundsAreHeldToThem) {
  for (const RoutingSetting& row : RoutingSettings()) {
    if (row.into == nullptr || row.form == SettingForm::Switch || row.form == SettingForm::Word) continue;
    // A 32-bit member could not hold a value past the largest bounds.
    if (row.highest >= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) continue;
    ProductSettings settings;
    row.set(settings, row.highest + 1);
    EXPECT_EQ(Landed(row, settings), row.highest) << row.flag;
  }
  ProductSettings none;
  none.maximum_expansions = 0;  // 0 is no search at all: the least budget is 1
  EXPECT_EQ(Landed(*RoutingSettingByKey("maximum_expansions"), none), 1U);
}

// Each row's key stands in config.yml with the row's value as its built-in
// value and the row's meaning (and what 0 means) as its comment.
TEST(RoutingSettingsTable, ConfigYmlSaysWhatEachRowSays) {
  const std::string text(BundledConfigText());
  AppConfig bundled;
  std::string error;
  ASSERT_TRUE(AppConfigFromText(text, bundled, error)) << error;
  const ProductSettings built_in = ProductSettingsFromDefaults(bundled.routing);
  for (const RoutingSetting& row : RoutingSettings()) {
    if (row.key.empty()) continue;
    const std::string head = "\n  " + std::string(row.key) + ": ";
    const std::size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << row.key << " is not in config.yml";
    const std::size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end - at - 1);
    std::string said(row.meaning);
    if (!row.zero.empty()) said += "; 0 is " + std::string(row.zero);
    EXPECT_TRUE(line.ends_with("  # " + said)) << line << "\n  expected the comment: " << said;
    EXPECT_EQ(row.get(built_in), row.get(ProductSettings{})) << row.key << " differs from the built-in default";
  }
}

// A routing key of config.yml is a row of the table, unless it is one of
// the text settings the verbs read whole: a key added without its row fails
// here.
TEST(RoutingSettingsTable, EveryRoutingKeyOfConfigYmlHasItsRow) {
  const std::set<std::string, std::less<>> text_settings = {
      "broad_phase",    "via_in_pad_families", "via_fill_drill_min_nm", "via_fill_drill_max_nm",
      "finish_style",   "profile_runs",        "variant_via_costs",     "trace_max_events",
      "trace_max_bytes", "rule_scripts"};
  AppConfig bundled;
  std::string error;
  ASSERT_TRUE(AppConfigFromText(BundledConfigText(), bundled, error)) << error;
  for (const auto& [key, value] : SettingsPairs(bundled.routing)) {
    if (key == "defaults_version" || text_settings.contains(key)) continue;
    EXPECT_NE(RoutingSettingByKey(key), nullptr) << key << " has no row in the settings table";
  }
}

// One row per setting, flag and switch: a second row would be a second
// spelling of one setting.
TEST(RoutingSettingsTable, KeysAndFlagsAreEachOneRowsAndFoundAgain) {
  std::set<std::string_view> seen;
  for (const RoutingSetting& row : RoutingSettings()) {
    for (const std::string_view name : {row.key, row.flag, row.off_flag}) {
      if (name.empty()) continue;
      EXPECT_TRUE(seen.insert(name).second) << name << " stands in two rows";
    }
    if (!row.key.empty()) {
      EXPECT_EQ(RoutingSettingByKey(row.key), &row);
    }
    if (!row.flag.empty()) {
      EXPECT_EQ(RoutingSettingByFlag(row.flag), &row);
    }
    if (!row.off_flag.empty()) {
      EXPECT_EQ(RoutingSettingByFlag(row.off_flag), &row);
    }
    EXPECT_FALSE(row.meaning.empty()) << row.key;
    EXPECT_LE(row.lowest, row.highest) << row.key;
  }
  EXPECT_EQ(RoutingSettingByFlag("grid_step_mm"), nullptr);
  EXPECT_EQ(RoutingSettingByKey("no_such_setting"), nullptr);
}

// A row with a key has a line of the settings text to itself, within the
// text's keys; stored texts keep their order, so a line is never reused.
TEST(RoutingSettingsTable, EveryKeyedRowHasItsOwnLineOfTheSettingsText) {
  const std::string text = ProductSettingsText(ProductSettings{});
  std::vector<std::string> keys;
  for (const auto& [key, value] : SettingsPairs(text)) {
    if (key != "defaults_version") keys.push_back(key);
  }
  std::set<std::uint32_t> lines;
  for (const RoutingSetting& row : RoutingSettings()) {
    if (row.key.empty()) {
      EXPECT_EQ(row.line, 0U) << row.flag << " is in no text, so it has no line there";
      continue;
    }
    EXPECT_TRUE(lines.insert(row.line).second) << row.key << " shares line " << row.line;
    ASSERT_GE(row.line, 1U) << row.key << " has no line in the settings text";
    ASSERT_LE(row.line, keys.size()) << row.key << "'s line is past the text's end";
    EXPECT_EQ(keys[row.line - 1], row.key) << row.key << " is not on its line";
  }
}

// The settings panel can be drawn as a loop over the rows: each row says
// where it stands (or that it is not drawn), with its label, and nothing
// else stands in its place.
TEST(RoutingSettingsTable, EveryRowSaysHowTheSettingsPanelDrawsIt) {
  std::set<std::pair<PanelSection, std::uint32_t>> places;
  for (const RoutingSetting& row : RoutingSettings()) {
    const std::string name(row.key.empty() ? row.flag : row.key);
    const SettingPanel& panel = row.panel;
    ASSERT_NE(panel.section, PanelSection::Unstated) << name << " does not say where the settings panel draws it";
    if (panel.section == PanelSection::None) continue;
    if (panel.on_dsn != PanelOnDsn::Same || !panel.dsn_note.empty()) {
      EXPECT_EQ(panel.section, PanelSection::BoardValues) << name << ": only the board's values differ on a DSN";
    }
    if (panel.control == PanelControl::InGroup) {
      const RoutingSetting* head = RoutingSettingByKey(row.also);
      ASSERT_NE(head, nullptr) << name << " is drawn by a group that is no row";
      EXPECT_EQ(head->panel.control, PanelControl::GroupCombo) << name;
      EXPECT_EQ(head->panel.place, panel.place) << name;
      continue;
    }
    EXPECT_TRUE(places.insert({panel.section, panel.place}).second) << name << " shares its place";
    EXPECT_FALSE(panel.label.empty()) << name << " has no label";
    const bool combo = panel.control == PanelControl::Combo || panel.control == PanelControl::GroupCombo;
    EXPECT_EQ(combo, !panel.entries.empty()) << name;
    if (panel.control == PanelControl::Combo) {
      EXPECT_EQ(panel.entries.size(), row.words.size()) << name;
    }
    if (panel.control == PanelControl::Millimetres) {
      EXPECT_TRUE(row.key.ends_with("_mm")) << name;
    }
    if (panel.control == PanelControl::Nanometres || panel.control == PanelControl::SignedNanometres) {
      EXPECT_TRUE(row.key.empty() || row.key.ends_with("_nm")) << name << " holds no nanometres";
    }
    if (panel.control == PanelControl::Clamped) {
      const std::uint64_t highest = panel.highest > 0 ? panel.highest : row.highest;
      EXPECT_LE(row.lowest, highest) << name;
      EXPECT_LE(highest, row.highest) << name << " is bounded wider in the panel than anywhere else";
    }
  }
}

// The panel's inputs that may store a negative number (the board's
// lengths, the curve radii, and a whole number before it is held at 0) set
// it through the row and read it back unchanged.
TEST(RoutingSettingsTable, ANegativeValueSetThroughARowReadsBack) {
  for (const RoutingSetting& row : RoutingSettings()) {
    const PanelControl control = row.panel.control;
    if (control != PanelControl::Millimetres && control != PanelControl::SignedNanometres &&
        control != PanelControl::Integer) {
      continue;
    }
    ProductSettings settings;
    SetExact(row, settings, -1500);
    EXPECT_EQ(static_cast<std::int64_t>(row.exact(settings)), -1500) << row.key;
    SetExact(row, settings, 2500);
    EXPECT_EQ(static_cast<std::int64_t>(row.exact(settings)), 2500) << row.key;
  }
}

// Automatic rip-up workers read the same on every surface: the table, the
// configuration's comment and the stage's own field say "automatic, at
// most eight" for 0.
TEST(RoutingSettingsTable, RipUpWorkersZeroIsAutomaticEverywhere) {
  const RoutingSetting& row = *RoutingSettingByKey("rip_up_workers");
  EXPECT_NE(row.zero.find("automatic"), std::string_view::npos);
  EXPECT_NE(row.zero.find("at most eight"), std::string_view::npos);
  ProductSettings settings;
  ASSERT_EQ(settings.rip_up_workers, 0);
  pipeline::CombinedRoutingOptions options;
  options.rip_up_workers = 5;
  ApplyStageSettings(settings, options);
  EXPECT_EQ(options.rip_up_workers, 0U);
}

// The settings' 0 net workers is the machine's own count, as the row says,
// never the engine's 0 (one thread): the route is given the processors the
// calling thread may use, so an agent's slot gives its own.
TEST(RoutingSettingsTable, ZeroNetWorkersAreTheMachinesOwnCount) {
  const RoutingSetting& row = *RoutingSettingByKey("net_workers");
  EXPECT_EQ(row.zero, "the machine's own count");
  struct Case {
    std::int64_t asked;
    std::uint64_t placement;  // the thread's helper threads, 0 for none
    std::int64_t given;
  };
  const auto machine = static_cast<std::int64_t>(std::min<std::uint64_t>(UsableCpuCount(), 64));
  const Case cases[] = {{0, 0, machine}, {0, 3, 3}, {0, 100, 64}, {5, 0, 5}, {5, 3, 5}, {64, 0, 64}};
  for (const Case& c : cases) {
    std::optional<ScopedThreadPlacement> scope;
    if (c.placement != 0) scope.emplace(std::make_shared<const ThreadPlacement>(ThreadPlacement{c.placement, {}}));
    ProductSettings settings;
    settings.net_workers = static_cast<decltype(settings.net_workers)>(c.asked);
    pipeline::CombinedRoutingOptions options;
    ApplyGridSettings(settings, options);
    EXPECT_EQ(options.net_workers, c.given) << c.asked << " asked under " << c.placement;
    EXPECT_EQ(NetWorkersFor(settings), c.given);
  }
  EXPECT_GE(machine, 1);
}

}  // namespace
}  // namespace router::app
