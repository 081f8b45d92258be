/*
 * Checks the small rules that the messages share: version numbers, the names of states and failure
 * kinds, the error body and the form of a blob address. The parsers are given texts that must pass
 * and near misses that must not, because they neither trim spaces nor fold case.
 */
#include "cluster/protocol/message_conventions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.h"

namespace router::cluster {
namespace {

TEST(Version, ParsesExactlyThreeRunsOfDigits) {
  struct Case {
    std::string text;
    std::optional<Version> expected;
  };
  // A part has to fit a 32-bit signed integer: 2147483647 is the largest, and one more makes the
  // whole text unreadable instead of wrapping round. Leading zeros are plain digits, so 01 reads
  // as 1, but signs, spaces and suffixes are not digits.
  const Case cases[] = {
      {"0.1.10", Version{0, 1, 10}},
      {"01.2.3", Version{1, 2, 3}},
      {"2147483647.0.0", Version{2147483647, 0, 0}},
      {"2147483648.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1.-2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Version::Parse(c.text), c.expected) << c.text;
}

TEST(Version, OrdersPartByPartNumerically) {
  // As text, 1.9.9 would sort after 1.10.0 because the character 9 is greater than 1; as numbers,
  // 9 is less than 10.
  EXPECT_LT(*Version::Parse("1.9.9"), *Version::Parse("1.10.0"));
  EXPECT_LT(*Version::Parse("1.99.99"), *Version::Parse("2.0.0"));
  EXPECT_EQ(*Version::Parse("01.02.03"), *Version::Parse("1.2.3"));
  EXPECT_EQ((Version{1, 2, 3}).Str(), "1.2.3");
  // Str writes no leading zeros, so this holds only while the client's own version is in that
  // plain form.
  EXPECT_EQ(Version::Parse(ClientVersion())->Str(), ClientVersion());
}

TEST(NameTables, NameEveryValueAndReadOnlyExactNames) {
  // The loops run over the tables themselves, so a row added later is covered without a change
  // here. Two rows that share a name would fail, since a lookup by name can return just one of
  // their values.
  for (const auto& row : kAgentStates) EXPECT_EQ(AgentStateFromName(AgentStateName(row.value)), row.value);
  for (const auto& row : kJobStates) EXPECT_EQ(JobStateFromName(JobStateName(row.value)), row.value);
  for (const auto& row : kFailureKinds) EXPECT_EQ(FailureKindFromName(FailureKindName(row.value)), row.value);
  EXPECT_EQ(AgentStateFromName("draining"), AgentState::Draining);
  EXPECT_EQ(AgentStateFromName("Idle"), std::nullopt);
  EXPECT_EQ(JobStateFromName("cancelled "), std::nullopt);
  // This word is what the state name functions give for a value outside their table; as a failure
  // kind it is no name to read.
  EXPECT_EQ(FailureKindFromName("unknown"), std::nullopt);
  EXPECT_EQ(AgentStateName(static_cast<AgentState>(9)), "unknown");
  EXPECT_EQ(JobStateName(static_cast<JobState>(-1)), "unknown");
}

TEST(ErrorJson, LeavesOutAnEmptyDetailAndEscapesTheRest) {
  EXPECT_EQ(ErrorJson("BAD_REQUEST", ""), R"({"error":"BAD_REQUEST"})");
  const std::string body = ErrorJson("BAD_REQUEST", "a \"quoted\"\nline");
  EXPECT_EQ(body, R"({"error":"BAD_REQUEST","detail":"a \"quoted\"\nline"})");
  std::string error;
  const std::optional<json::Value> parsed = json::ParseDocument(body, &error);
  ASSERT_TRUE(parsed.has_value()) << error;
  EXPECT_EQ(json::TextField(*std::get<json::kObjectIndex>(parsed->data), "detail"), "a \"quoted\"\nline");
}

TEST(BlobAddress, IsExactlySixtyFourLowerCaseHexDigits) {
  const std::string digest(64, 'a');
  EXPECT_TRUE(IsBlobAddress(digest));
  EXPECT_TRUE(IsBlobAddress("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(IsBlobAddress(std::string(63, 'a')));
  EXPECT_FALSE(IsBlobAddress(std::string(65, 'a')));
  EXPECT_FALSE(IsBlobAddress(std::string(63, 'a') + "A"));
  EXPECT_FALSE(IsBlobAddress(std::string(63, 'a') + "g"));
  // This text and the one with the zero byte both have the full 64 characters, 3 + 61 and 63 + 1,
  // so the length check lets them through and the character check has to refuse them.
  EXPECT_FALSE(IsBlobAddress("../" + std::string(61, 'a')));
  EXPECT_FALSE(IsBlobAddress(std::string(63, 'a') + '\0'));
  EXPECT_FALSE(IsBlobAddress(""));
}

}  // namespace
}  // namespace router::cluster
