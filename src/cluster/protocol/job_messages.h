#pragma once

// The messages of a job's life under "/v1": a submission, a worker's ask for
// work and the server's assignment or wait, progress, and the worker's result
// or failure with the server's acknowledgement.
//
// Every attempt is leased with a random `lease_token` that the assignment
// hands to the worker; what the worker reports about that attempt carries it
// back, so that a party that merely knows the job and attempt numbers cannot
// settle the attempt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/protocol/capabilities.h"
#include "cluster/protocol/message_conventions.h"
#include "core/json.h"

namespace router::cluster {

// The body of POST "/v1/jobs/acquire".
struct WorkRequest {
  std::int64_t agent_id = 0;
  std::string instance_id;
  std::int64_t available_threads = 1;

  friend bool operator==(const WorkRequest&, const WorkRequest&) = default;
};

// The answer to POST "/v1/jobs/acquire". Type "job" carries a job and its
// lease; any other type ("no_work", "draining", "update_required") tells
// the worker to ask again after `retry_after_ms`.
struct WorkAssignment {
  std::string type;
  std::int64_t job_id = 0;
  std::int64_t attempt = 0;
  std::string job_type;
  json::Value payload;
  std::int64_t lease_ms = 0;
  std::int64_t retry_after_ms = 0;  // stays 0 in a job assignment
  std::string reason;
  std::optional<UpdateManifest> update;
  std::string build;  // the pinned build; empty when the job is not pinned
  std::string lease_token;
};

// The body of POST /v1/jobs/{id}/progress.
struct JobProgress {
  std::int64_t agent_id = 0;
  std::string instance_id;
  std::int64_t job_id = 0;
  std::int64_t attempt = 0;
  std::int64_t progress_permille = 0;
  std::string detail;
  std::string lease_token;

  friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

// The body of POST /v1/jobs/{id}/result.
struct JobResult {
  std::int64_t agent_id = 0;
  std::string instance_id;
  std::int64_t job_id = 0;
  std::int64_t attempt = 0;
  std::int64_t runtime_ms = 0;
  json::Value result;
  std::string lease_token;
};

// The body of POST /v1/jobs/{id}/failure.
struct JobFailure {
  std::int64_t agent_id = 0;
  std::string instance_id;
  std::int64_t job_id = 0;
  std::int64_t attempt = 0;
  // A value outside the table is written as "worker": every failure the
  // writer sends is one the reader accepts.
  FailureKind kind = FailureKind::Worker;
  std::string error;
  std::string lease_token;

  friend bool operator==(const JobFailure&, const JobFailure&) = default;
};

// The body of POST "/v1/jobs".
struct SubmitRequest {
  std::string job_type;  // never empty in a message read
  json::Value payload;
  // The key "requires" (a C++ keyword, hence the field's name): what an
  // agent must offer; "build:<platform>=<build>" pins the job to a build.
  std::vector<std::string> requirements;
  std::int64_t min_memory_mb = 0;  // 0 for no minimum
  std::int64_t max_attempts = 0;   // 0 or less leaves it to the server
  std::string note;
  std::int64_t parent_job_id = 0;  // 0 for none
  std::int64_t parent_attempt = 0;
};

// The answer to a result or failure post.
struct Acknowledgement {
  bool accepted = false;
  bool duplicate = false;
  bool requeued = false;
  std::string reason;  // such as "already_completed"; empty when none

  friend bool operator==(const Acknowledgement&, const Acknowledgement&) = default;
};

[[nodiscard]] std::string ToJson(const WorkRequest& request);
[[nodiscard]] std::string ToJson(const WorkAssignment& assignment);
[[nodiscard]] std::string ToJson(const JobProgress& progress);
[[nodiscard]] std::string ToJson(const JobResult& result);
[[nodiscard]] std::string ToJson(const JobFailure& failure);
[[nodiscard]] std::string ToJson(const SubmitRequest& request);
[[nodiscard]] std::string ToJson(const Acknowledgement& acknowledgement);

[[nodiscard]] std::optional<WorkRequest> WorkRequestFromJson(std::string_view text, std::string& error);
[[nodiscard]] std::optional<WorkAssignment> WorkAssignmentFromJson(std::string_view text, std::string& error);
[[nodiscard]] std::optional<JobProgress> JobProgressFromJson(std::string_view text, std::string& error);
[[nodiscard]] std::optional<JobResult> JobResultFromJson(std::string_view text, std::string& error);
[[nodiscard]] std::optional<JobFailure> JobFailureFromJson(std::string_view text, std::string& error);
[[nodiscard]] std::optional<SubmitRequest> SubmitRequestFromJson(std::string_view text, std::string& error);
[[nodiscard]] std::optional<Acknowledgement> AcknowledgementFromJson(std::string_view text, std::string& error);

}  // namespace router::cluster
