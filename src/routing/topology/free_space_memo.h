#pragma once

// Free-space paths of the realisation's layer runs, remembered across the
// passes of one topological route.
//
// Every pass realises its sections on the board's own copper and lays them
// one by one, and a pass differs from the one before only where an edge
// penalty moved a section: its first sections are laid as they were, and
// the sections refused in one pass are mostly refused again in the next,
// each after the same failed free-space searches on the same copper
// (kit-dev-coldfire: half of the realisation's free-space searches, and
// most of its failed ones, were asked before on the same copper). A failed
// search is the dearest there is, three windows searched through.
//
// The copper a search runs on is named by the chain of sections laid on the
// board's own geometry, each by its copper item for item: a state is the
// copper of its parent state with one section's copper laid on it, and the
// board's geometry is state 0. Two states are one only when their chains
// are equal, so a remembered path is one asked on identical copper, and it
// is the path the search gives there (the search reads its geometry and
// its question alone). One memo therefore serves one board, one
// configuration and one geometry built from them, and the answer given
// never depends on which thread asked first.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// What a memo holds at most, in all: past it, answers are no longer kept.
inline constexpr std::uint64_t kFreeSpaceMemoBytes = std::uint64_t{64} << 20;

struct FreeSpaceQuestion {
  std::uint32_t state = 0;  // the copper searched on (FreeSpaceMemo::Laid)
  Point from;
  Point to;
  RoutingLayer layer = 0;
  std::int32_t net = 0;
  std::int64_t radius = 0;

  friend bool operator<(const FreeSpaceQuestion& a, const FreeSpaceQuestion& b) {
    return std::tie(a.state, a.from.x, a.from.y, a.to.x, a.to.y, a.layer, a.net, a.radius) <
           std::tie(b.state, b.from.x, b.from.y, b.to.x, b.to.y, b.layer, b.net, b.radius);
  }
};

struct FreeSpaceMemoTally {
  std::uint64_t asked = 0;
  std::uint64_t answered = 0;  // from the memo
  std::uint64_t kept = 0;      // answers remembered
  std::uint64_t states = 0;    // copper states named, the board's own included
};

// Shared by the threads of every pass of one route; each call takes its lock.
class FreeSpaceMemo {
 public:
  // The state `state` becomes with `segments` and `vias` laid on it: the
  // same number for the same copper laid on the same state.
  [[nodiscard]] std::uint32_t Laid(std::uint32_t state, const std::vector<RouteSegment>& segments,
                                   const std::vector<RouteVia>& vias);
  // The path remembered for the question (empty when its search found none).
  [[nodiscard]] std::optional<std::vector<Point>> Find(const FreeSpaceQuestion& question);
  void Remember(const FreeSpaceQuestion& question, const std::vector<Point>& path);
  [[nodiscard]] FreeSpaceMemoTally Tally();

 private:
  // The copper laid on a state's parent; the parent is the key it is
  // found under in `children_`.
  struct State {
    std::vector<RouteSegment> segments;
    std::vector<RouteVia> vias;
  };

  std::mutex mutex_;
  std::vector<State> states_{State{}};
  std::multimap<std::uint32_t, std::uint32_t> children_;  // parent -> its states
  std::map<FreeSpaceQuestion, std::vector<Point>> answers_;
  std::uint64_t bytes_ = 0;
  FreeSpaceMemoTally tally_;
};

}  // namespace router::routing
