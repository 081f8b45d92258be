/*
 * Pins the plain value types that carry a combined run's settings and findings: the names of the
 * hook stages, the values a freshly made object holds, and what survives a copy or a move. No
 * board is routed here; the tests build objects, change a few fields and read them back. They
 * share no state and can run in any order. A default changed in the pipeline headers has to be
 * changed here as well.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/combined_routing.h"
#include "pipeline/rip_up_records.h"
#include "pipeline/stage_hook_records.h"

namespace router::pipeline {
namespace {

TEST(HookStageName, NamesEveryPointAndFallsBackForOthers) {
  EXPECT_EQ(HookStageName(HookStage::AfterFanout), "after_fanout");
  EXPECT_EQ(HookStageName(HookStage::AfterGrid), "after_grid");
  EXPECT_EQ(HookStageName(HookStage::AfterHandOff), "after_hand_off");
  EXPECT_EQ(HookStageName(HookStage::AfterRipUp), "after_rip_up");
  // A number without a name of its own still gets a text: 4 and 255 both read as "after_fanout".
  // That text alone therefore does not prove that the stage was AfterFanout.
  EXPECT_EQ(HookStageName(static_cast<HookStage>(4)), "after_fanout");
  EXPECT_EQ(HookStageName(static_cast<HookStage>(255)), "after_fanout");
}

TEST(RipUpTransactionOutcome, DefaultIsTheEmptyOutcome) {
  const RipUpTransactionOutcome outcome;
  // At this level accepted is an optional, so "nothing accepted" is the absent state; the single
  // attempt further down is tested directly as true or false.
  EXPECT_FALSE(outcome.accepted.has_value());
  EXPECT_EQ(outcome.scoped_validation_checks, 0u);
  EXPECT_EQ(outcome.scoped_validation_disagreements, 0u);
  EXPECT_EQ(outcome.attempts_made, 0u);
  EXPECT_EQ(outcome.repeated, 0u);
  EXPECT_TRUE(outcome.attempts.empty());
  EXPECT_TRUE(outcome.refused_cells.empty());
  EXPECT_TRUE(outcome.positions.empty());
  const CombinedRipUpAttempt attempt;
  EXPECT_FALSE(attempt.accepted);
  EXPECT_EQ(attempt.depth, 0u);
  EXPECT_TRUE(attempt.refusal.empty());
}

TEST(CombinedRoutingOptions, DefaultsOfTheStagePlanAndTheRipUpSearch) {
  const CombinedRoutingOptions options;
  EXPECT_TRUE(options.hand_over_residue);
  EXPECT_EQ(options.topological_iterations, 6u);
  EXPECT_TRUE(options.shove);
  EXPECT_TRUE(options.shove_vias);
  EXPECT_TRUE(options.optimise_length);
  EXPECT_FALSE(options.rip_up_only);
  EXPECT_FALSE(options.rip_up);
  // The flags are joined, so one of them being on fails the line, but the message does not say
  // which.
  EXPECT_FALSE(options.fanout_poured || options.fanout_grid_arrays || options.dogbone_grid_arrays ||
               options.escape_grid_arrays || options.fanout_fine_pitch);
  EXPECT_FALSE(options.local_runs || options.cut_runs || options.clear_terminals || options.path_cut ||
               options.joint);
  EXPECT_EQ(options.whole_net_limit, 0u);
  EXPECT_EQ(options.joint_nodes, 48u);
  EXPECT_EQ(options.rip_up_target_net, 0);
  EXPECT_EQ(options.blocker_rank, 1u);
  EXPECT_EQ(options.victim_count, 1u);
  EXPECT_EQ(options.queue_depth, 1u);
  EXPECT_EQ(options.queue_branching, 1u);
  EXPECT_EQ(options.queue_capacity, 1u);
  EXPECT_EQ(options.rip_up_workers, 0u);
  EXPECT_EQ(options.deepening, 0u);
  EXPECT_TRUE(options.history);
  EXPECT_TRUE(options.scoped_validation);
  EXPECT_FALSE(options.check_scoped_validation);
  // An unset callback converts to false, which is how a caller can tell that there is nothing to
  // call.
  EXPECT_FALSE(options.stage_checkpoint);
  EXPECT_FALSE(options.transaction_runner);
  EXPECT_EQ(options.stage_hooks, nullptr);
  EXPECT_EQ(options.rule_registry, nullptr);
  // The grid stage's part keeps its own defaults.
  EXPECT_EQ(options.trace_width_nm, BoardRoutingOptions{}.trace_width_nm);
}

TEST(CombinedRoutingOptions, CopiesShareTheRegistryAndKeepTheCallbacks) {
  CombinedRoutingOptions options;
  options.rule_registry = std::make_shared<const rules::Registry>();
  std::vector<std::string> told;
  // The callback holds told by reference, and so does the callback in the copy. Both write to the
  // one vector and may be called just while it is alive.
  options.stage_checkpoint = [&told](std::string_view stage, const Board&) { told.emplace_back(stage); };
  options.queue_depth = 3;
  const CombinedRoutingOptions copy = options;
  // Equal addresses show that the copy points at the same registry object and did not build a
  // second one.
  EXPECT_EQ(copy.rule_registry.get(), options.rule_registry.get());
  EXPECT_EQ(copy.queue_depth, 3u);
  // The callback is called through the copy alone, so the single "grid" entry must have come from
  // there.
  copy.stage_checkpoint("grid", Board{});
  EXPECT_EQ(told, std::vector<std::string>{"grid"});
}

TEST(CombinedRoutingResult, DefaultsAndMoves) {
  CombinedRoutingResult result;
  EXPECT_FALSE(result.grid.Routed());
  EXPECT_FALSE(result.fanout.has_value());
  EXPECT_FALSE(result.hand_off.has_value());
  const HandOffReport hand_off;
  EXPECT_TRUE(hand_off.handed_over_nets.empty());
  EXPECT_FALSE(hand_off.topological.has_value());
  EXPECT_FALSE(hand_off.kept);
  EXPECT_FALSE(result.optimise_length);
  EXPECT_EQ(result.connections_final, 0u);
  EXPECT_TRUE(result.hook_calls.empty());
  HookCall call;
  call.stage = HookStage::AfterGrid;
  call.hook = "r.rules.lua:tidy";
  // The empty braces add a proposal with its default values; its applied flag is read again after
  // the move.
  call.proposals.push_back({});
  result.hook_calls.push_back(std::move(call));
  result.notes.push_back("kept");
  const CombinedRoutingResult moved = std::move(result);
  // This must stop the test on a wrong size, because the lines below index element 0. From here on
  // the test reads moved, as a moved-from result promises no particular contents.
  ASSERT_EQ(moved.hook_calls.size(), 1u);
  EXPECT_EQ(moved.hook_calls[0].stage, HookStage::AfterGrid);
  EXPECT_FALSE(moved.hook_calls[0].proposals[0].applied);
  EXPECT_EQ(moved.notes, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace router::pipeline
