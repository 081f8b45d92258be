#include "pipeline/stages/rip_up_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/thread_placement.h"
#include "pipeline/copper_text.h"
#include "pipeline/rip_up_texts.h"
#include "rip_up_test_boards.h"

namespace router::pipeline {
namespace {

CombinedRoutingResult ResultOn(const Board& board) {
  CombinedRoutingResult result;
  result.board = board;
  result.grid.config = testing::OneLayerConfig(board);
  result.connections_wanted = 2 * static_cast<std::uint64_t>(board.nets.size() / 2);
  return result;
}

CombinedRoutingOptions RipUp(std::uint64_t workers) {
  CombinedRoutingOptions options;
  options.rip_up = true;
  options.rip_up_workers = workers;
  return options;
}

struct Ran {
  std::string copper;
  std::vector<std::string> attempts;  // "net:victims:refusal"
  std::uint64_t kept = 0;
  std::uint64_t rounds = 0;
  std::uint64_t discarded = 0;
  std::uint64_t checkpoints = 0;
};

Ran RunStage(const Board& board, CombinedRoutingOptions options) {
  Ran ran;
  options.stage_checkpoint = [&](std::string_view stage, const Board&) {
    if (stage == "rip-up") ++ran.checkpoints;
  };
  CombinedRoutingResult result = ResultOn(board);
  RipUpWhatIsLeft(result, options, Board{});
  ran.copper = OrderedCopper(result.board);
  for (const CombinedRipUpAttempt& attempt : ReportOr(result.rip_up).attempts) {
    std::string victims;
    for (const std::int32_t net : attempt.blocker_nets) victims += std::to_string(net) + ",";
    ran.attempts.push_back(std::to_string(attempt.wanted_net) + ":" + victims + ":" + attempt.refusal);
  }
  ran.kept = ReportOr(result.rip_up).kept;
  ran.rounds = ReportOr(result.rip_up).rounds;
  ran.discarded = ReportOr(result.rip_up).speculative_discarded;
  return ran;
}

TEST(RipUpStage, KeepsEveryImprovementWhateverTheWorkerCount) {
  const Board board = testing::DetourBands(3);
  ASSERT_EQ(board.airwires.size(), 3u);
  const Ran one = RunStage(board, RipUp(1));
  const Ran three = RunStage(board, RipUp(3));
  const Ran three_again = RunStage(board, RipUp(3));

  EXPECT_EQ(one.kept, 3u);
  EXPECT_EQ(one.checkpoints, 3u);
  EXPECT_EQ(one.discarded, 0u);
  EXPECT_EQ(three.kept, 3u);
  // Round one keeps its first member and drops two; round two keeps its
  // first and drops one; round three has one member.
  EXPECT_EQ(three.rounds, 3u);
  EXPECT_EQ(three.discarded, 3u);
  EXPECT_EQ(three.copper, one.copper);
  EXPECT_EQ(three.attempts, one.attempts);
  EXPECT_EQ(three_again.copper, three.copper);
  EXPECT_EQ(three_again.attempts, three.attempts);

  CombinedRoutingResult result = ResultOn(board);
  RipUpWhatIsLeft(result, RipUp(1), Board{});
  EXPECT_TRUE(result.board.airwires.empty());
  EXPECT_EQ(result.connections_final, result.connections_wanted);
}

// Every thread the stage starts, its transactions' searches' included, goes
// through the placement, so its start action counts them.
TEST(RipUpStage, TransactionsOnSeveralThreadsSearchWithoutNetWorkersOfTheirOwn) {
  const Board board = testing::DetourBands(3);
  const Ran one = RunStage(board, RipUp(1));
  std::atomic<std::uint64_t> started{0};
  auto placement = std::make_shared<ThreadPlacement>();
  placement->on_thread_start = [&started] { ++started; };
  const ScopedThreadPlacement scope(placement);
  CombinedRoutingResult result = ResultOn(board);
  result.grid.config.net_workers = 8;
  RipUpWhatIsLeft(result, RipUp(3), Board{});
  EXPECT_EQ(OrderedCopper(result.board), one.copper);
  ASSERT_EQ(ReportOr(result.rip_up).kept, 3u);
  // Two transaction threads beside this one for each pass, and nothing more.
  EXPECT_EQ(started.load(), 2 * ReportOr(result.rip_up).passes);
}

// The time line names every outcome taken, on one worker and with tries
// ahead alike, and what the tries ahead became adds up to it.
TEST(RipUpStage, TimeLineRecordsEveryTakenOutcome) {
  const Board board = testing::DetourBands(3);
  for (const std::uint64_t workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    CombinedRoutingOptions options = RipUp(workers);
    options.time_rip_up_round_copies = true;
    CombinedRoutingResult result = ResultOn(board);
    RipUpWhatIsLeft(result, options, Board{});
    const RipUpTimeLine& line = ReportOr(result.rip_up).time_line;
    std::uint64_t kept = 0;
    for (const RipUpTakenTime& taken : line.taken) {
      kept += taken.kept ? 1 : 0;
      EXPECT_GT(taken.seconds, 0.0);
      EXPECT_GE(taken.pass, 1u);
      EXPECT_LE(taken.pass, ReportOr(result.rip_up).passes);
    }
    EXPECT_EQ(kept, ReportOr(result.rip_up).kept);
    EXPECT_GE(line.taken.size(), kept);
    const RipUpChainBound bound = BoundOfTimeLine(line);
    // One round copy for each round of tries ahead, made or only timed.
    EXPECT_EQ(line.round_copies, bound.rounds);
    EXPECT_EQ(line.copies_only_timed, workers == 1);
    EXPECT_LE(bound.bound_seconds, line.stage_seconds);
    if (workers > 1) {
      EXPECT_EQ(line.ahead.own + line.ahead.ready + line.ahead.waited, line.taken.size());
    }
  }
}

TEST(RipUpStage, ChainBoundTakesEachRoundsLongestTryUpToTheKeptOne) {
  const auto line = [](std::vector<RipUpTakenTime> taken, double stage) {
    RipUpTimeLine made;
    made.taken = std::move(taken);
    made.stage_seconds = stage;
    return made;
  };
  struct Case {
    const char* name;
    RipUpTimeLine line;
    double serial, chain, kept, overlapped;
    std::uint64_t rounds;
  };
  const std::vector<Case> cases = {
      {"empty", line({}, 0.5), 0.5, 0.0, 0.0, 0.0, 0},
      // A kept board ends the round; the tries after it start a new one,
      // which the pass's end closes. Overlapped, the second round starts
      // once the kept try (2 s) ends, and its 4 s try ends at 6 s.
      {"kept then open", line({{1, false, 1}, {3, false, 1}, {2, true, 1}, {1, false, 1}, {4, false, 1}}, 12), 1.0, 7.0, 2.0, 6.0, 2},
      {"kept last", line({{5, false, 1}, {1, true, 1}}, 7), 1.0, 5.0, 1.0, 5.0, 1},
      // A pass's end closes a round without a kept board.
      {"two passes", line({{2, false, 1}, {1, false, 2}, {3, true, 2}}, 7), 1.0, 5.0, 3.0, 5.0, 2},
      {"every try kept", line({{2, true, 1}, {1, true, 1}}, 4), 1.0, 3.0, 3.0, 3.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RipUpChainBound bound = BoundOfTimeLine(c.line);
    EXPECT_DOUBLE_EQ(bound.serial_seconds, c.serial);
    EXPECT_DOUBLE_EQ(bound.chain_seconds, c.chain);
    EXPECT_DOUBLE_EQ(bound.kept_seconds, c.kept);
    EXPECT_DOUBLE_EQ(bound.overlapped_seconds, c.overlapped);
    EXPECT_DOUBLE_EQ(bound.bound_seconds, c.serial + c.chain);
    EXPECT_EQ(bound.rounds, c.rounds);
    EXPECT_DOUBLE_EQ(bound.speed_up, c.line.stage_seconds / (c.serial + c.chain));
  }
  // Tries run ahead overlap the rounds before them, so the chain of their
  // times can pass the stage's, which the stage itself took.
  const RipUpChainBound overlapped = BoundOfTimeLine(line({{3, true, 1}, {3, true, 1}}, 4));
  EXPECT_DOUBLE_EQ(overlapped.chain_seconds, 6.0);
  EXPECT_DOUBLE_EQ(overlapped.bound_seconds, 4.0);
  EXPECT_DOUBLE_EQ(overlapped.speed_up, 1.0);

  // Copies made only to time them are serial work of the bound, but no part
  // of the stage it is compared with.
  RipUpTimeLine timed = line({{3, true, 1}}, 5);
  timed.round_copy_seconds = 1;
  timed.copies_only_timed = true;
  const RipUpChainBound bound = BoundOfTimeLine(timed);
  EXPECT_DOUBLE_EQ(bound.serial_seconds, 2.0);
  EXPECT_DOUBLE_EQ(bound.stage_seconds, 4.0);
  EXPECT_DOUBLE_EQ(bound.speed_up, 0.8);
  EXPECT_DOUBLE_EQ(BoundOfTimeLine(RipUpTimeLine{}).speed_up, 0.0);
}

// On a given number of workers a round's tries start in order on the first
// worker free, a helper's no further ahead than the workers of the try the
// stage is taking.
TEST(RipUpStage, ChainBoundOnSomeWorkersSharesThemAsTheTriesAheadDo) {
  RipUpTimeLine line;
  line.taken = {{1, false, 1}, {3, false, 1}, {2, true, 1}, {4, false, 1}, {1, false, 1}, {1, false, 1}, {1, true, 1}};
  line.stage_seconds = 14;
  struct Case {
    std::uint64_t workers;
    double chain;
  };
  // The second round on two workers: 4 and 1 start at once, the next 1
  // after the 1, and the last waits for the stage to take the 4 (the lead).
  for (const Case& c : std::vector<Case>{{1, 13.0}, {2, 3.0 + 5.0}, {3, 3.0 + 4.0}, {0, 3.0 + 4.0}}) {
    SCOPED_TRACE(c.workers);
    const RipUpChainBound bound = BoundOfTimeLine(line, c.workers);
    EXPECT_DOUBLE_EQ(bound.chain_seconds, c.chain);
    EXPECT_DOUBLE_EQ(bound.serial_seconds, 1.0);
    EXPECT_EQ(bound.rounds, 2u);
  }
}

TEST(RipUpStage, MissingOrUnfitRunnerAnswersAreRoutedHere) {
  const Board board = testing::DetourBands(3);
  const Ran local = RunStage(board, RipUp(3));

  std::vector<routing::RoutingControl*> seen;
  CombinedRoutingOptions silent = RipUp(3);
  silent.transaction_runner = [&](const Board&, const std::vector<RipUpTransactionInput>&,
                                  const routing::RoutingConfig&, const RunnerLimits& limits) {
    seen.push_back(limits.control);
    return std::vector<std::optional<RipUpTransactionOutcome>>{};
  };
  EXPECT_EQ(RunStage(board, silent).copper, local.copper);
  EXPECT_FALSE(seen.empty());

  // An answer whose board is no better than the current one is refused.
  CombinedRoutingOptions unfit = RipUp(3);
  unfit.transaction_runner = [&](const Board& current, const std::vector<RipUpTransactionInput>& inputs,
                                 const routing::RoutingConfig&, const RunnerLimits&) {
    std::vector<std::optional<RipUpTransactionOutcome>> answers(inputs.size());
    answers[0].emplace();
    answers[0]->accepted = current;
    return answers;
  };
  CombinedRoutingResult result = ResultOn(board);
  RipUpWhatIsLeft(result, unfit, Board{});
  EXPECT_EQ(OrderedCopper(result.board), local.copper);
  EXPECT_EQ(ReportOr(result.rip_up).cluster_answers_taken, 0u);
  EXPECT_EQ(ReportOr(result.rip_up).cluster_answers_refused, 2u);  // rounds of three and two members ask the runner
}

// A runner elsewhere has none of the stage's memory; its questions carry
// the digests of the positions the stage reached, sorted, and answers made
// with them alone are taken to the copper the stage makes by itself.
TEST(RipUpStage, ARunnerElsewhereIsToldThePositionsReachedBefore) {
  const Board board = testing::DetourBands(3);
  const Ran local = RunStage(board, RipUp(3));

  CombinedRoutingOptions elsewhere = RipUp(3);
  std::vector<std::size_t> known;
  elsewhere.transaction_runner = [&](const Board& current, const std::vector<RipUpTransactionInput>& inputs,
                                     const routing::RoutingConfig& config, const RunnerLimits&) {
    std::vector<std::optional<RipUpTransactionOutcome>> answers;
    for (const RipUpTransactionInput& input : inputs) {
      known.push_back(input.known_positions.size());
      EXPECT_TRUE(std::is_sorted(input.known_positions.begin(), input.known_positions.end()));
      answers.push_back(routing::RunRipUpTransaction(current, input, RipUpSearchOf(elsewhere), config, config,
                                                     RipUpJudge(elsewhere, config), nullptr));
    }
    return answers;
  };
  EXPECT_EQ(RunStage(board, elsewhere).copper, local.copper);
  ASSERT_FALSE(known.empty());
  EXPECT_GE(known.front(), 1u);  // the board the stage began on
  EXPECT_TRUE(std::is_sorted(known.begin(), known.end()));
}

// A runner that answers in order is handed every member a round has left;
// whatever it leaves unanswered after the first member is asked for again
// from there, and the first, or an answer that does not hold, is searched
// here: the copper is the stage's own whatever it answers.
TEST(RipUpStage, ARunnerAnsweringInOrderIsAskedAgainFromWhereItStopped) {
  const Board board = testing::DetourBands(3);
  const Ran local = RunStage(board, RipUp(3));
  struct Case {
    const char* what;
    std::size_t answered;  // the first members it answers
    bool unfit_first;      // its first answer keeps a board no better than the current one
  };
  for (const Case& c : std::vector<Case>{{"every member", 1000, false},
                                         {"one member a round", 1, false},
                                         {"two members a round", 2, false},
                                         {"nothing", 0, false},
                                         {"an unfit first answer", 2, true}}) {
    SCOPED_TRACE(c.what);
    CombinedRoutingOptions in_order = RipUp(2);
    in_order.transaction_runner_in_order = true;
    std::vector<std::size_t> asked;
    in_order.transaction_runner = [&](const Board& current, const std::vector<RipUpTransactionInput>& inputs,
                                      const routing::RoutingConfig& config, const RunnerLimits&) {
      asked.push_back(inputs.size());
      std::vector<std::optional<RipUpTransactionOutcome>> answers(inputs.size());
      for (std::size_t i = 0; i < inputs.size() && i < c.answered; ++i) {
        answers[i] = routing::RunRipUpTransaction(current, inputs[i], RipUpSearchOf(in_order), config, config,
                                                  RipUpJudge(in_order, config), nullptr);
        if (answers[i]->accepted) break;
      }
      if (c.unfit_first && !answers.empty()) {
        answers[0].emplace();
        answers[0]->accepted = current;
      }
      return answers;
    };
    EXPECT_EQ(RunStage(board, in_order).copper, local.copper);
    ASSERT_FALSE(asked.empty());
    // A round is every member left, more than the stage's two workers.
    EXPECT_GT(*std::max_element(asked.begin(), asked.end()), 2u);
  }
}

// An in-order runner is told, once an answer keeps a board, the round it
// will be asked next were the answers ahead of that one refused: the board
// the taking and its tidy leave and the questions after it. Where nothing
// ahead keeps, the next call asks exactly that.
TEST(RipUpStage, AnInOrderRunnerIsToldTheRoundItWillBeAskedNext) {
  const Board board = testing::DetourBands(3);
  const Ran local = RunStage(board, RipUp(1));
  CombinedRoutingOptions in_order = RipUp(2);
  in_order.transaction_runner_in_order = true;
  const auto question = [](RipUpTransactionInput input) {
    input.known_positions.clear();
    return SerialiseRipUpInput(input);
  };
  std::optional<RunnerLimits::NextRound> told;
  std::size_t rounds = 0;
  std::size_t matched = 0;
  in_order.transaction_runner = [&](const Board& current, const std::vector<RipUpTransactionInput>& inputs,
                                    const routing::RoutingConfig& config, const RunnerLimits& limits) {
    ++rounds;
    if (told) {
      bool same = OrderedCopper(told->board) == OrderedCopper(current) && told->inputs.size() == inputs.size();
      for (std::size_t i = 0; same && i < inputs.size(); ++i) same = question(told->inputs[i]) == question(inputs[i]);
      matched += same ? 1 : 0;
      told.reset();
    }
    std::vector<std::optional<RipUpTransactionOutcome>> answers(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      answers[i] = routing::RunRipUpTransaction(current, inputs[i], RipUpSearchOf(in_order), config, config,
                                                RipUpJudge(in_order, config), nullptr);
      if (!answers[i]->accepted) continue;
      EXPECT_TRUE(limits.next_round);
      if (limits.next_round) told = limits.next_round(i, *answers[i]);
      if (told && told->inputs.empty()) told.reset();
      break;
    }
    return answers;
  };
  EXPECT_EQ(RunStage(board, in_order).copper, local.copper);
  // Each round keeps its first member; every round after the first was told.
  EXPECT_EQ(rounds, 3u);
  EXPECT_EQ(matched, rounds - 1);
}

TEST(RipUpStage, DeepensTheQueueWhileNothingIsKept) {
  const Board board = testing::CrossingBoard();
  CombinedRoutingOptions options = RipUp(1);
  options.deepening = 3;
  CombinedRoutingResult result = ResultOn(board);
  RipUpWhatIsLeft(result, options, Board{});
  EXPECT_EQ(ReportOr(result.rip_up).kept, 0u);
  EXPECT_EQ(ReportOr(result.rip_up).passes, 3u);
  EXPECT_EQ(ReportOr(result.rip_up).last_depth, 3u);
  EXPECT_EQ(OrderedCopper(result.board), OrderedCopper(board));

  options.deepening = 0;
  CombinedRoutingResult once = ResultOn(board);
  RipUpWhatIsLeft(once, options, Board{});
  EXPECT_EQ(ReportOr(once.rip_up).passes, 1u);
}

// A stage that keeps nothing says what refused its transactions: here B,
// ripped for A, cannot go back without crossing it.
TEST(RipUpStage, NoteCountsWhatRefusedTheTransactions) {
  const Board board = testing::CrossingBoard();
  CombinedRoutingResult result = ResultOn(board);
  RipUpWhatIsLeft(result, RipUp(1), Board{});
  ASSERT_EQ(ReportOr(result.rip_up).kept, 0u);
  ASSERT_FALSE(result.notes.empty());
  EXPECT_EQ(result.notes.back(),
            "The rip-up tried 1 transaction(s) in 1 pass(es) on 1 worker(s) and kept 0; they joined 0 of the 1 open "
            "connection(s), leaving 1 open; refused: 1 left a re-routed net more open than before.");

  // Deeper queues chain follow-ups; only each transaction's first step counts.
  CombinedRoutingOptions options = RipUp(1);
  options.deepening = 3;
  CombinedRoutingResult deeper = ResultOn(board);
  RipUpWhatIsLeft(deeper, options, Board{});
  std::uint64_t transactions = 0;
  for (const CombinedRipUpAttempt& attempt : ReportOr(deeper.rip_up).attempts) transactions += attempt.depth == 1;
  ASSERT_FALSE(deeper.notes.empty());
  const std::string& note = deeper.notes.back();
  std::uint64_t counted = 0;
  for (std::size_t at = note.find("refused: "); at != std::string::npos; at = note.find(", ", at + 1)) {
    counted += std::stoull(note.substr(note.find_first_of("0123456789", at)));
  }
  EXPECT_EQ(counted, transactions) << note;
}

TEST(RipUpStage, WorkerExceptionsReachTheCallerAfterEveryMemberRan) {
  std::vector<int> ran(4, 0);
  try {
    RunMembersOnThreads(4, [&](std::size_t k) {
      ran[k] = 1;
      if (k >= 2) throw std::runtime_error("member " + std::to_string(k));
    });
    ADD_FAILURE() << "no exception reached the caller";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "member 2");
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 1, 1, 1}));
}

TEST(RipUpStage, DoesNothingWhenOffCancelledOrFinished) {
  const Board board = testing::DetourBands(1);
  CombinedRoutingResult off = ResultOn(board);
  RipUpWhatIsLeft(off, CombinedRoutingOptions{}, Board{});
  EXPECT_EQ(ReportOr(off.rip_up).passes, 0u);
  EXPECT_EQ(ReportOr(off.rip_up).worker_count, 0u);

  routing::RoutingControl control;
  control.Cancel();
  CombinedRoutingOptions cancelled = RipUp(1);
  cancelled.control = &control;
  CombinedRoutingResult stopped = ResultOn(board);
  RipUpWhatIsLeft(stopped, cancelled, Board{});
  EXPECT_EQ(ReportOr(stopped.rip_up).passes, 0u);
  EXPECT_EQ(OrderedCopper(stopped.board), OrderedCopper(board));
}

TEST(RipUpStage, SaysSoWhenAKeptTransactionRemovedTheRoutesOwnCopper) {
  const Board board = testing::DetourBands(1);
  CombinedRoutingResult result = ResultOn(board);
  RipUpWhatIsLeft(result, RipUp(1), board);  // B's detour is the route's own copper
  const RipUpReport& report = ReportOr(result.rip_up);
  ASSERT_EQ(report.kept, 1u);
  // Then what the stage tried and kept.
  ASSERT_EQ(result.notes.size(), 2u);
  EXPECT_EQ(result.notes[0],
            "A kept rip-up transaction removed copper the route began with, so the rip-up tidied no copper after it.");
  EXPECT_EQ(result.notes[1], "The rip-up tried " + std::to_string(report.steps) + " transaction(s) in " +
                                 std::to_string(report.passes) + " pass(es) on 1 worker(s) and kept 1; they joined 1 "
                                 "of the 1 open connection(s), leaving 0 open.");
}

}  // namespace
}  // namespace router::pipeline
