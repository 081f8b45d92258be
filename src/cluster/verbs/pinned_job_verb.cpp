#include "cluster/verbs/pinned_job_verb.h"

#include <atomic>
#include <stop_token>
#include <thread>
#include <exception>
#include <utility>

#include "app/settings/product_settings_store.h"
#include "cluster/client/client_token.h"
#include "cluster/exec/exec_job.h"
#include "cluster/jobs/agent_executors.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/worker/worker_files.h"
#include "core/platform.h"
#include "core/run_guarded.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

constexpr int kResultNotWritten = 3;
// How often an executor that keeps checkpoints takes one, as on a worker.
constexpr std::int64_t kCheckpointMs = 5000;

JobOutcome InputFailure(std::string error) {
  JobOutcome outcome;
  outcome.kind = FailureKind::Input;
  outcome.error = std::move(error);
  return outcome;
}

// Runs the executor, turning an escaped standard exception into a failed
// job: the worker must hear of it through "result.json", not a dead child.
JobOutcome RunExecutor(const JobExecutor& executor, const JobContext& context) {
  try {
    return executor(context);
  } catch (const std::exception& escaped) {
    JobOutcome outcome;
    outcome.kind = FailureKind::Worker;
    outcome.error = std::string("an exception escaped the executor: ") + escaped.what();
    return outcome;
  }
}

JobOutcome RunJob(const std::filesystem::path& folder, const ExecutorTable& executors, std::string_view token) {
  const std::optional<std::string> text = ReadFile(folder / std::string(kPinnedJobFileName));
  const std::optional<PinnedJob> job = text ? PinnedJobFromText(*text) : std::nullopt;
  if (!job) return InputFailure(std::string(kPinnedJobMalformed));
  const auto found = executors.find(job->job_type);
  if (found == executors.end()) return InputFailure("this build runs no " + job->job_type + " jobs");

  const std::filesystem::path scratch = folder / "work";
  std::error_code ignored;  // the executor meets a folder that is not there
  std::filesystem::create_directories(scratch, ignored);
  PinnedProgressFile progress(folder);
  // A withdrawn job ends this process; a job asked to finish with what it
  // has finds the worker's file in its folder, and its executor returns
  // what it has as on a worker.
  std::atomic<bool> finish{false};
  std::jthread finish_watch([&folder, &finish](std::stop_token stop) {
    static_cast<void>(RunGuarded([&] {
      const std::filesystem::path marker = folder / std::string(kPinnedFinishFileName);
      while (!stop.stop_requested() && !finish.load()) {
        if (platform::EntryExists(marker)) finish.store(true);
        std::this_thread::sleep_for(100ms);
      }
    }));
  });
  const std::string key(token);
  const JobContext context{
      job->job_id,
      job->attempt,
      job->job_type,
      job->payload,
      job->threads,
      scratch,
      [&progress](std::int64_t permille, const std::string& detail) { progress.Report(permille, detail); },
      {},
      finish,
      job->server,
      [&job, &key](const std::string& sha256, const std::string& file_name, const std::filesystem::path& target) {
        return FetchServerBlob(job->server, key, job->cache, sha256, file_name, target);
      },
      {},
      kCheckpointMs,
      false,
      &finish,
  };
  return RunExecutor(found->second, context);
}

}  // namespace

std::optional<PinnedJob> PinnedJobFromText(std::string_view text) {
  const std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  if (!document) return std::nullopt;
  const json::Members* members = ObjectMembersOf(*document);
  if (members == nullptr) return std::nullopt;
  PinnedJob job;
  const std::optional<std::string> job_type = json::TextField(*members, "job_type");
  const json::Value* payload = json::Find(*members, "payload");
  const std::optional<net::Endpoint> server =
      net::ParseEndpoint(json::TextField(*members, "server").value_or(""), "");
  if (!job_type || payload == nullptr || !server) return std::nullopt;
  job.job_type = *job_type;
  job.payload = *payload;
  job.server = *server;
  job.cache = json::TextField(*members, "cache").value_or("");
  job.job_id = json::IntegerField(*members, "job_id").value_or(0);
  job.attempt = json::IntegerField(*members, "attempt").value_or(0);
  job.threads = json::IntegerField(*members, "threads").value_or(1);
  return job;
}

std::string PinnedResultJson(const JobOutcome& outcome) {
  return json::ObjectWriter()
      .Flag("ok", outcome.ok)
      .Text("kind", FailureKindName(outcome.kind))
      .Text("error", outcome.error)
      .Raw("result", outcome.ok ? std::string_view(outcome.result) : std::string_view("{}"))
      .Str();
}

PinnedProgressFile::PinnedProgressFile(std::filesystem::path folder, Clock clock)
    : folder_(std::move(folder)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
  // A second in the past, so that the first report is always written.
  last_ = clock_() - 1s;
}

void PinnedProgressFile::Report(std::int64_t permille, const std::string& detail) {
  const auto now = clock_();
  if (now - last_ < 400ms) return;
  last_ = now;
  static_cast<void>(platform::PublishReplacingFile(folder_ / std::string(kPinnedProgressFileName),
                                                   std::to_string(permille) + "\t" + detail));
}

int RunPinnedJob(const std::filesystem::path& folder, const ExecutorTable& executors, std::string_view token) {
  const JobOutcome outcome = RunJob(folder, executors, token);
  const platform::PublishResult written =
      platform::PublishReplacingFile(folder / std::string(kPinnedResultFileName), PinnedResultJson(outcome));
  return written.Published() ? 0 : kResultNotWritten;
}

int RunExecuteJob(std::string_view folder) {
  ExecutorTable executors = AgentExecutors();
  executors.emplace("exec", ExecJobExecutor());
  return RunPinnedJob(std::filesystem::path(std::string(folder)), executors,
                      LoadClientToken(app::DefaultSettingsFolder()).token);
}

}  // namespace router::cluster
