// Jobs: submission, the capability test, and the answer to an agent that
// asks for work (a primary attempt, a backup attempt, or why nothing).

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cluster/protocol/cluster_mac.h"
#include "cluster/server/cluster_server.h"
#include "cluster/server/job_choice.h"
#include "cluster/server/server_operations.h"
#include "cluster/server/server_texts.h"

namespace router::cluster {
namespace {

constexpr std::string_view kBuildPin = "build:";
// A lease token: 128 random bits.
constexpr std::size_t kLeaseTokenBytes = 16;

// Builds the text for log notes only. Entries go in unescaped, so {"a", "b"} gives "a,b", and an
// entry that itself holds a comma would read as two. An empty list gives an empty text.
std::string Joined(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& entry : list) {
    if (!text.empty()) text += ",";
    text += entry;
  }
  return text;
}

// The part after "build:" + platform + "=" of the last requirement that
// pins the job to a build for that platform; empty when none does.
std::string BuildFor(const JobRecord& job, const std::string& platform) {
  // The "=" belongs to the prefix, so that one platform name being the start of another does not
  // match. For platform "p1" the prefix is "build:p1=", which takes "abc" out of "build:p1=abc"
  // and passes over "build:p10=abc".
  const std::string prefix = std::string(kBuildPin) + platform + "=";
  std::string build;
  for (const std::string& requirement : job.requirements) {
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test. The loop runs on after a match, which is how the last pin wins.
    if (requirement.rfind(prefix, 0) == 0) build = requirement.substr(prefix.size());
  }
  return build;
}

// The answer that hands out an attempt of the job; a payload text that
// does not parse goes as null.
WorkAssignment Handed(const JobRecord& job, std::int64_t attempt, const std::string& lease_token,
                      const std::string& platform, std::int64_t lease_ms) {
  WorkAssignment answer;
  answer.type = "job";
  answer.job_id = job.job_id;
  answer.attempt = attempt;
  answer.job_type = job.job_type;
  answer.lease_ms = lease_ms;
  if (std::optional<json::Value> payload = json::ParseDocument(job.payload, nullptr)) answer.payload = std::move(*payload);
  answer.build = BuildFor(job, platform);
  answer.lease_token = lease_token;
  return answer;
}

// Builds an answer that carries no job. The type says which case it is ("update_required",
// "draining" or "no_work"), and the delay and reason tell the agent when to ask next and why it
// got nothing.
WorkAssignment Wait(std::string type, std::int64_t retry_after_ms, std::string reason) {
  WorkAssignment answer;
  answer.type = std::move(type);
  answer.retry_after_ms = retry_after_ms;
  answer.reason = std::move(reason);
  return answer;
}

}  // namespace

// An empty text means the agent can run the job. CanRun rests on exactly that, so a new ground for
// refusal needs a text that is not empty, or it would count as permission.
std::string ClusterServer::WhyCannotRun(const AgentRecord& agent, const JobRecord& job) {
  return WhyAgentCannotRun(agent, job);
}

bool ClusterServer::CanRun(const AgentRecord& agent, const JobRecord& job) { return WhyCannotRun(agent, job).empty(); }

// Checks the parent first, so a refused request draws no job id and leaves nothing pending. The
// job is then built in a pending change and becomes part of the server's state only through Apply,
// all under one hold of the lock.
Answer<std::int64_t> ClusterServer::Submit(const SubmitRequest& request, std::int64_t now) {
  const Held lock(*this);
  const JobRecord* parent = nullptr;
  // A parent id below 1 means the job has no parent, and the parent attempt in the request is then
  // ignored and stored as 0.
  if (request.parent_job_id >= 1) {
    parent = FindJob(request.parent_job_id);
    // A running backup attempt may ask for jobs too: they end with it.
    const bool running_attempt =
        parent != nullptr && parent->state == JobState::Running &&
        (parent->attempts == request.parent_attempt ||
         (parent->backup_attempt != 0 && parent->backup_attempt == request.parent_attempt));
    // A parent running attempt 2 with backup attempt 3 may submit as 2 or 3, while 1 is refused as
    // stale. A backup_attempt of 0 means there is no backup; without that test a request naming
    // attempt 0 would match any running parent that has none.
    if (!running_attempt) {
      return Answer<std::int64_t>::Refused(409, "STALE_PARENT",
                                           "Job " + std::to_string(request.parent_job_id) + " attempt " +
                                               std::to_string(request.parent_attempt) + " is not running");
    }
  }
  PendingChange pending;
  JobRecord job;
  job.job_id = NewJobId(pending);
  job.parent_job_id = request.parent_job_id;
  job.parent_attempt = parent != nullptr ? request.parent_attempt : 0;
  job.job_type = request.job_type;
  job.requirements = request.requirements;
  job.min_memory_mb = request.min_memory_mb;
  job.payload = json::Write(request.payload);
  job.note = request.note;
  // A limit below 1 counts as not given and takes the server's setting.
  job.max_attempts = request.max_attempts >= 1 ? request.max_attempts : settings.max_attempts;
  job.created_ms = now;
  job.updated_ms = now;
  job.state = JobState::Queued;
  // A job submitted by a running job takes over its parent's build pins, so both ask for the same
  // builds. One pin of its own is enough to keep all the parent's pins out; the two sets are never
  // mixed.
  if (parent != nullptr && std::none_of(job.requirements.begin(), job.requirements.end(), IsBuildPin)) {
    for (const std::string& requirement : parent->requirements) {
      if (IsBuildPin(requirement)) job.requirements.push_back(requirement);
    }
  }
  const std::string id = std::to_string(job.job_id);
  pending.Note("[Server] Job " + id + " queued (" + job.job_type + (job.note.empty() ? "" : ", " + job.note) + ")");
  // This check only adds a log note: the job is queued whether or not an agent can run it now. A
  // job that asks for nothing special is not checked, since its note would have no requirement to
  // name.
  if (!job.requirements.empty() || job.min_memory_mb >= 1) {
    const bool runnable = std::any_of(agents.begin(), agents.end(), [&](const AgentRecord& agent) {
      return agent.state != AgentState::Offline && CanRun(agent, job);
    });
    if (!runnable) {
      std::string wanted = Joined(job.requirements);
      if (job.min_memory_mb >= 1) {
        // Requirements "a" and "b" with 512 MB read as "a,b and 512 MB"; with no requirements the
        // text is just "512 MB".
        wanted += (job.requirements.empty() ? "" : " and ") + std::to_string(job.min_memory_mb) + " MB";
      }
      pending.Note("[Server] Job " + id + " waits: no connected agent offers " + wanted);
    }
  }
  // Copied out first, because the next line moves the job away and the answer still needs its id.
  const std::int64_t job_id = job.job_id;
  pending.change.jobs.push_back(std::move(job));
  // The id is answered only once the job is saved: an accepted job
  // survives a crash of the server.
  return Saved(Apply(pending), job_id);
}

// Judges the queue anew on each call against the agents as they are now, so a job drops off the
// list once a fitting agent connects. With no agent connected every queued job is listed, even one
// without requirements, for which Submit writes no waiting note.
std::vector<std::int64_t> ClusterServer::UnassignableJobs() const {
  const Held lock(*this);
  std::vector<std::int64_t> unassignable;
  for (const std::int64_t id : queued_jobs) {
    // The lookup throws for an id without a record, so queued_jobs must hold only ids that are in
    // jobs.
    const JobRecord& job = jobs.at(id);
    const bool runnable = std::any_of(agents.begin(), agents.end(), [&](const AgentRecord& agent) {
      return agent.state != AgentState::Offline && CanRun(agent, job);
    });
    if (!runnable) unassignable.push_back(id);
  }
  return unassignable;
}

// Corrects the benchmark score by how the agent did on real jobs. A factor above 1 means slower
// than its benchmark promised: score 1000 with factor 2 counts as 500. An agent not yet observed
// keeps its plain score, and one without a benchmark scores 0.
double ClusterServer::EffectiveScore(const AgentRecord& agent) const {
  if (agent.capabilities.benchmark_score <= 0) return 0;
  const double score = static_cast<double>(agent.capabilities.benchmark_score);
  const auto factor = speed_factors.find(agent.agent_id);
  return factor == speed_factors.end() ? score : score / factor->second;
}

// Learns the speed factor that EffectiveScore divides by, comparing this run with other runs of
// the same job class. Runs without a benchmark score or a measurable time are skipped, which also
// keeps every sample at 1 or more and the median fit to divide by.
void ClusterServer::ObserveRuntime(const AgentRecord& agent, const JobRecord& job, std::int64_t runtime_ms) {
  if (agent.capabilities.benchmark_score < 1 || runtime_ms < 1) return;
  // Score times runtime is the same for all agents if the benchmark predicts speed exactly: score
  // 1000 in 200 ms and score 500 in 400 ms both give 200000. A larger product means the agent ran
  // slower than its score says.
  const double sample = static_cast<double>(agent.capabilities.benchmark_score) * static_cast<double>(runtime_ms);
  std::vector<double>& samples = scaled_runtimes[JobClass(job)];
  KeepLatest(samples, sample);
  // A lone sample is its own median and says nothing about how the agent compares with others.
  if (samples.size() < 2) return;
  // A copy is sorted because KeepLatest drops the oldest sample from the front, so the stored list
  // must stay in order of arrival.
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  // For an even count this is the upper of the two middle samples; with two samples it is the
  // larger.
  const double median = sorted[sorted.size() / 2];
  const auto known = speed_factors.find(agent.agent_id);
  const double old = known == speed_factors.end() ? 1.0 : known->second;
  // Half the new ratio and half the old factor, so one odd run moves the factor only part of the
  // way. Sample 300000 against median 200000 with old factor 1.0 gives 0.75 + 0.5 = 1.25, and a
  // score of 1000 then counts as 800. The bounds limit the correction to ten times either way.
  speed_factors[agent.agent_id] = std::clamp(0.5 * sample / median + 0.5 * old, 0.1, 10.0);
}

// The order of the steps matters: hold the agent off, repeat a lost answer, release what it still
// holds, and only then choose. Past the instance check every way out goes through Apply, so the
// sign of life is recorded even when no job is given.
Answer<WorkAssignment> ClusterServer::Acquire(const WorkRequest& request, std::int64_t now) {
  const Held lock(*this);
  const AgentRecord* known = FindAgent(request.agent_id);
  if (std::optional<Refusal> refused = CheckInstance(known, request.instance_id)) {
    return Answer<WorkAssignment>{std::nullopt, *refused};
  }
  const std::int64_t running = RunningMs(now);
  PendingChange pending;
  // `known` is used without a null test from here on, which relies on CheckInstance having refused
  // an agent without a record.
  AgentRecord& agent = *ChangeAgent(pending.change, known->agent_id);
  // Two clocks are kept side by side: `now` is wall-clock time for the record, `running` is the
  // server's running time, the one lease deadlines are judged by.
  agent.last_seen_ms = now;
  agent.heard_ms = running;
  // Comes before any look at the held job, so an outdated or draining agent that still holds one
  // does not lose it by asking.
  if (std::optional<WorkAssignment> held_off = HoldOff(agent)) return Saved(Apply(pending), std::move(*held_off));
  if (std::optional<WorkAssignment> again = HandOutAgain(pending, agent, now, running)) {
    return Saved(Apply(pending), std::move(*again));
  }
  // Must follow HandOutAgain, which would otherwise find its attempt already given up, and come
  // before the choice, whose view is built from the pending change and so sees the released job.
  LetGoOfHeldJob(pending, agent, now);
  const JobChoice choice = ChooseJob(agent, SchedulingViewOf(pending, now), settings);
  // `agent` lives in the pending change, which Apply empties: the answer
  // is made before it, never as an argument beside Apply's (the order in
  // which a call's arguments are worked out is the compiler's).
  if (choice.kind != ChoiceKind::Nothing) {
    // Any choice other than Nothing and Queued is a backup attempt for a job that is already
    // running.
    const bool primary = choice.kind == ChoiceKind::Queued;
    WorkAssignment attempt = StartAttempt(pending, agent, choice.job_id, primary, choice.reason, now, running);
    return Saved(Apply(pending), std::move(attempt));
  }
  WorkAssignment wait = NoWork(pending, agent, choice);
  return Saved(Apply(pending), std::move(wait));
}

std::optional<WorkAssignment> ClusterServer::HoldOff(AgentRecord& agent) const {
  const std::optional<Version> version = Version::Parse(agent.version);
  const std::optional<Version> minimum = Version::Parse(settings.minimum_client_version);
  // The gate applies only when both versions parse; an unreadable version or minimum lets the
  // agent through. A version equal to the minimum passes.
  if (version && minimum && *version < *minimum) {
    WorkAssignment answer = Wait("update_required", 30000,
                                 "version " + agent.version + " is below the minimum " + settings.minimum_client_version);
    // Stays empty when the settings list no package for the platform; the agent is held off all
    // the same.
    answer.update = ManifestFor(agent.platform);
    return answer;
  }
  if (!agent.drain_requested) return std::nullopt;
  agent.state = AgentState::Draining;
  return Wait("draining", 5000, "this agent is being drained");
}

// The view holds pointers to job records and to the runtimes, not copies. It has to be used up
// before Apply runs or the pending change is altered, which is why Acquire passes it straight into
// ChooseJob.
SchedulingView ClusterServer::SchedulingViewOf(PendingChange& pending, std::int64_t now) {
  SchedulingView view;
  view.now = now;
  view.runtimes = &runtimes;
  for (const std::int64_t id : WithPending(queued_jobs, pending)) view.queued.push_back(ViewJob(pending, id));
  for (const std::int64_t id : WithPending(running_jobs, pending)) {
    const JobRecord* job = ViewJob(pending, id);
    // A running job without a record of its current primary attempt has no start time to judge by
    // and is left out.
    if (const AttemptRecord* current = ViewAttempt(pending, id, job->attempts)) {
      view.running.push_back(RunningJob{job, current->started_ms, LastAttemptNumber(*job)});
    }
  }
  return view;
}

// Records why the agent waits and logs the reason only when it differs from the last one logged,
// since an idle agent asks again every second or so and would flood the log.
WorkAssignment ClusterServer::NoWork(PendingChange& pending, AgentRecord& agent, const JobChoice& choice) {
  const std::int64_t agent_id = agent.agent_id;
  const std::string& reason = choice.reason;
  agent.waiting = reason;
  if (choice.queued > 0) {
    const auto logged = last_no_work_reason.find(agent_id);
    if (logged == last_no_work_reason.end() || logged->second != reason) {
      pending.Note("[Server] Agent " + std::to_string(agent_id) + AgentLabel(agent.name, agent.hostname) +
                   " gets no job: " + reason + "; " + std::to_string(choice.queued) + " queued");
      // The captures are copies because the pending change, and `agent` with it, is emptied by
      // Apply. Leaving the update to `then` keeps this method from touching the server's own
      // memory itself.
      pending.then.push_back([this, agent_id, reason] { last_no_work_reason[agent_id] = reason; });
    }
  } else {
    // With nothing queued the old reason is forgotten, so the next job this agent cannot take is
    // logged even if the reason is the same as before.
    pending.then.push_back([this, agent_id] { last_no_work_reason.erase(agent_id); });
  }
  agent.state = AgentState::Idle;
  return Wait("no_work", agent.takes_jobs ? 1000 : 10000, reason);
}

std::optional<WorkAssignment> ClusterServer::HandOutAgain(PendingChange& pending, AgentRecord& agent,
                                                          std::int64_t now, std::int64_t running) {
  if (!agent.job_id) return std::nullopt;
  const JobRecord* view = ViewJob(pending, *agent.job_id);
  if (view == nullptr || view->state != JobState::Running) return std::nullopt;
  const std::int64_t attempt = agent.attempt;
  // Attempt number, agent and instance must all match. An agent restarted under a new instance id
  // therefore does not get the old attempt back, and LetGoOfHeldJob releases it instead.
  const bool primary =
      view->attempts == attempt && view->agent_id == agent.agent_id && view->instance_id == agent.instance_id;
  // The test for 0 is needed because a backup_attempt of 0 stands for no backup.
  const bool backup = attempt != 0 && view->backup_attempt == attempt && view->backup_agent_id == agent.agent_id &&
                      view->backup_instance_id == agent.instance_id;
  const AttemptRecord* record = ViewAttempt(pending, view->job_id, attempt);
  if ((!primary && !backup) || record == nullptr || record->heard || record->outcome != kRunning) return std::nullopt;
  // Nothing came of the attempt since it was handed out: the agent asks
  // again because the answer never reached it. The same attempt and token
  // go back, and no attempt is spent on a job that never ran.
  JobRecord& job = *ChangeJob(pending.change, view->job_id);
  // The lease starts afresh, as the time since the first, lost answer should not count against the
  // agent. Only the lease of the attempt it holds is renewed.
  if (primary) {
    LeasePrimary(job, now, running, settings.lease_ms);
  } else {
    LeaseBackup(job, now, running, settings.lease_ms);
  }
  job.updated_ms = now;
  agent.waiting.clear();
  agent.state = AgentState::Busy;
  const std::int64_t agent_id = agent.agent_id;
  pending.then.push_back([this, agent_id] { last_no_work_reason.erase(agent_id); });
  pending.Note("[Server] Job " + std::to_string(job.job_id) + " attempt " + std::to_string(attempt) +
               " handed to Agent " + std::to_string(agent_id) +
               " again: the answer to its last work request did not reach it");
  return Handed(job, attempt, record->lease_token, agent.platform, settings.lease_ms);
}

// Reached only when HandOutAgain declined. The match is by agent and not by instance, so a
// restarted agent also releases what its earlier instance held. A lost primary sends the job
// through requeueing; a lost backup is dropped and the primary runs on.
void ClusterServer::LetGoOfHeldJob(PendingChange& pending, const AgentRecord& agent, std::int64_t now) {
  if (!agent.job_id) return;
  const JobRecord* held = ViewJob(pending, *agent.job_id);
  if (held == nullptr || held->state != JobState::Running) return;
  JobRecord& job = *ChangeJob(pending.change, held->job_id);
  if (job.agent_id == agent.agent_id) {
    RequeueSaying(pending, job, kAbandoned, "its worker asked for new work", now,
                  "Agent " + std::to_string(agent.agent_id) + " asked for new work while holding it");
  } else if (job.backup_agent_id == agent.agent_id) {
    DropBackup(pending, job, kAbandoned, "its worker asked for new work", now);
  }
}

// Writes the attempt into three records that must agree: the job, the new attempt record and the
// agent. All three sit in the same pending change, so they are applied together.
WorkAssignment ClusterServer::StartAttempt(PendingChange& pending, AgentRecord& agent, std::int64_t job_id,
                                           bool primary, const std::string& why, std::int64_t now,
                                           std::int64_t running) {
  const std::int64_t agent_id = agent.agent_id;
  const std::string id = std::to_string(agent_id);
  pending.then.push_back([this, agent_id] { last_no_work_reason.erase(agent_id); });
  agent.waiting.clear();
  JobRecord& job = *ChangeJob(pending.change, job_id);
  // Primary and backup attempts draw from one run of numbers, so a number alone tells which
  // attempt of the job is meant. Submit and HandOutAgain rely on that.
  const std::int64_t attempt = LastAttemptNumber(job) + 1;
  const std::string lease_text = Seconds(settings.lease_ms);
  if (primary) {
    job.state = JobState::Running;
    job.attempts = attempt;
    job.agent_id = agent_id;
    job.instance_id = agent.instance_id;
    LeasePrimary(job, now, running, settings.lease_ms);
    // Progress and detail still describe the attempt before, if there was one, so they are reset
    // and the time of last progress starts at the hand-out.
    job.progress_permille = 0;
    job.progress_changed_ms = now;
    job.detail.clear();
    job.updated_ms = now;
    pending.Note("[Server] Assigned Job " + std::to_string(job.job_id) + " (" + job.job_type + ", attempt " +
                 std::to_string(attempt) + ") to Agent " + id + AgentLabel(agent.name, agent.hostname) +
                 ", lease " + lease_text + ": it asked, it takes jobs, and this is " + why);
  } else {
    // Only the backup fields change. The state, progress and lease of the primary stay as they
    // are, because it is still running.
    job.backup_attempt = attempt;
    job.backup_agent_id = agent_id;
    job.backup_instance_id = agent.instance_id;
    LeaseBackup(job, now, running, settings.lease_ms);
    job.updated_ms = now;
    pending.Note("[Server] Backup attempt " + std::to_string(attempt) + " of Job " + std::to_string(job.job_id) +
                 " started on Agent " + id + AgentLabel(agent.name, agent.hostname) + ", lease " + lease_text +
                 ": attempt " + std::to_string(job.attempts) + " on Agent " + std::to_string(job.agent_id.value_or(0)) +
                 " " + why + "; the first result wins");
  }
  AttemptRecord record;
  record.job_id = job.job_id;
  record.attempt = attempt;
  record.agent_id = agent_id;
  record.instance_id = agent.instance_id;
  record.started_ms = now;
  record.outcome = std::string(kRunning);
  // Drawn once for each attempt. HandOutAgain repeats this token and makes no new one, so an
  // answer that did arrive late still carries a valid token.
  record.lease_token = RandomHex(kLeaseTokenBytes);
  agent.job_id = job.job_id;
  agent.attempt = attempt;
  agent.progress_permille = 0;
  agent.state = AgentState::Busy;

  // Made before the record is moved into the change, because the move takes the lease token with
  // it.
  WorkAssignment answer = Handed(job, attempt, record.lease_token, agent.platform, settings.lease_ms);
  pending.change.attempts.push_back(std::move(record));
  return answer;
}

}  // namespace router::cluster
