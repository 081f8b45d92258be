/*
 * Checks how a capability report collects findings and decides whether it is blocked. Repeats
 * raise a count instead of adding records, and the constructor argument caps the number of
 * distinct records. A blocking finding blocks the report, and so does a finding dropped at the
 * cap.
 */
#include "specctra/dsn_capability.h"

#include <gtest/gtest.h>

namespace router::specctra {
namespace {

// Detail and location do not tell findings apart; the first ones are kept. A different disposition
// does start a new record.
TEST(DsnCapability, RepeatsFoldIntoTheFirstRecordWithACount) {
  CapabilityReport report(8);
  report.Record("pcb.structure.layer", Disposition::Supported, "", "first", {1, 2, 3});
  report.Record("pcb.structure.layer", Disposition::Supported, "", "second", {4, 5, 6});
  report.Record("pcb.structure.layer", Disposition::Supported, "", "third", {7, 8, 9});
  report.Record("pcb.structure.layer", Disposition::Blocking, "", "other disposition", {});
  ASSERT_EQ(report.Records().size(), 2U);
  EXPECT_EQ(report.Records()[0].count, 3U);
  EXPECT_EQ(report.Records()[0].detail, "first");
  EXPECT_EQ(report.Records()[0].location, (SourceLocation{1, 2, 3}));
  // Sums the repeats, so one record with a count of 3 gives 3.
  EXPECT_EQ(report.CountWith(Disposition::Supported), 3U);
  EXPECT_EQ(report.CountWith(Disposition::Blocking), 1U);
  EXPECT_TRUE(report.Blocked());
  EXPECT_EQ(report.FirstBlocking(), &report.Records()[1]);
  EXPECT_TRUE(report.HasCode(""));
  EXPECT_FALSE(report.HasCode("DSN_X"));
}

TEST(DsnCapability, CapDropsDistinctFindingsAndBlocks) {
  CapabilityReport report(2);
  report.Record("a", Disposition::Supported, "", "", {});
  report.Record("b", Disposition::ConservativeApproximation, "DSN_CAP_X", "", {});
  EXPECT_FALSE(report.Blocked());
  report.Record("c", Disposition::IgnoredMetadata, "", "", {});
  EXPECT_TRUE(report.Truncated());
  EXPECT_TRUE(report.Blocked());
  // Blocked by truncation alone, so callers must expect a null pointer even when Blocked is true.
  EXPECT_EQ(report.FirstBlocking(), nullptr);
  EXPECT_EQ(report.Records().size(), 2U);
  // A full report still counts repeats of the records it holds.
  report.Record("a", Disposition::Supported, "", "", {});
  EXPECT_EQ(report.Records()[0].count, 2U);

  CapabilityReport none(0);
  none.Record("a", Disposition::Supported, "", "", {});
  EXPECT_TRUE(none.Blocked());
  EXPECT_TRUE(none.Records().empty());

  EXPECT_EQ(DispositionName(Disposition::ConservativeApproximation), "conservative_approximation");
  EXPECT_EQ(DispositionName(Disposition::IgnoredMetadata), "ignored_metadata");
  EXPECT_EQ(DispositionName(Disposition::Blocking), "blocking");
  // A value outside the enumeration gets the strictest name.
  EXPECT_EQ(DispositionName(static_cast<Disposition>(7)), "blocking");
}

}  // namespace
}  // namespace router::specctra
