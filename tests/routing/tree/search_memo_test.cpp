/*
 * Checks that a memo of maze searches gives back a remembered result just where searching again
 * would give the same one. The first tests take one two-pad search through the same path: search a
 * board, remember the result under its key, change copper, look the key up, and compare both the
 * answer and the tally. Others put the near-copper hash, the variant limit and the byte cap to the
 * test. The last ones route whole nets on a crowded board, ripping some and routing them again
 * with and without one shared memo, and expect equal results. Boards are edited through their
 * copper lists, and most tests rebuild the derived data before they search or look up.
 */
#include "routing/tree/search_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_scope.h"
#include "routing/model/tree_policy.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_internal.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/maze_tree_router.h"
#include "routing/tree/search_ahead.h"

#include "board_fixtures.h"

namespace router::routing {
namespace {

using fixtures::kMm;
using fixtures::MakeTrack;
using fixtures::Mm;
using fixtures::NetPads;

// Net 0 has the empty name and nets 1 to `net_count` follow in order, so a net's number is also
// its index in the list. `net_count` may be larger than the number of nets with pads: a net that
// owns only tracks still needs its entry.
Board BoardWith(std::int64_t width_mm, std::int64_t height_mm, std::int32_t net_count,
                const std::vector<NetPads>& nets) {
  std::vector<Net> names{{0, ""}};
  for (std::int32_t n = 1; n <= net_count; ++n) names.push_back({n, "N" + std::to_string(n)});
  return fixtures::ThroughHoleBoard(width_mm, height_mm, std::move(names), nets);
}

// ---------------------------------------------------------------------------
// One search remembered and asked again on a changed board.

// Net 1 from (10, 50) to (30, 50) on a 100 mm board; its group copper starts
// with a track from the first pad up to (10, 90) when `spur` is set.
struct OneSearch {
  Board board;
  RoutingConfig config;
  // Holds just what identifies the question. Fields not set by MakeOneSearch keep their defaults,
  // so two keys copied from here differ only where a test changes them.
  FailedSearchKey key;
  // Derived from the config once and handed to both Remember and Find: an answer remembered at one
  // margin is not found at another.
  std::int64_t margin = 0;
};

// The spur is the first track pushed, which is why the cases below can reach it as `tracks[0]`.
// Without it the list starts with whatever track a test adds first.
OneSearch MakeOneSearch(bool join_net_copper, bool spur) {
  OneSearch one;
  one.board = BoardWith(100, 100, 2, {{1, {{10, 50}, {30, 50}}}});
  if (spur) one.board.tracks.push_back(MakeTrack(Mm(10, 50), Mm(10, 90), "B.Cu", 1));
  one.board.RebuildDerivedData();
  one.config = fixtures::ConfigFor(one.board, AnglePolicy::Octilinear);
  one.config.join_net_copper = join_net_copper;
  // The key repeats the net, grid step, expansion limit and terminals that SearchOn searches with.
  // If one of them drifted from the config or the scope, the memo would file a result under a
  // question that was not the one searched.
  one.key.request.net = 1;
  one.key.request.grid_step = one.config.grid_step;
  one.key.request.maximum_expansions = one.config.maximum_expansions;
  one.key.request.refs = {MazeTerminalRef{0, 0}, MazeTerminalRef{1, 0}};
  one.margin = InteractionMargin(one.config);
  return one;
}

// The board comes apart from `one` so that the same question can be searched on changed copper.
// The terminals are read from the key, which keeps search and key in step.
MazeRouteResult SearchOn(const OneSearch& one, const Board& board) {
  const RoutingScope scope{{1}, {}};
  return RouteTwoTerminalNet(board, scope, one.config, RoutingTraceContext{}, nullptr, one.key.request.refs, {}, {},
                             {});
}

Board EmptyBoardForHash() { return fixtures::EmptyBoard(100 * kMm, 100 * kMm); }

// The two pads with 3 mm about each give a box from (7, 47) to (33, 53) mm. It is the same for
// every board here, as no test moves the pads.
Bounds Entry(const OneSearch&) {
  Bounds entry;
  for (const Point pad : {Mm(10, 50), Mm(30, 50)}) entry.Include(pad, 3 * kMm);
  return entry;
}

// A remembered answer is what searching again gives, without the states
// the search expanded.
void ExpectAsSearchedAgain(const SearchMemoAnswer& answer, const MazeRouteResult& again) {
  EXPECT_EQ(answer.result.status, again.status);
  EXPECT_EQ(answer.result.preview, again.preview);
  EXPECT_EQ(answer.result.issues, again.issues);
  EXPECT_EQ(answer.result.blocking_nets, again.blocking_nets);
  EXPECT_EQ(answer.result.expansions, again.expansions);
  // The runtime is not compared in this helper, since a second search takes its own time.
  EXPECT_TRUE(answer.result.expanded.empty());
}

// Each case remembers a search, edits a copy of its board and looks the same key up there. Where
// an answer comes back, a real search on the edited board is the measure of it.
TEST(SearchMemo, AnswersOnlyWhileTheCopperWhereTheSearchReadStaysTheSame) {
  struct Case {
    const char* name;
    bool join_net_copper;
    // A plain function pointer, so the lambdas in the table must capture nothing.
    void (*change)(Board&);
    bool answered;
  };
  const Case cases[] = {
      {"the same board", false, [](Board&) {}, true},
      {"another net's track far away", false,
       [](Board& b) { b.tracks.push_back(MakeTrack(Mm(80, 90), Mm(95, 90), "F.Cu", 2)); }, true},
      {"another net's via far away", false, [](Board& b) { b.vias.push_back(fixtures::MakeVia(Mm(90, 10), 2)); },
       true},
      {"another net's track across the way", false,
       [](Board& b) { b.tracks.push_back(MakeTrack(Mm(20, 45), Mm(20, 55), "F.Cu", 2)); }, false},
      {"another net's via beside a pad", false, [](Board& b) { b.vias.push_back(fixtures::MakeVia(Mm(12, 52), 2)); },
       false},
      // The spur runs from the first pad to (10, 90): it lies where the search
      // read and must stay as it was.
      {"the spur made wider", false, [](Board& b) { b.tracks[0].width += 1000; }, false},
      {"the spur on the other layer", false, [](Board& b) { b.tracks[0].layer = "F.Cu"; }, false},
      // A track joined to the first pad's group only through the far end of
      // the spur: only a search joining its net's own copper reads it.
      {"the group grows far away, copper not joined", false,
       [](Board& b) { b.tracks.push_back(MakeTrack(Mm(10, 90), Mm(20, 90), "B.Cu", 1)); }, true},
      {"the group grows far away, copper joined", true,
       [](Board& b) { b.tracks.push_back(MakeTrack(Mm(10, 90), Mm(20, 90), "B.Cu", 1)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OneSearch one = MakeOneSearch(c.join_net_copper, true);
    MazeRouteResult first = SearchOn(one, one.board);
    // The memo learns where the search read from its expanded states, so a search that expanded
    // nothing would leave the far and near cases with little to tell apart.
    ASSERT_FALSE(first.expanded.empty());
    // A fresh memo for each case keeps the tally below to exactly one question.
    SearchMemo memo;
    // The box is a marker with no tie to the board: its four numbers differ, so the check for a
    // `max_x` of 3 shows that this very box came back.
    memo.Remember(one.key, one.board, one.config, Entry(one), one.margin, first, Bounds{1, 2, 3, 4, true});

    Board changed = one.board;
    c.change(changed);
    changed.RebuildDerivedData();
    const std::optional<SearchMemoAnswer> answer = memo.Find(one.key, changed, one.config, one.margin);
    EXPECT_EQ(answer.has_value(), c.answered);
    const SearchMemoTally tally = memo.Tally();
    EXPECT_EQ(tally.asked, 1U);
    EXPECT_EQ(tally.answered, c.answered ? 1U : 0U);
    // A refusal counts as changed copper and not as a missing entry, because the key itself is
    // known to the memo.
    EXPECT_EQ(tally.copper_changed, c.answered ? 0U : 1U);
    if (!answer) continue;
    // The answer is the search's, without the states it expanded, and with
    // the box it left.
    ExpectAsSearchedAgain(*answer, SearchOn(one, changed));
    // The answer carries the time the remembered search took, not the time of the look-up.
    EXPECT_EQ(answer->result.runtime, first.runtime);
    ASSERT_TRUE(answer->changed.has_value());
    EXPECT_EQ(answer->changed->max_x, 3);
  }
}

// Boxes followed over many edits must equal boxes built from nothing on the final board, in the
// same order. Passing an empty CopperBoxes to FollowCopper gives that fresh set.
void ExpectSameBoxes(const CopperBoxes& held, const Board& board) {
  CopperBoxes fresh;
  FollowCopper(fresh, board);
  const auto same = [](const std::vector<Bounds>& a, const std::vector<Bounds>& b) {
    // With both end iterators given, std::equal also fails on lists of different length, so a box
    // left over after a rip is noticed.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Bounds& p, const Bounds& q) {
      return p.valid == q.valid && p.min_x == q.min_x && p.min_y == q.min_y && p.max_x == q.max_x &&
             p.max_y == q.max_y;
    });
  };
  EXPECT_TRUE(same(held.tracks, fresh.tracks));
  EXPECT_TRUE(same(held.arcs, fresh.arcs));
  EXPECT_TRUE(same(held.vias, fresh.vias));
}

TEST(SearchMemo, BoxesFollowedWhileCopperIsLaidAnswerAsTheBoardDoes) {
  // Copper laid one piece after another on one working board, as a net's
  // branches are, then some of it ripped: a look-up through the boxes kept
  // beside the board answers as one walking the board itself.
  const OneSearch one = MakeOneSearch(false, true);
  Board board = one.board;
  CopperBoxes boxes;
  MazeRouteResult first = SearchOn(one, board);
  SearchMemo memo;
  // The boxes go in empty and Remember brings them up to the board, as the check on the next line
  // shows.
  memo.Remember(one.key, board, one.config, Entry(one), one.margin, first, std::nullopt, &boxes);
  ExpectSameBoxes(boxes, board);
  // The arc is handed to every step as an argument because the steps are plain function pointers
  // and cannot capture it.
  const TrackArc arc{Mm(60, 60), Mm(65, 65), Mm(70, 60), 250000, "F.Cu", 2, "N2"};
  const std::vector<void (*)(Board&, const TrackArc&)> lays = {
      [](Board& b, const TrackArc&) { b.tracks.push_back(MakeTrack(Mm(80, 90), Mm(95, 90), "F.Cu", 2)); },
      [](Board& b, const TrackArc& a) { b.track_arcs.push_back(a); },
      [](Board& b, const TrackArc&) { b.vias.push_back(fixtures::MakeVia(Mm(90, 10), 2)); },
      [](Board& b, const TrackArc&) { b.tracks.push_back(MakeTrack(Mm(20, 45), Mm(20, 55), "F.Cu", 2)); },
      [](Board& b, const TrackArc&) { std::erase_if(b.tracks, [](const Track& t) { return t.net == 2; }); },
  };
  // Three pieces far away leave the answer standing, and the track across the way at x = 20 mm
  // takes it away. The last step erases net 2's tracks, so the answer holds again although net 2's
  // arc and via are still on the board.
  const bool answered[] = {true, true, true, false, true};
  for (std::size_t k = 0; k < lays.size(); ++k) {
    SCOPED_TRACE(k);
    lays[k](board, arc);
    // The look-up with boxes comes first and brings them up to the copper just laid. The second
    // one walks the board and must agree, and the boxes are then compared with a fresh set.
    EXPECT_EQ(memo.Find(one.key, board, one.config, one.margin, &boxes).has_value(), answered[k]);
    EXPECT_EQ(memo.Find(one.key, board, one.config, one.margin).has_value(), answered[k]);
    ExpectSameBoxes(boxes, board);
  }
}

TEST(SearchMemo, TheSameCopperInAnotherOrderAnswersOnlyACompleteSearch) {
  // Which of two obstacles refuses a step first can name the blocker a
  // failure tells of; a complete search names none.
  struct Case {
    const char* name;
    std::vector<Track> tracks;
    bool complete;
  };
  // In the first case the tracks leave y = 47 to 53 mm open around the pads' line at y = 50, so
  // the search completes. In the second they run the full height on both layers and no way is
  // left.
  const Case cases[] = {
      {"a way between two tracks",
       {MakeTrack(Mm(20, 44), Mm(20, 47), "F.Cu", 2), MakeTrack(Mm(20, 53), Mm(20, 56), "F.Cu", 2)},
       true},
      {"a wall across both layers",
       {MakeTrack(Mm(20, 0), Mm(20, 100), "F.Cu", 2), MakeTrack(Mm(20, 0), Mm(20, 100), "B.Cu", 2)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneSearch one = MakeOneSearch(false, false);
    for (const Track& track : c.tracks) one.board.tracks.push_back(track);
    one.board.RebuildDerivedData();
    SearchMemo memo;
    MazeRouteResult result = SearchOn(one, one.board);
    // Stops the case if the board does not give the outcome it is meant to show, since the
    // expected answer below rests on it.
    ASSERT_EQ(result.Complete(), c.complete);
    memo.Remember(one.key, one.board, one.config, Entry(one), one.margin, result, std::nullopt);
    Board swapped = one.board;
    // Without a spur these two are the only tracks, so the swap changes their order and nothing
    // else about the copper.
    std::swap(swapped.tracks[0], swapped.tracks[1]);
    swapped.RebuildDerivedData();
    const std::optional<SearchMemoAnswer> answer = memo.Find(one.key, swapped, one.config, one.margin);
    EXPECT_EQ(answer.has_value(), c.complete);
    // The failed search is still remembered: on the board with the first order it answers, so the
    // refusal above comes from the order alone.
    EXPECT_TRUE(memo.Find(one.key, one.board, one.config, one.margin).has_value());
    if (!answer) continue;
    ExpectAsSearchedAgain(*answer, SearchOn(one, swapped));
  }
}

TEST(SearchMemo, KeepsTheLatestAnswerPerQuestionWithinItsByteCap) {
  const OneSearch one = MakeOneSearch(false, false);
  MazeRouteResult result = SearchOn(one, one.board);
  // Two near copies of the key, one with a single expansion more and one with other history
  // charges. Each must count as a question of its own.
  FailedSearchKey other = one.key;
  other.request.maximum_expansions += 1;
  FailedSearchKey charged = one.key;
  charged.history_charges = 3;

  SearchMemo roomy;
  roomy.Remember(one.key, one.board, one.config, Entry(one), one.margin, result, std::nullopt);
  // The same question on the same copper replaces the earlier answer, which had no box. The
  // look-up must therefore return the box whose `max_x` is 9.
  roomy.Remember(one.key, one.board, one.config, Entry(one), one.margin, result, Bounds{0, 0, 9, 9, true});
  EXPECT_FALSE(roomy.Find(other, one.board, one.config, one.margin).has_value());
  EXPECT_FALSE(roomy.Find(charged, one.board, one.config, one.margin).has_value());
  const std::optional<SearchMemoAnswer> latest = roomy.Find(one.key, one.board, one.config, one.margin);
  ASSERT_TRUE(latest.has_value());
  ASSERT_TRUE(latest->changed.has_value());
  EXPECT_EQ(latest->changed->max_x, 9);
  // Another margin reads other cells.
  EXPECT_FALSE(roomy.Find(one.key, one.board, one.config, one.margin + 1).has_value());
  // The two changed keys make up this count; the look-up at another margin fails without adding to
  // it. Replacing an answer is not counted as a drop either.
  EXPECT_EQ(roomy.Tally().no_entry, 2U);
  EXPECT_EQ(roomy.Tally().dropped, 0U);

  // A cap below one answer keeps none; the latest is let go first of all.
  SearchMemo tight(1);
  tight.Remember(one.key, one.board, one.config, Entry(one), one.margin, result, std::nullopt);
  EXPECT_FALSE(tight.Find(one.key, one.board, one.config, one.margin).has_value());
  // `kept` counts answers taken in, not answers still held: with a cap of one byte the single
  // answer is both kept and dropped.
  EXPECT_EQ(tight.Tally().kept, 1U);
  EXPECT_EQ(tight.Tally().dropped, 1U);
}

TEST(SearchMemo, HoldsAnswersToOneQuestionOnSeveralCopperUpToTheMostVariants) {
  // The same search on boards that differ by one track across its way, as
  // transactions ripping other victims leave it: each board is answered
  // from its own answer, until more variants came after it than are held.
  const OneSearch one = MakeOneSearch(false, false);
  std::vector<Board> boards;
  // One board more than the memo holds per question, so that exactly the first must give way.
  for (std::size_t k = 0; k <= kMostVariants; ++k) {
    Board board = one.board;
    // The track moves half a millimetre per board: x is 15.0 for k = 0, 15.5 for k = 1, 16.0 for k
    // = 2. It spans y = 47 to 53 mm and so always crosses the pads' line where the search reads.
    const double x = 15.0 + 0.5 * static_cast<double>(k);
    board.tracks.push_back(MakeTrack(Mm(x, 47), Mm(x, 53), "F.Cu", 2));
    board.RebuildDerivedData();
    boards.push_back(std::move(board));
  }
  SearchMemo memo;
  std::vector<MazeRouteResult> results;
  for (const Board& board : boards) {
    MazeRouteResult result = SearchOn(one, board);
    memo.Remember(one.key, board, one.config, Entry(one), one.margin, result, std::nullopt);
    results.push_back(std::move(result));
  }
  // The oldest variant is the one let go. The answers are looked up after all boards are
  // remembered, so each must be found by its copper and not by being the latest.
  EXPECT_FALSE(memo.Find(one.key, boards[0], one.config, one.margin).has_value());
  for (std::size_t k = 1; k < boards.size(); ++k) {
    SCOPED_TRACE(k);
    const std::optional<SearchMemoAnswer> answer = memo.Find(one.key, boards[k], one.config, one.margin);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result.preview, results[k].preview);
    EXPECT_EQ(answer->result.expansions, results[k].expansions);
  }
  // Copper none of them was searched on is no answer.
  EXPECT_FALSE(memo.Find(one.key, one.board, one.config, one.margin).has_value());
  const SearchMemoTally tally = memo.Tally();
  EXPECT_EQ(tally.answered, kMostVariants);
  // The two refusals are the first board, whose answer was let go, and the board without any added
  // track. Letting a variant go for the limit does not count as dropped, which is kept for the
  // byte cap.
  EXPECT_EQ(tally.copper_changed, 2U);
  EXPECT_EQ(tally.dropped, 0U);
}

TEST(SearchMemo, CopperWithinTheMarginOfTheCellsReadCountsBeyondTheirBox) {
  const std::int64_t margin = 2 * kMm;
  const std::int64_t side = ReadCellSide(margin);
  Bounds entry;
  entry.Include(Point{side / 2, side / 2});
  // The result is empty, so the cells read come from the entry point alone and the box stays small
  // enough to place vias around it.
  const std::optional<std::vector<std::uint64_t>> read = SearchReadCells(entry, MazeRouteResult{}, side);
  ASSERT_TRUE(read.has_value());
  const Bounds box = ReadCellsBox(*read, side);
  Board board = EmptyBoardForHash();
  const CopperHash bare = NearCopperHash(board, *read, box, margin, side);
  struct Case {
    const char* name;
    Point at;
    bool counted;
  };
  // The second via sits 1 mm past the box, half the 2 mm margin, and must change the hash. The
  // third sits two margins and a cell side past it, which leaves room for the via's own copper to
  // stay out of reach.
  const Case cases[] = {
      {"inside the cell", {side / 2, side / 3}, true},
      {"past the cells' box, within the margin", {box.max_x + margin / 2, side / 2}, true},
      {"past the margin", {box.max_x + 2 * margin + side, side / 2}, false},
  };
  for (const Case& c : cases) {
    Board with = board;
    with.vias.push_back(fixtures::MakeVia(c.at, 2));
    EXPECT_EQ(NearCopperHash(with, *read, box, margin, side) != bare, c.counted) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Tree runs that rip and re-route nets, as the rip-up's transactions do.

void Lay(Board& board, const RoutePreview& preview, const RoutingStackup& stackup) {
  // The preview names layers by their number in the stackup while the board holds layer names,
  // hence the look-up. Derived data is left stale, so the caller rebuilds it once all copper is
  // laid.
  for (const RouteSegment& segment : preview.segments) {
    board.tracks.push_back(
        MakeTrack(segment.start, segment.end, std::string(stackup.Name(segment.layer)), segment.net, segment.width));
  }
  for (const RouteVia& via : preview.vias) {
    // The fixture supplies a complete via; its size and layers are then replaced by those the
    // router chose.
    Via laid = fixtures::MakeVia(via.position, via.net);
    laid.diameter = via.diameter;
    laid.drill = via.drill;
    laid.layers = {std::string(stackup.Name(via.top)), std::string(stackup.Name(via.bottom))};
    board.vias.push_back(laid);
  }
}

// Takes the nets' tracks and vias and leaves their pads. Lay adds no arcs, so this undoes all it
// laid for them. The caller must rebuild the derived data afterwards.
void Rip(Board& board, const std::vector<std::int32_t>& nets) {
  const auto ripped = [&](std::int32_t net) { return std::find(nets.begin(), nets.end(), net) != nets.end(); };
  std::erase_if(board.tracks, [&](const Track& track) { return ripped(track.net); });
  std::erase_if(board.vias, [&](const Via& via) { return ripped(via.net); });
}

void ExpectSameRouting(const MazeTreeRouteResult& a, const MazeTreeRouteResult& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.preview, b.preview);
  EXPECT_EQ(a.nets, b.nets);
  EXPECT_EQ(a.issues, b.issues);
  EXPECT_EQ(a.validation.findings, b.validation.findings);
  BranchMetrics metrics_a = a.branch_metrics;
  BranchMetrics metrics_b = b.branch_metrics;
  // Runtimes differ between any two runs, so they are cleared in copies before the remaining
  // metrics are compared as a whole.
  metrics_a.runtime = metrics_b.runtime = std::chrono::nanoseconds{0};
  EXPECT_EQ(metrics_a, metrics_b);
  EXPECT_EQ(a.routed_nets, b.routed_nets);
  EXPECT_EQ(a.unrouted_nets, b.unrouted_nets);
}

// Twenty nets of two to four pads, each net's pads within a few millimetres
// of one another, strewn over an 80 mm board, with walls of fixed copper
// (net 21) that crowd some of them.
Board CrowdedBoard() {
  // The fixed seed repeats the board from run to run. Centres of 8 to 72 with offsets up to 6 keep
  // pads between 2 and 78 mm, inside the 80 mm board.
  std::mt19937 random(20261221);
  std::uniform_int_distribution<std::int64_t> centre(8, 72);
  std::uniform_int_distribution<std::int64_t> offset(-6, 6);
  std::uniform_int_distribution<int> pads(2, 4);
  std::vector<NetPads> nets;
  std::vector<Point> taken;
  for (std::int32_t net = 1; net <= 20; ++net) {
    NetPads pads_of{net, {}};
    const Point middle{centre(random), centre(random)};
    // The count falls only when a pad is placed, so a refused point is drawn again. A point is
    // refused when it is less than 2 mm from a placed pad in both x and y: (10, 10) rules out (11,
    // 11) but not (12, 10).
    for (int k = pads(random); k > 0;) {
      const Point at{middle.x + offset(random), middle.y + offset(random)};
      const bool near_another = std::any_of(taken.begin(), taken.end(), [&](Point p) {
        return std::abs(p.x - at.x) < 2 && std::abs(p.y - at.y) < 2;
      });
      if (near_another) continue;
      taken.push_back(at);
      pads_of.pads_mm.push_back(at);
      --k;
    }
    nets.push_back(pads_of);
  }
  // Twenty-one nets are named though only twenty have pads, as net 21 owns the walls.
  Board board = BoardWith(80, 80, 21, nets);
  for (const char* layer : {"F.Cu", "B.Cu"}) {
    // Each wall stands on both layers, so a net can pass only around its end. The half millimetres
    // keep the walls off the pad centres, which lie on whole millimetres.
    board.tracks.push_back(MakeTrack(Mm(40.5, 0), Mm(40.5, 60.5), layer, 21));
    board.tracks.push_back(MakeTrack(Mm(0, 25.5), Mm(30.5, 25.5), layer, 21));
  }
  board.RebuildDerivedData();
  return board;
}

TEST(SearchMemo, RipsAndReRoutesGiveTheSameRunsWithTheMemoAsWithout) {
  Board board = CrowdedBoard();
  RoutingConfig plain = fixtures::ConfigFor(board, AnglePolicy::Octilinear);
  plain.net_workers = 1;
  const MazeTreeRouteResult first = RouteAllNetTrees(board, plain, {}, RoutingTraceContext{}, nullptr);
  // Enough nets must be routed for the rips below to have copper to take away.
  ASSERT_GE(first.routed_nets, 10U);
  Lay(board, first.preview, plain.stackup);
  board.RebuildDerivedData();

  SearchMemo memo;
  RoutingConfig remembering = plain;
  // The config only points to the memo, and `ahead`, copied from this one, shares it. The memo
  // must outlive the runs of both.
  remembering.search_memo = &memo;
  RoutingConfig ahead = remembering;
  ahead.net_workers = 4;
  // A few wanted nets, each tried again with other victims, as a refused
  // transaction is followed by the next blocker's.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int32_t> wanted(1, 4);
  std::uniform_int_distribution<std::int32_t> victim(5, 14);
  const Board* root = &board;
  Board kept = board;
  for (int transaction = 0; transaction < 12; ++transaction) {
    SCOPED_TRACE(transaction);
    // Wanted nets are 1 to 4 and victims 5 to 14, so they never meet, and the walls of net 21 are
    // never ripped. One or two victims are drawn and a repeated one is skipped, which gives two or
    // three nets in all.
    std::vector<std::int32_t> nets{wanted(random)};
    for (int more = 1 + static_cast<int>(random() % 2); more > 0; --more) {
      const std::int32_t net = victim(random);
      if (std::find(nets.begin(), nets.end(), net) == nets.end()) nets.push_back(net);
    }
    // Works on a copy, so a transaction that is not kept leaves no trace on the board the next one
    // starts from.
    Board work = *root;
    Rip(work, nets);
    work.RebuildDerivedData();
    TreeRoutingPolicy policy;
    policy.net_order = TreeNetOrder::BoundingBoxRules;
    policy.leading_net_ids = nets;
    policy.net_ids = nets;
    // The run without a memo sets the measure. It routes the same ripped board under the same
    // policy, so any difference comes from the remembered answers.
    const MazeTreeRouteResult fresh = RouteAllNetTrees(work, plain, policy, RoutingTraceContext{}, nullptr);
    const MazeTreeRouteResult answered = RouteAllNetTrees(work, remembering, policy, RoutingTraceContext{}, nullptr);
    ExpectSameRouting(fresh, answered);
    // With searches run ahead, whose answers the memo must not take for its
    // own: they no longer hold the states they expanded.
    if (transaction % 4 == 1) {
      // Happens at transactions 1, 5 and 9, after the single-worker run has already filled the
      // memo for this board.
      ExpectSameRouting(fresh, RouteAllNetTrees(work, ahead, policy, RoutingTraceContext{}, nullptr));
    }
    // Every fourth transaction is kept: the next ones start from its board.
    if (transaction % 4 == 3) {
      // `work` has the old routes ripped, so laying the answered preview puts no net's copper down
      // twice. From here on `root` points to `kept`, and later transactions copy their boards from
      // it.
      kept = work;
      Lay(kept, answered.preview, plain.stackup);
      kept.RebuildDerivedData();
      root = &kept;
    }
  }
  const SearchMemoTally tally = memo.Tally();
  // Every question ends in exactly one of these four counts.
  EXPECT_EQ(tally.asked, tally.answered + tally.copper_changed + tally.no_entry + tally.not_recordable);
  EXPECT_EQ(tally.not_recordable, 0U);
  // The same nets come up again on boards that changed elsewhere.
  EXPECT_GT(tally.answered * 3, tally.asked) << tally.answered << " of " << tally.asked << ", changed " << tally.copper_changed << ", no entry " << tally.no_entry;
  EXPECT_GT(tally.copper_changed, 0U);
  // Requires more than a third of the questions to be answered above, and here that the answers
  // add up to some time saved.
  EXPECT_GT(tally.saved_s, 0.0);
}

TEST(SearchMemo, TracedRunsNeitherAskNorRemember) {
  Board board = BoardWith(30, 30, 2, {{1, {{5, 5}, {25, 5}, {15, 25}}}, {2, {{5, 15}, {25, 15}}}});
  RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Octilinear);
  SearchMemo memo;
  config.search_memo = &memo;
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const MazeTreeRouteResult traced = RouteAllNetTrees(board, config, {}, RoutingTraceContext(sink), nullptr);
  const SearchMemoTally tally = memo.Tally();
  EXPECT_GT(tally.asked, 0U);
  // Traced searches are still counted as asked, but each is set down as not recordable and none is
  // kept. This is what separates them from a plain miss.
  EXPECT_EQ(tally.not_recordable, tally.asked);
  EXPECT_EQ(tally.kept, 0U);
  (void)traced;
}

}  // namespace
}  // namespace router::routing
