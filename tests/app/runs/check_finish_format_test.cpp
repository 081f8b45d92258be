/*
 * Checks how lengths and finishing metrics become text: a fixed form with three decimals for
 * nanometres printed as millimetres, and the stream's default form for the real-valued metrics.
 * The expected strings are exact, so a change of rounding, label or line order fails here.
 */
#include "app/runs/check_finish_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace router::app {
namespace {

TEST(FormatMillimetres, AlwaysThreeDecimalsRoundedToNearest) {
  struct Case {
    std::int64_t nm;
    const char* text;
  };
  // Halves round away from zero: 2500 nm is 2.5 thousandths and gives 0.003, and -1500 gives
  // -0.002. A value that rounds to zero, such as -400, loses its sign. The two limits catch
  // arithmetic that overflows, since negating the minimum or adding 500 to the maximum does not
  // fit in 64 bits.
  const std::vector<Case> cases = {
      {0, "0.000"},
      {500, "0.001"},
      {499, "0.000"},
      {2500, "0.003"},
      {250000, "0.250"},
      {1234567, "1.235"},
      {-12000, "-0.012"},
      {-400, "0.000"},
      {-1500, "-0.002"},
      {100000000, "100.000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854.776"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854.776"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatMillimetres(c.nm), c.text) << c.nm;
}

TEST(ReportFinishingMetrics, SevenLinesUnderTheLabelWithRealsInTheDefaultForm) {
  routing::FinishingMetrics metrics;
  metrics.joins = 12;
  metrics.g1_breaks = 3;
  metrics.g2_breaks = 1;
  metrics.arcs = 4;
  // A third shows the default stream precision of six significant digits, 0.333333. The length
  // 123.456789 is cut to 123.457 by the same rule.
  metrics.largest_curvature_jump_per_mm = 1.0 / 3.0;
  metrics.total_curvature_jump_per_mm = 2.5;
  metrics.length_mm = 123.456789;
  metrics.tracks = 99;  // not one of the seven
  std::ostringstream out;
  ReportFinishingMetrics(out, "after", metrics);
  EXPECT_EQ(out.str(),
            "finish_after_joins: 12\n"
            "finish_after_g1_breaks: 3\n"
            "finish_after_g2_breaks: 1\n"
            "finish_after_arcs: 4\n"
            "finish_after_largest_curvature_jump_per_mm: 0.333333\n"
            "finish_after_total_curvature_jump_per_mm: 2.5\n"
            "finish_after_length_mm: 123.457\n");

  std::ostringstream none;
  // Zero metrics still print their lines, and the label alone changes the prefix.
  ReportFinishingMetrics(none, "before", routing::FinishingMetrics{});
  EXPECT_NE(none.str().find("finish_before_joins: 0\nfinish_before_g1_breaks: 0\n"), std::string::npos);
  EXPECT_NE(none.str().find("finish_before_arcs: 0\n"), std::string::npos);
  EXPECT_NE(none.str().find("finish_before_length_mm: 0\n"), std::string::npos);
}

}  // namespace
}  // namespace router::app
