/*
 * Drives RunStageHooks with scripted answers and checks what each proposal does to the options,
 * the result and the trace. The options say at which points a hook exists, while the session
 * passed beside them supplies the calls and records the views it was shown. Accepted proposals
 * change the options in place, refused ones leave them alone, and either way the calls end up in
 * the result. The last test builds a stage view directly and checks its counts.
 */
#include "pipeline/stages/hook_stages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "routing/trace/routing_trace.h"
#include "rules/rule_registry.h"

namespace router::pipeline {
namespace {

using routing::fixtures::ThroughHoleBoard;

rules::Declaration Set(std::string id, rules::Parameters parameters) {
  rules::Declaration declaration;
  declaration.id = std::move(id);
  declaration.parameters = std::move(parameters);
  declaration.source = "script:test.lua:3";
  return declaration;
}

// Proposals start out as not applied and without a reason; RunStageHooks is what settles both. The
// hook name ends in the stage's name, so AfterGrid gives \"script:test.lua:after_grid\", which the
// trace test expects.
HookCall Call(HookStage stage, std::vector<rules::Declaration> declarations, std::string error = {}) {
  HookCall call;
  call.stage = stage;
  call.hook = "script:test.lua:" + std::string(HookStageName(stage));
  for (rules::Declaration& d : declarations) call.proposals.push_back({std::move(d), false, {}});
  call.error = std::move(error);
  return call;
}

// Answers each view with the calls given for its stage; counts the views seen.
class ScriptedSession final : public StageHookSession {
 public:
  std::vector<HookCall> Run(const StageView& view) override {
    // The view is stored before the answers are filtered, so a stage without an answer still
    // leaves a trace of having asked. Answers are copied out, not used up, and would be given
    // again if the stage came back.
    views.push_back(view);
    std::vector<HookCall> calls;
    for (const HookCall& call : answers) {
      if (call.stage == view.stage) calls.push_back(call);
    }
    return calls;
  }
  std::vector<HookCall> answers;
  std::vector<StageView> views;
};

class Hooks final : public StageHooks {
 public:
  // The list decides only what Has reports. The tests pass their own ScriptedSession to
  // RunStageHooks so that they can set its answers and read its views; the one made by Begin has
  // no answers.
  explicit Hooks(std::vector<HookStage> stages) : stages_(std::move(stages)) {}
  [[nodiscard]] bool Has(HookStage stage) const override {
    return std::find(stages_.begin(), stages_.end(), stage) != stages_.end();
  }
  [[nodiscard]] std::unique_ptr<StageHookSession> Begin(std::uint64_t) const override {
    return std::make_unique<ScriptedSession>();
  }

 private:
  std::vector<HookStage> stages_;
};

Board SmallBoard() {
  // Each net has two pads and no copper between them, which gives two open connections in all.
  return ThroughHoleBoard(20, 20, {{0, ""}, {1, "A"}, {2, "B"}}, {{1, {{2, 2}, {8, 2}}}, {2, {{2, 8}, {8, 8}}}});
}

CombinedRoutingOptions WithHooks(std::vector<HookStage> stages) {
  CombinedRoutingOptions options;
  options.stage_hooks = std::make_shared<Hooks>(std::move(stages));
  return options;
}

TEST(RunStageHooks, DoesNothingWithoutSessionHooksOrAHookForThePoint) {
  ScriptedSession session;
  // This answer would switch the shove off if it were ever fetched, so a shove that is still on
  // shows that the session's answers were not applied.
  session.answers = {Call(HookStage::AfterGrid, {Set("policy.stage_plan", {{"shove", rules::FlagValue(false)}})})};
  struct Case {
    const char* name;
    bool with_session;
    CombinedRoutingOptions options;
  };
  const std::vector<Case> cases = {{"no session", false, WithHooks({HookStage::AfterGrid})},
                                   {"no hooks", true, CombinedRoutingOptions{}},
                                   {"none at the point", true, WithHooks({HookStage::AfterRipUp})}};
  for (const Case& c : cases) {
    // RunStageHooks may write to the options, so every case works on a copy. The session is shared
    // by all cases, and the check after the loop therefore covers them together.
    CombinedRoutingOptions options = c.options;
    CombinedRoutingResult result;
    RunStageHooks(HookStage::AfterGrid, c.with_session ? &session : nullptr, options, result, SmallBoard(), "");
    EXPECT_TRUE(result.hook_calls.empty()) << c.name;
    EXPECT_TRUE(options.shove) << c.name;
  }
  EXPECT_TRUE(session.views.empty());
}

TEST(RunStageHooks, FailedHookIsRecordedAndTracedWithItsError) {
  routing::MemoryTraceSink sink(routing::TraceLevel::Summary, {});
  // The options hold only a pointer to this context, which in turn reports to the sink, so both
  // must outlive the call.
  const routing::RoutingTraceContext trace(sink);
  CombinedRoutingOptions options = WithHooks({HookStage::AfterGrid});
  options.trace = &trace;
  ScriptedSession session;
  session.answers = {Call(HookStage::AfterGrid, {}, "test.lua:4: boom")};
  CombinedRoutingResult result;
  RunStageHooks(HookStage::AfterGrid, &session, options, result, SmallBoard(), "");

  ASSERT_EQ(result.hook_calls.size(), 1u);
  EXPECT_EQ(result.hook_calls[0].error, "test.lua:4: boom");
  const auto called = sink.Of(routing::TraceEvent::HookCalled);
  ASSERT_EQ(called.size(), 1u);
  EXPECT_EQ(called[0]->reason_code, "HOOK_FAILED");
  // The comparison covers order as well as content: stage, hook, the two counts, then the error. A
  // failed hook still reports its counts, both zero here.
  EXPECT_EQ(called[0]->fields,
            (std::vector<routing::TraceField>{routing::TraceText("stage", "after_grid"),
                                              routing::TraceText("hook", "script:test.lua:after_grid"),
                                              routing::TraceCount("proposals", 0), routing::TraceCount("applied", 0),
                                              routing::TraceText("error", "test.lua:4: boom")}));
}

TEST(RunStageHooks, RefusedProposalKeepsTheGatesSentenceAndLeavesTheOptions) {
  routing::MemoryTraceSink sink(routing::TraceLevel::Summary, {});
  const routing::RoutingTraceContext trace(sink);
  CombinedRoutingOptions options = WithHooks({HookStage::AfterRipUp});
  options.trace = &trace;
  const auto declarations = std::make_shared<const rules::DeclarationSet>();
  options.declarations = declarations;
  ScriptedSession session;
  // After the rip-up only the length optimisation is still read.
  session.answers = {Call(HookStage::AfterRipUp, {Set("policy.stage_plan", {{"shove", rules::FlagValue(false)}})})};
  CombinedRoutingResult result;
  RunStageHooks(HookStage::AfterRipUp, &session, options, result, SmallBoard(), "");

  ASSERT_EQ(result.hook_calls.size(), 1u);
  // The count was asserted above, and at(0) throws instead of reading past the end if the call
  // lost its proposal.
  const HookProposal& proposal = result.hook_calls[0].proposals.at(0);
  EXPECT_FALSE(proposal.applied);
  EXPECT_FALSE(proposal.reason.empty());
  EXPECT_TRUE(options.shove);
  // Comparing shared pointers compares addresses, so a refused proposal must leave the very same
  // set in place; an equal copy would fail.
  EXPECT_EQ(options.declarations, declarations);
  const auto events = sink.Of(routing::TraceEvent::HookProposal);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->decision, routing::TraceDecision::Refused);
  // The wording of the reason is left open, but the trace must carry the same sentence as the
  // recorded proposal.
  EXPECT_EQ(events[0]->fields.back(), routing::TraceText("reason", proposal.reason));
}

TEST(RunStageHooks, AcceptedRipUpSearchClearsTheRunnerWithOneNote) {
  for (const bool with_runner : {true, false}) {
    CombinedRoutingOptions options = WithHooks({HookStage::AfterGrid});
    if (with_runner) {
      // Its answer does not matter, since the test only looks at whether a runner is still set
      // afterwards.
      options.transaction_runner = [](const Board&, const std::vector<RipUpTransactionInput>&,
                                      const routing::RoutingConfig&, const RunnerLimits&) {
        return std::vector<std::optional<RipUpTransactionOutcome>>{};
      };
    }
    ScriptedSession session;
    // Two proposals of the same kind in one call: both must take effect without the second undoing
    // the first, and together they may add only one note. Without a runner there is nothing to
    // clear, so no note is expected.
    session.answers = {Call(HookStage::AfterGrid, {Set("policy.rip_up_search", {{"history", rules::FlagValue(false)}}),
                                                   Set("policy.rip_up_search", {{"joint", rules::FlagValue(true)}})})};
    CombinedRoutingResult result;
    RunStageHooks(HookStage::AfterGrid, &session, options, result, SmallBoard(), "");
    ASSERT_EQ(result.hook_calls.size(), 1u);
    for (const HookProposal& p : result.hook_calls[0].proposals) EXPECT_TRUE(p.applied) << p.reason;
    EXPECT_FALSE(options.history);
    EXPECT_TRUE(options.joint);
    EXPECT_FALSE(options.transaction_runner);
    EXPECT_EQ(result.notes, with_runner ? std::vector<std::string>{"A stage hook changed the rip-up search, so its "
                                                                   "transactions were answered here, not by the "
                                                                   "cluster."}
                                        : std::vector<std::string>{});
  }
}

TEST(RunStageHooks, DeclarationsOfTwoHookPointsAccumulateInOrder) {
  CombinedRoutingOptions options = WithHooks({HookStage::AfterFanout, HookStage::AfterGrid});
  rules::DeclarationSet script;
  script.declarations = {Set("geometry.clearance", {})};
  // The set is shared as const, so adding a declaration means putting a new set into the options,
  // not editing this one.
  options.declarations = std::make_shared<const rules::DeclarationSet>(script);
  ScriptedSession session;
  session.answers = {Call(HookStage::AfterFanout, {Set("policy.stage_plan", {{"rip_up", rules::FlagValue(true)}})}),
                     Call(HookStage::AfterGrid, {Set("policy.stage_plan", {{"shove", rules::FlagValue(false)}})})};
  CombinedRoutingResult result;
  RunStageHooks(HookStage::AfterFanout, &session, options, result, SmallBoard(), "");
  RunStageHooks(HookStage::AfterGrid, &session, options, result, SmallBoard(), "kept");

  std::vector<std::string> ids;
  for (const rules::Declaration& d : options.declarations->declarations) {
    // Both stage plans have the same id, so the parameter name is appended to tell them apart. The
    // expected order is the script's own declaration first, then those of the hook points in the
    // order they ran.
    ids.push_back(d.id + (d.parameters.count("rip_up") != 0 ? ".rip_up" : d.parameters.count("shove") ? ".shove" : ""));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"geometry.clearance", "policy.stage_plan.rip_up", "policy.stage_plan.shove"}));
  EXPECT_TRUE(options.rip_up);
  EXPECT_FALSE(options.shove);
  ASSERT_EQ(result.hook_calls.size(), 2u);
  EXPECT_EQ(result.hook_calls[1].stage, HookStage::AfterGrid);
  ASSERT_EQ(session.views.size(), 2u);
  // The last argument of the second RunStageHooks call must reach the session unchanged through
  // the view.
  EXPECT_EQ(session.views[1].hand_off, "kept");
  EXPECT_NE(session.views[1].rules, nullptr);
}

TEST(StageViewOf, CountsNetsPadsAndOpenConnections) {
  Board board = SmallBoard();
  board.nets.push_back({2, "B2"});  // a repeated number keeps its last name
  board.airwires.push_back({{0, 0}, {1, 1}, 0, ""});  // a net-0 airwire is listed but counted nowhere
  CombinedRoutingResult result;
  // One wanted connection against three airwires would make an unsigned difference wrap round to a
  // huge number; the joined count has to stop at 0.
  result.connections_wanted = 1;  // fewer than the airwires
  const StageView view = StageViewOf(board, result);
  EXPECT_EQ(view.joined, 0u);
  EXPECT_EQ(view.open.size(), 3u);
  // The board lists four nets: number 0, 1, and 2 twice. Net 0 is left out and the repeated 2 is
  // merged, which leaves two. Their open counts add up to 2 although three airwires are listed,
  // because the net-0 one belongs to neither.
  ASSERT_EQ(view.nets.size(), 2u);
  EXPECT_EQ(view.nets[1].name, "B2");
  EXPECT_EQ(view.nets[0].pads, 2u);
  EXPECT_EQ(view.nets[0].open + view.nets[1].open, 2u);
}

}  // namespace
}  // namespace router::pipeline
