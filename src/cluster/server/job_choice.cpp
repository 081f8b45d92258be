#include "cluster/server/job_choice.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "cluster/server/server_operations.h"
#include "cluster/server/server_texts.h"

namespace router::cluster {
namespace {

constexpr std::string_view kBuildPin = "build:";
constexpr std::string_view kTransaction = "transaction";
// How far past its class's median a running job must be to get a backup
// while queued jobs wait for agents.
constexpr double kOverdueFactor = 4.0;

bool Lists(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

struct QueueScan {
  const JobRecord* chosen = nullptr;
  bool transaction = false;
  std::int64_t queued = 0;
  std::string reason;  // why no queued job fits, when none does
};

// The oldest queued job the agent can run; a queued transaction goes
// before older jobs of other types. Every queued job is counted.
QueueScan ScanQueue(const AgentRecord& agent, const std::vector<const JobRecord*>& queued) {
  QueueScan scan;
  for (const JobRecord* job : queued) {
    if (job->state != JobState::Queued) continue;
    ++scan.queued;
    if (scan.transaction) continue;  // chosen; the rest is only counted
    const std::string why = WhyAgentCannotRun(agent, *job);
    if (!why.empty()) {
      if (scan.reason.empty()) {
        scan.reason = "no queued job is one it can run (Job " + std::to_string(job->job_id) + " " + why + ")";
      }
      continue;
    }
    if (job->job_type == kTransaction) {
      scan.chosen = job;
      scan.transaction = true;
    } else if (scan.chosen == nullptr) {
      scan.chosen = job;
    }
  }
  return scan;
}

// Why a running job is worth a backup now: it has stalled, or it runs
// long against its class's median; empty when it is not.
std::string WhyBackUp(const RunningJob& running, const SchedulingView& view, const ServerSettings& settings,
                      bool queue_waits, double factor) {
  const JobRecord& job = *running.job;
  const std::int64_t elapsed = view.now - running.started_ms;
  if (settings.stall_ms > 0) {
    const std::int64_t quiet = view.now - (job.progress_changed_ms > 0 ? job.progress_changed_ms : running.started_ms);
    if (quiet >= settings.stall_ms) return "its progress has not moved for " + Seconds(quiet);
  }
  if (settings.backup_factor <= 0 || view.runtimes == nullptr) return {};
  const auto seen = view.runtimes->find(JobClass(job));
  if (seen == view.runtimes->end() || static_cast<std::int64_t>(seen->second.size()) < settings.min_runtimes ||
      seen->second.empty()) {
    return {};
  }
  std::vector<std::int64_t> sorted = seen->second;
  std::sort(sorted.begin(), sorted.end());
  const std::int64_t median = sorted[sorted.size() / 2];
  // Under load, short jobs are not chased: a lost answer or a slow start
  // is settled within a lease without a second attempt.
  const bool long_enough = !queue_waits || elapsed >= settings.lease_ms;
  if (!long_enough || static_cast<double>(elapsed) <= static_cast<double>(median) * factor) return {};
  return queue_waits ? fmt::format("it has run {}, over {:g} times its class's median of {}, while jobs wait",
                                   Seconds(elapsed), factor, Seconds(median))
                     : "it has run " + Seconds(elapsed) + " against its class's median of " + Seconds(median);
}

// The running job, of another agent, that has run longest of those worth
// a backup the agent can run. With queued work waiting a backup would
// take an agent from it: only a job far past its class's median, and
// running for a lease at least, is worth that.
std::optional<JobChoice> BackUp(const AgentRecord& agent, const SchedulingView& view, const ServerSettings& settings,
                                bool queue_waits) {
  if (!settings.backups) return std::nullopt;
  const double factor = queue_waits ? std::max(settings.backup_factor, kOverdueFactor) : settings.backup_factor;
  std::optional<JobChoice> best;
  std::int64_t best_elapsed = 0;
  for (const RunningJob& running : view.running) {
    const JobRecord& job = *running.job;
    if (job.state != JobState::Running || job.backup_attempt != 0 || job.agent_id == agent.agent_id) continue;
    if (running.attempts_started >= job.max_attempts) continue;
    if (!WhyAgentCannotRun(agent, job).empty()) continue;
    const std::int64_t elapsed = view.now - running.started_ms;
    std::string why = WhyBackUp(running, view, settings, queue_waits, factor);
    if (why.empty() || (best && elapsed <= best_elapsed)) continue;
    best = JobChoice{ChoiceKind::Backup, job.job_id, std::move(why), 0};
    best_elapsed = elapsed;
  }
  return best;
}

}  // namespace

bool IsBuildPin(std::string_view requirement) { return requirement.substr(0, kBuildPin.size()) == kBuildPin; }

std::string WhyAgentCannotRun(const AgentRecord& agent, const JobRecord& job) {
  const Capabilities& offered = agent.capabilities;
  if (!offered.job_types.empty() && !Lists(offered.job_types, job.job_type)) {
    return "is a " + job.job_type + " job, which the agent does not run";
  }
  bool pinned = false;
  bool pin_matched = false;
  const std::string own_pin = std::string(kBuildPin) + agent.platform + "=";
  for (const std::string& requirement : job.requirements) {
    if (IsBuildPin(requirement)) {
      pinned = true;
      if (!pin_matched && requirement.rfind(own_pin, 0) == 0) pin_matched = true;
    } else if (!Lists(offered.features, requirement)) {
      return "needs " + requirement + ", which the agent does not offer";
    }
  }
  if (pin_matched && !Lists(offered.features, "pinned_builds")) {
    return "is pinned to a build, and the agent cannot run pinned builds";
  }
  if (pinned && !pin_matched) return "is pinned to a build for another platform than " + agent.platform;
  if (job.min_memory_mb >= 1 && offered.memory_mb >= 1 && job.min_memory_mb > offered.memory_mb) {
    return "needs " + std::to_string(job.min_memory_mb) + " MB, the agent has " + std::to_string(offered.memory_mb);
  }
  return {};
}

JobChoice ChooseJob(const AgentRecord& agent, const SchedulingView& view, const ServerSettings& settings) {
  const QueueScan scan = ScanQueue(agent, view.queued);
  JobChoice choice;
  choice.queued = scan.queued;
  if (!agent.takes_jobs) {
    choice.reason = "it is set to take no jobs (--cluster-jobs-on sets it back)";
    return choice;
  }
  if (scan.chosen != nullptr) {
    if (std::optional<JobChoice> overdue = BackUp(agent, view, settings, true)) {
      overdue->queued = scan.queued;
      return *overdue;
    }
    choice.kind = ChoiceKind::Queued;
    choice.job_id = scan.chosen->job_id;
    choice.reason = scan.transaction  ? "a queued transaction goes first"
                    : scan.queued == 1 ? "the only queued job"
                                       : "the oldest queued job it can run, of " + std::to_string(scan.queued) +
                                             " queued";
    return choice;
  }
  if (std::optional<JobChoice> backup = BackUp(agent, view, settings, false)) {
    backup->queued = scan.queued;
    return *backup;
  }
  if (scan.queued > 0) choice.reason = scan.reason;
  return choice;
}

}  // namespace router::cluster
