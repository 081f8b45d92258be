/*
 * Checks how the parsed words of a --route-combined command become the settings of a combined
 * route. Parsed turns words into options, and Applied lays them over a set of routing settings for
 * a given board, expecting success and an empty error stream. A table covers the options one row
 * at a time; the later tests cover rules that need more than one input, such as values kept from
 * the caller, poured nets gathered from names and zones, and layer names matched against the
 * stackup. A refused layer is tested without Applied, because that helper treats a refusal as a
 * failure.
 */
#include "app/runs/combined_flags.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace router::app {
namespace {

using Combined = pipeline::CombinedRoutingOptions;

// A refused command is recorded as a failure, but the options are still returned, so the test runs
// on and may report further failures that follow from the first.
BoardCliOptions Parsed(std::vector<std::string_view> more) {
  CliWords words = {"--route-combined", "amp.kicad_pcb"};
  words.insert(words.end(), more.begin(), more.end());
  BoardCliOptions options = ParseBoardCommand(words, "");
  EXPECT_TRUE(options.accepted) << options.refusal_code << ": " << options.refusal_message;
  return options;
}

// Two copper layers and one layer that is not copper. Their order matters, because the layer
// choice is expressed by position among the copper layers: F.Cu is position 0 and B.Cu position 1,
// although their ids are 0 and 31.
Board TwoLayerBoard() {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.nets = {{0, ""}, {1, "GND"}, {2, "VCC"}, {3, "SIG"}};
  return board;
}

// The fill is what makes the zone count as poured. A test that needs an unfilled zone clears fills
// again.
Zone FilledZone(std::string net) {
  Zone zone;
  zone.net_name = std::move(net);
  zone.layers = {"B.Cu"};
  zone.outline = {{0, 0}, {1000, 0}, {1000, 1000}};
  zone.fills = {zone.outline};
  return zone;
}

// Takes the settings by value, so a test can hand in a caller's own values and compare them with
// the result, while the default argument gives each call a fresh set.
Combined Applied(const BoardCliOptions& cli, const Board& board, Combined combined = {}) {
  std::ostringstream err;
  EXPECT_TRUE(ApplySearchAndStageFlags(cli, board, combined, err));
  EXPECT_EQ(err.str(), "");
  return combined;
}

// Each option lands on its setting, the inverted switches inverted.
TEST(SearchAndStageFlags, EveryOptionLandsOnItsSetting) {
  // Pairs the words of a command with a condition on the resulting settings. A new option needs a
  // row here, and a row may check settings that its words do not name.
  struct Case {
    std::vector<std::string_view> words;
    std::function<bool(const Combined&)> holds;
  };
  // Several switches reach further than their name. Asking for dogbones or escapes on grid arrays
  // also turns their fanout on, and --rip-up-only turns rip-up on but shove and length
  // optimisation off. Those rows check the side effects too, so that a change to one switch cannot
  // quietly drop them.
  const std::vector<Case> cases = {
      {{"--grid-step", "125000"}, [](const Combined& c) { return c.grid_step_nm == 125000; }},
      {{"--max-expansions", "777"}, [](const Combined& c) { return c.maximum_expansions == 777; }},
      {{"--access-rings", "6"}, [](const Combined& c) { return c.maximum_access_rings == 6; }},
      {{"--passes", "3"}, [](const Combined& c) { return c.routing_passes == 3; }},
      {{"--attempt-workers", "5"}, [](const Combined& c) { return c.attempt_workers == 5; }},
      {{"--net-workers", "7"}, [](const Combined& c) { return c.net_workers == 7; }},
      {{"--search-box-margin", "900000"}, [](const Combined& c) { return c.search_margin_nm == 900000; }},
      {{"--fine-grid-retries", "4"}, [](const Combined& c) { return c.fine_grid_retries == 4; }},
      {{"--fine-grid-retry-expansions", "99"}, [](const Combined& c) { return c.fine_grid_retry_expansions == 99; }},
      {{"--topological-crossing-cost", "1234"},
       [](const Combined& c) { return c.topological_crossing_cost_nm == 1234; }},
      {{"--budget-retry", "3"}, [](const Combined& c) { return c.retry_multiple == 3; }},
      {{"--topological-iterations", "9"}, [](const Combined& c) { return c.topological_iterations == 9; }},
      {{"--tree-gamma", "500"}, [](const Combined& c) { return c.prim_dijkstra_gamma == 500; }},
      {{"--seed", "42"}, [](const Combined& c) { return c.seed == 42; }},
      {{"--via-cost", "333"}, [](const Combined& c) { return c.via_cost_nm == 333; }},
      {{"--history-cost", "444"}, [](const Combined& c) { return c.history_cost_nm == 444; }},
      {{"--escape-via-cost", "555"}, [](const Combined& c) { return c.escape_via_cost_nm == 555; }},
      {{"--obstacle-model", "exact"}, [](const Combined& c) { return c.exact_obstacle_shapes; }},
      {{"--obstacle-model", "box"}, [](const Combined& c) { return !c.exact_obstacle_shapes; }},
      {{"--rip-up-whole-net-limit", "12"}, [](const Combined& c) { return c.whole_net_limit == 12; }},
      {{"--rip-up-target-net", "3"}, [](const Combined& c) { return c.rip_up_target_net == 3; }},
      {{"--via-in-pad", "filled-capped", "--via-in-pad-families", "leaded,chips", "--via-fill-drill", "150000,300000"},
       [](const Combined& c) {
         // The families typed replace the choice as a whole: leaded and chips are on, and the two
         // not named must be off. The drill pair is read as minimum, then maximum.
         return c.via_in_pad == 1 && !c.via_in_pad_grid_arrays && !c.via_in_pad_exposed_pads &&
                c.via_in_pad_leaded_and_no_lead && c.via_in_pad_chips && c.via_fill_drill_min_nm == 150000 &&
                c.via_fill_drill_max_nm == 300000;
       }},
      {{"--rip-up-blocker-rank", "2", "--rip-up-victim-count", "3", "--rip-up-queue-depth", "4",
        "--rip-up-queue-branching", "5", "--rip-up-queue-capacity", "6", "--rip-up-workers", "7",
        "--rip-up-deepening", "8"},
       [](const Combined& c) {
         // The values run from 2 to 8 with none repeated, so two of these settings swapped by
         // mistake would both fail to match.
         return c.blocker_rank == 2 && c.victim_count == 3 && c.queue_depth == 4 && c.queue_branching == 5 &&
                c.queue_capacity == 6 && c.rip_up_workers == 7 && c.deepening == 8;
       }},
      {{"--pattern-routing"}, [](const Combined& c) { return c.pattern_routing; }},
      // Both via minimisations, the grid stage's and the one after the
      // route, as a product run takes the setting.
      {{"--no-minimize-vias"}, [](const Combined& c) { return !c.minimise_vias && !c.minimise_routed_vias; }},
      {{"--allow-vias-on-pads"}, [](const Combined& c) { return c.allow_vias_on_pads; }},
      {{"--smd-neck-outward-only"}, [](const Combined& c) { return !c.smd_neck_either_end; }},
      {{"--no-reserve-last-exits"}, [](const Combined& c) { return !c.reserve_last_exits; }},
      {{"--join-net-copper"}, [](const Combined& c) { return c.join_net_copper; }},
      {{"--join-package-pins"}, [](const Combined& c) { return c.join_package_pins; }},
      {{"--cross-surface-pads"}, [](const Combined& c) { return c.cross_surface_pads; }},
      {{"--gap-capacity-per-layer"}, [](const Combined& c) { return c.gap_capacity_per_layer; }},
      {{"--fewest-vias-first"}, [](const Combined& c) { return c.fewest_vias_first; }},
      {{"--spread-layer-change-vias-across-portals"},
       [](const Combined& c) { return c.spread_layer_change_vias && c.spread_vias_across_portals; }},
      {{"--widen-via-hops"}, [](const Combined& c) { return c.widen_via_hops; }},
      {{"--fanout-poured"}, [](const Combined& c) { return c.fanout_poured; }},
      {{"--bga-dogbone"},
       [](const Combined& c) { return c.fanout_grid_arrays && c.dogbone_grid_arrays && !c.escape_grid_arrays; }},
      {{"--escape-bga"}, [](const Combined& c) { return c.fanout_grid_arrays && c.escape_grid_arrays; }},
      {{"--fanout-fine-pitch"}, [](const Combined& c) { return c.fanout_fine_pitch; }},
      {{"--commit-with-violations"}, [](const Combined& c) { return c.commit_with_violations; }},
      {{"--rip-up-cut-runs", "--rip-up-clear-terminals", "--rip-up-path-cut", "--rip-up-joint"},
       [](const Combined& c) {
         // Neither local_runs nor rip_up is typed as such; the four switches together must bring
         // them on, since they refine a rip-up that has to run.
         return c.cut_runs && c.clear_terminals && c.path_cut && c.joint && c.local_runs && c.rip_up;
       }},
      {{"--no-rip-up-history"}, [](const Combined& c) { return !c.history; }},
      {{"--check-scoped-validation"}, [](const Combined& c) { return c.check_scoped_validation; }},
      {{"--no-diagonal-search"}, [](const Combined& c) { return !c.diagonal_search; }},
      {{"--no-legality-cache"}, [](const Combined& c) { return !c.legality_cache; }},
      {{"--per-branch-45-cleanup"}, [](const Combined& c) { return !c.final_45_pass; }},
      {{"--skip-shove"}, [](const Combined& c) { return !c.shove; }},
      {{"--shove-fixed-vias"}, [](const Combined& c) { return !c.shove_vias; }},
      {{"--skip-ziva"}, [](const Combined& c) { return !c.optimise_length; }},
      {{"--ziva"}, [](const Combined& c) { return c.optimise_length; }},
      {{"--whole-board-validation"}, [](const Combined& c) { return !c.scoped_validation; }},
      {{"--rip-up-only", "--rip-up-target-net", "2"},
       [](const Combined& c) { return c.rip_up_only && c.rip_up && !c.shove && !c.optimise_length; }},
  };
  const Board board = TwoLayerBoard();
  for (const Case& test : cases) {
    // Every row starts from default settings, so nothing set by one row can make a later one pass.
    const Combined combined = Applied(Parsed(test.words), board);
    // A failure is labelled with the first word of the row, so rows that share a first option are
    // told apart by order alone.
    EXPECT_TRUE(test.holds(combined)) << test.words.front();
  }
  // The defaults' own switches: a plain command keeps the diagonal search,
  // the cache, shove and the final pass on, and routes every layer as the
  // caller set them.
  const Combined plain = Applied(Parsed({}), board);
  EXPECT_TRUE(plain.diagonal_search && plain.legality_cache && plain.shove && plain.final_45_pass);
  EXPECT_TRUE(plain.layers.empty());
}

TEST(SearchAndStageFlags, CostsTheCommandDoesNotHoldKeepTheCallersValues) {
  Combined caller;
  // Odd values that are easy to recognise: if the step overwrote them with a zero or a default,
  // the comparison would show it.
  caller.escape_via_cost_nm = 71;
  caller.history_cost_nm = 72;
  caller.whole_net_limit = 73;
  BoardCliOptions cli = Parsed({});
  // The test proves something only while the parsed command holds no positive value for these
  // three. Should a default become positive, it stops here and does not blame the code that copies
  // the settings.
  ASSERT_FALSE(cli.settings.escape_via_cost_nm > 0 || cli.settings.history_cost_nm > 0 ||
               cli.settings.rip_up_whole_net_limit > 0);
  const Combined combined = Applied(cli, TwoLayerBoard(), caller);
  EXPECT_EQ(combined.escape_via_cost_nm, 71);
  EXPECT_EQ(combined.history_cost_nm, 72);
  EXPECT_EQ(combined.whole_net_limit, 73u);
}

TEST(SearchAndStageFlags, RipUpCompletionNeverHandsItsResidueOver) {
  const Board board = TwoLayerBoard();
  // The two plain forms come first, to show that the switch works in both directions when no
  // rip-up completion is asked for.
  EXPECT_TRUE(Applied(Parsed({"--hand-over-residue"}), board).hand_over_residue);
  EXPECT_FALSE(Applied(Parsed({"--no-hand-over-residue"}), board).hand_over_residue);
  // A rip-up completion overrides the typed switch. Both ways of asking for one are tried, each
  // with --hand-over-residue present, so the false result cannot come from a default.
  EXPECT_FALSE(
      Applied(Parsed({"--rip-up-only", "--rip-up-target-net", "1", "--hand-over-residue"}), board).hand_over_residue);
  EXPECT_FALSE(Applied(Parsed({"--rip-up-completion", "--hand-over-residue"}), board).hand_over_residue);
}

TEST(SearchAndStageFlags, PouredNetsAreTheGivenNamesThenTheFilledZonesNetsEachOnce) {
  Board board = TwoLayerBoard();
  // GND appears twice so that a repeated zone net is tested as well as one that was also typed.
  board.zones = {FilledZone("GND"), FilledZone("VCC"), FilledZone("GND")};
  board.zones.push_back(FilledZone("SIG"));
  board.zones.back().fills.clear();  // an unfilled zone pours nothing
  // The typed SIG and GND come first in the order typed. Of the zones, GND is already listed, VCC
  // is added and the second GND is skipped, which gives SIG, GND, VCC.
  EXPECT_EQ(Applied(Parsed({"--poured", "SIG", "--poured", "GND"}), board).poured_nets,
            (std::vector<std::string>{"SIG", "GND", "VCC"}));
  // With zones switched off the typed name is all that remains, although GND and VCC have filled
  // zones.
  EXPECT_EQ(Applied(Parsed({"--poured", "SIG", "--no-poured-from-zones"}), board).poured_nets,
            (std::vector<std::string>{"SIG"}));
  // With nothing typed the zones alone decide. SIG is missing because its zone has no fill.
  EXPECT_EQ(Applied(Parsed({}), board).poured_nets, (std::vector<std::string>{"GND", "VCC"}));
}

TEST(SearchAndStageFlags, LayersNotRoutedAreNamedExactlyAsTheStackupNamesThem) {
  const Board board = TwoLayerBoard();
  // The result holds one entry for each copper layer in stackup order, 1 for routed and 0 for not.
  // Leaving out B.Cu therefore gives 1, 0, and Edge.Cuts has no entry.
  EXPECT_EQ(Applied(Parsed({"--no-route-layer", "B.Cu"}), board).layers, (std::vector<std::uint8_t>{1, 0}));
  // Leaving out both copper layers is accepted at this step and gives a list of zeros.
  EXPECT_EQ(Applied(Parsed({"--no-route-layer", "F.Cu", "--no-route-layer", "B.Cu"}), board).layers,
            (std::vector<std::uint8_t>{0, 0}));

  // Three ways to miss: the wrong letter case, a layer that exists but is not copper, and a layer
  // that this board does not have. All get the same refusal.
  for (const std::string_view name : {"b.cu", "Edge.Cuts", "In1.Cu"}) {
    Combined combined;
    std::ostringstream err;
    // The valid B.Cu goes first, so the check has to go on past a good name, and the message must
    // quote the second one.
    EXPECT_FALSE(ApplySearchAndStageFlags(Parsed({"--no-route-layer", "B.Cu", "--no-route-layer", name}), board,
                                          combined, err));
    EXPECT_EQ(err.str(),
              "error: CLI_UNKNOWN_LAYER: --no-route-layer " + std::string(name) + " is not a copper layer of the board\n");
  }
}

}  // namespace
}  // namespace router::app
