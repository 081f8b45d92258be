#pragma once

// Two-terminal searches remembered across the tree runs of one routing
// configuration.
//
// The rip-up re-routes a wanted net and its victims again and again, each
// time on a board that differs from the last one only near the connections
// ripped and re-routed: a transaction refused and the next one on the same
// board, or a transaction on a board a kept one changed in one corner. Most
// of what the runs ask (same net, terminals, grid, budget, via sites, goals
// and discs) was asked before on copper that is the same where the search
// read.
//
// A search reads the board only within the run's interaction margin of the
// points it expanded, of the copper it found and of its terminals' reach
// (the claim the searches run ahead rest on). Besides that it reads, with
// its net's own copper joined, the copper of its terminals' groups, which
// may lie anywhere; and the fanout via of a terminal, which sits beside the
// pad. Footprints, pads, zones, keepouts and the outline are the same on
// every board of one stage: a memo serves one stage of one board. So a
// remembered answer is given only when the copper near where the search
// read is item for item, in board order, what it was (a hash of every field
// the legality reads), and the terminals' group copper hashes the same. Board
// order counts because the first of several obstacles refusing a step names
// the blocker the caller is told of; a complete answer names none, so it is
// given on the same copper in any order (a net ripped and laid again moves
// to the end of the board's lists; kit-dev-coldfire: a fifth of the misses
// on changed copper were the same copper in another order).
//
// One question keeps several answers, each with the copper it was searched
// on: the transactions of one board rip other victims in turn, so the same
// search comes back on a few boards by turns, and one answer a question
// would be lost each time the turn passes (kit-dev-coldfire: a third of the
// misses on changed copper were answered by an earlier board's answer).
//
// Whether an answer is there depends on which searches ran first, and so on
// timing when workers share the memo; the answer given never does.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/tree/failed_searches.h"

namespace router::routing {

// How a memo was used.
struct SearchMemoTally {
  std::uint64_t asked = 0;           // searches on a working board that came to the memo
  std::uint64_t answered = 0;        // given the remembered answer
  std::uint64_t copper_changed = 0;  // remembered, on copper that differs where the search read
  std::uint64_t no_entry = 0;        // never remembered, or dropped for room
  std::uint64_t not_recordable = 0;  // traced, asked after a cancel, or with a refusal history
  std::uint64_t kept = 0;            // answers remembered
  std::uint64_t too_wide = 0;        // searched, but read too wide a ground to list
  std::uint64_t dropped = 0;         // remembered answers let go for the byte cap
  double saved_s = 0;                // the searching time of the answers given
};

// What a memo holds at most, in all.
inline constexpr std::uint64_t kSearchMemoBytes = std::uint64_t{64} << 20;
// The answers to one question a memo holds at most, each on other copper.
inline constexpr std::size_t kMostVariants = 8;

struct SearchMemoAnswer {
  MazeRouteResult result;         // without its list of expanded states
  std::optional<Bounds> changed;  // the box the search left for the clash test
};

// The copper of `board` within `margin` of the cells `read` (of side
// `side`), item by item in board order, and every field of it the legality
// reads, as 128 bits.
struct CopperHash {
  std::uint64_t a = 0;
  std::uint64_t b = 0;

  friend bool operator==(const CopperHash&, const CopperHash&) = default;
};
[[nodiscard]] CopperHash NearCopperHash(const Board& board, const std::vector<std::uint64_t>& read,
                                        const Bounds& read_box, std::int64_t margin, std::int64_t side);
// `entry`, the box of the terminals' reach, with what a search between the
// request's terminals reads besides: the whole of each pad (a large pad
// reaches past the rings of access around its centre) and the fanout via a
// pad's accesses may start from.
[[nodiscard]] Bounds SearchReadEntry(const Board& board, const RoutingConfig& config, const SearchRequest& request,
                                     Bounds entry);
// The copper of the two terminals' groups as the search joins it: nothing
// unless `config` joins a net's own copper.
[[nodiscard]] CopperHash GroupCopperHash(const Board& board, const RoutingConfig& config, const SearchRequest& request);

// The boxes of a board's tracks, arcs and vias, each grown by half its
// width, in board order: what a look-up walks to find the copper near where
// a search read. A routine that asks many questions on one working board
// whose copper only grows at the end of its lists keeps them beside it, so
// that a look-up walks compact boxes instead of the board's records.
struct CopperBoxes {
  std::vector<Bounds> tracks;
  std::vector<Bounds> arcs;
  std::vector<Bounds> vias;
};
// Brings `boxes` up to `board`: the boxes of the records past those held
// are added. A list shorter than the boxes held is taken afresh; a record
// changed in place is not seen, so copper changed otherwise than at the end
// of its lists needs boxes of its own.
void FollowCopper(CopperBoxes& boxes, const Board& board);

class SearchMemo {
 public:
  explicit SearchMemo(std::uint64_t byte_cap = kSearchMemoBytes);
  SearchMemo(const SearchMemo&) = delete;
  SearchMemo& operator=(const SearchMemo&) = delete;

  // Every call may come from any thread.

  // The remembered answer to `key` on `board`, searched with `config`, when
  // it is provably what searching again would give. `margin` is the run's
  // interaction margin. `boxes`, when given, are followed up to `board` and
  // walked in place of it.
  [[nodiscard]] std::optional<SearchMemoAnswer> Find(const FailedSearchKey& key, const Board& board,
                                                     const RoutingConfig& config, std::int64_t margin,
                                                     CopperBoxes* boxes = nullptr);
  // Remembers the answer `result` (searched on `board` itself, with its
  // expanded states, and not cancelled) to `key`, in place of any earlier
  // one. `entry` is the box of the terminals' reach. `result` is lent: it is
  // handed back as it came. `boxes` as for Find.
  void Remember(const FailedSearchKey& key, const Board& board, const RoutingConfig& config, const Bounds& entry,
                std::int64_t margin, MazeRouteResult& result, std::optional<Bounds> changed,
                CopperBoxes* boxes = nullptr);
  // A search that may not be answered from memory nor remembered.
  void NotRecordable();
  [[nodiscard]] SearchMemoTally Tally() const;

 private:
  struct Entry {
    FailedSearchKey key;
    std::int64_t margin = 0;
    std::vector<std::uint64_t> read;  // sorted cells of side ReadCellSide(margin)
    Bounds read_box;
    CopperHash near;
    // The same copper as a set, and whether the answer holds on it in any
    // order.
    CopperHash near_any_order;
    bool any_order = false;
    CopperHash group;
    SearchMemoAnswer answer;
    std::uint64_t bytes = 0;
    std::uint64_t serial = 0;
  };

  std::uint64_t byte_cap_ = 0;
  mutable std::mutex mutex_;
  // By hash of the key, oldest first: the answers to one question on
  // different copper.
  std::unordered_map<std::uint64_t, std::vector<std::shared_ptr<const Entry>>> entries_;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> order_;  // (key hash, serial), oldest first
  std::uint64_t variant_count_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t next_serial_ = 0;
  SearchMemoTally tally_;
};

}  // namespace router::routing
