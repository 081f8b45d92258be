/*
 * Checks how settings and typed words become a BoardCliOptions, and which commands are refused
 * with which code. Settings, built in or read from a defaults text, go straight through
 * OptionsFromDefaults; command words go through Parse into ParseBoardCommand, which reads the
 * typed options over the defaults text. The larger parser tests are tables of commands that
 * ExpectRefusals parses one by one. A refusal comes back as data: accepted is false, a code and
 * message are set, and the fields read so far can still be inspected. The tests share no state,
 * and the board paths are mere names that they never create as files.
 */
#include "app/options/board_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/settings/app_config.h"

namespace router::app {
namespace {

// Lets a test write its command as a brace list and leave out the defaults text. The words are
// views, so their characters must outlive the call; string literals do. The result is returned
// whether or not the command was refused, so callers have to look at accepted or refusal_code
// themselves.
BoardCliOptions Parse(std::vector<std::string_view> words, std::string_view defaults = {}) {
  return ParseBoardCommand(CliWords(words.begin(), words.end()), defaults);
}

// ---------------------------------------------------------------------------
// The option set before any argument

TEST(BoardOptionSet, BuiltInConfigurationGivesTheTabledDefaults) {
  // Goes around the parser on purpose of the case: with no words read, the verb has to stay None
  // and every value below can come from the configuration alone.
  const BoardCliOptions options = OptionsFromDefaults(BuiltInProductSettings());
  EXPECT_EQ(options.verb, BoardVerb::None);
  // The option set is read in whole nanometres while the settings keys for these lengths are in
  // millimetres, so 250000 here is a width of 0.25 mm.
  EXPECT_EQ(TraceWidthNm(options.settings), 250000);
  EXPECT_EQ(ClearanceNm(options.settings), 250000);
  EXPECT_EQ(ViaDiameterNm(options.settings), 800000);
  EXPECT_EQ(ViaDrillNm(options.settings), 400000);
  EXPECT_EQ(GridStepNm(options.settings), 500000);
  // The via price is a length too: 10000000 nm is 10 mm, the same conversion by which via_cost_mm
  // = 2 gives 2000000 in the key table below.
  EXPECT_EQ(ViaCostNm(options.settings), 10000000);
  EXPECT_EQ(options.settings.history_cost_nm, 0);
  EXPECT_EQ(options.settings.escape_via_cost_nm, 0);
  // The styles are compared through their word form, a comma list in which the order counts. An
  // option set with no style reads back as "off".
  EXPECT_EQ(FinishStyleWord(options.settings), "clothoid,fillet");
  EXPECT_EQ(options.settings.angle_policy, routing::AnglePolicy::Orthogonal);
  EXPECT_FALSE(options.settings.length_report);
  // The level is held as a number, although the command line takes a word: "summary" is stored as
  // 1 in the trace test at the end.
  EXPECT_EQ(options.trace_level, 3U);
  EXPECT_EQ(options.stage, "manual");
  EXPECT_EQ(options.state, "best");
  // An option set starts out accepted, so a command stays valid until some check refuses it.
  EXPECT_TRUE(options.accepted);
}

TEST(BoardOptionSet, SettingsAreRoundedSplitAndNegated) {
  ProductSettings settings = BuiltInProductSettings();
  // This width is 123456.5 nm, halfway between two whole values. The expected 123457 shows that
  // the conversion rounds; cutting off the fraction would give 123456.
  settings.trace_width_mm = 0.1234565;
  settings.finish_style = "";
  // The doubled comma leaves a gap between two prices. The gap is dropped, neither refused nor
  // read as a price of 0, so two entries are expected.
  settings.variant_via_costs = "500000,,60000000";
  // Script paths are split at semicolons, not commas, and a gap is dropped here as well: "b.lua"
  // lands at index 1, not 2.
  settings.rule_scripts = "a.lua;;b.lua";
  // The setting and the option field share a name but hold opposite senses: true here must arrive
  // as false. Copying the value straight across would turn the net class switch around.
  settings.ignore_net_classes = true;
  settings.history_cost_nm = 7;
  // A negative count must come out as 0 rings. Converted to an unsigned type without a lower
  // bound, -3 would wrap round to a huge number.
  settings.maximum_access_rings = -3;
  // Unlike the net class switch above, this one keeps its sense, so the pair shows that negation
  // belongs to particular keys and not to switches in general.
  settings.diagonal_search = false;
  const BoardCliOptions options = OptionsFromDefaults(settings);
  EXPECT_EQ(TraceWidthNm(options.settings), 123457);
  EXPECT_EQ(FinishStyleWord(options.settings), "off");
  EXPECT_EQ(options.variant_via_costs, (std::vector<std::uint64_t>{500000, 60000000}));
  // Stops the test when the count is wrong, because the next line indexes the second element and
  // would read past the end of a shorter list.
  ASSERT_EQ(options.rule_scripts.size(), 2U);
  EXPECT_EQ(options.rule_scripts[1], "b.lua");
  EXPECT_FALSE(options.settings.ignore_net_classes);
  EXPECT_EQ(options.settings.history_cost_nm, 7);
  EXPECT_EQ(AccessRings(options.settings), 0U);
  EXPECT_FALSE(options.settings.diagonal_search);
}

// Every settings key the option set takes, each set away from its built-in
// value, reaches its field; the negated ones arrive negated.
TEST(BoardOptionSet, EverySettingsKeyReachesItsField) {
  // Pairs one line of settings text with a predicate on the finished option set. The predicate
  // form lets rows read plain fields, accessors and enum values of different types from one table.
  struct Case {
    std::string line;
    std::function<bool(const BoardCliOptions&)> holds;
  };
  using O = BoardCliOptions;
  // A key lost on the way leaves the built-in value, so its predicate fails; a row that repeated
  // the built-in value would prove nothing. The millimetre rows check the conversion as well:
  // clearance_mm = 0.3 must read back as 300000 nm. Most rows expect the value as written, but
  // ignore_custom_rules = true has to clear the field of the same name. The table is kept by hand,
  // so a new key is covered only once it has a row here.
  const std::vector<Case> cases = {
      {"clearance_mm = 0.3", [](const O& o) { return ClearanceNm(o.settings) == 300000; }},
      {"via_diameter_mm = 0.6", [](const O& o) { return ViaDiameterNm(o.settings) == 600000; }},
      {"via_drill_mm = 0.3", [](const O& o) { return ViaDrillNm(o.settings) == 300000; }},
      {"grid_step_mm = 0.1", [](const O& o) { return GridStepNm(o.settings) == 100000; }},
      {"relax = true", [](const O& o) { return o.settings.relax; }},
      {"place_at_dead_end = true", [](const O& o) { return o.settings.place_at_dead_end; }},
      {"density_cell_nm = 7", [](const O& o) { return o.settings.density_cell_nm == 7; }},
      {"maximum_expansions = 11", [](const O& o) { return o.settings.maximum_expansions == 11; }},
      {"maximum_access_rings = 6", [](const O& o) { return AccessRings(o.settings) == 6U; }},
      {"routing_passes = 3", [](const O& o) { return o.settings.routing_passes == 3; }},
      {"attempt_workers = 2", [](const O& o) { return o.settings.attempt_workers == 2; }},
      {"net_workers = 5", [](const O& o) { return o.settings.net_workers == 5; }},
      {"broad_phase = off", [](const O& o) { return o.settings.broad_phase == "off"; }},
      {"hand_over_residue = false", [](const O& o) { return !o.settings.hand_over_residue; }},
      {"use_board_rules = false", [](const O& o) { return !o.settings.use_board_rules; }},
      {"angle_policy = any", [](const O& o) { return o.settings.angle_policy == routing::AnglePolicy::AnyAngle; }},
      {"pattern_routing = true", [](const O& o) { return o.settings.pattern_routing; }},
      {"diagonal_search = false", [](const O& o) { return !o.settings.diagonal_search; }},
      {"fine_grid_retries = 3", [](const O& o) { return FineGridRetries(o.settings) == 3U; }},
      {"fine_grid_retry_expansions = 9", [](const O& o) { return o.settings.fine_grid_retry_expansions == 9; }},
      {"fewest_vias_first = true", [](const O& o) { return o.settings.fewest_vias_first; }},
      {"minimise_vias = false", [](const O& o) { return !o.settings.minimise_vias; }},
      {"allow_vias_on_pads = true", [](const O& o) { return o.settings.allow_vias_on_pads; }},
      {"via_in_pad = filled-capped", [](const O& o) { return o.settings.via_in_pad.mode == 1; }},
      {"fanout_bga = true", [](const O& o) { return o.settings.fanout_bga; }},
      {"escape_bga = true", [](const O& o) { return o.settings.escape_bga; }},
      {"bga_dogbone = true", [](const O& o) { return o.settings.bga_dogbone; }},
      {"fanout_fine_pitch = true", [](const O& o) { return o.settings.fanout_fine_pitch; }},
      {"legality_cache = false", [](const O& o) { return !o.settings.legality_cache; }},
      {"join_package_pins = true", [](const O& o) { return o.settings.join_package_pins; }},
      {"ignore_custom_rules = true", [](const O& o) { return !o.settings.ignore_custom_rules; }},
      {"smd_neck_either_end = false", [](const O& o) { return !o.settings.smd_neck_either_end; }},
      {"reserve_last_exits = false", [](const O& o) { return !o.settings.reserve_last_exits; }},
      {"via_cost_mm = 2", [](const O& o) { return ViaCostNm(o.settings) == 2000000; }},
      {"escape_via_cost_nm = 5", [](const O& o) { return o.settings.escape_via_cost_nm == 5; }},
      {"join_net_copper = true", [](const O& o) { return o.settings.join_net_copper; }},
      {"exact_obstacle_shapes = false",
       [](const O& o) { return !o.settings.exact_obstacle_shapes; }},
      {"cross_surface_pads = true", [](const O& o) { return o.settings.cross_surface_pads; }},
      {"gap_capacity_per_layer = true", [](const O& o) { return o.settings.gap_capacity_per_layer; }},
      {"topological_crossing_cost_nm = 4", [](const O& o) { return o.settings.topological_crossing_cost_nm == 4; }},
      {"shove = false", [](const O& o) { return !o.settings.shove; }},
      {"shove_moves_vias = false", [](const O& o) { return !o.settings.shove_moves_vias; }},
      {"length_report = true", [](const O& o) { return o.settings.length_report; }},
      {"rip_up = true", [](const O& o) { return o.settings.rip_up; }},
      {"rip_up_local_runs = true", [](const O& o) { return o.settings.rip_up_local_runs; }},
      {"rip_up_whole_net_limit = 3",
       [](const O& o) { return o.settings.rip_up_whole_net_limit == 3; }},
      {"rip_up_cut_runs = true", [](const O& o) { return o.settings.rip_up_cut_runs; }},
      {"rip_up_clear_terminals = true", [](const O& o) { return o.settings.rip_up_clear_terminals; }},
      {"rip_up_path_cut = true", [](const O& o) { return o.settings.rip_up_path_cut; }},
      {"rip_up_joint = true", [](const O& o) { return o.settings.rip_up_joint; }},
      {"rip_up_blocker_rank = 2", [](const O& o) { return o.settings.rip_up_blocker_rank == 2U; }},
      {"rip_up_victim_count = 3", [](const O& o) { return o.settings.rip_up_victim_count == 3U; }},
      {"rip_up_queue_depth = 4", [](const O& o) { return o.settings.rip_up_queue_depth == 4U; }},
      {"rip_up_queue_branching = 5", [](const O& o) { return o.settings.rip_up_queue_branching == 5U; }},
      {"rip_up_queue_capacity = 6", [](const O& o) { return o.settings.rip_up_queue_capacity == 6U; }},
      {"rip_up_workers = 7", [](const O& o) { return o.settings.rip_up_workers == 7U; }},
      {"rip_up_deepening = 2", [](const O& o) { return o.settings.rip_up_deepening == 2U; }},
      {"rip_up_history = false", [](const O& o) { return !o.settings.rip_up_history; }},
      {"spread_layer_change_vias = true", [](const O& o) { return o.settings.spread_layer_change_vias; }},
      {"spread_vias_across_portals = true", [](const O& o) { return o.settings.spread_vias_across_portals; }},
      {"widen_via_hops = true", [](const O& o) { return o.settings.widen_via_hops; }},
      {"topological_iterations = 5", [](const O& o) { return o.settings.topological_iterations == 5U; }},
      {"finish_style = fillet", [](const O& o) { return FinishStyleWord(o.settings) == "fillet"; }},
      {"finish_tidy = false", [](const O& o) { return !o.settings.finish_tidy; }},
      {"finish_merge = false", [](const O& o) { return !o.settings.finish_merge; }},
      {"finish_taut = false", [](const O& o) { return !o.settings.finish_taut; }},
      {"finish_wrap = false", [](const O& o) { return !o.settings.finish_wrap; }},
      {"finish_features = false", [](const O& o) { return !o.settings.finish_features; }},
      {"finish_segments = true", [](const O& o) { return o.settings.finish_segments; }},
      {"finish_chord_error_nm = 3", [](const O& o) { return o.settings.finish_chord_error_nm == 3; }},
      {"finish_fit_tolerance_nm = 4", [](const O& o) { return o.settings.finish_fit_tolerance_nm == 4; }},
      {"hole_clearance_nm = 5", [](const O& o) { return o.settings.hole_clearance_nm == 5; }},
      {"edge_clearance_nm = 6", [](const O& o) { return o.settings.edge_clearance_nm == 6; }},
      {"fanout_poured = true", [](const O& o) { return o.settings.fanout_poured; }},
      {"whole_board_validation = true", [](const O& o) { return o.settings.whole_board_validation; }},
      {"check_scoped_validation = true", [](const O& o) { return o.settings.check_scoped_validation; }},
      {"final_45_pass = false", [](const O& o) { return !o.settings.final_45_pass; }},
      {"net_order = ascending-id",
       [](const O& o) { return o.settings.net_order == routing::TreeNetOrder::AscendingId; }},
      {"prim_dijkstra_gamma = 500", [](const O& o) { return o.settings.prim_dijkstra_gamma == 500U; }},
      {"seed = 77", [](const O& o) { return o.settings.seed == 77U; }},
      {"curve_mode = prefer", [](const O& o) { return o.settings.curves.mode == routing::CurveMode::PreferCurves; }},
      {"curve_target_radius_nm = 700000", [](const O& o) { return o.settings.curves.target_radius == 700000; }},
      {"trace_max_events = 12", [](const O& o) { return TraceMaxEvents(o.settings) == 12U; }},
      {"trace_max_bytes = 2097152", [](const O& o) { return TraceMaxBytes(o.settings) == 2097152U; }},
  };
  // Each row builds its own text and its own option set, so a key cannot appear to work because of
  // a value that an earlier row set.
  for (const Case& c : cases) {
    // A text of the current defaults version, so no line is migrated away.
    const std::string text =
        "defaults_version = " + std::to_string(ProductSettingsDefaultsVersion()) + "\n" + c.line + "\n";
    // Two steps are tested in one go: the text is read into ProductSettings, then those settings
    // are carried into the options. A failing row can therefore mean that the key was not read or
    // that it was not passed on.
    const BoardCliOptions options = OptionsFromDefaults(ProductSettingsFromDefaults(text));
    // The failure prints the settings line, since the predicate by itself says nothing about which
    // key went wrong. The loop carries on, so one run reports every broken key.
    EXPECT_TRUE(c.holds(options)) << c.line;
  }
}

TEST(BoardOptionSet, RoutingDefaultsTextIsReadOverTheProductDefaults) {
  // No option is typed after the board path, so both values must come from the text. The grid step
  // becomes 250000 nm instead of the built-in 500000, which proves that the text wins over the
  // product defaults.
  const BoardCliOptions options = Parse({"--check-board", "b.kicad_pcb"}, "grid_step_mm = 0.25\nseed = 9\n");
  // The refusal message is attached to the check, so a defaults text that makes the parser refuse
  // explains itself in the test output.
  EXPECT_TRUE(options.accepted) << options.refusal_message;
  EXPECT_EQ(GridStepNm(options.settings), 250000);
  EXPECT_EQ(options.settings.seed, 9U);
}

// ---------------------------------------------------------------------------
// The parser

struct Refusal {
  // The words as the shell would hand them over, without the program name. They are views into the
  // literals of the table, so a row does not own their characters.
  std::vector<std::string_view> words;
  std::string code;     // empty: accepted
  std::string message;  // empty: not compared
};

// Parses each row without a defaults text and compares the result with the expected code and,
// where given, the message. Accepted commands go through the same check with an empty code.
// Failures do not end the loop, so a changed rule shows every row that it touches.
void ExpectRefusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    std::string command;
    // The brackets show where one word ends: a value with blanks such as "jlcpcb 1-2 LAYER" stays
    // visibly one word, and an empty word shows up as [].
    for (const std::string_view word : c.words) command += "[" + std::string(word) + "] ";
    const BoardCliOptions options = Parse(c.words);
    // The flag and the code are checked separately because they must agree: an accepted command
    // carries no code, and a refused one must name its own.
    EXPECT_EQ(options.accepted, c.code.empty()) << command << options.refusal_message;
    EXPECT_EQ(options.refusal_code, c.code) << command << options.refusal_message;
    // Rows that leave the message out pin just the code, so the wording of those refusals may
    // change without touching the table.
    if (!c.message.empty()) {
      EXPECT_EQ(options.refusal_message, c.message) << command;
    }
  }
}

TEST(BoardOptionParser, RefusesOrAcceptsEachCommand) {
  // Neighbouring rows often differ in one detail that decides the outcome. The region 10,0,0,10 is
  // refused because 10 is not less than 0, whereas 1e3 fails earlier as a number and gets the
  // other message. The row with --curve-min-radius 600000 types no --curve-radius, so the limit it
  // exceeds is the configured one. "-b.kicad_pcb" is taken as a path despite its dash. "--style
  // off" suits --route-board but not --finish-board, and --allow-incomplete is known to
  // --optimise-board but not to --check-board.
  const std::vector<Refusal> cases = {
      {{}, "", ""},
      {{"--trace-inspect", "x"}, "", ""},
      {{"--route-board"}, "CLI_MISSING_INPUT", "an explicit .kicad_pcb input path is required"},
      {{"--route-board", "b.KICAD_PCB", "--output", "o.kicad_pcb"},
       "CLI_INPUT_EXTENSION",
       "the input path must end in .kicad_pcb"},
      {{"--cluster-worker", "job-board"}, "", ""},
      {{"--cluster-worker", ""}, "CLI_MISSING_INPUT", ""},
      {{"--route-board", "b.kicad_pcb"}, "CLI_MISSING_OUTPUT", "--route-board requires --output <routed.kicad_pcb>"},
      {{"--route-board", "b.kicad_pcb", "--output", "b.kicad_pcb"},
       "CLI_OUTPUT_IS_INPUT",
       "the routed copy may not replace its own source"},
      {{"--route-board", "b.kicad_pcb", "--output", "./b.kicad_pcb"}, "CLI_OUTPUT_IS_INPUT", ""},
      {{"--check-board", "b.kicad_pcb", "--grid-step", "0.5"},
       "CLI_BAD_DIMENSION",
       "--grid-step requires a whole number of nanometres, or 0 or auto to choose it from the board's packages"},
      {{"--check-board", "b.kicad_pcb", "--grid-step"},
       "CLI_MISSING_VALUE",
       "--grid-step requires a value in nanometres"},
      // The refusal of a value that is no number asks for what the option
      // takes: a positive length where 0 is refused, 0 or more where not.
      {{"--check-board", "b.kicad_pcb", "--trace-width", "wide"},
       "CLI_BAD_DIMENSION",
       "--trace-width requires a positive integer of nanometres"},
      {{"--check-board", "b.kicad_pcb", "--trace-width", "0"},
       "CLI_BAD_DIMENSION",
       "--trace-width requires a length from 1 to 2147483647 nanometres"},
      {{"--check-board", "b.kicad_pcb", "--clearance", "-1"},
       "CLI_BAD_DIMENSION",
       "--clearance requires a whole number of nanometres, 0 or more"},
      {{"--route-board", "b.kicad_pcb", "--output", "r.kicad_pcb", "--rip-up-deepening", "0"},
       "CLI_BAD_RIP_UP_SELECTOR",
       "--rip-up-deepening requires the deepest queue depth, 1 to 8"},
      {{"--check-board", "b.kicad_pcb", "--hotspots", "--progress"}, "CLI_MISSING_VALUE", "--hotspots requires a path"},
      {{"--check-board", "b.kicad_pcb", "--allow-incomplete"},
       "CLI_UNKNOWN_OPTION",
       "unrecognized option --allow-incomplete"},
      {{"--optimise-board", "b.kicad_pcb", "--allow-incomplete", "--source", "s.kicad_pcb", "--output", "o.kicad_pcb"},
       "",
       ""},
      {{"--check-board", "b.kicad_pcb", "c.kicad_pcb"}, "CLI_UNEXPECTED_ARGUMENT", "unexpected argument c.kicad_pcb"},
      {{"--check-board", "-b.kicad_pcb"}, "", ""},
      {{"--check-board", "b.kicad_pcb", "--route-board"}, "CLI_UNKNOWN_OPTION", "unrecognized option --route-board"},
      {{"--check-board", "b.kicad_pcb", "--region", "10,0,0,10"},
       "CLI_BAD_REGION",
       "--region requires x0,y0,x1,y1 with x0 < x1 and y0 < y1"},
      {{"--check-board", "b.kicad_pcb", "--region", "0,0,10"},
       "CLI_BAD_REGION",
       "--region requires x0,y0,x1,y1 with x0 < x1 and y0 < y1"},
      {{"--check-board", "b.kicad_pcb", "--region", "1e3,0,2000,10"},
       "CLI_BAD_REGION",
       "--region requires four numbers x0,y0,x1,y1 in millimetres"},
      {{"--check-board", "b.kicad_pcb", "--region", ",0,1,1"},
       "CLI_BAD_REGION",
       "--region requires four numbers x0,y0,x1,y1 in millimetres"},
      {{"--check-board", "b.kicad_pcb", "--trace-output", "t.jsonl"},
       "CLI_TRACE_NOT_RECORDED",
       "--trace-output: --check-board records no trace; --route-board, --route-combined, --route-topological and "
       "--route-dsn do"},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--trace-level", "summary"},
       "CLI_TRACE_OUTPUT_MISSING",
       "--trace-level needs --trace-output <run.rtrace.jsonl>"},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--trace-output", "o.kicad_pcb"},
       "TRACE_WRITE_SAME_PATH",
       "the trace may not be written over the board or the routed copy"},
      {{"--check-board", "b.kicad_pcb", "--curve-min-radius", "600000"},
       "CLI_BAD_CURVE_RADIUS",
       "--curve-min-radius may not exceed --curve-radius"},
      {{"--route-combined", "b.kicad_pcb", "--curves", "prefer"},
       "CLI_CURVES_NOT_AVAILABLE",
       "--route-topological does not run the curve pass"},
      {{"--route-combined", "b.kicad_pcb", "--curves", "off"}, "", ""},
      {{"--route-combined", "b.kicad_pcb", "--output", "o.kicad_pcb", "--rip-up-completion"},
       "CLI_MISSING_SOURCE",
       "writing a rip-up result requires --source <unrouted.kicad_pcb> because existing copper was removed"},
      {{"--render-svg", "b.kicad_pcb"}, "CLI_OUTPUT_EXTENSION", "--render-svg requires --output <picture.svg>"},
      {{"--finish-board", "b.kicad_pcb", "--source", "s.kicad_pcb", "--output", "o.kicad_pcb", "--style", "off"},
       "CLI_UNKNOWN_STYLE",
       "--style names no finishing style this build has: off"},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--style", "off"}, "", ""},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--style", "fillet,nothing"},
       "CLI_UNKNOWN_STYLE",
       "--style names no finishing style this build has (or off): fillet,nothing"},
      {{"--check-board", "b.kicad_pcb", "--skip-shove"}, "CLI_SKIP_SHOVE_REQUIRES_COMBINED", ""},
      {{"--check-board", "b.kicad_pcb", "--relax"}, "CLI_PLACEMENT_REQUIRES_ROUTE_BOARD", ""},
      {{"--check-board", "b.kicad_pcb", "--diagnose-via-relaxation"}, "CLI_COUPLED_DIAG_REQUIRES_TOPOLOGICAL", ""},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--rip-up-only"},
       "CLI_RIP_UP_ONLY_NEEDS_TARGET",
       "--rip-up-only requires --rip-up-target-net <id>"},
      {{"--session-list", "b.kicad_pcb"}, "CLI_MISSING_SESSION", "the session commands need --session <file>"},
      {{"--check-board", "b.kicad_pcb", "--output", "o.kicad_pcb"}, "CLI_UNEXPECTED_OUTPUT", ""},
  };
  ExpectRefusals(cases);
}

TEST(BoardOptionParser, MitigateIsRefusedWithEveryVerb) {
  // The list mixes routing, checking, drawing, session and cluster verbs, since the refusal must
  // not depend on which verb is in force.
  for (const std::string_view verb : {"--route-board", "--route-combined", "--route-topological", "--check-board",
                                      "--optimise-board", "--mitigate-board", "--render-svg", "--finish-board",
                                      "--session-add", "--package-report", "--route-beam", "--cluster-worker"}) {
    // Some of these commands lack something else too: --route-board has no --output, which alone
    // would give CLI_MISSING_OUTPUT. Expecting the mitigate code therefore also fixes that this
    // refusal comes before the verb's own needs are checked.
    const BoardCliOptions options = Parse({verb, "b.kicad_pcb", "--mitigate"});
    EXPECT_EQ(options.refusal_code, "CLI_MITIGATE_NOT_IN_A_ROUTE") << verb;
  }
}

// Each command here has more than one fault, and a refusal holds a single code, so the code shows
// which check ran first. Swapping two checks in the parser would still refuse every command but
// would fail this test.
TEST(BoardOptionParser, ChecksAfterTheLoopRunInOrderAndTheFirstWins) {
  // Missing output (the verb's check) wins over the curve radius and the
  // trace checks that also fail.
  EXPECT_EQ(
      Parse({"--route-board", "b.kicad_pcb", "--curve-min-radius", "600000", "--trace-level", "summary"}).refusal_code,
      "CLI_MISSING_OUTPUT");
  // The curve radius comes before the trace checks.
  EXPECT_EQ(Parse({"--check-board", "b.kicad_pcb", "--curve-min-radius", "600000", "--trace-required"}).refusal_code,
            "CLI_BAD_CURVE_RADIUS");
  // A refusal in the loop ends reading: the later unknown word is not met.
  const BoardCliOptions stopped = Parse({"--check-board", "--grid-step", "x", "--nonsense"});
  // The command has no board path either, yet that is not what gets reported: "x" is refused while
  // the words are still being read, before the checks on the command as a whole.
  EXPECT_EQ(stopped.refusal_code, "CLI_BAD_DIMENSION");
  // Extension before the switch checks.
  EXPECT_EQ(Parse({"--check-board", "b.pcb", "--skip-shove"}).refusal_code, "CLI_INPUT_EXTENSION");
}

TEST(BoardOptionParser, ValuesAreTakenWhateverTheyLookLike) {
  // --output takes the next word as its value even when it is spelled like a switch. This is not
  // so for every option: in the refusal table, --hotspots followed by --progress counts as a
  // missing value.
  const BoardCliOptions output = Parse({"--route-board", "b.kicad_pcb", "--output", "--progress"});
  EXPECT_EQ(output.output, "--progress");
  // The word has been used up as a value, so it must not act a second time as the switch it
  // spells.
  EXPECT_FALSE(output.progress);
  // The refusal comes later, from the check on the file ending, because "--progress" does not end
  // in .kicad_pcb. The output field keeps the word all the same.
  EXPECT_EQ(output.refusal_code, "CLI_OUTPUT_EXTENSION");

  // The word "auto" is accepted where a number is expected and is stored as 0. So 0 is no real
  // grid step but the mark for choosing one from the board's packages, and code that reads the
  // step has to allow for it.
  const BoardCliOptions grid = Parse({"--check-board", "b.kicad_pcb", "--grid-step", "auto"});
  EXPECT_TRUE(grid.accepted);
  EXPECT_EQ(GridStepNm(grid.settings), 0);
}

TEST(BoardOptionParser, OptionValuesDoNotCountAsTypedOptions) {
  // A note that spells a switch is text, not the switch.
  const BoardCliOptions noted = Parse({"--check-board", "b.kicad_pcb", "--note", "--shove"});
  // Acceptance is checked first, so that the two Typed answers below are about a command that was
  // read to its end.
  EXPECT_TRUE(noted.accepted) << noted.refusal_message;
  // Typed has to answer from the options the parser recognised. A search through the raw words
  // would find "--shove" here and report a switch that nobody set.
  EXPECT_FALSE(Typed(noted, "--shove"));
  // Guards against a Typed that answers false to everything, which would pass the checks on either
  // side of this one.
  EXPECT_TRUE(Typed(noted, "--note"));
  // The board path is no option either.
  EXPECT_FALSE(Typed(noted, "b.kicad_pcb"));
}

TEST(BoardOptionParser, VerbSetsTheAnglePolicyBeforeTheOptions) {
  // No angle option is given and the built-in policy is Orthogonal, so AnyAngle can come from the
  // verb alone.
  EXPECT_EQ(Parse({"--route-topological", "b.kicad_pcb"}).settings.angle_policy, routing::AnglePolicy::AnyAngle);
  // The typed policy must win over the verb's. If the verb set its policy after the options were
  // read, it would overwrite "orthogonal" with AnyAngle and the user's choice would be lost
  // without a message.
  EXPECT_EQ(Parse({"--route-topological", "b.kicad_pcb", "--angle-policy", "orthogonal"}).settings.angle_policy,
            routing::AnglePolicy::Orthogonal);
  // A verb without a policy of its own leaves the configured one in place.
  EXPECT_EQ(Parse({"--check-board", "b.kicad_pcb"}).settings.angle_policy, routing::AnglePolicy::Orthogonal);
}

TEST(BoardOptionParser, RegionIsReadInMillimetresWithSixDecimals) {
  // Millimetres are multiplied by 1000000, so 10 becomes 10000000. The corners are given in the
  // order x0, y0, x1, y1, and zero is a valid coordinate.
  const BoardCliOptions whole = Parse({"--check-board", "b.kicad_pcb", "--region", "0,0,10,10"});
  // The region is optional and stays empty if it was not understood. The test must stop here in
  // that case, because the lines below dereference it.
  ASSERT_TRUE(whole.region.has_value());
  EXPECT_EQ(whole.region->min_x, 0);
  EXPECT_EQ(whole.region->min_y, 0);
  EXPECT_EQ(whole.region->max_x, 10000000);
  EXPECT_EQ(whole.region->max_y, 10000000);
  // Covers the number forms that are allowed: more than six decimals, a leading minus and a
  // leading plus. An exponent is not among them, as the 1e3 row in the refusal table shows.
  const BoardCliOptions fine = Parse({"--check-board", "b.kicad_pcb", "--region", "1.23456789,-2,10,+10"});
  ASSERT_TRUE(fine.region.has_value()) << fine.refusal_message;
  // 1.23456789 mm is 1234567.89 nm, which rounds up to 1234568. Cutting off the extra decimals
  // would give 1234567.
  EXPECT_EQ(fine.region->min_x, 1234568);
  EXPECT_EQ(fine.region->min_y, -2000000);
}

// Side files and every output are held apart from the inputs and from each
// other, and "./b" names the same file as "b".
TEST(BoardOptionParser, NoOutputMayReplaceAnInputOrAnotherOutput) {
  // One code serves two kinds of clash: with a file that is read, and with another output such as
  // h.txt named twice. "b.rules.lua" is protected though the command never names it, because it
  // belongs to the input board. "--profile o" collides with "o.csv", so a profile name has to be
  // compared through the file it leads to. The ending is checked before the path, which is why
  // "./b.kicad_pcb" gives CLI_OUTPUT_EXTENSION. Trace clashes have their own code. The last row
  // shows that distinct names pass together.
  const std::vector<Refusal> cases = {
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--record-out", "./b.kicad_pcb"},
       "CLI_OUTPUT_EXTENSION",
       ""},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--record-out", "b.kicad_pro"},
       "CLI_OUTPUT_EXTENSION",
       ""},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--record-out", "b.rules.lua"},
       "CLI_OUTPUT_IS_INPUT",
       "--record-out may not write over a file the command reads (the input board)"},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--hotspots", "r.lua", "--rules", "./r.lua"},
       "CLI_OUTPUT_IS_INPUT",
       ""},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--hotspots", "h.txt", "--record-out", "h.txt"},
       "CLI_OUTPUT_IS_INPUT",
       "--record-out and --hotspots name the same file"},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--play", "p.txt", "--record-out", "p.txt"},
       "CLI_OUTPUT_IS_INPUT",
       ""},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--placement-changes", "c.txt"},
       "CLI_OUTPUT_EXTENSION",
       "--placement-changes must end in .json"},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--density-map", "d.json", "--finish-report",
        "f.txt"},
       "CLI_OUTPUT_EXTENSION",
       "--finish-report must end in .csv"},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--profile", "o", "--finish-report", "o.csv"},
       "CLI_OUTPUT_IS_INPUT",
       ""},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--trace-output", "b.kicad_dru"},
       "TRACE_WRITE_SAME_PATH",
       ""},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--trace-output", "./h.txt", "--hotspots", "h.txt"},
       "TRACE_WRITE_SAME_PATH",
       ""},
      {{"--route-combined", "b.kicad_pcb", "--session", "./s.kicad_pcb", "--output", "s.kicad_pcb"},
       "CLI_OUTPUT_IS_INPUT",
       "--output may not write over a file the command reads (--session)"},
      {{"--route-combined", "b.kicad_pcb", "--output", "o.kicad_pcb", "--source", "./o.kicad_pcb"},
       "CLI_OUTPUT_IS_INPUT",
       ""},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--density-map", "d.json", "--hotspots", "h.txt",
        "--record-out", "r.txt", "--profile", "run", "--trace-output", "t.jsonl"},
       "",
       ""},
  };
  ExpectRefusals(cases);
}

TEST(BoardOptionParser, CombinedRouteStyleIsHeldToTheBuildsStyles) {
  // --route-combined is accepted without an --output, so these three commands differ in the style
  // word alone and that word decides the result.
  EXPECT_EQ(Parse({"--route-combined", "b.kicad_pcb", "--style", "nothing"}).refusal_code, "CLI_UNKNOWN_STYLE");
  // "off" names no style but is still accepted for this verb, whereas --finish-board refuses the
  // same word.
  EXPECT_TRUE(Parse({"--route-combined", "b.kicad_pcb", "--style", "off"}).accepted);
  EXPECT_TRUE(Parse({"--route-combined", "b.kicad_pcb", "--style", "fillet"}).accepted);
}

// ---------------------------------------------------------------------------
// Option values

TEST(BoardOptionValues, RangesAndFormsAreChecked) {
  // Limits are tested from both sides where they matter: 32 passes, 64 net workers and a grid step
  // of 2147483647 are still accepted. Form and range are separate faults with separate messages:
  // 9223372036854775807 fits 64 signed bits and fails on range, while one more no longer fits and
  // is refused as no number. The seed has the full unsigned range, so 18446744073709551615 passes
  // and the next value does not. Seventeen prices in one list exceed the limit of 16, but two
  // lists of eight pass. The drill pair must have its smaller value first.
  const std::vector<Refusal> cases = {
      {{"--check-board", "b.kicad_pcb", "--passes", "0"}, "CLI_BAD_PASSES", "--passes must be between 1 and 32"},
      {{"--check-board", "b.kicad_pcb", "--passes", ""}, "CLI_BAD_PASSES", "--passes must be between 1 and 32"},
      {{"--check-board", "b.kicad_pcb", "--passes", "5x"},
       "CLI_BAD_PASSES",
       "--passes requires a positive whole number"},
      {{"--check-board", "b.kicad_pcb", "--passes", "32"}, "", ""},
      {{"--check-board", "b.kicad_pcb", "--passes"}, "CLI_MISSING_VALUE", "--passes requires a count"},
      {{"--check-board", "b.kicad_pcb", "--attempt-workers", ""}, "", ""},
      {{"--check-board", "b.kicad_pcb", "--attempt-workers", "9"},
       "CLI_BAD_ATTEMPT_WORKERS",
       "--attempt-workers must be 0 (as many as the machine has) to 8"},
      {{"--check-board", "b.kicad_pcb", "--net-workers", "-1"}, "CLI_BAD_NET_WORKERS", ""},
      {{"--check-board", "b.kicad_pcb", "--net-workers", "64"}, "", ""},
      {{"--check-board", "b.kicad_pcb", "--via-in-pad-families", "grid,"}, "CLI_BAD_VIA_IN_PAD", ""},
      {{"--check-board", "b.kicad_pcb", "--via-fill-drill", "200000,100000"}, "CLI_BAD_VIA_IN_PAD", ""},
      {{"--check-board", "b.kicad_pcb", "--via-fill-drill", "100000,200000"}, "", ""},
      {{"--check-board", "b.kicad_pcb", "--variant-via-costs", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"},
       "CLI_BAD_VARIANT_VIA_COSTS",
       "--variant-via-costs takes at most 16 prices"},
      {{"--check-board", "b.kicad_pcb", "--variant-via-costs", "1,2,3,4,5,6,7,8", "--variant-via-costs",
        "1,2,3,4,5,6,7,8"},
       "",
       ""},
      {{"--check-board", "b.kicad_pcb", "--variant-via-costs", "5,0"}, "CLI_BAD_VARIANT_VIA_COSTS", ""},
      {{"--check-board", "b.kicad_pcb", "--trace-max-bytes", "1000"}, "CLI_BAD_TRACE_LIMIT", ""},
      {{"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--trace-output", "t.jsonl", "--trace-max-bytes",
        "1048576"},
       "",
       ""},
      {{"--check-board", "b.kicad_pcb", "--rip-up-queue-capacity", "33"},
       "CLI_BAD_RIP_UP_SELECTOR",
       "--rip-up-queue-capacity requires a value from 1 to 32"},
      {{"--check-board", "b.kicad_pcb", "--rip-up-target-net", "0"},
       "CLI_BAD_RIP_UP_SELECTOR",
       "--rip-up-target-net requires a value from 1 to 1024"},
      {{"--check-board", "b.kicad_pcb", "--cluster-idle"}, "CLI_BAD_CLUSTER_IDLE", ""},
      {{"--check-board", "b.kicad_pcb", "--via-cost"}, "CLI_BAD_VIA_COST", ""},
      {{"--check-board", "b.kicad_pcb", "--fab", "jlcpcb 1-2 LAYER"}, "", ""},
      {{"--check-board", "b.kicad_pcb", "--fab", "nowhere"}, "CLI_BAD_FAB_PRESET", ""},
      {{"--check-board", "b.kicad_pcb", "--curves", "sometimes"},
       "CLI_BAD_CURVE_MODE",
       "--curves accepts off, prefer or require, not sometimes"},
      {{"--check-board", "b.kicad_pcb", "--broad-phase", "gpu"}, "CLI_BAD_BROAD_PHASE", ""},
      {{"--check-board", "b.kicad_pcb", "--poured", ""}, "CLI_BAD_POURED_NET", ""},
      {{"--check-board", "b.kicad_pcb", "--no-route-layer", ""}, "CLI_MISSING_VALUE", ""},
      {{"--check-board", "b.kicad_pcb", "--cluster-dir", ""}, "CLI_MISSING_VALUE", "--cluster-dir requires a folder"},
      {{"--check-board", "b.kicad_pcb", "--tree-gamma", "1001"}, "CLI_BAD_TREE_GAMMA", ""},
      {{"--check-board", "b.kicad_pcb", "--trace-level", "loud"},
       "CLI_BAD_TRACE_LEVEL",
       "--trace-level does not accept loud"},
      // Digit runs too long for their field are refused, not wrapped, and a
      // length no board could hold is out of range: near 2^63 a grid step
      // overflowed the search's box arithmetic.
      {{"--check-board", "b.kicad_pcb", "--grid-step", "9223372036854775808"},
       "CLI_BAD_DIMENSION",
       "--grid-step requires a whole number of nanometres, or 0 or auto to choose it from the board's packages"},
      {{"--check-board", "b.kicad_pcb", "--grid-step", "9223372036854775807"},
       "CLI_BAD_DIMENSION",
       "--grid-step requires a length from 0 to 2147483647 nanometres"},
      {{"--check-board", "b.kicad_pcb", "--grid-step", "2147483647"}, "", ""},
      // The fuzz finding kept as the seed route_combined_grid_step_int64_max.
      {{"--route-combined", "sample.kicad_pcb", "--output", "routed.kicad_pcb", "--grid-step", "9223372036854775807"},
       "CLI_BAD_DIMENSION",
       "--grid-step requires a length from 0 to 2147483647 nanometres"},
      {{"--check-board", "b.kicad_pcb", "--trace-width", "0"},
       "CLI_BAD_DIMENSION",
       "--trace-width requires a length from 1 to 2147483647 nanometres"},
      // The search budget is a count, from 1: none of it is nanometres, and
      // 0 is refused rather than read as 1.
      {{"--check-board", "b.kicad_pcb", "--max-expansions", "2147483648"},
       "CLI_BAD_EXPANSIONS",
       "--max-expansions requires a count from 1 to 2147483647"},
      {{"--check-board", "b.kicad_pcb", "--max-expansions", "-1"},
       "CLI_BAD_EXPANSIONS",
       "--max-expansions requires a count from 1 to 2147483647"},
      {{"--check-board", "b.kicad_pcb", "--max-expansions", "0"},
       "CLI_BAD_EXPANSIONS",
       "--max-expansions requires a count from 1 to 2147483647"},
      {{"--check-board", "b.kicad_pcb", "--max-expansions"}, "CLI_MISSING_VALUE", "--max-expansions requires a count"},
      {{"--check-board", "b.kicad_pcb", "--max-expansions", "2147483647"}, "", ""},
      {{"--check-board", "b.kicad_pcb", "--seed", "18446744073709551616"}, "CLI_BAD_SEED", ""},
      {{"--check-board", "b.kicad_pcb", "--seed", "18446744073709551615"}, "", ""},
      {{"--check-board", "b.kicad_pcb", "--via-cost", "9223372036854775808"}, "CLI_BAD_VIA_COST", ""},
      {{"--check-board", "b.kicad_pcb", "--passes", "99999999999999999999999"}, "CLI_BAD_PASSES", ""},
  };
  // Most rows use --check-board because it needs no --output, so the command is complete and the
  // value under test decides the outcome. The rows that need an output or a trace file name one
  // for the same reason.
  ExpectRefusals(cases);
}

TEST(BoardOptionValues, ValuesLandInTheirFields) {
  // One command sets many unrelated fields, so a value stored in the wrong place shows up below.
  // The defaults text at the end asks for filled-capped vias in pads, which the typed "none" has
  // to override.
  const BoardCliOptions o = Parse({"--check-board",
                                   "b.kicad_pcb",
                                   "--via-in-pad",
                                   "none",
                                   "--via-in-pad-families",
                                   "chips",
                                   "--fab",
                                   "jlcpcb 1-2 LAYER",
                                   "--variant-via-costs",
                                   "5,6",
                                   "--rip-up-queue-depth",
                                   "3",
                                   "--trace-width",
                                   "123",
                                   "--escape-via-cost",
                                   "0",
                                   "--passes",
                                   "32",
                                   "--attempt-workers",
                                   "",
                                   "--poured",
                                   "GND",
                                   "--poured",
                                   "VCC"},
                                  "via_in_pad = filled-capped\n");
  // If the command were refused, the remaining fields might never have been read, and the checks
  // below would only add misleading failures.
  ASSERT_TRUE(o.accepted) << o.refusal_message;
  // Mode 1 is what filled-capped gives in the key table, so 0 proves that the typed word replaced
  // the configured one.
  EXPECT_EQ(o.settings.via_in_pad.mode, 0);
  // Naming families replaces the selection instead of adding to it: with "chips" alone, the other
  // two families must be off.
  EXPECT_TRUE(o.settings.via_in_pad.chips);
  EXPECT_FALSE(o.settings.via_in_pad.grid_arrays);
  EXPECT_FALSE(o.settings.via_in_pad.exposed_pads);
  EXPECT_EQ(o.settings.fabrication_preset, "jlcpcb 1-2 LAYER");
  EXPECT_EQ(o.variant_via_costs, (std::vector<std::uint64_t>{5, 6}));
  // No separate switch for variants is typed in this command, yet with prices given the variants
  // must be on.
  EXPECT_TRUE(o.variants);
  EXPECT_EQ(o.settings.rip_up_queue_depth, 3U);
  // Rip-up is off in the built-in settings and the command never types a switch for it. Giving a
  // queue depth turns it on, so a tuning value is not left without effect.
  EXPECT_TRUE(o.settings.rip_up);
  // Typed lengths are already in nanometres, unlike trace_width_mm in the settings, so 123 is
  // stored without conversion.
  EXPECT_EQ(TraceWidthNm(o.settings), 123);
  // Records that the width was typed, which the number cannot tell: a configured width could have
  // the same value.
  EXPECT_TRUE(o.trace_width_given);
  // Zero is a valid price for this option, in contrast to --variant-via-costs, where the list 5,0
  // is refused.
  EXPECT_EQ(o.settings.escape_via_cost_nm, 0);
  EXPECT_EQ(o.settings.routing_passes, 32);
  EXPECT_EQ(o.settings.attempt_workers, 0);
  // A repeated --poured adds a net and keeps the order typed. If the later one replaced the
  // earlier, just VCC would be left.
  EXPECT_EQ(o.poured_nets, (std::vector<std::string>{"GND", "VCC"}));
}

TEST(BoardOptionValues, TraceOptionsAreNamedInTheOrderGiven) {
  // The level and the required flag come before the trace file they depend on. The command is
  // accepted, so the need for a trace file must be checked after all words are read and not at the
  // moment --trace-level is met.
  const BoardCliOptions o = Parse({"--route-board", "b.kicad_pcb", "--output", "o.kicad_pcb", "--trace-level",
                                   "summary", "--trace-required", "--trace", "t.jsonl"});
  ASSERT_TRUE(o.accepted) << o.refusal_message;
  // Names are kept as typed, without their values: the list holds "--trace", not "--trace-output",
  // so a message can quote the user's own spelling.
  EXPECT_EQ(o.trace_options_named, (std::vector<std::string>{"--trace-level", "--trace-required", "--trace"}));
  EXPECT_EQ(o.trace, "t.jsonl");
  // The word "summary" is turned into level 1, which differs from the built-in 3, so a level that
  // was ignored would fail here.
  EXPECT_EQ(o.trace_level, 1U);
  EXPECT_TRUE(o.trace_required);
}

}  // namespace
}  // namespace router::app
