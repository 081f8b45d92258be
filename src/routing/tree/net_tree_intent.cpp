#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/board_model.h"
#include "routing/tree/maze_tree_router.h"

namespace router::routing {

namespace {

// Exact for any two 64-bit coordinates.
std::uint64_t AbsoluteDifference(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// Costs are unsigned and wrap rather than trap on absurd coordinates.
std::uint64_t ManhattanDistance(Point a, Point b) {
  return AbsoluteDifference(a.x, b.x) + AbsoluteDifference(a.y, b.y);
}

std::vector<TreeTerminal> TerminalsOfNet(const Board& board, int net_id) {
  std::vector<TreeTerminal> terminals;
  for (std::size_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    for (std::size_t p = 0; p < footprint.pads.size(); ++p) {
      const Pad& pad = footprint.pads[p];
      if (pad.net != net_id) continue;
      terminals.push_back(TreeTerminal{f, p, board.PadBoardPosition(footprint, pad)});
    }
  }
  return terminals;
}

// Dense group numbers in order of first appearance. Pads that existing
// copper or a shared pad ties together share a group; a pad the board's map
// does not know is a group of its own, keyed by the complement of its
// terminal index so it can meet no other key.
std::vector<std::size_t> DenseGroups(const Board& board, const std::vector<TreeTerminal>& terminals,
                                     std::size_t& group_count) {
  std::map<std::uint64_t, std::size_t> dense;
  std::vector<std::size_t> groups;
  groups.reserve(terminals.size());
  for (std::size_t k = 0; k < terminals.size(); ++k) {
    const auto found = board.pad_components.find({terminals[k].footprint_index, terminals[k].pad_index});
    const std::uint64_t key = found != board.pad_components.end() ? found->second : ~static_cast<std::uint64_t>(k);
    groups.push_back(dense.try_emplace(key, dense.size()).first->second);
  }
  group_count = dense.size();
  return groups;
}

}  // namespace

NetTreeIntent BuildManhattanTreeIntent(const Board& board, int net_id, std::uint32_t gamma) {
  NetTreeIntent intent;
  intent.net_id = net_id;
  intent.terminals = TerminalsOfNet(board, net_id);
  const std::vector<TreeTerminal>& terminals = intent.terminals;
  if (terminals.size() < 2) return intent;

  std::size_t group_count = 0;
  const std::vector<std::size_t> group = DenseGroups(board, terminals, group_count);
  if (group_count < 2) return intent;

  // Attaching at a terminal far from the root costs more as gamma grows,
  // which pulls branches towards the root.
  const Point root = terminals[0].position;
  std::vector<std::uint64_t> attach_charge(terminals.size());
  for (std::size_t k = 0; k < terminals.size(); ++k) {
    attach_charge[k] = std::uint64_t{gamma} * (ManhattanDistance(root, terminals[k].position) / 1000);
  }

  // Prim's tree over the groups. Each terminal outside the tree keeps its
  // cheapest attachment (cost, then the lowest terminal k inside), so a
  // round picks the least (cost, k, l) over every pair at once, as a scan
  // of all pairs in k-then-l order that keeps only strictly cheaper ones
  // would, in time linear in the pairs rather than in the pairs per round.
  std::vector<bool> in_tree(group_count, false);
  std::vector<std::uint64_t> best_cost(terminals.size(), 0);
  std::vector<std::size_t> best_from(terminals.size(), 0);
  std::vector<bool> reached(terminals.size(), false);
  const auto join = [&](std::size_t joined) {
    in_tree[joined] = true;
    for (std::size_t k = 0; k < terminals.size(); ++k) {
      if (group[k] != joined) continue;
      for (std::size_t l = 0; l < terminals.size(); ++l) {
        if (in_tree[group[l]]) continue;
        const std::uint64_t cost = ManhattanDistance(terminals[k].position, terminals[l].position) + attach_charge[k];
        if (!reached[l] || cost < best_cost[l] || (cost == best_cost[l] && k < best_from[l])) {
          reached[l] = true;
          best_cost[l] = cost;
          best_from[l] = k;
        }
      }
    }
  };
  join(group[0]);
  while (intent.branches.size() + 1 < group_count) {
    bool found = false;
    std::size_t best_l = 0;
    for (std::size_t l = 0; l < terminals.size(); ++l) {
      if (in_tree[group[l]] || !reached[l]) continue;
      if (!found || best_cost[l] < best_cost[best_l] ||
          (best_cost[l] == best_cost[best_l] && best_from[l] < best_from[best_l])) {
        found = true;
        best_l = l;
      }
    }
    if (!found) break;
    intent.branches.push_back(TreeBranch{best_from[best_l], best_l});
    join(group[best_l]);
  }
  return intent;
}

}  // namespace router::routing
