#pragma once

#include <cstdint>

namespace router::routing {

// What became of the tries a stage made ahead of it (TriesAhead): the
// outcomes the caller took by trying the item
// itself, found finished or waited for (and how long it waited), and the
// tries helpers finished on a state a later round had replaced, with their
// seconds, the work thrown away, and the part of those seconds after the
// replacement, when they held a helper the new round could have used.
struct TriesAheadTally {
  std::uint64_t own = 0;
  std::uint64_t ready = 0;
  std::uint64_t waited = 0;
  double wait_seconds = 0;
  std::uint64_t stale = 0;
  double stale_seconds = 0;
  double stale_late_seconds = 0;

  TriesAheadTally& operator+=(const TriesAheadTally& other) {
    own += other.own;
    ready += other.ready;
    waited += other.waited;
    wait_seconds += other.wait_seconds;
    stale += other.stale;
    stale_seconds += other.stale_seconds;
    stale_late_seconds += other.stale_late_seconds;
    return *this;
  }
};

}  // namespace router::routing
