/*
 * Checks that the settings of the heat map and the hotspot report survive the trip into registry
 * records and back. Writing puts values down nearly as they come, and reading holds them to their
 * bounds, so whatever a script put in the registry is tamed at the moment of use. Heat and
 * Hotspots flatten the derived settings into lists of numbers, which lets one table of cases cover
 * both reports.
 */
#include "rules/rule_hotspots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rules_test_support.h"

namespace router::rules {
namespace {

using routing::HeatParameters;
using routing::HotspotParameters;
using testing::ExpectSettingsRecord;
using testing::SetParameter;

// The starting point for the reading tests: one record per report, each with default values, ready
// for a single parameter to be changed.
Registry DefaultReports() {
  Registry registry;
  for (RuleRecord& record : HeatRecords({}, "default")) (void)registry.Add(std::move(record));
  for (RuleRecord& record : HotspotRecords({}, "default")) (void)registry.Add(std::move(record));
  return registry;
}


// The order here is what Case::field and kDefaultHeat refer to, so the three must change together.
std::vector<std::int64_t> Heat(const Registry& registry) {
  const HeatParameters h = DeriveHeatParameters(registry);
  return {h.blur_cells, h.refusal_weight_permille, h.samples, h.least_room_permille, h.relief_from_permille};
}

// Same arrangement as Heat, matching kDefaultHotspots. The casts bring the unsigned settings to
// the signed type that registry counts use.
std::vector<std::int64_t> Hotspots(const Registry& registry) {
  const HotspotParameters h = DeriveHotspotParameters(registry);
  return {h.join_cells, static_cast<std::int64_t>(h.margin_cells), static_cast<std::int64_t>(h.tight_traces),
          static_cast<std::int64_t>(h.top)};
}

// Expected both from records written with defaults and from an empty registry, so these numbers
// are pinned for the two paths at once.
const std::vector<std::int64_t> kDefaultHeat = {2, 2000, 4, 500, 750};
const std::vector<std::int64_t> kDefaultHotspots = {1, 1, 1, 5};

TEST(HeatAndHotspotRecords, DefaultsMakeOneRecordEachThatReadsBack) {
  const std::vector<RuleRecord> heat = HeatRecords({}, "default");
  ASSERT_EQ(heat.size(), 1u);
  EXPECT_EQ(heat[0].id, "report.heat");
  EXPECT_EQ(heat[0].kernel, "heat");
  EXPECT_EQ(heat[0].parameters, (Parameters{{"blur_cells", CountValue(2)},
                                            {"refusal_weight_permille", CountValue(2000)},
                                            {"samples", CountValue(4)},
                                            {"least_room_permille", CountValue(500)},
                                            {"relief_from_permille", CountValue(750)}}));
  const std::vector<RuleRecord> hotspots = HotspotRecords({}, "default");
  ASSERT_EQ(hotspots.size(), 1u);
  EXPECT_EQ(hotspots[0].id, "report.hotspots");
  EXPECT_EQ(hotspots[0].parameters, (Parameters{{"join_cells", CountValue(1)},
                                                {"margin_cells", CountValue(1)},
                                                {"tight_traces", CountValue(1)},
                                                {"top", CountValue(5)}}));

  ExpectSettingsRecord(heat[0], RuleZone::report, "default", "2026-10-01, the owner's heat map");
  ExpectSettingsRecord(hotspots[0], RuleZone::report, "default", "Feature 030, FR-001, FR-002");
  const Registry registry = DefaultReports();
  EXPECT_EQ(Heat(registry), kDefaultHeat);
  EXPECT_EQ(Hotspots(registry), kDefaultHotspots);
  EXPECT_EQ(Heat(Registry{}), kDefaultHeat);
  EXPECT_EQ(Hotspots(Registry{}), kDefaultHotspots);
}

TEST(HeatAndHotspotRecords, ValuesAreWrittenAsTheyCome) {
  const HeatParameters heat{0, -1, 0, -500, -750};
  // The fourth value, -500, is written unchanged although reading would raise it to 10. The record
  // shows what was asked for, not what will be used.
  EXPECT_EQ(HeatRecords(heat, "s")[0].parameters.at("least_room_permille"), CountValue(-500));
  HotspotParameters hotspots{-3, 0, 0, 0};
  // The largest unsigned value does not fit a signed count. It is cut to the largest signed one; a
  // plain conversion would wrap to -1, which reading would then turn into 1.
  hotspots.top = std::numeric_limits<std::uint64_t>::max();
  const Parameters written = HotspotRecords(hotspots, "s")[0].parameters;
  EXPECT_EQ(written.at("join_cells"), CountValue(-3));
  EXPECT_EQ(written.at("top"), CountValue(std::numeric_limits<std::int64_t>::max()));
}

TEST(HeatAndHotspotsFromRegistry, ValuesAreHeldToTheirBounds) {
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* id;
    const char* name;
    ParameterValue value;
    std::size_t field;  // position in Heat() or Hotspots()
    std::int64_t expected;
  };
  // A number outside its range moves to the nearest bound: samples 40 becomes 16 and 0 becomes 1.
  // A value of the wrong type reads as 0 and is then bounded, so samples "8" gives 1, neither 8
  // nor the default 4. For top there is no upper limit below the largest count, while the other
  // hotspot settings stop at kMostHotspotCells.
  const Case cases[] = {
      {"report.heat", "samples", CountValue(0), 2, 1},
      {"report.heat", "samples", CountValue(40), 2, 16},
      {"report.heat", "blur_cells", CountValue(50), 0, 20},
      {"report.heat", "blur_cells", CountValue(-1), 0, 0},
      {"report.heat", "least_room_permille", CountValue(5), 3, 10},
      {"report.heat", "refusal_weight_permille", CountValue(200000), 1, 100000},
      {"report.heat", "relief_from_permille", CountValue(-1), 4, 0},
      {"report.heat", "blur_cells", FlagValue(true), 0, 0},
      {"report.heat", "samples", NameValue("8"), 2, 1},
      {"report.heat", "least_room_permille", NamesValue({}), 3, 10},
      {"report.hotspots", "join_cells", CountValue(1000000), 0, 1000000},
      {"report.hotspots", "join_cells", CountValue(-3), 0, 0},
      {"report.hotspots", "top", CountValue(0), 3, 1},
      {"report.hotspots", "top", CountValue(-2), 3, 1},
      {"report.hotspots", "top", CountValue(kHuge), 3, kHuge},
      {"report.hotspots", "margin_cells", FlagValue(true), 1, 0},
      {"report.hotspots", "top", NameValue("3"), 3, 1},
      // Scripts can set these: past the largest density map they are held.
      {"report.hotspots", "join_cells", CountValue(kHuge), 0, kMostHotspotCells},
      {"report.hotspots", "margin_cells", CountValue(kHuge), 1, kMostHotspotCells},
      {"report.hotspots", "tight_traces", CountValue(kHuge), 2, kMostHotspotCells},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "." + c.name + " = " + ParameterText(c.value));
    // A fresh registry for each case keeps one change from leaking into the next.
    Registry registry = DefaultReports();
    SetParameter(registry, c.id, c.name, c.value);
    // string_view compares the characters; comparing the two pointers would not.
    const bool heat = std::string_view(c.id) == "report.heat";
    std::vector<std::int64_t> expected = heat ? kDefaultHeat : kDefaultHotspots;
    // Just one position differs from the defaults, and the whole list is compared, so a change
    // that disturbs a neighbouring setting fails too.
    expected[c.field] = c.expected;
    EXPECT_EQ(heat ? Heat(registry) : Hotspots(registry), expected);
  }
}

TEST(HeatAndHotspotsFromRegistry, MissingParameterGivesItsFallbackAndDisabledRecordTheDefaults) {
  Registry registry;
  RuleRecord hotspots = HotspotRecords({}, "s")[0];
  // Replaces the whole parameter list, leaving one entry. The three missing settings fall back one
  // by one while top is still read as 3.
  hotspots.parameters = {{"top", CountValue(3)}};
  (void)registry.Add(hotspots);
  EXPECT_EQ(Hotspots(registry), (std::vector<std::int64_t>{1, 1, 1, 3}));

  registry = DefaultReports();
  // The 9 is within bounds and would be used if the record applied. Disabling the record discards
  // it, and samples returns to 4.
  SetParameter(registry, "report.heat", "samples", CountValue(9));
  registry.Mark("report.heat", RuleStatus::disabled, "by script");
  EXPECT_EQ(Heat(registry), kDefaultHeat);
}

}  // namespace
}  // namespace router::rules
