#pragma once

// The policy of a net-tree routing run: the order in which nets are taken up,
// the nets taken first or alone and the shape of each net's tree. A plain
// value the tree router follows and the stage catalogue reads to name the
// methods of a run, so it sits with the configuration below both.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace router::routing {

class KeptGeometry;

// Stored as a 32-bit integer; values past the list are kept and read "unknown".
enum class TreeNetOrder : std::int32_t {
  AscendingId = 0,
  DescendingId = 1,
  MostTerminalsFirst = 2,
  FewestTerminalsFirst = 3,
  BoundingBoxRules = 4,
  ShortestFirst = 5,
  SeededShuffle = 6,
};

// The open connections (airwires) a net may be left with once its turn in a
// run is done.
struct NetOpenLimit {
  std::int32_t net_id = 0;
  std::uint64_t open = 0;

  friend bool operator==(const NetOpenLimit&, const NetOpenLimit&) = default;
};

struct TreeRoutingPolicy {
  TreeNetOrder net_order = TreeNetOrder::AscendingId;
  bool cleanup_45 = false;
  // Nets taken up first, in this order; a non-empty list is an explicit order.
  std::vector<std::int32_t> leading_net_ids;
  // Prim-Dijkstra trade-off in thousandths: 0 a spanning tree, 1000 a shortest-path tree.
  std::uint32_t tree_gamma = 0;
  // When not empty, only these nets are routed.
  std::vector<std::int32_t> net_ids;
  bool tidy_copper = true;
  // A caller that only wants the run when no listed net ends its turn with
  // more airwires than its limit: the first net that does is named in the
  // result, and unless `check_open_limits` the run stops there as at a
  // cancel. A net's airwires are final at the end of its turn, since no later
  // net lays its copper; before the end they are not (a later branch may
  // join, over the net's own pads or copper, what a failed one could not).
  std::vector<NetOpenLimit> open_limits;
  bool check_open_limits = false;  // name the net but route on
  // Where a caller keeps the input board's geometry from one run to the
  // next (see KeptGeometry); null builds it for the run.
  KeptGeometry* input_geometry = nullptr;
};

// "ascending-id" .. "seeded-shuffle"; "unknown" for any other value.
[[nodiscard]] std::string_view TreeNetOrderName(TreeNetOrder order);
// Exact, case-sensitive, whole text; "unknown" and "" give no value.
[[nodiscard]] std::optional<TreeNetOrder> TreeNetOrderFromName(std::string_view name);

}  // namespace router::routing
