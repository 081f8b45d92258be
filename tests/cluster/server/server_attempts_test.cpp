/*
 * Runs the cluster server through what can happen to a job's attempts: cancelled, failed, asked to
 * finish, backed up by a second attempt, or interrupted by a store that fails. Most cases pass
 * explicit times to an in-process server and then read its records and log lines; one runs agents
 * over HTTP on a clock the case moves by hand. The expected texts contain job, agent and attempt
 * numbers, so the order in which a case joins agents and queues jobs is part of what it checks.
 * The last case goes through a store on disk, closing it and opening it again under a second
 * server.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../net/scratch_folder.h"
#include "cluster/server/cluster_server.h"
#include "server_test_host.h"
#include "server_test_support.h"

namespace router::cluster {
namespace {

using net::test::ScratchFolder;
using test::kT0;
using test::TestCluster;
using test::Worker;

// Names the attempt that asks for the job as well as the parent job. That lets the server end the
// children of one attempt and keep those of the other: when attempt 1 of Job 1 ends, Child(1, 1)
// goes and Child(1, 2) stays.
SubmitRequest Child(std::int64_t parent, std::int64_t attempt) {
  SubmitRequest request;
  request.job_type = "route";
  request.parent_job_id = parent;
  request.parent_attempt = attempt;
  return request;
}

// A job whose primary runs on agent a and whose backup runs on agent b
// (its progress stalled), with one child submitted by each attempt and a
// grandchild queued under the primary's child, which runs on agent c.
struct Family {
  // The initialisers below act on the server, and members are initialised in the order they are
  // declared, so this order is the scenario. It gives the agents the numbers 1 to 3, the parent
  // Job 1, the primary's child Job 2, the grandchild Job 3 and the backup's child Job 4, which the
  // expected texts rely on. Moving a member changes what the others receive.
  TestCluster cluster{test::StallAfterAMinute()};
  Worker a = cluster.Join("a", kT0);
  Worker b = cluster.Join("b", kT0);
  Worker c = cluster.Join("c", kT0);
  std::int64_t parent = cluster.Queue("route", kT0);
  WorkAssignment primary = cluster.Ask(a, kT0);
  std::int64_t primary_child = cluster.Queue("route", kT0, Child(parent, 1));
  // Agent c asks while the primary's child is the only queued job and no backup is due yet, so
  // that child is what it gets.
  WorkAssignment child_work = cluster.Ask(c, kT0);
  // The comma operator sends the beats first and then lets b ask. The beats at 30 s carry both
  // leases to 60 s. The one from a reports no progress while the one from c reports 10, so a
  // minute after the start it is the parent that has stalled, and b receives its attempt 2.
  WorkAssignment backup = (KeepAlive(kT0 + 30000), cluster.Ask(b, kT0 + 60000));
  // The last two jobs are queued only after b has asked, so no queued job competes with the backup
  // for that agent.
  std::int64_t grandchild = cluster.Queue("route", kT0 + 60000, Child(primary_child, 1));
  std::int64_t backup_child = cluster.Queue("route", kT0 + 60000, Child(parent, 2));

  void KeepAlive(std::int64_t now) {
    EXPECT_TRUE(cluster.Beat(a, primary, now).value);
    EXPECT_TRUE(cluster.Beat(c, child_work, now, 10).value);
  }
};

TEST(ServerAttempts, CancellingAJobEndsBothAttemptsFreesBothAgentsAndCascades) {
  Family family;
  TestCluster& cluster = family.cluster;
  // These two checks confirm that the scenario came about as planned. Had b not received the
  // backup, or c not the child, the expectations below would be about something else.
  ASSERT_EQ(family.backup.attempt, 2);
  ASSERT_EQ(family.child_work.job_id, family.primary_child);
  const Answer<bool> cancelled = cluster.server.Cancel(family.parent, kT0 + 61000);
  ASSERT_TRUE(cancelled.value.value_or(false));
  for (const std::int64_t attempt : {1, 2}) {
    EXPECT_EQ(cluster.inspect.Attempt(family.parent, attempt).outcome, "cancelled");
    EXPECT_EQ(cluster.inspect.Attempt(family.parent, attempt).detail, "cancelled by the operator");
  }
  // The cascade has to reach agent c too: it ran the primary's child, not the cancelled job
  // itself.
  for (const Worker& worker : {family.a, family.b, family.c}) {
    EXPECT_FALSE(cluster.inspect.AgentNamed(worker.agent_id).job_id) << worker.agent_id;
    EXPECT_EQ(cluster.inspect.AgentNamed(worker.agent_id).state, AgentState::Idle);
  }
  // The grandchild hangs on the child, not on the cancelled job, so it is cancelled only if the
  // cascade goes down a second level.
  for (const std::int64_t job : {family.parent, family.primary_child, family.grandchild, family.backup_child}) {
    EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Cancelled) << job;
  }
  // Each error names the direct parent and attempt: the child points at Job 1 attempt 1, the
  // grandchild at Job 2 attempt 1, and the backup's child at Job 1 attempt 2.
  EXPECT_EQ(cluster.inspect.Job(family.primary_child).error, "Job 1 attempt 1, which asked for it, ended");
  EXPECT_EQ(cluster.inspect.Job(family.grandchild).error, "Job 2 attempt 1, which asked for it, ended");
  EXPECT_EQ(cluster.inspect.Attempt(family.primary_child, 1).outcome, "cancelled");
  EXPECT_EQ(cluster.inspect.Job(family.backup_child).error, "Job 1 attempt 2, which asked for it, ended");
  EXPECT_TRUE(cluster.log.Has("[Server] Job 1 attempt 1 ended; its 1 job(s) still out are cancelled"));
  EXPECT_TRUE(cluster.log.Has("[Server] Job 1 attempt 2 ended; its 1 job(s) still out are cancelled"));
  EXPECT_TRUE(cluster.log.Has("[Server] Job 1 cancelled (cancelled by the operator)"));
  // Everything of the cancel was saved in one change.
  EXPECT_EQ(cluster.store.saved.back().jobs.size(), 4u);

  struct Case {
    std::string name;
    std::int64_t job;
  };
  for (const Case& c : {Case{"already cancelled", family.parent}, Case{"unknown", 77}}) {
    // The fallback is true so that a refusal fails this check. A job that is already over or
    // unknown must be answered with a plain false, not with an error.
    EXPECT_FALSE(cluster.server.Cancel(c.job, kT0 + 62000).value.value_or(true)) << c.name;
  }
}

// When the primary fails while a backup runs, the job stays Running and the backup takes the
// primary's place in the job's record. The job is not queued again and no third attempt is
// started.
TEST(ServerAttempts, APrimaryEndingWithABackupLetsTheBackupCarryOnAlone) {
  Family family;
  TestCluster& cluster = family.cluster;
  ASSERT_EQ(*cluster.Fail(family.a, family.primary, FailureKind::Worker, "crashed", kT0 + 61000).value,
            (Acknowledgement{true, false, false, ""}));
  const JobRecord& job = cluster.inspect.Job(family.parent);
  EXPECT_EQ(job.state, JobState::Running);
  // The count stays at 2, since the backup goes on under the number it already had.
  EXPECT_EQ(job.attempts, 2);
  EXPECT_EQ(job.agent_id, family.b.agent_id);
  EXPECT_EQ(job.instance_id, family.b.instance_id);
  // Zero means that no backup is running. Attempt 2 is now the job's main attempt, so it must not
  // be listed as its own backup.
  EXPECT_EQ(job.backup_attempt, 0);
  EXPECT_TRUE(cluster.log.Has("[Server] Backup attempt 2 of Job 1 on Agent 2 carries on alone: attempt 1 ended "
                              "without a result"));
  // The ended attempt's children go; the backup's own child stays.
  EXPECT_EQ(cluster.inspect.Job(family.primary_child).state, JobState::Cancelled);
  EXPECT_EQ(cluster.inspect.Job(family.backup_child).state, JobState::Queued);
  // The promoted backup now holds the lease through its own heartbeats.
  ASSERT_TRUE(cluster.Beat(family.b, family.backup, kT0 + 62000).value->commands.empty());
  // The lease runs 30 s from the latest beat: one at 62 s moves the job's expiry to 92 s. The beat
  // came from b, so this also shows that the job now follows that agent.
  EXPECT_EQ(cluster.inspect.Job(family.parent).lease_expires_ms, kT0 + 62000 + 30000);
}

// An agent over HTTP that fails every attempt it holds once it has run
// `fail_after_ms` on the host's clock, beating its lease meanwhile.
struct FailingAgent {
  test::HttpAgent http;
  std::optional<WorkAssignment> work;
  std::int64_t started_ms = 0;

  // Does one thing a call: take work, fail the attempt or beat. A new attempt therefore begins at
  // the earliest one step after the last one failed, with started_ms set to that step's time. The
  // ASSERT leaves only this function, which is why the caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  void Step(std::int64_t now, std::int64_t fail_after_ms) {
    if (!work) {
      work = http.Acquire();
      started_ms = now;
      return;
    }
    if (now - started_ms >= fail_after_ms) {
      ASSERT_TRUE(http.Fail(*work, FailureKind::Worker, "boom"));
      work.reset();
      return;
    }
    // Progress grows with the time run: 250 ms of 2500 gives 100 permille and 2250 ms gives 900.
    // It stays below 1000 because the branch above takes over once the full time is reached.
    EXPECT_EQ(http.Beat(*work, (now - started_ms) * 1000 / fail_after_ms).status, 200);
  }
};

// Checks that max_attempts limits primaries and backups together. Two agents are enough, one for
// each attempt that can run at the same time, and the table varies the limit, the run time before
// a failure and whether backups are on.
TEST(ServerAttempts, AFailingJobEndsAfterItsMaxAttemptsBackupsCounted) {
  constexpr std::int64_t kMedianMs = 1000;  // backups from 1.5 s on
  constexpr std::int64_t kStepMs = 250;
  struct Case {
    std::int64_t max_attempts;
    std::int64_t fail_after_ms;  // each attempt's run before it fails
    bool backups;
  };
  for (const Case& c : {Case{1, 2500, true}, Case{3, 2500, true}, Case{5, 2500, true}, Case{3, 500, true},
                        Case{3, 2500, false}, Case{1, 500, false}}) {
    SCOPED_TRACE(testing::Message() << "max_attempts " << c.max_attempts << ", failing after " << c.fail_after_ms
                                    << " ms, backups " << (c.backups ? "on" : "off"));
    ServerSettings settings;
    settings.backups = c.backups;
    settings.stall_ms = 0;
    test::TestHost host(settings);
    // From here time moves only through Advance, so how long an attempt has run is an exact
    // multiple of kStepMs and does not depend on how fast the machine is.
    host.StopTheClock();
    // The vector gets its full size at once and does not grow. Each agent keeps a pointer to the
    // host's clock, and the host is declared first, so it outlives them.
    std::vector<FailingAgent> agents(2);
    for (std::size_t n = 0; n < agents.size(); ++n) {
      test::HttpAgent& http = agents[n].http;
      http.port = host.Port();
      http.token = host.token;
      http.name = "agent-" + std::to_string(n);
      http.clock = &host.clock;
      ASSERT_TRUE(http.Register());
    }
    // The class's median, from jobs that ran a second each.
    for (int n = 0; n < 3; ++n) {
      host.Submit("probe", "{}");
      const std::optional<WorkAssignment> seed = agents[0].http.Acquire();
      ASSERT_TRUE(seed);
      ASSERT_TRUE(agents[0].http.Deliver(*seed, "{}", kMedianMs));
    }
    SubmitRequest request;
    request.job_type = "probe";
    request.max_attempts = c.max_attempts;
    const test::Exchange submitted = host.Call("POST", "/v1/jobs", ToJson(request));
    ASSERT_EQ(submitted.status, 201);
    const std::int64_t job = std::stoll(submitted.Member("job_id"));
    // Long enough for ten times the attempts to run, were they not bounded.
    const std::int64_t steps = 10 * c.max_attempts * (c.fail_after_ms / kStepMs + 2);
    for (std::int64_t step = 0; step < steps && host.JobState(job) != "failed"; ++step) {
      host.Advance(kStepMs);
      for (FailingAgent& agent : agents) ASSERT_NO_FATAL_FAILURE(agent.Step(host.Now(), c.fail_after_ms));
    }
    const std::optional<JobRecord> record = host.server->Job(job);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, JobState::Failed);
    // Backups are in this list too, so a limit that counted only primaries would show up here as
    // extra attempts.
    EXPECT_EQ(host.server->Attempts(job).size(), static_cast<std::size_t>(c.max_attempts));
    EXPECT_EQ(record->error, "gave up after " + std::to_string(c.max_attempts) +
                                 " attempt(s); the last failed:worker: boom");
    // Backups ran only where they were due and there were attempts to
    // spare for them.
    const std::vector<std::string> log = host.Log();
    const bool backed_up = std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.rfind("[Server] Backup attempt ", 0) == 0 && line.find(" started on Agent ") != std::string::npos;
    });
    // A backup is expected when all three conditions hold. The cases that fail after 2500 ms with
    // 3 or 5 attempts pass the 1500 ms mark and have one to spare. With one attempt there is none
    // left for a backup, and a run of 500 ms ends before one is due.
    EXPECT_EQ(backed_up, c.backups && c.fail_after_ms > kMedianMs * 3 / 2 && c.max_attempts > 1);
  }
}

// Finishing differs from cancelling. A running job goes on, and its agent is told through the next
// heartbeat's answer, while a queued job has no agent to ask and is cancelled at once.
TEST(ServerAttempts, FinishingAJobAsksItsAgentsOrCancelsItWhenQueued) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  const std::int64_t running = cluster.Queue("route", kT0);
  const WorkAssignment work = cluster.Ask(agent, kT0);
  const std::int64_t queued = cluster.Queue("route", kT0);
  // Asking a second time succeeds again but must not add a second log line, as the count below
  // checks.
  for (int time = 0; time < 2; ++time) {
    ASSERT_TRUE(cluster.server.FinishJob(running, kT0 + 1).value.value_or(false));
  }
  EXPECT_EQ(cluster.log.Starting("[Server] Job 1 asked to finish").size(), 1u);
  const Answer<HeartbeatResponse> told = cluster.Beat(agent, work, kT0 + 2);
  EXPECT_EQ(told.value->commands, std::vector<std::string>{"finish_job"});
  EXPECT_EQ(told.value->cancel_job_id, running);
  EXPECT_EQ(told.value->cancel_attempt, 1);

  ASSERT_TRUE(cluster.server.FinishJob(queued, kT0 + 3).value.value_or(false));
  EXPECT_EQ(cluster.inspect.Job(queued).state, JobState::Cancelled);
  EXPECT_TRUE(cluster.log.Has("[Server] Job 2 cancelled (stopped before it started)"));
  // A result delivered after the request to finish is still taken. The job has then ended, so the
  // loop below covers a completed, a cancelled and an unknown job.
  ASSERT_TRUE(cluster.Deliver(agent, work, kT0 + 4).value);
  for (const std::int64_t ended : {running, queued, std::int64_t{99}}) {
    EXPECT_FALSE(cluster.server.FinishJob(ended, kT0 + 5).value.value_or(true)) << ended;
  }
}

TEST(ServerAttempts, AStoreThatFailsAnswers500AndLeavesMemoryAsItWas) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  ASSERT_EQ(cluster.Ask(agent, kT0).job_id, (cluster.Queue("route", kT0), 1));
  const std::int64_t job = cluster.Queue("route", kT0);
  // Plain auto makes these snapshots copies, so the comparisons after the failures set the
  // server's present records against the earlier ones and not against themselves.
  const auto jobs = cluster.inspect.Jobs();
  const auto attempts = cluster.inspect.Attempts();
  const auto agents = cluster.inspect.Agents();
  const std::size_t lines = cluster.log.lines.size();
  // From here on saves fail. The calls that follow must be refused without leaving a half-made
  // change in memory.
  cluster.store.failure = "disk I/O error";

  SubmitRequest request;
  request.job_type = "route";
  const Answer<std::int64_t> submitted = cluster.server.Submit(request, kT0 + 1);
  ASSERT_FALSE(submitted.value);
  EXPECT_EQ(submitted.refusal.status, 500);
  EXPECT_EQ(submitted.refusal.code, "INTERNAL");
  const Answer<WorkAssignment> acquired = cluster.server.Acquire(WorkRequest{agent.agent_id, agent.instance_id, 1}, kT0);
  EXPECT_EQ(acquired.refusal.status, 500);
  EXPECT_EQ(cluster.server.Cancel(job, kT0).refusal.status, 500);
  cluster.server.Tick(kT0 + 10'000'000);  // would end the first job's attempt
  EXPECT_EQ(cluster.inspect.Jobs(), jobs);
  EXPECT_EQ(cluster.inspect.Attempts(), attempts);
  // The agent's offline mark is no store write (when agents were heard from
  // lives in memory), so it is made all the same; nothing else of it changed.
  ASSERT_EQ(cluster.inspect.Agents().size(), 1u);
  EXPECT_EQ(cluster.inspect.Agents()[0].state, AgentState::Offline);
  AgentRecord marked = cluster.inspect.Agents()[0];
  // The state is the one field allowed to differ. Setting it back to its earlier value lets a
  // single comparison cover all the others.
  marked.state = agents[0].state;
  EXPECT_EQ(marked, agents[0]);
  // The refused submit must not use up a job number. Once the store works again, the next submit
  // receives this same number.
  EXPECT_EQ(cluster.inspect.NextJobId(), job + 1);
  // Only the store's failures are logged, nothing of what did not happen.
  for (std::size_t i = lines; i < cluster.log.lines.size(); ++i) {
    if (cluster.log.lines[i].rfind("[Server] Agent 1 offline (not heard for ", 0) == 0) continue;
    EXPECT_EQ(cluster.log.lines[i].rfind("[Server] error: the store did not save a change", 0), 0u)
        << cluster.log.lines[i];
  }

  cluster.store.failure.clear();
  const Answer<std::int64_t> later = cluster.server.Submit(request, kT0 + 2);
  EXPECT_EQ(later.value, job + 1);
}

// A store that breaks its promise never to throw.
class ThrowingStore : public test::MemoryStore {
 public:
  StoreOutcome Save(const StoreChange& change) override {
    if (throwing) throw std::runtime_error("the store fell over");
    return MemoryStore::Save(change);
  }
  bool throwing = false;
};

// An exception from the store during a tick must be logged and go no further. The tick must also
// leave the server usable, which the second tick shows by doing the work the first could not.
TEST(ServerAttempts, NothingEscapesTheTickAndTheServerServesOn) {
  ThrowingStore store;
  test::Lines log;
  ClusterServer server(ServerSettings{}, &store, log.Function());
  RegisterRequest request;
  request.version = "0.1.10";
  request.machine_id = "m";
  ASSERT_TRUE(server.Register(request, kT0, "10.0.0.1").value);
  SubmitRequest submit;
  submit.job_type = "route";
  ASSERT_TRUE(server.Submit(submit, kT0).value);
  ASSERT_EQ(server.Acquire(WorkRequest{1, "", 1}, kT0).value->type, "job");
  store.throwing = true;
  EXPECT_NO_THROW(server.Tick(kT0 + 40000));  // would end the attempt and mark the agent offline
  EXPECT_TRUE(log.Has("[Server] error: the periodic step stopped: the store fell over"));
  store.throwing = false;
  server.Tick(kT0 + 40001);  // the lock was given back
  EXPECT_EQ(server.Agent(1)->state, AgentState::Offline);
  // The lost attempt puts the job back in the queue; it does not fail the job.
  EXPECT_EQ(server.Job(1)->state, JobState::Queued);
}

TEST(ServerAttempts, AcknowledgedJobsOutliveTheServerOnARealStore) {
  ScratchFolder folder;
  const std::filesystem::path path = folder.path / "cluster.sqlite";
  constexpr int kJobs = 20;
  std::vector<std::int64_t> ids;
  {
    std::string error;
    std::unique_ptr<ClusterStore> store = OpenClusterStore(path, error);
    ASSERT_TRUE(store) << error;
    ClusterServer server(ServerSettings{}, store.get(), {});
    for (int n = 0; n < kJobs; ++n) {
      SubmitRequest request;
      request.job_type = "route";
      request.payload = json::Value(std::int64_t{n});
      // A refused submit would enter a 0 here, which the lookups by id further down would not find
      // among the saved jobs.
      ids.push_back(server.Submit(request, kT0).value.value_or(0));
    }
    // The server goes away with nothing but what it saved.
  }
  std::string error;
  std::unique_ptr<ClusterStore> store = OpenClusterStore(path, error);
  ASSERT_TRUE(store) << error;
  ClusterServer server(ServerSettings{}, store.get(), {});
  ClusterServerInspector inspect(server);
  ASSERT_EQ(inspect.Jobs().size(), static_cast<std::size_t>(kJobs));
  for (int n = 0; n < kJobs; ++n) EXPECT_EQ(inspect.Job(ids[n]).payload, std::to_string(n));
  SubmitRequest next;
  next.job_type = "route";
  // Numbering continues after the highest saved id, so a restart does not give out a number twice.
  EXPECT_EQ(server.Submit(next, kT0).value, ids.back() + 1);

  RegisterRequest request;
  request.version = "0.1.10";
  request.machine_id = "m";
  request.instance_id = "i";
  const std::int64_t agent = server.Register(request, kT0, "127.0.0.1").value->agent_id;
  int completed = 0;
  // The bound is inclusive because there are 21 jobs to run: the 20 restored ones and the one
  // submitted after the restart.
  for (int n = 0; n <= kJobs; ++n) {
    const WorkAssignment work = server.Acquire(WorkRequest{agent, "i", 1}, kT0 + n).value.value();
    ASSERT_EQ(work.type, "job");
    JobResult result{agent, "i", work.job_id, work.attempt, 5, json::Value(true), work.lease_token};
    completed += server.Complete(result, kT0 + n).value->accepted ? 1 : 0;
    // Sending the same result again is answered as a duplicate. An agent that missed the first
    // answer can repeat its delivery without the job being completed twice.
    EXPECT_TRUE(server.Complete(result, kT0 + n).value->duplicate);
  }
  EXPECT_EQ(completed, kJobs + 1);
  EXPECT_EQ(server.Acquire(WorkRequest{agent, "i", 1}, kT0 + 100).value->type, "no_work");
}

}  // namespace
}  // namespace router::cluster
