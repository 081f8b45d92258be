#include "pipeline/stages/via_reduction_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"

namespace router::pipeline {
namespace {

using routing::fixtures::kMm;
using routing::fixtures::MakeTrack;
using routing::fixtures::MakeVia;

Point At(std::int64_t x_mm, std::int64_t y_mm) { return {x_mm * kMm, y_mm * kMm}; }

// Net 1 joins through pads at (10, 10) and (30, 10); the route went there
// on F.Cu to a via at (20, 10) and on on B.Cu, a via nothing needs.
struct RoutedLayerChange {
  CombinedRoutingOptions options;
  CombinedRoutingResult result;
  Board working = routing::fixtures::ThroughHoleBoard(40, 20, {{0, ""}, {1, "A"}}, {{1, {{10, 10}, {30, 10}}}});

  RoutedLayerChange() {
    result.board = working;
    result.board.tracks.push_back(MakeTrack(At(10, 10), At(20, 10), "F.Cu", 1));
    result.board.tracks.push_back(MakeTrack(At(20, 10), At(30, 10), "B.Cu", 1));
    result.board.vias.push_back(MakeVia(At(20, 10), 1));
    result.board.RebuildDerivedData();
    result.grid.config.stackup = routing::RoutingStackupForBoard(working);
    result.grid.comparison.emplace();
    result.connections_wanted = 1;
    result.connections_final = 1;
  }

  void Run() {
    StageContext context{options, result, working, nullptr, {}, true, true};
    (void)RunViaReductionStage(context);
  }

  // The via reduction after the search again, `reduced` the board the via
  // reduction left.
  void RunSearched(std::optional<Board> reduced) {
    StageContext context{options, result, working, nullptr, {}, true, true, ViaCarryOver{std::move(reduced)}};
    (void)RunSearchedViaReductionStage(context);
  }

  // Both stages of one route, the search again between them laying
  // nothing.
  void RunBoth() {
    StageContext context{options, result, working, nullptr, {}, true, true};
    (void)RunViaReductionStage(context);
    (void)RunSearchedViaReductionStage(context);
  }
};

TEST(ViaReductionStage, TheRoutedCopperLosesTheViaItNoLongerNeeds) {
  RoutedLayerChange route;
  route.Run();
  EXPECT_TRUE(route.result.board.vias.empty());
  ASSERT_EQ(route.result.board.tracks.size(), 2u);
  EXPECT_EQ(route.result.board.tracks[0].layer, route.result.board.tracks[1].layer);
  EXPECT_EQ(route.result.connections_final, 1u);
  EXPECT_TRUE(route.result.board.airwires.empty());
  EXPECT_EQ(route.result.notes, (std::vector<std::string>{"The via minimisation after the route removed 1 of 1 vias."}));
}

TEST(ViaReductionStage, LeavesTheRouteWhenSwitchedOffOrWhenItsBoardLostCopper) {
  RoutedLayerChange off;
  off.options.minimise_routed_vias = false;
  off.Run();
  EXPECT_EQ(off.result.board.vias.size(), 1u);
  EXPECT_TRUE(off.result.notes.empty());

  // A later stage took a track of the working board away: the added copper
  // is no route of that board, and nothing is laid over it.
  RoutedLayerChange lost;
  lost.working.tracks.push_back(MakeTrack(At(5, 15), At(8, 15), "F.Cu", 1));
  lost.working.RebuildDerivedData();
  lost.Run();
  EXPECT_EQ(lost.result.board.vias.size(), 1u);
  EXPECT_TRUE(lost.result.notes.empty());
}

TEST(ViaReductionStage, SaysWhyTheViasItKeptStay) {
  // Net-2 copper crosses each run on the other layer from edge to edge:
  // neither may change layer, no route of net 1 goes round it, and the via
  // stays for the other net's copper. Its net is routed again whole, then
  // round the via alone, as a through pad of the net is near.
  RoutedLayerChange route;
  route.working.nets.push_back({2, "B"});
  route.working.tracks.push_back(MakeTrack(At(15, 0), At(15, 20), "B.Cu", 2));
  route.working.tracks.push_back(MakeTrack(At(25, 0), At(25, 20), "F.Cu", 2));
  route.working.RebuildDerivedData();
  const Board routed = route.result.board;
  route.result.board = route.working;
  route.result.board.tracks.insert(route.result.board.tracks.end(), routed.tracks.begin(), routed.tracks.end());
  route.result.board.vias = routed.vias;
  route.result.board.RebuildDerivedData();
  route.Run();
  EXPECT_EQ(route.result.board.vias.size(), 1u);
  EXPECT_EQ(route.result.notes,
            (std::vector<std::string>{"The via minimisation after the route kept its 1 vias: no run could change layer.",
                                      "The vias the minimisation after the route kept: 1 other copper.",
                                      "Re-routing nets for fewer vias after the route kept 0 of 2 trial(s) and "
                                      "removed 0 vias (0 lost a connection, 2 needed as many vias, 0 refused by "
                                      "the judge)."}));
}

TEST(ViaReductionStage, AViaAnotherNetsRoutedTrackKeepsGoesWhenTheNetIsRoutedAgainRoundIt) {
  // Routed tracks of nets 2 (x = 15 on B.Cu) and 3 (x = 25 on F.Cu) cross
  // net 1's runs on the other layer, and their surface pads hold them to
  // their layers, so no flip, alone or in a pair, can take net 1's via
  // away; routed again with the via dearer, net 1 goes round net 3's pads
  // on F.Cu and needs none. Nets 2 and 3 keep their copper.
  RoutedLayerChange route;
  route.working = routing::fixtures::ThroughHoleBoard(
      40, 24, {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}},
      {{1, {{10, 10}, {30, 10}}}, {2, {{15, 4}, {15, 16}}}, {3, {{25, 4}, {25, 16}}}});
  for (Footprint& footprint : route.working.footprints) {
    for (Pad& pad : footprint.pads) {
      if (pad.net < 2) continue;
      pad.type = "smd";
      pad.drill = 0;
      pad.layers = {pad.net == 2 ? "B.Cu" : "F.Cu"};
    }
  }
  route.working.RebuildDerivedData();
  route.result.board = route.working;
  route.result.board.tracks = {MakeTrack(At(15, 4), At(15, 16), "B.Cu", 2),
                               MakeTrack(At(25, 4), At(25, 16), "F.Cu", 3),
                               MakeTrack(At(10, 10), At(20, 10), "F.Cu", 1),
                               MakeTrack(At(20, 10), At(30, 10), "B.Cu", 1)};
  route.result.board.vias = {MakeVia(At(20, 10), 1)};
  route.result.board.RebuildDerivedData();
  route.result.grid.config.stackup = routing::RoutingStackupForBoard(route.working);
  route.result.connections_wanted = 3;
  route.result.connections_final = 3;
  route.Run();
  EXPECT_TRUE(route.result.board.vias.empty());
  EXPECT_TRUE(route.result.board.airwires.empty());
  EXPECT_EQ(route.result.connections_final, 3u);
  for (const std::int32_t net : {2, 3}) {
    EXPECT_EQ(std::count_if(route.result.board.tracks.begin(), route.result.board.tracks.end(),
                            [&](const Track& track) { return track.net == net; }),
              1)
        << "net " << net;
  }
  ASSERT_GE(route.result.notes.size(), 3u);
  EXPECT_EQ(route.result.notes[1], "The vias the minimisation after the route kept: 1 other copper.");
  EXPECT_EQ(route.result.notes.back(),
            "Re-routing nets for fewer vias after the route kept 1 of 1 trial(s) and removed 1 vias (0 lost a "
            "connection, 0 needed as many vias, 0 refused by the judge).");
}

// The trials' count is of trials, with no total: the search work they may
// spend is a budget they may end far short of, once shown as the count's
// total ("0/3000000") under the unit of the stage before.
TEST(ViaReductionStage, CountsItsTrialsWithNoTotalAndNoUnitOfTheStageBefore) {
  RoutedLayerChange route;
  routing::RoutingControl control;
  route.options.control = &control;
  control.SetRouteStage("hand-off");
  control.Publish(routing::RoutingStage::Routing, 1, 12, "");
  control.SetUnit("passes over the whole board");
  control.SetRouteStage("via reduction");
  route.Run();
  const routing::RoutingProgress progress = control.Snapshot();
  EXPECT_EQ(progress.route_stage, "via reduction");
  EXPECT_EQ(progress.phase, "fewer vias after the route");
  EXPECT_EQ(progress.unit, "trials tried");
  EXPECT_EQ(progress.total, 0u) << "a budget is no total";
  EXPECT_FALSE(progress.Determinate());
  EXPECT_LE(progress.completed, 1u);
}

// Above y = 22, the board of the test before: net 1's via goes when the
// net is routed again. Below it, walls of the board's own net-9 copper
// (x = 15 on B.Cu, x = 25 on F.Cu, and y = 22 on both layers) leave net 5
// no way from (10, 32) to (30, 32) without a via.
RoutedLayerChange ViaNetBesideAWalledInNet() {
  RoutedLayerChange route;
  route.working = routing::fixtures::ThroughHoleBoard(
      40, 44, {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}, {5, "E"}, {9, "W"}},
      {{1, {{10, 10}, {30, 10}}}, {2, {{15, 4}, {15, 16}}}, {3, {{25, 4}, {25, 16}}}, {5, {{10, 32}, {30, 32}}}});
  for (Footprint& footprint : route.working.footprints) {
    for (Pad& pad : footprint.pads) {
      if (pad.net != 2 && pad.net != 3) continue;
      pad.type = "smd";
      pad.drill = 0;
      pad.layers = {pad.net == 2 ? "B.Cu" : "F.Cu"};
    }
  }
  route.working.tracks = {MakeTrack(At(0, 22), At(40, 22), "F.Cu", 9), MakeTrack(At(0, 22), At(40, 22), "B.Cu", 9),
                          MakeTrack(At(15, 22), At(15, 44), "B.Cu", 9),
                          MakeTrack(At(25, 22), At(25, 44), "F.Cu", 9)};
  route.working.RebuildDerivedData();
  route.result.board = route.working;
  for (const Track& track :
       {MakeTrack(At(15, 4), At(15, 16), "B.Cu", 2), MakeTrack(At(25, 4), At(25, 16), "F.Cu", 3),
        MakeTrack(At(10, 10), At(20, 10), "F.Cu", 1), MakeTrack(At(20, 10), At(30, 10), "B.Cu", 1),
        MakeTrack(At(10, 32), At(20, 32), "F.Cu", 5), MakeTrack(At(20, 32), At(30, 32), "B.Cu", 5)}) {
    route.result.board.tracks.push_back(track);
  }
  route.result.board.vias = {MakeVia(At(20, 10), 1), MakeVia(At(20, 32), 5)};
  route.result.board.RebuildDerivedData();
  route.result.grid.config.stackup = routing::RoutingStackupForBoard(route.working);
  route.result.connections_wanted = 4;
  route.result.connections_final = 4;
  return route;
}

TEST(ViaReductionStage, ATrialRefusedOnTheSameCopperIsNotSearchedAgain) {
  // The first round keeps net 1's trial and refuses net 5's on the copper
  // it leaves; the second round's trial of net 5 is the same trial on the
  // same copper, and the trial round net 5's via alone is another.
  RoutedLayerChange route = ViaNetBesideAWalledInNet();
  route.Run();
  ASSERT_EQ(route.result.board.vias.size(), 1u);
  EXPECT_EQ(route.result.board.vias[0].net, 5);
  EXPECT_TRUE(route.result.board.airwires.empty());
  EXPECT_EQ(route.result.connections_final, 4u);
  ASSERT_FALSE(route.result.notes.empty());
  const std::string& note = route.result.notes.back();
  EXPECT_TRUE(note.starts_with("Re-routing nets for fewer vias after the route kept 1 of 4 trial(s) and removed 1 vias ("))
      << note;
  EXPECT_TRUE(note.ends_with(", 0 refused by the judge, 1 of them the outcome of the same trial on the same copper)."))
      << note;
}

TEST(ViaReductionStage, AfterTheSearchAgainOnlyTheNetsWhoseCopperChangedHaveTheirViasMinimised) {
  // The search again laid net 1's copper after the via reduction: its via
  // goes, and the note says after what.
  RoutedLayerChange searched;
  searched.RunSearched(searched.working);
  EXPECT_TRUE(searched.result.board.vias.empty());
  EXPECT_TRUE(searched.result.board.airwires.empty());
  EXPECT_EQ(searched.result.notes,
            (std::vector<std::string>{"The via minimisation after the search again removed 1 of 1 vias."}));

  // Net 1's copper is as the via reduction left it: no net is tried again
  // for the search again, and only the last pass over every net's copper,
  // which starts with the minimisation, takes the via.
  RoutedLayerChange unchanged;
  unchanged.RunSearched(unchanged.result.board);
  EXPECT_TRUE(unchanged.result.board.vias.empty());
  EXPECT_EQ(unchanged.result.notes,
            (std::vector<std::string>{"The via minimisation after the finished route removed 1 of 1 vias."}));

  // Without the via reduction's board (the minimisation off) the stage
  // does nothing.
  RoutedLayerChange off;
  off.RunSearched(std::nullopt);
  EXPECT_EQ(off.result.board.vias.size(), 1u);
  EXPECT_TRUE(off.result.notes.empty());
}

TEST(ViaReductionStage, AViaWhoseWayRoundIsLongerThanFourViasGoesInTheLastPassAfterTheSearchAgain) {
  // Walls of the board's own net-9 copper, x = 15 on B.Cu and x = 25 on
  // F.Cu from y = 0 to 90, keep each of net 1's runs to its layer. Net 1's
  // way on one layer goes round a wall's end, some 160 mm longer than
  // through the via: the earlier passes' price buys the via again, and
  // only the last pass's sends the net round.
  RoutedLayerChange route;
  route.working = routing::fixtures::ThroughHoleBoard(40, 100, {{0, ""}, {1, "A"}, {9, "W"}},
                                                      {{1, {{10, 10}, {30, 10}}}});
  route.working.tracks = {MakeTrack(At(15, 0), At(15, 90), "B.Cu", 9), MakeTrack(At(25, 0), At(25, 90), "F.Cu", 9)};
  route.working.RebuildDerivedData();
  route.result.board = route.working;
  route.result.board.tracks.push_back(MakeTrack(At(10, 10), At(20, 10), "F.Cu", 1));
  route.result.board.tracks.push_back(MakeTrack(At(20, 10), At(30, 10), "B.Cu", 1));
  route.result.board.vias = {MakeVia(At(20, 10), 1)};
  route.result.board.RebuildDerivedData();
  route.result.grid.config.stackup = routing::RoutingStackupForBoard(route.working);
  // Whole, then round the via at the earlier passes' price: as many vias.
  route.Run();
  ASSERT_EQ(route.result.board.vias.size(), 1u);
  ASSERT_FALSE(route.result.notes.empty());
  EXPECT_EQ(route.result.notes.back(),
            "Re-routing nets for fewer vias after the route kept 0 of 2 trial(s) and removed 0 vias (0 lost a "
            "connection, 2 needed as many vias, 0 refused by the judge).");
  // After the search again, which laid nothing, round it at the last
  // pass's price: none.
  route.RunSearched(route.result.board);
  EXPECT_TRUE(route.result.board.vias.empty());
  EXPECT_TRUE(route.result.board.airwires.empty());
  EXPECT_EQ(route.result.connections_final, 1u);
  EXPECT_EQ(route.result.notes.back(),
            "Re-routing nets for fewer vias after the finished route kept 1 of 1 trial(s) and removed 1 vias (0 "
            "lost a connection, 0 needed as many vias, 0 refused by the judge).");
}

// Walls of the board's own net-9 copper, x = 15 on B.Cu and x = 25 on
// F.Cu, keep each of a net's runs to its layer. Below y = 100, where a
// wall on both layers closes them off, `closed_in` nets run to the
// board's edge and need their vias; above it they end at y = 90, and
// net 7, tried last, can go round their end.
RoutedLayerChange NetsClosedInAndOneThatGoesRound(std::int32_t closed_in) {
  std::vector<Net> nets = {{0, ""}, {9, "W"}};
  std::vector<routing::fixtures::NetPads> pads;
  for (std::int32_t net = 1; net <= 7; ++net) {
    if (net > closed_in && net < 7) continue;
    const std::int64_t y = net == 7 ? 10 : 95 + 15 * net;
    nets.push_back({net, "N" + std::to_string(net)});
    pads.push_back({net, {{10, y}, {30, y}}});
  }
  RoutedLayerChange route;
  route.working = routing::fixtures::ThroughHoleBoard(40, 200, nets, pads);
  route.working.tracks = {MakeTrack(At(15, 0), At(15, 90), "B.Cu", 9), MakeTrack(At(25, 0), At(25, 90), "F.Cu", 9),
                          MakeTrack(At(0, 100), At(40, 100), "F.Cu", 9),
                          MakeTrack(At(0, 100), At(40, 100), "B.Cu", 9),
                          MakeTrack(At(15, 100), At(15, 200), "B.Cu", 9),
                          MakeTrack(At(25, 100), At(25, 200), "F.Cu", 9)};
  route.working.RebuildDerivedData();
  route.result.board = route.working;
  for (const auto& [net, at] : pads) {
    const std::int64_t y = at[0].y;
    route.result.board.tracks.push_back(MakeTrack(At(10, y), At(20, y), "F.Cu", net));
    route.result.board.tracks.push_back(MakeTrack(At(20, y), At(30, y), "B.Cu", net));
    route.result.board.vias.push_back(MakeVia(At(20, y), net));
  }
  route.result.board.RebuildDerivedData();
  route.result.grid.config.stackup = routing::RoutingStackupForBoard(route.working);
  // A small board's pass is 12 searches of 3000 expansions, 36000; a
  // trial's search has 375 and, once spent, 134 times as many: the trial
  // of one closed-in net spends less than that pass, six spend more.
  route.result.grid.config.maximum_expansions = 3000;
  route.result.grid.config.retry_multiple = 134;
  route.result.grid.comparison->baseline.branch_metrics.expansions = 2 * 16 * 36000;
  route.result.connections_wanted = pads.size();
  route.result.connections_final = pads.size();
  return route;
}

TEST(ViaReductionStage, TheLastPassStopsOnceItsTrialsSinceTheLastKeptHaveSpentASmallBoardsPass) {
  // The closed-in nets need their vias, and the last pass's trials search
  // their closed room for nothing, net by net; net 7 goes round their end
  // as in the test before. The grid stage searched enough that the pass's
  // budget is sixteen times a small board's whole pass, which its trials
  // never spend.
  const auto route = [](std::int32_t closed_in) {
    RoutedLayerChange route = NetsClosedInAndOneThatGoesRound(closed_in);
    route.RunSearched(route.result.board);
    return route;
  };
  const auto vias_of = [](const RoutedLayerChange& route, std::int32_t net) {
    return std::count_if(route.result.board.vias.begin(), route.result.board.vias.end(),
                         [&](const Via& via) { return via.net == net; });
  };
  // One closed-in net's trial leaves the pass the work for net 7, whose
  // via goes.
  const RoutedLayerChange one = route(1);
  EXPECT_EQ(vias_of(one, 7), 0);
  EXPECT_EQ(vias_of(one, 1), 1);
  EXPECT_EQ(one.result.connections_final, 2u);
  ASSERT_FALSE(one.result.notes.empty());
  EXPECT_EQ(one.result.notes.back().find("it stopped"), std::string::npos) << one.result.notes.back();
  // Six of them spend a small board's pass before net 7 is tried.
  const RoutedLayerChange six = route(6);
  EXPECT_EQ(vias_of(six, 7), 1);
  EXPECT_EQ(six.result.board.vias.size(), 7u);
  EXPECT_EQ(six.result.connections_final, 7u);
  ASSERT_FALSE(six.result.notes.empty());
  EXPECT_TRUE(six.result.notes.back().ends_with(
      "; it stopped once its trials had spent 36000 expansions since the last it kept."))
      << six.result.notes.back();
}

// What a run of the stage leaves, as lines two runs compare by.
std::vector<std::string> LeftBy(const RoutedLayerChange& route) {
  std::vector<std::string> lines = route.result.notes;
  const auto point = [](Point at) { return std::to_string(at.x) + "," + std::to_string(at.y); };
  for (const Track& track : route.result.board.tracks) {
    lines.push_back("track " + std::to_string(track.net) + " " + track.layer + " " + point(track.start) + " " +
                    point(track.end) + " " + std::to_string(track.width));
  }
  for (const Via& via : route.result.board.vias) {
    lines.push_back("via " + std::to_string(via.net) + " " + point(via.position) + " " +
                    std::to_string(via.diameter));
  }
  lines.push_back("joined " + std::to_string(route.result.connections_final));
  return lines;
}

TEST(ViaReductionStage, TheTrialsLeaveTheSameBoardAndNotesOnOneWorkerAsOnMany) {
  // Refused trials before a kept one and after it, a trial repeated on the
  // same copper, and a pass that stops on its work: what was searched ahead
  // of a kept trial's turn is thrown away, and each turn keeps the rules of
  // one trial after another.
  struct Case {
    const char* board;
    std::function<RoutedLayerChange()> make;
    bool after_the_search_again;
    const char* kept;
  };
  const std::vector<Case> cases = {
      {"a via net beside a walled-in net", ViaNetBesideAWalledInNet, false, " kept 1 of 4 "},
      {"a via net beside a walled-in net", ViaNetBesideAWalledInNet, true, " kept 1 of "},
      {"one closed-in net", [] { return NetsClosedInAndOneThatGoesRound(1); }, true, " kept 1 of "},
      {"six closed-in nets", [] { return NetsClosedInAndOneThatGoesRound(6); }, true, " kept 0 of "},
  };
  for (const Case& test : cases) {
    std::vector<std::string> one;
    for (const std::uint64_t workers : {1, 2, 3, 16}) {
      RoutedLayerChange route = test.make();
      route.result.grid.config.net_workers = workers;
      if (test.after_the_search_again) {
        route.RunSearched(route.result.board);
      } else {
        route.Run();
      }
      if (workers == 1) {
        one = LeftBy(route);
        ASSERT_FALSE(route.result.notes.empty());
        EXPECT_NE(route.result.notes.back().find(test.kept), std::string::npos) << route.result.notes.back();
      } else {
        EXPECT_EQ(LeftBy(route), one) << test.board << ", " << workers << " workers";
      }
    }
  }
}

// The trials a stage's notes say it tried and kept, over its passes.
std::pair<std::uint64_t, std::uint64_t> TriedAndKept(const std::vector<std::string>& notes) {
  std::uint64_t tried = 0;
  std::uint64_t kept = 0;
  for (const std::string& note : notes) {
    const std::size_t at = note.find(" kept ");
    if (note.rfind("Re-routing nets", 0) != 0 || at == std::string::npos) continue;
    kept += std::stoull(note.substr(at + 6));
    tried += std::stoull(note.substr(note.find(" of ", at) + 4));
  }
  return {tried, kept};
}

TEST(ViaReductionStage, TimedTurnsAreEveryTrialsTurnAndLeaveTheSameBoard) {
  const std::vector<std::pair<const char*, std::function<RoutedLayerChange()>>> boards = {
      {"a via net beside a walled-in net", ViaNetBesideAWalledInNet},
      {"three closed-in nets", [] { return NetsClosedInAndOneThatGoesRound(3); }},
  };
  for (const auto& [name, make] : boards) {
    for (const std::uint64_t workers : {1, 3}) {
      RoutedLayerChange untimed = make();
      untimed.result.grid.config.net_workers = workers;
      untimed.RunBoth();
      RoutedLayerChange timed = make();
      timed.result.grid.config.net_workers = workers;
      timed.options.time_trial_turns = true;
      timed.RunBoth();
      EXPECT_EQ(LeftBy(timed), LeftBy(untimed)) << name << ", " << workers << " workers";
      ASSERT_TRUE(untimed.result.via_reduction && timed.result.via_reduction) << name;
      EXPECT_TRUE(untimed.result.via_reduction->trial_turns.empty());
      const std::vector<TimedTrialTurn>& turns = timed.result.via_reduction->trial_turns;
      const auto [tried, kept] = TriedAndKept(timed.result.notes);
      ASSERT_GT(tried, 0u) << name;
      EXPECT_EQ(turns.size(), tried) << name << ", " << workers << " workers";
      EXPECT_EQ(static_cast<std::uint64_t>(std::count_if(turns.begin(), turns.end(),
                                                         [](const TimedTrialTurn& turn) { return turn.kept; })),
                kept)
          << name;
      const bool ahead = std::any_of(turns.begin(), turns.end(), [](const TimedTrialTurn& turn) { return turn.searched_ahead; });
      EXPECT_EQ(ahead, workers > 1) << name << ", " << workers << " workers";
      for (const TimedTrialTurn& turn : turns) {
        EXPECT_GE(turn.serial_s, 0.0) << name;
        EXPECT_TRUE(turn.searched || turn.search_s == 0.0) << name;
      }
    }
  }
}

TEST(ViaReductionStage, TheTrialsLeaveTheSameBoardAndNotesWithTheirSearchesRememberedAsWithout) {
  // The trials ask the same searches again on copper that changed or did
  // not where they read, across rounds, passes and both stages, and on
  // helper threads that share the memo: an answer from it is the one the
  // search gives.
  enum class Stages { First, Searched, Both };
  struct Case {
    const char* board;
    std::function<RoutedLayerChange()> make;
    Stages stages;
  };
  const std::vector<Case> cases = {
      {"a via nothing needs", [] { return RoutedLayerChange(); }, Stages::Both},
      {"a via net beside a walled-in net", ViaNetBesideAWalledInNet, Stages::First},
      {"a via net beside a walled-in net", ViaNetBesideAWalledInNet, Stages::Both},
      {"one closed-in net", [] { return NetsClosedInAndOneThatGoesRound(1); }, Stages::Searched},
      {"three closed-in nets", [] { return NetsClosedInAndOneThatGoesRound(3); }, Stages::Both},
      {"six closed-in nets", [] { return NetsClosedInAndOneThatGoesRound(6); }, Stages::Searched},
  };
  std::uint64_t answered = 0;
  for (const Case& test : cases) {
    for (const std::uint64_t workers : {1, 3}) {
      std::vector<std::string> without;
      for (const bool remember : {false, true}) {
        RoutedLayerChange route = test.make();
        route.options.remember_via_searches = remember;
        route.result.grid.config.net_workers = workers;
        switch (test.stages) {
          case Stages::First:
            route.Run();
            break;
          case Stages::Searched:
            route.RunSearched(route.result.board);
            break;
          case Stages::Both:
            route.RunBoth();
            break;
        }
        ASSERT_TRUE(route.result.via_reduction) << test.board;
        if (!remember) {
          without = LeftBy(route);
          EXPECT_EQ(route.result.via_reduction->search_memo.asked, 0u) << test.board;
          continue;
        }
        EXPECT_EQ(LeftBy(route), without) << test.board << ", " << workers << " workers";
        const routing::SearchMemoTally& memo = route.result.via_reduction->search_memo;
        EXPECT_LE(memo.answered, memo.asked) << test.board;
        answered += memo.answered;
      }
    }
  }
  // Else the comparison above shows nothing of the memo.
  EXPECT_GT(answered, 0u);
}

TEST(ViaReductionStage, TheOptimiserRunsOnlyWhenAskedAndSaysWhatItDid) {
  RoutedLayerChange route;
  route.options.minimise_routed_vias = false;
  route.options.optimise_routed_copper = true;
  route.Run();
  ASSERT_EQ(route.result.notes.size(), 1u);
  EXPECT_EQ(route.result.notes.front().rfind("The route optimiser after the route ", 0), 0u) << route.result.notes.front();
  EXPECT_LE(route.result.board.vias.size(), 1u);
  EXPECT_TRUE(route.result.board.airwires.empty());
}

}  // namespace
}  // namespace router::pipeline
