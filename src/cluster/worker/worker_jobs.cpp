// Running one job (in process or in a pinned build), delivering what it
// returned, and the blob traffic that jobs need.

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <stop_token>
#include <system_error>
#include <thread>

#include "cluster/protocol/cluster_mac.h"
#include "cluster/update/internet_update.h"
#include "cluster/worker/worker.h"
#include "cluster/worker/worker_impl.h"
#include "core/platform.h"
#include "core/run_guarded.h"
#include "core/sha256.h"
#include "net/child_process.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMaxBackoffMs = 30000;

std::string Short(std::string_view text) { return std::string(text.substr(0, 12)); }

std::string ProgramFileName() {
  return net::PlatformName().rfind("windows", 0) == 0 ? "quorvel_cli.exe" : "quorvel_cli";
}

}  // namespace

bool DeliveryEnds(std::int32_t status, bool from_leasing_server) {
  if (status >= 200 && status < 300) return true;
  return from_leasing_server && (status == 400 || status == 404 || status == 409);
}

// ---------------------------------------------------------------- RunJob

std::string Worker::Impl::OwnBuild() {
  std::lock_guard lock_build(own_build_mutex);
  if (own_build.empty()) {
    const std::optional<std::string> bytes = ReadFile(net::ExecutablePath());
    own_build = bytes ? Sha256Hexadecimal(*bytes) : "unknown";
  }
  return own_build;
}

bool Worker::Impl::RunJob(const WorkAssignment& assignment) {
  const auto started = std::chrono::steady_clock::now();
  const std::string leasing_server = LeasingServerText(Server());
  std::string leasing_cluster_id;
  cancel_job.store(false);
  finish_job.store(false);
  {
    std::lock_guard state(state_mutex);
    leasing_cluster_id = identity.cluster_id;
    job_running = true;
    job_id = assignment.job_id;
    job_attempt = assignment.attempt;
    job_permille = 0;
    job_detail.clear();
    job_log_line.clear();
    job_lease_token = assignment.lease_token;
    agent_state = AgentState::Busy;
  }
  Log(LogLevel::Info,
      fmt::format("Starting Job {} ({}, attempt {})", assignment.job_id, assignment.job_type, assignment.attempt));
  const std::filesystem::path scratch =
      state_folder / "scratch" / fmt::format("{}-{}", assignment.job_id, assignment.attempt);
  std::error_code ignored;
  std::filesystem::create_directories(scratch, ignored);

  JobOutcome outcome;
  const auto executor = owner.executors_.find(assignment.job_type);
  if (executor == owner.executors_.end()) {
    outcome.error = "this worker has no executor for " + assignment.job_type;
  } else {
    std::atomic<bool> cancel{false};
    // Turns the server's orders and stop requests into the job's one flag.
    std::jthread watcher([this, &cancel](std::stop_token stop) {
      static_cast<void>(RunGuarded([&] {
        while (!stop.stop_requested()) {
          if (cancel_job.load() || finish_job.load() || StopSet() || InterruptCount() > 1) cancel.store(true);
          std::this_thread::sleep_for(50ms);
        }
      }));
    });
    std::int64_t interval = 5000;
    {
      std::lock_guard state(state_mutex);
      interval = heartbeat_interval_ms;
    }
    const JobContext context{
        assignment.job_id,
        assignment.attempt,
        assignment.job_type,
        assignment.payload,
        Threads(),
        scratch,
        [this](std::int64_t permille, const std::string& detail) {
          std::lock_guard state(state_mutex);
          job_permille = std::clamp<std::int64_t>(permille, 0, 1000);
          job_detail = detail;
          const auto now = std::chrono::steady_clock::now();
          if (job_running && now - last_progress_post > 2s) {
            last_progress_post = now;
            Log(LogLevel::Debug, fmt::format("Job {} progress {}%", job_id, job_permille / 10));
          }
        },
        [this](const std::string& line) {
          std::lock_guard state(state_mutex);
          job_log_line = line;
        },
        cancel,
        settings.nested_rounds ? std::optional<net::Endpoint>(Server()) : std::nullopt,
        [this](const std::string& sha256, const std::string& file_name, const std::filesystem::path& folder) {
          return FetchBlob(sha256, file_name, folder);
        },
        [this](const std::string& bytes) { return UploadBlob(bytes); },
        interval,
        Server().host == "localhost" || Server().host.starts_with("127."),
    };
    try {
      if (!assignment.build.empty() && assignment.build != OwnBuild()) {
        outcome = RunPinned(assignment, context, cancel);
      } else {
        outcome = executor->second(context);
      }
    } catch (const std::exception& error) {
      outcome = JobOutcome{};
      outcome.error = std::string("an exception escaped the executor: ") + error.what();
    } catch (...) {
      outcome = JobOutcome{};
      outcome.error = std::string("an exception escaped the executor: ") + kUnknownExceptionText;
    }
    watcher.request_stop();
    watcher.join();
  }
  if (StopSet()) return false;

  if (outcome.ok) {
    const std::int64_t runtime_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    JobResult result;
    result.agent_id = owner.agent_id_.load();
    result.instance_id = instance_id;
    result.job_id = assignment.job_id;
    result.attempt = assignment.attempt;
    result.runtime_ms = runtime_ms;
    result.result = json::ParseDocument(outcome.result, nullptr).value_or(json::Value());
    result.lease_token = assignment.lease_token;
    Log(LogLevel::Info, fmt::format("Job {} completed in {}.{:02} s", assignment.job_id, runtime_ms / 1000,
                                    (runtime_ms % 1000) / 10));
    Deliver(assignment.job_id, assignment.attempt, "result", ToJson(result), leasing_server, leasing_cluster_id);
  } else {
    if (cancel_job.load()) {
      outcome.kind = FailureKind::Cancelled;
      if (outcome.error.empty()) outcome.error = "withdrawn by the server";
    } else if (InterruptCount() > 1) {
      outcome.kind = FailureKind::Worker;
      if (outcome.error.empty()) outcome.error = "the worker was stopped";
    }
    JobFailure failure;
    failure.agent_id = owner.agent_id_.load();
    failure.instance_id = instance_id;
    failure.job_id = assignment.job_id;
    failure.attempt = assignment.attempt;
    failure.kind = outcome.kind;
    failure.error = outcome.error;
    failure.lease_token = assignment.lease_token;
    Log(outcome.kind == FailureKind::Cancelled ? LogLevel::Info : LogLevel::Warning,
        fmt::format("Job {} failed ({}): {}", assignment.job_id, FailureKindName(outcome.kind), outcome.error));
    Deliver(assignment.job_id, assignment.attempt, "failure", ToJson(failure), leasing_server, leasing_cluster_id);
  }
  std::filesystem::remove_all(scratch, ignored);
  {
    std::lock_guard state(state_mutex);
    job_running = false;
    job_attempt = 0;
    job_permille = 0;
    job_detail.clear();
    job_log_line.clear();
    job_lease_token.clear();
    agent_state = AgentState::Idle;
  }
  return !StopSet();
}

// ---------------------------------------------------------------- Delivery

std::filesystem::path Worker::Impl::PendingPath(std::int64_t job, std::int64_t attempt) const {
  return state_folder / "pending" / fmt::format("{}-{}.json", job, attempt);
}

bool Worker::Impl::FromLeasingServer(const std::string& leasing_server, const std::string& leasing_cluster_id) {
  std::string cluster_id;
  {
    std::lock_guard state(state_mutex);
    cluster_id = identity.cluster_id;
  }
  return leasing_server == LeasingServerText(Server()) && leasing_cluster_id == cluster_id;
}

void Worker::Impl::Deliver(std::int64_t job, std::int64_t attempt, const std::string& kind, const std::string& body,
                           const std::string& leasing_server, const std::string& leasing_cluster_id) {
  const std::filesystem::path pending = PendingPath(job, attempt);
  // Kept on disk, synced, before the first post: a result the server may
  // have taken is never lost to a crash between the post and its answer.
  if (!settings.ephemeral) {
    static_cast<void>(WriteFileAtomically(
        pending, PendingRecordText(PendingRecord{kind, job, body, leasing_server, leasing_cluster_id})));
  }
  const std::string path = fmt::format("/v1/jobs/{}/{}", job, kind);
  std::int64_t backoff_ms = 1000;
  // The one place a result is posted again: the server's per-attempt rules
  // make a repeat harmless.
  while (!StopSet()) {
    const net::HttpResult answer = Call(Server(), "POST", path, body, "application/json", 30000, true);
    if (answer.ok && DeliveryEnds(answer.status, FromLeasingServer(leasing_server, leasing_cluster_id))) {
      std::string error;
      const std::optional<Acknowledgement> ack = AcknowledgementFromJson(answer.body, error);
      if (answer.status >= 200 && answer.status < 300) {
        if (ack && !ack->accepted) Log(LogLevel::Info, fmt::format("Job {} {} not needed: {}", job, kind, ack->reason));
      } else {
        Log(LogLevel::Warning, fmt::format("Job {} {} refused: {}", job, kind, answer.body));
      }
      std::error_code ignored;
      std::filesystem::remove(pending, ignored);
      return;
    }
    if (InterruptCount() > 1) {
      Log(LogLevel::Warning,
          fmt::format("stopping with Job {}'s {} undelivered; it is kept and sent at the next start", job, kind));
      return;
    }
    WarnTransport(answer.ok ? fmt::format("cannot deliver Job {}'s {} (answered {})", job, kind, answer.status)
                            : fmt::format("cannot deliver Job {}'s {}", job, kind));
    if (TryDiscover()) continue;
    Pause(backoff_ms);
    backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
  }
}

void Worker::Impl::ResubmitPending() {
  if (settings.ephemeral) return;
  const std::filesystem::path folder = state_folder / "pending";
  std::error_code error;
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const std::filesystem::path& entry : entries) {
    if (entry.extension() != ".json") continue;
    const std::optional<std::string> text = ReadFile(entry);
    const std::optional<PendingRecord> record = text ? PendingRecordFromText(*text) : std::nullopt;
    std::error_code ignored;
    if (!record) {
      std::filesystem::remove(entry, ignored);
      continue;
    }
    Log(LogLevel::Info, fmt::format("sending Job {}'s {} kept from the last run", record->job_id, record->kind));
    const net::HttpResult answer = Call(Server(), "POST", fmt::format("/v1/jobs/{}/{}", record->job_id, record->kind),
                                        record->body, "application/json", 30000, true);
    if (answer.ok && DeliveryEnds(answer.status, FromLeasingServer(record->server, record->cluster_id))) {
      std::filesystem::remove(entry, ignored);
    }
  }
}

// ---------------------------------------------------------------- Blobs

std::optional<std::filesystem::path> FetchServerBlob(const net::Endpoint& server, std::string_view token,
                                                     const std::filesystem::path& cache, const std::string& sha256,
                                                     const std::string& file_name,
                                                     const std::filesystem::path& folder) {
  if (!update::IsPlainName(file_name) || !update::IsPlainName(sha256)) return std::nullopt;
  const std::filesystem::path cached = cache / sha256;
  std::optional<std::string> bytes = ReadFile(cached);
  if (!bytes || Sha256Hexadecimal(*bytes) != sha256) {
    bytes.reset();
    net::HttpResult answer =
        SignedExchange(nullptr, server, token, "GET", "/v1/blobs/" + sha256, "", "application/json", 300000);
    if (!answer.ok || answer.status != 200 || Sha256Hexadecimal(answer.body) != sha256) return std::nullopt;
    bytes = std::move(answer.body);
    static_cast<void>(WriteFileAtomically(cached, *bytes));
  }
  const std::filesystem::path target = folder / file_name;
  if (!WriteFileAtomically(target, *bytes)) return std::nullopt;
  return target;
}

std::optional<std::filesystem::path> Worker::Impl::FetchBlob(const std::string& sha256, const std::string& file_name,
                                                             const std::filesystem::path& folder) {
  std::optional<std::filesystem::path> placed =
      FetchServerBlob(Server(), Token(), state_folder / "cache", sha256, file_name, folder);
  if (!placed) Log(LogLevel::Error, "blob " + Short(sha256) + " could not be fetched or did not verify");
  return placed;
}

std::optional<std::string> Worker::Impl::UploadBlob(const std::string& bytes) {
  const net::HttpResult answer =
      Call(Server(), "POST", "/v1/blobs", bytes, "application/octet-stream", 120000, false);
  if (!answer.ok || answer.status != 201) return std::nullopt;
  const std::optional<json::Value> document = json::ParseDocument(answer.body, nullptr);
  if (!document) return std::nullopt;
  const json::Members* members = ObjectMembersOf(*document);
  if (members == nullptr) return std::nullopt;
  std::optional<std::string> address = json::TextField(*members, "sha256");
  // The address a job hands on must be the one its bytes have, whatever
  // the server said.
  if (!address || *address != Sha256Hexadecimal(bytes)) return std::nullopt;
  return address;
}

// ---------------------------------------------------------------- Pinned builds

JobOutcome Worker::Impl::RunPinned(const WorkAssignment& assignment, const JobContext& context,
                                   const std::atomic<bool>& cancel) {
  JobOutcome outcome;
  const std::string& build = assignment.build;
  const std::string short_build = Short(build);
  if (!update::IsPlainName(build)) {
    outcome.error = "build " + short_build + " could not be fetched from the server";
    return outcome;
  }
  // Only builds the operator listed run here, and only while listed.
  const std::optional<std::string> trusted = ReadFile(state_folder / kTrustedBuildsFileName);
  const std::vector<std::string> builds = trusted ? TrustedBuildsFromText(*trusted) : std::vector<std::string>{};
  if (!settings.pinned_builds || std::find(builds.begin(), builds.end(), build) == builds.end()) {
    outcome.error = "build " + short_build + " is not trusted on this agent (" +
                    std::string(kTrustedBuildsFileName) + ")";
    return outcome;
  }
  const std::filesystem::path build_folder = state_folder / "builds" / build;
  const std::filesystem::path program = build_folder / ProgramFileName();
  if (!platform::EntryExists(program)) {
    Log(LogLevel::Info, fmt::format("fetching build {} for Job {}", short_build, assignment.job_id));
    if (!FetchBlob(build, ProgramFileName(), build_folder)) {
      outcome.error = "build " + short_build + " could not be fetched from the server";
      return outcome;
    }
    PruneBuilds(build);
  }
  // The cached program is checked on every run, so a file changed on disk
  // since its fetch never runs; it becomes executable only once it matches.
  const std::optional<std::string> program_bytes = ReadFile(program);
  if (!program_bytes || Sha256Hexadecimal(*program_bytes) != build) {
    std::error_code ignored;
    std::filesystem::remove_all(build_folder, ignored);
    outcome.error = "build " + short_build + " does not match its digest; removed from the cache";
    return outcome;
  }
  if (!platform::SetFileMode(program, 0700).written) {
    outcome.error = "build " + short_build + " could not be made executable";
    return outcome;
  }
  const std::filesystem::path job_file = context.scratch / "pinned-job.json";
  const std::string job_text = json::ObjectWriter()
                                   .Integer("job_id", assignment.job_id)
                                   .Integer("attempt", assignment.attempt)
                                   .Text("job_type", assignment.job_type)
                                   .Raw("payload", json::Write(assignment.payload))
                                   .Integer("threads", context.threads)
                                   .Text("server", Server().Str())
                                   .Text("cache", (state_folder / "cache").string())
                                   .Str();
  if (!WriteFileAtomically(job_file, job_text)) {
    outcome.error = "the pinned job could not be written to " + job_file.string();
    return outcome;
  }
  std::jthread watcher([&context](std::stop_token stop) {
    static_cast<void>(RunGuarded([&] {
      while (!stop.stop_requested()) {
        for (int slice = 0; slice < 25 && !stop.stop_requested(); ++slice) std::this_thread::sleep_for(20ms);
        if (stop.stop_requested()) return;
        const std::optional<std::string> text = ReadFile(context.scratch / "progress.txt");
        if (!text) continue;
        const PinnedProgress progress = PinnedProgressFromText(*text);
        if (context.progress) context.progress(progress.permille, progress.detail);
      }
    }));
  });
  Log(LogLevel::Info, fmt::format("Job {} runs on build {}", assignment.job_id, short_build));
  // The child fetches the job's blobs from the server itself, so it needs
  // the cluster's token; it travels in the environment, never on the
  // command line that other users can read.
  net::EnvironmentAdditions environment;
  if (const std::string token = Token(); !token.empty()) environment.emplace_back("QUORVEL_CLUSTER_TOKEN", token);
  const std::int32_t code = net::RunProcess(program, {"--execute-job", context.scratch.string()},
                                            context.scratch / "child.log", &cancel, environment);
  watcher.request_stop();
  watcher.join();
  if (code == net::kStoppedByFlag) {
    outcome.error = "stopped";
    return outcome;
  }
  const std::optional<std::string> result_text = ReadFile(context.scratch / "result.json");
  if (const std::optional<PinnedResult> result = result_text ? PinnedResultFromText(*result_text) : std::nullopt) {
    outcome.ok = result->ok;
    outcome.kind = result->kind;
    outcome.error = result->error;
    outcome.result = result->result;
    return outcome;
  }
  const std::string log = ReadFile(context.scratch / "child.log").value_or("");
  outcome.error = fmt::format("build {} exited with code {} and left no result", short_build, code);
  if (!log.empty()) outcome.error += ": " + log.substr(log.size() > 400 ? log.size() - 400 : 0);
  return outcome;
}

void Worker::Impl::PruneBuilds(const std::string& current) {
  const std::filesystem::path folder = state_folder / "builds";
  std::error_code error;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> candidates;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (!std::filesystem::is_directory(it->path(), type_error)) continue;
    if (it->path().filename() == current) continue;
    std::error_code time_error;
    std::filesystem::file_time_type written = std::filesystem::last_write_time(it->path(), time_error);
    if (time_error) written = std::filesystem::file_time_type::min();
    candidates.emplace_back(written, it->path());
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second > b.second;
  });
  for (std::size_t i = 3; i < candidates.size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove_all(candidates[i].second, ignored);
  }
}

}  // namespace router::cluster
