/*
 * Builds boards in memory and compares the text ZoneRecords writes for their zones with the
 * expected records. MarkedZone supplies a valid zone that is due for writing, and each test
 * changes only what it is about. The board's version decides how nets are written and whether the
 * identifier is a `uuid` or a `tstamp`. One test also reads a record back with ParseZone, to show
 * that outline and holes survive the round trip.
 */
#include "kicad/zone_records.h"

#include <gtest/gtest.h>

#include <string>

#include "kicad/copper_records.h"
#include "kicad/kicad_reader.h"

namespace router::kicad {
namespace {

Zone MarkedZone(std::string net, std::vector<std::string> layers) {
  Zone zone;
  zone.net_name = std::move(net);
  zone.layers = std::move(layers);
  // A triangle, the smallest outline that still gives a record. Coordinates are a million times
  // finer than the written unit, so 10000000 appears as 10 in the expected texts.
  zone.outline = {{0, 0}, {10000000, 0}, {0, 10000000}};
  zone.emit = true;
  return zone;
}

TEST(ZoneRecords, BoardAsReadWritesNoZones) {
  Board board;
  board.version = 20260101;
  Zone unmarked = MarkedZone("GND", {"F.Cu"});
  // The zone is otherwise complete, so `emit` alone keeps it out of the output.
  unmarked.emit = false;
  board.zones.push_back(unmarked);
  EXPECT_EQ(ZoneRecords(board, "  "), "");
}

TEST(ZoneRecords, WritesMarkedZonesWithOrdinalsAmongWrittenOnes) {
  Board board;
  board.version = 20260101;

  Zone too_small = MarkedZone("GND", {"F.Cu"});
  // Two points enclose no area, so the zone is skipped although it is marked. It uses up no
  // ordinal either: the keepout after it is expected as record 0.
  too_small.outline.pop_back();
  board.zones.push_back(too_small);

  Zone keepout = MarkedZone("GND", {"F.Cu"});
  keepout.no_tracks = true;
  board.zones.push_back(keepout);

  Zone two_layers = MarkedZone("a\"b", {"F.Cu", "B.Cu"});
  two_layers.no_vias = true;
  // Fills and `fill_layers` are matched by index. The first fill gets B.Cu, the second has an
  // empty layer name and the third has no entry at all, so the last two are written without a
  // layer. A fill without points still gives an empty `(pts)`.
  two_layers.fills = {{{1, 2}, {3, 4}, {5, 6}}, {}, {{7, 8}}};
  two_layers.fill_layers = {"B.Cu", ""};
  board.zones.push_back(two_layers);

  Zone no_layers = MarkedZone("", {});
  board.zones.push_back(no_layers);

  const std::string first =
      R"((zone (net "GND") (layer "F.Cu") (keepout (tracks not_allowed) (vias allowed) (copperpour allowed)))"
      R"( (polygon (pts (xy 0 0) (xy 10 0) (xy 0 10))))";
  const std::string second =
      R"((zone (net "a\"b") (layers "F.Cu" "B.Cu") (keepout (tracks allowed) (vias not_allowed) (copperpour allowed)))"
      R"( (polygon (pts (xy 0 0) (xy 10 0) (xy 0 10))))"
      R"( (filled_polygon (layer "B.Cu") (pts (xy 0.000001 0.000002) (xy 0.000003 0.000004) (xy 0.000005 0.000006))))"
      R"( (filled_polygon (pts)))"
      R"( (filled_polygon (pts (xy 0.000007 0.000008))))";
  const std::string third = R"((zone (net "") (polygon (pts (xy 0 0) (xy 10 0) (xy 0 10))))";
  // CompleteRecord builds the expected lines from kind, ordinal, body and identifier name, so the
  // test fixes those inputs and not the identifier text itself.
  EXPECT_EQ(ZoneRecords(board, "\t"), "\t" + CompleteRecord("zone", 0, first, "uuid") + "\n" +  //
                                          "\t" + CompleteRecord("zone", 1, second, "uuid") + "\n" + "\t" +
                                          CompleteRecord("zone", 2, third, "uuid") + "\n");
}

TEST(ZoneRecords, HolesAreWrittenAsFurtherPolygonsAndReadBackAsHoles) {
  Board board;
  board.version = 20260101;
  Zone zone = MarkedZone("GND", {"F.Cu"});
  zone.outline = {{0, 0}, {10000000, 0}, {10000000, 10000000}, {0, 10000000}};
  zone.holes = {{{1000000, 1000000}, {2000000, 1000000}, {2000000, 2000000}}, {{5000000, 5000000}}};
  zone.no_tracks = true;
  board.zones.push_back(zone);
  // With a single zone the output is one record, which ParseSExpression accepts below as a
  // complete document with one root.
  const std::string records = ZoneRecords(board, "");
  EXPECT_NE(records.find(R"( (polygon (pts (xy 1 1) (xy 2 1) (xy 2 2))))"), std::string::npos) << records;

  const Zone read = ParseZone(ParseSExpression(records));
  EXPECT_EQ(read.outline, zone.outline);
  EXPECT_EQ(read.holes, (std::vector<std::vector<Point>>{zone.holes[0]}));  // a one-point hole cuts nothing
}

TEST(ZoneRecords, NumberedNetFormatsGetTheNumberAndTheName) {
  Board board;
  board.version = 20211014;
  // The first zone carries only the name GND, and its number 4 is looked up in this table. NC is
  // missing from the table, so that record falls back on the zone's own `net`, 9.
  board.nets = {Net{0, ""}, Net{4, "GND"}};
  board.zones.push_back(MarkedZone("GND", {"B.Cu"}));
  Zone unknown = MarkedZone("NC", {"B.Cu"});
  unknown.net = 9;
  board.zones.push_back(unknown);
  const std::string polygon = R"( (layer "B.Cu") (polygon (pts (xy 0 0) (xy 10 0) (xy 0 10))))";
  EXPECT_EQ(ZoneRecords(board, "  "),
            "  " + CompleteRecord("zone", 0, R"((zone (net 4) (net_name "GND"))" + polygon, "tstamp") + "\n" + "  " +
                CompleteRecord("zone", 1, R"((zone (net 9) (net_name "NC"))" + polygon, "tstamp") + "\n");
}

}  // namespace
}  // namespace router::kicad
