// The probe job: a job that only waits and reports progress, for checking
// that a cluster leases, beats, cancels and delivers.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cluster/worker/worker.h"
#include "cluster/worker/worker_files.h"

namespace router::cluster {
namespace {

// The longest single sleep: how late a cancel may be seen.
constexpr std::int64_t kSliceMs = 20;

// Sleeps `ms`, in slices; false as soon as the job is cancelled.
bool SleepUnlessCancelled(std::int64_t ms, const std::atomic<bool>& cancel) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    if (cancel.load()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<std::int64_t>(left, 1, kSliceMs)));
  }
  return !cancel.load();
}

JobOutcome InputFailure(std::string error) {
  JobOutcome outcome;
  outcome.kind = FailureKind::Input;
  outcome.error = std::move(error);
  return outcome;
}

}  // namespace

JobExecutor ProbeExecutor() {
  return [](const JobContext& context) {
    std::int64_t duration_ms = 1000;
    std::int64_t steps = 10;
    std::string fail;
    json::Value echo;
    if (const json::Members* members = ObjectMembersOf(context.payload)) {
      duration_ms = json::IntegerField(*members, "duration_ms").value_or(1000);
      steps = json::IntegerField(*members, "steps").value_or(10);
      fail = json::TextField(*members, "fail").value_or("");
      if (const json::Value* found = json::Find(*members, "echo")) echo = *found;
    }
    if (steps <= 0) steps = 1;
    if (duration_ms < 0 || duration_ms > kMaxProbeDurationMs) {
      return InputFailure(fmt::format("a probe's duration_ms lies between 0 and {}", kMaxProbeDurationMs));
    }
    if (steps > kMaxProbeSteps) return InputFailure(fmt::format("a probe has at most {} steps", kMaxProbeSteps));
    JobOutcome outcome;
    for (std::int64_t i = 0;;) {
      const std::int64_t sleep_ms = duration_ms / steps;
      if (context.cancel.load() || !SleepUnlessCancelled(sleep_ms, context.cancel)) {
        // Asked to finish with what it has: the steps done are its result.
        if (context.finish != nullptr && context.finish->load()) {
          steps = i;
          break;
        }
        outcome.kind = FailureKind::Cancelled;
        outcome.error = fmt::format("cancelled at step {}", i);
        return outcome;
      }
      ++i;
      if (context.progress) context.progress(i * 1000 / steps, fmt::format("step {}", i));
      if (i == steps) break;
    }
    if (!fail.empty()) {
      outcome.kind = FailureKindFromName(fail).value_or(FailureKind::Worker);
      outcome.error = "the probe was asked to fail (" + fail + ")";
      return outcome;
    }
    outcome.ok = true;
    outcome.result = json::ObjectWriter()
                         .Raw("echo", json::Write(echo))
                         .Integer("steps", steps)
                         .Integer("threads", context.threads)
                         .Str();
    return outcome;
  };
}

}  // namespace router::cluster
