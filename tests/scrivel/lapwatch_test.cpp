#include "scrivel/lapwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace {

TEST(Lapwatch, BucketsAreExactBelowEightThenFourPerPowerOfTwo) {
  struct Case {
    std::uint64_t nanos;
    int bucket;
  };
  const Case cases[] = {{0, 0},   {5, 5},   {7, 7},   {8, 8},   {9, 8},           {15, 11},
                        {16, 12}, {1000000000, 115}, {~0ull, 167}};
  for (const Case& c : cases) EXPECT_EQ(lapwatch::detail::BucketOf(c.nanos), c.bucket) << c.nanos;
  EXPECT_EQ(lapwatch::detail::BucketLowerBound(8), 8u);
  EXPECT_EQ(lapwatch::detail::BucketLowerBound(11), 14u);
  EXPECT_EQ(lapwatch::detail::BucketLowerBound(12), 16u);
  EXPECT_EQ(lapwatch::detail::BucketLowerBound(167), 7ull << 40);
}

TEST(Lapwatch, CsvFieldQuotesOnlyWhereNeeded) {
  EXPECT_EQ(lapwatch::detail::csvField("plain"), "plain");
  EXPECT_EQ(lapwatch::detail::csvField("a,b"), "\"a,b\"");
  EXPECT_EQ(lapwatch::detail::csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(lapwatch::detail::csvField("line\nbreak"), "\"line\nbreak\"");
  EXPECT_EQ(lapwatch::detail::csvField("cr\ronly"), "cr\ronly");
  EXPECT_EQ(lapwatch::detail::csvField(""), "");
}

void Spin(std::chrono::microseconds how_long) {
  const auto end = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < end) {
  }
}

void Inner() {
  LAPWATCH_SCOPE();
  Spin(std::chrono::microseconds(2000));
}

void Outer() {
  LAPWATCH_SCOPE();
  Inner();
}

const lapwatch::Row* FindRow(const std::vector<lapwatch::Row>& rows, std::string_view function) {
  for (const lapwatch::Row& row : rows) {
    if (function == row.site->function) return &row;
  }
  return nullptr;
}

// One test owns the global site list: reports start empty, fill, then reset.
TEST(Lapwatch, ReportsSelfTimeAndResets) {
  lapwatch::reset();
  std::ostringstream nothing;
  EXPECT_FALSE(lapwatch::printText(nothing));
  EXPECT_FALSE(lapwatch::printCsv(nothing));
  EXPECT_TRUE(nothing.str().empty());

  lapwatch::setRecording(true);
  Outer();
  lapwatch::setRecording(false);
  const std::vector<lapwatch::Row> rows = lapwatch::rows();
  const lapwatch::Row* outer = FindRow(rows, "Outer");
  const lapwatch::Row* inner = FindRow(rows, "Inner");
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(outer->calls, 1u);
  // The caller's self time is its own time less the timed call it made,
  // exactly: compared as clock ratios it failed on a loaded machine, where a
  // preemption lands in either.
  EXPECT_EQ(outer->self + inner->inclusive, outer->inclusive);
  EXPECT_GE(inner->self, 2000000u);
  EXPECT_EQ(inner->p50, lapwatch::detail::BucketLowerBound(lapwatch::detail::BucketOf(inner->min)));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_GE(rows[i - 1].self, rows[i].self) << "largest self time comes first";
  }

  std::ostringstream csv;
  ASSERT_TRUE(lapwatch::printCsv(csv));
  EXPECT_EQ(csv.str().substr(0, csv.str().find('\n')),
            "function,file,line,calls,self_ns,inclusive_ns,avg_ns,min_ns,max_ns,p50_ns,p95_ns,self_share_pct");
  EXPECT_NE(csv.str().find("\nInner,lapwatch_test.cpp,"), std::string::npos);

  std::ostringstream text;
  ASSERT_TRUE(lapwatch::printText(text));
  EXPECT_EQ(text.str().rfind("===== LapWatch report =====\nsites: ", 0), 0u);

  lapwatch::reset();
  EXPECT_TRUE(lapwatch::rows().empty());
}

// Starts while recording is off and switches it on for the timer inside.
void Gap() {
  LAPWATCH_SCOPE();
  lapwatch::setRecording(true);
  Inner();
}

// Starts while recording is on and switches it off for the timer inside.
void Timed() {
  LAPWATCH_SCOPE();
  lapwatch::setRecording(false);
  Gap();
}

// Without a report asked for, timers leave no trace. A timer that started
// while recording was off stays out of the books, and the recording timers
// around and inside it still add up.
TEST(Lapwatch, RecordsOnlyWhileRecordingIsOn) {
  lapwatch::reset();
  ASSERT_FALSE(lapwatch::recording());
  Outer();
  EXPECT_TRUE(lapwatch::rows().empty());

  lapwatch::setRecording(true);
  Timed();
  lapwatch::setRecording(false);
  const std::vector<lapwatch::Row> rows = lapwatch::rows();
  const lapwatch::Row* timed = FindRow(rows, "Timed");
  const lapwatch::Row* inner = FindRow(rows, "Inner");
  ASSERT_NE(timed, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(FindRow(rows, "Gap"), nullptr);
  EXPECT_EQ(timed->calls, 1u);
  EXPECT_LT(timed->self * 10, inner->self) << "the inner timer's time is the outer one's child time";
  lapwatch::reset();
}

TEST(Lapwatch, PercentileTargetRoundsUp) {
  static constinit lapwatch::Site site{"f", "dir/f.cpp", 1};
  // 19 calls of 1 ns and one of 100 ns: the p95 target is 19, met in bucket 1.
  for (int i = 0; i < 19; ++i) site.histogram[1].fetch_add(1);
  site.histogram[lapwatch::detail::BucketOf(100)].fetch_add(1);
  site.calls = 20;
  site.max = 100;
  site.registered = true;
  lapwatch::detail::Register(site);
  const std::vector<lapwatch::Row> rows = lapwatch::rows();
  const lapwatch::Row* row = FindRow(rows, "f");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->p95, 1u);
  EXPECT_EQ(row->p50, 1u);
  lapwatch::reset();
}

}  // namespace
