#include "routing/topology/topological_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/routing_partition.h"
#include "routing/topology/triangle_classification.h"
#include "topology_fixtures.h"

namespace router::routing {
namespace {

using fixtures::Centroid;
using fixtures::HandPartition;
using fixtures::PadAt;
using fixtures::PadBoard;
using fixtures::ScopeOf;

constexpr std::int64_t kMm = 1'000'000;

TopologicalSearchResult Search(const Board& board, const geometry::RoutingPartition& partition,
                               const RoutingScope& scope, const RoutingConfig& config = {},
                               const std::vector<EdgePenalty>& penalties = {},
                               const RoutingTraceContext& trace = {}) {
  return SearchTopology(board, partition, scope, config, penalties, trace, {});
}

const TopologicalNetResult* NetResult(const TopologicalSearchResult& result, std::int32_t net) {
  for (const TopologicalNetResult& entry : result.nets) {
    if (entry.net == net) return &entry;
  }
  return nullptr;
}

std::vector<std::string> Reasons(const MemoryTraceSink& sink, TraceEvent event) {
  std::vector<std::string> reasons;
  for (const RoutingTraceEnvelope* envelope : sink.Of(event)) reasons.push_back(envelope->reason_code);
  return reasons;
}

// What every section promises its readers.
void ExpectSoundSections(const geometry::RoutingPartition& partition, const TopologicalSearchResult& result) {
  for (const TopologicalSection& section : result.sections) {
    ASSERT_EQ(section.triangles.size(), section.edges.size() + 1);
    ASSERT_LT(section.from_terminal, result.terminals.size());
    ASSERT_LT(section.to_terminal, result.terminals.size());
    const auto& from = result.terminals[section.from_terminal].triangles;
    const auto& to = result.terminals[section.to_terminal].triangles;
    EXPECT_NE(std::find(from.begin(), from.end(), section.triangles.front()), from.end());
    EXPECT_NE(std::find(to.begin(), to.end(), section.triangles.back()), to.end());
    for (std::size_t k = 0; k < section.edges.size(); ++k) {
      const geometry::PartitionEdge edge = section.edges[k];
      EXPECT_LT(edge.a, edge.b);
      for (const std::uint64_t t : {section.triangles[k], section.triangles[k + 1]}) {
        const geometry::Triangle& tri = partition.triangles[t];
        const auto has = [&](std::uint64_t p) { return tri.a == p || tri.b == p || tri.c == p; };
        EXPECT_TRUE(has(edge.a) && has(edge.b)) << "edge " << k << " is not a side of triangle " << t;
      }
    }
  }
}

// Net 1 ("A") with five pads, net 2 ("B") with one, net 3 with none.
Board FivePadBoard() {
  std::vector<PadAt> pads;
  for (std::int64_t i = 0; i < 5; ++i) pads.push_back({1, {(1 + 2 * i) * kMm, 2 * kMm}, kMm});
  pads.push_back({2, {5 * kMm, 6 * kMm}, kMm});
  return PadBoard({0, 0}, {10 * kMm, 10 * kMm}, pads);
}

TEST(SearchTopology, WithoutASearchablePartitionEveryNetGetsItsDefaultResult) {
  const Board board = FivePadBoard();
  const geometry::RoutingPartition sound = geometry::BuildRoutingPartition(board);
  ASSERT_TRUE(sound.Valid());
  geometry::RoutingPartition empty;
  empty.unrecovered_edges = {{0, 1}};  // no triangles beats no recovery
  geometry::RoutingPartition unsound = sound;
  unsound.unrecovered_edges = {{0, 1}, {2, 3}};
  geometry::RoutingPartition malformed = sound;
  malformed.triangles.push_back({0, 1, sound.vertices.size()});
  Board far = board;
  far.footprints[0].position = {3'000'000'000, 2 * kMm};  // 3 m out: past what exact geometry holds

  struct Case {
    const char* name;
    const Board& board;
    const geometry::RoutingPartition& partition;
    RoutingIssue issue;
  };
  const Case cases[] = {
      {"empty", board, empty, {"TOPOLOGY_NO_PARTITION", "the partition has no triangles to search"}},
      {"unsound", board, unsound, {"TOPOLOGY_PARTITION_UNSOUND", "2 boundaries were not recovered"}},
      {"malformed", board, malformed,
       {"TOPOLOGY_PARTITION_MALFORMED", "1 triangles name points the partition does not hold"}},
      {"far", far, sound,
       {"TOPOLOGY_EXTENT_TOO_LARGE",
        "the board or its partition reaches beyond 2147483647 nm of the origin, where the search's exact geometry "
        "would overflow"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTraceSink sink(TraceLevel::Summary, {});
    const TopologicalSearchResult result = Search(c.board, c.partition, ScopeOf({1, 2, 3, 9}), {}, {},
                                                  RoutingTraceContext(sink));
    EXPECT_EQ(result.issues, (std::vector<RoutingIssue>{c.issue}));
    EXPECT_TRUE(result.terminals.empty());
    EXPECT_TRUE(result.sections.empty());
    const std::vector<TopologicalNetResult> nets = {
        {1, "A", TopologicalNetStatus::no_path, 4, 0, {}},
        {2, "B", TopologicalNetStatus::no_terminal, 0, 0, {}},
        {3, "C", TopologicalNetStatus::no_terminal, 0, 0, {}},
        {9, "", TopologicalNetStatus::no_terminal, 0, 0, {}},  // a scope id the board lacks
    };
    EXPECT_EQ(result.nets, nets);
    EXPECT_EQ(Reasons(sink, TraceEvent::SectionResult), (std::vector<std::string>{c.issue.code}));
  }
}

TEST(SearchTopology, ConnectsEveryNetOfARealPartition) {
  const Board board = PadBoard({0, 0}, {20 * kMm, 20 * kMm},
                               {{1, {2 * kMm, 2 * kMm}, kMm},
                                {1, {18 * kMm, 18 * kMm}, kMm},
                                {1, {2 * kMm, 18 * kMm}, kMm},
                                {2, {18 * kMm, 2 * kMm}, kMm},
                                {2, {2 * kMm, 10 * kMm}, kMm},
                                {3, {10 * kMm, 10 * kMm}, kMm}});
  const geometry::RoutingPartition partition = geometry::BuildRoutingPartition(board);
  ASSERT_TRUE(partition.Valid());
  MemoryTraceSink sink(TraceLevel::FullGeometry, {});
  const TopologicalSearchResult result = Search(board, partition, ScopeOf({1, 2, 3}), {}, {}, RoutingTraceContext(sink));
  EXPECT_TRUE(result.issues.empty());
  EXPECT_EQ(result.terminals.size(), 6u);
  EXPECT_EQ(result.ConnectionsWanted(), 3u);
  EXPECT_EQ(result.ConnectionsMade(), 3u);
  EXPECT_EQ(NetResult(result, 1)->status, TopologicalNetStatus::complete);
  EXPECT_EQ(NetResult(result, 3)->status, TopologicalNetStatus::no_terminal);
  EXPECT_EQ(result.triangles_searchable, partition.triangles.size());
  EXPECT_GT(result.expansions, 0u);
  ExpectSoundSections(partition, result);
  // The terminals of net 1 are joined nearest first: (2, 2) to (2, 18), then on to (18, 18).
  const TopologicalNetResult& a = *NetResult(result, 1);
  ASSERT_EQ(a.sections.size(), 2u);
  EXPECT_EQ(result.sections[a.sections[0]].from_terminal, 0u);
  EXPECT_EQ(result.sections[a.sections[0]].to_terminal, 2u);
  EXPECT_EQ(result.sections[a.sections[1]].from_terminal, 2u);
  EXPECT_EQ(result.sections[a.sections[1]].to_terminal, 1u);

  // The trace ends with the accepted summary, and a rerun gives the same answer.
  ASSERT_FALSE(sink.Events().empty());
  const RoutingTraceEnvelope& summary = sink.Events().back();
  EXPECT_EQ(summary.type, TraceEvent::SectionResult);
  EXPECT_EQ(summary.decision, TraceDecision::Accepted);
  EXPECT_EQ(summary.fields.front(), TraceText("scope", "search_total"));
  EXPECT_EQ(sink.CountOf(TraceEvent::TerminalClassified), 6u);
  EXPECT_EQ(sink.CountOf(TraceEvent::SectionSearchStarted), 3u);
  EXPECT_EQ(Search(board, partition, ScopeOf({1, 2, 3})), result);
}

TEST(SearchTopology, PouredTooFewAndJoinedNets) {
  Board board = PadBoard({0, 0}, {10 * kMm, 10 * kMm},
                         {{1, {2 * kMm, 2 * kMm}, kMm},
                          {2, {2 * kMm, 8 * kMm}, kMm},
                          {2, {5 * kMm, 8 * kMm}, kMm},
                          {2, {8 * kMm, 8 * kMm}, kMm},
                          {3, {8 * kMm, 2 * kMm}, kMm},
                          {3, {5 * kMm, 2 * kMm}, kMm}});
  const geometry::RoutingPartition partition = geometry::BuildRoutingPartition(board);
  ASSERT_TRUE(partition.Valid());
  // Copper joins net 2's first two pads and both of net 3's.
  board.pad_components[{0, 0}] = 10;
  board.pad_components[{1, 0}] = 20;
  board.pad_components[{2, 0}] = 20;
  board.pad_components[{3, 0}] = 21;
  board.pad_components[{4, 0}] = 30;
  board.pad_components[{5, 0}] = 30;
  RoutingConfig config;
  config.poured_nets = {"A"};
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const TopologicalSearchResult result = Search(board, partition, ScopeOf({1, 2, 3}), config, {}, RoutingTraceContext(sink));
  EXPECT_EQ(result.nets[0], (TopologicalNetResult{1, "A", TopologicalNetStatus::poured, 0, 0, {}}));
  // Three terminals in two copper groups want one connection.
  EXPECT_EQ(result.nets[1].connections_wanted, 1u);
  EXPECT_EQ(result.nets[1].connections_made, 1u);
  EXPECT_EQ(result.nets[2], (TopologicalNetResult{3, "C", TopologicalNetStatus::complete, 0, 0, {}}));
  // Poured, one connection, the summary; nothing of its own for the joined net.
  EXPECT_EQ(Reasons(sink, TraceEvent::SectionResult),
            (std::vector<std::string>{"NET_DECLARED_POURED", "", ""}));

  // Not poured, a one-pad net has too few terminals.
  const TopologicalSearchResult unpoured = Search(board, partition, ScopeOf({1}));
  EXPECT_EQ(unpoured.nets[0].status, TopologicalNetStatus::no_terminal);
}

// Two nets that must both pass one partition edge, M0-M1 of length L,
// between a left and a right triangle; each net's pads sit in triangles
// beyond them (net 1 below, net 2 above).
struct Bottleneck {
  Board board;
  geometry::RoutingPartition partition;
};

Bottleneck BowTie(std::int64_t length) {
  const std::int64_t x = 300000;
  const std::int64_t y = 300000;
  Bottleneck b;
  b.partition = HandPartition({{0, 0}, {0, length}, {-x, length / 2}, {x, length / 2}, {-x / 2, -y},
                               {-x / 2, length + y}, {x / 2, -y}, {x / 2, length + y}},
                              {{0, 1, 2}, {0, 1, 3}, {0, 2, 4}, {1, 2, 5}, {0, 3, 6}, {1, 3, 7}});
  b.board = PadBoard({-2 * x, -2 * y}, {2 * x, 2 * y},
                     {{1, Centroid(b.partition, 2)}, {1, Centroid(b.partition, 4)},
                      {2, Centroid(b.partition, 3)}, {2, Centroid(b.partition, 5)}});
  return b;
}

TEST(SearchTopology, AnEdgeOfClearancePlusPitchHoldsOneConductor) {
  RoutingConfig config;
  config.trace_width = 100;
  config.clearance = 50;
  const std::int64_t pitch = 150;
  struct Case {
    std::int64_t length;
    bool per_layer;
    std::uint64_t made;
  };
  const Case cases[] = {
      {config.clearance + pitch, false, 1},      // the first takes all the room
      {config.clearance + pitch - 1, false, 0},  // not even one
      {config.clearance + pitch, true, 2},       // two enabled layers double the room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " per layer " << c.per_layer);
    const Bottleneck b = BowTie(c.length);
    config.gap_capacity_per_layer = c.per_layer;
    const TopologicalSearchResult result = Search(b.board, b.partition, ScopeOf({1, 2}), config);
    EXPECT_EQ(result.ConnectionsMade(), c.made);
    EXPECT_EQ(result.refused_capacity > 0, c.made < 2);
    ExpectSoundSections(b.partition, result);
    if (c.made == 1) {
      EXPECT_EQ(result.nets[0].status, TopologicalNetStatus::complete);
      EXPECT_EQ(result.nets[1].status, TopologicalNetStatus::no_path);
      EXPECT_EQ(result.sections[0].edges,
                (std::vector<geometry::PartitionEdge>{{0, 2}, {0, 1}, {0, 3}}));
    }
  }
}

TEST(SearchTopology, ABudgetOfZeroFailsEveryConnectionNotAlreadyTogether) {
  Bottleneck b = BowTie(100000);
  // A third net whose two pads cover the same triangle.
  PadAt twin{3, Centroid(b.partition, 0)};
  b.board = PadBoard({-600000, -600000}, {600000, 600000},
                     {{1, Centroid(b.partition, 2)}, {1, Centroid(b.partition, 4)},
                      {2, Centroid(b.partition, 3)}, {2, Centroid(b.partition, 5)}, twin, twin});
  // The twins overlap, so copper would join them: make them two groups.
  b.board.pad_components.erase({4, 0});
  b.board.pad_components.erase({5, 0});
  RoutingConfig config;
  config.trace_width = 100;
  config.clearance = 50;
  config.maximum_expansions = 0;
  config.surface_pads_block_search = false;  // the twins do not close their triangle to the others
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const TopologicalSearchResult result = Search(b.board, b.partition, ScopeOf({1, 2, 3}), config, {}, RoutingTraceContext(sink));
  EXPECT_EQ(result.expansions, 0u);
  EXPECT_EQ(result.nets[0].status, TopologicalNetStatus::no_path);
  EXPECT_EQ(result.nets[1].status, TopologicalNetStatus::no_path);
  EXPECT_EQ(result.nets[2].status, TopologicalNetStatus::complete);
  ASSERT_EQ(result.sections.size(), 1u);
  EXPECT_EQ(result.sections[0], (TopologicalSection{3, 4, 5, {}, {0}}));
  EXPECT_EQ(Reasons(sink, TraceEvent::SectionResult),
            (std::vector<std::string>{"TOPOLOGY_EXPANSION_BUDGET_EXHAUSTED", "TOPOLOGY_EXPANSION_BUDGET_EXHAUSTED",
                                      "TOPOLOGY_TERMINALS_ALREADY_TOGETHER", "TOPOLOGY_CONNECTIONS_INCOMPLETE"}));

  config.maximum_expansions = 250000;
  const TopologicalSearchResult open = Search(b.board, b.partition, ScopeOf({1, 2, 3}), config);
  EXPECT_EQ(open.ConnectionsMade(), 3u);
}

// A square ring around a square hole, mirror-symmetric about the x axis:
// S on the left and G on the right, joined by a chain of four triangles
// over the top and a mirrored chain under the bottom.
struct Ring {
  geometry::RoutingPartition partition;
  Board board;
  RoutingConfig config;  // a narrow pitch: every edge holds the route
};

Ring SquareRing(bool goal_lists_bottom_first, std::int64_t top_height = 30) {
  const std::int64_t u = 3000;
  // 0 Lo, 1 I_tl, 2 I_bl, 3 O_tl, 4 O_bl, 5 I_tr, 6 I_br, 7 O_tr, 8 O_br, 9 Ro
  const std::vector<Point> points = {{-30 * u, 0},  {-10 * u, 10 * u}, {-10 * u, -10 * u},
                                     {-30 * u, top_height * u}, {-30 * u, -30 * u}, {10 * u, 10 * u},
                                     {10 * u, -10 * u},  {30 * u, top_height * u}, {30 * u, -30 * u},
                                     {30 * u, 0}};
  Ring ring;
  ring.partition = HandPartition(points, {
                                             {0, 1, 2},                                   // S
                                             {0, 1, 3}, {1, 3, 7}, {1, 5, 7}, {5, 7, 9},  // top chain
                                             {0, 2, 4}, {2, 4, 8}, {2, 6, 8}, {6, 8, 9},  // bottom chain
                                             goal_lists_bottom_first ? geometry::Triangle{9, 6, 5}
                                                                     : geometry::Triangle{9, 5, 6},  // G
                                         });
  ring.config.trace_width = 1000;
  ring.config.clearance = 1000;
  ring.board = PadBoard({-40 * u, -40 * u}, {40 * u, 40 * u},
                        {{1, Centroid(ring.partition, 0)}, {1, Centroid(ring.partition, 9)}});
  return ring;
}

bool GoesOverTheTop(const TopologicalSection& section) {
  return std::find(section.triangles.begin(), section.triangles.end(), 2u) != section.triangles.end();
}

TEST(SearchTopology, EqualCostsGoToTheLowerStateNumber) {
  // The two routes cost exactly the same; the goal state entered through G's
  // lower-numbered edge wins, whichever side of the board that edge is on.
  for (const bool bottom_first : {false, true}) {
    const Ring ring = SquareRing(bottom_first);
    const TopologicalSearchResult result = Search(ring.board, ring.partition, ScopeOf({1}), ring.config);
    ASSERT_EQ(result.sections.size(), 1u) << bottom_first;
    EXPECT_EQ(GoesOverTheTop(result.sections[0]), !bottom_first);
    ExpectSoundSections(ring.partition, result);
  }
}

TEST(SearchTopology, PenaltiesAddUpButNeverApplyToTheFirstCrossing) {
  // The top is lower than the bottom: going over it is shorter.
  const Ring ring = SquareRing(true, 20);
  const TopologicalSearchResult plain = Search(ring.board, ring.partition, ScopeOf({1}), ring.config);
  ASSERT_EQ(plain.sections.size(), 1u);
  ASSERT_TRUE(GoesOverTheTop(plain.sections[0]));
  struct Case {
    std::vector<EdgePenalty> penalties;
    bool over_the_top;
  };
  const std::int64_t huge = 1'000'000'000;
  const Case cases[] = {
      {{{{0, 1}, huge}}, true},                    // S's own edge into the top chain: the first crossing
      {{{{1, 3}, huge}}, false},                   // the second crossing of the top route
      {{{{1, 3}, 20000}}, true},                   // too small to outweigh the detour
      {{{{1, 3}, 20000}, {{1, 3}, huge}}, false},  // entries for one edge add up
  };
  for (const Case& c : cases) {
    const TopologicalSearchResult result = Search(ring.board, ring.partition, ScopeOf({1}), ring.config, c.penalties);
    ASSERT_EQ(result.sections.size(), 1u);
    EXPECT_EQ(GoesOverTheTop(result.sections[0]), c.over_the_top) << c.penalties.size();
  }
}

TEST(SearchTopology, CrossingAnotherNetsSectionCostsUnlessThatNetWasSearchedAgain) {
  // The ring with two pockets: one above the top chain and one in the hole
  // below it. Net 1 ("A") joins them straight across the top chain, so net
  // 2 ("B"), from S to G, crosses it if it goes over the top.
  Ring ring = SquareRing(true, 20);
  const std::int64_t u = 3000;
  ring.partition.vertices.push_back({0, 5 * u});   // 10, in the hole
  ring.partition.vertices.push_back({0, 30 * u});  // 11, above the top
  ring.partition.triangles.push_back({1, 5, 10});
  ring.partition.triangles.push_back({3, 7, 11});
  const auto board_with = [&](std::vector<PadAt> net1) {
    net1.push_back({2, Centroid(ring.partition, 0)});
    net1.push_back({2, Centroid(ring.partition, 9)});
    return PadBoard({-40 * u, -40 * u}, {40 * u, 40 * u}, net1);
  };
  const Board across = board_with({{1, Centroid(ring.partition, 11)}, {1, Centroid(ring.partition, 10)}});
  // Net 1's two pads, not joined, both in the top pocket: it crosses nothing.
  Board pocket = board_with({{1, Centroid(ring.partition, 11)}, {1, Centroid(ring.partition, 11)}});
  pocket.pad_components.erase({0, 0});
  pocket.pad_components.erase({1, 0});

  RoutingConfig off = ring.config;
  off.crossing_cost = 0;
  const auto net2_over_the_top = [&](const Board& board, const std::vector<std::int32_t>& nets,
                                     const RoutingConfig& config, const std::vector<TopologicalSection>& prior) {
    const TopologicalSearchResult result = SearchTopology(board, ring.partition, ScopeOf(nets), config, {}, {}, prior);
    const TopologicalNetResult* net2 = NetResult(result, 2);
    EXPECT_EQ(net2->connections_made, 1u);
    return GoesOverTheTop(result.sections[net2->sections[0]]);
  };
  const TopologicalSearchResult both = Search(across, ring.partition, ScopeOf({1, 2}), ring.config);
  ASSERT_EQ(both.ConnectionsMade(), 2u);
  const std::vector<TopologicalSection> net1_section = {both.sections[0]};

  EXPECT_FALSE(net2_over_the_top(across, {1, 2}, ring.config, {}));  // this call's own sections cost
  EXPECT_TRUE(net2_over_the_top(across, {1, 2}, off, {}));           // unless crossings are free
  EXPECT_FALSE(net2_over_the_top(across, {2}, ring.config, net1_section));  // a prior section costs too
  EXPECT_TRUE(net2_over_the_top(across, {2}, off, net1_section));
  // Net 1 searched again in this call: its prior section no longer stands there.
  EXPECT_TRUE(net2_over_the_top(pocket, {1, 2}, ring.config, net1_section));
}

TEST(SearchTopology, KeepoutsOutlinesAndPadsWithoutTriangles) {
  Board board = PadBoard({0, 0}, {10 * kMm, 10 * kMm},
                         {{1, {2 * kMm, 2 * kMm}, kMm}, {1, {8 * kMm, 8 * kMm}, kMm}, {2, {5 * kMm, 2 * kMm}, kMm}});
  Keepout front_only;
  front_only.layers = {"F.Cu"};
  front_only.outline = {{4 * kMm, 4 * kMm}, {6 * kMm, 4 * kMm}, {6 * kMm, 6 * kMm}, {4 * kMm, 6 * kMm}};
  front_only.label = "rule area K";
  Keepout vias_only = front_only;
  vias_only.no_tracks = false;
  board.keepouts = {front_only, vias_only};
  const geometry::RoutingPartition partition = geometry::BuildRoutingPartition(board);
  ASSERT_TRUE(partition.Valid());
  MemoryTraceSink sink(TraceLevel::Decisions, {});
  const TopologicalSearchResult result = Search(board, partition, ScopeOf({1}), {}, {}, RoutingTraceContext(sink));
  EXPECT_EQ(result.issues,
            (std::vector<RoutingIssue>{{"TOPOLOGY_KEEPOUT_WIDENED_TO_ALL_LAYERS",
                                        "1 keepout(s) name only some usable layers; this search is "
                                        "layer-independent, so they bind on every layer here"}}));
  EXPECT_LT(result.triangles_searchable, partition.triangles.size());
  EXPECT_EQ(result.ConnectionsMade(), 1u);
  const std::vector<const RoutingTraceEnvelope*> widened = sink.Of(TraceEvent::ConstraintRecovery);
  ASSERT_EQ(widened.size(), 1u);
  EXPECT_EQ(widened[0]->objects, (std::vector<TraceObjectId>{{"rule", "rule:keepout/rule area K#0"},
                                                              {"obstacle", "keepout#0"}}));

  // Without an outline the search still runs, every triangle inside.
  Board no_outline = board;
  no_outline.graphics.clear();
  no_outline.keepouts.clear();
  const TopologicalSearchResult open = Search(no_outline, partition, ScopeOf({1}));
  EXPECT_EQ(open.issues, (std::vector<RoutingIssue>{{"TOPOLOGY_OUTLINE_UNUSABLE",
                                                     "no usable board outline; nothing bounds the search"}}));
  EXPECT_EQ(open.triangles_searchable, partition.triangles.size());

  // A pad too small to hold a triangle's centroid is no terminal.
  Board tiny = board;
  tiny.keepouts.clear();
  tiny.footprints[1].pads[0].size = {2, 2};
  tiny.footprints[1].position = {7 * kMm + 1, 3 * kMm + 1};
  MemoryTraceSink tiny_sink(TraceLevel::Decisions, {});
  const TopologicalSearchResult lone = Search(tiny, partition, ScopeOf({1}), {}, {}, RoutingTraceContext(tiny_sink));
  EXPECT_EQ(lone.terminals.size(), 1u);
  EXPECT_EQ(lone.nets[0].status, TopologicalNetStatus::no_terminal);
  EXPECT_EQ(Reasons(tiny_sink, TraceEvent::TerminalClassified),
            (std::vector<std::string>{"", "TOPOLOGY_TERMINAL_NO_TRIANGLE"}));
}


// A keepout wall from edge to edge cuts the board in two: net A's pads lie
// on either side of it, so its one connection has no path, and the search
// closes every state of the left side before it says so; net B's pads lie
// on the left. What a search with no path leaves behind (its expansions,
// its refusals, a budget that runs out on the last state or one before it)
// must not depend on how the states it closes are found.
TEST(SearchTopology, ABranchWithNoPathClosesEveryStateItReaches) {
  Board board = PadBoard({0, 0}, {20 * kMm, 10 * kMm},
                         {{1, {3 * kMm, 2 * kMm}, kMm}, {1, {6 * kMm, 8 * kMm}, kMm},
                          {2, {2 * kMm, 5 * kMm}, kMm}, {2, {18 * kMm, 5 * kMm}, kMm},
                          {3, {4 * kMm, 5 * kMm}, kMm}, {3, {7 * kMm, 4 * kMm}, kMm}});
  Keepout wall;
  wall.layers = {"F.Cu", "B.Cu"};
  wall.outline = {{9 * kMm, -kMm}, {11 * kMm, -kMm}, {11 * kMm, 11 * kMm}, {9 * kMm, 11 * kMm}};
  board.keepouts = {wall};
  const geometry::RoutingPartition partition = geometry::BuildRoutingPartition(board);
  ASSERT_TRUE(partition.Valid());
  RoutingConfig config;
  config.crossing_cost = 1;  // net A's section is a chord net B's states cross
  config.trace_width = kMm / 2;
  config.clearance = kMm / 4;  // some edges by the pads hold no conductor
  struct Case {
    std::uint64_t budget;
    std::uint64_t expansions, capacity, edge_of_world, occupied, out_of_budget;
  };
  // The figures of a search that orders its states by cost: with room for
  // every state, for exactly every state, and for part of them.
  const Case cases[] = {{1'000'000, 93, 6, 2, 42, 0}, {93, 93, 6, 2, 42, 1}, {77, 77, 5, 2, 36, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "budget " << c.budget);
    config.maximum_expansions = c.budget;
    const TopologicalSearchResult result = Search(board, partition, ScopeOf({1, 2}), config);
    EXPECT_EQ(NetResult(result, 1)->status, TopologicalNetStatus::complete);
    EXPECT_EQ(NetResult(result, 2)->status, TopologicalNetStatus::no_path);
    EXPECT_EQ(result.expansions, c.expansions);
    EXPECT_EQ(result.refused_obstacle, 0u);
    EXPECT_EQ(result.refused_capacity, c.capacity);
    EXPECT_EQ(result.refused_edge_of_world, c.edge_of_world);
    EXPECT_EQ(result.refused_occupied, c.occupied);
    EXPECT_EQ(result.connections_out_of_budget, c.out_of_budget);
    ExpectSoundSections(partition, result);
  }
}

}  // namespace
}  // namespace router::routing
