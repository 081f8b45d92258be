/*
 * Turns each message of a job's life into compact JSON and back. A ToJson writes its fields in a
 * fixed order through json::ObjectWriter. A FromJson makes a Fields reader over the text, reads
 * its keys whether or not an earlier one failed, and asks Clean() at the end, so the caller gets
 * either a whole message or nothing plus the first problem met. The defaults given for absent keys
 * match what the writers leave out, so a writer and its reader must change together.
 */
#include "cluster/protocol/job_messages.h"

#include <utility>

#include "cluster/protocol/message_fields.h"
#include "core/utf8.h"

namespace router::cluster {
namespace {

// Exactly "job": another spelling is a reason to wait.
bool IsJob(std::string_view type) { return type == "job"; }

// A key whose value may be of any kind, null included.
json::Value AnyValue(Fields& fields, std::string_view key) {
  // A null member gives a non-null pointer and passes. Only an absent key is recorded as missing,
  // and the default value returned then is dropped when the caller finds Clean() false. The value
  // is copied out because the pointer leads into the document that `fields` owns.
  const json::Value* value = fields.Get(key, true);
  return value != nullptr ? *value : json::Value{};
}

// A kind outside the table is written as a fault of the worker, which the
// reader accepts, rather than as "unknown", which it refuses.
std::string_view WrittenFailureKind(FailureKind kind) {
  // The table is searched directly because FailureKindName would answer "unknown" for a stray
  // value. A record holding static_cast<FailureKind>(9), for example, matches no row and goes out
  // as "worker".
  for (const NameRow<FailureKind>& row : kFailureKinds) {
    if (row.value == kind) return row.name;
  }
  return FailureKindName(FailureKind::Worker);
}

}  // namespace

std::string ToJson(const WorkRequest& request) {
  return json::ObjectWriter{}
      .Integer("agent_id", request.agent_id)
      .Text("instance_id", request.instance_id)
      .Integer("available_threads", request.available_threads)
      .Str();
}

std::optional<WorkRequest> WorkRequestFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  WorkRequest request;
  request.agent_id = fields.Integer("agent_id", true);
  request.instance_id = fields.Text("instance_id", true);
  // An absent key reads as 1, the same as the struct's own default. A null is present and no
  // integer, so it fails the message instead of taking the default.
  request.available_threads = fields.Integer("available_threads", false, 1);
  if (!fields.Clean()) return std::nullopt;
  return request;
}

// The type decides which half is written: a job's numbers, payload and lease, or just the wait.
// WorkAssignmentFromJson branches on the same test, so a key moved across the branches here has to
// move there too.
std::string ToJson(const WorkAssignment& assignment) {
  json::ObjectWriter writer;
  writer.Text("type", assignment.type);
  if (IsJob(assignment.type)) {
    writer.Integer("job_id", assignment.job_id)
        .Integer("attempt", assignment.attempt)
        .Text("job_type", assignment.job_type)
        .Integer("lease_ms", assignment.lease_ms)
        .Raw("payload", json::Write(assignment.payload));
    // Left out when the job is not pinned; the reader turns the absent key back into an empty
    // build.
    if (!assignment.build.empty()) writer.Text("build", assignment.build);
    writer.Text("lease_token", assignment.lease_token);
  } else {
    writer.Integer("retry_after_ms", assignment.retry_after_ms);
  }
  if (!assignment.reason.empty()) writer.Text("reason", assignment.reason);
  if (assignment.update) writer.Raw("update", ToJson(*assignment.update));
  return writer.Str();
}

// Reads the type first, since it decides which keys are required. A missing or non-text type reads
// as empty and takes the waiting branch, but the problem recorded for it still fails the message
// at the end.
std::optional<WorkAssignment> WorkAssignmentFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  WorkAssignment assignment;
  assignment.type = fields.Text("type", true);
  if (IsJob(assignment.type)) {
    assignment.job_id = fields.Integer("job_id", true);
    assignment.attempt = fields.Integer("attempt", true);
    assignment.job_type = fields.Text("job_type", true);
    assignment.lease_ms = fields.Integer("lease_ms", true);
    assignment.payload = AnyValue(fields, "payload");
    assignment.build = fields.Text("build", false);
    // A job without its lease could be run but never delivered.
    assignment.lease_token = fields.Text("lease_token", true);
  } else {
    // A waiting answer without this key reads as a wait of 1000 ms rather than 0, so the worker
    // does not ask again at once.
    assignment.retry_after_ms = fields.Integer("retry_after_ms", false, 1000);
  }
  assignment.reason = fields.Text("reason", false);
  // Both checks are needed. The manifest reader writes to `error` itself, so `fields` knows
  // nothing of its failure and only the false result tells. An "update" that is no object, null
  // included, gives true here but is recorded in `fields`, and Clean() catches it.
  if (!ReadUpdateMember(fields, error, assignment.update)) return std::nullopt;
  if (!fields.Clean()) return std::nullopt;
  return assignment;
}

// The detail is free text and may hold bytes that are no UTF-8. Fields::Text would refuse those
// and the whole report with them, so they are escaped before writing.
std::string ToJson(const JobProgress& progress) {
  return json::ObjectWriter{}
      .Integer("agent_id", progress.agent_id)
      .Text("instance_id", progress.instance_id)
      .Integer("job_id", progress.job_id)
      .Integer("attempt", progress.attempt)
      .Integer("progress_permille", progress.progress_permille)
      .Text("detail", Utf8Escaped(progress.detail))
      .Text("lease_token", progress.lease_token)
      .Str();
}

std::optional<JobProgress> JobProgressFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  JobProgress progress;
  progress.agent_id = fields.Integer("agent_id", true);
  progress.instance_id = fields.Text("instance_id", true);
  progress.job_id = fields.Integer("job_id", true);
  progress.attempt = fields.Integer("attempt", true);
  progress.progress_permille = fields.Integer("progress_permille", true);
  progress.detail = fields.Text("detail", false);
  // Optional, unlike in an assignment: a report without a token still reads, with an empty
  // lease_token, and judging it is left to the caller.
  progress.lease_token = fields.Text("lease_token", false);
  if (!fields.Clean()) return std::nullopt;
  return progress;
}

// The result is a JSON value of any kind, so it is serialised by json::Write and inserted raw;
// written as text it would arrive as a quoted string.
std::string ToJson(const JobResult& result) {
  return json::ObjectWriter{}
      .Integer("agent_id", result.agent_id)
      .Text("instance_id", result.instance_id)
      .Integer("job_id", result.job_id)
      .Integer("attempt", result.attempt)
      .Integer("runtime_ms", result.runtime_ms)
      .Raw("result", json::Write(result.result))
      .Text("lease_token", result.lease_token)
      .Str();
}

std::optional<JobResult> JobResultFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  JobResult result;
  result.agent_id = fields.Integer("agent_id", true);
  result.instance_id = fields.Text("instance_id", true);
  result.job_id = fields.Integer("job_id", true);
  result.attempt = fields.Integer("attempt", true);
  result.runtime_ms = fields.Integer("runtime_ms", false);
  // The key must be there even when the job has nothing to return: {"result":null} reads, an
  // absent "result" does not.
  result.result = AnyValue(fields, "result");
  result.lease_token = fields.Text("lease_token", false);
  if (!fields.Clean()) return std::nullopt;
  return result;
}

std::string ToJson(const JobFailure& failure) {
  return json::ObjectWriter{}
      .Integer("agent_id", failure.agent_id)
      .Text("instance_id", failure.instance_id)
      .Integer("job_id", failure.job_id)
      .Integer("attempt", failure.attempt)
      .Text("kind", WrittenFailureKind(failure.kind))
      .Text("error", Utf8Escaped(failure.error))
      .Text("lease_token", failure.lease_token)
      .Str();
}

// Accepts only kinds named in kFailureKinds, in their exact spelling. JobFailure's writer keeps to
// those names, so what it sends passes here.
std::optional<JobFailure> JobFailureFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  JobFailure failure;
  failure.agent_id = fields.Integer("agent_id", true);
  failure.instance_id = fields.Text("instance_id", true);
  failure.job_id = fields.Integer("job_id", true);
  failure.attempt = fields.Integer("attempt", true);
  // Asked without requiring it, so this records nothing; the Text call after it reports an absent
  // key as "missing field kind".
  const bool has_kind = fields.Get("kind", false) != nullptr;
  const std::string kind = fields.Text("kind", true);
  if (const std::optional<FailureKind> named = FailureKindFromName(kind)) {
    failure.kind = *named;
  } else {
    failure.kind = FailureKind::Worker;
    // For "kind":"lost" this is the first problem and becomes the error text. For "kind":7 the
    // reader has already recorded "field kind is not a string", and Record keeps that one.
    if (has_kind) fields.Record("unknown failure kind");
  }
  failure.error = fields.Text("error", false);
  failure.lease_token = fields.Text("lease_token", false);
  if (!fields.Clean()) return std::nullopt;
  return failure;
}

std::string ToJson(const SubmitRequest& request) {
  return json::ObjectWriter{}
      .Text("job_type", request.job_type)
      .Raw("payload", json::Write(request.payload))
      .Integer("max_attempts", request.max_attempts)
      .Texts("requires", request.requirements)
      .Integer("min_memory_mb", request.min_memory_mb)
      .Text("note", Utf8Escaped(request.note))
      .Integer("parent_job_id", request.parent_job_id)
      .Integer("parent_attempt", request.parent_attempt)
      .Str();
}

// Besides reading the fields, walks the whole payload for texts and member names that are no UTF-8
// or hold a zero byte, so such a job is refused on submission instead of failing when its payload
// is sent on.
std::optional<SubmitRequest> SubmitRequestFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  SubmitRequest request;
  request.job_type = fields.Text("job_type", true);
  request.payload = AnyValue(fields, "payload");
  (void)fields.CheckTexts("payload", request.payload);
  // The absent numbers read as 0, which is the "not given" value of each: attempts left to the
  // server, no minimum memory, no parent.
  request.max_attempts = fields.Integer("max_attempts", false);
  request.requirements = fields.Texts("requires", false);
  request.min_memory_mb = fields.Integer("min_memory_mb", false);
  request.note = fields.Text("note", false);
  request.parent_job_id = fields.Integer("parent_job_id", false);
  request.parent_attempt = fields.Integer("parent_attempt", false);
  // Text accepts "" as a present string, so emptiness needs its own test. It comes last and only
  // on a clean read, so that an absent job_type is reported as missing, not as empty.
  if (fields.Clean() && request.job_type.empty()) fields.Record("job_type must not be empty");
  if (!fields.Clean()) return std::nullopt;
  return request;
}

std::string ToJson(const Acknowledgement& acknowledgement) {
  json::ObjectWriter writer;
  writer.Flag("accepted", acknowledgement.accepted)
      .Flag("duplicate", acknowledgement.duplicate)
      .Flag("requeued", acknowledgement.requeued);
  if (!acknowledgement.reason.empty()) writer.Text("reason", acknowledgement.reason);
  return writer.Str();
}

// Only "accepted" is required; absent "duplicate" and "requeued" read as false and an absent
// "reason" as empty, which is how the writer expresses no reason.
std::optional<Acknowledgement> AcknowledgementFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  Acknowledgement acknowledgement;
  acknowledgement.accepted = fields.Flag("accepted", true);
  acknowledgement.duplicate = fields.Flag("duplicate", false);
  acknowledgement.requeued = fields.Flag("requeued", false);
  acknowledgement.reason = fields.Text("reason", false);
  if (!fields.Clean()) return std::nullopt;
  return acknowledgement;
}

}  // namespace router::cluster
