#pragma once

// Private vocabulary of the grid maze router, shared between its source files
// and their tests: the search state, terminals and their accesses (the short
// legal stubs that lead from a pad centre onto the grid), the pad's own
// copper, and the tallies of other nets' copper that stood in the way.
// Nothing here is part of the router's public contract.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// A lattice point on a copper layer.
struct State {
  std::int64_t x = 0;
  std::int64_t y = 0;
  RoutingLayer layer = 0;

  friend bool operator==(const State&, const State&) = default;
};

struct StateHash {
  [[nodiscard]] std::size_t operator()(const State& state) const noexcept {
    const auto x = static_cast<std::uint64_t>(state.x);
    const auto y = static_cast<std::uint64_t>(state.y);
    const auto layer = static_cast<std::uint64_t>(state.layer);
    const std::uint64_t h = (x * 0x9e3779b97f4a7c15ULL) ^ (layer * 0x165667b19e3779f9ULL) ^
                            (y * 0xc2b2ae3d27d4eb4fULL + 0xf17b5b79bc0f6317ULL);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// By x, then y, then layer index, all ascending.
struct StateLess {
  [[nodiscard]] bool operator()(const State& a, const State& b) const noexcept {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.layer < b.layer;
  }
};

// One end of a connection: a pad of the board. The pointers borrow from the
// board the terminal was made from.
struct Terminal {
  Point at;  // pad centre on the board
  const Pad* pad = nullptr;
  const Footprint* footprint = nullptr;
  std::vector<Point> outline;  // the pad's four board corners
};

// The terminal of pad `pad_index` of footprint `footprint_index`, or none
// when the indexes name no pad of the board.
[[nodiscard]] std::optional<Terminal> MakeTerminal(const Board& board, std::uint64_t footprint_index,
                                                   std::uint64_t pad_index);

// A grid state where a search may start or end, with the stub that leads to
// it from the pad centre.
struct TerminalAccess {
  State state;
  std::vector<State> path;  // pad centre first, `state` last; one layer
  std::int64_t cost = 0;    // summed RouteSegmentLengthNm of the stub
};

struct ComponentSegment {
  Point start;
  Point end;
  RoutingLayer layer = 0;

  friend bool operator==(const ComponentSegment&, const ComponentSegment&) = default;
};

// Copper of the terminal's net already joined to its pad: its tracks on
// enabled layers, and its free grid-aligned ends as zero-cost accesses.
struct ComponentCopper {
  std::vector<TerminalAccess> accesses;
  std::vector<ComponentSegment> segments;
};

struct BlockingConductor {
  std::string kind;  // the obstacle's label: "via" or "track..."
  Bounds bounds;
};

// Which other nets' tracks and vias refused stubs or steps of one search.
// Counts grow on every refusal; a net's first point and conductor are set
// when it is first entered and never overwritten. One set per search and per
// thread. The maps are read by key only, never walked into an output.
struct MovableBlockerTallies {
  std::unordered_map<std::int32_t, std::uint64_t> refusals;
  std::unordered_map<std::int32_t, Point> first_points;
  std::unordered_map<std::int32_t, BlockingConductor> first_conductors;

  [[nodiscard]] bool Empty() const { return refusals.empty(); }
};

// A collision with a track or via of another net (above 0): the only
// refusals that moving someone else's copper could lift. Pads, holes, zones,
// keepouts and the board edge never qualify.
[[nodiscard]] bool IsMovableBlocker(const ConductorVerdict& verdict, std::int32_t net);

// Charges `verdict` to its net when IsMovableBlocker holds; `point` is the far
// end of the refused segment. Returns whether anything was charged.
bool RecordMovableRefusal(MovableBlockerTallies& tallies, const ConductorVerdict& verdict, std::int32_t net,
                          Point point);

// Adds `from` into `into`: counts summed; first points and conductors already
// in `into` win.
void MergeMovableBlockerTallies(MovableBlockerTallies& into, const MovableBlockerTallies& from);

// Appends one BlockingNet per tallied net to `result.blocking_nets` (most
// refusals first, lower net number on ties) and returns the sentence
// "blocked by movable net(s) ..." naming at most three; empty, and the
// result untouched, when nothing was tallied.
std::string RecordMovableBlockers(MazeRouteResult& result, const MovableBlockerTallies& tallies);

// A copy of the board on which the routed net keeps only the pads named by
// `terminals` (all pads of other nets stay), with its pad outlines rebuilt and
// no connectivity (Board::RebuildOutlinesOnly). An empty span gives a plain
// copy.
[[nodiscard]] Board BoardForTerminalValidation(const Board& board, std::int32_t net,
                                               std::span<const MazeTerminalRef> terminals);
// The same copy for a non-empty `terminals`, written over `copy`, whatever
// board it held: every record of it is replaced. Every search validates on
// such a copy, and a copy made afresh allocated every list, string and pad
// of a large board again each time.
void FillBoardForTerminalValidation(const Board& board, std::int32_t net, std::span<const MazeTerminalRef> terminals,
                                    Board& copy);

// The lattice coordinates next to a coordinate: `first` alone (count 1) when
// it lies on the lattice, else `first` = floor(coordinate / step) * step and
// `last` = first + step (count 2). For one point `last` equals `first`.
struct AdjacentCoordinates {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::size_t count = 1;

  friend bool operator==(const AdjacentCoordinates&, const AdjacentCoordinates&) = default;
};

// Floor division towards minus infinity; a step below 1 is taken as 1.
// Saturates at the 64-bit limits instead of overflowing.
[[nodiscard]] AdjacentCoordinates AdjacentGridCoordinates(std::int64_t coordinate, std::int64_t step_nm);

// The legal stubs from the terminal's pad centre onto the grid on `layer`,
// from the first access ring that yields any, in StateLess order of their
// grid states; empty when no ring does. `reach` is trace width / 2 +
// clearance. Other nets' tracks and vias that refused a stub are added to
// `tallies`.
[[nodiscard]] std::vector<TerminalAccess> BuildTerminalAccesses(const Board& board, const Terminal& terminal,
                                                                RoutingLayer layer, const RoutingConfig& config,
                                                                const RoutingGeometry& geometry, std::int32_t net,
                                                                std::int64_t reach, MovableBlockerTallies& tallies);

// The first enabled stackup layer on which the terminal's pad has copper.
// Throws std::out_of_range ("routing layer index 256 exceeds 255") when the
// walk reaches index 256 first.
[[nodiscard]] std::optional<RoutingLayer> FirstAllowedLayer(const Terminal& terminal, const RoutingConfig& config);

// Copper of `net` in the terminal pad's copper group. Empty when the pad is
// not on the board or the board's derived data does not cover it.
[[nodiscard]] ComponentCopper ComponentCopperOf(const Board& board, const Terminal& terminal, std::int32_t net,
                                                const RoutingConfig& config);

}  // namespace router::routing
