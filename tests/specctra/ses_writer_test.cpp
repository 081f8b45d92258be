/*
 * Checks how loose segments are chained into paths and what session text a route gives, without
 * touching the disk. A candidate carries text, issues and ok separately: an arc or layer map that
 * cannot be stated gives no text, while an inexact value or a route that is not validated still
 * gives text with ok false. The comparison with kDemoSession fixes the format to the byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ses_fixtures.h"
#include "specctra/ses_chains.h"
#include "specctra/ses_writer.h"

namespace router::specctra {
namespace {

using test::DemoBoard;
using test::DemoContext;
using test::DemoRoute;
using test::Request;
using Pts = std::vector<Point>;

// Reduces each path to its points so that the cases compare plain lists, and checks on the way
// that layer and width are passed on unchanged.
std::vector<Pts> Chains(std::vector<std::pair<Point, Point>> segments, std::uint64_t& kept, std::uint64_t& dups) {
  std::vector<Pts> out;
  for (const WirePath& path : ChainSegments(std::move(segments), "F.Cu", 100, kept, dups)) {
    EXPECT_EQ(path.layer, "F.Cu");
    EXPECT_EQ(path.width_nm, 100);
    out.push_back(path.points);
  }
  return out;
}

TEST(SessionChains, WalksChainsBranchesAndLoopsInPointOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<Point, Point>> segments;
    std::vector<Pts> paths;
    std::uint64_t kept;
    std::uint64_t duplicates;
  };
  // Paths break where three segments meet: the tee gives three, and from (10, 0) the one to (10,
  // 10) comes before (20, 0) because x is compared first. The loop starts at its lowest point (0,
  // 0), goes to the lower neighbour (0, 10) and repeats the start, so four segments give five
  // points. A segment has no direction, so the reversed one is a duplicate; one of zero length is
  // neither kept nor a duplicate.
  const std::vector<Case> cases = {
      {"empty", {}, {}, 0, 0},
      {"corner", {{{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}}, {{{0, 0}, {10, 0}, {10, 10}}}, 2, 0},
      {"tee",
       {{{0, 0}, {10, 0}}, {{10, 0}, {20, 0}}, {{10, 0}, {10, 10}}},
       {{{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}, {{10, 0}, {20, 0}}},
       3,
       0},
      {"square loop",
       {{{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}, {{10, 10}, {0, 10}}, {{0, 10}, {0, 0}}},
       {{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}},
       4,
       0},
      {"reversed duplicate", {{{10, 0}, {0, 0}}, {{0, 0}, {10, 0}}}, {{{0, 0}, {10, 0}}}, 1, 1},
      {"zero length", {{{5, 5}, {5, 5}}, {{0, 0}, {10, 0}}}, {{{0, 0}, {10, 0}}}, 1, 0},
  };
  for (const Case& c : cases) {
    // The counters start above zero because ChainSegments adds to them and does not set them: the
    // corner case ends at 9 and 3.
    std::uint64_t kept = 7;
    std::uint64_t duplicates = 3;
    EXPECT_EQ(Chains(c.segments, kept, duplicates), c.paths) << c.name;
    EXPECT_EQ(kept, 7 + c.kept) << c.name;
    EXPECT_EQ(duplicates, 3 + c.duplicates) << c.name;
  }
}

TEST(SessionWriter, WritesTheWorkedExampleByteForByte) {
  const Board board = DemoBoard();
  const ImportContext context = DemoContext();
  const routing::RoutePreview route = DemoRoute();
  const SessionCandidate candidate = SessionWriter{}.Serialize(Request(board, context, route));
  EXPECT_TRUE(candidate.ok);
  EXPECT_TRUE(candidate.issues.empty());
  EXPECT_EQ(candidate.text, test::kDemoSession);
  EXPECT_EQ(candidate.bytes, 519u);
  EXPECT_EQ(std::count(candidate.text.begin(), candidate.text.end(), '\n'), 24);
  EXPECT_EQ(candidate.nets, 1u);
  EXPECT_EQ(candidate.wires, 2u);
  EXPECT_EQ(candidate.wire_points, 3u);
  EXPECT_EQ(candidate.segments, 2u);
  EXPECT_EQ(candidate.duplicate_segments, 0u);
  EXPECT_EQ(candidate.arcs, 1u);
  EXPECT_EQ(candidate.vias, 1u);
}

TEST(SessionWriter, RefusesArcsItCannotStateAndTooFewLayersWithoutText) {
  const Board board = DemoBoard();
  const ImportContext context = DemoContext();
  // A half circle and a major arc about (0, 0).
  for (const routing::RouteArc& arc : {routing::RouteArc{{-1000, 0}, {0, 1000}, {1000, 0}, 0, 100, 1},
                                       routing::RouteArc{{0, 1000}, {0, -1000}, {1000, 0}, 0, 100, 1}}) {
    routing::RoutePreview route;
    route.arcs = {arc};
    const SessionCandidate candidate = SessionWriter{}.Serialize(Request(board, context, route));
    // A qarc gives two ends and a centre, with no middle point. With ends (-1000, 0) and (1000, 0)
    // either half would fit; the second arc runs three quarters of the circle, past (0, -1000),
    // and its ends would suggest the short quarter.
    EXPECT_EQ(candidate.issues, std::vector<std::string>{"SES_ENC_ARC_UNSUPPORTED"});
    EXPECT_TRUE(candidate.text.empty());
    EXPECT_FALSE(candidate.ok);
  }
  ImportContext one_layer = context;
  one_layer.layer_map.resize(1);
  const routing::RoutePreview empty;
  const SessionCandidate candidate = SessionWriter{}.Serialize(Request(board, one_layer, empty));
  EXPECT_EQ(candidate.issues, std::vector<std::string>{"SES_ENC_LAYER_MAP"});
  EXPECT_TRUE(candidate.text.empty());
}

TEST(SessionWriter, InexactValuesAreLeftOutAndRaisedOnce) {
  const Board board = DemoBoard();
  const ImportContext context = DemoContext();
  routing::RoutePreview route;
  route.segments = {routing::RouteSegment{{0, 0}, {1000, 0}, 0, 250001, 1},
                    routing::RouteSegment{{0, 5000}, {1000, 5000}, 0, 250001, 1},
                    routing::RouteSegment{{0, 0}, {0, 1000}, 1, 200000, 1}};
  const SessionCandidate candidate = SessionWriter{}.Serialize(Request(board, context, route));
  // 250001 is no multiple of 100 nm, so both segments of that width are left out and not rounded
  // to 2500, and the issue is listed once for the two.
  EXPECT_EQ(candidate.issues, std::vector<std::string>{"SES_ENC_INEXACT_COORDINATE"});
  EXPECT_FALSE(candidate.ok);
  EXPECT_EQ(candidate.wires, 1u);
  EXPECT_EQ(candidate.text.find("2500"), std::string::npos);
  EXPECT_NE(candidate.text.find("(wire (path B.Cu 2000  0 0  0 -10))"), std::string::npos);
}

TEST(SessionWriter, OrdersNetsByNameAndQuotesNamesThatNeedIt) {
  Board board = DemoBoard();
  board.nets = {Net{0, ""}, Net{1, "VCC"}, Net{2, "GND"}, Net{3, "a b"}, Net{4, "x-y"}, Net{5, "p:q"},
                Net{6, "/bus.0"}};
  ImportContext context = DemoContext();
  context.design = "";
  routing::RoutePreview route;
  for (std::int32_t net = 1; net <= 6; ++net) {
    route.segments.push_back(routing::RouteSegment{{0, 0}, {1000, -500000}, 0, 1000, net});
  }
  const SessionCandidate candidate = SessionWriter{}.Serialize(Request(board, context, route));
  ASSERT_TRUE(candidate.ok) << candidate.issues.size();
  const std::string& text = candidate.text;
  EXPECT_EQ(text.rfind("(session \"\"\n", 0), 0u);
  // The order is that of the bare names by byte, not of the written text, where a leading quote
  // would put the quoted names before /bus.0. A space, a colon and a hyphen call for quotes; a
  // slash and a dot do not.
  const std::vector<std::string> heads = {"(net /bus.0", "(net GND", "(net VCC", "(net \"a b\"", "(net \"p:q\"",
                                          "(net \"x-y\""};
  std::size_t previous = 0;
  for (const std::string& head : heads) {
    std::size_t at = text.find(head + "\n");
    ASSERT_NE(at, std::string::npos) << head;
    EXPECT_GT(at, previous) << head;
    previous = at;
  }
  // y = -500000 nm is 5000 steps up.
  EXPECT_NE(text.find("(wire (path F.Cu 10  0 0  10 5000))"), std::string::npos);
}

TEST(SessionWriter, ZeroLengthSegmentsAreDroppedNotRefused) {
  const Board board = DemoBoard();
  const ImportContext context = DemoContext();
  routing::RoutePreview route = DemoRoute();
  // The point and the width are exact in steps of 100 nm, so only the missing length can be the
  // reason to drop it.
  route.segments.push_back(routing::RouteSegment{{300, 300}, {300, 300}, 0, 250000, 1});
  const SessionCandidate candidate = SessionWriter{}.Serialize(Request(board, context, route));
  EXPECT_TRUE(candidate.ok);
  EXPECT_TRUE(candidate.issues.empty());
  EXPECT_EQ(candidate.text, test::kDemoSession);
}

TEST(SessionWriter, IncompleteAndUnvalidatedRoutesCarryTheirIssues) {
  const Board board = DemoBoard();
  const ImportContext context = DemoContext();
  const routing::RoutePreview route = DemoRoute();
  SessionWriteRequest request = Request(board, context, route);
  request.complete = false;
  request.allow_incomplete = true;
  SessionCandidate candidate = SessionWriter{}.Serialize(request);
  EXPECT_TRUE(candidate.ok);
  EXPECT_EQ(candidate.issues, std::vector<std::string>{"ROUTE_INCOMPLETE"});
  request.independently_valid = false;
  candidate = SessionWriter{}.Serialize(request);
  EXPECT_FALSE(candidate.ok);
  // The text is there although ok is false, so a caller has to go by ok and not by whether text is
  // empty.
  EXPECT_EQ(candidate.text, test::kDemoSession);
}

// The magnitude of INT64_MIN is one more than INT64_MAX, so negating the value as a signed integer
// would overflow.
TEST(SessionWriter, AppendsEveryIntegerExactly) {
  for (const auto& [value, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "0"}, {-5, "-5"}, {120, "120"}, {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}}) {
    std::string out;
    AppendInteger(out, value);
    EXPECT_EQ(out, text);
  }
}

}  // namespace
}  // namespace router::specctra
