#pragma once

// The searches of one net's route that found no path on the working board as
// it stands. A failed branch lays nothing, so the retries that follow it (the
// other pads of the net, the next branch's first attempt and its retries)
// often ask again exactly what failed moments before; the same search on the
// same copper answers the same, so it takes the remembered answer instead.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/tree/search_ahead.h"

namespace router::routing {

// What a search's answer depends on besides the working board and the
// absence of a trace: the request as the searches run ahead take it, the
// configuration it was derived from (the run's or the net's), and the charges
// of its refusal history.
struct FailedSearchKey {
  SearchRequest request;
  bool run_configuration = false;
  std::uint64_t history_charges = 0;

  friend bool operator==(const FailedSearchKey&, const FailedSearchKey&) = default;
};

struct FailedSearch {
  FailedSearchKey key;
  MazeRouteResult result;         // without its list of expanded states
  std::optional<Bounds> changed;  // the box the search left for the clash test
};

// Holds failures only until the working board changes: the owner calls
// Forget whenever it lays or removes copper.
class FailedSearches {
 public:
  [[nodiscard]] const FailedSearch* Find(const FailedSearchKey& key) const;
  // Keeps a copy of `failure` without its expanded states: what a caller
  // reads of them is the box, kept as `changed`.
  void Remember(FailedSearchKey key, const MazeRouteResult& failure, std::optional<Bounds> changed);
  void Forget();

 private:
  std::vector<FailedSearch> failures_;
};

}  // namespace router::routing
