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

  std::vector<bool> in_tree(group_count, false);
  in_tree[group[0]] = true;
  while (intent.branches.size() + 1 < group_count) {
    bool found = false;
    std::uint64_t best_cost = 0;
    std::size_t best_k = 0;
    std::size_t best_l = 0;
    for (std::size_t k = 0; k < terminals.size(); ++k) {
      if (!in_tree[group[k]]) continue;
      for (std::size_t l = 0; l < terminals.size(); ++l) {
        if (in_tree[group[l]]) continue;
        const std::uint64_t cost = ManhattanDistance(terminals[k].position, terminals[l].position) + attach_charge[k];
        // Strictly smaller only: among equal costs the lowest k, then l, stays.
        if (!found || cost < best_cost) {
          found = true;
          best_cost = cost;
          best_k = k;
          best_l = l;
        }
      }
    }
    if (!found) break;
    intent.branches.push_back(TreeBranch{best_k, best_l});
    in_tree[group[best_l]] = true;
  }
  return intent;
}

}  // namespace router::routing
