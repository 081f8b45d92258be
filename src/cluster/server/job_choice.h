#pragma once

// The choice of the next job for an agent that asks for work, as a pure
// function of the agent, the queued and running jobs, the runtimes seen so
// far and the server's settings: a queued job, a backup attempt of a
// running one, or nothing, each with the reason the log and the answer
// give.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/server/server_records.h"

namespace router::cluster {

// Whether a job's requirement pins it to a build ("build:PLATFORM=...").
[[nodiscard]] bool IsBuildPin(std::string_view requirement);

// Why the agent cannot run the job ("is a route job, which the agent does
// not run", "needs 4096 MB, the agent has 2048"); empty when it can.
[[nodiscard]] std::string WhyAgentCannotRun(const AgentRecord& agent, const JobRecord& job);

// A running job as the choice sees it: its record, when its current
// attempt started, and how many attempts it has started, backups included.
struct RunningJob {
  const JobRecord* job = nullptr;
  std::int64_t started_ms = 0;
  std::int64_t attempts_started = 0;
};

// What the server holds when the agent asks.
struct SchedulingView {
  std::vector<const JobRecord*> queued;  // the queue, oldest first; records no longer queued are passed over
  std::vector<RunningJob> running;       // the running jobs whose current attempt has a record
  const std::map<std::string, std::vector<std::int64_t>>* runtimes = nullptr;  // by job class; none: no runtimes
  std::int64_t now = 0;
};

enum class ChoiceKind { Queued, Backup, Nothing };

struct JobChoice {
  ChoiceKind kind = ChoiceKind::Nothing;
  std::int64_t job_id = 0;  // the queued job, or the running job a backup attempt is for
  // Why: the phrase of the attempt's start, or why the agent gets
  // nothing (empty when nothing is queued and no backup is due).
  std::string reason;
  std::int64_t queued = 0;  // the queued jobs counted
};

// The rule: an agent set to take no jobs gets nothing. Else a running job
// far past its class's median gets its backup first (a hung executor
// under a live heartbeat would otherwise keep its job for as long as the
// queue is never empty); then a queued transaction before older jobs of
// other types; then the oldest queued job the agent can run; with none,
// a backup of a running job that has stalled or runs long against its
// class. A backup is an attempt: a job that has started all it may have
// gets none.
[[nodiscard]] JobChoice ChooseJob(const AgentRecord& agent, const SchedulingView& view,
                                  const ServerSettings& settings);

}  // namespace router::cluster
