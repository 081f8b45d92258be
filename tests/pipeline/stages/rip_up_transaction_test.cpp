#include "pipeline/stages/rip_up_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "pipeline/rip_up_texts.h"
#include "pipeline/copper_text.h"
#include "pipeline_test_support.h"
#include "rip_up_test_boards.h"

namespace router::pipeline {
namespace {

using testing::kMm;

routing::BlockingNet Blocker(std::int32_t net) {
  routing::BlockingNet blocker;
  blocker.net_id = net;
  return blocker;
}

routing::UnroutedConnection Connection(std::int32_t net, const std::vector<std::int32_t>& blockers) {
  routing::UnroutedConnection connection;
  connection.net_id = net;
  connection.from = {kMm / 2, 5 * kMm};
  connection.to = {19 * kMm / 2, 5 * kMm};
  for (const std::int32_t blocker : blockers) connection.blockers.push_back(Blocker(blocker));
  return connection;
}

// A transaction as the rip-up stage runs it: the stage's search and judge
// from the options, the grid configuration for both roles.
RipUpTransactionOutcome RunAsTheStage(const Board& root, const RipUpTransactionInput& input,
                                      const CombinedRoutingOptions& options, const routing::RoutingConfig& config,
                                      const routing::PositionMemory* memory,
                                      const std::atomic<bool>* dropped = nullptr) {
  return routing::RunRipUpTransaction(root, input, RipUpSearchOf(options), config, config, RipUpJudge(options, config),
                                      memory, nullptr, nullptr, dropped);
}

RipUpTransactionInput Input(routing::UnroutedConnection connection, std::uint64_t queue_depth) {
  RipUpTransactionInput input;
  input.connection = std::move(connection);
  input.queue_depth = queue_depth;
  input.queue_capacity = 1;
  input.connections_wanted = 2;
  input.conductor_pitch = kMm;
  return input;
}

TEST(RipUpTransaction, RefusesWithTheReasonOfTheStepThatStopped) {
  struct Case {
    const char* what;
    Board board;
    RipUpTransactionInput input;
    std::string refusal;
    std::uint64_t attempts_made;
    std::vector<std::int32_t> displaced;
  };
  const std::vector<Case> cases = {
      {"no other-net blocker", testing::CrossingBoard(), Input(Connection(1, {1, 0, -2}), 1),
       "the failed search identified no other-net blocker to remove", 0, {}},
      {"a victim without copper", testing::CrossingBoard(), Input(Connection(1, {3}), 1),
       "the diagnosed blocker has no movable copper", 1, {}},
      {"a displaced net at depth 1", testing::CrossingBoard(), Input(Connection(1, {2}), 1),
       "re-routing left net 2 with 1 open connection(s), more than the root's 0; the re-route stopped there", 1,
       {2}},
  };
  const CombinedRoutingOptions options;
  for (const Case& c : cases) {
    const routing::RoutingConfig config = testing::OneLayerConfig(c.board);
    const RipUpTransactionOutcome outcome = RunAsTheStage(c.board, c.input, options, config, nullptr);
    EXPECT_FALSE(outcome.accepted.has_value()) << c.what;
    EXPECT_EQ(outcome.attempts_made, c.attempts_made) << c.what;
    ASSERT_FALSE(outcome.attempts.empty()) << c.what;
    const CombinedRipUpAttempt& last = outcome.attempts.back();
    EXPECT_EQ(last.refusal, c.refusal) << c.what;
    EXPECT_EQ(last.displaced_nets, c.displaced) << c.what;
    EXPECT_FALSE(last.accepted) << c.what;
    EXPECT_EQ(last.depth, 1u) << c.what;
    if (c.displaced.empty()) {
      EXPECT_EQ(last.joined_before, last.joined_after) << c.what;
    }
  }
}

TEST(RipUpTransaction, KeepsAnImprovedBoardOnceAndRefusesToReachItAgain) {
  const Board root = testing::DetourBands(1);
  ASSERT_EQ(root.airwires.size(), 1u);
  const routing::RoutingConfig config = testing::OneLayerConfig(root);
  const CombinedRoutingOptions options;
  const RipUpTransactionInput input = Input(Connection(1, {2}), 1);

  const RipUpTransactionOutcome kept = RunAsTheStage(root, input, options, config, nullptr);
  ASSERT_TRUE(kept.accepted.has_value()) << (kept.attempts.empty() ? "" : kept.attempts.back().refusal);
  EXPECT_TRUE(kept.accepted->airwires.empty());
  ASSERT_EQ(kept.attempts.size(), 1u);
  EXPECT_TRUE(kept.attempts[0].accepted);
  EXPECT_EQ(kept.attempts[0].blocker_nets, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(kept.attempts[0].joined_after, 2u);
  ASSERT_EQ(kept.positions.size(), 1u);
  EXPECT_EQ(kept.positions[0], CanonicalCopper(*kept.accepted, Board{}));
  EXPECT_EQ(OrderedCopper(root), OrderedCopper(testing::DetourBands(1)));  // the root is never changed

  // Known from the caller's memory, or, answered elsewhere, from the
  // digest the asker sent: refused alike. A digest of other copper is not.
  routing::PositionMemory memory;
  memory.VisitCanonical(kept.positions[0]);
  RipUpTransactionInput knowing = input;
  knowing.known_positions = {std::string(64, '0'), Sha256Hexadecimal(kept.positions[0])};
  for (const RipUpTransactionOutcome& again : {RunAsTheStage(root, input, options, config, &memory),
                                               RunAsTheStage(root, knowing, options, config, nullptr)}) {
    EXPECT_FALSE(again.accepted.has_value());
    EXPECT_EQ(again.repeated, 1u);
    EXPECT_TRUE(again.positions.empty());
    ASSERT_EQ(again.attempts.size(), 1u);
    EXPECT_EQ(again.attempts[0].refusal, "repeated position: this run already reached exactly this copper");
  }
  knowing.known_positions = {std::string(64, '0')};
  EXPECT_TRUE(RunAsTheStage(root, knowing, options, config, nullptr).accepted.has_value());
}

// A dropped transaction, whose outcome no one will take, neither keeps the
// board it would have kept nor reaches a position.
TEST(RipUpTransaction, ADroppedTransactionKeepsNothing) {
  const Board root = testing::DetourBands(1);
  const routing::RoutingConfig config = testing::OneLayerConfig(root);
  const CombinedRoutingOptions options;
  const RipUpTransactionInput input = Input(Connection(1, {2}), 1);
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped);
    const std::atomic<bool> flag{dropped};
    const RipUpTransactionOutcome outcome =
        RunAsTheStage(root, input, options, config, nullptr, &flag);
    EXPECT_EQ(outcome.accepted.has_value(), !dropped);
    EXPECT_EQ(outcome.positions.empty(), dropped);
  }
}

bool HasTrack(const Board& board, Point a, Point b) {
  return std::any_of(board.tracks.begin(), board.tracks.end(), [&](const Track& t) {
    return (t.start == a && t.end == b) || (t.start == b && t.end == a);
  });
}

// A's connection, blocked by B, on a board of three connections with B's
// loop to its third pad above it.
RipUpTransactionInput SpurInput() {
  RipUpTransactionInput input = Input(Connection(1, {2}), 1);
  input.connections_wanted = 3;
  return input;
}
constexpr Point kSpurLoop[] = {{3 * kMm, kMm}, {kMm, kMm}};

// B's detour blocks A; its loop to the third pad does not. Ripped whole, B is
// laid again from scratch and its loop goes straight. Over the whole-net
// limit only B's run across A's way is cut, A goes through, the cut is
// joined again and the loop stays as it was.
TEST(RipUpTransaction, CutsAVictimOverTheWholeNetLimitOnlyInTheWay) {
  const Board root = testing::SpurredDetour();
  ASSERT_EQ(root.airwires.size(), 1u);
  const routing::RoutingConfig config = testing::OneLayerConfig(root);
  const RipUpTransactionInput input = SpurInput();
  const Point* loop = kSpurLoop;
  ASSERT_TRUE(HasTrack(root, loop[0], loop[1]));

  const CombinedRoutingOptions whole;
  CombinedRoutingOptions limited;
  limited.whole_net_limit = 5;  // B has six tracks
  const RipUpTransactionOutcome ripped = RunAsTheStage(root, input, whole, config, nullptr);
  const RipUpTransactionOutcome cut = RunAsTheStage(root, input, limited, config, nullptr);
  for (const RipUpTransactionOutcome* outcome : {&ripped, &cut}) {
    ASSERT_TRUE(outcome->accepted.has_value()) << (outcome->attempts.empty() ? "" : outcome->attempts.back().refusal);
    EXPECT_TRUE(outcome->accepted->airwires.empty());
    ASSERT_EQ(outcome->attempts.size(), 1u);
    EXPECT_EQ(outcome->attempts[0].joined_after, 3u);
  }
  EXPECT_EQ(ripped.attempts[0].cut_tracks, 0u);
  EXPECT_FALSE(HasTrack(*ripped.accepted, loop[0], loop[1]));
  EXPECT_EQ(cut.attempts[0].cut_tracks, 3u);  // the detour's run, from pad to pad
  EXPECT_TRUE(HasTrack(*cut.accepted, loop[0], loop[1]));
  EXPECT_FALSE(HasTrack(*cut.accepted, {3 * kMm, 8 * kMm}, {7 * kMm, 8 * kMm}));

  // At the limit the net is still ripped whole.
  limited.whole_net_limit = 6;
  const RipUpTransactionOutcome at_limit = RunAsTheStage(root, input, limited, config, nullptr);
  ASSERT_TRUE(at_limit.accepted.has_value());
  EXPECT_EQ(CanonicalCopper(*at_limit.accepted, Board{}), CanonicalCopper(*ripped.accepted, Board{}));
}

// B's loop to its third pad lies on a layer the search does not use, as
// copper the hand-off laid is copper the grid search cannot lay again:
// ripped whole, B loses the loop for good and the transaction was refused,
// with or without the hopeless stop. Cut only where it is in A's way, B
// keeps the loop, A goes through and the cut is joined again.
TEST(RipUpTransaction, AVictimRippedWholeThatCannotBeLaidAgainIsCutOnlyInTheWay) {
  const Board root = testing::BackSpurDetour();
  ASSERT_EQ(root.airwires.size(), 1u);
  const routing::RoutingConfig config = testing::OneLayerConfig(root);
  const RipUpTransactionInput input = SpurInput();
  const Point* loop = kSpurLoop;
  ASSERT_TRUE(HasTrack(root, loop[0], loop[1]));

  CombinedRoutingOptions running;
  running.stop_hopeless_reroutes = false;
  const CombinedRoutingOptions stopping;
  const CombinedRoutingOptions* const both[] = {&running, &stopping};
  for (const CombinedRoutingOptions* options : both) {
    const RipUpTransactionOutcome outcome = RunAsTheStage(root, input, *options, config, nullptr);
    ASSERT_TRUE(outcome.accepted.has_value()) << (outcome.attempts.empty() ? "" : outcome.attempts.back().refusal);
    EXPECT_TRUE(outcome.accepted->airwires.empty());
    EXPECT_EQ(outcome.victims_cut_again, 1u);
    EXPECT_EQ(outcome.victims_cut_kept, 1u);
    EXPECT_EQ(outcome.hopeless_stops, 0u);
    ASSERT_EQ(outcome.attempts.size(), 1u);
    EXPECT_EQ(outcome.attempts[0].joined_after, 3u);
    EXPECT_GT(outcome.attempts[0].cut_tracks, 0u);
    EXPECT_TRUE(HasTrack(*outcome.accepted, loop[0], loop[1]));
  }

  // Where the cut does not help either (B crosses A's way and cannot be
  // joined round it), the step stands as the whole rip left it.
  const Board crossing = testing::CrossingBoard();
  const RipUpTransactionOutcome crossed =
      RunAsTheStage(crossing, Input(Connection(1, {2}), 1), stopping, testing::OneLayerConfig(crossing), nullptr);
  EXPECT_FALSE(crossed.accepted.has_value());
  EXPECT_EQ(crossed.victims_cut_again, 1u);
  EXPECT_EQ(crossed.victims_cut_kept, 0u);
  EXPECT_EQ(crossed.hopeless_stops, 1u);
}

// On the crossing board A goes straight once B is ripped, and B, routed
// after it, cannot join its pads again: B ends its turn with an airwire it
// did not have at the root, so the transaction is refused, stopped there or
// not.
TEST(RipUpTransaction, StopsAReRouteOnceANetIsCertainToBeDisplaced) {
  const Board root = testing::CrossingBoard();
  const routing::RoutingConfig config = testing::OneLayerConfig(root);
  const RipUpTransactionInput input = Input(Connection(1, {2}), 1);
  CombinedRoutingOptions running;
  running.stop_hopeless_reroutes = false;
  CombinedRoutingOptions checking = running;
  checking.check_hopeless_reroutes = true;
  const CombinedRoutingOptions stopping;

  const RipUpTransactionOutcome ran = RunAsTheStage(root, input, running, config, nullptr);
  const RipUpTransactionOutcome checked = RunAsTheStage(root, input, checking, config, nullptr);
  const RipUpTransactionOutcome stopped = RunAsTheStage(root, input, stopping, config, nullptr);
  for (const RipUpTransactionOutcome* outcome : {&ran, &checked, &stopped}) {
    EXPECT_FALSE(outcome->accepted.has_value());
    EXPECT_EQ(outcome->attempts_made, 1u);
    ASSERT_EQ(outcome->attempts.size(), 1u);
    EXPECT_EQ(outcome->attempts[0].blocker_nets, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(outcome->attempts[0].displaced_nets, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(outcome->refused_cells, ran.refused_cells);
  }
  EXPECT_EQ(ran.attempts[0].refusal, "re-routing left a displaced net beyond the queue depth");
  EXPECT_EQ(checked.attempts[0].refusal, ran.attempts[0].refusal);
  EXPECT_EQ(checked.positions, ran.positions);
  EXPECT_EQ(ran.hopeless_stops + ran.hopeless_checks, 0u);
  EXPECT_EQ(checked.hopeless_stops, 0u);
  EXPECT_EQ(checked.hopeless_checks, 1u);
  EXPECT_EQ(checked.hopeless_check_misses + checked.hopeless_check_kept, 0u);

  EXPECT_EQ(stopped.hopeless_stops, 1u);
  EXPECT_EQ(stopped.attempts[0].refusal,
            "re-routing left net 2 with 1 open connection(s), more than the root's 0; the re-route stopped there");
  // The copper the stop never finished is no position a later transaction
  // could repeat.
  EXPECT_TRUE(stopped.positions.empty());
  ASSERT_EQ(ran.positions.size(), 1u);
}

// The stop waits for a certain refusal: not before the chain's last step,
// not while the bridge may still rejoin nets, not while a later pass may run
// a deeper queue, and never on a transaction that is kept.
TEST(RipUpTransaction, DoesNotStopAReRouteThatMayStillBeKept) {
  struct Case {
    const char* what;
    Board board;
    std::uint64_t queue_depth;
    bool local_runs;
    std::uint64_t deepening;
  };
  const std::vector<Case> cases = {
      {"a step before the last", testing::CrossingBoard(), 2, false, 0},
      {"with the bridge", testing::CrossingBoard(), 1, true, 0},
      {"a deeper pass to come", testing::CrossingBoard(), 1, false, 2},
      {"a kept transaction", testing::DetourBands(1), 1, false, 0},
  };
  for (const Case& c : cases) {
    const routing::RoutingConfig config = testing::OneLayerConfig(c.board);
    CombinedRoutingOptions stopping;
    stopping.local_runs = c.local_runs;
    stopping.deepening = c.deepening;
    CombinedRoutingOptions running = stopping;
    running.stop_hopeless_reroutes = false;
    const RipUpTransactionInput input = Input(Connection(1, {2}), c.queue_depth);
    const RipUpTransactionOutcome stopped = RunAsTheStage(c.board, input, stopping, config, nullptr);
    const RipUpTransactionOutcome ran = RunAsTheStage(c.board, input, running, config, nullptr);
    EXPECT_EQ(stopped.hopeless_stops, 0u) << c.what;
    EXPECT_EQ(stopped.accepted.has_value(), ran.accepted.has_value()) << c.what;
    EXPECT_EQ(stopped.positions, ran.positions) << c.what;
    ASSERT_EQ(stopped.attempts.size(), ran.attempts.size()) << c.what;
    for (std::size_t i = 0; i < ran.attempts.size(); ++i) {
      EXPECT_EQ(stopped.attempts[i].refusal, ran.attempts[i].refusal) << c.what;
    }
  }
}

// Everything an outcome says but its time: the text a runner elsewhere
// sends, and the counts the text leaves out.
std::string Said(const RipUpTransactionOutcome& outcome, const Board& root) {
  return SerialiseRipUpOutcome(outcome, root) + "hopeless " + std::to_string(outcome.hopeless_stops) + " " +
         std::to_string(outcome.hopeless_checks) + " " + std::to_string(outcome.hopeless_check_misses) + " " +
         std::to_string(outcome.hopeless_check_kept) + "; cut again " + std::to_string(outcome.victims_cut_again) +
         " " + std::to_string(outcome.victims_cut_kept);
}

// An outcome made without the memory whose first step reached a position
// the memory holds is, where that step was its only one, the outcome the
// run with that memory has: refused as repeated, whatever the step was
// judged; a chain of steps must be searched again.
TEST(RipUpTransaction, ALoneStepsRepeatIsToldFromItsOutcome) {
  CombinedRoutingOptions checking;
  checking.stop_hopeless_reroutes = false;
  checking.check_hopeless_reroutes = true;
  checking.deepening = 1;
  struct Case {
    const char* what;
    Board board;
    std::uint64_t queue_depth;
    CombinedRoutingOptions options;
    bool told;
  };
  const std::vector<Case> cases = {
      {"a kept board", testing::DetourBands(1), 1, {}, true},
      {"a displaced net, the re-route checked to its end", testing::CrossingBoard(), 1, checking, true},
      {"a chain of steps", testing::CrossingBoard(), 2, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const routing::RoutingConfig config = testing::OneLayerConfig(c.board);
    const RipUpTransactionInput input = Input(Connection(1, {2}), c.queue_depth);
    const RipUpTransactionOutcome alone = RunAsTheStage(c.board, input, c.options, config, nullptr);
    ASSERT_FALSE(alone.positions.empty());
    EXPECT_EQ(alone.attempts.size() == 1, c.told);
    routing::PositionMemory memory;
    EXPECT_FALSE(routing::RefusedAsRepeated(alone, memory).has_value());
    memory.VisitCanonical("other copper");
    EXPECT_FALSE(routing::RefusedAsRepeated(alone, memory).has_value());
    memory.VisitCanonical(alone.positions.front());
    const std::optional<RipUpTransactionOutcome> told = routing::RefusedAsRepeated(alone, memory);
    ASSERT_EQ(told.has_value(), c.told);
    if (!told) continue;
    const RipUpTransactionOutcome remembering = RunAsTheStage(c.board, input, c.options, config, &memory);
    EXPECT_EQ(remembering.repeated, 1u);
    EXPECT_EQ(Said(*told, c.board), Said(remembering, c.board));
  }
}

// The stage's memory knows a board by its canonical copper: the same copper
// in another order is one position, and no copper is the empty text.
TEST(RipUpJudge, NamesBoardsWithTheSameCopperInAnotherOrderAsOnePosition) {
  const CombinedRoutingOptions options;
  const routing::RoutingConfig config;
  const routing::TransactionJudge judge = RipUpJudge(options, config);
  routing::PositionMemory memory;
  EXPECT_TRUE(memory.VisitCanonical(judge.position(testing::BoardWithNets({"A"}))));
  EXPECT_FALSE(memory.VisitCanonical(judge.position(Board{})));
  EXPECT_TRUE(memory.Contains(""));

  Board first = testing::BoardWithNets({"A"});
  first.tracks.push_back({{0, 0}, {1, 0}, 100, "F.Cu", 1, "A"});
  first.tracks.push_back({{5, 0}, {6, 0}, 100, "B.Cu", 1, "A"});
  Board second = first;
  std::swap(second.tracks[0], second.tracks[1]);
  EXPECT_TRUE(memory.VisitCanonical(judge.position(first)));
  EXPECT_FALSE(memory.VisitCanonical(judge.position(second)));
}

}  // namespace
}  // namespace router::pipeline
