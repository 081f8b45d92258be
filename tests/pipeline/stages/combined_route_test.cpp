/*
 * Runs the whole combined routing pipeline on small boards and checks what it reports: notes,
 * stage names, hook calls, connection counts and the copper left on the board. Stub hooks and a
 * recording broad phase are passed in through the options, and a RoutingControl lets a test cancel
 * a run or read its progress. The control, the broad phase and variables captured by checkpoints
 * are locals handed over by pointer or reference, so they have to outlive the routing call. The
 * last test repeats one input with different worker counts and expects equal copper.
 */
#include "pipeline/combined_route.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/broad_phase.h"
#include "pipeline/copper_text.h"
#include "pipeline/hook_session.h"
#include "rip_up_test_boards.h"
#include "routing/model/routing_control.h"

namespace router::pipeline {
namespace {

using routing::fixtures::kMm;

// Hooks at every point that only say they ran.
class CountingHooks : public StageHooks {
 public:
  // Claiming a hook for every stage makes the number of recorded calls equal the number of hook
  // points the run reached. The calls carry no proposals, so they cannot change the options.
  [[nodiscard]] bool Has(HookStage) const override { return true; }
  [[nodiscard]] std::unique_ptr<StageHookSession> Begin(std::uint64_t) const override {
    class Session : public StageHookSession {
     public:
      std::vector<HookCall> Run(const StageView& view) override {
        HookCall call;
        call.stage = view.stage;
        call.hook = "count";
        return {call};
      }
    };
    return std::make_unique<Session>();
  }
};

// Net 1 between two pads with nothing in its way, and an unfilled zone of
// net 2 ("B") over the right half.
Board OpenBoard() {
  // Net 2 has a zone but no pads, so the only connection to join is net 1's, and the zone starts
  // at x = 11 mm, beyond both pads.
  Board board = routing::fixtures::ThroughHoleBoard(20, 10, {{0, ""}, {1, "A"}, {2, "B"}}, {{1, {{2, 5}, {8, 5}}}});
  Zone zone;
  zone.net = 2;
  zone.net_name = "B";
  zone.layers = {"B.Cu"};
  zone.outline = {{11 * kMm, kMm}, {19 * kMm, kMm}, {19 * kMm, 9 * kMm}, {11 * kMm, 9 * kMm}};
  board.zones.push_back(zone);
  board.RebuildDerivedData();
  return board;
}

// A and B must cross on one layer: the grid stage joins one of them.
Board CrossingPads() {
  Board board = testing::CrossingBoard();
  board.tracks.clear();
  // Rebuilding after the tracks are cleared brings the derived airwires in line with the bare
  // pads; without it they would still describe the board with its tracks.
  board.RebuildDerivedData();
  return board;
}

CombinedRoutingOptions Options() {
  CombinedRoutingOptions options;
  options.grid_step_nm = kMm / 4;
  options.stage_hooks = std::make_shared<CountingHooks>();
  return options;
}

// The CPU broad phase, noting for every request the phase the route's
// control showed when it came.
class AskedBroadPhase final : public compute::BroadPhaseBackend {
 public:
  // Keeps a reference to the control, which must live as long as this object does.
  explicit AskedBroadPhase(const routing::RoutingControl& control) : control_(control) {}
  [[nodiscard]] std::string_view Name() const override { return "asked"; }
  [[nodiscard]] std::vector<std::int32_t> Certify(const compute::BroadPhaseRequest& request,
                                                  const compute::CellWindow& window) const override {
    {
      // Certify is const and may be reached from several threads, hence the mutable mutex and
      // list. The lock covers only the note and is released before the CPU work, so requests do
      // not wait for each other's computation.
      const std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(control_.Snapshot().phase);
    }
    return cpu_.Certify(request, window);
  }
  [[nodiscard]] std::vector<std::string> Asked() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  const routing::RoutingControl& control_;
  compute::CpuBroadPhase cpu_{1};
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

// Drops the seconds, which differ from run to run, and keeps the names in the order they were
// recorded.
std::vector<std::string> StageNames(const CombinedRoutingResult& result) {
  std::vector<std::string> names;
  for (const auto& [name, seconds] : result.stage_seconds) names.push_back(name);
  return names;
}

TEST(CombinedRoute, EndsEveryPathWithItsOwnNote) {
  // Only the cancelled case is given this control, so its cancellation does not reach the others.
  // A second case using it would start out already cancelled.
  routing::RoutingControl control;
  struct Case {
    const char* what;
    Board board;
    std::function<void(CombinedRoutingOptions&)> set;
    std::string note;
    std::vector<std::string> stages;
    std::size_t hook_calls;
  };
  // A stage that is switched off still has its entry: the case without the hand-off expects this
  // same full list.
  const std::vector<std::string> all = {"fanout", "escape",       "grid",         "hand_off", "shove",
                                        "rip_up", "vias", "search_again", "searched_vias"};
  const std::vector<Case> cases = {
      {"finished", OpenBoard(), [](CombinedRoutingOptions&) {},
       "The grid router finished the board; there was no residue to hand over.", all, 4},
      {"hand-off off", OpenBoard(), [](CombinedRoutingOptions& o) { o.hand_over_residue = false; },
       "The hand-off is switched off; this is the grid router alone.", all, 4},
      {"cancelled after the grid stage", OpenBoard(),
       [&](CombinedRoutingOptions& o) {
         o.control = &control;
         o.stage_checkpoint = [&](std::string_view stage, const Board&) {
           // Cancelling from the checkpoint of the grid stage lets that stage keep its entry but
           // stops the run before the hand-off, so the expected list ends at \"grid\" and only two
           // hook points are reached.
           if (stage == "grid") control.Cancel();
         };
       },
       "Stopped after the grid stage.", {"fanout", "escape", "grid"}, 2},
      {"hand-off no better", CrossingPads(), [](CombinedRoutingOptions& o) { o.layers = {1, 0}; },
       "The hand-off joined 0 of the 1 open connection(s) handed to it (found 1 of 1, realised 0); left: 1 "
       "SEGMENT_COLLIDES on a track along the way, 1 in all against the grid router's 1, so the grid router's "
       "board stands unchanged.",
       all, 4},
      {"rip-up only", testing::DetourBands(1),
       [](CombinedRoutingOptions& o) {
         o.rip_up_only = true;
         o.rip_up = true;
         o.layers = {1, 0};
       },
       "Continuing the saved copper with a targeted rip-up transaction.", {"fanout", "escape"}, 0},
  };
  for (const Case& c : cases) {
    CombinedRoutingOptions options = Options();
    c.set(options);
    const CombinedRoutingResult result = RouteBoardCombined(c.board, options);
    // This has to be an ASSERT, because front() on an empty vector is undefined. Only the first
    // note is compared; others may follow it.
    ASSERT_FALSE(result.notes.empty()) << c.what;
    EXPECT_EQ(result.notes.front(), c.note) << c.what;
    EXPECT_EQ(StageNames(result), c.stages) << c.what;
    EXPECT_EQ(result.hook_calls.size(), c.hook_calls) << c.what;
    // Every path, a stopped one too, leaves with the copper it has.
    if (c.board.airwires.size() > result.board.airwires.size()) {
      EXPECT_FALSE(result.board.tracks.empty()) << c.what;
    }
  }
}

TEST(CombinedRoute, ARunStoppedBeforeItBeganLeavesWithTheBoardAsItCame) {
  routing::RoutingControl control;
  control.Cancel();
  CombinedRoutingOptions options = Options();
  options.control = &control;
  const Board board = OpenBoard();
  const CombinedRoutingResult result = RouteBoardCombined(board, options);
  // The whole list is compared, so a run cancelled in advance may add no second note, and it must
  // record no stage at all.
  EXPECT_EQ(result.notes, std::vector<std::string>{"Stopped before the route began."});
  EXPECT_TRUE(result.stage_seconds.empty());
  EXPECT_EQ(result.board.footprints.size(), board.footprints.size());
  EXPECT_EQ(result.board.airwires.size(), board.airwires.size());
  ASSERT_EQ(result.board.zones.size(), 1u);
  EXPECT_TRUE(result.board.zones[0].fills.empty());
}

// The counts start from the saved copper; the rip-up says what it tried and
// kept, and the control ends with what the route joined and no stage.
TEST(CombinedRoute, RipUpOnlyCountsFromTheSavedCopper) {
  routing::RoutingControl control;
  CombinedRoutingOptions options = Options();
  options.rip_up_only = true;
  options.rip_up = true;
  options.layers = {1, 0};
  options.control = &control;
  const CombinedRoutingResult result = RouteBoardCombined(testing::DetourBands(1), options);
  EXPECT_EQ(result.connections_wanted, 1u);
  EXPECT_EQ(result.after_grid, 0u);
  const RipUpReport& rip_up = ReportOr(result.rip_up);
  EXPECT_EQ(rip_up.kept, 1u);
  EXPECT_EQ(result.connections_final, 1u);
  EXPECT_TRUE(result.board.airwires.empty());
  // Steps and passes are not fixed here; the expected sentence takes them from the report. These
  // two checks make sure that the search really ran before the sentence is built from its counts.
  ASSERT_GT(rip_up.steps, 0u);
  ASSERT_GT(rip_up.passes, 0u);
  const std::string note = "The rip-up tried " + std::to_string(rip_up.steps) + " transaction(s) in " +
                           std::to_string(rip_up.passes) + " pass(es) on " + std::to_string(rip_up.worker_count) +
                           " worker(s) and kept 1; they joined 1 of the 1 open connection(s), leaving 0 open.";
  EXPECT_NE(std::find(result.notes.begin(), result.notes.end(), note), result.notes.end())
      << ::testing::PrintToString(result.notes);
  const routing::RoutingProgress progress = control.Snapshot();
  EXPECT_EQ(progress.connections_joined, 1u);
  EXPECT_EQ(progress.connections_wanted, 1u);
  EXPECT_EQ(progress.route_stage, "");
}

// The grid stage lays its copper only when it ends; what watches the run
// sees it join as it routes, not the board's count from before it.
TEST(CombinedRoute, TheGridStageShowsWhatItHasJoinedWhileItRuns) {
  routing::RoutingControl control;
  CombinedRoutingOptions options = Options();
  options.control = &control;
  // Starts at 0, so the test also fails if the checkpoint for \"grid\" is never called.
  std::uint64_t joined_at_grid = 0;
  options.stage_checkpoint = [&](std::string_view stage, const Board&) {
    if (stage == "grid") joined_at_grid = control.Snapshot().connections_joined;
  };
  const CombinedRoutingResult result = RouteBoardCombined(OpenBoard(), options);
  ASSERT_EQ(result.after_grid, 1u);
  EXPECT_EQ(joined_at_grid, 1u);
  EXPECT_EQ(control.Snapshot().connections_joined, 1u);
}

// The broad phase's rasters serve the grid router's searches of the whole
// board; the rip-up's transactions (which cannot join both nets here, but
// search for it) and the other stages search too little for them to pay.
TEST(CombinedRoute, OnlyTheGridSearchesAskTheBroadPhase) {
  routing::RoutingControl control;
  AskedBroadPhase broad_phase(control);
  CombinedRoutingOptions options = Options();
  // The shove would join the open connections before the rip-up could.
  options.shove = false;
  options.rip_up = true;
  options.layers = {1, 0};
  options.rip_up_workers = 2;
  options.control = &control;
  options.broad_phase = &broad_phase;
  const CombinedRoutingResult result = RouteBoardCombined(CrossingPads(), options);
  // Without this check the test could pass with a rip-up that never searched, and the check for a
  // non-empty list below does the same for the broad phase itself.
  ASSERT_GT(ReportOr(result.rip_up).steps, 0u);
  const std::vector<std::string> asked = broad_phase.Asked();
  EXPECT_FALSE(asked.empty());
  for (const std::string& phase : asked) {
    // These are the phase names shown by the control, which are spelled differently from the stage
    // names in the timings, such as \"rip_up\" and \"hand_off\". A renamed phase would let these
    // comparisons pass without testing anything.
    EXPECT_NE(phase, "rip-up");
    EXPECT_NE(phase, "shove");
    EXPECT_NE(phase, "topological hand-off");
  }
}

TEST(CombinedRoute, PouredZonesLeaveThePipelineAsTheyCame) {
  const Board board = OpenBoard();
  CombinedRoutingOptions options = Options();
  // Poured nets are given by name, and \"B\" is the net of the board's only zone. Whatever the run
  // does with that zone, it must come back without fills and with its original fill layers.
  options.poured_nets = {"B"};
  const CombinedRoutingResult result = RouteBoardCombined(board, options);
  ASSERT_EQ(result.board.zones.size(), 1u);
  EXPECT_TRUE(result.board.zones[0].fills.empty());
  EXPECT_EQ(result.board.zones[0].fill_layers, board.zones[0].fill_layers);
  EXPECT_EQ(result.connections_final, result.connections_wanted);
}

TEST(CombinedRoute, SameInputGivesTheSameBoardWithAnyWorkerCount) {
  const Board board = testing::DetourBands(3);
  CombinedRoutingOptions options = Options();
  options.rip_up = true;
  options.layers = {1, 0};
  options.rip_up_workers = 1;
  const CombinedRoutingResult one = RouteBoardCombined(board, options);
  options.rip_up_workers = 4;
  const CombinedRoutingResult four = RouteBoardCombined(board, options);
  // The second run with four workers catches results that depend on thread timing, which one
  // comparison of 1 against 4 could miss by luck. The attempt counts are compared too, so the work
  // done has to match as well as the copper.
  const CombinedRoutingResult four_again = RouteBoardCombined(board, options);
  EXPECT_EQ(OrderedCopper(one.board), OrderedCopper(four.board));
  EXPECT_EQ(OrderedCopper(four.board), OrderedCopper(four_again.board));
  EXPECT_EQ(ReportOr(one.rip_up).attempts.size(), ReportOr(four.rip_up).attempts.size());
  EXPECT_EQ(one.connections_final, four.connections_final);
}

}  // namespace
}  // namespace router::pipeline
