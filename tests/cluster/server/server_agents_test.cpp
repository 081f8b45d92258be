/*
 * Drives a cluster server through registration, work requests, heartbeats, progress reports,
 * draining and forgetting, and checks the answers, the records, the log lines and what is saved.
 * The current time is an argument of the server calls, so leases expire and agents go quiet by
 * passing a later offset from kT0, with no waiting. The usual path is to join, queue a job, ask
 * for work, then send the assignment's job id, attempt and lease token back in heartbeats, since
 * the server matches these against the lease it granted. Calls must follow that order, because an
 * agent can only name a job it was handed. One test runs on a real SQLite store to measure its
 * writes, and another goes through HTTP with the wall clock.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "cluster/server/server_operations.h"

#include <filesystem>
#include <string>
#include <vector>

#include "../../net/scratch_folder.h"
#include "cluster/server/cluster_server.h"
#include "server_test_host.h"
#include "server_test_support.h"

namespace router::cluster {
namespace {

using net::test::ReadText;
using net::test::ScratchFolder;
using test::kT0;
using test::TestCluster;
using test::Worker;

// The machine id, instance id and host name are separate arguments because the server tells a
// restart, a copied identity and a newcomer apart by which of them changed. The name is set to the
// host, so log lines show the host in brackets.
RegisterRequest Registration(const std::string& machine, const std::string& instance, const std::string& host) {
  RegisterRequest request;
  request.version = "0.1.10";
  request.machine_id = machine;
  request.instance_id = instance;
  request.hostname = host;
  request.name = host;
  request.platform = "linux-x64";
  request.listen_port = 8892;
  return request;
}

TEST(ServerAgents, RegistrationRefusesOtherProtocolsAndBadVersions) {
  // Each request differs from an accepted one in a single field, so the refusal can only come from
  // that field.
  TestCluster cluster;
  RegisterRequest protocol = Registration("m", "i", "h");
  protocol.protocol_version = 2;
  RegisterRequest version = Registration("m", "i", "h");
  version.version = "1.2";
  struct Case {
    RegisterRequest request;
    int status;
    std::string code;
    std::string detail;
  };
  for (const Case& c : {Case{protocol, 426, "PROTOCOL_UNSUPPORTED", "protocol 2 is not spoken here"},
                        Case{version, 400, "BAD_VERSION", "version must be x.y.z"}}) {
    SCOPED_TRACE(c.code);
    const Answer<RegisterResponse> answer = cluster.server.Register(c.request, kT0, "10.0.0.1");
    ASSERT_FALSE(answer.value);
    EXPECT_EQ(answer.refusal, (Refusal{c.status, c.code, c.detail}));
  }
  // A refusal must leave nothing behind: no agent record and no write to the store.
  EXPECT_TRUE(cluster.inspect.Agents().empty());
  EXPECT_TRUE(cluster.store.saved.empty());
  EXPECT_TRUE(cluster.log.Has("[Server] refused h: protocol 2 is not supported"));
}

TEST(ServerAgents, AMachineIdFromAnotherHostWhileTheFirstIsLiveGetsANewIdentity) {
  TestCluster cluster;
  const Answer<RegisterResponse> first = cluster.server.Register(Registration("m", "i1", "alpha"), kT0, "10.0.0.1");
  ASSERT_TRUE(first.value);
  // A full copy of the record, compared as a whole after the conflict, so that a change to any
  // compared field of the first agent would show.
  const AgentRecord before = cluster.inspect.AgentNamed(first.value->agent_id);

  // Only 1 ms has passed, so the first agent is live, and the different host name rules out a
  // restart. The newcomer is accepted, but under a new machine id and agent id.
  const Answer<RegisterResponse> copy = cluster.server.Register(Registration("m", "i2", "beta"), kT0 + 1, "10.0.0.2");
  ASSERT_TRUE(copy.value);
  EXPECT_TRUE(copy.value->identity_reassigned);
  EXPECT_NE(copy.value->agent_id, first.value->agent_id);
  EXPECT_NE(copy.value->machine_id, "m");
  EXPECT_EQ(cluster.inspect.AgentNamed(first.value->agent_id), before);
  EXPECT_TRUE(cluster.log.Mentions("[Server] CONFLICT: machine m of Agent 1 (alpha) was presented again from beta"));

  // Once the first has gone quiet, the newcomer takes the record over.
  const Answer<RegisterResponse> later =
      cluster.server.Register(Registration("m", "i3", "gamma"), kT0 + 15000, "10.0.0.3");
  ASSERT_TRUE(later.value);
  // The first was last heard from 15000 ms earlier, the same span after which the forgetting test
  // below stops treating an agent as live. The record changes hands with its agent id intact.
  EXPECT_FALSE(later.value->identity_reassigned);
  EXPECT_EQ(later.value->agent_id, first.value->agent_id);
  EXPECT_EQ(cluster.inspect.AgentNamed(first.value->agent_id).hostname, "gamma");
}

TEST(ServerAgents, ARestartedAgentKeepsItsIdAndItsOldAttemptIsSuperseded) {
  TestCluster cluster;
  const Answer<RegisterResponse> first = cluster.server.Register(Registration("m", "old", "h"), kT0, "10.0.0.1");
  const std::int64_t job = cluster.Queue("route", kT0);
  const WorkAssignment work = cluster.Ask(Worker{first.value->agent_id, "old"}, kT0);
  ASSERT_EQ(work.job_id, job);

  // The same instance registering again requeues nothing; its next
  // heartbeat names the job again.
  ASSERT_TRUE(cluster.server.Register(Registration("m", "old", "h"), kT0 + 10, "10.0.0.1").value);
  // A registration from the instance that already holds the job is no restart, so the attempt goes
  // on.
  EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Running);
  ASSERT_TRUE(cluster.Beat(Worker{first.value->agent_id, "old"}, work, kT0 + 11).value->commands.empty());

  // Only the instance id differs here. The old instance was heard from 9 ms ago, yet on the same
  // host name this counts as a restart and not as a conflict.
  const Answer<RegisterResponse> again = cluster.server.Register(Registration("m", "new", "h"), kT0 + 20, "10.0.0.1");
  ASSERT_TRUE(again.value);
  EXPECT_EQ(again.value->agent_id, first.value->agent_id);
  EXPECT_FALSE(again.value->identity_reassigned);
  EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Queued);
  // The attempt keeps its own record with the reason it ended, while the job itself goes back to
  // the queue for another one.
  EXPECT_EQ(cluster.inspect.Attempt(job, 1).outcome, "superseded");
  EXPECT_EQ(cluster.inspect.Attempt(job, 1).detail, "its process was replaced");
  EXPECT_TRUE(cluster.log.Has("[Server] Job 1 requeued: Agent 1 restarted (instance old -> new)"));
  EXPECT_TRUE(cluster.log.Has("[Server] Agent 1 reconnected from h, instance new"));
  // The old process is turned away.
  const Answer<HeartbeatResponse> stale = cluster.Beat(Worker{first.value->agent_id, "old"}, work, kT0 + 30);
  EXPECT_EQ(stale.refusal.code, "INSTANCE_SUPERSEDED");
  EXPECT_EQ(stale.refusal.detail, "agent 1 is now held by instance new");
}

// On its last attempt the job is not requeued but fails, and the log says
// so in that order, whichever way its holder let it go.
TEST(ServerAgents, AnAttemptEndedOnTheJobsLastIsNotCalledRequeued) {
  for (const bool restarted : {true, false}) {
    SCOPED_TRACE(restarted ? "the agent restarted" : "the agent asked for new work");
    TestCluster cluster;
    const Answer<RegisterResponse> first = cluster.server.Register(Registration("m", "old", "h"), kT0, "10.0.0.1");
    SubmitRequest request;
    // With a single attempt allowed, ending it leaves nothing to requeue for, so both ways of
    // letting go must lead to a failed job.
    request.max_attempts = 1;
    const std::int64_t job = cluster.Queue("route", kT0, request);
    const Worker old{first.value->agent_id, "old"};
    const WorkAssignment work = cluster.Ask(old, kT0);
    // Names the job once, so the server has heard from the holder that the assignment arrived
    // before the holder lets it go.
    ASSERT_TRUE(cluster.Beat(old, work, kT0 + 1).value);
    if (restarted) {
      ASSERT_TRUE(cluster.server.Register(Registration("m", "new", "h"), kT0 + 20, "10.0.0.1").value);
    } else {
      // The answer does not matter here. Asking for work while holding a job is itself what ends
      // the held attempt.
      static_cast<void>(cluster.Ask(old, kT0 + 20));
    }
    EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Failed);
    const std::string ended =
        restarted ? "[Server] Job 1 attempt 1 ended: Agent 1 restarted (instance old -> new)"
                  : "[Server] Job 1 attempt 1 ended: Agent 1 asked for new work while holding it";
    EXPECT_TRUE(cluster.log.Has(ended));
    EXPECT_FALSE(cluster.log.Mentions("requeued"));
    const std::vector<std::string>& lines = cluster.log.lines;
    // The failure must be the very next line after the end of the attempt. The check that a next
    // line exists comes first, because reading past the last one would be undefined.
    const auto said = std::find(lines.begin(), lines.end(), ended);
    ASSERT_NE(said, lines.end());
    ASSERT_NE(said + 1, lines.end());
    EXPECT_TRUE((said + 1)->starts_with("[Server] Job 1 failed: gave up after 1 attempt(s)")) << *(said + 1);
  }
}

TEST(ServerAgents, AHeartbeatNamingAJobItDoesNotHoldGetsCancelJobForExactlyThat) {
  // Three jobs give the cases their material: the first is delivered and done, the second is held
  // by agent a, the third by agent b.
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  const Worker other = cluster.Join("b", kT0);
  const std::int64_t done = cluster.Queue("route", kT0);
  const WorkAssignment finished = cluster.Ask(agent, kT0);
  ASSERT_TRUE(cluster.Deliver(agent, finished, kT0 + 1).value);
  cluster.Queue("route", kT0);
  cluster.Queue("route", kT0);
  const WorkAssignment held = cluster.Ask(agent, kT0 + 2);
  const WorkAssignment others = cluster.Ask(other, kT0 + 2);
  ASSERT_EQ(others.type, "job");
  struct Case {
    std::string name;
    std::int64_t job_id;
    std::int64_t attempt;
    std::string token;
  };
  // Each case breaks one part of the match between job, attempt, holder and token. Job 77 was
  // never queued, and the last two name the held job and attempt rightly but fail on the token
  // alone.
  for (const Case& c : {Case{"a completed job", done, 1, finished.lease_token},
                        Case{"an unknown job", 77, 1, held.lease_token},
                        Case{"another attempt", held.job_id, 5, held.lease_token},
                        Case{"another agent's job", others.job_id, others.attempt, others.lease_token},
                        Case{"no lease token", held.job_id, held.attempt, ""},
                        Case{"another attempt's token", held.job_id, held.attempt, others.lease_token}}) {
    SCOPED_TRACE(c.name);
    // Starts from the valid assignment, so whatever a case does not replace stays right.
    WorkAssignment named = held;
    named.job_id = c.job_id;
    named.attempt = c.attempt;
    named.lease_token = c.token;
    const JobRecord before = cluster.inspect.Job(held.job_id);
    const Answer<HeartbeatResponse> answer = cluster.Beat(agent, named, kT0 + 3);
    ASSERT_TRUE(answer.value);
    EXPECT_EQ(answer.value->commands, std::vector<std::string>{"cancel_job"});
    // The command repeats the job and attempt that were sent, not the ones held, so the worker can
    // drop exactly that work and keep its real job.
    EXPECT_EQ(answer.value->cancel_job_id, c.job_id);
    EXPECT_EQ(answer.value->cancel_attempt, c.attempt);
    // The lease was granted at kT0 + 2 and these beats come at kT0 + 3, so a wrongful renewal
    // would show as an expiry 1 ms later. This matters most where the named job is the held one.
    EXPECT_EQ(cluster.inspect.Job(held.job_id).lease_expires_ms, before.lease_expires_ms);
  }
  // After all the mismatches the true holder's token still works: its beat renews the lease from
  // its own time and sets the progress on both the job and the agent.
  const Answer<HeartbeatResponse> holder = cluster.Beat(agent, held, kT0 + 4, 250);
  ASSERT_TRUE(holder.value);
  EXPECT_TRUE(holder.value->commands.empty());
  EXPECT_EQ(cluster.inspect.Job(held.job_id).lease_expires_ms, kT0 + 4 + 30000);
  EXPECT_EQ(cluster.inspect.Job(held.job_id).progress_permille, 250);
  EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).progress_permille, 250);
}

TEST(ServerAgents, TheOldHolderOfARequeuedJobTakesItsLeaseBack) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  const std::int64_t job = cluster.Queue("route", kT0);
  const WorkAssignment work = cluster.Ask(agent, kT0);
  // The lease was granted at kT0 for 30000 ms, so it runs out at exactly this moment: an expiry
  // equal to the current time already counts as expired.
  cluster.server.Tick(kT0 + 30000);
  ASSERT_EQ(cluster.inspect.Job(job).state, JobState::Queued);
  // The job is queued and nobody else has started it, so a late heartbeat with the old attempt and
  // token can revive the lease for a full 30 s from now.
  const Answer<HeartbeatResponse> back = cluster.Beat(agent, work, kT0 + 31000, 400);
  ASSERT_TRUE(back.value);
  EXPECT_TRUE(back.value->commands.empty());
  EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Running);
  EXPECT_EQ(cluster.inspect.Job(job).lease_expires_ms, kT0 + 31000 + 30000);
  // The same attempt is reopened, not followed by a second one, so its outcome returns to running
  // and its end time is cleared to 0.
  EXPECT_EQ(cluster.inspect.Attempt(job, 1).outcome, "running");
  EXPECT_EQ(cluster.inspect.Attempt(job, 1).ended_ms, 0);
  EXPECT_TRUE(cluster.log.Has("[Server] Job 1 lease restored to Agent 1 (attempt 1)"));
}

TEST(ServerAgents, AHeartbeatSentBeforeTheHolderReportedAFailureDoesNotTakeTheLeaseBack) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  const std::int64_t job = cluster.Queue("route", kT0);
  const WorkAssignment work = cluster.Ask(agent, kT0);
  ASSERT_TRUE(cluster.Beat(agent, work, kT0 + 100).value);
  // This also puts the job back in the queue, as an expired lease does, but the attempt ended by
  // the holder's own report. That outcome is what must keep a later heartbeat from reviving it.
  ASSERT_TRUE(cluster.Fail(agent, work, FailureKind::Worker, "out of memory", kT0 + 200).value->requeued);
  // The heartbeat thread copied the job before the failure went out.
  const Answer<HeartbeatResponse> stale = cluster.Beat(agent, work, kT0 + 201);
  ASSERT_TRUE(stale.value);
  // Without the cancel, the job would be marked as running again on an agent that has already
  // given it up.
  EXPECT_EQ(stale.value->commands, std::vector<std::string>{"cancel_job"});
  EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Queued);
  EXPECT_EQ(cluster.inspect.Attempt(job, 1).outcome, "failed:worker");
  EXPECT_FALSE(cluster.log.Mentions("lease restored"));
}

TEST(ServerAgents, AnIdleHeartbeatOlderThanTheJobJustHandedOutLeavesTheAgentBusy) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  // The comma operator runs its left side first, so the job is in the queue before the agent asks
  // for work.
  const WorkAssignment work = (cluster.Queue("route", kT0), cluster.Ask(agent, kT0));
  Heartbeat idle;
  idle.agent_id = agent.agent_id;
  idle.instance_id = agent.instance_id;
  idle.state = AgentState::Idle;
  // Names no job, as a heartbeat would that was put together before the assignment reached the
  // agent. Taken at its word, it would show an agent with fresh work as idle.
  ASSERT_TRUE(cluster.server.Beat(idle, kT0 + 1, {}).value);
  EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).state, AgentState::Busy);
  // Once the agent has named the job, an idle heartbeat is what it says.
  ASSERT_TRUE(cluster.Beat(agent, work, kT0 + 2).value);
  ASSERT_TRUE(cluster.server.Beat(idle, kT0 + 3, {}).value);
  EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).state, AgentState::Idle);
}

TEST(ServerAgents, TwoLiveProcessesOfOneCopiedIdentityStopTakingTheRecordFromEachOther) {
  TestCluster cluster;
  const Answer<RegisterResponse> first = cluster.server.Register(Registration("m", "a", "image"), kT0, "10.0.0.1");
  ASSERT_TRUE(first.value);
  const std::int64_t job = cluster.Queue("route", kT0);
  const WorkAssignment work = cluster.Ask(Worker{first.value->agent_id, "a"}, kT0);
  // The first process is live and has confirmed the job when its copy appears.
  ASSERT_TRUE(cluster.Beat(Worker{first.value->agent_id, "a"}, work, kT0 + 100).value);
  // The copy starts on the same host name: the server cannot tell it from
  // a restart, and the first process's attempt ends.
  const Answer<RegisterResponse> copy = cluster.server.Register(Registration("m", "b", "image"), kT0 + 200, "10.0.0.2");
  ASSERT_TRUE(copy.value);
  EXPECT_FALSE(copy.value->identity_reassigned);
  ASSERT_EQ(cluster.inspect.Job(job).state, JobState::Queued);
  // The copy now holds the record and runs the same job as a new attempt, which is what the first
  // process must not take away when it returns.
  const WorkAssignment copied = cluster.Ask(Worker{copy.value->agent_id, "b"}, kT0 + 300);
  ASSERT_EQ(copied.job_id, job);
  // The first process, turned away, registers again while the copy runs:
  // it gets an identity of its own, and the copy keeps the record and job.
  const Answer<RegisterResponse> back = cluster.server.Register(Registration("m", "a", "image"), kT0 + 400, "10.0.0.1");
  ASSERT_TRUE(back.value);
  EXPECT_TRUE(back.value->identity_reassigned);
  EXPECT_NE(back.value->machine_id, "m");
  EXPECT_NE(back.value->agent_id, first.value->agent_id);
  EXPECT_EQ(cluster.inspect.AgentNamed(first.value->agent_id).instance_id, "b");
  EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Running);
  // The count still equals the copy's attempt number, so the return of the first process neither
  // ended that attempt nor started another.
  EXPECT_EQ(cluster.inspect.Job(job).attempts, copied.attempt);
  EXPECT_TRUE(cluster.Beat(Worker{copy.value->agent_id, "b"}, copied, kT0 + 500).value->commands.empty());
  EXPECT_TRUE(cluster.log.Mentions("is run by two live processes (instance a came back after instance b"));
  // Once the copy has gone quiet, the instance may take the record back as a restart would.
  const Answer<RegisterResponse> later = cluster.server.Register(Registration("m", "a", "image"), kT0 + 60000, "10.0.0.1");
  ASSERT_TRUE(later.value);
  EXPECT_FALSE(later.value->identity_reassigned);
  EXPECT_EQ(later.value->agent_id, first.value->agent_id);
}

TEST(ServerAgents, ProgressAndHeartbeatsAreClampedAndAnsweredAlike) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  const WorkAssignment work = (cluster.Queue("route", kT0), cluster.Ask(agent, kT0));
  // The same values go in through both calls that carry progress, so a limit kept in one and
  // missed in the other would show.
  for (const bool heartbeat : {false, true}) {
    for (const auto& [sent, kept] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{-5, 0}, {1500, 1000}, {7, 7}}) {
      SCOPED_TRACE(testing::Message() << (heartbeat ? "heartbeat " : "progress ") << sent);
      const Answer<HeartbeatResponse> answer =
          heartbeat ? cluster.Beat(agent, work, kT0 + 1, sent)
                    : cluster.server.Progress(JobProgress{agent.agent_id, agent.instance_id, work.job_id,
                                                          work.attempt, sent, "pass 2", work.lease_token},
                                              kT0 + 1);
      ASSERT_TRUE(answer.value);
      EXPECT_TRUE(answer.value->commands.empty());
      EXPECT_EQ(cluster.inspect.Job(work.job_id).progress_permille, kept);
      EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).progress_permille, kept);
      // Checked only for the progress report, the branch that sends this text.
      if (!heartbeat) {
        EXPECT_EQ(cluster.inspect.Job(work.job_id).detail, "pass 2");
      }
    }
  }
  // No job 9 exists here. The answer is a cancel command, as for a heartbeat, and not a refusal.
  const Answer<HeartbeatResponse> unheld = cluster.server.Progress(
      JobProgress{agent.agent_id, agent.instance_id, 9, 1, 10, "", work.lease_token}, kT0 + 2);
  ASSERT_TRUE(unheld.value);
  EXPECT_EQ(unheld.value->commands, std::vector<std::string>{"cancel_job"});
}

TEST(ServerAgents, AnAgentRestoredWithoutAnAddressMustRegisterAgain) {
  test::MemoryStore store;
  AgentRecord old;
  // The record has ids but no address, so the server restored from it does not know where the
  // agent can be reached.
  old.agent_id = 4;
  old.machine_id = "m";
  old.instance_id = "i";
  store.agents = {old};
  ClusterServer server(ServerSettings{}, &store, {});
  Heartbeat heartbeat;
  heartbeat.agent_id = 4;
  heartbeat.instance_id = "i";
  heartbeat.state = AgentState::Idle;
  const Answer<HeartbeatResponse> first = server.Beat(heartbeat, kT0, "10.0.0.5");
  EXPECT_EQ(first.refusal.code, "REGISTER_AGAIN");
  // Nothing is written for the refused heartbeat, even though it brought a peer address with it.
  EXPECT_TRUE(store.saved.empty());
  // The refusal comes once: the same heartbeat, 1 ms later, is accepted.
  EXPECT_TRUE(server.Beat(heartbeat, kT0 + 1, "10.0.0.5").value);
}

// A busy agent's heartbeat renews its job's lease and progress; the job's
// payload and result, megabytes at times, stay as the store has them.
TEST(ServerAgents, ABusyAgentsHeartbeatsWriteItsJobsStateNotItsPayload) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "cluster.sqlite";
  std::string error;
  std::unique_ptr<ClusterStore> store = OpenClusterStore(path, error);
  ASSERT_NE(store, nullptr) << error;
  // One MiB, large enough that a single rewrite of the payload stands out against the small state
  // updates.
  constexpr std::size_t kPayloadBytes = std::size_t{1} << 20;
  const std::string board(kPayloadBytes, 'b');
  WorkAssignment work;
  Worker agent;
  {
    // This server lives only within the block, so the one built after it has to read everything
    // back from the store.
    ClusterServer server(ServerSettings{}, store.get(), {});
    const RegisterRequest request = Registration("m", "i", "h");
    agent = Worker{server.Register(request, kT0, "10.0.0.1").value->agent_id, "i"};
    SubmitRequest submit;
    submit.job_type = "route";
    submit.payload = *json::ParseDocument(R"({"board":")" + board + R"("})", nullptr);
    ASSERT_TRUE(server.Submit(submit, kT0).value);
    work = *server.Acquire(WorkRequest{agent.agent_id, agent.instance_id, 1}, kT0).value;
    // From an empty write-ahead log on.
    SQLite::Database other(path.string(), SQLite::OPEN_READWRITE);
    ASSERT_EQ(other.execAndGet("PRAGMA wal_checkpoint(TRUNCATE);").getInt(), 0);
    ASSERT_EQ(std::filesystem::file_size(path.string() + "-wal"), 0u);
    // The beats are 5 s apart, well inside the 30 s lease, so the job stays with its agent
    // throughout.
    for (std::int64_t beat = 1; beat <= 10; ++beat) {
      Heartbeat heartbeat;
      heartbeat.agent_id = agent.agent_id;
      heartbeat.instance_id = agent.instance_id;
      heartbeat.state = AgentState::Busy;
      heartbeat.job_id = work.job_id;
      heartbeat.attempt = work.attempt;
      heartbeat.progress_permille = beat * 10;
      heartbeat.lease_token = work.lease_token;
      ASSERT_TRUE(server.Beat(heartbeat, kT0 + beat * 5000, {}).value);
    }
    // Pages changed by the beats land in this log. A single beat that wrote the payload again
    // would alone take it past 1 MiB, so ten beats below that size prove the payload was left
    // alone.
    EXPECT_LT(std::filesystem::file_size(path.string() + "-wal"), kPayloadBytes);
  }
  ClusterServer restarted(ServerSettings{}, store.get(), {});
  const std::optional<JobRecord> job = restarted.Job(work.job_id);
  ASSERT_TRUE(job);
  // The payload has to survive the state updates unchanged, as they write to the same job.
  EXPECT_EQ(job->payload, R"({"board":")" + board + R"("})");
  EXPECT_EQ(job->progress_permille, 100);
  // The last beat came at 10 * 5000 = 50000 ms and renewed the lease for 30000 ms from there.
  EXPECT_EQ(job->lease_expires_ms, kT0 + 50000 + 30000);
}

TEST(ServerAgents, AgentLinesAreKeptAndWrittenToTheAgentsLogUntilItIsForgotten) {
  ScratchFolder folder;
  ServerSettings settings;
  settings.logs_dir = folder.path / "logs";
  TestCluster cluster(settings);
  const Worker agent = cluster.Join("a", kT0);
  Heartbeat heartbeat;
  heartbeat.agent_id = agent.agent_id;
  heartbeat.instance_id = agent.instance_id;
  heartbeat.state = AgentState::Idle;
  for (int batch = 0; batch < 3; ++batch) {
    heartbeat.log_lines.clear();
    for (int line = 0; line < 500; ++line) heartbeat.log_lines.push_back("line " + std::to_string(batch * 500 + line));
    ASSERT_TRUE(cluster.server.Beat(heartbeat, kT0 + batch, {}).value);
  }
  // A line break inside an agent's line could pass for a line of the server's own, and an escape
  // sequence could act on the terminal that shows the log.
  heartbeat.log_lines = {"forged\n[Server] line\x1b[2J"};
  ASSERT_TRUE(cluster.server.Beat(heartbeat, kT0 + 3, {}).value);
  const std::deque<std::string>& kept = cluster.inspect.AgentLines().at(agent.agent_id);
  EXPECT_EQ(kept.size(), 1000u);
  EXPECT_EQ(kept.front(), "line 501");
  const std::filesystem::path file = settings.logs_dir / "agent-1.log";
  const std::string text = ReadText(file);
  // The file keeps every line, one line break for each. The break inside the forged line would
  // make it 1502 if it were not written as an escape.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1501);
  EXPECT_EQ(text.substr(0, 7), "line 0\n");
  EXPECT_NE(text.find("forged\\x0A[Server] line\\x1B[2J\n"), std::string::npos);

  // The last heartbeat was 19997 ms ago, so the agent counts as gone and may be forgotten.
  ASSERT_TRUE(cluster.server.Forget(agent.agent_id, kT0 + 20000).value);
  EXPECT_FALSE(cluster.inspect.HasAgentLog(agent.agent_id));
  EXPECT_EQ(cluster.inspect.AgentLines().count(agent.agent_id), 0u);
  // Forgetting drops the lines in memory and leaves the file on disk, unlike the clearing out of
  // departed short-lived agents in the test below.
  EXPECT_TRUE(std::filesystem::exists(file));
}

// Reads the process's descriptor folder, so it works on Linux only. The descriptor that the
// iteration itself opens is counted too, but equally in each call, so it cancels out when two
// counts are compared.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
    ++count;
  }
  return count;
}

// Short-lived agents (the window's and the hosts' own) come and go by the
// thousand: their log lines are written without a file kept open, and their
// records go, with their log files, once they have been gone a while.
TEST(ServerAgents, AgentsThatComeAndGoLeaveNoOpenFileAndNoRecordBehind) {
  ScratchFolder folder;
  ServerSettings settings;
  settings.logs_dir = folder.path / "logs";
  test::TestHost host(settings);
  ClusterServerInspector inspect(*host.server);
  // Returns nothing, as the ASSERT macros require of the function they stand in. Each call
  // registers one agent and then sends its only heartbeat, which reports it offline and brings its
  // last log line.
  const auto come_and_go = [&](int n) {
    RegisterRequest request = Registration("machine-" + std::to_string(n), "instance-" + std::to_string(n), "h");
    request.ephemeral = true;
    const test::Exchange registered = host.Call("POST", "/v1/agent/register", ToJson(request));
    ASSERT_EQ(registered.status, 200) << registered.body;
    Heartbeat stopping;
    stopping.agent_id = std::stoll(registered.Member("agent_id"));
    stopping.instance_id = request.instance_id;
    stopping.state = AgentState::Offline;
    stopping.log_lines = {"worker " + std::to_string(n) + " stops"};
    ASSERT_EQ(host.Call("POST", "/v1/agent/heartbeat", ToJson(stopping)).status, 200);
  };
  come_and_go(0);  // the client's and the server's connections are open from here on
  const std::size_t before = OpenDescriptors();
  // A fatal failure in the lambda ends only the lambda, so this wrapper is needed to stop the loop
  // as well.
  for (int n = 1; n <= 2000; ++n) ASSERT_NO_FATAL_FAILURE(come_and_go(n));
  // A descriptor kept for each agent would add 2000. The margin of 20 allows for unrelated ones.
  EXPECT_LT(OpenDescriptors(), before + 20);
  // The numbering of n starts at 0 and that of the agent ids at 1, so n = 2000 is agent 2001.
  EXPECT_EQ(ReadText(settings.logs_dir / "agent-2001.log"), "worker 2000 stops\n");

  // Of the offline ones, the last 100 are kept for a while to be seen...
  const std::int64_t now = WallClockMs();
  host.server->Tick(now);
  ASSERT_EQ(inspect.Agents().size(), 100u);
  // Of the 2001 agents the newest 100 stay, which are ids 1902 to 2001. The log files must follow
  // the same boundary.
  EXPECT_EQ(inspect.Agents().front().agent_id, 1902);
  EXPECT_FALSE(std::filesystem::exists(settings.logs_dir / "agent-1901.log"));
  EXPECT_TRUE(std::filesystem::exists(settings.logs_dir / "agent-1902.log"));
  // ...and go once they have been gone 10 minutes.
  host.server->Tick(now + 10 * 60'000);
  EXPECT_TRUE(inspect.Agents().empty());
  EXPECT_TRUE(std::filesystem::is_empty(settings.logs_dir));
  EXPECT_TRUE(inspect.AgentLines().empty());
}

TEST(ServerAgents, ForgettingRefusesLiveAgentsAndRequeuesTheJobOfAGoneOne) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  const std::int64_t job = cluster.Queue("route", kT0);
  cluster.Ask(agent, kT0);
  // The agent last called at kT0, so it is live at 14999 ms and gone at 15000 ms. The two calls
  // stand on either side of that limit.
  const Answer<bool> live = cluster.server.Forget(agent.agent_id, kT0 + 14999);
  EXPECT_EQ(live.refusal, (Refusal{409, "AGENT_ONLINE",
                                   "Agent 1 is working for this server; stop it first, or it registers again"}));
  ASSERT_TRUE(cluster.server.Forget(agent.agent_id, kT0 + 15000).value);
  EXPECT_TRUE(cluster.inspect.Agents().empty());
  // The lease would have run until kT0 + 30000, so the job is back in the queue because its agent
  // was forgotten, not because the lease expired.
  EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Queued);
  EXPECT_EQ(cluster.inspect.Attempt(job, 1).outcome, "abandoned");
  EXPECT_EQ(cluster.inspect.Attempt(job, 1).detail, "its agent was forgotten");
  // The store is told of a removal by id, and the same save must not list the agent as a record
  // too, or it could come back after a restart.
  EXPECT_EQ(cluster.store.saved.back().removed_agents, std::vector<std::int64_t>{1});
  EXPECT_TRUE(cluster.store.saved.back().agents.empty());
  EXPECT_TRUE(cluster.log.Has("[Server] Agent 1 (a on host-a) forgotten"));
  EXPECT_EQ(cluster.server.Forget(agent.agent_id, kT0 + 15001).refusal,
            (Refusal{404, "UNKNOWN_AGENT", "no agent 1"}));
}

TEST(ServerAgents, ThePairingTokenTravelsOnlyInTheAnswerThatEnrols) {
  ScratchFolder folder;
  ServerSettings settings;
  settings.pairing_file = folder.path / "pairing.json";
  settings.pairing_mode = true;
  TestCluster cluster(settings);
  const Answer<RegisterResponse> enrolled = cluster.server.Register(Registration("m", "i", "h"), kT0, "10.0.0.1");
  ASSERT_TRUE(enrolled.value);
  EXPECT_TRUE(enrolled.value->paired);
  EXPECT_EQ(enrolled.value->pairing_token, cluster.inspect.Pairing()->token);
  EXPECT_EQ(enrolled.value->cluster_id, cluster.inspect.Pairing()->cluster_id);
  ASSERT_EQ(cluster.inspect.Pairing()->agents.size(), 1u);
  // The address listed is the one the request came from, not the host name the agent gave; the
  // port is the one it said it listens on.
  EXPECT_EQ(cluster.inspect.Pairing()->agents[0].host, "10.0.0.1");
  EXPECT_EQ(cluster.inspect.Pairing()->agents[0].port, 8892);
  EXPECT_TRUE(cluster.log.Has("[Pairing] Agent 1 paired from h at 10.0.0.1:8892"));

  // A machine id already listed is public knowledge: naming it again, from
  // anywhere, in pairing mode or not, never hands the token out.
  for (const bool pairing_mode : {true, false}) {
    ServerSettings again = settings;
    again.pairing_mode = pairing_mode;
    // A new server with a store of its own, reading the same pairing file. Machine m is therefore
    // already listed, though this server has never seen it register.
    TestCluster same_file(again);
    const Answer<RegisterResponse> listed =
        same_file.server.Register(Registration("m", "other", "elsewhere"), kT0 + 100000, "10.9.9.9");
    ASSERT_TRUE(listed.value);
    EXPECT_FALSE(listed.value->paired);
    EXPECT_TRUE(listed.value->pairing_token.empty());
    // Searches the whole answer as it would be sent, so the token cannot slip out through another
    // field.
    EXPECT_EQ(ToJson(*listed.value).find(same_file.inspect.Pairing()->token), std::string::npos);
  }
}

TEST(ServerAgents, OnlyPairedOrLocalUnpairedAgentsReachAPairedOnlyServer) {
  ServerSettings settings;
  settings.paired_only = true;
  TestCluster cluster(settings);
  RegisterRequest local = Registration("local", "i", "h");
  // Says that the agent does without pairing, which is accepted only from this machine itself.
  local.no_pairing = true;
  // The three ways to name the loopback address, and an empty peer, which is treated as local too.
  for (const char* peer : {"127.0.0.1", "localhost", "::1", ""}) {
    EXPECT_TRUE(cluster.server.Register(local, kT0, peer).value) << peer;
  }
  // The same machine id has just been accepted from a local peer, and that does not help it from
  // afar. It is refused both times, but the log below has the line only once, so an agent that
  // keeps trying does not fill it.
  for (int time = 0; time < 2; ++time) {
    const Answer<RegisterResponse> far = cluster.server.Register(local, kT0, "10.0.0.7");
    EXPECT_EQ(far.refusal.code, "NOT_PAIRED");
  }
  EXPECT_EQ(cluster.log.Starting("[Pairing] refused h (h): machine local is not paired").size(), 1u);
}

// An agent given no name is named by its host in the server's lines,
// never by an empty pair of brackets.
TEST(ServerAgents, LinesNameAnAgentByItsNameElseItsHost) {
  EXPECT_EQ(AgentLabel("desk", "vm"), " (desk)");
  EXPECT_EQ(AgentLabel("", "vm"), " (vm)");
  // With neither name nor host the label is empty, so a line that appends it reads on without
  // brackets.
  EXPECT_EQ(AgentLabel("", ""), "");
}

TEST(ServerAgents, DrainingAndTheJobsBoxSteerTheAgent) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  // A missing value counts as false here, so the check passes only if the server said yes.
  ASSERT_TRUE(cluster.server.Drain(agent.agent_id, true, kT0 + 1).value.value_or(false));
  // An empty assignment makes this a heartbeat that names no job. The drain request reaches the
  // agent as a command in the answer.
  EXPECT_EQ(cluster.Beat(agent, WorkAssignment{}, kT0 + 2).value->commands, std::vector<std::string>{"drain"});
  cluster.Queue("route", kT0);
  // A job is waiting that the agent could run, so the answer is due to the draining and not to an
  // empty queue.
  const WorkAssignment draining = cluster.Ask(agent, kT0 + 3);
  EXPECT_EQ(draining.type, "draining");
  EXPECT_EQ(draining.retry_after_ms, 5000);
  EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).state, AgentState::Draining);
  ASSERT_TRUE(cluster.server.Drain(agent.agent_id, false, kT0 + 4).value.value_or(false));
  EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).state, AgentState::Idle);
  EXPECT_TRUE(cluster.log.Has("[Server] Agent 1 (a) resumed: it takes jobs again"));
  // The default is turned round to true here, so the check passes only if the server answers with
  // an explicit false for the unknown agent, and not if the value is missing.
  EXPECT_FALSE(cluster.server.Drain(99, true, kT0).value.value_or(true));

  // Counted before a call that changes nothing, as that call must not add a line.
  const std::size_t lines = cluster.log.lines.size();
  ASSERT_TRUE(cluster.server.SetTakesJobs(agent.agent_id, true).value.value_or(false));
  EXPECT_EQ(cluster.log.lines.size(), lines);  // already on: nothing to say
  ASSERT_TRUE(cluster.server.SetTakesJobs(agent.agent_id, false).value.value_or(false));
  EXPECT_TRUE(cluster.log.Has(
      "[Server] Agent 1 (a) takes no more jobs; a job it holds runs to its end"));

  ASSERT_TRUE(cluster.server.RequestUpdate(agent.agent_id));
  EXPECT_EQ(cluster.Beat(agent, WorkAssignment{}, kT0 + 5).value->commands, std::vector<std::string>{"check_update"});
  // The update command goes out with one heartbeat only. If it stayed, the agent would be told to
  // check again at each beat.
  EXPECT_TRUE(cluster.Beat(agent, WorkAssignment{}, kT0 + 6).value->commands.empty());
}

}  // namespace
}  // namespace router::cluster
