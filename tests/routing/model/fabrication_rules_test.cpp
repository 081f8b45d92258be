/*
 * Checks the report that compares a routing run with the minimums of a board manufacturer's
 * process. Findings come from the configuration's defaults, from net and area rules, from copper
 * already on the board and from the distance between drilled holes. A minimum of 0 means that the
 * process sets none, and the report then lists that check as unchecked or, for some rules, says
 * nothing. Messages are compared word for word, with lengths in nanometres in the data and in
 * millimetres in the text.
 */
#include "routing/model/fabrication_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace router::routing {
namespace {

// The reference points into the preset table, which stays the same object between calls, so it
// outlives this function.
const FabricationRules& Jlc2() {
  const FabricationRules* rules = FabricationPresetNamed("JLCPCB 1-2 layer");
  EXPECT_NE(rules, nullptr);
  return *rules;
}

// A drill of 0 makes a via that has no hole to measure.
Via DrilledVia(std::int64_t x, std::int64_t y, std::int64_t diameter, std::int64_t drill) {
  Via via;
  via.position = {x, y};
  via.diameter = diameter;
  via.drill = drill;
  return via;
}

// The position is relative to the footprint; the check has to add the footprint's own position
// before it measures against a via. A drill of 0 gives a pad without a hole.
Pad DrilledPad(const char* number, std::int64_t x, std::int64_t y, std::int64_t drill) {
  Pad pad;
  pad.number = number;
  pad.type = "thru_hole";
  pad.position = {x, y};
  pad.size = {drill * 2, drill * 2};
  pad.drill = drill;
  return pad;
}

TEST(FabricationRules, PresetsAreListedInOrderAndFoundIgnoringCase) {
  const std::vector<std::string> names = {"Manual",          "JLCPCB 1-2 layer", "JLCPCB 4-6 layer",
                                          "PCBWay standard", "OSH Park 2 layer", "Conservative"};
  const std::vector<FabricationRules>& presets = FabricationPresets();
  ASSERT_EQ(presets.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(presets[i].name, names[i]);
  // Lookups hand out pointers into this table, so it must be one lasting object and not a fresh
  // copy for each call.
  EXPECT_EQ(&FabricationPresets(), &presets);

  const FabricationRules* osh = FabricationPresetNamed("osh park 2 layer");
  ASSERT_NE(osh, nullptr);
  EXPECT_EQ(osh, &presets[4]);
  EXPECT_EQ(osh->minimum_track_width, 152400);
  EXPECT_EQ(osh->hole_to_hole, 381000);
  EXPECT_EQ(osh->note, "published standard process, read 2026-09-17");
  EXPECT_EQ(FabricationPresetNamed("CONSERVATIVE"), &presets[5]);
  EXPECT_EQ(FabricationPresetNamed("pcbWAY Standard"), &presets[3]);
  // Only case is forgiven. A prefix, a trailing space and the empty name all miss.
  for (const char* miss : {"", "osh park", "OSH Park 2 layer ", "JLCPCB"})
    EXPECT_EQ(FabricationPresetNamed(miss), nullptr) << '"' << miss << '"';

  // Any() tells whether at least one minimum is set. Manual sets none, and a single nanometre in
  // one field is enough to turn it true.
  EXPECT_FALSE(presets[0].Any());
  FabricationRules edge_only;
  edge_only.minimum_edge_clearance = 1;
  EXPECT_TRUE(edge_only.Any());
}

TEST(FabricationRules, ManualReportsOnlyTheNameAndEdgeOnlyListsFiveUnchecked) {
  Board board;
  // Two vias on the same spot with tiny rings, and a track 1 nm wide below, would breach almost
  // any process. Manual must stay silent about them and must not even list them as unchecked.
  board.vias = {DrilledVia(0, 0, 100, 50), DrilledVia(0, 0, 100, 50)};
  RoutingConfig thin;
  thin.trace_width = 1;
  const FabricationReport manual = CheckFabricationRules(board, thin, *FabricationPresetNamed("manual"));
  EXPECT_EQ(manual, (FabricationReport{"Manual", {}, {}}));

  FabricationRules edge_only;
  edge_only.name = "edge";
  // As soon as one minimum is set, the five that are still 0 are named as unchecked. Hole spacing
  // and edge clearance are not in that list.
  edge_only.minimum_edge_clearance = 500000;
  const FabricationReport report = CheckFabricationRules(board, thin, edge_only);
  EXPECT_EQ(report.name, "edge");
  EXPECT_TRUE(report.findings.empty());
  EXPECT_EQ(report.unchecked, (std::vector<std::string>{"the track width", "the clearance", "the via diameter",
                                                         "the via drill", "the via's annular ring"}));
}

TEST(FabricationRules, DefaultsBelowTheProcessGiveOneFindingEach) {
  RoutingConfig config;
  config.trace_width = 100000;
  const FabricationReport report = CheckFabricationRules(Board{}, config, Jlc2());
  EXPECT_EQ(report.name, "JLCPCB 1-2 layer");
  EXPECT_TRUE(report.unchecked.empty());
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0], (FabricationFinding{"FAB_TRACK_TOO_THIN",
                                                    "the track width is 0.100 mm; this process needs 0.127 mm",
                                                    100000, 127000}));

  // Starting from fresh defaults drops the thin track, so the ring is the only finding left.
  config = RoutingConfig{};
  // The ring is (450000 - 300000) / 2 = 75000 nm. The diameter and the drill each pass on their
  // own; only together do they leave too little copper.
  config.via_diameter = 450000;
  config.via_drill = 300000;
  const FabricationReport ring = CheckFabricationRules(Board{}, config, Jlc2());
  ASSERT_EQ(ring.findings.size(), 1u);
  EXPECT_EQ(ring.findings[0], (FabricationFinding{"FAB_ANNULAR_RING_TOO_THIN",
                                                  "the via's annular ring is 0.075 mm; this process needs 0.130 mm",
                                                  75000, 130000}));
}

TEST(FabricationRules, MinimumIsInclusiveAndLengthsAreCutToMicrometres) {
  struct Case {
    std::int64_t width;
    std::int64_t minimum;
    std::string message;  // empty: no finding
  };
  // A width equal to the minimum passes. Digits are cut, not rounded: 126999 would round to 0.127
  // and the message would claim that 0.127 falls short of 0.127. The sign survives even when the
  // digits are all zero. INT64_MIN has no positive counterpart in 64 bits, so its text cannot be
  // made by simply negating it.
  const Case cases[] = {
      {127000, 127000, ""},
      {126999, 127000, "the track width is 0.126 mm; this process needs 0.127 mm"},
      {90000, 127000, "the track width is 0.090 mm; this process needs 0.127 mm"},
      {12345678, 20000000, "the track width is 12.345 mm; this process needs 20.000 mm"},
      {-500, 1, "the track width is -0.000 mm; this process needs 0.000 mm"},
      {INT64_MIN, 1, "the track width is -9223372036854.775 mm; this process needs 0.000 mm"},
  };
  for (const Case& c : cases) {
    RoutingConfig config;
    config.trace_width = c.width;
    FabricationRules rules;
    // The other minimums stay 0, so the width is the only thing that can give a finding.
    rules.minimum_track_width = c.minimum;
    const FabricationReport report = CheckFabricationRules(Board{}, config, rules);
    if (c.message.empty()) {
      EXPECT_TRUE(report.findings.empty()) << c.width;
      continue;
    }
    ASSERT_EQ(report.findings.size(), 1u) << c.width;
    EXPECT_EQ(report.findings[0].code, "FAB_TRACK_TOO_THIN");
    EXPECT_EQ(report.findings[0].message, c.message);
    EXPECT_EQ(report.findings[0].actual, c.width);
  }
}

// The defaults pass JLCPCB 1-2 layer; each case adds one thinner source that
// the run would use or has used, and the check must see it (the first
// finding is the case's own; a small via may also breach later checks).
TEST(FabricationRules, ThinnerNetAreaOrLaidCopperIsFound) {
  struct Case {
    const char* label;
    std::function<void(Board&, RoutingConfig&)> change;
    std::string code;  // empty: no finding
    std::int64_t actual;
  };
  // Net rules are indexed by net number, so the list is grown to reach the net and the entries
  // before it stay at their defaults. The four values are width, clearance, via diameter and via
  // drill, and a 0 leaves that value to the configuration.
  const auto net_rule = [](RoutingConfig& config, std::int32_t net, NetRule rule) {
    config.net_rules.resize(static_cast<std::size_t>(net) + 1);
    config.net_rules[static_cast<std::size_t>(net)] = rule;
  };
  // The drill-only rule shows how a rule mixes with the defaults: a 700000 drill in the default
  // 800000 via leaves a ring of 50000. An area's via maximum counts too, because it can shrink
  // vias below the process minimum. The laid via is wide enough for its ring, so its drill alone
  // is at fault.
  const Case cases[] = {
      {"net class width", [&](Board&, RoutingConfig& c) { net_rule(c, 3, {100000, 0, 0, 0}); },
       "FAB_TRACK_TOO_THIN", 100000},
      {"net class clearance", [&](Board&, RoutingConfig& c) { net_rule(c, 1, {0, 90000, 0, 0}); },
       "FAB_CLEARANCE_TOO_SMALL", 90000},
      {"net class via", [&](Board&, RoutingConfig& c) { net_rule(c, 2, {0, 0, 400000, 250000}); },
       "FAB_VIA_TOO_SMALL", 400000},
      {"net class drill thins the default via's ring",
       [&](Board&, RoutingConfig& c) { net_rule(c, 2, {0, 0, 0, 700000}); }, "FAB_ANNULAR_RING_TOO_THIN", 50000},
      {"the rule of net 0 is never applied", [&](Board&, RoutingConfig& c) { net_rule(c, 0, {1, 1, 1, 1}); }, "",
       0},
      {"area track minimum",
       [](Board&, RoutingConfig& c) { c.area_rules.push_back({"bga", {}, std::nullopt, 80000, std::nullopt}); },
       "FAB_TRACK_TOO_THIN", 80000},
      {"area clearance",
       [](Board&, RoutingConfig& c) { c.area_rules.push_back({"bga", {}, 100000, std::nullopt, std::nullopt}); },
       "FAB_CLEARANCE_TOO_SMALL", 100000},
      {"area via maximum",
       [](Board&, RoutingConfig& c) { c.area_rules.push_back({"bga", {}, std::nullopt, std::nullopt, 400000}); },
       "FAB_VIA_TOO_SMALL", 400000},
      {"laid track",
       [](Board& b, RoutingConfig&) { b.tracks.push_back({{0, 0}, {1000000, 0}, 110000, "F.Cu", 1, ""}); },
       "FAB_TRACK_TOO_THIN", 110000},
      {"laid arc",
       [](Board& b, RoutingConfig&) { b.track_arcs.push_back({{0, 0}, {1, 1}, {2, 0}, 120000, "F.Cu", 1, ""}); },
       "FAB_TRACK_TOO_THIN", 120000},
      {"laid via drill", [](Board& b, RoutingConfig&) { b.vias.push_back(DrilledVia(0, 0, 800000, 200000)); },
       "FAB_DRILL_TOO_SMALL", 200000},
  };
  for (const Case& c : cases) {
    Board board;
    RoutingConfig config;
    c.change(board, config);
    const FabricationReport report = CheckFabricationRules(board, config, Jlc2());
    if (c.code.empty()) {
      EXPECT_TRUE(report.findings.empty()) << c.label;
      continue;
    }
    ASSERT_FALSE(report.findings.empty()) << c.label;
    EXPECT_EQ(report.findings[0].code, c.code) << c.label;
    EXPECT_EQ(report.findings[0].actual, c.actual) << c.label;
  }
}

TEST(FabricationRules, ClosestHolesAreNamedAndMeasuredEdgeToEdge) {
  // The same explanation ends every message about holes, so the cases below spell out only the
  // part that varies.
  const std::string tail =
      ". The router keeps hole-to-hole while routing only as far as the configuration's hole-spacing rules ask, "
      "so the finished board is measured here";
  FabricationRules rules;
  rules.name = "holes";
  rules.hole_to_hole = 500000;

  // As drawn, neighbouring holes are 1000000 - 300000 = 700000 nm apart, which passes. Pad 4 has
  // no drill and must never be named.
  Footprint header;
  header.reference = "J1";
  header.position = {5000000, 0};
  header.pads = {DrilledPad("1", 0, 0, 300000), DrilledPad("2", 1000000, 0, 300000),
                 DrilledPad("3", 2000000, 0, 300000), DrilledPad("4", 9000000, 0, 0)};

  struct Case {
    const char* label;
    Board board;
    std::string message;  // empty: no finding
    std::int64_t gap;
  };
  Board one_hole;
  // The second via lies 100 nm away but has no drill, so only one hole remains and there is no
  // pair to measure.
  one_hole.vias = {DrilledVia(0, 0, 600000, 300000), DrilledVia(0, 100, 600000, 0)};
  Board two_vias;
  two_vias.vias = {DrilledVia(0, 0, 600000, 300000), DrilledVia(600000, 0, 600000, 300000)};
  Board tied_pads;  // pads 1-2 and 2-3 are 0.700 mm apart; the first pair met is named
  tied_pads.footprints = {header};
  // With pads at 0, 600000 and 1200000 both neighbouring pairs have the same gap, 600000 - 2 *
  // 150000 = 300000 nm, so the order of the search decides which is named.
  tied_pads.footprints[0].pads[1].position = {600000, 0};
  tied_pads.footprints[0].pads[2].position = {1200000, 0};
  Board via_and_pad;
  // The via is 500000 nm from pad 1, which the footprint's position puts at (5000000, 0). Less two
  // radii of 150000, that leaves 200000.
  via_and_pad.vias = {DrilledVia(5000000, 500000, 600000, 300000)};
  via_and_pad.footprints = {header};
  Board overlapping;
  // The centres are 200000 apart and the radii add up to 300000. The gap is reported as -100000
  // and not cut off at 0, so the message shows how far the holes overlap.
  overlapping.vias = {DrilledVia(0, 0, 600000, 300000), DrilledVia(200000, 0, 600000, 300000)};

  const Case cases[] = {
      {"one drilled hole", one_hole, "", 0},
      {"two vias", two_vias,
       "the closest two holes are 0.300 mm apart (a via and a via); this process needs 0.500 mm" + tail, 300000},
      {"tie", tied_pads,
       "the closest two holes are 0.300 mm apart (pad J1:1 and pad J1:2); this process needs 0.500 mm" + tail,
       300000},
      {"via before pad", via_and_pad,
       "the closest two holes are 0.200 mm apart (a via and pad J1:1); this process needs 0.500 mm" + tail, 200000},
      {"overlap", overlapping,
       "the closest two holes are -0.100 mm apart (a via and a via); this process needs 0.500 mm" + tail, -100000},
  };
  for (const Case& c : cases) {
    const FabricationReport report = CheckFabricationRules(c.board, RoutingConfig{}, rules);
    EXPECT_EQ(report.unchecked.size(), 5u) << c.label;
    if (c.message.empty()) {
      EXPECT_TRUE(report.findings.empty()) << c.label;
      continue;
    }
    ASSERT_EQ(report.findings.size(), 1u) << c.label;
    EXPECT_EQ(report.findings[0], (FabricationFinding{"FAB_HOLES_TOO_CLOSE", c.message, c.gap, 500000})) << c.label;
  }

  // With no hole-to-hole minimum the holes are neither checked nor listed.
  rules.hole_to_hole = 0;
  // Keeps one minimum set, so the rules still count as a process and the five unchecked names
  // still appear.
  rules.minimum_edge_clearance = 1;
  const FabricationReport none = CheckFabricationRules(overlapping, RoutingConfig{}, rules);
  EXPECT_TRUE(none.findings.empty());
  EXPECT_EQ(none.unchecked.size(), 5u);
}

}  // namespace
}  // namespace router::routing
