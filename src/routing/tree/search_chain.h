#pragma once

// How short a whole-board run could be made by searching ahead, at best.
//
// Helpers may answer a search of the routing thread only when no copper laid
// before it in the serial order comes near where it read (see SearchAhead).
// So however many helpers there are, a search cannot end before the last
// such copper was laid plus its own time, and the routing thread's own work
// between searches (laying copper, tidying, validating) stays serial. A
// serial run that logs when each of its searches ran, where it read, and when
// copper changed gives that shortest run: the chain, the length of the
// longest path through these dependencies. It is an upper bound on what any
// number of helpers can gain: it takes every search to be foreseen at once
// and free to start the moment the copper it read is final.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_model.h"

namespace router::routing {

struct SearchChainEvent {
  bool search = false;   // a search, else a change of copper
  std::int32_t net = 0;  // whose routing made it
  double start_s = 0;    // from the start of the run
  double end_s = 0;      // a change's equals its start
  std::uint64_t expansions = 0;
  // The search's reading (SearchReadCells); none when too large to list,
  // which makes it depend on every change before it.
  std::optional<std::vector<std::uint64_t>> read;
  std::vector<Bounds> change;  // a change's copper
};

// Filled by a whole-board run on one net worker whose configuration points
// to it (RoutingConfig::search_chain); a run with helpers logs nothing. The
// time spent logging is left out of every figure.
struct SearchChainLog {
  std::int64_t margin = 0;  // the run's interaction margin
  std::int64_t side = 1;    // of the reading's cells
  std::vector<SearchChainEvent> events;  // in the order of the run
  double end_s = 0;

  // The run begins: `run_margin` is its interaction margin.
  void Start(std::int64_t run_margin);
  // A search of the routing thread for `net` ran from `start` to now;
  // `entry` is the box of its terminals' reach.
  void Search(std::int32_t net, std::chrono::steady_clock::time_point start, const Bounds& entry,
              const MazeRouteResult& result);
  // The copper of `route` was laid on or removed from the working board in
  // the turn of `net`.
  void Changed(std::int32_t net, const RoutePreview& route);
  // The run ends.
  void End();

 private:
  [[nodiscard]] double Since(std::chrono::steady_clock::time_point at) const;

  std::chrono::steady_clock::time_point started_;
  double logging_s_ = 0;
};

struct SearchChainBound {
  std::uint64_t searches = 0;
  std::uint64_t expansions = 0;
  // Searches that read no copper changed during the run before them: free
  // to run at the very start.
  std::uint64_t independent_searches = 0;
  double run_s = 0;     // the serial run
  double search_s = 0;  // of which in the searches logged
  double chain_s = 0;   // the shortest run searching ahead could give

  // The most helpers could speed the run up by; 1 for an empty run.
  [[nodiscard]] double SpeedUp() const { return chain_s > 0 ? run_s / chain_s : 1.0; }
};

// What a search waits for of its own turn, besides the copper it read.
enum class OwnTurn : std::uint8_t {
  Nothing,
  // The last copper its turn laid before it: the search names that copper
  // among its goals, so it is not known until then, as routing the net
  // ahead on a copy finds it too.
  Copper,
  // That copper and the end of the search before it in its turn, as when
  // one thread runs the turn's searches, on the working board or routing
  // the net ahead on a copy.
  Searches,
};

// The shortest run of `log`. With `lead`, no search starts before the
// routing thread began the turn of the net `lead` turns before its own (0:
// its own turn), as when later nets' searches can be foreseen only that far
// ahead; a turn is a run of consecutive events of one net. Without, every
// search may start as early as the copper it read allows, and whatever
// `own` says of its own turn.
[[nodiscard]] SearchChainBound BoundSearchChain(const SearchChainLog& log,
                                                std::optional<std::size_t> lead = std::nullopt,
                                                OwnTurn own = OwnTurn::Nothing);

}  // namespace router::routing
