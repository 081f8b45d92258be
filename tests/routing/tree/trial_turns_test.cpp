/*
 * Feeds BoundViaTurns hand-made lists of timed trial turns and checks the two figures it returns,
 * the chain's seconds and the serial part of them. Each row becomes stage 0 turns, goes in with
 * the stage's total seconds and a helper count, and is compared with sums worked out by hand.
 */
#include "routing/tree/trial_turns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace router::routing {
namespace {

TEST(TrialTurns, TheBoundSearchesEachRunsTrialsAtOnceAndTakesTheTurnsInOrder) {
  // serial, search, first, kept: a turn of stage 0, searched when search > 0.
  struct Turn {
    double serial_s;
    double search_s;
    bool first;
    bool kept;
  };
  // One 10 s search and nine of 1 s make 19 s, the stage_s of the rows using it, so no serial
  // remainder hides the window's effect.
  std::vector<Turn> kLongFirst = {{0, 10, true, false}};
  for (int k = 0; k < 9; ++k) kLongFirst.push_back({0, 1, false, false});
  struct Case {
    const char* what;
    std::vector<Turn> turns;
    double stage_s;
    // 0 stands for any number of helpers.
    std::uint64_t workers;
    double chain_s;
    double serial_s;
  };
  // The longest search of a run counts once: the kept-trial row gives 1 + max(2, 3) = 4, then 1 +
  // 2 = 3.
  const std::vector<Case> cases = {
      {"no turns: all serial", {}, 5, 0, 5, 5},
      {"one run's searches at once", {{1, 2, true, false}, {0, 3, false, false}, {0, 1, false, true}}, 7, 0, 4, 1},
      {"a kept trial starts a new run",
       {{1, 2, true, false}, {0, 3, false, true}, {1, 2, true, false}, {0, 2, false, false}}, 11, 0, 4 + 3, 2},
      {"serial work between turns adds to the searches'",
       {{0, 1, true, false}, {2, 1, false, false}, {2, 1, false, false}}, 7, 0, 5, 4},
      {"a trial from the memory searches nothing", {{0, 3, true, false}, {0, 0, false, false}}, 3, 0, 3, 0},
      {"one helper searches one trial after another",
       {{0, 1, true, false}, {0, 1, false, false}, {0, 1, false, false}}, 3, 1, 3, 0},
      // Two helpers search ahead eight at most: the ninth and tenth trials
      // wait for the long first one's turn.
      {"a long trial holds the window", kLongFirst, 19, 2, 11, 0},
      {"any number of helpers have no window", kLongFirst, 19, 0, 10, 0},
      {"the rest of the stage's seconds are serial", {{1, 2, true, false}}, 10, 0, 1 + 2 + 7, 8},
      {"other stages' turns are not counted", {}, 2, 0, 2, 2},
  };
  for (const Case& test : cases) {
    std::vector<TimedTrialTurn> turns;
    for (const Turn& turn : test.turns) {
      TimedTrialTurn timed;
      timed.first = turn.first;
      timed.kept = turn.kept;
      timed.searched = turn.search_s > 0;
      timed.serial_s = turn.serial_s;
      timed.search_s = turn.search_s;
      turns.push_back(timed);
    }
    // The label selects this row, so it must keep starting with "other" to get its stage 1 turn.
    if (std::string(test.what).rfind("other", 0) == 0) {
      TimedTrialTurn other;
      other.stage = 1;
      other.searched = true;
      other.search_s = 4;
      turns.push_back(other);
    }
    const ViaTurnBound bound = BoundViaTurns(turns, 0, test.stage_s, test.workers);
    EXPECT_DOUBLE_EQ(bound.chain_s, test.chain_s) << test.what;
    EXPECT_DOUBLE_EQ(bound.serial_s, test.serial_s) << test.what;
  }
}

}  // namespace
}  // namespace router::routing
