#pragma once

// The rip-up stage of a combined route: diagnoses what is still open and
// who blocks it, runs rip-up transactions for the open connections in
// rounds (one per worker, or through the options' transaction runner),
// merges their answers in member order and keeps every board a transaction
// improved, in passes that deepen the transaction queue when a pass keeps
// nothing. The merged board never depends on thread timing.

#include <chrono>
#include <cstddef>
#include <functional>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "pipeline/rip_up_judge.h"
#include "pipeline/stages/stage.h"
#include "routing/transaction/rip_up_transaction.h"

namespace router::pipeline {

// How long a transaction runner may take over one round before its missing
// answers are routed here.
inline constexpr std::chrono::minutes kRunnerRoundLimit{10};

// Works on `result.board` with the configuration of `result.grid`. The
// copper of `source` (the board as it stood before the grid stage, or an
// empty board when saved copper is continued) is never tidied; once a kept
// transaction removed some of it, tidying stops and a note says so.
// Exceptions of the transactions are rethrown here after every worker has
// been joined, the lowest member's first.
void RipUpWhatIsLeft(CombinedRoutingResult& result, const CombinedRoutingOptions& options, const Board& source);

// What any number of workers could make of the rip-up stage whose time line
// a run on one worker recorded, under the stage's rule that a kept board ends
// its round: every try of a round starts at once on the round's board, so
// the round lasts as long as its longest try up to and including the kept
// one (or its last, when the pass ends without one), and the serial work,
// the stage's seconds outside its tries (the round copies with them, when
// timed), stays. The tries are taken at the seconds one worker gave them: a
// helper's colder caches and memo, and the outcomes searched again, only
// lengthen a real run. With `workers` above 0 the tries of a round share
// that many workers as the stage's tries ahead do.
struct RipUpChainBound {
  double stage_seconds = 0;  // the recorded stage, without copies made only to time them
  double serial_seconds = 0;
  double tries_seconds = 0;  // the tries' own seconds, summed
  double chain_seconds = 0;
  // Of the chain, the kept tries' own seconds: what only a faster try, not
  // more tries at once, can shorten.
  double kept_seconds = 0;
  // The chain on unlimited workers were the next round started on the kept
  // board as soon as its try ended, the tries before it still running (all
  // of them refused, as it turned out): what taking a round's kept board
  // before the stage knows the earlier tries' outcomes could give.
  double overlapped_seconds = 0;
  double bound_seconds = 0;  // serial and chain
  double speed_up = 0;       // stage over bound; 0 for an empty line
  std::uint64_t rounds = 0;
  std::uint64_t tries = 0;
};
[[nodiscard]] RipUpChainBound BoundOfTimeLine(const RipUpTimeLine& line, std::uint64_t workers = 0);

// RipUpWhatIsLeft as a stage of the route, its source the working board.
[[nodiscard]] StageReport RunRipUpStage(StageContext& context);

// Tidies the copper the result's board holds beyond the source board's,
// when the source copper still stands unchanged at the head of its lists;
// returns false (changing nothing) when it does not.
bool TidyRouteCopper(CombinedRoutingResult& result, const Board& source);

// Runs body(0) .. body(members - 1) on one thread each, under the calling
// thread's placement, and joins them all in that order; then rethrows the
// exception of the lowest member that failed, so that no exception leaves a
// thread and the one reported does not depend on timing.
void RunMembersOnThreads(std::size_t members, const std::function<void(std::size_t)>& body);

}  // namespace router::pipeline
