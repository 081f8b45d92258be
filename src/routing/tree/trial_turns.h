#pragma once

// The turns of trials taken one after another, timed, and the bound on what
// searching them ahead on helper threads could give: the via reduction's
// re-route trials and the shove's tries both take turns in this way.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace router::routing {

// One turn of a via stage's re-route trials or of the shove's tries, timed,
// in the order the turns were taken. `searched` is false for a trial
// answered from the memory of refused trials. A shove try's search is the
// wait for its outcome, from whichever thread.
struct TimedTrialTurn {
  std::uint8_t stage = 0;      // 0 the via reduction, 1 the searched via reduction, 2 the shove
  bool first = false;          // the first turn since the turns last started over
  bool searched = false;
  bool kept = false;
  bool searched_ahead = false;  // its outcome came from a helper
  double serial_s = 0;          // on the turns' thread since the last turn's search, or the stage's start
  double search_s = 0;          // its search and judge, on whichever thread
  double search_cpu_s = 0;      // the processor time of that thread in them
  double wait_s = 0;            // the turns' thread waited for the helpers before the turn
};

// Trials searched ahead of the turn and not yet taken at most, in every
// round, on `workers` helpers: a kept trial throws away what was searched
// after it in its round.
[[nodiscard]] std::size_t TrialsAheadWindow(std::uint64_t workers);

// The shortest run searching trials ahead could give a stage (`stage` of
// TimedTrialTurn), from its turns timed one after another on one worker
// and `stage_s`, its seconds: each run of turns since the turns last
// started over has its trials searched from its start on `workers` helpers
// (any number when 0) within the stage's window ahead of the turn, a turn
// taken once its trial is searched and the turn before it is done, and
// the work outside the searches stays on the turns' thread.
struct ViaTurnBound {
  std::uint64_t turns = 0;
  std::uint64_t searched = 0;
  std::uint64_t kept = 0;
  std::uint64_t runs = 0;
  double serial_s = 0;  // the stage's seconds outside the trials' searches
  double search_s = 0;
  double chain_s = 0;
};
[[nodiscard]] ViaTurnBound BoundViaTurns(const std::vector<TimedTrialTurn>& turns, std::uint8_t stage, double stage_s,
                                         std::uint64_t workers);

}  // namespace router::routing
