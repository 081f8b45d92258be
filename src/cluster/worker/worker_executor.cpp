// An in-process executor run on a thread of its own, watched: a job told to
// stop (withdrawn by the server, the worker stopped) that does not return
// within its grace is abandoned, so that one executor that ignores its
// cancel flag never holds its worker for good.
//
// A thread cannot be ended from outside, so an abandoned executor runs on
// unwatched. Everything it was given lives in the run it shares with the
// worker; its calls back into the worker go through a gate that turns them
// into nothing once it is abandoned, and that the worker closes for good
// (waiting for a call under way) before it goes.

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "cluster/worker/worker.h"
#include "cluster/worker/worker_impl.h"
#include "core/run_guarded.h"
#include "core/thread_placement.h"

namespace router::cluster {

namespace {

using namespace std::chrono_literals;

// A call of the worker's that the run's gate lets through while the
// worker watches the run, else the call's empty answer.
template <typename Result, typename... Arguments>
std::function<Result(Arguments...)> Gated(const std::shared_ptr<ExecutorRun>& run,
                                         std::function<Result(Arguments...)> call) {
  return [weak = std::weak_ptr<ExecutorRun>(run), call = std::move(call)](Arguments... arguments) -> Result {
    const std::shared_ptr<ExecutorRun> held = weak.lock();
    if (!held) return Result();
    std::shared_lock pass(held->gate);
    if (!held->open || held->abandoned.load()) return Result();
    return call(std::forward<Arguments>(arguments)...);
  };
}

}  // namespace

JobOutcome OutcomeOf(const std::function<JobOutcome()>& run) {
  JobOutcome outcome;
  const GuardedOutcome guarded = RunGuarded([&] { outcome = run(); });
  if (!guarded.failed) return outcome;
  JobOutcome escaped;
  escaped.error = "an exception escaped the executor: " + guarded.message;
  return escaped;
}

std::int64_t Worker::Impl::StopGraceMs(const WorkAssignment& assignment) const {
  if (settings.stop_grace_ms > 0) return settings.stop_grace_ms;
  return assignment.lease_ms > 0 ? assignment.lease_ms : kDefaultStopGraceMs;
}

JobOutcome Worker::Impl::RunWatched(const WorkAssignment& assignment, const std::filesystem::path& scratch,
                                    const JobExecutor& executor, const std::shared_ptr<ExecutorRun>& run,
                                    bool& abandoned) {
  abandoned = false;
  const JobContext direct = JobContextFor(assignment, scratch, run->cancel);
  run->context.emplace(JobContext{
      direct.job_id,
      direct.attempt,
      direct.job_type,
      run->payload,
      direct.threads,
      direct.scratch,
      Gated(run, direct.progress),
      Gated(run, direct.log),
      run->cancel,
      direct.server,
      Gated(run, direct.fetch_blob),
      Gated(run, direct.upload_blob),
      direct.heartbeat_ms,
      direct.server_on_this_machine,
      &run->finish,
  });
  // The thread holds the run for as long as the executor runs, whether or
  // not the worker still waits for it. It is placed as the worker's thread
  // is (an agent's cores and helper count), as the executor was when it
  // ran on that thread itself.
  std::thread(Placed([run, executor] {
    JobOutcome outcome = OutcomeOf([&] { return executor(*run->context); });
    std::lock_guard lock(run->mutex);
    run->outcome = std::move(outcome);
    run->done = true;
    run->ended.notify_all();
  })).detach();

  const std::int64_t grace_ms = StopGraceMs(assignment);
  std::optional<std::chrono::steady_clock::time_point> told_at;
  std::unique_lock lock(run->mutex);
  while (!run->ended.wait_for(lock, 50ms, [&] { return run->done; })) {
    const bool told_to_stop = cancel_job.load() || StopSet() || InterruptCount() > 1;
    if (!told_to_stop) continue;
    const auto now = std::chrono::steady_clock::now();
    if (!told_at) told_at = now;
    if (now - *told_at < std::chrono::milliseconds(grace_ms)) continue;
    run->abandoned.store(true);
    abandoned = true;
    lock.unlock();
    abandoned_runs.push_back(run);
    const std::string why = fmt::format("did not stop within {}.{:02} s of being told to and was abandoned; "
                                        "its executor runs on unwatched",
                                        grace_ms / 1000, (grace_ms % 1000) / 10);
    Log(LogLevel::Error, fmt::format("Job {} {}, and this worker goes back to work", assignment.job_id, why));
    JobOutcome gone;
    gone.error = "the job " + why;
    return gone;
  }
  return std::move(run->outcome);
}

void Worker::Impl::CloseAbandonedRuns() {
  for (const std::shared_ptr<ExecutorRun>& run : abandoned_runs) {
    std::unique_lock closing(run->gate);
    run->open = false;
  }
  abandoned_runs.clear();
}

}  // namespace router::cluster
