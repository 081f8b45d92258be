#pragma once

// The searches of one net's route that found no path on the working board.
// A failed branch lays nothing, so the retries that follow it (the other
// pads of the net, the next branch's first attempt and its retries) often
// ask again exactly what failed moments before; the same search on the same
// copper answers the same, so it takes the remembered answer instead.
//
// A branch that finds its path lays copper, but only its own, at the end of
// the board's lists, and a search reads the board only within the
// interaction margin of where it read (search_ahead.h): a failure that kept
// where it read still holds while every record laid since stays clear of
// it. The branches of a net with a pad walled in, or a budget too small,
// ask for it after each of the net's other branches.

#include <cstddef>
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
  // Where the search read, grown by how near copper must come to change its
  // answer; none when any copper laid since may.
  std::optional<Bounds> read;
  // The lengths of the board's lists when it failed: what lies past them
  // was laid since.
  std::size_t tracks = 0;
  std::size_t arcs = 0;
  std::size_t vias = 0;
};

class FailedSearches {
 public:
  // The latest failure of `key` that holds on `board`: searched on it as it
  // stands, or, when it kept where it read, on the board before the records
  // laid since, none of which comes near there.
  [[nodiscard]] const FailedSearch* Find(const FailedSearchKey& key, const Board& board) const;
  // Keeps a copy of `failure` (searched on `board`) without its expanded
  // states: what a caller reads of them is the box, kept as `changed`.
  // `failure` is lent: it is handed back as it came, its states never
  // copied (a search that ran out of budget expanded hundreds of
  // thousands). `read` as for FailedSearch.
  void Remember(FailedSearchKey key, MazeRouteResult& failure, std::optional<Bounds> changed,
                std::optional<Bounds> read, const Board& board);
  // The owner laid copper at the end of the board's lists: the failures
  // that did not keep where they read are let go.
  void Laid();
  // The owner changed copper otherwise.
  void Forget();

 private:
  std::vector<FailedSearch> failures_;
};

}  // namespace router::routing
