// Results, failures and the periodic step: the first result of a job wins,
// failures are retried or final, leases run out, silent agents go offline.

#include <string>
#include <utility>
#include <vector>

#include "cluster/server/cluster_server.h"
#include "cluster/server/server_operations.h"
#include "cluster/server/server_texts.h"
#include "core/run_guarded.h"

namespace router::cluster {
namespace {

// The flags go in by position: accepted, duplicate, requeued. A refused delivery carries a reason
// word such as "cancelled" or "stale"; an accepted one leaves the reason empty.
Acknowledgement Acknowledged(bool accepted, bool duplicate, bool requeued, std::string reason) {
  return Acknowledgement{accepted, duplicate, requeued, std::move(reason)};
}

// A job that failed only because its last attempt's lease ran out, with
// the delivering attempt lost the same way: its result, finished while its
// worker could not reach the server (a restart that outlasted the lease,
// say), is the job's result after all.
bool FailedOnlyByLeases(const JobRecord& job, const AttemptRecord* last, const AttemptRecord& delivering) {
  // The last attempt and the delivering one may be the same record. With attempts 1 to 5 all lost
  // to their leases, the result of attempt 3 still counts, but if attempt 5 reported a failure
  // itself, that verdict stands. A null last attempt gives false.
  return job.state == JobState::Failed && job.completed_attempt == 0 && last != nullptr && LostOnlyItsLease(*last) &&
         LostOnlyItsLease(delivering);
}

// Whether a delivery may settle the attempt: the job exists, and the
// attempt was leased to the delivering agent under the token it shows.
std::optional<Refusal> CheckDelivery(const JobRecord* job, const AttemptRecord* leased, std::int64_t job_id,
                                     std::int64_t agent_id, std::string_view lease_token, std::string not_yours) {
  // The job is tested before the attempt, so an unknown job answers 404 rather than 409. Passing
  // this check also promises the callers that both pointers are not null, which they rely on when
  // they dereference them afterwards.
  if (job == nullptr) return Refusal{404, "UNKNOWN_JOB", "no job " + std::to_string(job_id)};
  // A missing attempt, another agent's attempt and a wrong token all get the same answer, which
  // does not tell the caller which of them it was.
  if (leased == nullptr || leased->agent_id != agent_id || !LeaseTokenMatches(lease_token, leased->lease_token)) {
    return Refusal{409, "NOT_YOUR_ATTEMPT", std::move(not_yours)};
  }
  return std::nullopt;
}

}  // namespace

// Takes a result in two stages: the checks and the switch on the job's state answer without
// changing anything, then one pending change settles the attempt, its rivals, the agent, the job
// and its search together. An attempt need not be the current one to win; whichever valid result
// comes first completes the job.
Answer<Acknowledgement> ClusterServer::Complete(const JobResult& result, std::int64_t now) {
  const Held lock(*this);
  const std::int64_t job_id = result.job_id;
  const std::int64_t attempt = result.attempt;
  const std::int64_t agent_id = result.agent_id;
  const JobRecord* known = FindJob(job_id);
  if (std::optional<Refusal> refused =
          CheckDelivery(known, FindAttempt(job_id, attempt), job_id, agent_id, result.lease_token,
                        "attempt " + std::to_string(attempt) + " of job " + std::to_string(job_id) +
                            " was not leased to agent " + std::to_string(agent_id))) {
    return Answer<Acknowledgement>{std::nullopt, *refused};
  }
  switch (known->state) {
    case JobState::Completed:
      // An agent that sends the winning result again, for instance because the first answer was
      // lost, is told it was accepted, so repeating a delivery is harmless. Another attempt's
      // result is turned down, even if it is equal.
      if (attempt == known->completed_attempt) return Answer<Acknowledgement>::Of(Acknowledged(true, true, false, {}));
      return Answer<Acknowledgement>::Of(Acknowledged(false, false, false, "already_completed"));
    case JobState::Cancelled:
      return Answer<Acknowledgement>::Of(Acknowledged(false, false, false, "cancelled"));
    case JobState::Failed:
      if (!FailedOnlyByLeases(*known, FindAttempt(job_id, known->attempts), *FindAttempt(job_id, attempt))) {
        return Answer<Acknowledgement>::Of(Acknowledged(false, false, false, "already_failed"));
      }
      break;
    // A queued job can receive a result too: attempt 1 loses its lease, the job is requeued, and
    // attempt 1 delivers before attempt 2 is handed out. There is then no running rival to end, so
    // both Running branches below are passed over.
    case JobState::Queued:
    case JobState::Running:
      break;
  }
  // Edits go to copies held by the pending change; the server's own records change when it is
  // applied. The job's old state must stay in place until the branches below have read it.
  PendingChange pending;
  JobRecord& job = *ChangeJob(pending.change, job_id);
  const std::string id = std::to_string(job_id);
  if (job.state == JobState::Failed) {
    pending.Note("[Server] Job " + id + " had failed when its leases ran out; attempt " + std::to_string(attempt) +
                 "'s result came after all and completes it");
  }
  if (job.state == JobState::Running && job.backup_attempt != 0 && attempt == job.backup_attempt) {
    pending.Note("[Server] Job " + id + ": backup attempt " + std::to_string(attempt) + " finished first; attempt " +
                 std::to_string(job.attempts) + " on Agent " + std::to_string(job.agent_id.value_or(0)) +
                 " is told to stop");
    // Clearing the backup fields first keeps EndAttempt from seeing the winner as a backup that
    // should carry on. With attempt 2 current and backup 3 delivering, 2 ends as superseded and 3
    // becomes the current attempt. The final false asks for no retry.
    ClearBackup(job);
    EndAttempt(pending, job, kSuperseded, "the backup attempt's result arrived first", now, false);
    job.attempts = attempt;
  } else if (job.state == JobState::Running && attempt != job.attempts) {
    pending.Note("[Server] Job " + id + ": attempt " + std::to_string(attempt) +
                 " finished after its lease; its result is taken and attempt " + std::to_string(job.attempts) +
                 " is told to stop");
    EndAttempt(pending, job, kSuperseded, "an earlier attempt's result arrived first", now, false);
  }
  // Reached with a backup when the current or an earlier attempt won. A winning backup was cleared
  // above and so is not dropped here.
  if (job.backup_attempt != 0) {
    DropBackup(pending, job, kSuperseded, "attempt " + std::to_string(attempt) + "'s result arrived first", now);
  }
  // A runtime of zero or less is no measurement and must not enter the runtimes kept for this
  // class of job. The class and the runtime are captured by value because the step runs later,
  // with the pending change's follow-ups.
  if (result.runtime_ms > 0) {
    pending.then.push_back([this, job_class = JobClass(job), runtime = result.runtime_ms] {
      KeepLatest(runtimes[job_class], runtime);
    });
  }
  AttemptRecord& record = *ChangeAttempt(pending.change, job_id, attempt);
  // An attempt given up earlier whose result came all the same: its old
  // end no longer describes it.
  record.detail = record.outcome == kRunning ? std::string()
                                             : "its result came after it was given up (" + record.outcome +
                                                   (record.detail.empty() ? "" : ": " + record.detail) + ")";
  record.outcome = "completed";
  record.ended_ms = now;
  ReleaseAgent(pending.change, agent_id, job_id);
  // Set after the rivals are ended, since those branches test for Running. The attempt number
  // stored next is what lets a repeated delivery be recognised as a duplicate.
  job.state = JobState::Completed;
  job.completed_attempt = attempt;
  job.result = json::Write(result.result);
  job.progress_permille = 1000;
  // A job revived from Failed still carries the error of its lost lease.
  job.error.clear();
  job.updated_ms = now;
  pending.Note("[Server] Job " + id + " completed by Agent " + std::to_string(agent_id) + " (attempt " +
               std::to_string(attempt) + ") in " + Seconds(result.runtime_ms));
  CancelChildren(pending, job_id, attempt, now);
  if (const AgentRecord* agent = FindAgent(agent_id)) {
    // The agent and the job are copied into the closure, so it does not depend on references into
    // records that may have changed by the time it runs.
    pending.then.push_back([this, agent = *agent, job = job, runtime = result.runtime_ms] {
      ObserveRuntime(agent, job, runtime);
    });
  }
  // Comes last so that the search sees this job as completed within the same change. A search id
  // of 0 means the job belongs to none.
  if (job.search_id != 0) AdvanceSearch(pending, job, now);
  return Saved(Apply(pending), Acknowledged(true, false, false, {}));
}

// Sorts a failure into three cases: the backup failed and the primary runs on; the current attempt
// failed and the job is retried or ends; or the attempt no longer counts. Unlike a late result, a
// late failure does not alter the job.
Answer<Acknowledgement> ClusterServer::Fail(const JobFailure& failure, std::int64_t now) {
  const Held lock(*this);
  const std::int64_t job_id = failure.job_id;
  const std::int64_t attempt = failure.attempt;
  const std::int64_t agent_id = failure.agent_id;
  const JobRecord* known = FindJob(job_id);
  if (std::optional<Refusal> refused = CheckDelivery(known, FindAttempt(job_id, attempt), job_id, agent_id,
                                                     failure.lease_token, "that attempt was not leased to this agent")) {
    return Answer<Acknowledgement>{std::nullopt, *refused};
  }
  const std::string kind(FailureKindName(failure.kind));
  const std::string outcome = "failed:" + kind;
  // Composed before any change, while the job still shows which attempt was its backup.
  const std::string told = "[Server] Job " + std::to_string(job_id) + (known->state == JobState::Running &&
                                                                               attempt == known->backup_attempt
                                                                           ? " backup attempt "
                                                                           : " attempt ") +
                           std::to_string(attempt) + " on Agent " + std::to_string(agent_id) + " failed (" + kind +
                           "): " + failure.error;
  PendingChange pending;
  if (known->state == JobState::Running && known->backup_attempt != 0 && attempt == known->backup_attempt) {
    pending.Note(told);
    DropBackup(pending, *ChangeJob(pending.change, job_id), outcome, failure.error, now);
    return Saved(Apply(pending), Acknowledged(true, false, false, {}));
  }
  if (known->state == JobState::Running && attempt == known->attempts) {
    pending.Note(told);
    // These two kinds leave the job eligible for another attempt. Any other kind is final at once,
    // however many attempts remain.
    const bool retried = failure.kind == FailureKind::Worker || failure.kind == FailureKind::Cancelled;
    JobRecord& job = *ChangeJob(pending.change, job_id);
    EndAttempt(pending, job, outcome, failure.error, now, retried);
    if (!retried) {
      job.state = JobState::Failed;
      job.error = kind + ": " + failure.error;
      if (job.search_id != 0) AdvanceSearch(pending, job, now);
    }
    // Read back from the job because a retried failure does not have to requeue: a running backup
    // can carry on in its place, or the attempts may be used up.
    const bool requeued = job.state == JobState::Queued;
    return Saved(Apply(pending), Acknowledged(true, false, requeued, {}));
  }
  // For example, attempt 2 reports a failure while attempt 3 is running, or after the job ended.
  // The agent is released from the job, and the job's own record stays as it is.
  ReleaseAgent(pending.change, agent_id, job_id);
  return Saved(Apply(pending), Acknowledged(false, false, false, "stale"));
}

void ClusterServer::Tick(std::int64_t now) {
  const GuardedOutcome outcome = RunGuarded([&] {
    const Held lock(*this);
    // Taken once so that every step judges by the same moment. Leases and silence use this running
    // time; budgets, retention and stored times use the wall time passed in. With the default
    // pause limit, a gap of 20000 ms counts as 1000.
    const std::int64_t running = RunningMs(now);
    // Each step is a change of its own: a store that refuses one (a full
    // disk refusing the retention's large change) holds up none of the
    // others, and above all no lease expires late for it. A refused change
    // is logged by the save and tried again at the step's next turn, since
    // memory stays as it was.
    PendingChange leases;
    // Must precede the expiry: restored jobs have no running-time deadline yet, and their stored
    // leases may have run out while the server was down. Sharing one pending change lets the
    // expiry see the renewed leases.
    if (leases_need_renewal) RenewLeases(leases, now, running);
    ExpireLeases(leases, now, running);
    static_cast<void>(Apply(leases));
    PendingChange searches_over;
    StopSearchesOverBudget(searches_over, now);
    static_cast<void>(Apply(searches_over));
    PendingChange silent;
    MarkSilentAgentsOffline(silent, running);
    static_cast<void>(Apply(silent));
    PendingChange gone;
    RemoveGoneEphemeralAgents(gone, running);
    static_cast<void>(Apply(gone));
    SaveFetchMarks();
    // Zero means no pass has been made yet, so the first turn goes straight on. The return leaves
    // the guarded step, not the whole function.
    if (retention_checked_ms != 0 && now - retention_checked_ms < kRetentionEveryMs) return;
    // A refused pass waits its minute like any other: a full disk is not
    // asked for the same large change four times a second.
    retention_checked_ms = now;
    PendingChange retention;
    KeepWithinRetention(retention, now);
    if (Apply(retention)) return;
    // Follows the retention pass because results trimmed there no longer keep their blobs.
    RemoveUnnamedBlobs(now);
  });
  // The lock was released with the guarded step. Changes applied before the error remain applied;
  // the remaining steps wait for the next turn.
  if (outcome.failed) Log("[Server] error: the periodic step stopped: " + outcome.message);
}

void ClusterServer::RenewLeases(PendingChange& pending, std::int64_t now, std::int64_t running) {
  // Agents get one lease length to find the restarted server before their
  // attempts count as lost. Every running job's lease is set on running
  // time here, also the ones whose record still shows a longer one.
  const std::int64_t lease = settings.lease_ms;
  std::int64_t renewed = 0;
  for (const std::int64_t id : running_jobs) {
    JobRecord& job = *ChangeJob(pending.change, id);
    // With a lease of 30000 at time 100000, one stored as ending at 110000 is renewed, while one
    // ending at 150000 is left alone.
    const bool primary_due = job.lease_expires_ms < now + lease;
    const bool backup_due = job.backup_attempt != 0 && job.backup_lease_expires_ms < now + lease;
    if (primary_due) {
      LeasePrimary(job, now, running, lease);
    } else {
      // The stored lease is kept; the deadline on running time, which is not stored, is filled in
      // from it.
      job.lease_deadline_ms = PrimaryDeadline(job, now, running);
    }
    if (backup_due) {
      LeaseBackup(job, now, running, lease);
    } else if (job.backup_attempt != 0) {
      job.backup_lease_deadline_ms = BackupDeadline(job, now, running);
    }
    if (primary_due || backup_due) ++renewed;
  }
  if (renewed > 0) {
    pending.Note("[Server] " + std::to_string(renewed) + " running job(s) given a fresh lease of " + Seconds(lease) +
                 " after the restart, for their agents to find this server again");
  }
  // Cleared as a follow-up of the change, so that a refused save leaves the flag set and the next
  // turn renews again.
  pending.then.push_back([this] { leases_need_renewal = false; });
}

void ClusterServer::ExpireLeases(PendingChange& pending, std::int64_t now, std::int64_t running) {
  for (const std::int64_t id : WithPending(running_jobs, pending)) {
    const JobRecord* view = ViewJob(pending, id);
    if (view->state != JobState::Running) continue;
    // The backup is judged before the primary. If both have run out in the same turn, the dead
    // backup is gone before the primary ends and cannot be carried on with.
    if (view->backup_attempt != 0 && running >= BackupDeadline(*view, now, running)) {
      DropBackup(pending, *ChangeJob(pending.change, id), kAbandoned, kNoHeartbeat, now);
    }
    // Looked up again because dropping the backup may have edited the job in the pending change,
    // which the earlier pointer need not show.
    view = ViewJob(pending, id);
    if (view->state == JobState::Running && running >= PrimaryDeadline(*view, now, running)) {
      JobRecord& job = *ChangeJob(pending.change, id);
      // Noted before the attempt ends, while the job still names the agent, attempt and backup
      // concerned.
      pending.Note("[Server] Job " + std::to_string(id) + " lease expired (Agent " +
                   std::to_string(job.agent_id.value_or(0)) + ", attempt " + std::to_string(job.attempts) + "); " +
                   (job.backup_attempt != 0 ? "its backup carries on"
                    : AttemptsSpent(job)    ? "no attempts left"
                                            : "requeued"));
      EndAttempt(pending, job, kAbandoned, kNoHeartbeat, now, true);
    }
  }
}

void ClusterServer::StopSearchesOverBudget(PendingChange& pending, std::int64_t now) {
  std::vector<std::int64_t> over_budget;
  for (const auto& [id, search] : searches) {
    // A search already asked to stop is skipped, so the note is not repeated each turn. A budget
    // of 0 means no limit; with a budget of 60000, a search created at 10000 is over it from 70000
    // on.
    if (search.state == "running" && !search.stop_requested && search.settings.budget_ms > 0 &&
        now - search.created_ms >= search.settings.budget_ms) {
      over_budget.push_back(id);
    }
  }
  for (const std::int64_t id : over_budget) {
    pending.Note("[Server] Search " + std::to_string(id) + " is over its budget of " +
                 Seconds(searches.at(id).settings.budget_ms) + "; its round finishes with the boards it has");
    (void)StopSearchLocked(pending, id, "budget", now);
  }
}

void ClusterServer::MarkSilentAgentsOffline(PendingChange& pending, std::int64_t running) {
  for (const AgentRecord& held : agents) {
    const AgentRecord& agent = *ViewAgent(pending, held.agent_id);
    const std::int64_t silent_ms = running - SilentSince(agent, running);
    // Agents already offline are skipped, which keeps the note to one per silence. By default
    // 15000 ms of silence is enough, three heartbeat intervals.
    if (agent.state == AgentState::Offline || silent_ms < settings.offline_after_ms) continue;
    pending.Note("[Server] Agent " + std::to_string(agent.agent_id) + " offline (not heard for " +
                 Seconds(silent_ms) + ")");
    // Marks the agent alone. A job it holds runs on until its lease ends, by default 30000 ms, so
    // an agent that returns in time can keep it.
    ChangeAgent(pending.change, agent.agent_id)->state = AgentState::Offline;
  }
}

}  // namespace router::cluster
