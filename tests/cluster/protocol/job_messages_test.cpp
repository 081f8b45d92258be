/*
 * Fixes the JSON of the messages that move a job along: the request for work, the assignment,
 * progress, result, failure, submission and acknowledgement. Records pass through ToJson and the
 * matching reader, and the tests compare the rewritten text, the fields or both. Short
 * hand-written texts then show which values stand in for absent keys. The tests share the constant
 * kLease and nothing that changes.
 */
#include "cluster/protocol/job_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace router::cluster {
namespace {

// Builds the free-form payloads and results. A text that does not parse is reported and yields a
// default json::Value, so the caller can carry on.
json::Value Json(std::string_view text) {
  std::string error;
  std::optional<json::Value> value = json::ParseDocument(text, &error);
  EXPECT_TRUE(value.has_value()) << text << ": " << error;
  return value ? *value : json::Value{};
}

// Written, read and written again gives the same text; for the records
// without JSON values the record itself compares too.
template <typename Record, typename Reader>
std::optional<Record> ExpectReadsBack(const Record& record, Reader reader) {
  const std::string text = ToJson(record);
  std::string error;
  std::optional<Record> read = reader(text, error);
  EXPECT_TRUE(read.has_value()) << text << ": " << error;
  // The guard matters because a failed EXPECT does not leave the function, and dereferencing an
  // empty optional is undefined. The record is returned even if its text differs, so that a caller
  // can compare single fields as well.
  if (read) {
    EXPECT_EQ(ToJson(*read), text);
  }
  return read;
}

const std::string kLease(32, 'a');

TEST(JobMessages, EveryWriterReadsBackEqual) {
  const UpdateManifest update{"0.2.0", "linux-x64", "/v1/downloads/quorvel_cli", std::string(64, 'f'), 99, "s"};
  // The parentheses around the expected record keep the preprocessor from splitting its braces at
  // the commas, which would give EXPECT_EQ too many arguments.
  EXPECT_EQ(ExpectReadsBack(WorkRequest{7, "i", 12}, WorkRequestFromJson), (WorkRequest{7, "i", 12}));
  EXPECT_EQ(ExpectReadsBack(JobProgress{7, "i", 3, 2, 450, "grid", kLease}, JobProgressFromJson),
            (JobProgress{7, "i", 3, 2, 450, "grid", kLease}));
  const JobFailure failure{7, "i", 3, 2, FailureKind::Routing, "no route", kLease};
  EXPECT_EQ(ExpectReadsBack(failure, JobFailureFromJson), failure);
  EXPECT_EQ(ExpectReadsBack(Acknowledgement{true, true, false, "already_completed"}, AcknowledgementFromJson),
            (Acknowledgement{true, true, false, "already_completed"}));

  WorkAssignment job;
  job.type = "job";
  job.job_id = 3;
  job.attempt = 2;
  job.job_type = "route";
  job.payload = Json(R"({"board":"x","n":[1,null,true]})");
  job.lease_ms = 30000;
  job.build = std::string(64, 'd');
  job.lease_token = kLease;
  job.reason = "r";
  job.update = update;
  const std::optional<WorkAssignment> read_job = ExpectReadsBack(job, WorkAssignmentFromJson);
  ASSERT_TRUE(read_job.has_value());
  EXPECT_EQ(read_job->lease_token, kLease);
  EXPECT_EQ(read_job->update, update);
  // The text of a job carries no retry_after_ms, and on that branch the reader leaves 0, not the
  // 1000 that it gives a waiting answer.
  EXPECT_EQ(read_job->retry_after_ms, 0);

  JobResult result{7, "i", 3, 2, 1500, Json(R"([{"a":"b"}])"), kLease};
  ExpectReadsBack(result, JobResultFromJson);
  // Null is a valid result: the key is written with the value null, and the reader tells this from
  // an absent key, which it refuses.
  result.result = json::Value{};
  ExpectReadsBack(result, JobResultFromJson);

  SubmitRequest submission{"route", Json("{}"), {"build:linux-x64=abc", "grid"}, 512, 3, "note", 9, 1};
  ExpectReadsBack(submission, SubmitRequestFromJson);
}

// The type picks the branch. Each of the two written records is also given a value that belongs to
// the other branch, job_id 4 in the waiting one and retry_after_ms 77 in the job, and both must
// stay out of the text.
TEST(JobMessages, AssignmentsWriteTheKeysOfTheirBranchOnly) {
  WorkAssignment wait;
  wait.type = "draining";
  wait.retry_after_ms = 5000;
  wait.reason = "this agent is being drained";
  wait.job_id = 4;  // not written: a waiting answer carries no job keys
  EXPECT_EQ(ToJson(wait), R"({"type":"draining","retry_after_ms":5000,"reason":"this agent is being drained"})");

  // Build, reason and update are left unset and so have no keys in the expected text, whereas the
  // unset payload is still written, as null.
  WorkAssignment job;
  job.type = "job";
  job.job_id = 1;
  job.attempt = 1;
  job.job_type = "route";
  job.lease_ms = 30000;
  job.lease_token = kLease;
  job.retry_after_ms = 77;
  EXPECT_EQ(ToJson(job), R"({"type":"job","job_id":1,"attempt":1,"job_type":"route","lease_ms":30000,)"
                         R"("payload":null,"lease_token":")" + kLease + R"("})");

  std::string error;
  const std::optional<WorkAssignment> no_retry = WorkAssignmentFromJson(R"({"type":"draining"})", error);
  ASSERT_TRUE(no_retry.has_value()) << error;
  EXPECT_EQ(no_retry->retry_after_ms, 1000);
  // "Job" is not a job: its job keys are not read.
  const std::optional<WorkAssignment> capital =
      WorkAssignmentFromJson(R"({"type":"Job","job_id":"x","retry_after_ms":20})", error);
  // The text "x" under job_id would be refused as a non-integer if it were looked at, so a
  // successful read proves that it was passed over.
  ASSERT_TRUE(capital.has_value()) << error;
  EXPECT_EQ(capital->job_id, 0);
  EXPECT_EQ(capital->retry_after_ms, 20);
}

// Writing and reading treat a strange kind differently. The writer turns the value 9 into worker,
// so the failure can still be delivered, while the reader refuses a kind name that it does not
// know. The record therefore comes back with another kind than it was given.
TEST(JobMessages, AFailureKindOutsideTheTableIsWrittenAsAWorkerFault) {
  const JobFailure failure{7, "i", 3, 2, static_cast<FailureKind>(9), "crashed", kLease};
  const std::string text = ToJson(failure);
  EXPECT_NE(text.find(R"("kind":"worker")"), std::string::npos) << text;
  std::string error;
  const std::optional<JobFailure> read = JobFailureFromJson(text, error);
  ASSERT_TRUE(read.has_value()) << error;
  EXPECT_EQ(read->kind, FailureKind::Worker);
}

TEST(JobMessages, ReadDefaultsWhereKeysAreOptional) {
  std::string error;
  const std::optional<WorkRequest> request = WorkRequestFromJson(R"({"agent_id":7,"instance_id":"x"})", error);
  ASSERT_TRUE(request.has_value()) << error;
  // An absent thread count reads as 1, not as 0.
  EXPECT_EQ(request->available_threads, 1);

  // The result key has to be there even when it holds null; runtime and lease token may be
  // missing.
  const std::optional<JobResult> result =
      JobResultFromJson(R"({"agent_id":1,"instance_id":"i","job_id":2,"attempt":1,"result":null})", error);
  ASSERT_TRUE(result.has_value()) << error;
  EXPECT_EQ(result->result.Index(), json::kNullIndex);
  EXPECT_EQ(result->runtime_ms, 0);
  EXPECT_EQ(result->lease_token, "");

  const std::optional<SubmitRequest> submission = SubmitRequestFromJson(R"({"job_type":"route","payload":null})", error);
  ASSERT_TRUE(submission.has_value()) << error;
  EXPECT_TRUE(submission->requirements.empty());
  EXPECT_EQ(submission->min_memory_mb, 0);
  // An absent max_attempts reads as 0, so code that uses the record cannot tell it from a 0 that
  // was sent.
  EXPECT_EQ(submission->max_attempts, 0);

  const std::optional<Acknowledgement> acknowledgement = AcknowledgementFromJson(R"({"accepted":true})", error);
  ASSERT_TRUE(acknowledgement.has_value()) << error;
  EXPECT_EQ(*acknowledgement, (Acknowledgement{true, false, false, ""}));
}

}  // namespace
}  // namespace router::cluster
