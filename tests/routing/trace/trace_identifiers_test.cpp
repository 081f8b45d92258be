/*
 * Fixes the exact texts of the identifiers used in traces, from the decimal and digest helpers up
 * to the composed ids. Those ids join numbers, names and content digests with fixed separators, so
 * a change to a helper alters the ids built on it.
 */
#include "routing/trace/trace_identifiers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/fnv1a.h"

namespace router::routing {
namespace {

TEST(IdentifierDecimal, WritesSignedValuesInFullIncludingTheExtremes) {
  EXPECT_EQ(Decimal(0), "0");
  EXPECT_EQ(Decimal(-7), "-7");
  // The magnitude of this value does not fit the signed type, so code that negates first and then
  // prints would overflow.
  EXPECT_EQ(Decimal(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Decimal(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
}

TEST(ContentDigest, IsTheSharedFnvHashAsSixteenLowerCaseDigits) {
  EXPECT_EQ(ContentDigest(""), "cbf29ce484222325");
  // Known FNV-1a 64 value of "a": a digest that skipped a byte or used
  // FNV-1 (multiply before XOR) would differ.
  EXPECT_EQ(ContentDigest("a"), "af63dc4c8601ec8c");
  // Embedded NUL bytes are part of the text, not its end.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(ContentDigest(with_nul), Hex16(Fnv1a64(with_nul)));
  EXPECT_NE(ContentDigest(with_nul), ContentDigest("a"));
}

TEST(TraceIdentifiers, BuildTheirTextsPieceByPiece) {
  const RoutingStackup two_layers;  // F.Cu, B.Cu
  constexpr std::uint64_t kMaxUnsigned = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string built;
    std::string expected;
  };
  // Numbers outside a known range keep their text: layer 5 of a two-layer stackup gives "5:" with
  // an empty name. Partition edges put the smaller end first, so (9, 4) and (4, 9) both give
  // "pedge:4-9". The largest unsigned values guard against a detour through a signed type, which
  // would print -1.
  const Case cases[] = {
      {TraceNetId(12), "net:12"},
      {TraceNetId(-1), "net:-1"},
      {TraceNetId(std::numeric_limits<std::int32_t>::min()), "net:-2147483648"},
      {TraceBranchId(3, 0), "net:3/edge:0"},
      {TraceBranchId(3, kMaxUnsigned), "net:3/edge:18446744073709551615"},
      {TraceLayerId(two_layers, 1), "1:B.Cu"},
      {TraceLayerId(two_layers, 5), "5:"},
      {TraceLayerId(RoutingStackup({}, {}), 255), "255:"},
      {TraceCandidateId(TraceStage::GridSearch, 7), "grid_search/candidate:7"},
      {TraceCandidateId(static_cast<TraceStage>(19), 1), "run/candidate:1"},
      {TraceTerminalId(5, "U1", "A3"), "net:5/U1.A3"},
      {TraceTerminalId(5, "", ""), "net:5/."},
      {TraceSectionId(5, 2, 9, ""), "net:5/section:2-9:cbf29ce484222325"},
      {TraceSectionId(5, 2, 9, "a"), "net:5/section:2-9:af63dc4c8601ec8c"},
      {TraceSearchStateId(Point{-100, 250}, 0, 4), "state:-100,250@0#4"},
      {TraceSearchStateId(Point{std::numeric_limits<std::int64_t>::min(), 0}, 200, kMaxUnsigned),
       "state:-9223372036854775808,0@200#18446744073709551615"},
      {TracePreviewObjectId(3, 1, ""), "r3#1:cbf29ce484222325"},
      {TracePartitionEdgeId(9, 4), "pedge:4-9"},
      {TracePartitionEdgeId(4, 9), "pedge:4-9"},
      {TracePartitionEdgeId(kMaxUnsigned, 0), "pedge:0-18446744073709551615"},
      {TraceRuleId("maximum_vias", ""), "rule:maximum_vias"},
      {TraceRuleId("clearance", "net:3"), "rule:clearance/net:3"},
      {TraceObstacleOrdinalId("keepout", 0), "keepout#0"},
      {TraceTransitionId("state:0,0@0#1", "step", 2), "state:0,0@0#1->step#2"},
      // Argument texts pass through untouched, separators and blanks included.
      {TraceObstacleOrdinalId("a #b\n", 1), "a #b\n#1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.built, c.expected);
  }
}

}  // namespace
}  // namespace router::routing
