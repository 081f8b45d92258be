/*
 * Takes one small Specctra design through import, rules, routing and the choice of copper for the
 * session. Class rules and settings become board options first and a routing configuration after
 * that, and RouteImportedBoard either refuses or routes with them. ChooseSessionCopper tries the
 * stages' boards in the order given and takes the first that fits the output quantum and passes
 * validation. Its result must already hold the configuration, scope and wanted count; stage,
 * route, routed count and notes are written into the same object.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/product/product_state.h"
#include "app/product/specctra_routing.h"
#include "app/product/specctra_rules.h"
#include "app/settings/routing_settings.h"
#include "routing_setting_support.h"
#include "specctra/dsn_reader.h"

namespace router::app {
namespace {

// EXPECT is used because the ASSERT macros return without a value and do not compile in a function
// that returns one. Callers dereference both the board and the context.
specctra::ReadResult TwoResistors() {
  specctra::ReadRequest request;
  request.path = std::filesystem::path(QUORVEL_TEST_DATA) / "specctra" / "two_resistors.dsn";
  specctra::ReadResult read = specctra::DsnReader{}.Read(request);
  EXPECT_TRUE(read.board && read.context);
  return read;
}

// A DSN states no drill, so a route here has to be given one: 300000 nm is 0.3 mm, and 0 stands
// for none supplied.
pipeline::BoardRoutingOptions WithDrill(std::int64_t drill_nm = 300000) {
  pipeline::BoardRoutingOptions options;
  options.via_drill_nm = drill_nm;
  return options;
}

// The step is nanometres per unit divided by resolution. 25400 / 10 gives 2540; 25400 / 3 and
// 25400 / 1000 (25.4) are not whole and give 0. A resolution of 0 also gives 0 and must not reach
// the division.
TEST(SpecctraRules, TheSessionStepBecomesTheOutputQuantumWhenItIsWhole) {
  struct Case {
    specctra::EngineeringUnit unit;
    std::int64_t nanometres_per_unit;
    std::int64_t resolution;
    std::int64_t quantum;  // of the options; the configuration reads 0 as 1
  };
  const specctra::ReadResult read = TwoResistors();
  for (const Case& c : {Case{specctra::EngineeringUnit::Mil, 25400, 10, 2540},
                        Case{specctra::EngineeringUnit::Mil, 25400, 3, 0},
                        Case{specctra::EngineeringUnit::Mil, 25400, 1000, 0},
                        Case{specctra::EngineeringUnit::Um, 1000, 1, 1000},
                        Case{specctra::EngineeringUnit::Um, 1000, 0, 0}}) {
    specctra::ImportContext context = *read.context;
    context.unit = c.unit;
    context.nanometres_per_unit = c.nanometres_per_unit;
    context.resolution = c.resolution;
    pipeline::BoardRoutingOptions options = WithDrill();
    options.grid_step_nm = 123000;
    const pipeline::BoardRoutingOptions grid = GridOptionsForDsn(*read.board, context, options);
    EXPECT_EQ(grid.output_quantum_nm, c.quantum) << c.resolution;
    EXPECT_EQ(grid.grid_step_nm, 123000);
    // With a quantum of 1 every whole nanometre is on the grid, so a design without a whole step
    // is not rounded.
    EXPECT_EQ(BuildRoutingConfig(*read.board, context, options).output_quantum, c.quantum > 0 ? c.quantum : 1)
        << c.resolution;
  }
}

TEST(SpecctraRules, ClassesGiveNetRulesAndTheRegistryNamesTheClassApplied) {
  const specctra::ReadResult read = TwoResistors();
  specctra::ImportContext context = *read.context;
  context.track_width_nm = 250000;
  context.clearance_nm = 200000;
  // The last class to give GND its values wins, so it ends with the width and clearance of "wide".
  // "NOPE" names no net of the board and is passed over.
  context.class_rules = {
      specctra::ClassRule{"same", {"GND", "VCC"}, 250000, std::nullopt, ""},
      specctra::ClassRule{"power", {"GND", "NOPE"}, 400000, std::nullopt, ""},
      specctra::ClassRule{"wide", {"GND"}, 500000, 300000, ""},
      specctra::ClassRule{"far", {"VCC"}, std::nullopt, 350000, ""},
  };
  pipeline::BoardRoutingOptions grid;
  // Filled with ones so that anything left of the caller's rules would show: the list has to be
  // rebuilt, not merged.
  grid.net_rules = {routing::NetRule{1, 1, 1, 1}, routing::NetRule{1, 1, 1, 1}, routing::NetRule{1, 1, 1, 1},
                    routing::NetRule{1, 1, 1, 1}, routing::NetRule{1, 1, 1, 1}};
  ApplyDsnRules(*read.board, context, grid);
  std::int32_t gnd = 0;
  std::int32_t vcc = 0;
  for (const Net& net : read.board->nets) {
    if (net.name == "GND") gnd = net.number;
    if (net.name == "VCC") vcc = net.number;
  }
  ASSERT_GT(gnd, 0);
  ASSERT_GT(vcc, 0);
  // Rules are indexed by net number, so the list runs from slot 0 to the higher of the two
  // numbers: nets 1 and 2 would need 3 entries.
  ASSERT_EQ(grid.net_rules.size(), static_cast<std::size_t>(std::max(gnd, vcc)) + 1);
  EXPECT_EQ(grid.net_rules[static_cast<std::size_t>(gnd)], (routing::NetRule{500000, 300000, 0, 0}));
  // Zero means no value of its own. The 250000 from "same" equals the design's width, so just the
  // clearance from "far" remains.
  EXPECT_EQ(grid.net_rules[static_cast<std::size_t>(vcc)], (routing::NetRule{0, 350000, 0, 0}));
  EXPECT_EQ(grid.net_rules[0], routing::NetRule{});

  const routing::RoutingConfig config = pipeline::BuildNativeRoutingConfig(*read.board, grid);
  const rules::Registry registry = DsnRuleRegistry(config, *read.board, context);
  const rules::RuleEntry* gnd_rule = registry.Find("geometry.net." + std::to_string(gnd));
  const rules::RuleEntry* vcc_rule = registry.Find("geometry.net." + std::to_string(vcc));
  ASSERT_TRUE(gnd_rule && vcc_rule);
  // GND took the values of "wide", the last class naming it, so the record
  // names that class, not "power" which named it first.
  EXPECT_EQ(gnd_rule->source, "dsn:wide");
  EXPECT_EQ(vcc_rule->source, "dsn:far");
  EXPECT_EQ(registry.Find("geometry.trace_width")->source, "dsn:" + context.design);
  EXPECT_EQ(registry.Find("geometry.layers")->source, "dsn:" + context.design);
}

// The window's route of an imported design reads the settings table as the
// KiCad road does: every row of the grid route, set away from its built-in
// value, lands on the design's options; the design's own widths stay.
TEST(SpecctraRouting, TheWindowsDesignRouteTakesEverySettingOfTheTable) {
  const specctra::ReadResult read = TwoResistors();
  for (const RoutingSetting& row : RoutingSettings()) {
    if (row.into == nullptr || row.stage) continue;
    const std::string name(row.key.empty() ? row.flag : row.key);
    ProductState state;
    state.LoadDsn(*read.board, *read.context, read.report, "two_resistors.dsn");
    // Set after the load, because loading a design overwrites the settings that the design states.
    row.set(state.Settings(), OtherValue(row));
    pipeline::CombinedRoutingOptions design;
    // row.landed reads combined options, while the state returns the board part. The cast picks
    // out that base, so the assignment leaves the other members at their defaults, as they are in
    // table.
    static_cast<pipeline::BoardRoutingOptions&>(design) = state.DsnRoutingOptions();
    pipeline::CombinedRoutingOptions table;
    ApplyGridSettings(state.Settings(), table);
    EXPECT_EQ(row.landed(design), row.landed(table)) << name;
    EXPECT_EQ(design.trace_width_nm, read.context->track_width_nm) << name;
    EXPECT_EQ(design.via_diameter_nm, read.context->via.diameter_nm) << name;
  }
}

TEST(SpecctraRouting, RefusalsLeaveNoRoute) {
  specctra::ReadResult read = TwoResistors();
  specctra::ImportReport blocked = read.report;
  blocked.diagnostics.push_back(specctra::Diagnostic{"DSN_SYN_X", "x", {}});
  // The drill is missing here too, yet only the import is named: a blocked import is found first
  // and ends the attempt.
  DsnRoutingResult result = RouteImportedBoard(*read.board, *read.context, blocked, WithDrill(0));
  EXPECT_EQ(result.refusals, std::vector<std::string>{"DSN_CAP_IMPORT_BLOCKED"});
  EXPECT_FALSE(result.Routed());

  result = RouteImportedBoard(*read.board, *read.context, read.report, WithDrill(0));
  EXPECT_EQ(result.refusals, std::vector<std::string>{"DSN_CAP_VIA_DRILL_NOT_SUPPLIED"});
  EXPECT_EQ(result.refusal_details, std::vector<std::string>{"a DSN states no via drill; give --via-drill <nanometres>"});
  EXPECT_FALSE(result.Routed());
  EXPECT_FALSE(result.combined);
  EXPECT_FALSE(result.Complete());
  EXPECT_FALSE(result.WriterEligible());
  EXPECT_EQ(result.config.trace_width, 250000);

  // A file that cannot be read comes back as a blocked import with diagnostics, not as an
  // exception.
  const DsnRoutingResult missing = RouteDsn("no-such-design.dsn", WithDrill());
  EXPECT_EQ(missing.refusals, std::vector<std::string>{"DSN_CAP_IMPORT_BLOCKED"});
  EXPECT_FALSE(missing.report.diagnostics.empty());
}

TEST(SpecctraRouting, ACompleteRouteOnTheSessionGrid) {
  specctra::ReadResult read = TwoResistors();
  const DsnRoutingResult result = RouteImportedBoard(*read.board, *read.context, read.report, WithDrill());
  ASSERT_TRUE(result.Routed());
  EXPECT_TRUE(result.refusals.empty());
  EXPECT_EQ(result.stage, "final");
  EXPECT_TRUE(result.session_notes.empty());
  // A result that wanted no connections is not complete, so this count has to be above zero for
  // the next check to hold.
  EXPECT_GT(result.connections_wanted, 0u);
  EXPECT_TRUE(result.Complete());
  EXPECT_TRUE(result.WriterEligible());
  ASSERT_TRUE(result.board);
  EXPECT_FALSE(result.route.Empty());
  const routing::RoutingStackup& stackup = result.config.stackup;
  for (const routing::RouteVia& via : result.route.vias) {
    EXPECT_EQ(via.top, stackup.Front());
    EXPECT_EQ(via.bottom, stackup.Back());
    EXPECT_EQ(via.drill, 300000);
  }

  // The grid stage alone fills the route but not the stage name, board, combined result or wanted
  // count, so Routed must not depend on those.
  const DsnRoutingResult grid_only = RouteImportedBoardGridStage(*read.board, *read.context, read.report, WithDrill());
  EXPECT_TRUE(grid_only.Routed());
  EXPECT_TRUE(grid_only.stage.empty());
  EXPECT_FALSE(grid_only.board);
  EXPECT_FALSE(grid_only.combined);
  EXPECT_EQ(grid_only.connections_wanted, 0u);
}

// A board the session cannot take is named with the rule and the item that
// kept it out; a board that fits but fails its own validation is never the
// fall-back; and when no board holds, the final one stands, said so.
TEST(SpecctraRouting, FallsBackOnlyToAValidStageAndNamesWhatKeptTheOthersOut) {
  specctra::ReadResult read = TwoResistors();
  const DsnRoutingResult routed = RouteImportedBoard(*read.board, *read.context, read.report, WithDrill());
  ASSERT_TRUE(routed.board);
  ASSERT_TRUE(routed.Complete());
  // The routed board with a VCC track laid over a GND pad.
  Board broken = *routed.board;
  Point gnd_pad;
  for (const Footprint& footprint : broken.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net_name == "GND") gnd_pad = broken.PadBoardPosition(footprint, pad);
    }
  }
  std::int32_t vcc = 0;
  for (const Net& net : broken.nets) {
    if (net.name == "VCC") vcc = net.number;
  }
  ASSERT_GT(vcc, 0);
  // The track is 0.2 mm long and centred on the pad, so VCC copper lies on GND copper and
  // validation has to fail.
  broken.tracks.push_back(
      Track{{gnd_pad.x - 100000, gnd_pad.y}, {gnd_pad.x + 100000, gnd_pad.y}, 250000, "F.Cu", vcc, "VCC"});
  broken.RebuildDerivedData();
  // Carries over what the choice needs from the real route. A new result for each call keeps one
  // call's notes out of the next.
  auto fresh = [&] {
    DsnRoutingResult result;
    result.config = routed.config;
    result.scope = routed.scope;
    result.connections_wanted = routed.connections_wanted;
    return result;
  };

  DsnRoutingResult result = fresh();
  // The order of the list is the order of preference. Both broken boards are passed over and the
  // third is taken.
  ChooseSessionCopper(*read.board, {{"final", &broken}, {"rip-up", &broken}, {"grid", &*routed.board}}, 2, result);
  EXPECT_EQ(result.stage, "grid");
  EXPECT_EQ(result.connections_routed, 2u);
  ASSERT_EQ(result.session_notes.size(), 1u);
  EXPECT_EQ(result.session_notes[0].code, "SESSION_STAGES_DROPPED");
  const std::string& detail = result.session_notes[0].detail;
  EXPECT_TRUE(detail.starts_with("the copper after the final stage (2 connection(s)) fails its own validation (ROUTING_"))
      << detail;
  EXPECT_NE(detail.find("; the rip-up stage's (2 connection(s)) fails its own validation (ROUTING_"),
            std::string::npos)
      << detail;
  EXPECT_TRUE(detail.ends_with(", so the route is the grid stage's (2 connection(s))")) << detail;

  // With no valid board left the final stage's copper is still returned, and the end of the note
  // is what tells the caller.
  result = fresh();
  ChooseSessionCopper(*read.board, {{"final", &broken}}, 2, result);
  EXPECT_EQ(result.stage, "final");
  ASSERT_EQ(result.session_notes.size(), 1u);
  EXPECT_TRUE(result.session_notes[0].detail.ends_with("; no board the run kept holds, so the route is the final one"))
      << result.session_notes[0].detail;
}

TEST(SpecctraRouting, FallsBackToTheFirstStageWhoseCopperFitsTheSessionGrid) {
  specctra::ReadResult read = TwoResistors();
  const DsnRoutingResult routed = RouteImportedBoard(*read.board, *read.context, read.report, WithDrill());
  ASSERT_TRUE(routed.board);
  auto fresh = [&] {
    DsnRoutingResult result;
    result.config = routed.config;
    result.config.output_quantum = 25400000;  // one inch: no routed copper of this board stays joined
    result.scope = routed.scope;
    result.connections_wanted = routed.connections_wanted;
    return result;
  };
  DsnRoutingResult result = fresh();
  // The design as read holds no copper, so nothing has to move onto the grid and it fits with 0
  // connections made. Fitting counts for more than the number of connections.
  ChooseSessionCopper(*read.board, {{"final", &*routed.board}, {"topological", &*read.board}}, 2, result);
  EXPECT_EQ(result.stage, "topological");
  ASSERT_EQ(result.session_notes.size(), 1u);
  EXPECT_EQ(result.session_notes[0].code, "SESSION_STAGES_DROPPED");
  // On a 25.4 mm grid coordinates can only be multiples of 25.4, which is why the track is
  // reported from 0 to 25.4.
  EXPECT_EQ(result.session_notes[0].detail,
            "the copper after the final stage (2 connection(s)) could not be put on the session's 25400000 nm grid "
            "without breaking a rule (ROUTING_SEGMENT_OUTSIDE_OUTLINE: net GND track on F.Cu from (0, 0) to (25.4, "
            "0) mm), so the route is the topological stage's (0 connection(s))");
  EXPECT_EQ(result.connections_routed, 0u);
  EXPECT_TRUE(result.route.Empty());

  result = fresh();
  ChooseSessionCopper(*read.board, {{"final", &*routed.board}}, 2, result);
  EXPECT_EQ(result.stage, "final");
  ASSERT_EQ(result.session_notes.size(), 1u);
  // With nothing to fall back on, the code is a different one, and the route stays as it was
  // before rounding, with both connections.
  EXPECT_EQ(result.session_notes[0].code, "SESSION_NOT_EXACT");
  EXPECT_EQ(result.connections_routed, 2u);
  EXPECT_EQ(result.route, routed.route);

  // A combined result is present, but with no connection wanted it does not count as complete.
  DsnRoutingResult nothing_wanted;
  nothing_wanted.combined.emplace();
  EXPECT_FALSE(nothing_wanted.Complete());
}

}  // namespace
}  // namespace router::app
