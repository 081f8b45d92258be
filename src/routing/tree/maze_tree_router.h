#pragma once

// Net-tree routing, the light half: the policy of a run (the order in which
// nets are taken up, the nets taken first or alone, the shape of each net's
// tree; routing/model/tree_policy.h, where the stage catalogue reads it to
// name the methods of a run), the tree a net is to be routed as, and the
// small summaries callers compare runs by. The results of a run, which need
// the grid search's records and the validator's report, are in
// routing/tree/maze_tree_result.h.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/model/tree_policy.h"

namespace router::routing {

// Stored as a 32-bit integer.
enum class NetOutcome : std::int32_t {
  Routed = 0,
  NotRoutedBecausePoured = 1,
  Unrouted = 2,
};

// "routed", "not-routed-because-poured"; "unrouted" for 2 and any other value.
[[nodiscard]] std::string_view NetOutcomeName(NetOutcome outcome);

// ---------------------------------------------------------------------------
// The tree a net is to be routed as.

// A pad of the net: its indexes in the board and its board position.
struct TreeTerminal {
  std::uint64_t footprint_index = 0;
  std::uint64_t pad_index = 0;
  Point position;

  friend bool operator==(const TreeTerminal&, const TreeTerminal&) = default;
};

// One two-terminal connection of the tree; indexes into the intent's terminals.
struct TreeBranch {
  std::uint64_t first_terminal = 0;   // already in the tree when the branch was chosen
  std::uint64_t second_terminal = 0;  // the terminal it joins

  friend bool operator==(const TreeBranch&, const TreeBranch&) = default;
};

struct NetTreeIntent {
  std::int32_t net_id = 0;
  std::vector<TreeTerminal> terminals;  // board order; terminal 0 is the root
  std::vector<TreeBranch> branches;     // in the order the tree grew

  friend bool operator==(const NetTreeIntent&, const NetTreeIntent&) = default;
};

// The branches that join the net's copper groups (pads already joined by
// copper form one group) into a Prim tree under Manhattan distance, where
// attaching at terminal k costs gamma x (root distance of k in whole
// micrometres) more. Gamma 0 gives a minimum spanning tree of the groups;
// 1000 bends it towards a shortest-path tree from the root. Ties go to the
// lowest tree terminal, then the lowest joining terminal. Reads the board's
// pad-to-group map, which must be current. Gamma is not range-checked.
[[nodiscard]] NetTreeIntent BuildManhattanTreeIntent(const Board& board, int net_id, std::uint32_t gamma);

// ---------------------------------------------------------------------------
// Comparable summary of a run.

struct RouteScore {
  std::uint64_t unrouted_connections = 0;
  bool valid = false;
  std::uint64_t vias = 0;
  std::int64_t length_nm = 0;

  // Strict lexicographic order: fewer unrouted connections, then valid over
  // invalid, then fewer vias, then shorter. Equal scores are not better.
  [[nodiscard]] bool BetterThan(const RouteScore& other) const;

  friend bool operator==(const RouteScore&, const RouteScore&) = default;
};

}  // namespace router::routing
