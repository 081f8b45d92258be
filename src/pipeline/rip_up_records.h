#pragma once

// The rip-up stage's records: the transaction's request, answer and step
// record (the engine's, routing/transaction) and the stage's time line.

#include <cstdint>
#include <vector>

#include "routing/model/tries_ahead_tally.h"
#include "routing/transaction/transaction_records.h"

namespace router::pipeline {

// The transaction's own records, under the pipeline's names for them.
using routing::CombinedRipUpAttempt;
using routing::RipUpTransactionInput;
using routing::RipUpTransactionOutcome;

// An outcome the rip-up stage took, as its time line records it.
struct RipUpTakenTime {
  double seconds = 0;  // of the run whose outcome was taken, on whichever thread ran it
  bool kept = false;
  std::uint64_t pass = 0;  // 1 for the first
};

// Where the rip-up stage's time went. On one worker every second of the
// stage outside its transactions is the stage thread's serial work (the
// diagnoses, each outcome's bookkeeping, a kept board's tidy, the rebuilds),
// which more workers cannot share out.
struct RipUpTimeLine {
  std::vector<RipUpTakenTime> taken;  // in the order taken
  double stage_seconds = 0;
  // The board copy each round's tries ahead start from: made on several
  // workers; on one worker, made and dropped only when asked for, so that
  // its cost is in the stage's serial work.
  std::uint64_t round_copies = 0;
  double round_copy_seconds = 0;
  bool copies_only_timed = false;  // the copies were made only to time them
  routing::TriesAheadTally ahead;  // the passes' tries ahead, summed
};

}  // namespace router::pipeline
