#include "pipeline/stages/shove_stage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "pipeline/copper_text.h"
#include "routing/model/routing_control.h"

namespace router::pipeline {
namespace {

using routing::fixtures::ConfigFor;
using routing::fixtures::kMm;
using routing::fixtures::Part;
using routing::fixtures::SmdPad;
using routing::fixtures::ThroughHoleBoard;

CombinedRoutingResult ResultFor(Board board) {
  CombinedRoutingResult result;
  board.RebuildDerivedData();
  result.grid.config = ConfigFor(board, routing::AnglePolicy::Orthogonal);
  result.connections_wanted = board.airwires.size();
  result.board = std::move(board);
  return result;
}

Board TwoPads(Point a_mm, Point b_mm) {
  return ThroughHoleBoard(20, 20, {{0, ""}, {1, "A"}}, {{1, {a_mm, b_mm}}});
}

TEST(ShoveWhatIsLeft, PlacesAnOpenConnectionOnTheFirstCommonLayer) {
  CombinedRoutingResult result = ResultFor(TwoPads({2, 5}, {10, 5}));
  ShoveWhatIsLeft(result, CombinedRoutingOptions{});
  ASSERT_EQ(ReportOr(result.shove).attempts.size(), 1u);
  const CombinedShoveAttempt& attempt = ReportOr(result.shove).attempts[0];
  EXPECT_TRUE(attempt.placed) << attempt.refusal;
  EXPECT_EQ(attempt.layers, (std::vector<std::string>{"F.Cu"}));
  EXPECT_EQ(attempt.placed_layer, "F.Cu");
  EXPECT_EQ(ReportOr(result.shove).placed, 1u);
  EXPECT_EQ(ReportOr(result.shove).attempt_count, 1u);
  EXPECT_EQ(ReportOr(result.shove).connections_before, 0u);
  EXPECT_EQ(result.connections_final, 1u);
}

// The shove lays any-angle copper; judged under the grid stage's orthogonal
// policy its diagonal track would count as a new finding and never be kept.
TEST(ShoveWhatIsLeft, AnyAngleCopperIsJudgedWithoutTheGridAnglePolicy) {
  CombinedRoutingResult result = ResultFor(TwoPads({2, 5}, {10, 8}));
  ShoveWhatIsLeft(result, CombinedRoutingOptions{});
  ASSERT_EQ(ReportOr(result.shove).attempts.size(), 1u);
  EXPECT_TRUE(ReportOr(result.shove).attempts[0].placed) << ReportOr(result.shove).attempts[0].refusal;
  EXPECT_EQ(result.connections_final, 1u);
}

// Each attempt's searches count against the stage's budget; once it is
// spent the stage stops and says so, naming what the rest are left to: the
// rip-up only when one runs.
TEST(ShoveWhatIsLeft, StopsOnceItsSearchBudgetIsSpent) {
  Board board = ThroughHoleBoard(20, 20, {{0, ""}, {1, "A"}, {2, "B"}}, {{1, {{2, 5}, {10, 5}}}, {2, {{2, 12}, {10, 14}}}});
  for (const bool rip_up : {false, true}) {
    CombinedRoutingResult result = ResultFor(board);
    ASSERT_EQ(result.connections_wanted, 2u);
    CombinedRoutingOptions options;
    options.shove_search_budget = 1;
    options.rip_up = rip_up;
    ShoveWhatIsLeft(result, options);
    EXPECT_EQ(ReportOr(result.shove).attempt_count, 1u);
    EXPECT_GE(ReportOr(result.shove).search_legs, 1u);
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_EQ(result.notes[0], std::string("The shove spent its search budget of 1 legs after 1 of 2 open "
                                           "connection(s); the rest are left to the ") +
                                   (rip_up ? "rip-up." : "stages after it."));
  }

  CombinedRoutingResult unbounded = ResultFor(board);
  ShoveWhatIsLeft(unbounded, CombinedRoutingOptions{});
  EXPECT_EQ(ReportOr(unbounded.shove).attempt_count, 2u);
  EXPECT_TRUE(unbounded.notes.empty());
}

TEST(ShoveWhatIsLeft, ShoveOffWritesOnlyTheConnectionsBefore) {
  CombinedRoutingResult result = ResultFor(TwoPads({2, 5}, {10, 5}));
  result.connections_final = 77;
  CombinedRoutingOptions options;
  options.shove = false;
  ShoveWhatIsLeft(result, options);
  EXPECT_EQ(ReportOr(result.shove).connections_before, 0u);
  EXPECT_EQ(ReportOr(result.shove).attempt_count, 0u);
  EXPECT_TRUE(ReportOr(result.shove).attempts.empty());
  EXPECT_EQ(result.connections_final, 77u);
}

TEST(ShoveWhatIsLeft, NoCommonLayerIsRecordedAndCounted) {
  Board board = routing::fixtures::EmptyBoard(20 * kMm, 20 * kMm);
  board.footprints.push_back(Part("U1", {2 * kMm, 5 * kMm}, {SmdPad(1, "F.Cu")}));
  board.footprints.push_back(Part("U2", {10 * kMm, 5 * kMm}, {SmdPad(1, "B.Cu")}));
  CombinedRoutingResult result = ResultFor(board);
  ASSERT_EQ(result.connections_wanted, 1u);
  ShoveWhatIsLeft(result, CombinedRoutingOptions{});
  ASSERT_EQ(ReportOr(result.shove).attempts.size(), 1u);
  EXPECT_TRUE(ReportOr(result.shove).attempts[0].layers.empty());
  EXPECT_EQ(ReportOr(result.shove).attempts[0].refusal,
            "the endpoint pads have no common enabled copper layer; a via-changing shove is not implemented");
  EXPECT_EQ(ReportOr(result.shove).attempt_count, 1u);
  EXPECT_EQ(ReportOr(result.shove).placed, 0u);
}

TEST(ShoveWhatIsLeft, RefusalsOfEveryLayerAreJoinedInOrder) {
  Board board = TwoPads({2, 5}, {10, 5});
  Keepout wall;
  wall.layers = {"F.Cu", "B.Cu"};
  wall.outline = {{5 * kMm, -kMm}, {6 * kMm, -kMm}, {6 * kMm, 21 * kMm}, {5 * kMm, 21 * kMm}};
  board.keepouts.push_back(wall);
  CombinedRoutingResult result = ResultFor(board);
  ShoveWhatIsLeft(result, CombinedRoutingOptions{});
  ASSERT_EQ(ReportOr(result.shove).attempts.size(), 1u);
  const CombinedShoveAttempt& attempt = ReportOr(result.shove).attempts[0];
  EXPECT_FALSE(attempt.placed);
  EXPECT_EQ(attempt.layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));
  EXPECT_EQ(attempt.refusal.rfind("F.Cu: ", 0), 0u) << attempt.refusal;
  EXPECT_NE(attempt.refusal.find("; B.Cu: "), std::string::npos) << attempt.refusal;
  EXPECT_EQ(result.connections_final, 0u);
}

Zone FillStrip(std::int64_t x_from, std::int64_t x_to) {
  Zone zone;
  zone.net = 2;
  zone.net_name = "B";
  zone.layers = {"B.Cu"};
  zone.fills = {{{x_from, 9700000}, {x_to, 9700000}, {x_to, 10300000}, {x_from, 10300000}}};
  return zone;
}

// Net 1's only way on F.Cu is a gap in a keep-out wall where a via of net 2
// stands. The via may move, but two B.Cu fills that meet only at it join net
// 2's pads: moved, it parts them.
TEST(ShoveWhatIsLeft, CandidateThatPartsAnotherNetIsRefused) {
  Board board = routing::fixtures::EmptyBoard(20 * kMm, 20 * kMm);
  board.footprints.push_back(Part("U1", {4 * kMm, 10 * kMm}, {SmdPad(1, "F.Cu")}));
  board.footprints.push_back(Part("U2", {16 * kMm, 10 * kMm}, {SmdPad(1, "F.Cu")}));
  Pad under = SmdPad(2, "B.Cu");
  under.net_name = "B";  // fills join pads of their net by name
  board.footprints.push_back(Part("U3", {7 * kMm, 10 * kMm}, {under}));
  board.footprints.push_back(Part("U4", {13 * kMm, 10 * kMm}, {under}));
  board.vias.push_back(routing::fixtures::MakeVia({10 * kMm, 10 * kMm}, 2));
  board.zones = {FillStrip(6500000, 10300000), FillStrip(9700000, 13500000)};
  for (const auto& [from, to] : {std::pair<std::int64_t, std::int64_t>{-kMm, 9 * kMm}, {11 * kMm, 21 * kMm}}) {
    Keepout wall;
    wall.layers = {"F.Cu"};
    wall.no_vias = false;
    wall.outline = {{9500000, from}, {10500000, from}, {10500000, to}, {9500000, to}};
    board.keepouts.push_back(wall);
  }
  CombinedRoutingResult result = ResultFor(board);
  ASSERT_EQ(result.connections_wanted, 1u);  // net 2 is whole through the via
  ShoveWhatIsLeft(result, CombinedRoutingOptions{});
  ASSERT_EQ(ReportOr(result.shove).attempts.size(), 1u);
  EXPECT_EQ(ReportOr(result.shove).attempts[0].refusal,
            "F.Cu: the candidate would regress existing connectivity - net 2 goes from 0 to 1 unresolved "
            "connection(s)");
  EXPECT_EQ(result.board.vias.at(0).position, (Point{10 * kMm, 10 * kMm}));
}

TEST(ShoveWhatIsLeft, ConnectionJoinedByAnEarlierShoveIsSkipped) {
  // Pads in a row, the far one listed before the middle one: the first
  // shove runs over the middle pad and joins it too.
  CombinedRoutingResult result = ResultFor(TwoPads({2, 5}, {10, 5}));
  Footprint middle = result.board.footprints.back();
  middle.reference = "J3";
  middle.position = {6 * kMm, 5 * kMm};
  result.board.footprints.push_back(middle);
  result = ResultFor(std::move(result.board));
  ASSERT_EQ(result.connections_wanted, 2u);
  ShoveWhatIsLeft(result, CombinedRoutingOptions{});
  EXPECT_EQ(result.connections_final, 2u);
  EXPECT_EQ(ReportOr(result.shove).attempt_count, 1u);
  EXPECT_EQ(ReportOr(result.shove).attempts.size(), 1u);
}

// Helpers try the next connections on the board as it stands; every kept
// shove starts their work again, so the board and the record are the same
// whatever their number.
TEST(ShoveWhatIsLeft, AnyNumberOfWorkersKeepsWhatOneWorkerKeeps) {
  const auto run = [](std::uint64_t workers, bool timed = false) {
    Board board = ThroughHoleBoard(30, 30, {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}},
                                   {{1, {{2, 5}, {10, 5}}},
                                    {2, {{2, 12}, {10, 14}}},
                                    {3, {{14, 5}, {24, 9}}},
                                    {4, {{14, 20}, {26, 20}}}});
    CombinedRoutingResult result = ResultFor(std::move(board));
    result.grid.config.net_workers = workers;
    CombinedRoutingOptions options;
    options.time_trial_turns = timed;
    ShoveWhatIsLeft(result, options);
    std::vector<std::string> attempts;
    for (const CombinedShoveAttempt& attempt : ReportOr(result.shove).attempts) {
      attempts.push_back(std::to_string(attempt.net) + (attempt.placed ? " placed " : " refused ") + attempt.refusal);
    }
    // Timed, each try is one turn, and a placed one starts a round.
    EXPECT_EQ(ReportOr(result.shove).trial_turns.size(), timed ? ReportOr(result.shove).attempts.size() : 0u);
    for (std::size_t k = 0; k < ReportOr(result.shove).trial_turns.size(); ++k) {
      EXPECT_EQ(ReportOr(result.shove).trial_turns[k].kept, ReportOr(result.shove).attempts[k].placed);
      EXPECT_EQ(ReportOr(result.shove).trial_turns[k].first, k == 0 || ReportOr(result.shove).attempts[k - 1].placed);
    }
    return std::make_pair(OrderedCopper(result.board), attempts);
  };
  const auto one = run(1);
  EXPECT_EQ(one.second.size(), 4u);
  // Two workers: a single helper, trying ahead on a board a kept shove
  // before its tries may replace.
  EXPECT_EQ(run(2), one);
  EXPECT_EQ(run(4), one);
  EXPECT_EQ(run(16), one);
  EXPECT_EQ(run(1, true), one);
  EXPECT_EQ(run(4, true), one);
}

TEST(ShoveWhatIsLeft, CancelledBeforeTheStageChangesNothing) {
  CombinedRoutingResult result = ResultFor(TwoPads({2, 5}, {10, 5}));
  routing::RoutingControl control;
  control.Cancel();
  CombinedRoutingOptions options;
  options.control = &control;
  ShoveWhatIsLeft(result, options);
  EXPECT_TRUE(ReportOr(result.shove).attempts.empty());
  EXPECT_EQ(result.connections_final, 0u);
}

TEST(LayersAtAirwireEndpoint, EnabledLayersOfThePadsExactlyThere) {
  const Board board = TwoPads({2, 5}, {10, 5});
  routing::RoutingStackup stackup({"F.Cu", "B.Cu"}, {false, true});
  EXPECT_EQ(LayersAtAirwireEndpoint(board, stackup, 1, {2 * kMm, 5 * kMm}), (std::vector<std::string>{"B.Cu"}));
  EXPECT_TRUE(LayersAtAirwireEndpoint(board, stackup, 1, {2 * kMm, 5 * kMm + 1}).empty());
  EXPECT_TRUE(LayersAtAirwireEndpoint(board, stackup, 2, {2 * kMm, 5 * kMm}).empty());
}

}  // namespace
}  // namespace router::pipeline
