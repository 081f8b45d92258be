/*
 * Runs ProductState::Route on a small board and checks what a run reports back: its blocking
 * codes, its elapsed time, and which of finishing, curves and kept copper it filled in. The later
 * tests do not route at all. They change fields of ProductSettings and read the options that
 * NativeRoutingOptions and CombinedStages derive from them, so clamping, unit conversion and
 * defaults are checked on their own. The board tests write any project file or rule script first
 * and open the board after that. A rule script also needs its own LoadBoardRuleScript call before
 * it counts.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/product/product_state.h"
#include "product_state_support.h"
#include "routing/model/routing_control.h"
#include "routing/trace/routing_trace.h"

namespace router::app {
namespace {

// A sink that fails at its first event, as a stage would that throws.
class ThrowingSink final : public routing::RoutingTraceSink {
 public:
  explicit ThrowingSink(bool standard) : standard_(standard) {}
  // Answers true whatever the level, so a caller that asks before it emits still reaches the throw
  // in Emit.
  [[nodiscard]] bool Enabled(routing::TraceLevel /*level*/) const override { return true; }
  void Emit(const routing::RoutingTraceEnvelope& /*envelope*/) override {
    if (standard_) throw std::runtime_error("the stage broke");
    // An int does not derive from std::exception, so a handler for std::exception misses it and
    // only a catch-all handler stops it.
    throw 7;
  }

 private:
  bool standard_;
};

TEST(ProductRoute, WithoutABoardTheRunIsRefusedAtOnce) {
  // The settings keep a plain pointer to the sink, so it is declared before the state and outlives
  // it.
  routing::MemoryTraceSink sink(routing::TraceLevel::FullGeometry, {});
  ProductState state;
  state.Settings().trace_sink = &sink;
  const ProductRun run = state.Route();
  EXPECT_EQ(run.blocking_codes, std::vector<std::string>{"PRODUCT_NO_BOARD"});
  // Exactly zero, not merely small: the refusal comes before any time is counted, and the empty
  // sink below shows that no event was emitted either.
  EXPECT_EQ(run.elapsed, std::chrono::steady_clock::duration::zero());
  EXPECT_EQ(run.Copper(), nullptr);
  EXPECT_TRUE(sink.Events().empty());
}

TEST_F(BoardFolderTest, AScriptThatDidNotLoadRefusesEveryRoute) {
  // The text does not parse as Lua, so the load leaves an error in the state. Route then refuses
  // with one general code, while the details stay in RuleScriptError.
  Write("amp.rules.lua", "this is not lua (");
  ProductState state = Opened();
  state.LoadBoardRuleScript();
  ASSERT_FALSE(state.RuleScriptError().empty());
  state.Settings().finish_style.clear();
  const ProductRun run = state.Route();
  EXPECT_EQ(run.blocking_codes, std::vector<std::string>{"RULE_SCRIPT_FAILED"});
  EXPECT_EQ(run.elapsed, std::chrono::steady_clock::duration::zero());
}

TEST_F(BoardFolderTest, AnExceptionOfARouteBecomesItsBlockingCodes) {
  // Both kinds of throw must end as a normal return from Route with two codes: a fixed one first,
  // then the reason. A standard exception gives its what() text as the reason, and anything else
  // gets a fixed sentence.
  for (const bool standard : {true, false}) {
    ThrowingSink sink(standard);
    ProductState state = Opened();
    state.Settings().trace_sink = &sink;
    const ProductRun run = state.Route();
    ASSERT_EQ(run.blocking_codes.size(), 2u);
    EXPECT_EQ(run.blocking_codes[0], "ROUTING_INTERNAL_ERROR");
    EXPECT_EQ(run.blocking_codes[1], standard ? "the stage broke" : "an unknown exception escaped the router");
    // A failed run carries no result, so callers have to test comparison before they read the
    // selected route.
    EXPECT_FALSE(run.comparison);
    EXPECT_FALSE(run.curves);
  }
}

TEST_F(BoardFolderTest, ARouteFinishesTheSelectedRouteAndShowsItAsOutput) {
  routing::MemoryTraceSink sink(routing::TraceLevel::FullGeometry, {});
  ProductState state = Opened();
  state.Settings().trace_sink = &sink;
  // Curves are demanded while the finishing style keeps its default, which sets the two against
  // each other for the checks below.
  state.Settings().curves.mode = routing::CurveMode::RequireCurves;
  const ProductRun run = state.Route();
  // The streamed message is evaluated only when the assertion fails, so front() is not called on
  // an empty list.
  ASSERT_TRUE(run.blocking_codes.empty()) << run.blocking_codes.front();
  ASSERT_TRUE(run.comparison);
  EXPECT_TRUE(run.finishing);  // a finishing style wins over the curve mode
  EXPECT_FALSE(run.curves);
  EXPECT_EQ(run.Selected()->branch_metrics.unrouted_connections, 0u);
  EXPECT_TRUE(run.dead_terminals.empty());
  EXPECT_GT(run.elapsed, std::chrono::steady_clock::duration::zero());
  bool output = false;
  for (const routing::RoutingTraceEnvelope* event : sink.Of(routing::TraceEvent::PreviewCheckpoint)) {
    for (const routing::TraceField& field : event->fields) {
      // The expected value is wrapped in a TraceField of its own so that both sides compare as the
      // same value type. One checkpoint with this label is enough; the test asks for no order or
      // count.
      if (field.name == "label" && field.value == routing::TraceField{"label", std::string("output")}.value) output = true;
    }
  }
  EXPECT_TRUE(output);
  EXPECT_EQ(state.BoardData().tracks.size(), 0u);  // the route never changes the board

  // Without a finishing style and with curves off, the route's kept copper
  // itself: the whole route's added copper, the one road's result beside it.
  state.Settings().finish_style.clear();
  // Both settings have to change. Clearing the style alone would let the RequireCurves set earlier
  // take effect, and the run would hold curves instead of plain kept copper.
  state.Settings().curves.mode = routing::CurveMode::Off;
  const ProductRun straight = state.Route();
  EXPECT_FALSE(straight.finishing);
  EXPECT_FALSE(straight.curves);
  ASSERT_TRUE(straight.kept);
  // Compares addresses: Copper() points into the run itself and makes no copy, so the pointer is
  // good only while that run lives.
  EXPECT_EQ(straight.Copper(), &straight.kept->copper);
  ASSERT_TRUE(straight.route);
  EXPECT_EQ(straight.kept->copper, straight.route->added.preview);
}

// What runs after the combined route shows a phase of its own, so that the
// run's timeline does not count it under the combined route's last phase.
TEST_F(BoardFolderTest, TheWorkAfterTheCombinedRouteShowsItsOwnPhase) {
  ProductState state = Opened();
  routing::RoutingControl control;
  state.Settings().control = &control;
  // The run is a temporary and is gone after this line. The phase is read from the control, which
  // still shows the last one set.
  ASSERT_TRUE(state.Route().finishing);
  EXPECT_EQ(control.Snapshot().phase, "finishing the copper for output");
  EXPECT_EQ(control.Snapshot().stage, routing::RoutingStage::CleaningUp);

  // The same control serves the second run, so its snapshot has to move on from the finishing
  // phase to the curving one.
  state.Settings().finish_style.clear();
  state.Settings().curves.mode = routing::CurveMode::RequireCurves;
  ASSERT_TRUE(state.Route().curves);
  EXPECT_EQ(control.Snapshot().phase, "curving the copper");
  EXPECT_EQ(control.Snapshot().stage, routing::RoutingStage::Curving);
}

TEST_F(BoardFolderTest, SettingsBecomeTheGridOptions) {
  ProductState state = Opened();
  ProductSettings& s = state.Settings();
  s.trace_width_mm = 0.25;
  s.clearance_mm = 0.0000005;    // half a nanometre rounds away from zero
  // This is -1.5 nm, which rounds away from zero to -2, just as the +0.5 nm above becomes 1.
  s.via_cost_mm = -0.0000015;
  s.maximum_expansions = -3;
  s.routing_passes = 0;
  // A negative count has to be clamped before it becomes unsigned, where -1 would wrap to a huge
  // number. Here it ends as 0, while passes and expansions are raised to at least 1.
  s.attempt_workers = -1;
  s.fine_grid_retries = -2;
  s.search_box_margin_nm = -9;
  // Zero means that no value was given, so the option keeps its default; the 700 on the next line
  // is a real value and passes through unchanged.
  s.hole_clearance_nm = 0;
  s.edge_clearance_nm = 700;
  const pipeline::BoardRoutingOptions options = state.NativeRoutingOptions();
  EXPECT_EQ(options.trace_width_nm, 250000);
  EXPECT_EQ(options.clearance_nm, 1);
  EXPECT_EQ(options.via_cost_nm, -2);
  EXPECT_EQ(options.maximum_expansions, 1);
  EXPECT_EQ(options.routing_passes, 1u);
  EXPECT_EQ(options.attempt_workers, 0u);
  EXPECT_EQ(options.fine_grid_retries, 0);
  EXPECT_EQ(options.search_margin_nm, 0);
  EXPECT_EQ(options.hole_clearance_nm, pipeline::BoardRoutingOptions{}.hole_clearance_nm);
  EXPECT_EQ(options.edge_clearance_nm, 700);
  EXPECT_EQ(MillimetresToNanometres(-0.0000005), -1);
}

TEST_F(BoardFolderTest, ProjectValuesStandUnlessTheSettingsGiveTheirOwn) {
  // The project file gives lengths in millimetres: 0.3 becomes 300000 nm and 0.5 becomes 500000 nm
  // in the options. It is written before the board is opened.
  Write("amp.kicad_pro",
        R"({"board":{"design_settings":{"rules":{"min_hole_clearance":0.3,"min_copper_edge_clearance":0.5}}},)"
        R"("meta":{"version":1},"net_settings":{"classes":[{"name":"Default","clearance":0.2},)"
        R"({"name":"Power","track_width":0.5}],"meta":{"version":3},"netclass_assignments":null,)"
        R"("netclass_patterns":[{"netclass":"Power","pattern":"GND"}]}})");
  ProductState state = Opened();
  pipeline::BoardRoutingOptions options = state.NativeRoutingOptions();
  EXPECT_EQ(options.hole_clearance_nm, 300000);
  EXPECT_EQ(options.edge_clearance_nm, 500000);
  EXPECT_FALSE(options.net_rules.empty());
  state.Settings().hole_clearance_nm = 400000;
  // Ignoring the net classes empties the net rules and pair clearances but leaves the hole
  // spacings of the rule set in place.
  state.Settings().ignore_net_classes = true;
  options = state.NativeRoutingOptions();
  EXPECT_EQ(options.hole_clearance_nm, 400000);
  EXPECT_TRUE(options.net_rules.empty());
  EXPECT_TRUE(options.pair_clearances.empty());
  EXPECT_EQ(options.hole_spacings.size(), state.RuleSet().hole_spacings.size());
  // The classes are switched back on so that only the custom rules are left out. The net rules
  // return, which shows that the flags filter each call and do not alter the loaded rules.
  state.Settings().ignore_net_classes = false;
  state.Settings().ignore_custom_rules = true;
  options = state.NativeRoutingOptions();
  EXPECT_FALSE(options.net_rules.empty());
  EXPECT_TRUE(options.area_rules.empty());
  EXPECT_TRUE(options.pair_clearances.empty());
}

TEST_F(BoardFolderTest, SettingsBecomeTheLaterStagesClampedIntoTheirRanges) {
  // One row per rule: set changes the settings and check reads the derived options. Both are plain
  // function pointers, so the lambdas of a new row cannot capture anything.
  struct Case {
    const char* what;
    void (*set)(ProductSettings&);
    bool (*check)(const pipeline::CombinedRoutingOptions&);
  };
  const std::vector<Case> cases = {
      {"queue depth 20 is 8", [](ProductSettings& s) { s.rip_up_queue_depth = 20; },
       [](const pipeline::CombinedRoutingOptions& o) { return o.queue_depth == 8; }},
      {"queue capacity 100 is 32", [](ProductSettings& s) { s.rip_up_queue_capacity = 100; },
       [](const pipeline::CombinedRoutingOptions& o) { return o.queue_capacity == 32; }},
      {"workers 100 are 64", [](ProductSettings& s) { s.rip_up_workers = 100; },
       [](const pipeline::CombinedRoutingOptions& o) { return o.rip_up_workers == 64; }},
      {"deepening -1 is 0", [](ProductSettings& s) { s.rip_up_deepening = -1; },
       [](const pipeline::CombinedRoutingOptions& o) { return o.deepening == 0; }},
      {"branching 0 is 1", [](ProductSettings& s) { s.rip_up_queue_branching = 0; },
       [](const pipeline::CombinedRoutingOptions& o) { return o.queue_branching == 1; }},
      {"blocker rank 0 is 1", [](ProductSettings& s) { s.rip_up_blocker_rank = 0; },
       [](const pipeline::CombinedRoutingOptions& o) { return o.blocker_rank == 1; }},
      {"iterations 0 are 1", [](ProductSettings& s) { s.topological_iterations = 0; },
       [](const pipeline::CombinedRoutingOptions& o) { return o.topological_iterations == 1; }},
      {"the rip-up turns the hand-off off",
       [](ProductSettings& s) {
         // With both switches on, the rip-up wins and the hand-off is dropped. The next row sets
         // the hand-off alone and keeps it.
         s.hand_over_residue = true;
         s.rip_up = true;
       },
       [](const pipeline::CombinedRoutingOptions& o) { return !o.hand_over_residue && o.rip_up; }},
      {"the hand-off alone stays on", [](ProductSettings& s) { s.hand_over_residue = true; },
       [](const pipeline::CombinedRoutingOptions& o) { return o.hand_over_residue; }},
      {"a grid-array escape asks for fanouts", [](ProductSettings& s) { s.escape_bga = true; },
       [](const pipeline::CombinedRoutingOptions& o) { return o.fanout_grid_arrays && o.escape_grid_arrays; }},
      {"whole-board validation turns the scoped one off", [](ProductSettings& s) { s.whole_board_validation = true; },
       [](const pipeline::CombinedRoutingOptions& o) { return !o.scoped_validation; }},
      {"whole-net limit 0 keeps the default", [](ProductSettings& s) { s.rip_up_whole_net_limit = 0; },
       [](const pipeline::CombinedRoutingOptions& o) {
         // Compared with a default-constructed object, not a written number, so the row still
         // holds if the default changes.
         return o.whole_net_limit == pipeline::CombinedRoutingOptions{}.whole_net_limit;
       }},
      {"via minimisation on: after the grid stage and after the route",
       [](ProductSettings& s) { s.minimise_vias = true; },
       [](const pipeline::CombinedRoutingOptions& o) { return o.minimise_vias && o.minimise_routed_vias; }},
      {"via minimisation off: neither", [](ProductSettings& s) { s.minimise_vias = false; },
       [](const pipeline::CombinedRoutingOptions& o) { return !o.minimise_vias && !o.minimise_routed_vias; }},
      {"no declarations, no hooks", [](ProductSettings&) {},
       [](const pipeline::CombinedRoutingOptions& o) { return o.stage_hooks == nullptr; }},
  };
  for (const Case& item : cases) {
    // Each row gets a freshly opened state, so the settings of one row cannot leak into the next.
    ProductState state = Opened();
    item.set(state.Settings());
    EXPECT_TRUE(item.check(state.CombinedStages(state.NativeRoutingOptions()))) << item.what;
  }
}

TEST_F(BoardFolderTest, StageHooksOnlyWhenAScriptDeclaresOne) {
  for (const bool with_hook : {false, true}) {
    // Both scripts load and yield declarations, but only the first declares a hook. Having
    // declarations is therefore not enough to get stage hooks.
    Write("amp.rules.lua", with_hook ? "hook('after_grid', function(view) end)\n" : "disable \"route.grid\"\n");
    ProductState state = Opened();
    state.LoadBoardRuleScript();
    ASSERT_EQ(state.RuleScriptError(), "");
    ASSERT_TRUE(state.Settings().declarations);
    EXPECT_EQ(state.CombinedStages(state.NativeRoutingOptions()).stage_hooks != nullptr, with_hook);
  }
}

TEST_F(BoardFolderTest, RegistryAndConfigurationOfTheOpenBoard) {
  ProductState state;
  pipeline::RuleAttribution attribution;
  EXPECT_TRUE(state.RuleRegistry(attribution).entries.empty());
  // With no board open, the configuration falls back to the stackup of a default RoutingConfig
  // instead of failing.
  EXPECT_EQ(state.NativeRunConfig().stackup.Count(), routing::RoutingConfig{}.stackup.Count());
  state = Opened();
  EXPECT_FALSE(state.RuleRegistry(attribution).entries.empty());
  // For this board the general configuration and the native one agree on the clearance.
  EXPECT_EQ(state.RunConfig().clearance, state.NativeRunConfig().clearance);
}

}  // namespace
}  // namespace router::app
