/*
 * Checks how AssignNetIds gives numbers to nets that boards know only by name. Each test fills a
 * Board by hand, runs it, then compares the net list and the numbers written back to pads, tracks,
 * vias and zones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kicad/kicad_reader.h"

namespace router::kicad {
namespace {

// Keeps the board's own order, since the order of the list is part of what is tested.
std::vector<std::pair<std::int32_t, std::string>> NetList(const Board& board) {
  std::vector<std::pair<std::int32_t, std::string>> list;
  for (const Net& net : board.nets) {
    list.emplace_back(net.number, net.name);
  }
  return list;
}

// A number of 0 means the item has a name but no number yet.
Track TrackOn(std::string name, std::int32_t number = 0) {
  Track track;
  track.net = number;
  track.net_name = std::move(name);
  return track;
}

TEST(NetNumbering, NamesWithoutNumbersTakeFreeNumbersInByteOrder) {
  Board board;
  board.footprints.push_back(Footprint{});
  board.footprints[0].pads.resize(2);
  board.footprints[0].pads[0].net_name = "VCC";
  board.footprints[0].pads[1].net_name = "GND";
  board.tracks.push_back(TrackOn("/SDA"));
  board.vias.push_back(Via{});
  board.vias[0].net_name = "GND";
  AssignNetIds(board);
  // Bytes order the names: / is 0x2F, G is 0x47 and V is 0x56. GND, used by a pad and a via, is
  // listed once.
  EXPECT_EQ(NetList(board), (decltype(NetList(board)){{1, "/SDA"}, {2, "GND"}, {3, "VCC"}}));
  EXPECT_EQ(board.footprints[0].pads[0].net, 3);
  EXPECT_EQ(board.footprints[0].pads[1].net, 2);
  EXPECT_EQ(board.tracks[0].net, 1);
  EXPECT_EQ(board.vias[0].net, 2);

  Board order;
  // Upper case sorts before lower case, so Z precedes a, and a name precedes its own extensions.
  for (const char* name : {"a", "Z", "GND2", "GND"}) {
    order.tracks.push_back(TrackOn(name));
  }
  AssignNetIds(order);
  EXPECT_EQ(NetList(order), (decltype(NetList(order)){{1, "GND"}, {2, "GND2"}, {3, "Z"}, {4, "a"}}));
}

TEST(NetNumbering, KnownNumbersAreKeptAndSkipped) {
  Board board;
  board.nets = {{0, ""}, {3, "VCC"}, {1, "GND"}, {0, "LOOSE"}, {4, "DUP"}, {7, "DUP"}};
  board.tracks = {TrackOn("SIG"), TrackOn("DUP"), TrackOn("GND", 5), TrackOn(""), TrackOn("LOOSE"),
                  TrackOn("ONLY_NUMBERED", 9)};
  Zone zone;
  // All digits but still a name, so it receives the free number 2 and not 12.
  zone.net_name = "12";
  board.zones.push_back(zone);
  AssignNetIds(board);
  // Unnumbered entries keep their place among the zeros; new names fill 2, 5, 6, 8.
  EXPECT_EQ(NetList(board), (decltype(NetList(board)){{0, ""},
                                                      {0, "LOOSE"},
                                                      {1, "GND"},
                                                      {2, "12"},
                                                      {3, "VCC"},
                                                      {4, "DUP"},
                                                      {5, "LOOSE"},
                                                      {6, "ONLY_NUMBERED"},
                                                      {7, "DUP"},
                                                      {8, "SIG"}}));
  EXPECT_EQ(board.tracks[0].net, 8);
  EXPECT_EQ(board.tracks[1].net, 7);  // the later entry of a twice-listed name wins
  EXPECT_EQ(board.tracks[2].net, 5);  // an item's own number is kept
  // An empty name means no net and stays at 0.
  EXPECT_EQ(board.tracks[3].net, 0);
  EXPECT_EQ(board.tracks[4].net, 5);
  // The track keeps 9 although its name was listed under 6.
  EXPECT_EQ(board.tracks[5].net, 9);
  EXPECT_EQ(board.zones[0].net, 2);
}

}  // namespace
}  // namespace router::kicad
