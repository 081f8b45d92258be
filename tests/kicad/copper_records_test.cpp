/*
 * Checks the text routed copper takes in a KiCad board, from single values up to a whole block of
 * records. Lengths, quoting and net spelling are pinned first, then a record body with its
 * identifier, and last CopperRecords, whose expected block is built from hand-written bodies
 * passed through CompleteRecord. The board's version steers two choices: whether a net is spelled
 * by name or by number, and whether the identifier's key is uuid or tstamp.
 */
#include "kicad/copper_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

namespace router::kicad {
namespace {

using routing::RouteArc;
using routing::RoutePreview;
using routing::RouteSegment;
using routing::RouteVia;
using routing::RoutingStackup;

// Net 7 is named "12" while net 12 is named VCC, so a spelling that confuses names with numbers
// shows up.
Board BoardWithNets(std::int32_t version) {
  Board board;
  board.version = version;
  board.nets = {Net{0, ""}, Net{5, "GND"}, Net{12, "VCC"}, Net{7, "12"}, Net{8, "a\"b\\c"}};
  return board;
}

TEST(FormatMillimetres, ExactWithoutTrailingZeros) {
  struct Case {
    std::int64_t nm;
    const char* text;
  };
  // The fraction has six digits before trailing zeros are dropped: 1010000 splits into 1 and
  // 010000, giving 1.01. With -250000 the whole part is zero, so the sign can't come from it, and
  // the int64 minimum has no positive counterpart to negate into.
  const Case cases[] = {
      {0, "0"},
      {250000, "0.25"},
      {1000000, "1"},
      {1010000, "1.01"},
      {-1500000, "-1.5"},
      {-250000, "-0.25"},
      {-500000, "-0.5"},
      {1, "0.000001"},
      {-1, "-0.000001"},
      {123456789, "123.456789"},
      {100000000, "100"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854.775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854.775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatMillimetres(c.nm), c.text) << c.nm;
}

TEST(Quoted, EscapesQuotesBackslashesAndLineBreaks) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"GND", R"("GND")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      // A raw line break would split the record across lines.
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\xC2\xB5V/+", "\"\xC2\xB5V/+\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.text), c.quoted) << c.text;
}

TEST(NetSpelling, NamesInNameOnlyFormatsNumbersBefore) {
  struct Case {
    std::int32_t version;
    std::int32_t net;
    const char* spelling;
  };
  // The first two rows bracket the switch to names: 20259999 still writes numbers, 20260101 writes
  // names.
  const Case cases[] = {
      {20260101, 5, R"("GND")"},
      {20259999, 5, "5"},
      {20211014, 12, "12"},
      {0, -3, "-3"},
      {20260101, 0, R"("")"},
      // A net called "12" stays a name; it must not read back as net 12.
      {20260101, 7, R"("12")"},
      {20260101, 8, R"("a\"b\\c")"},
      // An unknown number is never written bare where numbers mean names.
      {20260101, 99, R"("")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetSpelling(BoardWithNets(c.version), c.net), c.spelling) << c.version << " " << c.net;
  }
  // No net is declared here, so net 0 must get the empty name without an entry to look up.
  Board without_net_zero;
  without_net_zero.version = 20260101;
  EXPECT_EQ(NetSpelling(without_net_zero, 0), R"("")");
}

TEST(RecordUuid, WorkedExampleAndVersionFourShape) {
  const Board board = BoardWithNets(20260101);
  const std::string body =
      SegmentBody(board, RouteSegment{{10000000, 20500000}, {15000000, 20500000}, 0, 250000, 5}, RoutingStackup());
  // The body leaves its outer parenthesis open; CompleteRecord appends the identifier and then
  // closes it.
  EXPECT_EQ(body, R"((segment (start 10 20.5) (end 15 20.5) (width 0.25) (layer "F.Cu") (net "GND"))");
  EXPECT_EQ(RecordUuid("segment", 3, body), "03000417-2804-4697-95cf-530dd3042d46");
  EXPECT_EQ(CompleteRecord("segment", 3, body, "uuid"), body + R"( (uuid "03000417-2804-4697-95cf-530dd3042d46")))");

  std::set<std::string> seen;
  // The body is the same for all 128 identifiers, so kind and ordinal alone must keep them apart.
  for (std::uint64_t ordinal = 0; ordinal < 64; ++ordinal) {
    for (const char* kind : {"segment", "via"}) {
      const std::string uuid = RecordUuid(kind, ordinal, body);
      // The length must hold before the indexing below: in the 8-4-4-4-12 layout, index 14 is the
      // version digit and index 19 the variant digit.
      ASSERT_EQ(uuid.size(), 36u);
      EXPECT_EQ(uuid[14], '4');
      EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
      EXPECT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
    }
  }
}

TEST(CopperRecords, LinesInKindOrderWithOneOrdinalAcrossKinds) {
  const Board board = BoardWithNets(20211014);
  const RoutingStackup stackup({"F.Cu", "In1.Cu", "B.Cu"}, {});
  RoutePreview preview;
  preview.vias.push_back(RouteVia{{-500000, 0}, 800000, 400000, 12, 2, 2});
  preview.arcs.push_back(RouteArc{{0, 0}, {1000000, 1000000}, {2000000, 0}, 1, 200000, 5});
  preview.segments.push_back(RouteSegment{{0, 0}, {1000000, 0}, 0, 250000, 5});
  // An exact duplicate is written again, not merged; its body is equal, so only ordinal 1 gives it
  // a different identifier.
  preview.segments.push_back(RouteSegment{{0, 0}, {1000000, 0}, 0, 250000, 5});
  // Layer 9 lies past the three-layer stackup, which gives an empty layer name and still a record.
  preview.segments.push_back(RouteSegment{{0, 0}, {1, 0}, 9, 250000, 0});

  const std::string segment = R"((segment (start 0 0) (end 1 0) (width 0.25) (layer "F.Cu") (net 5))";
  const std::string past_stackup = R"((segment (start 0 0) (end 0.000001 0) (width 0.25) (layer "") (net 0))";
  const std::string arc = R"((arc (start 0 0) (mid 1 1) (end 2 0) (width 0.2) (layer "In1.Cu") (net 5))";
  const std::string via = R"((via (at -0.5 0) (size 0.8) (drill 0.4) (layers "B.Cu" "B.Cu") (net 12))";
  // Files older than KiCad 8's format carry the identifier as tstamp.
  const std::string expected = "\t" + CompleteRecord("segment", 0, segment, "tstamp") + "\n" +  //
                               "\t" + CompleteRecord("segment", 1, segment, "tstamp") + "\n" +  //
                               "\t" + CompleteRecord("segment", 2, past_stackup, "tstamp") + "\n" + "\t" +
                               CompleteRecord("arc", 3, arc, "tstamp") + "\n" +  //
                               "\t" + CompleteRecord("via", 4, via, "tstamp") + "\n";
  const std::string block = CopperRecords(board, preview, stackup, "\t");
  EXPECT_EQ(block, expected);
  EXPECT_EQ(CopperRecords(board, preview, stackup, "\t"), block);  // byte-identical on a second run
  EXPECT_NE(RecordUuid("segment", 0, segment), RecordUuid("segment", 1, segment));

  EXPECT_NE(CopperRecords(BoardWithNets(20260101), preview, stackup, "  ").find(" (uuid \""), std::string::npos);
}

}  // namespace
}  // namespace router::kicad
