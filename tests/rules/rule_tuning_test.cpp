/*
 * Checks how three groups of tuning values, for the density map, relief and remedies, pass through
 * rule records. TuningRecords writes the values without bounding them, and the Derive functions
 * apply bounds and fallbacks when they read a registry. The tests therefore look at the written
 * records and the values read back separately. The room cap is stored once, in the density map
 * record, and relief reads it from there.
 */
#include "rules/rule_tuning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rules_test_support.h"

namespace router::rules {
namespace {

using testing::ExpectSettingsRecord;
using testing::SetParameter;

// The empty braces stand for default parameters, options and sizes. Each call builds a new
// registry, so a test may change its own freely.
Registry DefaultTuning() {
  Registry registry;
  for (RuleRecord& record : TuningRecords({}, {}, {}, "default")) (void)registry.Add(std::move(record));
  return registry;
}


// Used for both the default records and an empty registry, which must read the same.
void ExpectDefaults(const Registry& registry) {
  const routing::DensityMapParameters density = DeriveDensityMapParameters(registry);
  EXPECT_EQ(density.cell_nm, 0);
  EXPECT_EQ(density.room_cap, 4u);
  const routing::ReliefOptions relief = DeriveReliefOptions(registry);
  EXPECT_EQ(relief.move_budget, 20u);
  // Stored as 20 thousandths and divided by 1000 on reading.
  EXPECT_EQ(relief.airwire_tolerance, 0.02);
  EXPECT_EQ(relief.room_cap, 4u);
  EXPECT_EQ(DeriveRemedySizes(registry), RemedySizes{});
}

TEST(TuningRecords, DefaultsMakeThreeRecordsThatReadBackAsTheDefaults) {
  const std::vector<RuleRecord> records = TuningRecords({}, {}, {}, "default");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id, "report.density_map");
  EXPECT_EQ(records[0].zone, RuleZone::report);
  // The cell size has no parameter here, so a script has nothing to set for it in this record.
  EXPECT_EQ(records[0].parameters, (Parameters{{"room_cap", CountValue(4)}}));
  EXPECT_EQ(records[1].id, "placement.relief");
  EXPECT_EQ(records[1].zone, RuleZone::placement);
  EXPECT_EQ(records[1].parameters, (Parameters{{"move_budget", CountValue(20)}, {"airwire_permille", CountValue(20)}}));
  EXPECT_EQ(records[2].id, "policy.remedies");
  EXPECT_EQ(records[2].zone, RuleZone::policy);
  EXPECT_EQ(records[2].parameters.size(), 6u);
  for (const RuleRecord& record : records) {
    // The zone passed in is the record's own, so this call cannot find a wrong one; the checks
    // above do that.
    ExpectSettingsRecord(record, record.zone, "default", "implementation list 2.11, 2026-10-01");
  }
  const Registry registry = DefaultTuning();
  ExpectDefaults(registry);
  ExpectDefaults(Registry{});
}

TEST(TuningRecords, ValuesAreWrittenAsTheyComeAndTruncatedToThousandths) {
  routing::DensityMapParameters density;
  // Below the least value that reading allows, yet it must be written as 0.
  density.room_cap = 0;
  routing::ReliefOptions relief;
  relief.move_budget = std::numeric_limits<std::uint64_t>::max();
  relief.airwire_tolerance = 0.0209;
  RemedySizes remedies{0, -1, 0, 0, -5, 0};
  const std::vector<RuleRecord> records = TuningRecords(density, relief, remedies, "s");
  EXPECT_EQ(records[0].parameters.at("room_cap"), CountValue(0));
  // The unsigned maximum is held to the largest signed count instead of wrapping to -1.
  EXPECT_EQ(records[1].parameters.at("move_budget"), CountValue(std::numeric_limits<std::int64_t>::max()));
  // 0.0209 is 20.9 thousandths, cut to 20 and not rounded to 21.
  EXPECT_EQ(records[1].parameters.at("airwire_permille"), CountValue(20));
  EXPECT_EQ(records[2].parameters.at("passes_least"), CountValue(-5));

  // A tolerance that is no number, or past any count, is never cast raw.
  const struct {
    // Converting a NaN or a double outside the integer range to an integer is undefined in C++, so
    // these cases need a check before the cast. The last one shows that cutting goes towards zero:
    // -20.9 gives -20, not -21.
    double tolerance;
    std::int64_t permille;
  } odd[] = {{std::numeric_limits<double>::quiet_NaN(), 0},
             {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
             {-1e300, std::numeric_limits<std::int64_t>::min()},
             {-0.0209, -20}};
  for (const auto& c : odd) {
    relief.airwire_tolerance = c.tolerance;
    EXPECT_EQ(TuningRecords(density, relief, remedies, "s")[1].parameters.at("airwire_permille"),
              CountValue(c.permille))
        << c.tolerance;
  }

  // Every whole number of thousandths passes unchanged.
  for (std::int64_t k = 0; k <= 1000; ++k) {
    // Most such fractions are not exact in binary. If the product with 1000 came out a hair under
    // k, plain cutting would store k - 1 and the comparison would fail.
    relief.airwire_tolerance = static_cast<double>(k) / 1000.0;
    Registry registry;
    for (RuleRecord& record : TuningRecords(density, relief, remedies, "s")) (void)registry.Add(std::move(record));
    // ASSERT stops at the first k that fails rather than reporting up to 1001 of them.
    ASSERT_EQ(DeriveReliefOptions(registry).airwire_tolerance, relief.airwire_tolerance) << k;
  }
}

// Cases on either side of the bounds: room_cap 1 to 64, move_budget 0 to 10000, airwire_permille 0
// to 1000, grid_divisor 2 to 16 and rounds_limit 1 to 100. A value of the wrong kind reads as the
// lower bound, as with NameValue("7") for move_budget, which gives 0.
TEST(TuningFromRegistry, ReadBackHoldsValuesToTheirBounds) {
  struct Case {
    const char* id;
    const char* name;
    ParameterValue value;
    std::int64_t expected;
  };
  const auto room = [](const Registry& r) { return static_cast<std::int64_t>(DeriveDensityMapParameters(r).room_cap); };
  // Reads another group's record: a change to report.density_map must show here as well.
  const auto relief_room = [](const Registry& r) { return static_cast<std::int64_t>(DeriveReliefOptions(r).room_cap); };
  const auto budget = [](const Registry& r) { return static_cast<std::int64_t>(DeriveReliefOptions(r).move_budget); };
  // Scales the tolerance back to thousandths so that it compares with a whole number like the
  // other readers.
  const auto permille = [](const Registry& r) {
    return static_cast<std::int64_t>(DeriveReliefOptions(r).airwire_tolerance * 1000.0);
  };
  const auto divisor = [](const Registry& r) { return DeriveRemedySizes(r).grid_divisor; };
  const auto rounds = [](const Registry& r) { return DeriveRemedySizes(r).rounds_limit; };
  using Reader = std::int64_t (*)(const Registry&);
  // The lambdas capture nothing, so they convert to the plain function pointer Reader and fit one
  // table.
  const struct {
    Case c;
    Reader read;
  } cases[] = {
      {{"report.density_map", "room_cap", CountValue(0), 1}, room},
      {{"report.density_map", "room_cap", CountValue(100), 64}, room},
      {{"report.density_map", "room_cap", CountValue(100), 64}, relief_room},
      {{"report.density_map", "room_cap", FlagValue(true), 1}, room},
      {{"placement.relief", "move_budget", CountValue(-5), 0}, budget},
      {{"placement.relief", "move_budget", CountValue(20000), 10000}, budget},
      {{"placement.relief", "move_budget", NameValue("7"), 0}, budget},
      {{"placement.relief", "airwire_permille", CountValue(2500), 1000}, permille},
      {{"placement.relief", "airwire_permille", CountValue(-1), 0}, permille},
      {{"policy.remedies", "grid_divisor", CountValue(1), 2}, divisor},
      {{"policy.remedies", "grid_divisor", CountValue(17), 16}, divisor},
      {{"policy.remedies", "rounds_limit", NamesValue({"3"}), 1}, rounds},
      {{"policy.remedies", "rounds_limit", CountValue(1000), 100}, rounds},
  };
  for (const auto& [c, read] : cases) {
    SCOPED_TRACE(std::string(c.id) + "." + c.name);
    // A fresh registry per case, so that just one parameter differs from the defaults.
    Registry registry = DefaultTuning();
    SetParameter(registry, c.id, c.name, c.value);
    EXPECT_EQ(read(registry), c.expected);
  }
}

TEST(TuningFromRegistry, MissingParameterGivesItsFallbackAndDisabledRecordItsDefaults) {
  Registry registry;
  RuleRecord remedies = TuningRecords({}, {}, {}, "s")[2];
  // Replaces all the parameters, leaving the other five of policy.remedies absent. They take their
  // fallbacks 2, 4, 4, 4 and 8, and the given 3 is kept.
  remedies.parameters = {{"rounds_limit", CountValue(3)}};
  (void)registry.Add(remedies);
  EXPECT_EQ(DeriveRemedySizes(registry), (RemedySizes{2, 4, 4, 4, 8, 3}));

  registry = DefaultTuning();
  SetParameter(registry, "report.density_map", "room_cap", CountValue(10));
  EXPECT_EQ(DeriveDensityMapParameters(registry).room_cap, 10u);
  // Disabling hides the 10 set above, and both readers of the record return to 4.
  registry.Mark("report.density_map", RuleStatus::disabled, "by script");
  EXPECT_EQ(DeriveDensityMapParameters(registry).room_cap, 4u);
  EXPECT_EQ(DeriveReliefOptions(registry).room_cap, 4u);

  // Any status but disabled is read.
  registry.Mark("report.density_map", RuleStatus::refused, "");
  EXPECT_EQ(DeriveReliefOptions(registry).room_cap, 10u);
  // The fallback for an absent parameter is returned as it is: -7 lies outside the bounds 0 to 10
  // and is not pulled to 0.
  EXPECT_EQ(Read(registry, "report.density_map", "missing", -7, 0, 10), -7);
}

}  // namespace
}  // namespace router::rules
