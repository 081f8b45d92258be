/*
 * Checks the helpers behind the Specctra report on small hand-made values: copper length in
 * nanometres, lines for open nets, the stages of a combined route and the reading of a whole file.
 * The tests share no state, and their expected numbers can be worked out by hand from the values
 * beside them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/verbs/specctra_report_lines.h"
#include "board_fixtures.h"

namespace router::app {
namespace {

using routing::fixtures::EmptyBoard;
using routing::fixtures::kMm;
using routing::fixtures::MakeTrack;
using routing::fixtures::Part;
using routing::fixtures::SmdPad;

TEST(SpecctraReportLines, MeasuresSegmentsAndArcs) {
  routing::RoutePreview route;
  // A via has no length of its own, so a route of one via measures 0.
  route.vias = {routing::RouteVia{{0, 0}, 600000, 300000, 1, 0, 1}};
  EXPECT_EQ(RouteLengthNm(route), 0);
  // The three points lie on a circle of radius 1000000 about the origin, so the half circle is pi
  // times 1000000, rounded to 3141593.
  route.arcs = {routing::RouteArc{{-1000000, 0}, {0, 1000000}, {1000000, 0}, 0, 100, 1}};
  EXPECT_EQ(RouteLengthNm(route), 3141593);
  // The same half circle the other way round, and a collinear "arc".
  route.arcs = {routing::RouteArc{{1000000, 0}, {0, 1000000}, {-1000000, 0}, 0, 100, 1},
                routing::RouteArc{{0, 0}, {5, 0}, {10, 0}, 0, 100, 1}};
  // A 3-4-5 triangle gives 5. The collinear points above have no circle through them and count as
  // the straight 10 from start to end.
  route.segments = {routing::RouteSegment{{0, 0}, {3, 4}, 0, 100, 1}};
  EXPECT_EQ(RouteLengthNm(route), 3141593 + 10 + 5);
  // The same copper twice, one of them drawn backwards, is measured once;
  // on another layer it is more copper.
  route.arcs.clear();
  route.segments.push_back(routing::RouteSegment{{3, 4}, {0, 0}, 0, 100, 1});
  EXPECT_EQ(RouteLengthNm(route), 5);
  route.segments.push_back(routing::RouteSegment{{0, 0}, {3, 4}, 1, 100, 1});
  EXPECT_EQ(RouteLengthNm(route), 10);
}

TEST(SpecctraReportLines, OpenNetsCountWhatTheRouteJoined) {
  Board before = EmptyBoard(40 * kMm, 10 * kMm);
  before.nets[1].name = "GND";
  // Four pads of one net stand at x = 5, 15, 25 and 35 mm and need 3 connections. The two tracks
  // below join the first three pads, so J3 stays open.
  for (int i = 0; i < 4; ++i) {
    before.footprints.push_back(Part("J" + std::to_string(i), {(5 + 10 * i) * kMm, 5 * kMm}, {SmdPad(1)}));
  }
  Board routed = before;
  routed.tracks.push_back(MakeTrack({5 * kMm, 5 * kMm}, {15 * kMm, 5 * kMm}, "F.Cu", 1));
  routed.tracks.push_back(MakeTrack({15 * kMm, 5 * kMm}, {25 * kMm, 5 * kMm}, "F.Cu", 1));
  EXPECT_EQ(OpenNetLines(before, routed), std::vector<std::string>{"GND (2 of 3 connection(s) routed)"});
  EXPECT_TRUE(OpenNetLines(routed, routed).size() == 1);
}

TEST(SpecctraReportLines, StagesOfACompleteAndAnEmptyRoute) {
  pipeline::CombinedRoutingResult result;
  result.connections_wanted = 2;
  result.after_grid = 2;
  result.connections_final = 2;
  result.notes = {"a note"};
  // 1.25 is exact in binary, and its tie rounds to the even digit, which gives 1.2 and not 1.3.
  result.stage_seconds = {{"grid", 0.0}, {"shove", 1.25}};
  std::ostringstream out;
  ReportCombinedStages(out, result);
  EXPECT_EQ(out.str(),
            "combined_connections_wanted: 2\n"
            "combined_after_grid: 2\n"
            "combined_handed_over_nets: 0\n"
            "combined_hand_off_kept: no\n"
            "combined_connections_final: 2\n"
            "combined_note: a note\n"
            "combined_stage_seconds: grid 0.0\n"
            "combined_stage_seconds: shove 1.2\n");
  out << 0.5;
  EXPECT_EQ(out.str().substr(out.str().size() - 3), "0.5");

  pipeline::CombinedRoutingResult nothing;
  std::ostringstream empty;
  ReportCombinedStages(empty, nothing);
  // These zero counts are printed for an empty result, while the complete route above prints
  // neither line.
  EXPECT_NE(empty.str().find("combined_dead_terminals: 0\ncombined_certificates: 0\n"), std::string::npos);
}

TEST(SpecctraReportLines, AMissingAndAnEmptyFileReadAsNothing) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("quorvel-read-or-empty-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary).close();
  EXPECT_EQ(ReadFileOrEmpty(path), "");
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the read. The carriage return must come back unchanged.
  std::ofstream(path, std::ios::binary) << "a\r\nb";
  EXPECT_EQ(ReadFileOrEmpty(path), "a\r\nb");
  std::filesystem::remove(path);
  EXPECT_EQ(ReadFileOrEmpty(path), "");
}

}  // namespace
}  // namespace router::app
