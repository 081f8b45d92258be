/*
 * Checks the text form of a board's copper, in which each track, arc or via is one line. Text is
 * written in board order by OrderedCopper or as a sorted difference by CanonicalCopper, and read
 * back onto a base board by BoardFromCopper and BoardWithOrderedCopper. Many tests are round
 * trips: lay text on a base, write the result again and compare the two strings. The tests build
 * their own boards and share no state.
 */
#include "pipeline/copper_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../routing/board_fixtures.h"
#include "pipeline_test_support.h"

namespace router::pipeline {
namespace {

using testing::BoardWithNets;

// Width before layer, as the copper line writes them.
Track MakeTrack(Point start, Point end, std::int64_t width, std::string layer, std::int32_t net) {
  // The fixture wants layer, net and width in that order. Width and net are both integers, so
  // swapping them here could still compile and give wrong boards.
  return routing::fixtures::MakeTrack(start, end, std::move(layer), net, width);
}

Board CopperBoard() {
  Board board = BoardWithNets({"GND", "VCC"});
  board.tracks.push_back(MakeTrack({1, -2}, {3, 4}, 250, "F.Cu", 1));
  TrackArc arc;
  arc.start = {0, 0};
  arc.mid = {5, 5};
  arc.end = {10, 0};
  arc.width = 300;
  arc.layer = "B.Cu";
  arc.net = 2;
  board.track_arcs.push_back(arc);
  Via via;
  via.position = {-7, 8};
  via.diameter = 600;
  via.drill = 300;
  via.layers = {"F.Cu", "B.Cu"};
  via.net = 2;
  board.vias.push_back(via);
  Via bare = via;
  // This via differs from the one before it just by its empty layer list, which must still be
  // written and read as a via.
  bare.layers.clear();
  board.vias.push_back(bare);
  return board;
}

TEST(CopperText, WritesEachKindInItsExactLineFormat) {
  // Tracks and arcs end in layer then net, while vias put the net before the layer list. A via
  // without layers keeps the space after its net, so its line ends in "2 " and not in "2".
  EXPECT_EQ(OrderedCopper(CopperBoard()),
            "T 1 -2 3 4 250 F.Cu 1\n"
            "A 0 0 5 5 10 0 300 B.Cu 2\n"
            "V -7 8 600 300 2 F.Cu,B.Cu\n"
            "V -7 8 600 300 2 \n");
  EXPECT_EQ(OrderedCopper(BoardWithNets({"GND"})), "");
}

// Counts matter, not mere presence: routed holds the track from (0,0) to (9,0) twice and source
// once, so one line remains. The track that source alone has gives no line, since the difference
// runs one way.
TEST(CopperText, CanonicalCopperIsTheSortedMultisetDifference) {
  Board source = BoardWithNets({"GND"});
  source.tracks.push_back(MakeTrack({0, 0}, {9, 0}, 100, "F.Cu", 1));
  source.tracks.push_back(MakeTrack({5, 5}, {6, 6}, 100, "F.Cu", 1));  // the routed board lacks it

  Board routed = source;
  routed.tracks.erase(routed.tracks.begin() + 1);
  routed.tracks.push_back(MakeTrack({0, 0}, {9, 0}, 100, "F.Cu", 1));  // a second equal track
  // A layer name with a byte above 0x7F sorts after every ASCII name.
  routed.tracks.push_back(MakeTrack({2, 0}, {3, 0}, 100, "\xC3\x9C", 1));
  routed.tracks.push_back(MakeTrack({2, 0}, {3, 0}, 100, "B.Cu", 1));

  // The order is by unsigned byte. Compared as signed chars, 0xC3 would be negative and its line
  // would come before the one for B.Cu.
  EXPECT_EQ(CanonicalCopper(routed, source),
            "T 0 0 9 0 100 F.Cu 1\n"
            "T 2 0 3 0 100 B.Cu 1\n"
            "T 2 0 3 0 100 \xC3\x9C 1\n");
  EXPECT_EQ(CanonicalCopper(routed, routed), "");
  // Against an empty board nothing is taken away, so the whole copper comes back.
  EXPECT_EQ(CanonicalCopper(source, Board{}), "T 0 0 9 0 100 F.Cu 1\nT 5 5 6 6 100 F.Cu 1\n");

  // Net names take no part.
  Board renamed = source;
  renamed.tracks[0].net_name = "other";
  EXPECT_EQ(CanonicalCopper(renamed, source), "");
}

TEST(CopperText, HashIsFnv1aOverTheBytes) {
  // With no bytes to mix in, the hash is the start value of 64-bit FNV-1a. The one-letter text
  // then checks a single step, exclusive-or before multiply; the reverse order would give another
  // number.
  EXPECT_EQ(CopperHash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(CopperHash("a"), 0xaf63dc4c8601ec8cull);
}

TEST(CopperText, OrderedCopperLaysBackItemForItem) {
  const Board board = CopperBoard();
  Board other = BoardWithNets({"GND", "VCC"});
  other.tracks.push_back(MakeTrack({100, 100}, {200, 200}, 1, "B.Cu", 1));  // replaced, not kept

  // Starting at 99 makes the later zero meaningful: the reader must have written the count itself.
  std::uint64_t skipped = 99;
  const Board laid = BoardWithOrderedCopper(other, OrderedCopper(board), &skipped);
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(OrderedCopper(laid), OrderedCopper(board));
  ASSERT_EQ(laid.vias.size(), 2u);
  EXPECT_EQ(laid.vias[0].layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));
  EXPECT_TRUE(laid.vias[1].layers.empty());
  // The text carries net numbers and no names, so the names are looked up in the base board's
  // nets: 1 gives GND and 2 gives VCC.
  EXPECT_EQ(laid.tracks[0].net_name, "GND");
  EXPECT_EQ(laid.vias[0].net_name, "VCC");

  // BoardFromCopper appends after what the base already has.
  const Board appended = BoardFromCopper(other, OrderedCopper(board));
  ASSERT_EQ(appended.tracks.size(), 2u);
  EXPECT_EQ(appended.tracks[0].start, (Point{100, 100}));
  EXPECT_EQ(appended.tracks[1].start, (Point{1, -2}));
}

// A comma at the end closes the last name and does not open another: "F.Cu," reads as F.Cu alone,
// and ",," as two empty names. A list ending in an empty name therefore needs one comma more than
// a plain join, or that name would be lost on reading.
TEST(CopperText, ViaLayerListsEndingInAnEmptyNameReadBackWhole) {
  const std::vector<std::vector<std::string>> lists = {
      {"F.Cu", ""}, {""}, {"", ""}, {"F.Cu", "", ""}, {"", "B.Cu"}, {}};
  const Board base = BoardWithNets({"GND"});
  for (const std::vector<std::string>& layers : lists) {
    Board board = base;
    board.vias.push_back({{7, 8}, 600, 300, layers, 1, "GND"});
    const std::string text = OrderedCopper(board);
    std::uint64_t skipped = 99;
    const Board read = BoardWithOrderedCopper(base, text, &skipped);
    EXPECT_EQ(skipped, 0u) << text;
    ASSERT_EQ(read.vias.size(), 1u) << text;
    EXPECT_EQ(read.vias[0].layers, layers) << text;
    EXPECT_EQ(OrderedCopper(read), text);
  }
  // Two empty names, as another process may send them: the text stays the
  // same text, and so does its hash.
  const std::string sent = "V 7 8 0 3 4 ,,\n";
  // The base has no net 4, yet the line comes back unchanged. The count of skipped lines is left
  // out here, as it is optional.
  EXPECT_EQ(OrderedCopper(BoardWithOrderedCopper(base, sent)), sent);
}

TEST(CopperText, CarriageReturnLineFeedTextReadsTheSame) {
  const std::string text = OrderedCopper(CopperBoard());
  std::string crlf;
  for (const char c : text) {
    // Each line now ends in a carriage return and a line feed. If the reader kept the carriage
    // return, it would stick to the last field, such as the net of a track or the final layer name
    // of a via.
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  std::uint64_t skipped = 99;
  const Board base = BoardWithNets({"GND", "VCC"});
  EXPECT_EQ(OrderedCopper(BoardWithOrderedCopper(base, crlf, &skipped)), text);
  EXPECT_EQ(skipped, 0u);
}

TEST(CopperText, ReadingPassesOverOtherLinesAndSkipsIncompleteOnes) {
  struct Case {
    std::string text;
    std::string laid;  // OrderedCopper of what was added
    std::uint64_t skipped;
  };
  // A line counts as skipped when its first word is T, A or V but its fields are missing or not
  // readable as whole numbers in range. Blank lines and other first words, such as "t", "TT" or
  // "X", are passed over without being counted. A bad line does not stop the reading: in the last
  // case two lines are skipped and the good one between them is laid.
  const std::vector<Case> cases = {
      {"", "", 0},
      {"\n\nt 1 2 3 4 5 F.Cu 1\nTT 1 2 3 4 5 F.Cu 1\nX\n", "", 0},
      // No missing field is read as zero: a truncated line is no track.
      {"T 1 2\n", "", 1},
      {"T 1 2 3 4 5 F.Cu\n", "", 1},
      {"T 1 2 3 4 5x F.Cu 1\n", "", 1},
      {"T 1 2 3 4 99999999999999999999 F.Cu 1\n", "", 1},  // beyond 64 bits, never clamped
      {"T 1 2 3 4 5 F.Cu 2147483648\n", "", 1},            // beyond a 32-bit net
      {"A 1 2 3 4 5 6 7 F.Cu\n", "", 1},
      {"V 1 2 3 4\n", "", 1},
      {"V 1 2 3 4 -5\n", "V 1 2 3 4 -5 \n", 0},
      {"V 1 2 3 4 7 F.Cu,,B.Cu\n", "V 1 2 3 4 7 F.Cu,,B.Cu\n", 0},
      {"V 1 2 3 4 7 F.Cu,\n", "V 1 2 3 4 7 F.Cu\n", 0},
      {"  T\t1 2 3 4 5 F.Cu 42 trailing words\n", "T 1 2 3 4 5 F.Cu 42\n", 0},
      {"T 1 2 3 4 5 F.Cu 1", "T 1 2 3 4 5 F.Cu 1\n", 0},  // the last line needs no line feed
      {"T 1 2\nT 1 2 3 4 5 In1.Cu 1\nA 1\n", "T 1 2 3 4 5 In1.Cu 1\n", 2},
  };
  const Board base = BoardWithNets({"GND"});
  for (const Case& c : cases) {
    std::uint64_t skipped = 99;
    // The base holds no copper, so what OrderedCopper writes next is exactly what this text added.
    const Board laid = BoardFromCopper(base, c.text, &skipped);
    EXPECT_EQ(OrderedCopper(laid), c.laid) << c.text;
    EXPECT_EQ(skipped, c.skipped) << c.text;
  }
  // A net number the board lacks is kept with an empty name.
  const Board unknown = BoardFromCopper(base, "T 1 2 3 4 5 F.Cu 42\n");
  ASSERT_EQ(unknown.tracks.size(), 1u);
  // Keeping the number, even without a name, lets the copper be written out again with the same
  // net.
  EXPECT_EQ(unknown.tracks[0].net, 42);
  EXPECT_EQ(unknown.tracks[0].net_name, "");
}

}  // namespace
}  // namespace router::pipeline
