/*
 * Checks the option list that ClusterArgumentsFor builds from a user's settings, a list of poured
 * nets and a list of excluded layers. Some tests look words up in the list through ValueOf and
 * CountOf, while others hand the whole list to ParseJobCommand or CheckRouteArguments, so that
 * builder and parser cannot drift apart. Each test starts from a default ProductSettings and
 * changes just the fields it is about, so the built-in values are part of what is expected.
 * ContinuationsFor, which works out a number rather than a list, is checked on its own with a
 * table.
 */
#include "cluster/window/cluster_arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/options/job_arguments.h"
#include "app/settings/routing_settings.h"
#include "routing_setting_support.h"

namespace router::cluster {
namespace {

using Arguments = std::vector<std::string>;

// The value that follows the first occurrence of the option; "absent"
// when the option is not sent.
std::string ValueOf(const Arguments& arguments, const std::string& option) {
  // Words are compared whole and without regard to their place, so a value spelled like an option
  // would match too. For a switch that takes no value, the result is simply the next word in the
  // list.
  const auto found = std::find(arguments.begin(), arguments.end(), option);
  if (found == arguments.end()) return "absent";
  return found + 1 == arguments.end() ? "last" : *(found + 1);
}

// Counts values as well as options, which is how "filled-capped" can be counted below.
std::size_t CountOf(const Arguments& arguments, const std::string& word) {
  return static_cast<std::size_t>(std::count(arguments.begin(), arguments.end(), word));
}

std::filesystem::path Board() {
  return std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb";
}

// Every row with a flag, set away from its built-in value, reaches a job
// equal, read back by the agents' own parser; or it says it stays home (or
// that a cluster setting goes in its place), and the list does not change.
TEST(ClusterArguments, EveryRowTravelsToTheJobOrSaysItStaysHome) {
  for (const app::RoutingSetting& row : app::RoutingSettings()) {
    // A row without a flag has no option to send, so there is nothing to follow to the job.
    if (row.flag.empty()) continue;
    const std::string name(row.key.empty() ? row.flag : row.key);
    ASSERT_NE(row.travel, app::ClusterTravel::Unstated) << name << " does not say how it travels to a cluster job";
    app::ProductSettings settings;
    // The value has to differ from the built-in one: with an equal value the last check would pass
    // even if the option were never sent.
    const std::uint64_t value = OtherValue(row);
    row.set(settings, value);
    const Arguments arguments = ClusterArgumentsFor(settings, {}, {});
    const app::JobCommand job = app::ParseJobCommand(Board(), arguments, "");
    ASSERT_EQ(job.refusal, "") << name;
    // For these rows the list must equal the one made from untouched settings, which proves that
    // the changed value leaks into no option at all.
    if (row.travel == app::ClusterTravel::Home || row.travel == app::ClusterTravel::ClusterOwn) {
      EXPECT_EQ(arguments, ClusterArgumentsFor(app::ProductSettings{}, {}, {})) << name << " stays home";
      continue;
    }
    // Compares through the row's own get, so a loss on either side, in writing the option or in
    // reading it back, shows up here.
    EXPECT_EQ(row.get(job.options.settings), value) << name << " at the job";
  }
}

// Sent as the verbs take them: millimetre lengths in whole nanometres,
// words by their names, nanometre lengths and counts unchanged.
TEST(ClusterArguments, ValuesGoInTheFlagsOwnUnits) {
  app::ProductSettings settings;
  // One millimetre is 1,000,000 nm, so 0.5 becomes 500000 and the via cost of 10 becomes 10000000.
  settings.grid_step_mm = 0.5;
  settings.trace_width_mm = 0.25;
  settings.via_drill_mm = 0.4;
  settings.via_cost_mm = 10;
  settings.net_order = routing::TreeNetOrder::ShortestFirst;
  settings.topological_crossing_cost_nm = 123456;
  settings.seed = 7;
  const Arguments arguments = ClusterArgumentsFor(settings, {}, {});
  EXPECT_EQ(ValueOf(arguments, "--grid-step"), "500000");
  EXPECT_EQ(ValueOf(arguments, "--trace-width"), "250000");
  EXPECT_EQ(ValueOf(arguments, "--via-drill"), "400000");
  EXPECT_EQ(ValueOf(arguments, "--via-cost"), "10000000");
  EXPECT_EQ(ValueOf(arguments, "--net-order"), "shortest-first");
  EXPECT_EQ(ValueOf(arguments, "--topological-crossing-cost"), "123456");
  EXPECT_EQ(ValueOf(arguments, "--seed"), "7");
  // Nothing above sets these last three; they are sent for settings left at their built-in values.
  EXPECT_EQ(CountOf(arguments, "--style"), 1U);
  EXPECT_EQ(CountOf(arguments, "--no-poured-from-zones"), 1U);
  EXPECT_EQ(ValueOf(arguments, "--budget-retry"), "1");
}

// One row of the table below: set changes fresh settings, then the word after option must equal
// value.
struct Case {
  const char* name;
  std::function<void(app::ProductSettings&)> set;
  const char* option;
  const char* value;  // "absent": the option is not sent
};

TEST(ClusterArguments, SettingsBecomeTheirOptionsClampedWhereTheyHaveRanges) {
  // The rows pin down three treatments. Lengths round to the nearest nanometre: 0.1234567 mm is
  // 123456.7 nm, sent as 123457. Counts with a range are pulled to its nearer end: passes 0 and 40
  // become 1 and 32. A few settings, such as the seed and the hole clearance, send no option at 0.
  const std::vector<Case> cases = {
      {"rounded length", [](app::ProductSettings& s) { s.grid_step_mm = 0.1234567; }, "--grid-step", "123457"},
      // A negative value goes as it stands, for the agents' parser to refuse.
      {"negative length", [](app::ProductSettings& s) { s.grid_step_mm = -0.5; }, "--grid-step", "-500000"},
      {"negative count", [](app::ProductSettings& s) { s.maximum_access_rings = -1; }, "--access-rings", "-1"},
      {"seed 0", [](app::ProductSettings& s) { s.seed = 0; }, "--seed", "absent"},
      {"passes 0", [](app::ProductSettings& s) { s.routing_passes = 0; }, "--passes", "1"},
      {"passes 40", [](app::ProductSettings& s) { s.routing_passes = 40; }, "--passes", "32"},
      {"iterations 0", [](app::ProductSettings& s) { s.topological_iterations = 0; }, "--topological-iterations", "1"},
      {"iterations 100", [](app::ProductSettings& s) { s.topological_iterations = 100; }, "--topological-iterations",
       "64"},
      {"any angle", [](app::ProductSettings& s) { s.angle_policy = routing::AnglePolicy::AnyAngle; }, "--angle-policy",
       "any"},
      {"octilinear", [](app::ProductSettings& s) { s.angle_policy = routing::AnglePolicy::Octilinear; },
       "--angle-policy", "octilinear"},
      {"box obstacles", [](app::ProductSettings& s) { s.exact_obstacle_shapes = false; }, "--obstacle-model", "box"},
      {"no hole clearance", [](app::ProductSettings& s) { s.hole_clearance_nm = 0; }, "--hole-clearance", "absent"},
      {"hole clearance", [](app::ProductSettings& s) { s.hole_clearance_nm = 150000; }, "--hole-clearance", "150000"},
      {"no margin", [](app::ProductSettings& s) { s.search_box_margin_nm = 0; }, "--search-box-margin", "absent"},
      {"whole-net limit",
       [](app::ProductSettings& s) {
         // Rip-up is switched on explicitly in these rows because its options are left out when it
         // is off, as the last row shows.
         s.cluster.rip_up = true;
         s.rip_up_whole_net_limit = 5000000;
       },
       "--rip-up-whole-net-limit", "1000000"},
      {"capacity 0",
       [](app::ProductSettings& s) {
         s.cluster.rip_up = true;
         s.cluster.rip_up_capacity = 0;
       },
       "--rip-up-queue-capacity", "1"},
      {"workers 0",
       [](app::ProductSettings& s) {
         // Here 0 is a value of its own and is sent, unlike a deepening of 0, which drops its
         // option.
         s.cluster.rip_up = true;
         s.rip_up_workers = 0;
       },
       "--rip-up-workers", "0"},
      // Held whole, never cut to 32 bits first (2^32 + 5 would be 5).
      {"rank beyond 32 bits",
       [](app::ProductSettings& s) {
         // The number is 4294967301. Cut to 32 bits it would be 5, which lies within the range and
         // would go out unnoticed; held whole, it is brought down to 1024.
         s.cluster.rip_up = true;
         s.rip_up_blocker_rank = (std::int64_t{1} << 32) + 5;
       },
       "--rip-up-blocker-rank", "1024"},
      {"deepening beyond its bounds",
       [](app::ProductSettings& s) {
         s.cluster.rip_up = true;
         s.rip_up_deepening = 20;
       },
       "--rip-up-deepening", "8"},
      {"deepening 0",
       [](app::ProductSettings& s) {
         s.cluster.rip_up = true;
         s.rip_up_deepening = 0;
       },
       "--rip-up-deepening", "absent"},
      {"rip-up off",
       [](app::ProductSettings& s) {
         s.cluster.rip_up = false;
         // A worker count other than 0 shows that the switch alone decides, whatever the other
         // rip-up settings hold.
         s.rip_up_workers = 3;
       },
       "--rip-up-workers", "absent"},
  };
  for (const Case& c : cases) {
    app::ProductSettings settings;
    c.set(settings);
    const Arguments arguments = ClusterArgumentsFor(settings, {}, {});
    EXPECT_EQ(ValueOf(arguments, c.option), c.value) << c.name;
    // ValueOf sees just the first occurrence, so a second one with another value would otherwise
    // go unnoticed.
    EXPECT_LE(CountOf(arguments, c.option), 1U) << c.name;
  }
}

TEST(ClusterArguments, ChoicesBetweenOptionsSendOneOfThem) {
  app::ProductSettings spread;
  // Both switches are on, and the across-portals option replaces the plain one; the "no" form must
  // not appear either, as it would contradict the choice.
  spread.spread_vias_across_portals = true;
  spread.spread_layer_change_vias = true;
  const Arguments portals = ClusterArgumentsFor(spread, {}, {});
  EXPECT_EQ(CountOf(portals, "--spread-layer-change-vias-across-portals"), 1U);
  EXPECT_EQ(CountOf(portals, "--spread-layer-change-vias"), 0U);
  EXPECT_EQ(CountOf(portals, "--no-spread-layer-change-vias"), 0U);

  app::ProductSettings bga;
  bga.bga_dogbone = true;
  bga.escape_bga = true;
  const Arguments dogbone = ClusterArgumentsFor(bga, {}, {});
  EXPECT_EQ(CountOf(dogbone, "--bga-dogbone"), 1U);
  EXPECT_EQ(CountOf(dogbone, "--escape-bga"), 0U);
  const Arguments none = ClusterArgumentsFor(app::ProductSettings{}, {}, {});
  for (const char* option : {"--bga-dogbone", "--escape-bga", "--fanout-bga", "--poured", "--no-route-layer",
                             "--rip-up-completion"}) {
    // The std::string makes this a comparison of text; two plain char pointers would be compared
    // by address.
    EXPECT_EQ(CountOf(none, option), option == std::string("--rip-up-completion") ? 1U : 0U) << option;
  }

  // The routing setting and the cluster's own escape setting each add an --escape-bga, and each
  // brings the via-in-pad words with it, so the counts are 2 and not 1.
  app::ProductSettings escape;
  escape.escape_bga = true;
  escape.cluster.bga_escape = true;
  escape.via_in_pad.mode = 1;
  const Arguments twice = ClusterArgumentsFor(escape, {}, {});
  EXPECT_EQ(CountOf(twice, "--escape-bga"), 2U);
  EXPECT_EQ(CountOf(twice, "--via-in-pad"), 2U);
  EXPECT_EQ(CountOf(twice, "filled-capped"), 2U);

  app::ProductSettings off;
  off.cluster.rip_up = false;
  const Arguments without = ClusterArgumentsFor(off, {}, {});
  EXPECT_TRUE(std::none_of(without.begin(), without.end(),
                           [](const std::string& word) { return word.starts_with("--rip-up") ||
                                                                word.starts_with("--no-rip-up"); }));
}

TEST(ClusterArguments, PouredNetsAndExcludedLayersGoInListOrderAtTheEndOfTheRoutingOptions) {
  app::ProductSettings settings;
  // With rip-up off, the poured and layer options are the last words of the list, so they can be
  // compared as its tail.
  settings.cluster.rip_up = false;
  const Arguments arguments = ClusterArgumentsFor(settings, {"GND", "VCC"}, {"In1.Cu"});
  // Two nets and one layer make three pairs, hence six words.
  const Arguments tail(arguments.end() - 6, arguments.end());
  EXPECT_EQ(tail, (Arguments{"--poured", "GND", "--poured", "VCC", "--no-route-layer", "In1.Cu"}));
}

TEST(ClusterArguments, ContinuationsShareTheAgentsOutOverTheKeptBoards) {
  struct Row {
    std::int32_t continuations, keep, agents, expected;
  };
  // A count of 0 means it is worked out: agents divided by kept boards, rounded up, so 5 over 2
  // gives 3. The result is at least 1 even with no agents, and keeping 0 boards counts as keeping
  // 1. A count that is set, such as 6, stands whatever the agents.
  for (const Row row : {Row{0, 2, 5, 3}, Row{0, 2, 0, 1}, Row{0, 0, 4, 4}, Row{6, 2, 1, 6}, Row{0, 3, 3, 1}}) {
    app::ClusterSettings cluster;
    cluster.continuations = row.continuations;
    cluster.keep = row.keep;
    EXPECT_EQ(ContinuationsFor(cluster, row.agents), row.expected)
        << row.continuations << " " << row.keep << " " << row.agents;
  }
}

// Every option the list can hold is one the agents' parser takes: the list
// with every switch in its other position, and every optional option sent.
TEST(ClusterArguments, TheBoardVerbsAcceptEveryListTheSettingsCanMake) {
  const std::filesystem::path board = Board();
  app::ProductSettings flipped;
  // Each switch is inverted rather than set to true, so the list stays right whichever way a
  // built-in value points.
  for (bool* flag : {&flipped.diagonal_search, &flipped.pattern_routing, &flipped.minimise_vias,
                     &flipped.reserve_last_exits, &flipped.allow_vias_on_pads, &flipped.smd_neck_either_end,
                     &flipped.final_45_pass, &flipped.hand_over_residue, &flipped.shove, &flipped.exact_obstacle_shapes,
                     &flipped.ignore_net_classes, &flipped.ignore_custom_rules, &flipped.commit_with_violations,
                     &flipped.fanout_poured, &flipped.fanout_fine_pitch, &flipped.join_net_copper,
                     &flipped.join_package_pins, &flipped.legality_cache, &flipped.cross_surface_pads,
                     &flipped.gap_capacity_per_layer, &flipped.fewest_vias_first, &flipped.spread_layer_change_vias,
                     &flipped.widen_via_hops, &flipped.shove_moves_vias, &flipped.length_report,
                     &flipped.whole_board_validation, &flipped.check_scoped_validation, &flipped.rip_up_history,
                     &flipped.rip_up_local_runs, &flipped.rip_up_cut_runs, &flipped.rip_up_clear_terminals,
                     &flipped.rip_up_path_cut, &flipped.rip_up_joint}) {
    *flag = !*flag;
  }
  // Values other than 0 are needed here, since several of these options are left out at 0 and
  // would then never reach the parser.
  flipped.seed = 3;
  flipped.escape_bga = true;
  flipped.hole_clearance_nm = 100000;
  flipped.edge_clearance_nm = 100000;
  flipped.escape_via_cost_nm = 100000;
  flipped.history_cost_nm = 100000;
  flipped.search_box_margin_nm = 100000;
  flipped.via_in_pad.mode = 1;
  flipped.rip_up_deepening = 2;
  flipped.rip_up_whole_net_limit = 10;
  flipped.cluster.bga_escape = true;
  // Options that replace one another cannot share one list: the dogbone would hide the escape set
  // above. They get settings of their own, as do the two angle policies.
  app::ProductSettings portals;
  portals.spread_vias_across_portals = true;
  portals.bga_dogbone = true;
  portals.angle_policy = routing::AnglePolicy::AnyAngle;
  app::ProductSettings fanout;
  fanout.fanout_bga = true;
  fanout.cluster.rip_up = false;
  fanout.angle_policy = routing::AnglePolicy::Octilinear;
  const app::ProductSettings defaults;
  for (const app::ProductSettings* settings :
       std::vector<const app::ProductSettings*>{&defaults, &flipped, &portals, &fanout}) {
    // An empty answer means the parser took the whole list; otherwise its text appears in the
    // failure message.
    EXPECT_EQ(app::CheckRouteArguments(board, ClusterArgumentsFor(*settings, {"GND"}, {})), "");
  }
}

}  // namespace
}  // namespace router::cluster
