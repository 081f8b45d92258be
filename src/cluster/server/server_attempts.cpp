// Ending attempts and cancelling jobs, and the pending change every job and
// agent operation computes on before anything reaches memory.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cluster/server/cluster_server.h"
#include "cluster/server/server_operations.h"

namespace router::cluster {

// Job operations gather their effects in a PendingChange: changed records, steps to run and log
// lines. Apply commits the records first and only then moves the id counters, runs the steps and
// writes the lines, so a refused commit returns before any of these. The View functions look in
// the pending change before memory, which lets later steps of an operation see what earlier ones
// did. Ending an attempt releases its agent, settles what becomes of the job and cancels the jobs
// that attempt asked for, which can recurse through their own children.
std::optional<Refusal> ClusterServer::Apply(PendingChange& pending) {
  MarkKeptTexts(pending.change);
  const StoreOutcome saved = Commit(pending.change);
  if (!saved.saved) return StoreRefusal(saved);
  // Changed records come through here as well as new ones: with the counter at 9, an update of job
  // 3 leaves it at 9, while a new job 9 moves it to 10.
  for (const JobRecord& job : pending.change.jobs) next_job_id = std::max(next_job_id, job.job_id + 1);
  for (const AgentRecord& agent : pending.change.agents) next_agent_id = std::max(next_agent_id, agent.agent_id + 1);
  for (const std::function<void()>& step : pending.then) step();
  for (const std::string& line : pending.lines) Log(line);
  pending = PendingChange{};  // applied once only
  return std::nullopt;
}

const JobRecord* ClusterServer::ViewJob(PendingChange& pending, std::int64_t job_id) {
  if (const JobRecord* copy = pending.change.FindJob(job_id)) return copy;
  return FindJob(job_id);
}

const AgentRecord* ClusterServer::ViewAgent(PendingChange& pending, std::int64_t agent_id) {
  if (const AgentRecord* copy = pending.change.FindAgent(agent_id)) return copy;
  return FindAgent(agent_id);
}

const AttemptRecord* ClusterServer::ViewAttempt(PendingChange& pending, std::int64_t job_id, std::int64_t attempt) {
  if (const AttemptRecord* copy = pending.change.FindAttempt(job_id, attempt)) return copy;
  return FindAttempt(job_id, attempt);
}

// Counts past ids already given out within this change: with the counter at 7 and a pending job 7,
// the next is 8. The counter itself moves only once Apply has committed, so a refused change uses
// up no id.
std::int64_t ClusterServer::NewJobId(const PendingChange& pending) const {
  std::int64_t id = next_job_id;
  for (const JobRecord& job : pending.change.jobs) id = std::max(id, job.job_id + 1);
  return id;
}

std::int64_t ClusterServer::NewAgentId(const PendingChange& pending) const {
  std::int64_t id = next_agent_id;
  for (const AgentRecord& agent : pending.change.agents) id = std::max(id, agent.agent_id + 1);
  return id;
}

namespace {

// Ends an attempt record that still runs; one that ended keeps its end.
void EndRecord(AttemptRecord& record, std::string_view outcome, std::string_view detail, std::int64_t now) {
  // Whether the record still runs is checked by the callers, EndAttempt and DropBackup; these
  // lines overwrite whatever end it has.
  record.outcome = std::string(outcome);
  record.detail = std::string(detail);
  record.ended_ms = now;
}

std::string OutcomeText(std::string_view outcome, std::string_view detail) {
  std::string text(outcome);
  if (!detail.empty()) text += ": " + std::string(detail);
  return text;
}

}  // namespace

// `job` must be the copy inside the pending change, since its fields are written directly. With
// `requeue` false the job's state is left to the caller, as CancelLocked does.
void ClusterServer::EndAttempt(PendingChange& pending, JobRecord& job, std::string_view outcome,
                               std::string_view detail, std::int64_t now, bool requeue) {
  // Kept apart because PromoteBackup overwrites job.attempts, and the children to cancel are those
  // of the attempt that ended.
  const std::int64_t attempt = job.attempts;
  const AttemptRecord* record = ViewAttempt(pending, job.job_id, attempt);
  if (record != nullptr && record->outcome == kRunning) {
    EndRecord(*ChangeAttempt(pending.change, job.job_id, attempt), outcome, detail, now);
  }
  if (job.agent_id) ReleaseAgent(pending.change, *job.agent_id, job.job_id);
  job.progress_permille = 0;
  job.updated_ms = now;
  if (requeue) {
    // A running backup spares the job a requeue: it stays Running under the backup's number, so
    // neither the finish request nor the attempt limit is looked at.
    if (job.backup_attempt != 0) {
      PromoteBackup(pending, job, now);
      CancelChildren(pending, job.job_id, attempt, now);
      return;
    }
    if (job.finish_requested) {
      // Asked to end with what it has: another attempt would be told to
      // finish at its first heartbeat, and so on until none is left.
      job.state = JobState::Cancelled;
      job.error = "asked to finish with what it had; attempt " + std::to_string(attempt) +
                  " ended without a result (" + OutcomeText(outcome, detail) + ")";
      pending.Note("[Server] Job " + std::to_string(job.job_id) + " ended: " + job.error);
    } else if (!AttemptsSpent(job)) {
      // The holder fields stay, so that a heartbeat of the old holder can
      // still take the lease back while nobody else has the job.
      job.state = JobState::Queued;
    } else {
      job.state = JobState::Failed;
      job.error = "gave up after " + std::to_string(LastAttemptNumber(job)) + " attempt(s); the last " +
                  OutcomeText(outcome, detail);
      pending.Note("[Server] Job " + std::to_string(job.job_id) + " failed: " + job.error);
    }
  } else if (outcome != kSuperseded) {
    // A superseded primary leaves its backup alone; any other outcome here takes the backup down
    // too.
    DropBackup(pending, job, outcome, detail, now);  // the backup ends with the primary
  }
  CancelChildren(pending, job.job_id, attempt, now);
  // A Cancelled state counts only when it was set above, on the requeue path. CancelLocked passes
  // `requeue` false and advances the search itself once the job is cancelled.
  const bool ended = job.state == JobState::Failed || (requeue && job.state == JobState::Cancelled);
  if (job.search_id != 0 && ended) AdvanceSearch(pending, job, now);
}

void ClusterServer::RequeueSaying(PendingChange& pending, JobRecord& job, std::string_view outcome,
                                  std::string_view detail, std::int64_t now, std::string_view why) {
  // Read before EndAttempt, which may promote a backup and so change job.attempts.
  const std::string attempt = std::to_string(job.attempts);
  // The wording depends on the state EndAttempt leaves, yet the line belongs before those
  // EndAttempt adds. With 2 lines already pending, it goes in at index 2, ahead of them.
  const std::size_t at = pending.lines.size();
  EndAttempt(pending, job, outcome, detail, now, true);
  // Told as what it was: a job with no attempt left is not requeued but
  // failed.
  pending.lines.insert(pending.lines.begin() + static_cast<std::ptrdiff_t>(at),
                       "[Server] Job " + std::to_string(job.job_id) +
                           (job.state == JobState::Queued ? " requeued" : " attempt " + attempt + " ended") + ": " +
                           std::string(why));
}

void ClusterServer::DropBackup(PendingChange& pending, JobRecord& job, std::string_view outcome,
                               std::string_view detail, std::int64_t now) {
  // Copied because ClearBackup runs before the children of this attempt are cancelled.
  const std::int64_t backup = job.backup_attempt;
  if (backup == 0) return;
  const AttemptRecord* record = ViewAttempt(pending, job.job_id, backup);
  if (record != nullptr && record->outcome == kRunning) {
    EndRecord(*ChangeAttempt(pending.change, job.job_id, backup), outcome, detail, now);
  }
  if (job.backup_agent_id) ReleaseAgent(pending.change, *job.backup_agent_id, job.job_id);
  pending.Note("[Server] Backup attempt " + std::to_string(backup) + " of Job " + std::to_string(job.job_id) +
               " on Agent " + std::to_string(job.backup_agent_id.value_or(0)) + " ended (" +
               OutcomeText(outcome, detail) + ")");
  // Comes after the release and the log line, which both read the backup fields.
  ClearBackup(job);
  job.updated_ms = now;
  CancelChildren(pending, job.job_id, backup, now);
}

// Moves the backup into the primary's place without touching its record or releasing its agent, as
// it keeps running. With attempt 2 as primary and 3 as backup, job.attempts becomes 3; EndAttempt
// then cancels the children of 2 and leaves those of 3.
void ClusterServer::PromoteBackup(PendingChange& pending, JobRecord& job, std::int64_t now) {
  pending.Note("[Server] Backup attempt " + std::to_string(job.backup_attempt) + " of Job " +
               std::to_string(job.job_id) + " on Agent " + std::to_string(job.backup_agent_id.value_or(0)) +
               " carries on alone: attempt " + std::to_string(job.attempts) + " ended without a result");
  job.attempts = job.backup_attempt;
  job.agent_id = job.backup_agent_id;
  job.instance_id = job.backup_instance_id;
  job.lease_expires_ms = job.backup_lease_expires_ms;
  job.lease_deadline_ms = job.backup_lease_deadline_ms;
  job.state = JobState::Running;
  // The progress and detail so far were the old primary's, so the promoted attempt starts afresh.
  job.progress_permille = 0;
  job.progress_changed_ms = now;
  job.detail.clear();
  ClearBackup(job);
  job.updated_ms = now;
}

void ClusterServer::CancelChildren(PendingChange& pending, std::int64_t parent_job_id, std::int64_t parent_attempt,
                                   std::int64_t now) {
  static const std::set<std::int64_t> kNone;
  const auto indexed = children.find(parent_job_id);
  std::vector<std::int64_t> open;
  // The index knows only jobs in memory; WithPending adds those of this change, related or not,
  // which is why the parent is compared again below.
  for (const std::int64_t id : WithPending(indexed == children.end() ? kNone : indexed->second, pending)) {
    const JobRecord* job = ViewJob(pending, id);
    if (job->parent_job_id == parent_job_id && job->parent_attempt == parent_attempt && IsOpen(job->state)) {
      open.push_back(id);
    }
  }
  if (open.empty()) return;
  const std::string parent = "Job " + std::to_string(parent_job_id) + " attempt " + std::to_string(parent_attempt);
  pending.Note("[Server] " + parent + " ended; its " + std::to_string(open.size()) +
               " job(s) still out are cancelled");
  const std::string reason = parent + ", which asked for it, ended";
  // CancelLocked may end a child's own attempt and so come back here for its children. A job
  // closed on the way returns false, which is ignored.
  for (const std::int64_t child : open) (void)CancelLocked(pending, child, reason, now);
}

// Expects the caller to hold the lock. A job that is unknown or no longer open gives false and
// adds nothing to the change.
bool ClusterServer::CancelLocked(PendingChange& pending, std::int64_t job_id, std::string_view reason,
                                 std::int64_t now) {
  const JobRecord* view = ViewJob(pending, job_id);
  if (view == nullptr || !IsOpen(view->state)) return false;
  JobRecord& job = *ChangeJob(pending.change, job_id);
  // Only a running job has an attempt to end. A requeued one still names its old holder, which was
  // released when that attempt ended.
  if (job.state == JobState::Running) EndAttempt(pending, job, kCancelledOutcome, reason, now, false);
  job.state = JobState::Cancelled;
  job.error = std::string(reason);
  job.updated_ms = now;
  pending.Note("[Server] Job " + std::to_string(job_id) + " cancelled (" + std::string(reason) + ")");
  if (job.search_id != 0) AdvanceSearch(pending, job, now);
  return true;
}

Answer<bool> ClusterServer::Cancel(std::int64_t job_id, std::int64_t now) {
  const Held lock(*this);
  PendingChange pending;
  if (!CancelLocked(pending, job_id, "cancelled by the operator", now)) return Answer<bool>::Of(false);
  return Saved(Apply(pending), true);
}

// A queued job is cancelled at once, a running one is only flagged, and an unknown or ended one
// gives false.
Answer<bool> ClusterServer::FinishJob(std::int64_t job_id, std::int64_t now) {
  const Held lock(*this);
  const JobRecord* view = FindJob(job_id);
  if (view == nullptr) return Answer<bool>::Of(false);
  PendingChange pending;
  if (view->state == JobState::Queued) {
    (void)CancelLocked(pending, job_id, "stopped before it started", now);
    return Saved(Apply(pending), true);
  }
  if (view->state != JobState::Running) return Answer<bool>::Of(false);
  // Asking again succeeds without another commit or log line.
  if (view->finish_requested) return Answer<bool>::Of(true);
  JobRecord& job = *ChangeJob(pending.change, job_id);
  job.finish_requested = true;
  job.updated_ms = now;
  pending.Note("[Server] Job " + std::to_string(job_id) + " asked to finish with the board it has");
  return Saved(Apply(pending), true);
}

}  // namespace router::cluster
