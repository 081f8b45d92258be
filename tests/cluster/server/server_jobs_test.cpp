/*
 * Drives the server through direct calls that carry their own times, so leases, medians and idle
 * spans are checked to the millisecond without sleeping. The usual path is Join to register an
 * agent, Queue to submit a job and Ask to acquire work, then Beat or Deliver on the assignment
 * that came back. Checks read records through cluster.inspect, messages through cluster.log and
 * the number of commits through cluster.store. Job, agent and attempt numbers start at 1 in a
 * fresh cluster, and several expected messages depend on the order of the calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/server/cluster_server.h"
#include "server_test_support.h"

namespace router::cluster {
namespace {

using test::kT0;
using test::TestCluster;
using test::Worker;

// The submission is accepted only while the parent runs exactly this attempt, so a test must first
// have an agent take the parent.
SubmitRequest Child(std::int64_t parent, std::int64_t attempt, std::vector<std::string> requirements = {}) {
  SubmitRequest request;
  request.parent_job_id = parent;
  request.parent_attempt = attempt;
  request.requirements = std::move(requirements);
  return request;
}

TEST(ServerJobs, ASubmissionIsQueuedWithItsDefaultsAndItsParentsPins) {
  TestCluster cluster;
  SubmitRequest orphan;
  orphan.parent_attempt = 3;  // no parent: the attempt is not kept
  orphan.max_attempts = 0;
  orphan.note = "from the window";
  orphan.requirements = {"build:linux-x64=abc", "build:windows-x64=def", "gpu"};
  orphan.payload = json::Value(std::string("board"));
  const std::int64_t parent = cluster.Queue("route", kT0, orphan);
  const JobRecord& queued = cluster.inspect.Job(parent);
  EXPECT_EQ(queued.state, JobState::Queued);
  EXPECT_EQ(queued.parent_attempt, 0);
  // A submitted limit of 0 is replaced by the default of 5.
  EXPECT_EQ(queued.max_attempts, 5);
  // The payload is kept as JSON text, so a string value is stored with its quotes.
  EXPECT_EQ(queued.payload, "\"board\"");
  EXPECT_EQ(queued.created_ms, kT0);
  EXPECT_TRUE(cluster.log.Has("[Server] Job 1 queued (route, from the window)"));
  EXPECT_TRUE(cluster.log.Has("[Server] Job 1 waits: no connected agent offers "
                              "build:linux-x64=abc,build:windows-x64=def,gpu"));

  Capabilities able;
  // Offering gpu alone would not be enough: the job also carries build: entries, which an agent
  // without pinned_builds is not given.
  able.features = {"gpu", "pinned_builds"};
  const Worker agent = cluster.Join("a", kT0, able);
  const WorkAssignment work = cluster.Ask(agent, kT0);
  ASSERT_EQ(work.job_id, parent);
  // Of the two pins the agent receives the one for its own platform, without the build:linux-x64=
  // prefix.
  EXPECT_EQ(work.build, "abc");
  EXPECT_EQ(json::Write(work.payload), "\"board\"");

  // A child that names no build gets both of its parent's pins, appended after its own
  // requirements.
  const std::int64_t inherits = cluster.Queue("route", kT0, Child(parent, 1, {"gpu"}));
  EXPECT_EQ(cluster.inspect.Job(inherits).requirements,
            (std::vector<std::string>{"gpu", "build:linux-x64=abc", "build:windows-x64=def"}));
  // A child that names a build keeps its list as it is: neither the parent's windows-x64 pin nor
  // its gpu requirement is added.
  const std::int64_t own = cluster.Queue("route", kT0, Child(parent, 1, {"build:linux-x64=xyz"}));
  EXPECT_EQ(cluster.inspect.Job(own).requirements, std::vector<std::string>{"build:linux-x64=xyz"});
  EXPECT_EQ(cluster.inspect.Job(own).parent_attempt, 1);
}

TEST(ServerJobs, AChildOfAParentNotRunningThatAttemptIsRefused) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  const std::int64_t queued = cluster.Queue("route", kT0);
  const std::int64_t running = cluster.Queue("route", kT0);
  struct Case {
    std::string name;
    std::int64_t parent;
    std::int64_t attempt;
  };
  // The oldest job is handed out first, so the variable queued holds the job that now runs, and
  // running holds job 2, which stays in the queue. The cases below pick their parents by that
  // state.
  cluster.Ask(agent, kT0);  // job 1 runs attempt 1
  for (const Case& c : {Case{"a queued parent", running, 0}, Case{"a later attempt", queued, 2},
                        Case{"an unknown parent", 42, 1}}) {
    SCOPED_TRACE(c.name);
    // The count is taken before the call to show that a refused submission leaves no job behind.
    const std::size_t jobs = cluster.inspect.Jobs().size();
    const Answer<std::int64_t> answer = cluster.server.Submit(Child(c.parent, c.attempt), kT0);
    ASSERT_FALSE(answer.value);
    EXPECT_EQ(answer.refusal, (Refusal{409, "STALE_PARENT",
                                       "Job " + std::to_string(c.parent) + " attempt " + std::to_string(c.attempt) +
                                           " is not running"}));
    EXPECT_EQ(cluster.inspect.Jobs().size(), jobs);
  }
}

TEST(ServerJobs, WhyAnAgentCannotRunAJob) {
  AgentRecord agent;
  agent.platform = "linux-x64";
  agent.capabilities.job_types = {"route", "transaction"};
  agent.capabilities.features = {"gpu"};
  agent.capabilities.memory_mb = 4096;
  AgentRecord pinning = agent;
  pinning.capabilities.features.push_back("pinned_builds");
  // With no job types listed the agent takes any type, and with 0 MB its memory is not compared,
  // so an 8192 MB job passes.
  AgentRecord any_type;
  any_type.capabilities.memory_mb = 0;
  struct Case {
    const AgentRecord* agent;
    std::string type;
    std::vector<std::string> requirements;
    std::int64_t memory_mb;
    std::string why;
  };
  // The reasons have an order: the job that needs both a pin and fpga is refused for fpga, so
  // missing features are reported before pins. Memory is a minimum the agent may just meet, as
  // 4096 against 4096 passes. With several pins, one for the agent's platform is enough, wherever
  // it stands in the list.
  const std::vector<Case> cases = {
      {&agent, "route", {"gpu"}, 4096, ""},
      {&agent, "product", {}, 0, "is a product job, which the agent does not run"},
      {&agent, "route", {"build:linux-x64=b", "fpga"}, 0, "needs fpga, which the agent does not offer"},
      {&agent, "route", {"build:linux-x64=b"}, 0, "is pinned to a build, and the agent cannot run pinned builds"},
      {&pinning, "route", {"build:linux-x64=b"}, 0, ""},
      {&pinning, "route", {"build:windows-x64=b"}, 0, "is pinned to a build for another platform than linux-x64"},
      {&pinning, "route", {"build:windows-x64=w", "build:linux-x64=b"}, 0, ""},
      {&agent, "route", {}, 8192, "needs 8192 MB, the agent has 4096"},
      {&any_type, "anything", {}, 8192, ""},
  };
  for (const Case& c : cases) {
    JobRecord job;
    job.job_type = c.type;
    job.requirements = c.requirements;
    job.min_memory_mb = c.memory_mb;
    EXPECT_EQ(ClusterServer::WhyCannotRun(*c.agent, job), c.why) << c.type << " " << c.memory_mb;
  }
}

TEST(ServerJobs, TheOldestRunnableJobGoesFirstUnlessATransactionWaits) {
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction);
    TestCluster cluster;
    Capabilities no_gpu;
    const Worker agent = cluster.Join("a", kT0, no_gpu);
    SubmitRequest gpu;
    gpu.requirements = {"gpu"};
    // The oldest job needs gpu, so the choice has to pass over it instead of blocking the queue
    // behind it.
    cluster.Queue("route", kT0, gpu);  // job 1: not for this agent
    cluster.Queue("route", kT0);       // job 2
    // The third job is the newest. As a transaction it overtakes job 2; as a route it waits its
    // turn.
    cluster.Queue(transaction ? "transaction" : "route", kT0);
    const WorkAssignment work = cluster.Ask(agent, kT0 + 1);
    EXPECT_EQ(work.job_id, transaction ? 3 : 2);
    EXPECT_EQ(work.attempt, 1);
    EXPECT_EQ(work.lease_ms, 30000);
    // The logged total of 3 counts the whole queue before the assignment, including the gpu job
    // this agent cannot run.
    EXPECT_TRUE(cluster.log.Has("[Server] Assigned Job " + std::to_string(work.job_id) + " (" + work.job_type +
                                ", attempt 1) to Agent 1 (a), lease 30.00 s: it asked, it takes jobs, and this is " +
                                (transaction ? "a queued transaction goes first"
                                             : "the oldest queued job it can run, of 3 queued")));
    const AgentRecord& busy = cluster.inspect.AgentNamed(agent.agent_id);
    EXPECT_EQ(busy.state, AgentState::Busy);
    EXPECT_EQ(busy.job_id, work.job_id);
  }
}

TEST(ServerJobs, NoWorkSaysWhyAndLogsEachNewReasonOnce) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  // With an empty queue there is nothing to explain, so the reason stays empty.
  const WorkAssignment idle = cluster.Ask(agent, kT0);
  EXPECT_EQ(idle.type, "no_work");
  EXPECT_EQ(idle.retry_after_ms, 1000);
  EXPECT_EQ(idle.reason, "");
  SubmitRequest gpu;
  gpu.requirements = {"gpu"};
  cluster.Queue("route", kT0, gpu);
  const std::string why = "no queued job is one it can run (Job 1 needs gpu, which the agent does not offer)";
  // Each poll gets the full reason in its answer, but the log takes it once, as the count of 1
  // below shows.
  for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(cluster.Ask(agent, kT0 + poll).reason, why);
  EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).waiting, why);
  EXPECT_EQ(cluster.log.Starting("[Server] Agent 1 (a) gets no job: ").size(), 1u);
  EXPECT_TRUE(cluster.log.Has("[Server] Agent 1 (a) gets no job: " + why + "; 1 queued"));

  // Switching the agent off gives a new reason, which is logged as the second line, and stretches
  // the retry from 1 s to 10 s. The route job queued next is one it could otherwise run.
  ASSERT_TRUE(cluster.server.SetTakesJobs(agent.agent_id, false).value);
  cluster.Queue("route", kT0);
  const WorkAssignment boxed = cluster.Ask(agent, kT0 + 5);
  EXPECT_EQ(boxed.type, "no_work");
  EXPECT_EQ(boxed.retry_after_ms, 10000);
  EXPECT_EQ(boxed.reason, "it is set to take no jobs (--cluster-jobs-on sets it back)");
  EXPECT_EQ(cluster.log.Starting("[Server] Agent 1 (a) gets no job: ").size(), 2u);
}

TEST(ServerJobs, AnOldWorkerIsToldToUpdate) {
  ServerSettings settings;
  // Versions compare number by number: 9 is below 10, although as plain text 0.1.9 would sort
  // after 0.1.10.
  settings.minimum_client_version = "0.1.10";
  TestCluster cluster(settings);
  RegisterRequest old;
  old.version = "0.1.9";
  old.machine_id = "m";
  old.instance_id = "i";
  // Registration still succeeds for an old version; it is the request for work that is answered
  // with update_required.
  const std::int64_t id = cluster.server.Register(old, kT0, "10.0.0.1").value->agent_id;
  cluster.Queue("route", kT0);
  const WorkAssignment answer = cluster.Ask(Worker{id, "i"}, kT0);
  EXPECT_EQ(answer.type, "update_required");
  EXPECT_EQ(answer.retry_after_ms, 30000);
  EXPECT_EQ(answer.reason, "version 0.1.9 is below the minimum 0.1.10");
  // An agent id that was never registered is refused outright, not told to update.
  EXPECT_EQ(cluster.server.Acquire(WorkRequest{99, "i", 1}, kT0).refusal.code, "UNKNOWN_AGENT");
}

TEST(ServerJobs, AskingWhileHoldingAJobAbandonsItAndMayGetItBack) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  const std::int64_t job = cluster.Queue("route", kT0);
  const WorkAssignment first = cluster.Ask(agent, kT0);
  // This heartbeat decides the outcome. It proves the assignment arrived, so the next request
  // means the job was dropped; without it the server would take the answer as lost and hand out
  // attempt 1 again.
  ASSERT_TRUE(cluster.Beat(agent, first, kT0 + 1).value);  // it had the job in hand
  const WorkAssignment again = cluster.Ask(agent, kT0 + 2);
  EXPECT_EQ(again.job_id, job);
  EXPECT_EQ(again.attempt, 2);
  // The new attempt has a token of its own, so the two attempts cannot be mistaken for each other.
  EXPECT_NE(again.lease_token, first.lease_token);
  EXPECT_EQ(cluster.inspect.Attempt(job, 1).outcome, "abandoned");
  EXPECT_EQ(cluster.inspect.Attempt(job, 1).detail, "its worker asked for new work");
  EXPECT_TRUE(cluster.log.Has("[Server] Job 1 requeued: Agent 1 asked for new work while holding it"));
  // Numbers keep rising: a backup while attempt 2 runs would be 3.
  EXPECT_EQ(cluster.inspect.LastAttemptNumber(cluster.inspect.Job(job)), 2);
}

TEST(ServerJobs, ASlowJobGetsABackupPastItsClassMedianTimesTheFactor) {
  ServerSettings settings;
  settings.stall_ms = 0;  // slowness only
  TestCluster cluster(settings);
  const Worker first = cluster.Join("a", kT0);
  const Worker second = cluster.Join("b", kT0);
  const std::int64_t job = cluster.Queue("route", kT0);
  const WorkAssignment primary = cluster.Ask(first, kT0);
  // Runtimes are planted unsorted. Sorted they are 10, 20, 30 and 40 s, and an even count takes
  // the upper middle, 30 s, which puts the limit at 1.5 * 30 = 45 s.
  cluster.inspect.Runtimes()["type-route"] = {40000, 10000, 30000, 20000};  // median 30 s
  EXPECT_EQ(cluster.Ask(second, kT0 + 45000).type, "no_work");  // exactly 1.5 times: not yet
  const WorkAssignment backup = cluster.Ask(second, kT0 + 45001);
  ASSERT_EQ(backup.type, "job");
  EXPECT_EQ(backup.attempt, 2);
  EXPECT_TRUE(cluster.log.Mentions("it has run 45.00 s against its class's median of 30.00 s; the first result wins"));
  // The job's attempts field stays at the primary's number, 1, while the backup runs as number 2
  // in fields of its own.
  EXPECT_EQ(cluster.inspect.Job(job).attempts, primary.attempt);
  EXPECT_EQ(cluster.inspect.Job(job).backup_agent_id, second.agent_id);

  // One runtime is not enough to call anything slow; nor are backups when off.
  for (const bool off : {false, true}) {
    ServerSettings again = settings;
    again.backups = !off;
    TestCluster other(again);
    const Worker a = other.Join("a", kT0);
    const Worker b = other.Join("b", kT0);
    other.Queue("route", kT0);
    other.Ask(a, kT0);
    // Both cases ask after 1000 s against runtimes of 1 ms, so the refusal cannot come from the
    // job being too quick.
    other.inspect.Runtimes()["type-route"] = off ? std::vector<std::int64_t>{1, 1} : std::vector<std::int64_t>{1};
    EXPECT_EQ(other.Ask(b, kT0 + 1'000'000).type, "no_work");
  }
}

TEST(ServerJobs, ALostAnswerToAWorkRequestHandsTheSameAttemptAgain) {
  // As primary (the only job, on its one attempt) and as backup.
  for (const bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "backup" : "primary");
    test::Backed backed;
    TestCluster& cluster = backed.cluster;
    SubmitRequest once;
    // With a single attempt allowed, the primary case can only succeed if the server repeats
    // attempt 1; abandoning it would leave none to hand out.
    once.max_attempts = 1;
    const std::int64_t job = backup ? backed.job : cluster.Queue("route", kT0 + 60000, once);
    const Worker& asker = backup ? backed.b : cluster.Join("c", kT0 + 60000);
    const WorkAssignment lost = backup ? backed.backup : cluster.Ask(asker, kT0 + 60000);
    ASSERT_EQ(lost.job_id, job);
    const std::int64_t saves = static_cast<std::int64_t>(cluster.store.saved.size());
    // No heartbeat came between the two requests, which is what marks the first answer as lost.
    const WorkAssignment again = cluster.Ask(asker, kT0 + 61000);
    EXPECT_EQ(again.type, "job");
    EXPECT_EQ(again.job_id, job);
    EXPECT_EQ(again.attempt, lost.attempt);
    EXPECT_EQ(again.lease_token, lost.lease_token);
    EXPECT_EQ(again.job_type, lost.job_type);
    EXPECT_GT(static_cast<std::int64_t>(cluster.store.saved.size()), saves);  // the fresh lease is kept
    const JobRecord& held = cluster.inspect.Job(job);
    EXPECT_EQ(held.state, JobState::Running);
    // The lease restarts at the second request: asked at 61 s, it ends at 91 s, not at the 90 s of
    // the first answer. Primary and backup keep separate expiry fields.
    EXPECT_EQ(backup ? held.backup_lease_expires_ms : held.lease_expires_ms, kT0 + 61000 + 30000);
    EXPECT_EQ(cluster.inspect.LastAttemptNumber(held), backup ? 2 : 1);
    EXPECT_EQ(cluster.inspect.Attempt(job, lost.attempt).outcome, "running");
    EXPECT_TRUE(cluster.log.Mentions("[Server] Job " + std::to_string(job) + " attempt " +
                                     std::to_string(lost.attempt) + " handed to Agent " +
                                     std::to_string(asker.agent_id) +
                                     " again: the answer to its last work request did not reach it"));
    // The repeated assignment must be fully usable, so its result completes the job.
    ASSERT_TRUE(cluster.Deliver(asker, again, kT0 + 62000).value->accepted);
    EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Completed);
  }
}

TEST(ServerJobs, UnderLoadOnlyAStalledJobOrOneFarPastItsMedianGetsABackup) {
  struct Case {
    std::string name;
    std::int64_t median_ms;
    std::int64_t asked_after_ms;
    std::int64_t stall_ms;
    bool backup;
  };
  // While jobs wait, the 1.5 limit gives way to a stricter one. The run must exceed 4 times the
  // median, so 40000 ms against 10000 is refused and 40001 passes. It must also have lasted a full
  // 30 s lease: against a 1000 ms median, 29999 is refused and 30000 passes. A stall needs
  // neither, as 15 s without progress is enough at only 1.5 times the median.
  for (const Case& c : {Case{"twice the median", 10000, 20000, 0, false},
                        Case{"four times the median", 10000, 40000, 0, false},
                        Case{"past four times the median", 10000, 40001, 0, true},
                        Case{"far past a short median, within a lease", 1000, 29999, 0, false},
                        Case{"far past a short median, for a lease", 1000, 30000, 0, true},
                        Case{"progress still for stall_ms", 10000, 15000, 15000, true}}) {
    SCOPED_TRACE(c.name);
    ServerSettings settings;
    settings.stall_ms = c.stall_ms;
    TestCluster cluster(settings);
    const Worker hung = cluster.Join("a", kT0);
    const Worker free = cluster.Join("b", kT0);
    const std::int64_t job = cluster.Queue("route", kT0);
    const WorkAssignment running = cluster.Ask(hung, kT0);
    cluster.inspect.Runtimes()["type-route"] = {c.median_ms, c.median_ms, c.median_ms};
    // This second job is the load. The free agent can run it, so it is what the agent takes
    // whenever no backup is due.
    const std::int64_t waiting = cluster.Queue("route", kT0);
    // Its heartbeat stays alive while the executor is stuck.
    ASSERT_TRUE(cluster.Beat(hung, running, kT0 + c.asked_after_ms - 1).value);
    const WorkAssignment taken = cluster.Ask(free, kT0 + c.asked_after_ms);
    ASSERT_EQ(taken.type, "job");
    EXPECT_EQ(taken.job_id, c.backup ? job : waiting);
    // A backup_attempt of 0 means the job has no backup.
    EXPECT_EQ(cluster.inspect.Job(job).backup_attempt, c.backup ? taken.attempt : 0);
    if (c.backup && c.stall_ms == 0 && c.median_ms == 10000) {
      EXPECT_TRUE(cluster.log.Mentions(
          "it has run 40.00 s, over 4 times its class's median of 10.00 s, while jobs wait; the first result wins"));
    }
  }
}

TEST(ServerJobs, AnIdleAgentsPollsAndHeartbeatsCommitNothing) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  // Counted after Join, so that saving the registration does not blur the comparison.
  const std::size_t saves = cluster.store.saved.size();
  Heartbeat idle;
  idle.agent_id = agent.agent_id;
  idle.instance_id = agent.instance_id;
  idle.state = AgentState::Idle;
  for (std::int64_t poll = 1; poll <= 3; ++poll) {
    EXPECT_EQ(cluster.Ask(agent, kT0 + poll * 1000).type, "no_work");
    ASSERT_TRUE(cluster.server.Beat(idle, kT0 + poll * 1000 + 500, {}).value);
  }
  // The last heartbeat was at 3 * 1000 + 500 = 3500 ms, so by now the agent has been silent for
  // 56.5 s. last_seen_ms keeps that 3500 even though nothing was saved for it.
  cluster.server.Tick(kT0 + 60000);  // and is marked offline
  EXPECT_EQ(cluster.store.saved.size(), saves);
  EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).state, AgentState::Offline);
  EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).last_seen_ms, kT0 + 3500);
  // What the store keeps is saved: a job handed out.
  cluster.Queue("route", kT0 + 61000);
  ASSERT_EQ(cluster.Ask(agent, kT0 + 62000).type, "job");
  // One save is for queueing the job and one for assigning it. The agent was offline until it
  // asked, and that request alone was enough to get it work.
  EXPECT_EQ(cluster.store.saved.size(), saves + 2);
}

TEST(ServerJobs, SpeedFactorsFollowTheAgentsRuntimesAgainstTheClass) {
  TestCluster cluster;
  Capabilities fast;
  fast.benchmark_score = 1000;
  const Worker a = cluster.Join("a", kT0, fast);
  const Worker b = cluster.Join("b", kT0, fast);
  for (const auto& [worker, runtime] : std::vector<std::pair<Worker, std::int64_t>>{{a, 10000}, {b, 30000}}) {
    cluster.Queue("route", kT0);
    // The runtime is passed in, apart from the clock, which moves by just 1 ms. Each job is
    // queued, taken and delivered before the next, so the intended worker is sure to get it.
    ASSERT_TRUE(cluster.Deliver(worker, cluster.Ask(worker, kT0), kT0 + 1, runtime).value);
  }
  // The first sample of a class sets nothing; the second is the median's
  // upper middle itself (30 s), so b's factor is 0.5 + 0.5 = 1.
  EXPECT_DOUBLE_EQ(cluster.inspect.EffectiveScore(cluster.inspect.AgentNamed(a.agent_id)), 1000.0);
  EXPECT_DOUBLE_EQ(cluster.inspect.EffectiveScore(cluster.inspect.AgentNamed(b.agent_id)), 1000.0);
  cluster.Queue("route", kT0);
  ASSERT_TRUE(cluster.Deliver(a, cluster.Ask(a, kT0), kT0 + 1, 10000).value);
  // Samples 10, 30, 10 s: median 10 s; a's factor 0.5 * 1 + 0.5 * 1 = 1.
  EXPECT_DOUBLE_EQ(cluster.inspect.EffectiveScore(cluster.inspect.AgentNamed(a.agent_id)), 1000.0);
  // This run makes b slower than its class. Its factor becomes 0.667 + 0.5 = 1.167, and the
  // benchmark score is divided by it, giving about 857.1: a larger factor means a lower score.
  cluster.Queue("route", kT0);
  ASSERT_TRUE(cluster.Deliver(b, cluster.Ask(b, kT0), kT0 + 1, 40000).value);
  // Median of 10, 10, 30, 40 s is 30 s: b's factor 0.5 * 40/30 + 0.5 * 1.
  EXPECT_NEAR(cluster.inspect.EffectiveScore(cluster.inspect.AgentNamed(b.agent_id)), 1000.0 / (2.0 / 3 + 0.5), 1e-9);
}

TEST(ServerJobs, UnassignableJobsAreThoseNoConnectedAgentRuns) {
  TestCluster cluster;
  SubmitRequest gpu;
  gpu.requirements = {"gpu"};
  cluster.Queue("route", kT0, gpu);
  cluster.Queue("route", kT0);
  // With no agent connected even a job without requirements is listed.
  EXPECT_EQ(cluster.server.UnassignableJobs(), (std::vector<std::int64_t>{1, 2}));
  cluster.Join("a", kT0);
  // The list follows the agents now connected: Join alone takes job 2 off it, with no work handed
  // out, and leaves the gpu job.
  EXPECT_EQ(cluster.server.UnassignableJobs(), std::vector<std::int64_t>{1});
}

}  // namespace
}  // namespace router::cluster
