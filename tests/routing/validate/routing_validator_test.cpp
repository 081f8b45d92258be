#include "routing/validate/routing_validator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace router::routing {
namespace {

TEST(RouteValidationReport, ValidOnlyWithoutFindings) {
  RouteValidationReport report;
  EXPECT_TRUE(report.Valid());

  // Any code spoils it, even one with an empty detail.
  report.findings.push_back({"ROUTING_TERMINALS_DISCONNECTED", ""});
  EXPECT_FALSE(report.Valid());

  // Repeats are kept as found, not merged.
  report.findings.push_back({"ROUTING_TERMINALS_DISCONNECTED", ""});
  EXPECT_EQ(report.findings.size(), 2U);
  EXPECT_FALSE(report.Valid());
}

TEST(ValidationFocus, IncludesIsAnExactLookup) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::vector<std::int32_t> nets;
    std::int32_t net;
    bool included;
  };
  const std::vector<Case> cases = {
      // An empty focus includes nothing; reading it as every net is the caller's job.
      {{}, 0, false},
      {{}, 7, false},
      {{3, 7, 12}, 3, true},
      {{3, 7, 12}, 7, true},
      {{3, 7, 12}, 12, true},
      {{3, 7, 12}, 8, false},   // between members
      {{3, 7, 12}, 2, false},   // below the first
      {{3, 7, 12}, 13, false},  // past the last: must not read beyond the end
      {{-5, 0, 4}, -5, true},
      {{-5, 0, 4}, -4, false},
      {{kMin, kMax}, kMin, true},
      {{kMin, kMax}, kMax, true},
      {{kMin, kMax}, 0, false},
  };
  for (const Case& c : cases) {
    const ValidationFocus focus{c.nets};
    EXPECT_EQ(focus.Includes(c.net), c.included) << "net " << c.net << " in a focus of " << c.nets.size();
  }
}

}  // namespace
}  // namespace router::routing
