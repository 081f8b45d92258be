#include "pipeline/stages/search_again_stage.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board_fixtures.h"
#include "pipeline/board_routing.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"

namespace router::pipeline {
namespace {

using routing::fixtures::Enclose;
using routing::fixtures::kMm;

Point At(std::int64_t x_mm, std::int64_t y_mm) { return {x_mm * kMm, y_mm * kMm}; }

// Net 1 joins pads at (10, 10) and (30, 10), net 2 those at (10, 16) and
// (30, 16); the route's board, as the stages after the grid stage leave
// it, has no copper: what blocked the grid stage has been moved away.
struct FinishedRoute {
  CombinedRoutingOptions options;
  CombinedRoutingResult result;
  Board working = routing::fixtures::ThroughHoleBoard(40, 20, {{0, ""}, {1, "A"}, {2, "B"}},
                                                      {{1, {{10, 10}, {30, 10}}}, {2, {{10, 16}, {30, 16}}}});

  FinishedRoute() {
    result.board = working;
    result.grid.config = BuildNativeRoutingConfig(working, options);
    result.connections_wanted = 2;
    result.connections_final = 0;
  }

  void Run() {
    StageContext context{options, result, working, nullptr, {}, true, true};
    (void)RunSearchAgainStage(context);
  }
};

TEST(SearchAgainStage, JoinsTheOpenConnectionsWhoseWayTheLaterStagesOpened) {
  FinishedRoute route;
  route.Run();
  EXPECT_TRUE(route.result.board.airwires.empty());
  EXPECT_FALSE(route.result.board.tracks.empty());
  EXPECT_EQ(route.result.connections_final, 2u);
  EXPECT_EQ(route.result.notes,
            (std::vector<std::string>{"Searched again on the finished board, the grid router joined 2 more connection(s)."}));
}

TEST(SearchAgainStage, KeepsWhatItFindsOnlyWhereItJoinsMore) {
  // Net 3's closed square round net 1's pad at (10, 10) shuts it in on both
  // layers: net 1 stays open, and net 2's way is still found.
  FinishedRoute fenced;
  fenced.working.nets.push_back({3, "C"});
  Enclose(fenced.working, At(10, 10), 2 * kMm, 3);
  fenced.working.RebuildDerivedData();
  fenced.result.board = fenced.working;
  const std::size_t tracks_before = fenced.result.board.tracks.size();
  fenced.Run();
  EXPECT_EQ(fenced.result.connections_final, 1u);
  ASSERT_EQ(fenced.result.board.airwires.size(), 1u);
  EXPECT_EQ(fenced.result.board.airwires.front().net, 1);
  EXPECT_GT(fenced.result.board.tracks.size(), tracks_before);

  // Both shut in: nothing is found, and the board and notes stay as they were.
  FinishedRoute shut;
  shut.working.nets.push_back({3, "C"});
  Enclose(shut.working, At(10, 10), 2 * kMm, 3);
  Enclose(shut.working, At(30, 16), 2 * kMm, 3);
  shut.working.RebuildDerivedData();
  shut.result.board = shut.working;
  shut.Run();
  EXPECT_EQ(shut.result.connections_final, 0u);
  EXPECT_EQ(shut.result.board.tracks.size(), shut.working.tracks.size());
  EXPECT_TRUE(shut.result.notes.empty());
}

TEST(SearchAgainStage, JudgedNetByNetKeepsTheNetsThatAddNoFinding) {
  // Net 3's square round (20, 10) stands across net 1's straight way, not
  // net 2's: laid together the two nets' copper adds a collision and is
  // refused; judged alone, net 2's joins and stands, net 1's does not.
  FinishedRoute route;
  route.working.nets.push_back({3, "C"});
  Enclose(route.working, At(20, 10), 2 * kMm, 3);
  route.working.RebuildDerivedData();
  const std::int64_t width = kMm / 4;
  routing::RoutePreview preview;
  preview.segments.push_back({At(10, 10), At(30, 10), 0, width, 1});
  preview.segments.push_back({At(10, 16), At(30, 16), 0, width, 2});

  Board together = route.working;
  LayRoute(together, preview, route.result.grid.config.stackup);
  ScopedValidationTally tally;
  EXPECT_EQ(JudgeCandidate(route.working, BaselineCounts(route.working, route.result.grid.config, route.options),
                           together, route.result.grid.config, route.options, tally)
                .fault,
            CandidateFault::AddsFindings);

  const NetByNetResult kept = KeepNetByNet(route.working, preview, route.result.grid.config, route.options);
  EXPECT_EQ(kept.nets_tried, 2u);
  EXPECT_EQ(kept.nets_kept, 1u);
  ASSERT_EQ(kept.board.airwires.size(), 1u);
  EXPECT_EQ(kept.board.airwires.front().net, 1);
  EXPECT_EQ(kept.board.tracks.size(), route.working.tracks.size() + 1);
  EXPECT_EQ(kept.board.tracks.back().net, 2);
}

TEST(SearchAgainStage, KeepsANetThatLeavesItsOwnCopperByAViaOnATracksRun) {
  // Net 1's pads at (10, 10) and (30, 10) are joined on B.Cu by one track;
  // its third pad at (20, 16) is open. The search leaves that track from
  // its middle with a via and goes up to the pad on F.Cu: laid as it came,
  // the via has no track end at its centre on B.Cu and is refused as
  // disconnected; with the track split there, it joins both layers.
  FinishedRoute route;
  route.working.footprints.push_back(route.working.footprints.front());
  route.working.footprints.back().reference = "J5";
  route.working.footprints.back().position = At(20, 16);
  route.working.tracks.push_back(routing::fixtures::MakeTrack(At(10, 10), At(30, 10), "B.Cu", 1));
  route.working.RebuildDerivedData();
  const std::int64_t width = kMm / 4;
  routing::RoutePreview preview;
  preview.segments.push_back({At(20, 10), At(20, 16), 0, width, 1});
  preview.vias.push_back({At(20, 10), 800000, 400000, 1, 0, 1});

  struct Case {
    const char* name;
    std::size_t first_track;
    std::uint64_t kept;
  };
  for (const Case& c : {Case{"the route's own track", 0, 1}, Case{"a track the route began with", 1, 0}}) {
    const NetByNetResult result = KeepNetByNet(route.working, preview, route.result.grid.config, route.options,
                                               c.first_track);
    EXPECT_EQ(result.nets_kept, c.kept) << c.name;
    if (c.kept == 0) continue;
    EXPECT_EQ(result.board.airwires.size(), route.working.airwires.size() - 1) << c.name;
    EXPECT_EQ(result.board.tracks.size(), 3u) << c.name;  // the two halves and the new track
    EXPECT_EQ(result.board.vias.size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace router::pipeline
