/*
 * Checks the plain-text description of congestion hotspots, mostly by comparing exact bytes. A
 * density map holds all gaps and refused searches, and a hotspot picks from them by index and adds
 * a box; the text joins these with the board's parts, net names and the placement rules.
 * HotspotPositions writes the first few hotspots of a list, HotspotPosition a single one with its
 * locks passed in. WorkedExample supplies the shared board and map, which the tests use as they
 * are or alter to reach one special case.
 */
#include "app/records/hotspot_positions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "congestion/congestion_boards.h"

namespace router::app {
namespace {

using routing::DensityMap;
using routing::Hotspot;
using routing::PadGap;
using routing::PlacementRules;
using routing::congestion_boards::BoardWith;
using routing::congestion_boards::OnePadPart;
using routing::congestion_boards::SquarePad;
using routing::fixtures::kMm;

// OnePadPart brings the first pad, so the loop adds pads 2 to `pads`, each 0.2 mm further along Y:
// pad 3 sits at 400,000 nm.
Footprint PartWithPads(std::string reference, std::string name, Point position, int pads) {
  Footprint part = OnePadPart(std::move(reference), position);
  part.name = std::move(name);
  for (int pad = 2; pad <= pads; ++pad) part.pads.push_back(SquarePad(std::to_string(pad), {0, (pad - 1) * 200000}, 0, 100000));
  return part;
}

// The layer is fixed to F.Cu, so the LAYERS line of the worked example names F.Cu alone although
// its map has two layers.
PadGap Gap(std::string first, std::string first_pad, std::string second, std::string second_pad, std::int64_t gap_nm,
           std::uint64_t traces) {
  PadGap gap;
  gap.first_reference = std::move(first);
  gap.first_pad_number = std::move(first_pad);
  gap.second_reference = std::move(second);
  gap.second_pad_number = std::move(second_pad);
  gap.layer = "F.Cu";
  gap.gap_nm = gap_nm;
  gap.traces = traces;
  return gap;
}

// A blocker is given either as a net number, looked up in the board's nets, or as a name with net
// 0; net 0 and no name means no blocker is known.
DensityMap::Refusal Refusal(std::int32_t net, std::string from, std::string to, std::int32_t blocking_net,
                            std::string blocking_name = "") {
  DensityMap::Refusal refusal;
  refusal.net_id = net;
  refusal.from = std::move(from);
  refusal.to = std::move(to);
  refusal.blocking_net = blocking_net;
  refusal.blocking_name = std::move(blocking_name);
  return refusal;
}

// The worked example: U1 locked in the board file, R1 free; GND blocked by
// VCC, SDA without a blocker.
struct Example {
  Board board;
  DensityMap map;
  Hotspot hotspot;
  PlacementRules rules;
};

Example WorkedExample() {
  Example example;
  Footprint u1 = PartWithPads("U1", "SOIC-8", {12'500'000, 22'000'000}, 8);
  u1.locked = true;
  Footprint r1 = PartWithPads("R1", "R_0603", {11'000'000, 21'000'000}, 2);
  r1.rotation = 90'000;
  // C3 lies at 40 mm, far outside the hotspot's box, so it gets no PART line even though an OPEN
  // line names its pad.
  example.board = BoardWith({u1, r1, PartWithPads("C3", "C_0603", {40 * kMm, 40 * kMm}, 2)});
  example.board.nets = {{0, ""}, {1, "GND"}, {2, "VCC"}, {3, "SDA"}};
  example.map.layers = {"F.Cu", "B.Cu"};
  // The U9 gap at index 0 is left out of tight_gaps below, so it must not show up in the text; it
  // would if indices were ignored.
  example.map.gaps = {Gap("U9", "1", "U9", "2", 1, 0), Gap("U1", "3", "U1", "4", 150'000, 0),
                      Gap("R1", "1", "U1", "5", 400'000, 1)};
  // The first and third refusals have the same net and ends and name VCC once by number and once
  // by text, so they must merge into one OPEN line.
  example.map.refusals = {Refusal(1, "U1:4", "C3:2", 2), Refusal(3, "U1:5", "R1:1", 0),
                          Refusal(1, "U1:4", "C3:2", 0, "VCC")};
  example.hotspot.box = Bounds{10'000'000, 20'500'000, 14'200'000, 24'000'000, true};
  example.hotspot.tight_gaps = {1, 2};
  example.hotspot.refusals = {0, 1, 2};
  example.hotspot.open_connections = 2;
  example.hotspot.closed_gaps = 1;
  example.rules.nudge = true;
  example.rules.rotate = true;
  return example;
}

TEST(HotspotPositions, TheWorkedExampleByteForByte) {
  const Example e = WorkedExample();
  // The two empty hotspots are there for the total: with a top of 1 only the first is written, but
  // its heading says "1 of 3".
  const std::vector<Hotspot> hotspots = {e.hotspot, Hotspot{}, Hotspot{}};
  EXPECT_EQ(HotspotPositions(e.board, e.map, hotspots, e.rules, 1, "demo.kicad_pcb"),
            "; hotspot 1 of 3 on demo.kicad_pcb\n"
            "; 2 open connections, 1 closed gaps, 2 tight gaps, 2 parts\n"
            "BOX X10 Y20.5 TO X14.2 Y24\n"
            "LAYERS F.Cu\n"
            "GAP U1:3 U1:4 F.Cu room 0.15 traces 0\n"
            "GAP R1:1 U1:5 F.Cu room 0.4 traces 1\n"
            "PART R1 R_0603 X11 Y21 A90 F.Cu pads 2 moves nudge rotate\n"
            "PART U1 SOIC-8 X12.5 Y22 A0 F.Cu pads 8 locked kicad moves none\n"
            "OPEN GND U1:4 C3:2 blocked VCC\n"
            "OPEN SDA U1:5 R1:1\n");
}

TEST(HotspotPositions, CountsTopAndSeparators) {
  const Example e = WorkedExample();
  EXPECT_EQ(HotspotPositions(e.board, e.map, {}, e.rules, 5, "board.kicad_pcb"),
            "; no hotspot on board.kicad_pcb: no search was turned back\n");
  const std::vector<Hotspot> seven(7, Hotspot{});
  // A top of 0 gives an empty text, not the "no hotspot" line, which is kept for an empty list.
  EXPECT_EQ(HotspotPositions(e.board, e.map, seven, e.rules, 0, "b"), "");
  const std::string empty_hotspot =
      "; 0 open connections, 0 closed gaps, 0 tight gaps, 0 parts\nBOX X0 Y0 TO X0 Y0\nLAYERS none\n";
  // Two of seven are written with a blank line between them and none after the last; a top of 9
  // over one hotspot below writes just that one.
  EXPECT_EQ(HotspotPositions(e.board, e.map, seven, e.rules, 2, "b"),
            "; hotspot 1 of 7 on b\n" + empty_hotspot + "\n; hotspot 2 of 7 on b\n" + empty_hotspot);
  EXPECT_EQ(HotspotPositions(e.board, e.map, {Hotspot{}}, e.rules, 9, "b"), "; hotspot 1 of 1 on b\n" + empty_hotspot);
}

TEST(HotspotPosition, PartsByReferenceBytesWithTheirFreedom) {
  Footprint r10 = OnePadPart("R10", {3 * kMm, 3 * kMm});
  r10.locked = true;
  Board board = BoardWith({OnePadPart("U1", {kMm, kMm}), OnePadPart("R2", {2 * kMm, 2 * kMm}), r10,
                           OnePadPart("C1", {4 * kMm, 4 * kMm})});
  DensityMap map;
  Hotspot hotspot;
  hotspot.box = Bounds{0, 0, 3'500'000, 3'500'000, true};  // C1's pad edge touches the box
  PlacementRules rules;
  rules.swap = true;
  rules.reassign = true;
  // The groups overlap: R2 is in both, so its partners are the union without itself, C1, R10 and
  // U1. References sort by bytes, which puts R10 before R2.
  rules.equivalent_groups = {{"R2", "R10", "U1"}, {"R2", "C1", "R10"}};
  rules.swappable_pins = {{"R10", {"1", "2"}}};
  const std::string text =
      HotspotPosition(board, map, hotspot, rules, routing::FootprintLocks(board, rules), 1, 1, "b");
  // R10's lock takes away its own swap but not its reassignment, and the others still list it as a
  // partner.
  EXPECT_NE(text.find("PART C1 \"\" X4 Y4 A0 F.Cu pads 1 moves swap:R10,R2\n"
                      "PART R10 \"\" X3 Y3 A0 F.Cu pads 1 locked kicad moves reassign:1,2\n"
                      "PART R2 \"\" X2 Y2 A0 F.Cu pads 1 moves swap:C1,R10,U1\n"
                      "PART U1 \"\" X1 Y1 A0 F.Cu pads 1 moves swap:R10,R2\n"),
            std::string::npos)
      << text;
}

TEST(HotspotPosition, NamesThatNeedItAreQuotedAndEscaped) {
  Example e = WorkedExample();
  e.board.footprints[1].name = "R 0603";
  e.board.footprints[0].name = "";
  e.board.nets[3].name = "S\"DA";
  e.map.refusals[1].to = "R1:\\1";
  e.map.refusals[0].blocking_net = 7;  // a net the board lacks
  // The refusals that merged in the worked example now have different blockers, so their OPEN line
  // lists both, the quoted name ahead of net7 although net7's refusal comes first.
  e.map.refusals[2].blocking_name = "V;CC\nOPEN";
  const std::string text = HotspotPosition(e.board, e.map, e.hotspot, e.rules, {}, 1, 1, "demo.kicad_pcb");
  EXPECT_NE(text.find("PART R1 \"R 0603\" X11"), std::string::npos) << text;
  EXPECT_NE(text.find("PART U1 \"\" X12.5"), std::string::npos) << text;
  EXPECT_NE(text.find("OPEN GND U1:4 C3:2 blocked \"V;CC\\nOPEN\" net7\n"), std::string::npos) << text;
  // A backslash alone does not call for quotes and stays single; the quote inside S"DA does, and
  // is escaped.
  EXPECT_NE(text.find("OPEN \"S\\\"DA\" U1:5 R1:\\1\n"), std::string::npos) << text;
  // No name adds a line of its own, and a backslash inside quotes is doubled.
  e.map.refusals[1].to = "R1 \\1\n";
  const std::string quoted = HotspotPosition(e.board, e.map, e.hotspot, e.rules, {}, 1, 1, "demo.kicad_pcb");
  EXPECT_NE(quoted.find("OPEN \"S\\\"DA\" U1:5 \"R1 \\\\1\\n\"\n"), std::string::npos) << quoted;
  // Ten is the line count of the unaltered worked example, so the line breaks inside names have
  // added none.
  EXPECT_EQ(std::count(quoted.begin(), quoted.end(), '\n'), 10);
}

}  // namespace
}  // namespace router::app
