// The readers of the server's answers: what each takes from a body, and
// what leaves a field at its default or gives no answer at all.

#include <gtest/gtest.h>

#include "cluster/client/client_answers.h"

namespace router::cluster {
namespace {

// Literal bodies are fed straight to the answer readers, with no server involved. A job record is
// read into a view and compared through the writer's JSON, which is then read again to show that
// the two agree; job ids and blob addresses are compared directly. An empty optional stands for a
// body that gives no answer, as opposed to one whose fields merely fall back to defaults.
TEST(ClientAnswers, AJobRecordGivesItsViewAndAbsentOrMistypedKeysTheirDefaults) {
  struct Case {
    std::string body;
    std::optional<std::string> view;  // as JobViewJson writes it
  };
  // A result may be any JSON value, so 7 is kept even where the other keys are mistyped, while the
  // unlisted agent_id is dropped. The error cases use the R"j( delimiter because their text
  // contains a parenthesis followed by a quote, which would end a plain raw string.
  const Case cases[] = {
      {R"({"state":"running","progress_permille":250,"detail":"step 1","report":"r","agent_id":3})",
       R"({"state":"running","result":null,"progress_permille":250,"detail":"step 1","report":"r","error":""})"},
      {R"({"state":"completed","result":{"copper":"x","n":[1,{"a":null}]}})",
       R"({"state":"completed","result":{"copper":"x","n":[1,{"a":null}]},"progress_permille":0,"detail":"","report":"","error":""})"},
      {R"j({"state":"failed","error":"the probe was asked to fail (x)","result":null})j",
       R"j({"state":"failed","result":null,"progress_permille":0,"detail":"","report":"","error":"the probe was asked to fail (x)"})j"},
      // No state, and every key of another type.
      {R"({"result":7,"state":3,"progress_permille":"9","detail":1,"report":[],"error":{}})",
       R"({"state":"?","result":7,"progress_permille":0,"detail":"","report":"","error":""})"},
      {"{}", R"({"state":"?","result":null,"progress_permille":0,"detail":"","report":"","error":""})"},
      {"[]", std::nullopt},
      {"", std::nullopt},
      {R"({"state":"queued"} trailing)", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<JobView> view = JobViewFromRecord(c.body);
    EXPECT_EQ(view.has_value(), c.view.has_value()) << c.body;
    // The check above does not stop the test, so both sides are tested before either is
    // dereferenced.
    if (view && c.view) {
      EXPECT_EQ(JobViewJson(*view), *c.view) << c.body;
      // What the writer made reads back as the same view.
      const std::optional<JobView> again = JobViewFromRecord(JobViewJson(*view));
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(JobViewJson(*again), *c.view);
    }
  }
}

TEST(ClientAnswers, OnlyEndStatesEndAJob) {
  JobView view;
  for (const std::string state : {"completed", "failed", "cancelled"}) {
    view.state = state;
    EXPECT_TRUE(JobEnded(view)) << state;
  }
  // "?" is the state given to a record without a usable one, so such a job counts as not ended.
  // The match is case-sensitive.
  for (const std::string state : {"queued", "running", "?", "Completed", ""}) {
    view.state = state;
    EXPECT_FALSE(JobEnded(view)) << state;
  }
}

TEST(ClientAnswers, AJobIdIsAPositiveIntegerAndABlobAddressSixtyFourLowerHexDigits) {
  // 18446744073709551615 is above the signed 64-bit maximum of 9223372036854775807 and must be
  // refused, not wrapped to -1; likewise 12.5 is not cut to 12.
  const std::pair<std::string, std::optional<std::int64_t>> ids[] = {
      {R"({"job_id":12})", 12}, {R"({"job_id":0})", std::nullopt}, {R"({"job_id":-3})", std::nullopt},
      {R"({"job_id":"12"})", std::nullopt}, {R"({"job_id":12.5})", std::nullopt},
      {R"({"job_id":18446744073709551615})", std::nullopt}, {"12", std::nullopt}, {R"({})", std::nullopt},
  };
  for (const auto& [body, id] : ids) EXPECT_EQ(JobIdFromAnswer(body), id) << body;

  const std::string address(64, 'f');
  // Upper-case digits are refused, not folded to lower case, and 63 digits are not padded.
  const std::pair<std::string, std::optional<std::string>> addresses[] = {
      {R"({"sha256":")" + address + R"("})", address},
      {R"({"sha256":")" + std::string(64, 'F') + R"("})", std::nullopt},
      {R"({"sha256":")" + std::string(63, 'f') + R"("})", std::nullopt},
      {R"({"sha256":"../blobs"})", std::nullopt},
      {R"({"sha256":5})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [body, expected] : addresses) EXPECT_EQ(BlobAddressFromAnswer(body), expected) << body;
}

}  // namespace
}  // namespace router::cluster
