#pragma once

// What the fanout and escape stages share: the private copy of the board they
// lay their copper on (rebuilt after each piece, so every later test sees it),
// the pad facts they take from the input board first, the label a refusal
// starts with, and a snapshot of which pads existing copper already joins.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// The footprint reference, ":", the pad number, a blank and the pad's net
// name: "U7:C4 VCC_IO".
[[nodiscard]] std::string PadNetLabel(const Footprint& footprint, const Pad& pad);

// How many pads each net above 0 has over every footprint of the board.
[[nodiscard]] std::map<std::int32_t, std::uint64_t> PadCountsByNet(const Board& board);
// The count for one net, 0 for a net with no pad.
[[nodiscard]] std::uint64_t PadCountOf(const std::map<std::int32_t, std::uint64_t>& counts, std::int32_t net);

// The numbers of the board's nets whose name is one of `names`, byte for byte.
[[nodiscard]] std::set<std::int32_t> PouredNetNumbers(const Board& board, const std::vector<std::string>& names);

// A private board copy with its derived data and routing geometry current.
struct WorkingBoard {
  Board board;
  RoutingGeometry geometry;
};

[[nodiscard]] WorkingBoard MakeWorkingBoard(const Board& board, const RoutingConfig& config);
// Rebuilds the derived data and the routing geometry after copper was laid.
void RefreshWorkingBoard(WorkingBoard& working, const RoutingConfig& config);
// Appends the segment as a track (on the stackup's name for its layer) or the
// via through every stackup layer, carrying `net_name`. Derived data is left
// to RefreshWorkingBoard.
void LayTrack(Board& board, const RouteSegment& segment, const RoutingStackup& stackup, const std::string& net_name);
void LayThroughVia(Board& board, const RouteVia& via, const RoutingStackup& stackup, const std::string& net_name);

// Which pads the board's existing copper already joins: the copper groups of
// every track and via with their nets, and the pad-to-group map, both taken
// from one rebuild. Group numbers are only comparable within one rebuild, so
// a stage that lays copper and rebuilds keeps testing against this snapshot.
struct JoinedCopper {
  std::set<std::pair<std::int32_t, std::uint64_t>> groups;                      // (net, group)
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> pad_groups;  // (footprint, pad) -> group

  // The pad's group holds a track or via of `net`.
  [[nodiscard]] bool PadJoined(std::uint64_t footprint, std::uint64_t pad, std::int32_t net) const;
};

// Reads the board's derived data, which must be current.
[[nodiscard]] JoinedCopper SnapshotJoinedCopper(const Board& board);

}  // namespace router::routing
