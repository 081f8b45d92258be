/*
 * Fixes how capabilities and update manifests are written and read as parts of larger messages:
 * their readers take the members of an object that is already parsed, not a text. Parse turns a
 * text into such an object and owns it while the reader looks at it. The tests then compare texts
 * or records, and for refused input the error string as well.
 */
#include "cluster/protocol/capabilities.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.h"

namespace router::cluster {
namespace {

// The members of an object text, kept alive by the value it came from.
struct ParsedObject {
  // The ParsedObject must outlive the reference that members() gives out. In a call such as
  // CapabilitiesFromJson(Parse(text).members(), error) the temporary lives until the full
  // expression ends, which is long enough; a reference stored for a later statement would not be.
  json::Value value;
  const json::Members& members() const { return *std::get<json::kObjectIndex>(value.data); }
};

// A text that does not parse is reported and answered with an empty object, so members() still has
// something to refer to and the test reaches its own checks.
ParsedObject Parse(const std::string& text) {
  std::string error;
  std::optional<json::Value> value = json::ParseDocument(text, &error);
  EXPECT_TRUE(value.has_value()) << text << ": " << error;
  EXPECT_EQ(value ? value->Index() : 0, json::kObjectIndex) << text;
  return {value ? *value : json::Value(std::make_shared<json::Members>())};
}

// The feature name holds a quote, so the round trip also passes through JSON escaping.
Capabilities Benchmarked() {
  return {"x86_64", 16, 32768, {"grid", "topological"}, {"f\"1"}, {"route"}, 4200, 1234,
          std::string(64, 'c')};
}

// The other benchmark fields keep their filled values while the score is 0 or -5, which shows that
// the score alone decides. The text of -5 reads back as 0, so a record with a negative score does
// not survive a round trip unchanged.
TEST(Capabilities, WriteBenchmarkMembersOnlyForAPositiveScore) {
  Capabilities unscored = Benchmarked();
  for (const std::int64_t score : {0, -5}) {
    unscored.benchmark_score = score;
    const std::string text = CapabilitiesJson(unscored);
    EXPECT_EQ(text.find("benchmark"), std::string::npos) << text;
    std::string error;
    const std::optional<Capabilities> read = CapabilitiesFromJson(Parse(text).members(), error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->benchmark_score, 0);
    EXPECT_EQ(read->benchmark_ms, 0);
    EXPECT_EQ(read->benchmark_digest, "");
  }
  EXPECT_EQ(CapabilitiesJson(Capabilities{}),
            R"({"architecture":"","logical_threads":0,"memory_mb":0,"routing_engines":[],"features":[],"job_types":[]})");
}

TEST(Capabilities, ReadBackEqualAndFromAnEmptyObjectAsDefaults) {
  std::string error;
  const Capabilities written = Benchmarked();
  EXPECT_EQ(CapabilitiesFromJson(Parse(CapabilitiesJson(written)).members(), error), written) << error;
  EXPECT_EQ(CapabilitiesFromJson(Parse("{}").members(), error), Capabilities{}) << error;
  // A bare string is refused, not taken as a list of one.
  EXPECT_EQ(CapabilitiesFromJson(Parse(R"({"features":"grid"})").members(), error), std::nullopt);
  EXPECT_EQ(error, "field features is not a list of strings");
}

TEST(UpdateManifest, WritesEveryMemberAndReadsBackEqual) {
  const UpdateManifest manifest{"0.2.0", "linux-x64", "/v1/downloads/quorvel_cli", std::string(64, 'e'), 123456, ""};
  const std::string text = ToJson(manifest);
  EXPECT_EQ(text, R"({"version":"0.2.0","platform":"linux-x64","url":"/v1/downloads/quorvel_cli","sha256":")" +
                      std::string(64, 'e') + R"(","size":123456,"signature":""})");
  std::string error;
  EXPECT_EQ(UpdateManifestFromJson(Parse(text).members(), error), manifest) << error;
}

// Presence and type count, not content: empty strings and size 0 read, while an absent key or the
// text "9" in place of a number does not.
TEST(UpdateManifest, RequiresAllButTheSignature) {
  struct Case {
    std::string text;
    std::optional<std::string> error;  // nothing: reads
  };
  const Case cases[] = {
      {"{}", "missing field version"},
      {R"({"version":"1.0.0","platform":"p","url":"u","sha256":""})", "missing field size"},
      {R"({"version":"1.0.0","platform":"p","url":"u","sha256":"","size":"9"})", "field size is not an integer"},
      {R"({"version":"","platform":"","url":"","sha256":"","size":0})", std::nullopt},
  };
  for (const Case& c : cases) {
    // The preset text also catches a reader that clears the error on success: the row that reads
    // expects it unchanged.
    std::string error = "untouched";
    const std::optional<UpdateManifest> read = UpdateManifestFromJson(Parse(c.text).members(), error);
    EXPECT_EQ(read.has_value(), !c.error.has_value()) << c.text;
    EXPECT_EQ(error, c.error.value_or("untouched")) << c.text;
  }
}

}  // namespace
}  // namespace router::cluster
