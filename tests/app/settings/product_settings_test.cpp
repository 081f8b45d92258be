/*
 * Pins down the text form of the product settings: what `ProductSettingsText` writes, what
 * `ReadProductSettingsText` accepts, and how the two undo each other. Most tests build a
 * `ProductSettings`, write or read a text, then judge the result through the members, the
 * rewritten text and the `SettingsLoadReport`. Reading changes a record the caller supplies, so
 * whatever that record held beforehand is part of the input. The helpers `SettingsPairs`,
 * `SettingValueIn`, `WithoutDefaults` and `SameSettingValue` work on the text alone. The tests
 * share no state except the process locale, which the German locale test changes and puts back.
 */
#include "app/settings/product_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "routing/congestion/density_map.h"
#include "outside_judge.h"

namespace router::app {
namespace {

// Splits on '\n' alone, so a '\r' would stay at the end of its line. A final newline adds no empty
// entry: "a\nb\n" gives two lines, which is why the counts below match the written lines exactly.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SettingsText, DefaultRecordWritesEveryKeyInItsFixedOrder) {
  const std::string text = ProductSettingsText(ProductSettings{});
  const std::vector<std::string> lines = LinesOf(text);
  // 139 is three comment lines, one blank, the version line and 134 keys at indices 5 to 138. It
  // has to be an assertion that stops the test, because the fixed indices below would otherwise
  // read past the end. A new key changes this count and the one in `TextValueCannotAddALine`.
  ASSERT_EQ(lines.size(), 139U);
  EXPECT_EQ(lines[0], "# Routing settings for the KiCad autorouter.");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "defaults_version = 3");
  EXPECT_EQ(lines[5], "trace_width_mm = 0.25");
  EXPECT_EQ(lines[138], "view_rules_source = ");
  // `LinesOf` gives the same result with or without a last newline, so the ending is checked on
  // the text itself.
  EXPECT_EQ(text.back(), '\n');
  // A few values whose written form is easy to get wrong.
  for (const std::string expected :
       {"cluster_server = discover", "finish_style = clothoid,fillet", "via_cost_mm = 10",
        "via_in_pad_families = grid,exposed", "net_order = most-terminals-first", "topological_iterations = 12",
        "view_inspector_width = 340", "topological_crossing_cost_nm = 50000000", "curve_mode = off"}) {
    // Looks for the whole line anywhere in the text, so these checks survive a shift in position;
    // the order has its own test below.
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
}

// The keys in the order stored texts hold them, which a new key may only
// follow: the routing table's rows on their lines, the other keys between.
TEST(SettingsText, KeysKeepTheOrderStoredTextsHaveThem) {
  // Holds 134 names, the same number as the default text has keys. Append new keys at the end;
  // inserting or moving one here would accept an order that stored texts do not have.
  const std::vector<std::string> order = {
      "trace_width_mm", "clearance_mm", "via_diameter_mm", "via_drill_mm", "grid_step_mm", "via_cost_mm",
      "maximum_expansions", "maximum_access_rings", "routing_passes", "attempt_workers", "net_workers",
      "fine_grid_retries", "angle_policy", "net_order", "pattern_routing", "cluster_enabled", "cluster_server",
      "cluster_name", "cluster_host_port", "cluster_host_pairing", "cluster_host_paired_only",
      "cluster_host_publish", "cluster_host_on_start", "cluster_host_local_agents", "cluster_host_pin_agents",
      "cluster_variants", "cluster_keep", "cluster_rounds", "cluster_continuations", "cluster_budget_minutes",
      "cluster_rip_up", "cluster_rip_up_depth", "cluster_rip_up_branching", "cluster_rip_up_capacity",
      "cluster_bga_escape", "diagonal_search", "minimise_vias", "allow_vias_on_pads", "smd_neck_either_end",
      "ignore_net_classes", "ignore_custom_rules", "exact_obstacle_shapes", "hand_over_residue",
      "topological_iterations", "relax", "place_at_dead_end", "shove", "broad_phase", "profile_runs",
      "hole_clearance_nm", "edge_clearance_nm", "escape_via_cost_nm", "history_cost_nm", "join_net_copper",
      "join_package_pins", "legality_cache", "fine_grid_retry_expansions", "topological_crossing_cost_nm",
      "cross_surface_pads", "gap_capacity_per_layer", "fewest_vias_first", "spread_layer_change_vias",
      "spread_vias_across_portals", "widen_via_hops", "shove_moves_vias", "length_report", "whole_board_validation",
      "check_scoped_validation", "rip_up_local_runs", "rip_up_whole_net_limit", "rip_up_cut_runs",
      "rip_up_clear_terminals", "rip_up_path_cut", "rip_up_joint", "rip_up_blocker_rank", "rip_up_victim_count",
      "rip_up_queue_depth", "rip_up_queue_branching", "rip_up_queue_capacity", "rip_up_workers", "rip_up_deepening",
      "rip_up_history", "finish_tidy", "finish_merge", "finish_wrap", "finish_segments", "finish_chord_error_nm",
      "finish_fit_tolerance_nm", "density_cell_nm", "variant_via_costs", "trace_max_events", "trace_max_bytes",
      "use_board_rules", "rule_scripts", "fanout_poured", "fanout_bga", "escape_bga", "bga_dogbone",
      "fanout_fine_pitch", "via_in_pad", "via_in_pad_families", "via_fill_drill_min_nm", "via_fill_drill_max_nm",
      "rip_up", "final_45_pass", "fabrication_preset", "prim_dijkstra_gamma", "seed", "curve_mode",
      "curve_strategy", "curve_target_radius_nm", "curve_minimum_radius_nm", "finish_style", "finish_taut",
      "finish_features", "reserve_last_exits", "view_inspector_width", "view_layer", "view_show_airwires",
      "view_show_keepouts", "view_show_density", "view_show_routed", "view_trace_log", "view_trace_level",
      "view_keep_trying", "view_agent_filter", "view_window_x", "view_window_y", "view_window_width",
      "view_window_height", "view_window_maximised", "view_open_folder", "view_rules_zone", "view_rules_source",
  };
  std::vector<std::string> keys;
  for (const auto& [key, value] : SettingsPairs(ProductSettingsText(ProductSettings{}))) {
    // The version line comes out of `SettingsPairs` like a setting, but it describes the text and
    // has no place in the key order.
    if (key != "defaults_version") keys.push_back(key);
  }
  // Must stop the test when keys are missing, since the next line builds a range of `order.size()`
  // elements from `keys.begin()`.
  ASSERT_GE(keys.size(), order.size());
  // Compares only the leading part, so keys appended after the known ones pass while a moved,
  // renamed or removed one fails.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(order.size())), order);
}

// No reader or writer depends on the user's locale: a German one writes
// decimal commas through printf and streams, never through this text.
// tools/deps.sh makes the locale where it is missing.
TEST(SettingsText, NumbersKeepAPointUnderAGermanLocale) {
  // Copied into a string because a later `setlocale` call may overwrite the buffer the returned
  // pointer refers to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // The condition itself switches the C locale: `setlocale` returns null when the locale is not
  // installed, and then a reason is handed over instead of `nullopt`. This has to come before the
  // next statement, as constructing `std::locale` with an unknown name throws.
  QUORVEL_NEED_JUDGE(std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr
                         ? std::optional<std::string>("de_DE.UTF-8 is not installed (bash tools/deps.sh makes it)")
                         : std::nullopt);
  const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.1f", 0.5);
  // A stream takes the global locale when it is constructed, so it must be created after the
  // switch to show the decimal comma.
  std::ostringstream stream;
  stream << 0.5;
  ProductSettings settings;
  // 0.125 and the 340.5 below are exact in binary, so a mismatch in the text points to formatting
  // and not to rounding.
  settings.trace_width_mm = 0.125;
  settings.view.inspector_width = 340.5F;
  const std::string text = ProductSettingsText(settings);
  ProductSettings read;
  // Parsing runs under the German locale too: a number parser that follows the locale would stop
  // at the point in "0.3" and yield 0.
  const SettingsLoadReport report = ReadProductSettingsText("clearance_mm = 0.3\n", read);
  // Both locales are put back before the first expectation, so later tests do not inherit them.
  // The C++ one goes first because `std::locale::global` with a named locale also sets the C
  // locale; the saved C name therefore has the last word.
  std::locale::global(previous);
  std::setlocale(LC_ALL, before.c_str());
  // The locale is live: the C and C++ formatting around the text writes commas.
  EXPECT_STREQ(digits, "0,5");
  EXPECT_EQ(stream.str(), "0,5");
  EXPECT_NE(text.find("trace_width_mm = 0.125\n"), std::string::npos);
  EXPECT_NE(text.find("view_inspector_width = 340.5\n"), std::string::npos);
  EXPECT_TRUE(report.unreadable_lines.empty());
  EXPECT_EQ(read.clearance_mm, 0.3);
}

TEST(SettingsText, ReaderTakesOnlyValuesThatFitTheirKey) {
  struct Case {
    std::string line;
    bool readable;
    std::string written_back;  // the key's line after reading, when readable
  };
  // Several rows sit on a limit: 3000000000 is above the signed 32-bit maximum of 2147483647, 1e39
  // is above the largest `float` (about 3.4e38), 18446744073709551615 is the largest 64-bit seed,
  // and 64 is the last iteration count accepted. A blank value is refused for a number, is an
  // empty list for the families, and means "discover" for the server. Refused lines are written
  // here without outer blanks because the report holds them trimmed.
  const Case cases[] = {
      {"angle_policy = any", true, "angle_policy = any"},
      {"angle_policy = any-angle", false, ""},
      {"pattern_routing = Yes", false, ""},
      {"pattern_routing = true", true, "pattern_routing = yes"},
      {"pattern_routing = 1", true, "pattern_routing = yes"},
      {"maximum_expansions = +12", true, "maximum_expansions = 12"},
      {"maximum_expansions = 12abc", false, ""},
      {"maximum_expansions = 3000000000", false, ""},
      {"maximum_expansions =", false, ""},
      {"hole_clearance_nm = -5", false, ""},
      {"curve_target_radius_nm = -5", true, "curve_target_radius_nm = -5"},
      {"topological_iterations = 0", false, ""},
      {"topological_iterations = 65", false, ""},
      {"topological_iterations = 64", true, "topological_iterations = 64"},
      {"via_in_pad_families = grid, ,chips", true, "via_in_pad_families = grid,chips"},
      {"via_in_pad_families = grid,bga", false, ""},
      {"via_in_pad_families = ", true, "via_in_pad_families = "},
      {"view_inspector_width = wide", false, ""},
      {"view_inspector_width = 2.5e2", true, "view_inspector_width = 250"},
      {"view_inspector_width = 1e39", false, ""},
      {"grid_step_mm = inf", false, ""},
      {"grid_step_mm = 0,5", false, ""},
      {"cluster_server = ", true, "cluster_server = discover"},
      {"broad_phase = gpu", false, ""},
      {"seed = -1", false, ""},
      {"seed = 18446744073709551615", true, "seed = 18446744073709551615"},
      {"net_order = seeded-shuffle", true, "net_order = seeded-shuffle"},
      {"curve_strategy = Tangent", false, ""},
      {"words without an equals sign", false, ""},
  };
  for (const Case& c : cases) {
    ProductSettings settings;
    const std::string before = ProductSettingsText(settings);
    // The current version line keeps migration out of the result. The two leading blanks and the
    // "\r\n" must vanish: "  seed = -1\r\n" is reported as "seed = -1".
    const SettingsLoadReport report = ReadProductSettingsText("defaults_version = 3\n  " + c.line + "\r\n", settings);
    if (c.readable) {
      EXPECT_TRUE(report.unreadable_lines.empty()) << c.line;
      // The newline in front ties the match to the start of a line; without it a short key could
      // match the tail of a longer one, as `rip_up` does in `cluster_rip_up`.
      EXPECT_NE(ProductSettingsText(settings).find("\n" + c.written_back + "\n"), std::string::npos) << c.line;
    } else {
      EXPECT_EQ(report.unreadable_lines, std::vector<std::string>{c.line}) << c.line;
      // Compares the whole record, so a half-applied value is caught as well: "grid,bga" must not
      // leave the list holding just "grid".
      EXPECT_EQ(ProductSettingsText(settings), before) << c.line;
    }
  }
}

// Separates what is skipped silently from what is reported. An indented comment, a line with an
// empty key and unknown keys produce no report; a known key with a value that does not parse does.
TEST(SettingsText, CommentsUnknownKeysAndRepeatedKeys) {
  ProductSettings settings;
  const SettingsLoadReport report = ReadProductSettingsText(
      "defaults_version = 3\n"
      "  # seed = 9\n"
      "= 4\n"
      "colour = blue\n"
      "seed = 5\n"
      "seed = 6\n"
      "seed = six\n"
      "view_show_front = whatever\n",
      settings);
  // The last readable value wins: 5 is replaced by 6, and "six" is refused without disturbing the
  // 6 or resetting it to the default.
  EXPECT_EQ(settings.seed, 6U);
  EXPECT_EQ(report.unreadable_lines, std::vector<std::string>{"seed = six"});
  // `found` stays false although settings were read, so it cannot be used to tell whether a text
  // passed as a string held anything.
  EXPECT_FALSE(report.found);
}

// Every keyed member survives its own text; the members no text carries are
// never touched by reading.
TEST(SettingsText, RecordSurvivesItsOwnText) {
  // Every line of the default text gets a different value.
  ProductSettings changed;
  const ProductSettings defaults;
  // Positional initialisers: the 20 values here and the 18 for `view` follow the member order, so
  // inserting or reordering members shifts values onto their neighbours, often without a compile
  // error.
  changed.cluster = {true,  "host:1", "lab", 9, true, true, true, true, false, true,
                     3,     4,        5,     6, 7,    false, 8,  9,    10,    true};
  changed.view = {1.5F, "B.Cu", false, false, true, false, false, 2, true, 3, 4, 5, 6, 7, true, "boards", 8, "flag"};
  changed.trace_width_mm = 0.1;
  changed.clearance_mm = 0.2;
  changed.via_diameter_mm = 0.6;
  changed.via_drill_mm = 0.3;
  // One digit more than the text keeps, so this member cannot come back unchanged; the expected
  // record is adjusted for it after reading.
  changed.grid_step_mm = 0.1234567;
  changed.maximum_expansions = 7;
  changed.via_cost_mm = 2.5;
  changed.maximum_access_rings = 8;
  changed.routing_passes = 3;
  changed.attempt_workers = 2;
  changed.net_workers = 4;
  changed.angle_policy = routing::AnglePolicy::AnyAngle;
  changed.pattern_routing = true;
  changed.diagonal_search = false;
  changed.fine_grid_retries = 0;
  changed.fabrication_preset = "jlc";
  changed.minimise_vias = false;
  changed.allow_vias_on_pads = true;
  changed.reserve_last_exits = false;
  changed.smd_neck_either_end = false;
  changed.ignore_net_classes = true;
  changed.ignore_custom_rules = true;
  changed.exact_obstacle_shapes = false;
  changed.hand_over_residue = false;
  changed.topological_iterations = 3;
  changed.shove = false;
  changed.rip_up = true;
  changed.relax = true;
  changed.place_at_dead_end = true;
  changed.fanout_poured = true;
  changed.fanout_bga = true;
  changed.escape_bga = true;
  changed.bga_dogbone = true;
  changed.fanout_fine_pitch = true;
  changed.via_in_pad = {1, false, true, true, false, 100, 200};
  changed.broad_phase = "opencl";
  changed.hole_clearance_nm = 1;
  changed.edge_clearance_nm = 2;
  changed.escape_via_cost_nm = 3;
  changed.history_cost_nm = 4;
  changed.join_net_copper = true;
  changed.join_package_pins = true;
  changed.legality_cache = false;
  changed.fine_grid_retry_expansions = 5;
  changed.topological_crossing_cost_nm = 6;
  changed.cross_surface_pads = true;
  changed.gap_capacity_per_layer = true;
  changed.fewest_vias_first = true;
  changed.spread_layer_change_vias = true;
  changed.spread_vias_across_portals = true;
  changed.widen_via_hops = true;
  changed.shove_moves_vias = false;
  changed.length_report = true;
  changed.whole_board_validation = true;
  changed.check_scoped_validation = true;
  changed.rip_up_local_runs = true;
  changed.rip_up_whole_net_limit = 7;
  changed.rip_up_cut_runs = true;
  changed.rip_up_clear_terminals = true;
  changed.rip_up_path_cut = true;
  changed.rip_up_joint = true;
  changed.rip_up_blocker_rank = 8;
  changed.rip_up_victim_count = 9;
  changed.rip_up_queue_depth = 10;
  changed.rip_up_queue_branching = 11;
  changed.rip_up_queue_capacity = 12;
  changed.rip_up_workers = 13;
  changed.rip_up_deepening = 14;
  changed.rip_up_history = false;
  changed.finish_tidy = false;
  changed.finish_merge = false;
  changed.finish_wrap = false;
  changed.finish_segments = true;
  changed.finish_chord_error_nm = 15;
  changed.finish_fit_tolerance_nm = 16;
  changed.density_cell_nm = 17;
  changed.variant_via_costs = "1,2,3";
  changed.trace_max_events = 18;
  changed.trace_max_bytes = 19;
  changed.use_board_rules = false;
  changed.rule_scripts = "a.lua;b.lua";
  changed.profile_runs = true;
  changed.final_45_pass = false;
  changed.net_order = routing::TreeNetOrder::ShortestFirst;
  changed.prim_dijkstra_gamma = 500;
  changed.seed = 42;
  changed.curves.mode = routing::CurveMode::RequireCurves;
  changed.curves.strategy = routing::CurveStrategy::Tangent;
  changed.curves.target_radius = 300000;
  changed.curves.minimum_radius = 50000;
  changed.finish_style = "fillet";
  changed.finish_taut = false;
  changed.finish_features = false;
  // Neither this member nor `poured_nets` has a key. They are set so that the equal line counts
  // below show that they add nothing to the text.
  changed.route_layers = {1, 0};
  changed.poured_nets = {0, 1};

  const std::string written = ProductSettingsText(changed);
  const std::vector<std::string> changed_lines = LinesOf(written);
  const std::vector<std::string> default_lines = LinesOf(ProductSettingsText(defaults));
  // Must hold before the loop, which indexes both lists with one counter.
  ASSERT_EQ(changed_lines.size(), default_lines.size());
  // Starts at 5 because the header and version lines are the same in both texts. A new key whose
  // member is not given a different value above fails here, which keeps the round trip from
  // passing on an untouched default.
  for (std::size_t i = 5; i < changed_lines.size(); ++i) {
    EXPECT_NE(changed_lines[i], default_lines[i]) << "line " << i << " did not change";
  }

  ProductSettings read;
  // Deliberately neither the default record's value nor the {1, 0} in `changed`, so it shows
  // whether reading cleared or replaced it.
  read.route_layers = {1, 1, 1};
  const SettingsLoadReport report = ReadProductSettingsText(written, read);
  EXPECT_TRUE(report.unreadable_lines.empty());
  // Six significant digits are what the text keeps.
  changed.grid_step_mm = 0.123457;
  // From here `changed` serves as the expected result: members without a key take the values
  // `read` had before reading.
  changed.route_layers = {1, 1, 1};
  changed.poured_nets = {};
  EXPECT_EQ(ProductSettingsText(read), ProductSettingsText(changed));
  EXPECT_EQ(read.route_layers, changed.route_layers);
  EXPECT_TRUE(read.poured_nets.empty());
  // The text comparison cannot see this difference, since 0.1234567 and 0.123457 are written
  // alike, so the member is checked directly.
  EXPECT_EQ(read.grid_step_mm, 0.123457);
  // Another member without a key: it keeps its built-in value even though the other curve settings
  // were read.
  EXPECT_EQ(read.curves.minimum_arc_length, 20000);
}

// Copying a record copies the pointer, not the map, and pointer equality compares addresses. The
// second map is built the same way as the first yet compares unequal, and giving it to one copy
// leaves the other's pointer alone.
TEST(SettingsText, CopiesShareTheirReadOnlyObjects) {
  ProductSettings first;
  first.density_map = std::make_shared<const routing::DensityMap>();
  ProductSettings second = first;
  EXPECT_EQ(second.density_map, first.density_map);
  second.density_map = std::make_shared<const routing::DensityMap>();
  EXPECT_NE(second.density_map, first.density_map);
}

// A text value holding a line end cannot add a line of its own: the control
// bytes are dropped, so the value stays on its key's line.
TEST(SettingsText, TextValueCannotAddALine) {
  ProductSettings settings;
  settings.view.layer = "F.Cu\nrule_scripts = evil.lua";
  // Holds a carriage return, a newline and a further control byte, and the forged setting would
  // turn off a switch that is on by default, so a line that slipped through would show in
  // `use_board_rules` below.
  settings.cluster.name = "lab\r\nuse_board_rules = no\x01";
  const std::string text = ProductSettingsText(settings);
  EXPECT_EQ(LinesOf(text).size(), 139U);
  EXPECT_NE(text.find("\nview_layer = F.Curule_scripts = evil.lua\n"), std::string::npos);
  ProductSettings read;
  EXPECT_TRUE(ReadProductSettingsText(text, read).unreadable_lines.empty());
  EXPECT_EQ(read.rule_scripts, "");
  EXPECT_TRUE(read.use_board_rules);
  // The value runs from the first equals sign to the end of the line, so the later " = no" stays
  // part of the name.
  EXPECT_EQ(read.cluster.name, "labuse_board_rules = no");
}

// A text value is read as its written line reads back: the control bytes
// the writer drops are dropped on reading too, so saving never turns a
// value into another.
TEST(SettingsText, TextValuesReadAsTheirSavedLineReadsBack) {
  struct Case {
    std::string line;
    std::string key;
    std::string value;  // the member read
  };
  // The first row gives its length, 16 characters plus the zero byte, because construction from a
  // plain literal would stop at that byte; once it is dropped the value is blank and reads as
  // "discover". The literal "a\x1b" "b" is split so that the b is not taken as a further hex
  // digit. The last row shows that 0x7f is not among the dropped bytes.
  const Case cases[] = {
      {std::string("cluster_server =\0", 17), "cluster_server", "discover"},
      {"cluster_server = \x01 lab:9000\x02", "cluster_server", "lab:9000"},
      {"cluster_name = a\x1b" "b", "cluster_name", "ab"},
      {"finish_style = \x7f", "finish_style", "\x7f"},
  };
  for (const Case& c : cases) {
    ProductSettings read;
    EXPECT_TRUE(ReadProductSettingsText(c.line + "\n", read).unreadable_lines.empty()) << c.key;
    const std::string written = ProductSettingsText(read);
    EXPECT_EQ(SettingValueIn(written, c.key), c.value) << c.key;
    ProductSettings again;
    (void)ReadProductSettingsText(written, again);
    // Catches what the check above cannot: `SettingValueIn` trims, so a blank left in front of
    // "lab:9000" would go unseen there, but would change the text on a second save.
    EXPECT_EQ(ProductSettingsText(again), written) << c.key;
  }
}

// A text from another process may not name files of this machine.
TEST(SettingsText, RemoteTextsDropPathValuedKeys) {
  ProductSettings settings;
  const SettingsLoadReport report = ReadProductSettingsText(
      "defaults_version = 3\nrule_scripts = /etc/x.lua\nview_open_folder = /home\nseed = 4\n", settings,
      TextOrigin::Remote);
  // Path keys in a remote text are dropped without being reported, so a caller cannot learn from
  // the report that they were present. The seed in the same text still takes effect.
  EXPECT_TRUE(report.unreadable_lines.empty());
  EXPECT_EQ(settings.rule_scripts, "");
  EXPECT_EQ(settings.view.open_folder, "");
  EXPECT_EQ(settings.seed, 4U);
}

// A stored "no" that merely repeats an old default gives way to the value in the record passed in,
// which is true for both switches here. `hand_over_residue = no` counts as deliberate from version
// 3, `minimise_vias = no` from version 2.
TEST(SettingsText, OlderTextsAreMigrated) {
  struct Case {
    std::string version_line;
    bool hand_over_residue;
    bool minimise_vias;
  };
  // A text without a version line is treated like version 1, the oldest form.
  const Case cases[] = {
      {"", true, true},
      {"defaults_version = 1\n", true, true},
      {"defaults_version = 2\n", true, false},
      {"defaults_version = 3\n", false, false},
  };
  for (const Case& c : cases) {
    ProductSettings settings;
    settings.seed = 9;  // the base: what a repeated old default gives way to
    const SettingsLoadReport report = ReadProductSettingsText(
        c.version_line + "hand_over_residue = no\nminimise_vias = no\ncluster_keep = 5\nrouting_passes = 2\nbogus\n",
        settings);
    EXPECT_EQ(settings.hand_over_residue, c.hand_over_residue) << c.version_line;
    EXPECT_EQ(settings.minimise_vias, c.minimise_vias) << c.version_line;
    // Migration touches just the affected keys: this value and `routing_passes` are taken as
    // written under all four version lines, and the unreadable line is reported each time.
    EXPECT_EQ(settings.cluster.keep, 5) << c.version_line;
    EXPECT_EQ(settings.routing_passes, 2) << c.version_line;
    EXPECT_EQ(settings.seed, 9U) << c.version_line;
    EXPECT_EQ(report.unreadable_lines, std::vector<std::string>{"bogus"}) << c.version_line;
  }
}

// Equality here is by meaning, not spelling, so a setting written differently from its default
// still counts as the default.
TEST(SettingsText, WithoutDefaultsAndSameValue) {
  const std::string text = ProductSettingsText(ProductSettings{});
  // Even against itself the text keeps its comments, blank line and version line; without the
  // version, a later read would migrate the remaining settings as an old text.
  EXPECT_EQ(WithoutDefaults(text, text),
            "# Routing settings for the KiCad autorouter.\n"
            "# Written by the application. Safe to edit or delete: anything\n"
            "# missing or unreadable falls back to the built-in default.\n"
            "\n"
            "defaults_version = 3\n");
  EXPECT_EQ(WithoutDefaults(text, ""), text);
  // "0.50" matches "0.5" and "true" matches "1", so just the seed line remains. The last line is
  // handled although it has no newline.
  EXPECT_EQ(WithoutDefaults("seed = 1\ngrid_step_mm = 0.50\nshove = true", "seed = 2\ngrid_step_mm = 0.5\nshove = 1"),
            "seed = 1\n");

  struct Case {
    std::string a, b;
    bool same;
  };
  // Values match as equal text, as numbers or as switch words, but both must fit the same reading:
  // "1" equals "yes" as a switch and "1.0" as a number, while "no" and "0.0" share neither. An
  // empty value is not zero.
  const Case cases[] = {{"0.50", "0.5", true}, {"yes", "true", true}, {"1", "yes", true},
                        {"1", "1.0", true},    {"", "0", false},      {"no", "0.0", false},
                        {"abc", "abc", true},  {"abc", "abd", false}};
  for (const Case& c : cases) EXPECT_EQ(SameSettingValue(c.a, c.b), c.same) << c.a << " / " << c.b;
  // With a repeated key this lookup returns the first line, "2 = 3" and not "4", whereas
  // `ReadProductSettingsText` lets the last readable one win. The value is cut at the first equals
  // sign and trimmed.
  EXPECT_EQ(SettingValueIn("a = 1\n b = 2 = 3 \nb = 4\n", "b"), "2 = 3");
  // A missing key gives `nullopt`, which keeps it apart from a key that is present with an empty
  // value.
  EXPECT_EQ(SettingValueIn("a = 1\n", "b"), std::nullopt);
}

}  // namespace
}  // namespace router::app
