#include "pipeline/hard_findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixtures.h"

namespace router::pipeline {
namespace {

using routing::fixtures::ConfigFor;
using routing::fixtures::kMm;
using routing::fixtures::MakeTrack;
using routing::fixtures::MakeVia;
using routing::fixtures::ThroughHoleBoard;

// Net 1 (A) across the board from left to right, net 2 (B) from bottom to
// top, net 3 (C) two pads in a corner; no copper yet.
Board CrossBoard() {
  return ThroughHoleBoard(20, 20, {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}},
                          {{1, {{2, 10}, {18, 10}}}, {2, {{10, 2}, {10, 18}}}, {3, {{2, 2}, {5, 2}}}});
}

Board WithTracks(Board board, const std::vector<Track>& tracks) {
  for (const Track& t : tracks) board.tracks.push_back(t);
  board.RebuildDerivedData();
  return board;
}

const Track kAcross = MakeTrack({2 * kMm, 10 * kMm}, {18 * kMm, 10 * kMm}, "F.Cu", 1);
const Track kUp = MakeTrack({10 * kMm, 2 * kMm}, {10 * kMm, 18 * kMm}, "F.Cu", 2);
const Track kCorner = MakeTrack({2 * kMm, 2 * kMm}, {5 * kMm, 2 * kMm}, "F.Cu", 3);

TEST(HardFindingCounts, OpenConnectionsAreNotHard) {
  const Board board = CrossBoard();
  EXPECT_TRUE(HardFindingCounts(board, ConfigFor(board, routing::AnglePolicy::Orthogonal)).empty());
}

TEST(HardFindingCounts, CountsCrossingCopperPerCode) {
  const Board board = WithTracks(CrossBoard(), {kAcross, kUp});
  const HardFindingCountMap counts = HardFindingCounts(board, ConfigFor(board, routing::AnglePolicy::Orthogonal));
  EXPECT_FALSE(counts.empty());
  EXPECT_EQ(counts.count("ROUTING_TERMINALS_DISCONNECTED"), 0u);
  // Net 1 alone has no clash with itself.
  const HardFindingCountMap focused = FocusedHardFindingCounts(
      WithTracks(CrossBoard(), {kAcross}), ConfigFor(board, routing::AnglePolicy::Orthogonal), {{1}});
  EXPECT_TRUE(focused.empty());
}

// Every net numbered 1 or more is judged, whatever its name: an unnamed net
// or two nets of one name must not leave the whole board out of scope.
TEST(ScopeOfAllNets, TakesEveryNumberedNetWhateverItsName) {
  struct Case {
    const char* name;
    std::vector<Net> nets;
    std::vector<std::int32_t> expected;
  };
  const std::vector<Case> cases = {
      {"named nets", {{0, ""}, {1, "A"}, {3, "C"}}, {1, 3}},
      {"an unnamed net", {{0, ""}, {1, "A"}, {2, ""}, {3, "C"}}, {1, 2, 3}},
      {"one name twice", {{0, ""}, {2, "A"}, {1, "A"}}, {1, 2}},
      {"no net 0", {{1, ""}}, {1}},
  };
  for (const Case& c : cases) {
    Board board = CrossBoard();
    board.nets = c.nets;
    const routing::RoutingScope scope = ScopeOfAllNets(board);
    EXPECT_TRUE(scope.Valid()) << c.name;
    EXPECT_EQ(scope.net_ids, c.expected) << c.name;
  }
  // Without a numbered net there is nothing to judge, as before.
  Board empty = CrossBoard();
  empty.nets = {{0, ""}};
  EXPECT_FALSE(ScopeOfAllNets(empty).Valid());

  // An unnamed net's copper is judged like any other's, not refused as out
  // of scope along with the whole board's.
  Board board = WithTracks(CrossBoard(), {kAcross, kUp});
  board.nets[3].name.clear();
  const HardFindingCountMap counts = HardFindingCounts(board, ConfigFor(board, routing::AnglePolicy::Orthogonal));
  EXPECT_EQ(counts.count("ROUTING_OUT_OF_SCOPE"), 0u);
  EXPECT_FALSE(counts.empty());
}

TEST(HardFindingsAdded, NamesOnlyTheCodesThatRose) {
  struct Case {
    HardFindingCountMap earlier;
    HardFindingCountMap later;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"A", 1}}, {{"A", 3}, {"B", 2}}, "A 1 -> 3, B 0 -> 2"},
      {{{"A", 3}}, {{"A", 1}, {"B", 1}}, "B 0 -> 1"},
      {{{"A", 3}, {"C", 1}}, {{"A", 3}}, ""},
      {{}, {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HardFindingsAdded(c.earlier, c.later), c.expected);
}

TEST(NetsWithDifferentCopper, ComparesCopperAsMultisetsPerNet) {
  Board earlier = CrossBoard();
  earlier.tracks = {kAcross, kCorner};
  earlier.vias = {MakeVia({6 * kMm, 6 * kMm}, 5)};

  Board same_reordered = earlier;
  std::swap(same_reordered.tracks[0], same_reordered.tracks[1]);
  same_reordered.vias[0].layers = {"B.Cu", "F.Cu"};  // a via's span is not compared
  same_reordered.tracks[0].net_name = "renamed";
  EXPECT_TRUE(NetsWithDifferentCopper(earlier, same_reordered).empty());
  EXPECT_TRUE(NetsWithDifferentCopper(earlier, earlier).empty());

  Board moved = earlier;
  moved.vias[0].position.x += 1;
  moved.tracks.push_back(kUp);  // copper only on the later board
  EXPECT_EQ(NetsWithDifferentCopper(earlier, moved), (std::vector<std::int32_t>{2, 5}));
}

TEST(FindingsWorse, ScopedJudgementLooksOnlyAtChangedNetsAndItsCheckCountsDisagreement) {
  const Board earlier = WithTracks(CrossBoard(), {kAcross, kUp});  // nets 1 and 2 clash
  const Board later = WithTracks(CrossBoard(), {kAcross, kUp, kCorner});
  const routing::RoutingConfig config = ConfigFor(earlier, routing::AnglePolicy::Orthogonal);
  CombinedRoutingOptions options;
  options.check_scoped_validation = true;
  std::uint64_t checks = 0;
  std::uint64_t disagreements = 0;

  // Counts that miss the clash: the whole board looks worse, the changed net 3 does not.
  EXPECT_EQ(FindingsWorse(earlier, {}, later, config, options, checks, disagreements), "");
  EXPECT_EQ(checks, 1u);
  EXPECT_EQ(disagreements, 1u);

  // With the true counts both agree.
  EXPECT_EQ(FindingsWorse(earlier, HardFindingCounts(earlier, config), later, config, options, checks, disagreements),
            "");
  EXPECT_EQ(checks, 2u);
  EXPECT_EQ(disagreements, 1u);

  options.scoped_validation = false;
  EXPECT_NE(FindingsWorse(earlier, {}, later, config, options, checks, disagreements), "");
  EXPECT_EQ(checks, 2u);
}

// Later stages lay copper of any angle; judged under the orthogonal policy a
// diagonal track only draws an angle finding, its clash goes unseen.
TEST(JudgingConfig, SeesTheClashOfADiagonalTrack) {
  const Track diagonal = MakeTrack({8 * kMm, 4 * kMm}, {12 * kMm, 16 * kMm}, "F.Cu", 2);
  const Board board = WithTracks(CrossBoard(), {kAcross, diagonal});
  const routing::RoutingConfig grid = ConfigFor(board, routing::AnglePolicy::Orthogonal);
  const HardFindingCountMap orthogonal = HardFindingCounts(board, grid);
  const HardFindingCountMap judged = HardFindingCounts(board, JudgingConfig(grid));
  EXPECT_EQ(orthogonal.count("ROUTING_NON_ORTHOGONAL_SEGMENT"), 1u);
  EXPECT_EQ(judged.count("ROUTING_NON_ORTHOGONAL_SEGMENT"), 0u);
  EXPECT_EQ(JudgingConfig(grid).angle_policy, routing::AnglePolicy::AnyAngle);
  EXPECT_GT(judged.count("ROUTING_SEGMENT_COLLISION") + judged.count("ROUTING_PREVIEW_DIFFERENT_NET_COLLISION"), 0u);
}

// One judge for every later stage; its checks run in a fixed order, so a
// candidate is refused for the first fault it has.
TEST(JudgeCandidate, RefusesForTheFirstFaultInItsOrder) {
  const Track half_across = MakeTrack({2 * kMm, 10 * kMm}, {9 * kMm, 10 * kMm}, "F.Cu", 1);
  // Net 3 joined by two legs at no multiple of 45 degrees.
  const std::vector<Track> skewed = {MakeTrack({2 * kMm, 2 * kMm}, {3500000, 3 * kMm}, "F.Cu", 3),
                                     MakeTrack({3500000, 3 * kMm}, {5 * kMm, 2 * kMm}, "F.Cu", 3)};
  struct Case {
    const char* what;
    std::vector<Track> earlier;
    std::vector<Track> later;
    CandidateFault fault;
    std::string detail;  // compared when not empty
    CandidateGain gain = CandidateGain::MoreJoined;
  };
  const std::vector<Case> cases = {
      {"joins one more", {}, {kCorner}, CandidateFault::None, ""},
      {"joins none", {}, {half_across}, CandidateFault::JoinsNoMore, ""},
      {"gives up a join for another", {kCorner}, {kAcross}, CandidateFault::OpensAConnection,
       "net 3 goes from 0 to 1 unresolved connection(s)"},
      {"joins across a clash", {}, {kAcross, kUp}, CandidateFault::AddsFindings, ""},
      // Judged by its clashes under the any-angle policy, not by its angle.
      {"joins at any angle", {}, skewed, CandidateFault::None, ""},
      // A tidying stage keeps a board that joins as many as before, but the
      // other checks stand: trading one net's join for another's is refused.
      {"rejoins the same", {kCorner}, skewed, CandidateFault::JoinsNoMore, ""},
      {"tidies, joining the same", {kCorner}, skewed, CandidateFault::None, "", CandidateGain::NoneLost},
      {"tidies away a join for another", {kCorner}, {kAcross}, CandidateFault::OpensAConnection,
       "net 3 goes from 0 to 1 unresolved connection(s)", CandidateGain::NoneLost},
      {"tidies across a clash", {kCorner}, {kCorner, kAcross, kUp}, CandidateFault::AddsFindings, "",
       CandidateGain::NoneLost},
  };
  for (const Case& c : cases) {
    const Board earlier = WithTracks(CrossBoard(), c.earlier);
    const Board later = WithTracks(CrossBoard(), c.later);
    const routing::RoutingConfig grid = ConfigFor(earlier, routing::AnglePolicy::Orthogonal);
    CombinedRoutingOptions options;
    ScopedValidationTally tally;
    const CandidateVerdict verdict =
        JudgeCandidate(earlier, BaselineCounts(earlier, grid, options), later, grid, options, tally, c.gain);
    EXPECT_EQ(verdict.fault, c.fault) << c.what;
    if (!c.detail.empty()) {
      EXPECT_EQ(verdict.detail, c.detail) << c.what;
    }
    if (c.fault == CandidateFault::AddsFindings) {
      EXPECT_FALSE(verdict.detail.empty()) << c.what;
    }
  }
}

// Four pads of one net in a row: the first two joined, then the last three.
// One connection fewer is open, but two pads that were joined are apart.
TEST(JudgeCandidate, NamesANetWhoseJoinedPadsArePartedThoughFewerAreOpen) {
  const Board bare = ThroughHoleBoard(20, 20, {{0, ""}, {1, "A"}}, {{1, {{2, 10}, {7, 10}, {12, 10}, {17, 10}}}});
  const auto across = [](std::int64_t from, std::int64_t to) {
    return MakeTrack({from * kMm, 10 * kMm}, {to * kMm, 10 * kMm}, "F.Cu", 1);
  };
  const Board earlier = WithTracks(bare, {across(2, 7)});
  const Board later = WithTracks(bare, {across(7, 12), across(12, 17)});
  ASSERT_EQ(later.airwires.size() + 1, earlier.airwires.size());
  ScopedValidationTally tally;
  const CandidateVerdict verdict = JudgeCandidate(
      earlier, {}, later, ConfigFor(earlier, routing::AnglePolicy::Orthogonal), CombinedRoutingOptions{}, tally);
  EXPECT_EQ(verdict.fault, CandidateFault::PartsAJoin);
  EXPECT_EQ(verdict.detail, "net 1");
}

}  // namespace
}  // namespace router::pipeline
