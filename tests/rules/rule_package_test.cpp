/*
 * Checks how package thresholds become rule records and are derived back from a registry.
 * PackageRecords writes the four thresholds as whole counts in three records, RegistryOf loads
 * these into a registry, and DerivePackageThresholds reads them out again, so fractional
 * thresholds return rounded. Records that are disabled or absent fall back to defaults, whereas a
 * value of the wrong kind reads as zero.
 */
#include "rules/rule_package.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rules_test_support.h"

namespace router::rules {
namespace {

using routing::PackageThresholds;
using testing::ExpectSettingsRecord;
using testing::SetParameter;

Registry RegistryOf(const PackageThresholds& thresholds) {
  Registry registry;
  for (RuleRecord& record : PackageRecords(thresholds, "builtin:package")) (void)registry.Add(std::move(record));
  return registry;
}

// Flattens the thresholds in the order oblique, acute, pins, area multiple, which the expected
// lists below follow, so one EXPECT_EQ covers the four.
std::vector<double> Values(const PackageThresholds& t) {
  return {t.oblique_degrees, t.acute_degrees, t.warning_pins_per_square_inch, static_cast<double>(t.area_multiple)};
}

TEST(PackageRecords, DefaultsGiveThreeRecordsThatReadBack) {
  const std::vector<RuleRecord> records = PackageRecords(PackageThresholds{}, "builtin:package");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id, "package.pad_entry");
  EXPECT_EQ(records[0].kernel, "pad_entry_angles");
  EXPECT_EQ(records[0].parameters,
            (Parameters{{"oblique_degrees", CountValue(80)}, {"acute_degrees", CountValue(45)}}));
  EXPECT_EQ(records[1].id, "package.density");
  EXPECT_EQ(records[1].parameters, (Parameters{{"warning_pins_per_square_inch", CountValue(100)}}));
  EXPECT_EQ(records[2].id, "package.exposed_pad");
  EXPECT_EQ(records[2].parameters, (Parameters{{"area_multiple", CountValue(4)}}));
  for (const RuleRecord& record : records) {
    ExpectSettingsRecord(record, RuleZone::package, "builtin:package", record.reference);
    EXPECT_FALSE(record.reference.empty()) << record.id;
  }
  EXPECT_EQ(records[2].reference, "this project (Feature 022)");

  EXPECT_EQ(Values(DerivePackageThresholds(RegistryOf({}))), Values(PackageThresholds{}));
  EXPECT_EQ(Values(DerivePackageThresholds(Registry{})), (std::vector<double>{80, 45, 100, 4}));
}

TEST(PackageRecords, ThresholdsTravelAsWholeCounts) {
  struct Case {
    double threshold;
    std::int64_t written;
  };
  // Halves round away from zero: 79.5 gives 80 and -0.5 gives -1, while -1.49 also gives -1.
  const Case cases[] = {
      {79.5, 80},
      {44.4, 44},
      {99.5, 100},
      {-0.5, -1},
      {-1.49, -1},
      // Never cast raw: no number reads as none, past any count as the limit.
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    PackageThresholds thresholds;
    thresholds.oblique_degrees = c.threshold;
    EXPECT_EQ(PackageRecords(thresholds, "s")[0].parameters.at("oblique_degrees"), CountValue(c.written))
        << c.threshold;
  }
  const PackageThresholds fractional{79.5, 44.4, 99.5, 6};
  EXPECT_EQ(Values(DerivePackageThresholds(RegistryOf(fractional))), (std::vector<double>{80, 44, 100, 6}));
}

TEST(PackageFromRegistry, DisabledMissingAndOtherKinds) {
  // Four values away from the defaults, so the 100 expected below can come only from the fallback
  // for the disabled density record.
  Registry registry = RegistryOf({70, 30, 50, 9});
  registry.Mark("package.density", RuleStatus::disabled, "by script");
  EXPECT_EQ(Values(DerivePackageThresholds(registry)), (std::vector<double>{70, 30, 100, 9}));

  // A fresh registry clears the disabled mark, so the density record is read again.
  registry = RegistryOf({70, 30, 50, 9});
  SetParameter(registry, "package.density", "warning_pins_per_square_inch", FlagValue(true));
  SetParameter(registry, "package.exposed_pad", "area_multiple", NameValue("9"));
  registry.entries[0].parameters.erase("acute_degrees");
  // Missing and wrong differ: the erased acute_degrees returns to its default 45, while the flag
  // and the name "9", present but not counts, read as 0.
  EXPECT_EQ(Values(DerivePackageThresholds(registry)), (std::vector<double>{70, 45, 0, 0}));
}

}  // namespace
}  // namespace router::rules
