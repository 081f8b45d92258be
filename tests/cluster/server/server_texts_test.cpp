#include "cluster/server/server_texts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace router::cluster {
namespace {

// "HH:MM:SS.mmm " at the start, each part two (or three) digits.
bool HasClockPrefix(std::string_view text) {
  if (text.size() < 13) return false;
  for (std::size_t i = 0; i < 13; ++i) {
    const char expected = i == 2 || i == 5 ? ':' : i == 8 ? '.' : i == 12 ? ' ' : '0';
    if (expected == '0' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != expected) return false;
  }
  return true;
}

TEST(ServerTexts, RoundAgesAndDurations) {
  const std::vector<std::pair<std::int64_t, std::string>> ages = {
      {-5, "0 s"},           {0, "0 s"},
      {999, "0 s"},          {1000, "1 s"},
      {89'999, "89 s"},      {90'000, "1 min"},
      {5'399'999, "89 min"}, {5'400'000, "1 h"},
      {172'799'999, "47 h"}, {172'800'000, "2 days"},
  };
  for (const auto& [ms, text] : ages) EXPECT_EQ(Ago(ms), text) << ms;
  const std::vector<std::pair<std::int64_t, std::string>> durations = {
      {1500, "1.50 s"}, {0, "0.00 s"}, {61'234, "61.23 s"}, {-1500, "-1.50 s"}};
  for (const auto& [ms, text] : durations) EXPECT_EQ(Seconds(ms), text) << ms;
  const std::string stamped = StampedAt(1'700'000'003'042, "[Server] line");
  EXPECT_TRUE(HasClockPrefix(stamped)) << stamped;
  EXPECT_EQ(stamped.substr(8), ".042 [Server] line");
  EXPECT_TRUE(HasClockPrefix(Stamped("x"))) << Stamped("x");
  EXPECT_EQ(Stamped("x").size(), 14u);
}

}  // namespace
}  // namespace router::cluster
