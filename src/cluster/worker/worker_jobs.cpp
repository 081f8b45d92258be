// Running one job (in process or in a pinned build), delivering what it
// returned, and the blob traffic that jobs need.

#include <fmt/format.h>

#include <algorithm>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/message_conventions.h"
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

std::string Short(std::string_view text) { return std::string(text.substr(0, 12)); }

std::string ProgramFileName() {
  return net::PlatformName().rfind("windows", 0) == 0 ? "quorvel_cli.exe" : "quorvel_cli";
}

// A cached blob's time is when it was last used, set from the fine clock
// (the file system's own stamps are coarse), so the cache's order of use
// survives the process.
void MarkUsed(const std::filesystem::path& cached) {
  std::error_code ignored;
  std::filesystem::last_write_time(cached, std::filesystem::file_time_type::clock::now(), ignored);
}

// Removes the blobs used longest ago until the cache holds at most
// `bound` bytes; `keep` stays whatever it costs. Only files named as blobs
// count: temporaries of writes under way are left alone.
void KeepCacheWithin(const std::filesystem::path& cache, std::uint64_t bound, const std::string& keep) {
  struct Entry {
    std::filesystem::file_time_type used;
    std::string name;
    std::uint64_t bytes = 0;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(cache, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code entry_error;
    if (!IsBlobAddress(name) || !it->is_regular_file(entry_error)) continue;
    const std::uint64_t bytes = it->file_size(entry_error);
    if (entry_error) continue;
    const std::filesystem::file_time_type used = it->last_write_time(entry_error);
    total += bytes;
    if (name != keep) entries.push_back({entry_error ? std::filesystem::file_time_type::min() : used, name, bytes});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.used != b.used ? a.used < b.used : a.name < b.name;
  });
  for (const Entry& entry : entries) {
    if (total <= bound) return;
    if (platform::RemoveEntry(cache / entry.name).removed) total -= entry.bytes;
  }
}

}  // namespace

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
  const std::string leasing_cluster_id = BeginJob(assignment);
  Log(LogLevel::Info,
      fmt::format("Starting Job {} ({}, attempt {})", assignment.job_id, assignment.job_type, assignment.attempt));
  const std::filesystem::path scratch =
      state_folder / "scratch" / fmt::format("{}-{}", assignment.job_id, assignment.attempt);
  std::error_code ignored;
  std::filesystem::create_directories(scratch, ignored);
  bool abandoned = false;
  JobOutcome outcome = ExecuteJob(assignment, scratch, abandoned);
  if (StopSet()) return false;
  if (outcome.ok) {
    DeliverResult(assignment, outcome, started, leasing_server, leasing_cluster_id);
  } else {
    DeliverFailure(assignment, outcome, leasing_server, leasing_cluster_id);
  }
  // An abandoned executor may still be writing there; the next start
  // removes what it left.
  if (!abandoned) std::filesystem::remove_all(scratch, ignored);
  EndJob();
  return !StopSet();
}

void Worker::Impl::RemoveLeftJobFolders() {
  // Each job's folder goes when its job ends; one that is here at the start
  // is a killed run's, a copy of a board that nothing will read.
  const std::filesystem::path folder = state_folder / "scratch";
  std::error_code error;
  std::vector<std::filesystem::path> left;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    left.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const std::filesystem::path& path : left) {
    std::error_code ignored;
    if (std::filesystem::remove_all(path, ignored) > 0 && !ignored) ++removed;
  }
  if (removed > 0) {
    Log(LogLevel::Info,
        fmt::format("removed {} job folder(s) a stopped run left in {}", removed, folder.string()));
  }
}

std::string Worker::Impl::BeginJob(const WorkAssignment& assignment) {
  cancel_job.store(false);
  finish_job.store(false);
  std::lock_guard state(state_mutex);
  job_running = true;
  job_id = assignment.job_id;
  job_attempt = assignment.attempt;
  job_permille = 0;
  job_detail.clear();
  job_log_line.clear();
  job_lease_token = assignment.lease_token;
  agent_state = AgentState::Busy;
  return identity.cluster_id;
}

void Worker::Impl::EndJob() {
  std::lock_guard state(state_mutex);
  job_running = false;
  job_attempt = 0;
  job_permille = 0;
  job_detail.clear();
  job_log_line.clear();
  job_lease_token.clear();
  agent_state = AgentState::Idle;
}

JobContext Worker::Impl::JobContextFor(const WorkAssignment& assignment, const std::filesystem::path& scratch,
                                       const std::atomic<bool>& cancel) {
  std::int64_t interval = 5000;
  {
    std::lock_guard state(state_mutex);
    interval = heartbeat_interval_ms;
  }
  return JobContext{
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
      &finish_job,
  };
}

JobOutcome Worker::Impl::ExecuteJob(const WorkAssignment& assignment, const std::filesystem::path& scratch,
                                    bool& abandoned) {
  abandoned = false;
  JobOutcome outcome;
  const auto executor = owner.executors_.find(assignment.job_type);
  if (executor == owner.executors_.end()) {
    outcome.error = "this worker has no executor for " + assignment.job_type;
    return outcome;
  }
  const std::shared_ptr<ExecutorRun> run = std::make_shared<ExecutorRun>(assignment.payload);
  // Turns the server's orders and stop requests into the job's one flag.
  std::jthread watcher([this, run](std::stop_token stop) {
    static_cast<void>(RunGuarded([&] {
      while (!stop.stop_requested()) {
        if (finish_job.load()) run->finish.store(true);
        if (cancel_job.load() || finish_job.load() || StopSet() || InterruptCount() > 1) run->cancel.store(true);
        std::this_thread::sleep_for(50ms);
      }
    }));
  });
  outcome = OutcomeOf([&] {
    if (!assignment.build.empty() && assignment.build != OwnBuild()) {
      return RunPinned(assignment, JobContextFor(assignment, scratch, run->cancel), run->cancel);
    }
    return RunWatched(assignment, scratch, executor->second, run, abandoned);
  });
  watcher.request_stop();
  watcher.join();
  return outcome;
}

void Worker::Impl::DeliverResult(const WorkAssignment& assignment, const JobOutcome& outcome,
                                 std::chrono::steady_clock::time_point started, const std::string& leasing_server,
                                 const std::string& leasing_cluster_id) {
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
  // A job stopped on the server's order ends with what it has, which is
  // not a completed route.
  const char* ended = cancel_job.load()   ? "withdrawn by the server; what it had is sent back after"
                      : finish_job.load() ? "finished on request after"
                                          : "completed in";
  Log(LogLevel::Info, fmt::format("Job {} {} {}.{:02} s", assignment.job_id, ended, runtime_ms / 1000,
                                  (runtime_ms % 1000) / 10));
  static_cast<void>(
      Deliver(assignment.job_id, assignment.attempt, "result", ToJson(result), leasing_server, leasing_cluster_id));
}

void Worker::Impl::DeliverFailure(const WorkAssignment& assignment, JobOutcome& outcome,
                                  const std::string& leasing_server, const std::string& leasing_cluster_id) {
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
  static_cast<void>(Deliver(assignment.job_id, assignment.attempt, "failure", ToJson(failure), leasing_server,
                            leasing_cluster_id));
}

// ---------------------------------------------------------------- Blobs

std::optional<std::filesystem::path> FetchServerBlob(const net::Endpoint& server, std::string_view token,
                                                     const std::filesystem::path& cache, const std::string& sha256,
                                                     const std::string& file_name, const std::filesystem::path& folder,
                                                     std::uint64_t cache_bytes) {
  if (!update::IsPlainName(file_name) || !IsLowerHexadecimal(sha256, 64)) return std::nullopt;
  const std::filesystem::path cached = cache / sha256;
  std::optional<std::string> bytes = ReadFile(cached);
  if (!bytes || Sha256Hexadecimal(*bytes) != sha256) {
    bytes.reset();
    net::HttpResult answer =
        SignedExchange(nullptr, server, token, "GET", "/v1/blobs/" + sha256, "", "application/json", 300000);
    if (!answer.ok || answer.status != 200 || Sha256Hexadecimal(answer.body) != sha256) return std::nullopt;
    bytes = std::move(answer.body);
    if (WriteFileAtomically(cached, *bytes)) {
      MarkUsed(cached);
      KeepCacheWithin(cache, cache_bytes, sha256);
    }
  } else {
    MarkUsed(cached);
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
  const std::string short_build = Short(assignment.build);
  std::filesystem::path program;
  if (std::optional<std::string> refused = ReadyPinnedBuild(assignment, program)) {
    outcome.error = std::move(*refused);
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
  std::atomic<bool> end_child{false};
  std::jthread watcher([this, &context, &cancel, &end_child](std::stop_token stop) {
    static_cast<void>(RunGuarded([&] { WatchPinnedChild(stop, context, cancel, end_child); }));
  });
  Log(LogLevel::Info, fmt::format("Job {} runs on build {}", assignment.job_id, short_build));
  // The child fetches the job's blobs from the server itself, so it needs
  // the cluster's token; it travels in the environment, never on the
  // command line that other users can read.
  net::EnvironmentAdditions environment;
  if (const std::string token = Token(); !token.empty()) environment.emplace_back("QUORVEL_CLUSTER_TOKEN", token);
  const std::int32_t code = net::RunProcess(program, {"--execute-job", context.scratch.string()},
                                            context.scratch / "child.log", &end_child, environment);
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

std::optional<std::string> Worker::Impl::ReadyPinnedBuild(const WorkAssignment& assignment,
                                                          std::filesystem::path& program) {
  const std::string& build = assignment.build;
  const std::string short_build = Short(build);
  if (!update::IsPlainName(build)) return "build " + short_build + " could not be fetched from the server";
  // Only builds the operator listed run here, and only while listed.
  const std::optional<std::string> trusted = ReadFile(state_folder / kTrustedBuildsFileName);
  const std::vector<std::string> builds = trusted ? TrustedBuildsFromText(*trusted) : std::vector<std::string>{};
  if (!settings.pinned_builds || std::find(builds.begin(), builds.end(), build) == builds.end()) {
    return "build " + short_build + " is not trusted on this agent (" + std::string(kTrustedBuildsFileName) + ")";
  }
  const std::filesystem::path build_folder = state_folder / "builds" / build;
  program = build_folder / ProgramFileName();
  if (!platform::EntryExists(program)) {
    Log(LogLevel::Info, fmt::format("fetching build {} for Job {}", short_build, assignment.job_id));
    if (!FetchBlob(build, ProgramFileName(), build_folder)) {
      return "build " + short_build + " could not be fetched from the server";
    }
    PruneBuilds(build);
  }
  // The cached program is checked on every run, so a file changed on disk
  // since its fetch never runs; it becomes executable only once it matches.
  const std::optional<std::string> program_bytes = ReadFile(program);
  if (!program_bytes || Sha256Hexadecimal(*program_bytes) != build) {
    std::error_code ignored;
    std::filesystem::remove_all(build_folder, ignored);
    return "build " + short_build + " does not match its digest; removed from the cache";
  }
  if (!platform::SetFileMode(program, 0700).written) return "build " + short_build + " could not be made executable";
  return std::nullopt;
}

void Worker::Impl::WatchPinnedChild(const std::stop_token& stop, const JobContext& context,
                                    const std::atomic<bool>& cancel, std::atomic<bool>& end_child) {
  // A withdrawn job or a stop ends the child; a finish order asks it, by a
  // file in its folder, to end with what it has and write its result.
  bool asked_to_finish = false;
  while (!stop.stop_requested()) {
    for (int slice = 0; slice < 25 && !stop.stop_requested(); ++slice) {
      if (cancel_job.load() || StopSet() || InterruptCount() > 1 || (cancel.load() && !finish_job.load())) {
        end_child.store(true);
      }
      if (!asked_to_finish && finish_job.load()) {
        asked_to_finish = WriteFileAtomically(context.scratch / std::string(kPinnedFinishFileName), "");
      }
      std::this_thread::sleep_for(20ms);
    }
    if (stop.stop_requested()) return;
    const std::optional<std::string> text = ReadFile(context.scratch / "progress.txt");
    if (!text) continue;
    const PinnedProgress progress = PinnedProgressFromText(*text);
    if (context.progress) context.progress(progress.permille, progress.detail);
  }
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
