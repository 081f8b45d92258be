/*
 * Checks that words typed after --route-board end up in the settings the route uses. The fixture
 * carries them along one path: parse the words, copy the parsed settings into a ProductState, load
 * the board, then apply the options to it. The tests compare the settings left at the end, or the
 * options built from them, with what was typed, with the built-in values, with the project file
 * beside the board and with the combined verb's own path. Errors of the apply step gather in one
 * stream for the length of a test, so a test that compares the whole text must mind what earlier
 * calls left there.
 */
#include "app/verbs/route_board_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "app/runs/combined_flags.h"
#include "app/settings/routing_settings.h"
#include "product_state_support.h"

namespace router::app {
namespace {

// Options() only parses, and Applied() goes on to run the result against a freshly read board.
// Each Applied() call builds its own ProductState, so settings do not carry over from one call to
// the next; files written to the folder and the text in err_ do.
class RouteBoardSettingsTest : public BoardFolderTest {
 protected:
  [[nodiscard]] BoardCliOptions Options(std::vector<std::string> more = {}) {
    // The input and output words come first in every command, and a test's own words follow them.
    words_ = {"--route-board", board_path_.string(), "--output", (folder_ / "amp-routed.kicad_pcb").string()};
    words_.insert(words_.end(), more.begin(), more.end());
    BoardCliOptions options = ParseBoardCommand(CliWords(words_.begin(), words_.end()), "");
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only stand in a function
    // returning void. A refused command therefore fails the test but still returns its options.
    EXPECT_TRUE(options.accepted) << options.refusal_code << ": " << options.refusal_message;
    return options;
  }
  // The settings the options leave on the loaded board; `err` gets the
  // step's error lines.
  [[nodiscard]] ProductSettings Applied(std::vector<std::string> more, bool expect_ok = true) {
    const BoardCliOptions options = Options(std::move(more));
    ProductState state;
    // The parsed settings are in place before the board is loaded, and the apply step then works
    // on that same state. A test that builds its state by hand repeats this order.
    state.Settings() = options.settings;
    state.LoadNative(ReadBoard(), board_path_);
    // With expect_ok false the refusal itself is what is expected, and the settings are returned
    // either way.
    EXPECT_EQ(ApplyRouteBoardSettings(options, state, err_), expect_ok) << err_.str();
    return state.Settings();
  }
  // A member, so the strings outlive the call that parses them; the next Options() call overwrites
  // them.
  std::vector<std::string> words_;
  std::ostringstream err_;
};

TEST_F(RouteBoardSettingsTest, EveryOptionLandsInItsSettingInversionsIncluded) {
  struct Case {
    std::vector<std::string> words;
    std::function<bool(const ProductSettings&)> holds;
    std::string what;
  };
  // Lengths are typed in nanometres, but a setting whose name ends in _mm holds millimetres:
  // 125000 becomes 0.125 and a via cost of 2000000 becomes 2.0. Settings ending in _nm keep the
  // typed number. A switch that turns something off must leave its setting false, so those rows
  // test the negated field.
  const std::vector<Case> cases = {
      {{"--grid-step", "125000"}, [](const ProductSettings& s) { return s.grid_step_mm == 0.125; }, "grid step"},
      {{"--max-expansions", "77"}, [](const ProductSettings& s) { return s.maximum_expansions == 77; }, "expansions"},
      {{"--access-rings", "6"}, [](const ProductSettings& s) { return s.maximum_access_rings == 6; }, "rings"},
      {{"--passes", "3"}, [](const ProductSettings& s) { return s.routing_passes == 3; }, "passes"},
      {{"--net-workers", "5"}, [](const ProductSettings& s) { return s.net_workers == 5; }, "net workers"},
      {{"--no-hand-over-residue"}, [](const ProductSettings& s) { return !s.hand_over_residue; }, "residue"},
      {{"--skip-shove"}, [](const ProductSettings& s) { return !s.shove; }, "shove inverted"},
      {{"--shove"}, [](const ProductSettings& s) { return s.shove; }, "shove"},
      {{"--rip-up-completion"}, [](const ProductSettings& s) { return s.rip_up; }, "rip-up"},
      {{"--rip-up-joint"},
       [](const ProductSettings& s) { return s.rip_up && s.rip_up_joint && s.rip_up_local_runs; },
       "implied rip-up"},
      {{"--no-legality-cache"}, [](const ProductSettings& s) { return !s.legality_cache; }, "legality cache inverted"},
      {{"--ziva"}, [](const ProductSettings& s) { return s.length_report; }, "length report"},
      {{"--skip-ziva"}, [](const ProductSettings& s) { return !s.length_report; }, "length report inverted"},
      {{"--no-diagonal-search"}, [](const ProductSettings& s) { return !s.diagonal_search; }, "diagonal inverted"},
      {{"--per-branch-45-cleanup"}, [](const ProductSettings& s) { return !s.final_45_pass; }, "45 pass inverted"},
      {{"--output-mode", "segments"}, [](const ProductSettings& s) { return s.finish_segments; }, "segments"},
      {{"--output-mode", "arcs"}, [](const ProductSettings& s) { return !s.finish_segments; }, "arcs"},
      {{"--via-cost", "2000000"}, [](const ProductSettings& s) { return s.via_cost_mm == 2.0; }, "via cost"},
      {{"--obstacle-model", "box"}, [](const ProductSettings& s) { return !s.exact_obstacle_shapes; }, "box"},
      {{"--escape-via-cost", "5"}, [](const ProductSettings& s) { return s.escape_via_cost_nm == 5; }, "escape via"},
      {{"--history-cost", "7"}, [](const ProductSettings& s) { return s.history_cost_nm == 7; }, "history"},
      {{}, [](const ProductSettings& s) { return s.history_cost_nm == 0 && s.escape_via_cost_nm == 0; }, "no costs"},
      {{"--rip-up-whole-net-limit", "3"}, [](const ProductSettings& s) { return s.rip_up_whole_net_limit == 3; },
       "whole-net limit"},
      {{"--style", "off"}, [](const ProductSettings& s) { return s.finish_style.empty(); }, "style off"},
      {{"--style", "fillet"}, [](const ProductSettings& s) { return s.finish_style == "fillet"; }, "style"},
      {{"--no-tidy", "--no-merge", "--no-wrap", "--no-taut", "--no-features"},
       [](const ProductSettings& s) {
         return !s.finish_tidy && !s.finish_merge && !s.finish_wrap && !s.finish_taut && !s.finish_features;
       },
       "finishing switches"},
      {{"--seed", "9", "--net-order", "seeded-shuffle", "--tree-gamma", "250"},
       [](const ProductSettings& s) {
         return s.seed == 9 && s.net_order == routing::TreeNetOrder::SeededShuffle && s.prim_dijkstra_gamma == 250;
       },
       "order"},
      {{"--no-minimise-vias", "--allow-vias-on-pads", "--smd-neck-outward-only"},
       [](const ProductSettings& s) { return !s.minimise_vias && s.allow_vias_on_pads && !s.smd_neck_either_end; },
       "vias"},
      {{"--ignore-net-classes", "--ignore-custom-rules"},
       [](const ProductSettings& s) { return s.ignore_net_classes && s.ignore_custom_rules; }, "ignores"},
      {{"--commit-with-violations", "--budget-retry", "4"},
       [](const ProductSettings& s) { return s.commit_with_violations && s.budget_retry == 4; }, "commit"},
      {{"--fab", "Conservative"}, [](const ProductSettings& s) { return s.fabrication_preset == "Conservative"; },
       "fab"},
      {{"--whole-board-validation", "--check-scoped-validation"},
       [](const ProductSettings& s) { return s.whole_board_validation && s.check_scoped_validation; }, "validation"},
      {{"--hole-clearance", "150000", "--edge-clearance", "300000"},
       [](const ProductSettings& s) { return s.hole_clearance_nm == 150000 && s.edge_clearance_nm == 300000; },
       "clearances"},
  };
  // Each row gets a new state, so a switch typed in one row cannot make a later row pass.
  for (const Case& c : cases) {
    const ProductSettings settings = Applied(c.words);
    EXPECT_TRUE(c.holds(settings)) << c.what;
  }
  // A setting the route-board parser does not take still reaches the route.
  BoardCliOptions fixed_vias = Options();
  // Set on the parsed options directly, as there is no word to type for it here. Applied() builds
  // its own options, so its steps are repeated by hand below.
  fixed_vias.settings.shove_moves_vias = false;
  ProductState state;
  state.Settings() = fixed_vias.settings;
  state.LoadNative(ReadBoard(), board_path_);
  ASSERT_TRUE(ApplyRouteBoardSettings(fixed_vias, state, err_));
  EXPECT_FALSE(state.Settings().shove_moves_vias);
  // The via cost not typed stays at the configuration's value.
  EXPECT_EQ(Applied({}).via_cost_mm, ProductSettings{}.via_cost_mm);
}

// The combined verb and a product run take the settings through one copy:
// each row, typed on the command line, lands on the same value both ways.
TEST_F(RouteBoardSettingsTest, CombinedVerbAndProductRunLandEverySettingAlike) {
  for (const RoutingSetting& row : RoutingSettings()) {
    // A row without a target or without a flag cannot be typed, so there is nothing to compare.
    if (row.into == nullptr || row.flag.empty()) continue;
    const std::uint64_t built_in = row.get(ProductSettings{});
    // The value must differ from the built-in one, or the row would pass even if neither path
    // copied it. A switch is flipped. A number goes one up, or to the lowest value that may be
    // typed if that is higher: built-in 0 with a lowest of 5 gives 5. A number already at its
    // highest goes one down, so 10 of 10 gives 9.
    const std::uint64_t value = row.form == SettingForm::Switch ? (built_in == 0 ? 1 : 0)
                                : built_in < row.highest      ? std::max(built_in + 1, row.typed_lowest)
                                                              : built_in - 1;
    std::vector<std::string> more;
    if (row.form == SettingForm::Switch) {
      // For a switch the text is the whole word to type; other forms need the flag and its value
      // as two words.
      more = {FlagValueText(row, value)};
    } else {
      more = {std::string(row.flag), FlagValueText(row, value)};
    }
    if (row.flag == "--shove-moves-vias") continue;  // the combined verb's alone
    const BoardCliOptions options = Options(more);
    ProductState state;
    state.Settings() = options.settings;
    state.LoadNative(ReadBoard(), board_path_);
    ASSERT_TRUE(ApplyRouteBoardSettings(options, state, err_));
    // The product side: the applied settings are turned into routing options, which then get the
    // combined stages.
    const pipeline::CombinedRoutingOptions product = state.CombinedStages(state.NativeRoutingOptions());
    pipeline::CombinedRoutingOptions combined;
    // The combined side starts from default options and takes the flags straight from the command,
    // without passing through the ProductState's settings.
    ASSERT_TRUE(ApplySearchAndStageFlags(options, state.BoardData(), combined, err_));
    EXPECT_EQ(row.landed(product), row.landed(combined)) << row.flag;
    // These two are compared for every row, not just their own, so a flag that disturbs them on
    // one side only shows up here.
    EXPECT_EQ(product.minimise_routed_vias, combined.minimise_routed_vias) << row.flag;
    EXPECT_EQ(product.fanout_grid_arrays, combined.fanout_grid_arrays) << row.flag;
  }
}

TEST_F(RouteBoardSettingsTest, TheProjectsSizeStandsUnlessTypedOrBoardRulesAreIgnored) {
  // The project file stays in the folder for the rest of the test, so every Applied() call below
  // runs beside it.
  Write("amp.kicad_pro", ProjectWithDefaultClass(R"("track_width":0.2,"clearance":0.3)"));
  EXPECT_DOUBLE_EQ(Applied({}).trace_width_mm, 0.2);
  EXPECT_DOUBLE_EQ(Applied({}).clearance_mm, 0.3);
  // A typed size wins over the project's: 250000 nm gives 0.25 mm, not 0.2.
  EXPECT_DOUBLE_EQ(Applied({"--trace-width", "250000"}).trace_width_mm, 0.25);
  EXPECT_DOUBLE_EQ(Applied({"--clearance", "200000"}).clearance_mm, 0.2);
  // With the board rules ignored and no size typed, the built-in values come back rather than the
  // project's 0.2 and 0.3.
  const ProductSettings ignored = Applied({"--ignore-board-rules"});
  EXPECT_DOUBLE_EQ(ignored.trace_width_mm, ProductSettings{}.trace_width_mm);
  EXPECT_DOUBLE_EQ(ignored.clearance_mm, ProductSettings{}.clearance_mm);
  // The via sizes the project does not state come from the command.
  EXPECT_DOUBLE_EQ(Applied({"--via-drill", "300000"}).via_drill_mm, 0.3);
}

TEST_F(RouteBoardSettingsTest, PouredNetsAndRoutedLayersByName) {
  // Zones are kept from marking nets as poured, so GND can only be marked by its name.
  const ProductSettings poured = Applied({"--no-poured-from-zones", "--poured", "GND"});
  const Board board = ReadBoard();
  for (std::size_t i = 0; i < board.nets.size(); ++i) {
    // The flags run parallel to the board's nets, one per index.
    EXPECT_EQ(poured.poured_nets[i], board.nets[i].name == "GND" ? 1 : 0) << board.nets[i].name;
  }
  const ProductSettings layers = Applied({"--no-route-layer", "B.Cu"});
  // One flag per copper layer in board order: the first stays on and B.Cu is off. With no layer
  // named, the list stays empty instead of being filled with ones.
  EXPECT_EQ(layers.route_layers, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_TRUE(Applied({}).route_layers.empty());
  // Checked before the refusals below, while the stream can only hold lines from the calls that
  // succeeded.
  EXPECT_EQ(err_.str(), "");

  (void)Applied({"--poured", "VCC"}, false);
  // The parser accepts the name, since Options() expects acceptance; the refusal comes from the
  // apply step, which has the board's nets to look it up in.
  EXPECT_EQ(err_.str(), "error: CLI_UNKNOWN_POURED_NET: the board carries no net named VCC\n");
  // Applied() does not empty the stream, so without this the next comparison would also see the
  // poured-net line.
  err_.str("");
  (void)Applied({"--no-route-layer", "In1.Cu"}, false);
  EXPECT_EQ(err_.str(), "error: CLI_UNKNOWN_LAYER: --no-route-layer In1.Cu is not a copper layer of the board\n");
}

}  // namespace
}  // namespace router::app
