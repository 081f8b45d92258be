// Delivering what a job returned: the pending record kept on disk before
// the first post, the answers that end it, the bound after which the result
// stays kept and the lease is let go, and the records an earlier run or an
// earlier delivery left, offered again before anything that would end the
// attempt they belong to.

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cluster/worker/worker.h"
#include "cluster/worker/worker_impl.h"
#include "core/platform.h"

namespace router::cluster {
namespace {

constexpr std::int64_t kMaxBackoffMs = 30000;
// How long one delivery keeps posting before it leaves the result kept for
// later and lets the attempt's lease go.
constexpr std::int64_t kDeliveryPatienceMs = 5 * 60 * 1000;
// How much of a refusing answer a failure sent in a result's place quotes.
constexpr std::size_t kQuotedAnswerBytes = 200;

std::string HoldingText(const std::set<std::pair<std::int64_t, std::string>>& holding) {
  if (holding.empty()) return {};
  std::string text = " (holding ";
  bool first = true;
  for (const auto& [job, kind] : holding) {
    if (!first) text += ", ";
    text += fmt::format("Job {}'s {}", job, kind);
    first = false;
  }
  return text + " for delivery)";
}

// A failure of the result's attempt, with its lease token.
std::optional<std::string> FailureOfResult(std::string_view result_body, FailureKind kind, std::string error_text) {
  std::string error;
  const std::optional<JobResult> result = JobResultFromJson(result_body, error);
  if (!result) return std::nullopt;
  JobFailure failure;
  failure.agent_id = result->agent_id;
  failure.instance_id = result->instance_id;
  failure.job_id = result->job_id;
  failure.attempt = result->attempt;
  failure.kind = kind;
  failure.error = std::move(error_text);
  failure.lease_token = result->lease_token;
  return ToJson(failure);
}

}  // namespace

bool DeliveryEnds(std::int32_t status, bool from_leasing_server) {
  if (status >= 200 && status < 300) return true;
  return from_leasing_server && (status == 400 || status == 404 || status == 409);
}

bool RefusedForGood(std::int32_t status) {
  return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

std::optional<std::string> FailureInPlaceOf(std::string_view result_body, std::int32_t status,
                                            std::string_view answer_body) {
  return FailureOfResult(result_body, FailureKind::Worker,
                         fmt::format("the server refused its result ({}): {}", status,
                                     answer_body.substr(0, std::min(answer_body.size(), kQuotedAnswerBytes))));
}

std::optional<std::string> FailureInPlaceOfOversized(std::string_view result_body) {
  return FailureOfResult(result_body, FailureKind::Input,
                         fmt::format("the result is {} bytes, more than the {} bytes ({} MiB) the server takes in one "
                                     "message",
                                     result_body.size(), kMaxMessageBytes, kMaxMessageBytes >> 20));
}

std::filesystem::path Worker::Impl::PendingPath(std::int64_t job, std::int64_t attempt) const {
  return state_folder / "pending" / fmt::format("{}-{}.json", job, attempt);
}

bool Worker::Impl::FromLeasingServer(const std::string& leasing_server, const std::string& leasing_cluster_id) {
  std::string cluster_id;
  {
    std::lock_guard state(state_mutex);
    cluster_id = identity.cluster_id;
  }
  // A cluster's server may move to another address: its cluster id says
  // it is the one that leased the attempt. Without one, its address does.
  if (!leasing_cluster_id.empty()) return leasing_cluster_id == cluster_id;
  return cluster_id.empty() && leasing_server == LeasingServerText(Server());
}

void Worker::Impl::Hold(std::int64_t job, const std::string& kind, bool held) {
  std::lock_guard state(state_mutex);
  if (held) {
    holding.emplace(job, kind);
  } else {
    holding.erase({job, kind});
  }
}

std::string Worker::Impl::HoldingNote() {
  std::lock_guard state(state_mutex);
  return HoldingText(holding);
}

Delivery Worker::Impl::Deliver(std::int64_t job, std::int64_t attempt, const std::string& kind,
                               const std::string& body, const std::string& leasing_server,
                               const std::string& leasing_cluster_id) {
  if (body.size() > kMaxMessageBytes) {
    // The server would refuse it at its head, unread, as often as it went;
    // its job's failure, which says why, goes in its place.
    if (kind == "result") {
      if (const std::optional<std::string> failure = FailureInPlaceOfOversized(body)) {
        Log(LogLevel::Error, fmt::format("Job {}'s result is {} bytes, more than the server takes in one message ({} "
                                         "MiB); the job is reported as failed",
                                         job, body.size(), kMaxMessageBytes >> 20));
        static_cast<void>(Deliver(job, attempt, "failure", *failure, leasing_server, leasing_cluster_id));
        return Delivery::Refused;
      }
    }
    Log(LogLevel::Error, fmt::format("Job {}'s {} is {} bytes, more than the server takes in one message; it is "
                                     "not sent",
                                     job, kind, body.size()));
    return Delivery::Refused;
  }
  const std::filesystem::path pending = PendingPath(job, attempt);
  // Kept on disk, synced, before the first post: a result the server may
  // have taken is never lost to a crash between the post and its answer.
  bool kept = false;
  if (!settings.ephemeral) {
    kept = WriteFileAtomically(pending,
                               PendingRecordText(PendingRecord{kind, job, body, leasing_server, leasing_cluster_id}));
    if (!kept) {
      Log(LogLevel::Warning, fmt::format("Job {}'s {} could not be kept in {}; it is lost if this worker stops "
                                         "before the server takes it",
                                         job, kind, pending.parent_path().string()));
    }
  }
  Hold(job, kind, true);
  const auto settle = [&] {
    std::error_code ignored;
    std::filesystem::remove(pending, ignored);
    Hold(job, kind, false);
  };
  const std::string path = fmt::format("/v1/jobs/{}/{}", job, kind);
  const SteadyTime started = Now();
  std::int64_t backoff_ms = 1000;
  // The one place a result is posted again: the server's per-attempt rules
  // make a repeat harmless.
  while (!StopSet()) {
    const net::Endpoint target = Server();
    const net::HttpResult answer = Call(target, "POST", path, body, "application/json", 30000, true);
    const bool from_leasing = answer.ok && FromLeasingServer(leasing_server, leasing_cluster_id);
    if (answer.ok && DeliveryEnds(answer.status, from_leasing)) {
      std::string error;
      const std::optional<Acknowledgement> ack = AcknowledgementFromJson(answer.body, error);
      if (answer.status >= 200 && answer.status < 300) {
        if (ack && !ack->accepted) Log(LogLevel::Info, fmt::format("Job {} {} not needed: {}", job, kind, ack->reason));
      } else {
        Log(LogLevel::Warning, fmt::format("Job {} {} refused: {}", job, kind, answer.body));
      }
      settle();
      return Delivery::Settled;
    }
    if (answer.ok && from_leasing && RefusedForGood(answer.status)) {
      // Sent again it would be refused again, while the job runs on under
      // its lease: the refusal is reported, and a result's job is told it
      // failed, so that it goes on.
      Log(LogLevel::Error, fmt::format("Job {} {} refused ({}): {}", job, kind, answer.status, answer.body));
      settle();
      if (kind == "result") {
        if (const std::optional<std::string> failure = FailureInPlaceOf(body, answer.status, answer.body)) {
          static_cast<void>(Deliver(job, attempt, "failure", *failure, leasing_server, leasing_cluster_id));
        }
      }
      return Delivery::Refused;
    }
    // A second interrupt stops the delivery; so does the first once the
    // message stands on disk, since it then goes out at the next start.
    if (InterruptCount() >= (kept ? 1 : 2)) {
      Log(LogLevel::Warning,
          kept ? fmt::format("stopping with Job {}'s {} undelivered; it is kept and sent at the next start", job, kind)
               : fmt::format("stopping with Job {}'s {} undelivered; it was not kept, so the job runs again once "
                             "its lease is gone",
                             job, kind));
      return Delivery::Kept;
    }
    const std::string why = answer.ok ? fmt::format("answered {}", answer.status) : answer.error;
    if (Now() - started >= std::chrono::milliseconds(kDeliveryPatienceMs)) {
      // A result that stands on disk is not lost by letting the attempt
      // go: it goes out again before the next work request and
      // registration. One that is not kept is given up, so that a server
      // that takes heartbeats but not results cannot hold its job running.
      if (kept) {
        Log(LogLevel::Warning, fmt::format("Job {}'s {} is kept for later: {} has not taken it for {} min ({}); the "
                                           "job's lease is let go",
                                           job, kind, target.Str(), kDeliveryPatienceMs / 60000, why));
        records_kept_here.insert(pending.filename().string());
        resubmit_before_asking.store(true);
        return Delivery::Kept;
      }
      Log(LogLevel::Warning, fmt::format("Job {}'s {} is given up: {} has not taken it for {} min ({}); the job's "
                                         "lease is let go",
                                         job, kind, target.Str(), kDeliveryPatienceMs / 60000, why));
      Hold(job, kind, false);
      return Delivery::GivenUp;
    }
    WarnTransport(answer.ok ? fmt::format("cannot deliver Job {}'s {} (answered {})", job, kind, answer.status)
                            : fmt::format("cannot deliver Job {}'s {}", job, kind),
                  false);
    if (TryDiscover()) continue;
    if (kept) {
      PauseIdle(backoff_ms);
    } else {
      Pause(backoff_ms);
    }
    backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
  }
  return Delivery::Kept;
}

bool Worker::Impl::ResubmitPending() {
  if (settings.ephemeral) return true;
  const std::filesystem::path folder = state_folder / "pending";
  std::error_code error;
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  std::string cluster_id;
  {
    std::lock_guard state(state_mutex);
    cluster_id = identity.cluster_id;
  }
  bool all_answered = true;
  for (const std::filesystem::path& entry : entries) {
    if (entry.extension() != ".json") continue;
    const bool first_time = announced_records.insert(entry.filename().string()).second;
    const std::optional<std::string> text = ReadFile(entry);
    if (!text) {
      // A record that cannot be read now may be readable later: it is not
      // taken for a damaged one.
      if (first_time) Log(LogLevel::Warning, "cannot read the kept record " + entry.string() + "; it is left there");
      continue;
    }
    const std::optional<PendingRecord> record = PendingRecordFromText(*text);
    std::error_code ignored;
    if (!record) {
      std::filesystem::remove(entry, ignored);
      continue;
    }
    if (!record->cluster_id.empty() && record->cluster_id != cluster_id) {
      // Another cluster leased it: this server can neither use nor settle
      // it, and its own server is not the one in use.
      if (first_time) {
        Log(LogLevel::Info, fmt::format("Job {}'s {} was leased by cluster {}; it stays kept and is not sent here",
                                        record->job_id, record->kind, record->cluster_id.substr(0, 8)));
      }
      continue;
    }
    if (record->body.size() > kMaxMessageBytes) {
      // Kept by a run that did not know the bound: it would be refused at
      // its head for ever, and no registration would follow.
      std::filesystem::remove(entry, ignored);
      const std::optional<std::string> failure =
          record->kind == "result" ? FailureInPlaceOfOversized(record->body) : std::nullopt;
      std::string error;
      const std::optional<JobFailure> parsed = failure ? JobFailureFromJson(*failure, error) : std::nullopt;
      Log(LogLevel::Error, fmt::format("Job {}'s kept {} is {} bytes, more than the server takes in one message{}",
                                       record->job_id, record->kind, record->body.size(),
                                       parsed ? "; the job is reported as failed" : "; it is dropped"));
      if (parsed) {
        static_cast<void>(
            Deliver(record->job_id, parsed->attempt, "failure", *failure, record->server, record->cluster_id));
      }
      continue;
    }
    Hold(record->job_id, record->kind, true);
    if (first_time) {
      const bool this_run = records_kept_here.contains(entry.filename().string());
      Log(LogLevel::Info, fmt::format("sending Job {}'s {} kept {}", record->job_id, record->kind,
                                      this_run ? "since its delivery was let go" : "from the last run"));
    }
    const net::HttpResult answer = Call(Server(), "POST", fmt::format("/v1/jobs/{}/{}", record->job_id, record->kind),
                                        record->body, "application/json", 30000, true);
    if (!answer.ok) {
      all_answered = false;
      continue;
    }
    const bool from_leasing = FromLeasingServer(record->server, record->cluster_id);
    if (DeliveryEnds(answer.status, from_leasing)) {
      std::filesystem::remove(entry, ignored);
      Hold(record->job_id, record->kind, false);
    } else if (from_leasing && RefusedForGood(answer.status)) {
      Log(LogLevel::Error,
          fmt::format("Job {} {} refused ({}): {}", record->job_id, record->kind, answer.status, answer.body));
      std::filesystem::remove(entry, ignored);
      Hold(record->job_id, record->kind, false);
      const std::optional<std::string> failure =
          record->kind == "result" ? FailureInPlaceOf(record->body, answer.status, answer.body) : std::nullopt;
      if (failure) {
        std::string error;
        const std::optional<JobFailure> parsed = JobFailureFromJson(*failure, error);
        if (parsed) {
          static_cast<void>(
              Deliver(record->job_id, parsed->attempt, "failure", *failure, record->server, record->cluster_id));
        }
      }
    }
  }
  return all_answered;
}

void Worker::Impl::RemoveUnfinishedRecords() {
  // A worker killed while writing a record leaves its temporary: the
  // record itself was not written, so nothing of it is lost.
  const std::filesystem::path folder = state_folder / "pending";
  std::error_code error;
  std::vector<std::filesystem::path> partial;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".partial") partial.push_back(it->path());
  }
  for (const std::filesystem::path& path : partial) static_cast<void>(platform::RemoveEntry(path));
  if (!partial.empty()) {
    Log(LogLevel::Info, fmt::format("removed {} unfinished record(s) a stopped run left in {}", partial.size(),
                                    folder.string()));
  }
}

}  // namespace router::cluster
