#include "routing/validate/routing_validator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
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

TEST(FindingCounts, FirstRaisedCodeComparesCountsNotSets) {
  const auto findings = [](std::vector<std::string> codes) {
    std::vector<RoutingIssue> issues;
    for (std::string& code : codes) issues.push_back({std::move(code), ""});
    return CountFindingsByCode(issues);
  };
  const FindingCounts before = findings({"B", "A", "B"});
  EXPECT_EQ(before, (FindingCounts{{"A", 1}, {"B", 2}}));

  struct Case {
    std::vector<std::string> after;
    std::string code;  // empty: no count rose
    std::uint64_t added = 0;
  };
  const std::vector<Case> cases = {
      {{"A", "B", "B"}, "", 0},       // the same findings
      {{"B"}, "", 0},                 // the last A cleared, one B fewer
      {{"A", "B", "B", "B"}, "B", 1}, // one more of a code already present
      {{"C", "A", "A"}, "A", 1},      // byte order decides which rise is named
      {{"C"}, "C", 1},
  };
  for (const Case& c : cases) {
    const std::optional<RaisedFindingCount> raised = FirstRaisedFindingCount(before, findings(c.after));
    if (c.code.empty()) {
      EXPECT_FALSE(raised.has_value()) << raised->code;
    } else {
      ASSERT_TRUE(raised.has_value()) << c.code;
      EXPECT_EQ(raised->code, c.code);
      EXPECT_EQ(raised->added, c.added);
    }
  }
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
