#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/tree/maze_tree_router.h"

namespace router::routing {
namespace {

constexpr std::int64_t kMm = 1000000;

struct PadPlace {
  Point at;
  std::int32_t net = 1;
};

// One single-pad footprint per entry, in order, so terminal k is footprint k
// when every pad is on the net asked about.
Board BoardWith(const std::vector<PadPlace>& pads, const std::vector<std::pair<Point, Point>>& tracks = {}) {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.nets = {{0, ""}, {1, "N1"}, {2, "N2"}};
  for (std::size_t i = 0; i < pads.size(); ++i) {
    Pad pad;
    pad.number = "1";
    pad.type = "smd";
    pad.shape = "rect";
    pad.size = {kMm, kMm};
    pad.layers = {"F.Cu"};
    pad.net = pads[i].net;
    pad.net_name = "N" + std::to_string(pads[i].net);
    Footprint footprint;
    footprint.reference = "U" + std::to_string(i);
    footprint.layer = "F.Cu";
    footprint.position = pads[i].at;
    footprint.pads.push_back(pad);
    board.footprints.push_back(footprint);
  }
  for (const auto& [from, to] : tracks) {
    Track track;
    track.start = from;
    track.end = to;
    track.width = 200000;
    track.layer = "F.Cu";
    track.net = 1;
    board.tracks.push_back(track);
  }
  board.RebuildDerivedData();
  return board;
}

Point Mm(std::int64_t x, std::int64_t y) { return Point{x * kMm, y * kMm}; }

std::vector<TreeBranch> Branches(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> pairs) {
  std::vector<TreeBranch> branches;
  for (const auto& [first, second] : pairs) branches.push_back(TreeBranch{first, second});
  return branches;
}

TEST(NetTreeIntent, TerminalsAreTheNetsPadsInBoardOrderWithBoardPositions) {
  // Footprint 1 holds two pads, one of another net; its position and a pad
  // offset give the board position.
  Board board = BoardWith({{Mm(0, 0)}, {Mm(5, 0), 2}, {Mm(9, 9)}});
  Pad second = board.footprints[1].pads[0];
  second.number = "2";
  second.net = 1;
  second.position = Mm(1, 2);
  board.footprints[1].pads.push_back(second);
  board.RebuildDerivedData();

  const NetTreeIntent intent = BuildManhattanTreeIntent(board, 1, 0);
  EXPECT_EQ(intent.net_id, 1);
  const std::vector<TreeTerminal> expected = {{0, 0, Mm(0, 0)}, {1, 1, Mm(6, 2)}, {2, 0, Mm(9, 9)}};
  EXPECT_EQ(intent.terminals, expected);
  EXPECT_EQ(intent.branches.size(), 2u);
}

TEST(NetTreeIntent, NetsWithoutTwoSeparateGroupsGetNoBranch) {
  struct Case {
    const char* name;
    Board board;
    std::size_t terminals;
  };
  const Case cases[] = {
      {"no pad of the net", BoardWith({{Mm(0, 0), 2}, {Mm(5, 0), 2}}), 0},
      {"one pad", BoardWith({{Mm(0, 0)}, {Mm(5, 0), 2}}), 1},
      {"two pads joined by a track", BoardWith({{Mm(0, 0)}, {Mm(5, 0)}}, {{Mm(0, 0), Mm(5, 0)}}), 2},
      {"three pads joined in a chain",
       BoardWith({{Mm(0, 0)}, {Mm(5, 0)}, {Mm(5, 5)}}, {{Mm(0, 0), Mm(5, 0)}, {Mm(5, 0), Mm(5, 5)}}), 3},
  };
  for (const Case& c : cases) {
    const NetTreeIntent intent = BuildManhattanTreeIntent(c.board, 1, 0);
    EXPECT_EQ(intent.terminals.size(), c.terminals) << c.name;
    EXPECT_TRUE(intent.branches.empty()) << c.name;
  }
}

TEST(NetTreeIntent, JoinedTerminalsAreReachedOnceFromTheNearerEnd) {
  struct Case {
    const char* name;
    Point one;
    Point two;
    bool root_joins_one;  // else terminals 1 and 2 are joined
    std::vector<TreeBranch> expected;
  };
  const Case cases[] = {
      {"terminal 1 nearer", Mm(4, 0), Mm(9, 0), false, Branches({{0, 1}})},
      {"terminal 2 nearer", Mm(9, 0), Mm(4, 0), false, Branches({{0, 2}})},
      {"equal distances go to terminal 1", Mm(6, 0), Mm(0, 6), false, Branches({{0, 1}})},
      // With the root's group holding terminal 1, the branch may start there.
      {"branch starts at the joined terminal", Mm(20, 0), Mm(21, 1), true, Branches({{1, 2}})},
  };
  for (const Case& c : cases) {
    const Point from = c.root_joins_one ? Mm(0, 0) : c.one;
    const Point to = c.root_joins_one ? c.one : c.two;
    const Board board = BoardWith({{Mm(0, 0)}, {c.one}, {c.two}}, {{from, to}});
    EXPECT_EQ(BuildManhattanTreeIntent(board, 1, 0).branches, c.expected) << c.name;
  }
}

TEST(NetTreeIntent, PadsTheGroupMapDoesNotKnowStandAlone) {
  // Two touching pads of one footprint share a group while the map holds
  // them; without entries each is a group of its own, even though both
  // would share any one key.
  Board board = BoardWith({{Mm(0, 0)}, {Mm(8, 0)}});
  Pad twin = board.footprints[1].pads[0];
  twin.number = "2";
  board.footprints[1].pads.push_back(twin);
  board.RebuildDerivedData();
  EXPECT_EQ(BuildManhattanTreeIntent(board, 1, 0).branches, Branches({{0, 1}}));

  board.pad_components.erase({1, 0});
  board.pad_components.erase({1, 1});
  EXPECT_EQ(BuildManhattanTreeIntent(board, 1, 0).branches, Branches({{0, 1}, {1, 2}}));
}

TEST(NetTreeIntent, GammaChargesAttachmentByWholeMicrometresOfRootDistance) {
  // Root R, A 10 mm away, B 20 mm away on one line. Chained, B hangs off A
  // for 10 mm plus gamma x 10000; from the root it costs 20 mm. Gamma 1000
  // makes the two equal and the tie goes to the root, the lower terminal.
  struct Case {
    std::uint32_t gamma;
    Point a;
    std::vector<TreeBranch> expected;
  };
  const Case cases[] = {
      {0, Mm(10, 0), Branches({{0, 1}, {1, 2}})},
      {999, Mm(10, 0), Branches({{0, 1}, {1, 2}})},
      {1000, Mm(10, 0), Branches({{0, 1}, {0, 2}})},
      // 999 nm further out still counts as 10000 whole micrometres at A, but
      // A->B is 999 nm shorter, so the chain wins again.
      {1000, Point{10 * kMm + 999, 0}, Branches({{0, 1}, {1, 2}})},
  };
  for (const Case& c : cases) {
    const Board board = BoardWith({{Mm(0, 0)}, {c.a}, {Mm(20, 0)}});
    EXPECT_EQ(BuildManhattanTreeIntent(board, 1, c.gamma).branches, c.expected) << c.gamma;
  }
}

std::uint64_t Manhattan(Point a, Point b) {
  return static_cast<std::uint64_t>(std::llabs(a.x - b.x) + std::llabs(a.y - b.y));
}

// Kruskal over every pair, as an oracle independent of the growth order.
std::uint64_t MinimumSpanningWeight(const std::vector<Point>& points) {
  struct Edge {
    std::uint64_t weight;
    std::size_t a;
    std::size_t b;
  };
  std::vector<Edge> edges;
  for (std::size_t a = 0; a < points.size(); ++a) {
    for (std::size_t b = a + 1; b < points.size(); ++b) edges.push_back({Manhattan(points[a], points[b]), a, b});
  }
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.weight < y.weight; });
  std::vector<std::size_t> parent(points.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  const auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::uint64_t total = 0;
  for (const Edge& edge : edges) {
    const std::size_t ra = find(edge.a);
    const std::size_t rb = find(edge.b);
    if (ra == rb) continue;
    parent[ra] = rb;
    total += edge.weight;
  }
  return total;
}

TEST(NetTreeIntent, GammaZeroGivesAMinimumManhattanSpanningTree) {
  for (std::uint64_t seed : {1u, 7u, 42u, 2026u}) {
    std::vector<PadPlace> pads;
    std::vector<Point> points;
    std::uint64_t state = seed;
    for (int i = 0; i < 9; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      const Point at{static_cast<std::int64_t>((state >> 33) % 50) * 2 * kMm,
                     static_cast<std::int64_t>((state >> 17) % 50) * 2 * kMm};
      if (std::find(points.begin(), points.end(), at) != points.end()) continue;
      points.push_back(at);
      pads.push_back({at});
    }
    const NetTreeIntent intent = BuildManhattanTreeIntent(BoardWith(pads), 1, 0);
    ASSERT_EQ(intent.branches.size() + 1, points.size()) << seed;

    // Each branch grows the tree from a terminal in it to one outside it.
    std::vector<bool> in_tree(points.size(), false);
    in_tree[0] = true;
    std::uint64_t weight = 0;
    for (const TreeBranch& branch : intent.branches) {
      ASSERT_TRUE(in_tree[branch.first_terminal]) << seed;
      ASSERT_FALSE(in_tree[branch.second_terminal]) << seed;
      in_tree[branch.second_terminal] = true;
      weight += Manhattan(points[branch.first_terminal], points[branch.second_terminal]);
    }
    EXPECT_EQ(weight, MinimumSpanningWeight(points)) << seed;
  }
}

// The tree as the rule states it: each round joins the least (cost, k, l)
// over every terminal k in the tree and l outside it, cost being the
// distance plus k's attachment charge; terminals of one copper group join
// together.
std::vector<TreeBranch> BranchesByEveryPair(const Board& board, const std::vector<TreeTerminal>& terminals,
                                            std::uint32_t gamma) {
  std::vector<std::uint64_t> group;
  for (std::size_t k = 0; k < terminals.size(); ++k) {
    const auto found = board.pad_components.find({terminals[k].footprint_index, terminals[k].pad_index});
    group.push_back(found != board.pad_components.end() ? found->second : ~std::uint64_t{k});
  }
  std::vector<bool> in_tree(terminals.size(), false);
  const auto join = [&](std::uint64_t g) {
    for (std::size_t k = 0; k < terminals.size(); ++k) in_tree[k] = in_tree[k] || group[k] == g;
  };
  join(group[0]);
  std::vector<TreeBranch> branches;
  while (true) {
    bool found = false;
    std::tuple<std::uint64_t, std::size_t, std::size_t> best;
    for (std::size_t k = 0; k < terminals.size(); ++k) {
      if (!in_tree[k]) continue;
      const std::uint64_t charge = std::uint64_t{gamma} * (Manhattan(terminals[0].position, terminals[k].position) / 1000);
      for (std::size_t l = 0; l < terminals.size(); ++l) {
        if (in_tree[l]) continue;
        const std::tuple<std::uint64_t, std::size_t, std::size_t> pair{
            Manhattan(terminals[k].position, terminals[l].position) + charge, k, l};
        if (!found || pair < best) best = pair;
        found = true;
      }
    }
    if (!found) return branches;
    branches.push_back(TreeBranch{std::get<1>(best), std::get<2>(best)});
    join(group[std::get<2>(best)]);
  }
}

TEST(NetTreeIntent, BranchesAreTheLeastPairOfEachRoundTiesIncluded) {
  // Pads on a coarse lattice tie often, some joined by copper; every gamma
  // must pick the same pairs, in the same order, as a scan of every pair.
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    std::vector<PadPlace> pads;
    std::vector<std::pair<Point, Point>> tracks;
    std::uint64_t state = seed;
    const auto next = [&](std::uint64_t below) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      return static_cast<std::int64_t>((state >> 33) % below);
    };
    const std::size_t count = 3 + static_cast<std::size_t>(next(10));
    for (std::size_t i = 0; i < count; ++i) {
      const Point at = Mm(4 * next(4), 4 * next(4));
      if (std::any_of(pads.begin(), pads.end(), [&](const PadPlace& pad) { return pad.at == at; })) continue;
      pads.push_back({at});
    }
    for (std::size_t i = 1; i < pads.size(); ++i) {
      if (next(4) == 0) tracks.emplace_back(pads[i - 1].at, pads[i].at);
    }
    const Board board = BoardWith(pads, tracks);
    for (const std::uint32_t gamma : {0u, 250u, 1000u, 4000u}) {
      const NetTreeIntent intent = BuildManhattanTreeIntent(board, 1, gamma);
      if (intent.terminals.size() < 2) continue;
      EXPECT_EQ(intent.branches, BranchesByEveryPair(board, intent.terminals, gamma))
          << "seed " << seed << ", gamma " << gamma;
    }
  }
}

}  // namespace
}  // namespace router::routing
