#include "routing/tree/trial_turns.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <vector>

namespace router::routing {

// The window holds the rounds opened ahead on kept trials too: four trials
// a worker took video's via reduction on 16 workers from 6.4 s to 5.8 s,
// where two had been the best of a single round.
std::size_t TrialsAheadWindow(std::uint64_t workers) { return static_cast<std::size_t>(4 * workers); }

ViaTurnBound BoundViaTurns(const std::vector<TimedTrialTurn>& turns, std::uint8_t stage, double stage_s,
                           std::uint64_t workers) {
  ViaTurnBound bound;
  double now = 0;        // the turns' thread's clock
  double run_start = 0;  // when the run's helpers started
  std::vector<double> done;  // when each turn of the run was done
  // When each helper is free; the trials are taken in order by the first free.
  std::priority_queue<double, std::vector<double>, std::greater<>> free;
  const std::size_t window = workers == 0 ? 0 : TrialsAheadWindow(workers);
  for (const TimedTrialTurn& turn : turns) {
    if (turn.stage != stage) continue;
    ++bound.turns;
    bound.serial_s += turn.serial_s;
    now += turn.serial_s;
    if (turn.first || bound.runs == 0) {
      ++bound.runs;
      run_start = now;
      done.clear();
      free = {};
      for (std::uint64_t k = 0; k < workers; ++k) free.push(run_start);
    }
    if (turn.searched) {
      ++bound.searched;
      bound.search_s += turn.search_s;
      double start = run_start;
      if (window != 0 && done.size() >= window) start = std::max(start, done[done.size() - window]);
      if (workers != 0) {
        start = std::max(start, free.top());
        free.pop();
        free.push(start + turn.search_s);
      }
      now = std::max(now, start + turn.search_s);
    }
    bound.kept += turn.kept ? 1 : 0;
    done.push_back(now);
  }
  // The rest of the stage's seconds, before the first turn and after the
  // last, are serial too.
  const double rest = std::max(0.0, stage_s - bound.serial_s - bound.search_s);
  bound.serial_s += rest;
  bound.chain_s = now + rest;
  return bound;
}

}  // namespace router::routing
