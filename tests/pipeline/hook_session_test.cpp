/*
 * Loads small Lua rule scripts and checks what their hooks give back when a routing stage is
 * reached. A text is read into a declaration set, MakeStageHooks turns the set into callable
 * hooks, Begin opens a session by running the script again under a seed, and Run calls the
 * functions registered for the stage of the view. A session keeps its Lua globals from one Run to
 * the next, so the order of runs matters. A failing hook is reported in its HookCall, with an
 * error text and no proposals.
 */
#include "pipeline/hook_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../rules/hostile_scripts.h"
#include "pipeline/combined_policy.h"
#include "rules/rule_scripts.h"

namespace router::pipeline {
namespace {

// Gives null both for a text that fails to load and for one without hooks. Only the failed load
// also fails the test, so a test that expects null still notices a broken script.
std::shared_ptr<const StageHooks> Hooks(const std::string& text, std::uint64_t seed = 1) {
  std::string error;
  const std::shared_ptr<rules::DeclarationSet> set = rules::LoadRuleScriptText(text, "r.rules.lua", seed, error);
  EXPECT_NE(set, nullptr) << error;
  return set == nullptr ? nullptr : MakeStageHooks(*set, rules::ScriptLimits{});
}

StageView View(HookStage stage) {
  StageView view;
  view.stage = stage;
  return view;
}

TEST(StageHooks, NoHooksGiveNone) { EXPECT_EQ(Hooks("rule{ id = 'a' }"), nullptr); }

TEST(StageHooks, CallsByPointInDeclarationOrder) {
  const auto hooks = Hooks(
      "\n\nhook('after_grid', function(view) print('first', view.stage) end)\n"
      "\n\n\n\n\nhook('after_grid', function(view) print('second') end)\n"
      "hook('after_rip_up', function(view) end)\n");
  ASSERT_NE(hooks, nullptr);
  EXPECT_TRUE(hooks->Has(HookStage::AfterGrid));
  EXPECT_TRUE(hooks->Has(HookStage::AfterRipUp));
  EXPECT_FALSE(hooks->Has(HookStage::AfterFanout));
  EXPECT_FALSE(hooks->Has(HookStage::AfterHandOff));
  const auto session = hooks->Begin(1);
  const std::vector<HookCall> calls = session->Run(View(HookStage::AfterGrid));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].hook, "r.rules.lua:3");
  EXPECT_EQ(calls[1].hook, "r.rules.lua:9");
  EXPECT_EQ(calls[0].messages, std::vector<std::string>{"first\tafter_grid"});
  EXPECT_EQ(calls[1].messages, std::vector<std::string>{"second"});
  EXPECT_TRUE(calls[0].error.empty()) << calls[0].error;
  EXPECT_TRUE(session->Run(View(HookStage::AfterFanout)).empty());
}

TEST(StageHooks, ProposalsAndGlobalsCarryOver) {
  const auto hooks = Hooks(
      "hook('after_fanout', function(view) seen = 'yes' end)\n"
      "hook('after_grid', function(view)\n"
      "  print(seen, view.hand_off, next(view.rules), view.connections.wanted, view.open[1].from.x)\n"
      "\n\n\n\n\n\n\n\n\n\n"
      "  rule{ id = 'policy.stage_plan', set = { shove = false } }\n"
      "end)\n");
  ASSERT_NE(hooks, nullptr);
  const auto session = hooks->Begin(1);
  // This run sets the global seen, which the grid hook prints below. In a fresh session it would
  // print nil instead of yes.
  EXPECT_TRUE(session->Run(View(HookStage::AfterFanout))[0].error.empty());
  StageView view = View(HookStage::AfterGrid);
  view.wanted = 5;
  view.open.push_back({1, "GND", {10, 20}, {30, 40}});
  const std::vector<HookCall> calls = session->Run(view);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].error.empty()) << calls[0].error;
  // hand_off and rules were left unset in the view. The script sees nil for the first but an empty
  // table for the second, because next() would raise an error on nil. Lua counts from 1, so
  // open[1] is the one connection pushed, with from.x 10.
  EXPECT_EQ(calls[0].messages, std::vector<std::string>{"yes\tnil\tnil\t5\t10"});
  ASSERT_EQ(calls[0].proposals.size(), 1u);
  EXPECT_EQ(calls[0].proposals[0].declaration.source, "hook:after_grid:r.rules.lua:14");
  EXPECT_FALSE(calls[0].proposals[0].applied);
}

TEST(StageHooks, RulesOfTheView) {
  const auto hooks = Hooks(
      "hook('after_grid', function(view)\n"
      "  local plan = view.rules['policy.stage_plan']\n"
      "  print(plan.zone, plan.kind, plan.weight, plan.status, plan.set.shove, plan.set.topological_iterations)\n"
      "end)\n");
  ASSERT_NE(hooks, nullptr);
  rules::Registry registry;
  for (rules::RuleRecord& record : CombinedPolicyRecords(CombinedRoutingOptions{}, "current")) {
    (void)registry.Add(std::move(record));
  }
  StageView view = View(HookStage::AfterGrid);
  // The view holds only a pointer, so the registry has to outlive the Run call.
  view.rules = &registry;
  const std::vector<HookCall> calls = hooks->Begin(1)->Run(view);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].messages, std::vector<std::string>{"policy\tweighted\t1.0\tapplied\ttrue\t6"}) << calls[0].error;
}

TEST(StageHooks, Failures) {
  struct Case {
    std::string script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"hook('after_grid', function(view) hook('after_grid', print) end)", "a hook declares no hook"},
      {"hook('after_grid', function(view) error({}) end)", "the hook failed without a message"},
      {"hook('after_grid', function(view) rule{ id = 'x', set = { v = 0.5 } } end)",
       "r.rules.lua:1: v: a count must be whole; use mm(), um(), mil() or nm() for a length"},
      {"hook('after_grid', function(view) while true do end end)", "the script ran past its instruction limit"},
      // Every faulty statement of the call, on the call's one line.
      {"hook('after_grid', function(view) rule 'x' rule{ colour = 1 } end)",
       "r.rules.lua:1: rule takes a table: rule{ id = ..., ... }; r.rules.lua:1: rule has no field 'colour'"},
  };
  for (const Case& c : cases) {
    const auto hooks = Hooks(c.script);
    // These scripts load without trouble; the fault appears only once the hook body runs.
    ASSERT_NE(hooks, nullptr);
    const std::vector<HookCall> calls = hooks->Begin(1)->Run(View(HookStage::AfterGrid));
    ASSERT_EQ(calls.size(), 1u);
    // The expected text may stand anywhere in the error, so a message with more around it still
    // passes.
    EXPECT_NE(calls[0].error.find(c.error), std::string::npos) << c.script << ": " << calls[0].error;
    EXPECT_TRUE(calls[0].proposals.empty());
  }
  const auto replaced = Hooks("hook('after_grid', function(view) __hooks = nil end)");
  const auto session = replaced->Begin(1);
  EXPECT_TRUE(session->Run(View(HookStage::AfterGrid))[0].error.empty());
  // The hook clears the list while it is itself being called, so the first run ends without error
  // and the next run of the same session finds the list gone.
  EXPECT_EQ(session->Run(View(HookStage::AfterGrid))[0].error, "the script replaced the list of hooks");
}

// A hostile hook ends promptly with its error and its proposals dropped,
// while the hooks of the other scripts still run and propose.
TEST(StageHooks, HostileHooksFailAndTheOthersGoOn) {
  for (const rules::testing::HostileScript& c : rules::testing::HostileScripts()) {
    std::string error;
    // The rule call comes before the hostile body, so there is already a proposal to drop when the
    // hook fails.
    const auto hostile = rules::LoadRuleScriptText(
        "hook('after_grid', function(view) rule{ id = 'policy.stage_plan', set = { shove = false } } " + c.body +
            " end)",
        "hostile.rules.lua", 1, error);
    const auto healthy = rules::LoadRuleScriptText(
        "hook('after_grid', function(view) rule{ id = 'policy.stage_plan', set = { shove = false } } end)",
        "healthy.rules.lua", 1, error);
    ASSERT_NE(hostile, nullptr) << error;
    ASSERT_NE(healthy, nullptr) << error;
    rules::DeclarationSet both = *hostile;
    // The healthy script goes in second, so its hook gets its turn only after the hostile one has
    // failed.
    both.scripts.push_back(healthy->scripts.front());
    const auto start = std::chrono::steady_clock::now();
    const std::vector<HookCall> calls = MakeStageHooks(both, rules::ScriptLimits{})->Begin(1)->Run(View(HookStage::AfterGrid));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.body;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].error.empty()) << c.body;
    EXPECT_NE(calls[0].error.find(c.error), std::string::npos) << c.body << ": " << calls[0].error;
    EXPECT_TRUE(calls[0].proposals.empty()) << c.body;
    EXPECT_TRUE(calls[1].error.empty()) << calls[1].error;
    EXPECT_EQ(calls[1].proposals.size(), 1u);
  }
}

TEST(StageHooks, SeedDependentHooksAreRefused) {
  // The first draw of random(2) is 1 under seed 2 and 2 under seed 0.
  const auto hooks = Hooks("if random(2) == 1 then hook('after_grid', function(view) end) end", 2);
  ASSERT_NE(hooks, nullptr);
  // Loading under seed 2 drew 1 and declared the hook. Begin(0) runs the script again, draws 2 and
  // declares none, so Run returns a single entry with the error.
  const std::vector<HookCall> calls = hooks->Begin(0)->Run(View(HookStage::AfterGrid));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].error, "the script declared different hooks when it ran again");
  EXPECT_TRUE(hooks->Begin(2)->Run(View(HookStage::AfterGrid))[0].error.empty());
}

}  // namespace
}  // namespace router::pipeline
