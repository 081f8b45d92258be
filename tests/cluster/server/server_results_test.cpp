/*
 * Drives a cluster server by direct calls and checks what becomes of a job when its attempts end:
 * with a result, with a failure, or with a lease that runs out. The tests pass in the times
 * themselves, so nothing waits: an agent joins, a job is queued, the agent asks for it, and then a
 * delivery, a failure report, a heartbeat or a tick moves the state. Afterwards an inspector shows
 * the job, attempt and agent records, and log lines and acknowledgements are compared. A lease
 * here lasts 30 s, and an agent silent for 15 s is offline.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../net/scratch_folder.h"
#include "cluster/server/cluster_server.h"
#include "server_test_support.h"

namespace router::cluster {
namespace {

using test::Backed;
using test::kT0;
using test::Lines;
using test::TestCluster;
using test::Worker;

// The backup started when the primary's progress had stood still for 60 s. Its result comes 5 s
// later and settles the job; the test then follows what each of the two agents is told afterwards.
TEST(ServerResults, TheBackupDeliversFirstAndWins) {
  Backed backed;
  TestCluster& cluster = backed.cluster;
  const Worker& first = backed.a;
  const Worker& second = backed.b;
  const std::int64_t job = backed.job;
  const WorkAssignment& primary = backed.primary;
  const WorkAssignment& backup = backed.backup;
  const std::int64_t stalled = kT0 + 60000;
  ASSERT_EQ(backup.type, "job");
  EXPECT_EQ(backup.job_id, job);
  EXPECT_EQ(backup.attempt, 2);
  EXPECT_NE(backup.lease_token, primary.lease_token);
  EXPECT_TRUE(cluster.log.Has("[Server] Backup attempt 2 of Job 1 started on Agent 2 (b), lease 30.00 s: attempt 1 on "
                              "Agent 1 its progress has not moved for 60.00 s; the first result wins"));

  const Answer<Acknowledgement> won = cluster.Deliver(second, backup, stalled + 5000);
  ASSERT_TRUE(won.value);
  // The members are accepted, duplicate, requeued and reason, in that order.
  EXPECT_EQ(*won.value, (Acknowledgement{true, false, false, ""}));
  const JobRecord& done = cluster.inspect.Job(job);
  EXPECT_EQ(done.state, JobState::Completed);
  EXPECT_EQ(done.completed_attempt, 2);
  // The winning backup's number becomes the job's attempt count, and backup_attempt 0 means that
  // no backup is left.
  EXPECT_EQ(done.attempts, 2);
  EXPECT_EQ(done.backup_attempt, 0);
  EXPECT_EQ(cluster.inspect.Attempt(job, 1).outcome, "superseded");
  EXPECT_EQ(cluster.inspect.Attempt(job, 1).detail, "the backup attempt's result arrived first");
  EXPECT_EQ(cluster.inspect.Attempt(job, 2).outcome, "completed");
  EXPECT_FALSE(cluster.inspect.AgentNamed(first.agent_id).job_id);
  EXPECT_FALSE(cluster.inspect.AgentNamed(second.agent_id).job_id);

  // The primary's late result is turned away; the primary learns to stop.
  const Answer<Acknowledgement> late = cluster.Deliver(first, primary, stalled + 6000);
  ASSERT_TRUE(late.value);
  EXPECT_EQ(ToJson(*late.value), R"({"accepted":false,"duplicate":false,"requeued":false,"reason":"already_completed"})");
  // The order to stop travels in the answer to the loser's own heartbeat, which still names the
  // superseded attempt.
  const Answer<HeartbeatResponse> told = cluster.Beat(first, primary, stalled + 6000);
  ASSERT_TRUE(told.value);
  EXPECT_EQ(told.value->commands, std::vector<std::string>{"cancel_job"});

  // The winner sending again is acknowledged as a duplicate; nothing changes.
  const JobRecord before = cluster.inspect.Job(job);
  const std::size_t saves = cluster.store.saved.size();
  const Answer<Acknowledgement> again = cluster.Deliver(second, backup, stalled + 7000);
  ASSERT_TRUE(again.value);
  EXPECT_EQ(*again.value, (Acknowledgement{true, true, false, ""}));
  EXPECT_EQ(cluster.inspect.Job(job), before);
  EXPECT_EQ(cluster.store.saved.size(), saves);
}

// Mirror of the test above, one second after the backup started. The loser is now the backup, its
// record names the attempt that won, and its own result is answered with already_completed.
TEST(ServerResults, ThePrimaryDeliversFirstAndTheBackupIsSuperseded) {
  Backed backed;
  TestCluster& cluster = backed.cluster;
  const std::int64_t job = backed.job;
  ASSERT_EQ(backed.backup.attempt, 2);
  ASSERT_TRUE(cluster.Deliver(backed.a, backed.primary, kT0 + 61000).value->accepted);
  EXPECT_EQ(cluster.inspect.Job(job).completed_attempt, 1);
  EXPECT_EQ(cluster.inspect.Attempt(job, 2).outcome, "superseded");
  EXPECT_EQ(cluster.inspect.Attempt(job, 2).detail, "attempt 1's result arrived first");
  EXPECT_EQ(cluster.Deliver(backed.b, backed.backup, kT0 + 62000).value->reason, "already_completed");
}

TEST(ServerResults, LateResultsOfAnExpiredAttemptStillComplete) {
  // From the queue, and while a newer attempt runs (which is superseded).
  for (const bool taken_again : {false, true}) {
    SCOPED_TRACE(taken_again);
    TestCluster cluster;
    const Worker first = cluster.Join("a", kT0);
    const Worker second = cluster.Join("b", kT0);
    const std::int64_t job = cluster.Queue("route", kT0);
    const WorkAssignment lost = cluster.Ask(first, kT0);
    // 30 s without a heartbeat: the lease of attempt 1 is over and the job waits in the queue
    // again, while its old holder may still be working on it.
    cluster.server.Tick(kT0 + 30000);
    ASSERT_EQ(cluster.inspect.Job(job).state, JobState::Queued);
    ASSERT_TRUE(cluster.Beat(second, WorkAssignment{}, kT0 + 30000).value);
    if (taken_again) {
      ASSERT_EQ(cluster.Ask(second, kT0 + 31000).attempt, 2);
    }
    // The token of attempt 1 still counts after its lease has ended, so finished work is not
    // thrown away.
    const Answer<Acknowledgement> late = cluster.Deliver(first, lost, kT0 + 32000);
    ASSERT_TRUE(late.value);
    EXPECT_TRUE(late.value->accepted);
    EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Completed);
    EXPECT_EQ(cluster.inspect.Job(job).completed_attempt, 1);
    // The attempt's old end no longer describes it.
    EXPECT_EQ(cluster.inspect.Attempt(job, 1).outcome, "completed");
    EXPECT_EQ(cluster.inspect.Attempt(job, 1).detail,
              "its result came after it was given up (abandoned: no heartbeat within the lease)");
    if (taken_again) {
      EXPECT_EQ(cluster.inspect.Attempt(job, 2).outcome, "superseded");
      EXPECT_EQ(cluster.inspect.Attempt(job, 2).detail, "an earlier attempt's result arrived first");
      EXPECT_FALSE(cluster.inspect.AgentNamed(second.agent_id).job_id);
    }
  }
}

// A job that used up its attempts is Failed, but the reason matters. When its attempts merely lost
// their leases, a result may still exist and completes the job; when the last attempt reported a
// failure, the job stays failed even if attempt 1 delivers.
TEST(ServerResults, AResultOfAJobThatFailedOnlyByItsLeasesCompletesItOnce) {
  struct Case {
    std::string what;
    bool second_attempt_fails;  // attempt 2 reports a worker failure instead of losing its lease
    std::int64_t delivering;     // the attempt whose result comes late
    bool completes;
  };
  for (const Case& c : {Case{"both leases ran out, the first delivers", false, 1, true},
                        Case{"both leases ran out, the last delivers", false, 2, true},
                        Case{"the last attempt failed", true, 1, false}}) {
    SCOPED_TRACE(c.what);
    TestCluster cluster;
    const Worker agent = cluster.Join("a", kT0);
    SubmitRequest request;
    request.max_attempts = 2;
    const std::int64_t job = cluster.Queue("route", kT0, request);
    std::vector<WorkAssignment> works;
    std::int64_t now = kT0;
    // Attempt 1 is leased at kT0 and runs out at kT0 + 30000; attempt 2 starts at that moment and
    // either runs out at kT0 + 60000 or fails at once, which leaves now at kT0 + 30000.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      works.push_back(cluster.Ask(agent, now));
      if (attempt == 2 && c.second_attempt_fails) {
        ASSERT_TRUE(cluster.Fail(agent, works.back(), FailureKind::Worker, "crashed", now).value);
      } else {
        now += 30000;
        cluster.server.Tick(now);
      }
    }
    ASSERT_EQ(cluster.inspect.Job(job).state, JobState::Failed);
    const Answer<Acknowledgement> late = cluster.Deliver(agent, works[c.delivering - 1], now + 1000);
    ASSERT_TRUE(late.value);
    const JobRecord& record = cluster.inspect.Job(job);
    if (!c.completes) {
      EXPECT_EQ(*late.value, (Acknowledgement{false, false, false, "already_failed"}));
      EXPECT_EQ(record.state, JobState::Failed);
      continue;
    }
    EXPECT_EQ(*late.value, (Acknowledgement{true, false, false, ""}));
    EXPECT_EQ(record.state, JobState::Completed);
    EXPECT_EQ(record.completed_attempt, c.delivering);
    // Completing the job clears the error that giving up had left on it.
    EXPECT_EQ(record.error, "");
    EXPECT_EQ(record.result, "\"board of attempt " + std::to_string(c.delivering) + "\"");
    EXPECT_TRUE(cluster.log.Has("[Server] Job 1 had failed when its leases ran out; attempt " +
                                std::to_string(c.delivering) + "'s result came after all and completes it"));
    // Once: the same result again is a duplicate, the other attempt's is late.
    EXPECT_EQ(*cluster.Deliver(agent, works[c.delivering - 1], now + 2000).value,
              (Acknowledgement{true, true, false, ""}));
    // 2 - delivering is the index of the other attempt: 1 when attempt 1 delivered, which picks
    // attempt 2, and 0 when attempt 2 delivered.
    EXPECT_EQ(*cluster.Deliver(agent, works[2 - c.delivering], now + 2000).value,
              (Acknowledgement{false, false, false, "already_completed"}));
    EXPECT_EQ(cluster.log.Starting("[Server] Job 1 completed by Agent").size(), 1u);
  }
}

// With no limit in the request, the job gets five attempts. Each round takes 31 s: a heartbeat 1 s
// after the start renews the lease, which then lasts until start + 31000. At start + 30999 the job
// still runs; at start + 31000 the lease has expired.
TEST(ServerResults, ALeaseExpiresAtEqualityAndTheFifthExpiryGivesUp) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  const std::int64_t job = cluster.Queue("route", kT0);
  std::int64_t now = kT0;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    const WorkAssignment work = cluster.Ask(agent, now);
    ASSERT_EQ(work.attempt, attempt);
    ASSERT_TRUE(cluster.Beat(agent, work, now + 1000).value);
    cluster.server.Tick(now + 1000 + 29999);  // one millisecond short of the lease
    ASSERT_EQ(cluster.inspect.Job(job).state, JobState::Running);
    now += 1000 + 30000;  // the heartbeat is exactly lease_ms old
    cluster.server.Tick(now);
    EXPECT_EQ(cluster.inspect.Attempt(job, attempt).outcome, "abandoned");
    EXPECT_EQ(cluster.inspect.Attempt(job, attempt).detail, "no heartbeat within the lease");
    EXPECT_EQ(cluster.inspect.Job(job).state, attempt < 5 ? JobState::Queued : JobState::Failed);
  }
  EXPECT_EQ(cluster.inspect.Job(job).error,
            "gave up after 5 attempt(s); the last abandoned: no heartbeat within the lease");
  EXPECT_TRUE(cluster.log.Has("[Server] Job 1 lease expired (Agent 1, attempt 5); no attempts left"));
  EXPECT_TRUE(cluster.log.Has("[Server] Job 1 failed: gave up after 5 attempt(s); the last abandoned: no heartbeat "
                              "within the lease"));
}

// Input and routing failures end the job at once, with the kind in front of the message as its
// error. Worker and cancelled failures put it back in the queue without an error on the job; there
// the attempt's outcome records the kind.
TEST(ServerResults, FailuresAreRetriedOrFinalByKind) {
  struct Case {
    FailureKind kind;
    JobState state;
    bool requeued;
    std::string error;
  };
  for (const Case& c : {Case{FailureKind::Input, JobState::Failed, false, "input: the board has no outline"},
                        Case{FailureKind::Routing, JobState::Failed, false, "routing: the board has no outline"},
                        Case{FailureKind::Worker, JobState::Queued, true, ""},
                        Case{FailureKind::Cancelled, JobState::Queued, true, ""}}) {
    SCOPED_TRACE(std::string(FailureKindName(c.kind)));
    TestCluster cluster;
    const Worker agent = cluster.Join("a", kT0);
    const std::int64_t job = cluster.Queue("route", kT0);
    const WorkAssignment work = cluster.Ask(agent, kT0);
    const Answer<Acknowledgement> answer = cluster.Fail(agent, work, c.kind, "the board has no outline", kT0 + 1);
    ASSERT_TRUE(answer.value);
    EXPECT_EQ(*answer.value, (Acknowledgement{true, false, c.requeued, ""}));
    EXPECT_EQ(cluster.inspect.Job(job).state, c.state);
    EXPECT_EQ(cluster.inspect.Job(job).error, c.error);
    EXPECT_EQ(cluster.inspect.Attempt(job, 1).outcome, "failed:" + std::string(FailureKindName(c.kind)));
    EXPECT_FALSE(cluster.inspect.AgentNamed(agent.agent_id).job_id);
  }
}

TEST(ServerResults, AWorkerFailureOfTheLastAttemptGivesUp) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  SubmitRequest once;
  // With one attempt allowed, the first worker failure is also the last, though the same kind
  // would be requeued otherwise.
  once.max_attempts = 1;
  const std::int64_t job = cluster.Queue("route", kT0, once);
  const WorkAssignment work = cluster.Ask(agent, kT0);
  const Answer<Acknowledgement> answer = cluster.Fail(agent, work, FailureKind::Worker, "out of memory", kT0 + 1);
  EXPECT_FALSE(answer.value->requeued);
  EXPECT_EQ(cluster.inspect.Job(job).error, "gave up after 1 attempt(s); the last failed:worker: out of memory");
}

TEST(ServerResults, ABackupFailureLeavesThePrimaryAndALateFailureIsStale) {
  Backed backed;
  TestCluster& cluster = backed.cluster;
  const std::int64_t job = backed.job;
  ASSERT_EQ(backed.backup.attempt, 2);
  EXPECT_EQ(*cluster.Fail(backed.b, backed.backup, FailureKind::Worker, "crashed", kT0 + 61000).value,
            (Acknowledgement{true, false, false, ""}));
  EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Running);
  // A backup does not raise the job's attempt count until it wins: here the count stays at 1, and
  // it was 2 after the backup's result in the first test.
  EXPECT_EQ(cluster.inspect.Job(job).attempts, 1);
  EXPECT_EQ(cluster.inspect.Job(job).backup_attempt, 0);
  EXPECT_EQ(cluster.inspect.Attempt(job, 2).outcome, "failed:worker");

  ASSERT_TRUE(cluster.server.Cancel(job, kT0 + 62000).value.value_or(false));
  // After the cancel the primary's failure has nothing left to decide and is answered as stale,
  // but the agent ends up free. A result from the same attempt gets the reason cancelled.
  EXPECT_EQ(*cluster.Fail(backed.a, backed.primary, FailureKind::Worker, "crashed", kT0 + 63000).value,
            (Acknowledgement{false, false, false, "stale"}));
  EXPECT_FALSE(cluster.inspect.AgentNamed(backed.a.agent_id).job_id);
  EXPECT_EQ(cluster.Deliver(backed.a, backed.primary, kT0 + 64000).value->reason, "cancelled");
}

// Two agents each hold a job, which provides a real token of another attempt to try. A delivery
// needs both the agent and the token of the attempt; each case gets one of the two wrong.
TEST(ServerResults, DeliveriesWithoutTheAttemptsLeaseTokenAreRefused) {
  TestCluster cluster;
  const Worker first = cluster.Join("a", kT0);
  const Worker second = cluster.Join("b", kT0);
  cluster.Queue("route", kT0);
  const std::int64_t other = cluster.Queue("route", kT0);
  const WorkAssignment work = cluster.Ask(first, kT0);
  const WorkAssignment others = cluster.Ask(second, kT0);
  ASSERT_EQ(others.job_id, other);
  struct Case {
    std::string name;
    Worker worker;
    std::string token;
  };
  for (const Case& c : {Case{"no token", first, ""}, Case{"another attempt's token", first, others.lease_token},
                        Case{"the token changed", first, work.lease_token.substr(1) + "0"},
                        Case{"another agent", second, work.lease_token}}) {
    SCOPED_TRACE(c.name);
    WorkAssignment forged = work;
    forged.lease_token = c.token;
    const Answer<Acknowledgement> result = cluster.Deliver(c.worker, forged, kT0 + 1);
    // A refusal has no value at all, with status 409, unlike a late result, which gets an
    // acknowledgement with accepted false.
    ASSERT_FALSE(result.value);
    EXPECT_EQ(result.refusal.status, 409);
    EXPECT_EQ(result.refusal.code, "NOT_YOUR_ATTEMPT");
    const Answer<Acknowledgement> failure = cluster.Fail(c.worker, forged, FailureKind::Input, "x", kT0 + 1);
    ASSERT_FALSE(failure.value);
    EXPECT_EQ(failure.refusal.code, "NOT_YOUR_ATTEMPT");
    EXPECT_EQ(failure.refusal.detail, "that attempt was not leased to this agent");
    // Even an input failure, which would end the job, changes nothing when it is refused.
    EXPECT_EQ(cluster.inspect.Job(work.job_id).state, JobState::Running);
  }
  EXPECT_EQ(cluster.Deliver(second, work, kT0).refusal.detail, "attempt 1 of job 1 was not leased to agent 2");
  WorkAssignment unknown = work;
  unknown.job_id = 99;
  EXPECT_EQ(cluster.Deliver(first, unknown, kT0).refusal.code, "UNKNOWN_JOB");
  // The token is a secret of the attempt: no log line, no view shows it.
  for (const WorkAssignment& leased : {work, others}) {
    // A token has 32 hexadecimal digits. The changed token above drops the first one and appends
    // 0, so it keeps this length.
    EXPECT_TRUE(IsLowerHexadecimal(leased.lease_token, 32));
    EXPECT_FALSE(cluster.log.Mentions(leased.lease_token));
    EXPECT_EQ(JobText(cluster.inspect.Job(leased.job_id), true, true).find(leased.lease_token), std::string::npos);
    EXPECT_EQ(AttemptText(cluster.inspect.Attempt(leased.job_id, 1)).find(leased.lease_token), std::string::npos);
  }
}

// A server driven as its host drives it: a tick every 250 ms, the wall
// clock (the times passed) and the lease clock (its settings') apart.
struct Clocked {
  // The settings hold a pointer to this object through the lease clock's lambda, so a Clocked must
  // stay where it was made: a copy's server would read the clock of the original.
  Clocked() : cluster(Settings(this)) {}
  static ServerSettings Settings(Clocked* self) {
    ServerSettings settings;
    settings.lease_clock = [self] { return self->lease_clock; };
    return settings;
  }
  // Both clocks move by `ms`, ticking on the way.
  void Run(std::int64_t ms) {
    // Whole steps of 250 ms: Run(1000) ticks four times, and a length that is no multiple is
    // rounded up. The clocks move before each tick, so the last tick falls on the new time.
    for (std::int64_t done = 0; done < ms; done += 250) {
      wall += 250;
      lease_clock += 250;
      cluster.server.Tick(wall);
    }
  }
  std::int64_t wall = kT0;
  std::int64_t lease_clock = 7'000'000;
  // Declared after the clocks, because members are set up in this order and the server may read
  // the lease clock as soon as it exists.
  TestCluster cluster;
};

TEST(ServerResults, LeasesAndOfflineMarksRunOnTheLeaseClockAndAPausedServerExpiresNothingForIt) {
  struct Case {
    std::string name;
    std::int64_t wall_step_ms;   // the wall clock jumps by this once
    std::int64_t pause_ms;       // the server does not run for this long
    std::int64_t expires_after;  // lease clock time from the last heartbeat to its expiry
  };
  // In the paused case the server sees one gap of 40250 ms, the pause and the tick after it, and
  // counts 1000 of it. The lease clock therefore moves 30000 + 40250 - 1000 = 69250 before the
  // lease is used up.
  for (const Case& c : {Case{"the wall clock steps an hour forward", 3'600'000, 0, 30000},
                        Case{"the wall clock steps an hour back", -3'600'000, 0, 30000},
                        Case{"the server is paused for 40 s", 0, 40000, 30000 + 40250 - 1000}}) {
    SCOPED_TRACE(c.name);
    Clocked clocked;
    TestCluster& cluster = clocked.cluster;
    const Worker agent = cluster.Join("a", clocked.wall);
    const std::int64_t job = cluster.Queue("route", clocked.wall);
    const WorkAssignment work = cluster.Ask(agent, clocked.wall);
    clocked.Run(1000);
    ASSERT_TRUE(cluster.Beat(agent, work, clocked.wall).value);
    const std::int64_t beat_at = clocked.lease_clock;
    clocked.wall += c.wall_step_ms;
    clocked.wall += c.pause_ms;
    clocked.lease_clock += c.pause_ms;
    // Ticks up to a quarter second before the lease runs out on the lease
    // clock; of the pause and the tick after it (40.25 s) one second
    // counts. The job still runs.
    clocked.Run(c.expires_after - 250 - (clocked.lease_clock - beat_at));
    EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Running);
    EXPECT_FALSE(cluster.log.Mentions("lease expired"));
    if (c.pause_ms > 0) {
      EXPECT_TRUE(cluster.log.Has("[Server] this server did not run for 40.25 s (a paused process or machine); that "
                                  "time does not count against its leases and agents"));
    }
    clocked.Run(250);
    EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Queued);
    EXPECT_TRUE(cluster.log.Has("[Server] Job 1 lease expired (Agent 1, attempt 1); requeued"));
    EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).state, AgentState::Offline);
  }
}

// If the whole gap counted, the first tick after it would find the agent silent far beyond 15 s.
// Counted time is 1 s before the gap, 1 s for it, then 12.75 s of ticks: 14.75 s, not yet offline.
// One more tick makes 15 s.
TEST(ServerResults, AnAgentHeardJustBeforeAPauseIsNotMarkedOfflineForIt) {
  Clocked clocked;
  TestCluster& cluster = clocked.cluster;
  const Worker agent = cluster.Join("a", clocked.wall);
  clocked.Run(1000);
  clocked.wall += 60000;
  clocked.lease_clock += 60000;
  clocked.Run(250);
  EXPECT_NE(cluster.inspect.AgentNamed(agent.agent_id).state, AgentState::Offline);
  // 1 s of the 60.25 s gap counted: offline 15 s after registering, in
  // running time.
  clocked.Run(15000 - 1000 - 1000 - 250);
  EXPECT_NE(cluster.inspect.AgentNamed(agent.agent_id).state, AgentState::Offline);
  clocked.Run(250);
  EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).state, AgentState::Offline);
}

// When a job asked to finish ends its only running attempt without a result, it becomes Cancelled
// and is not tried again, even after a worker failure or a lost lease, which would otherwise
// requeue it.
TEST(ServerResults, AJobAskedToFinishThatEndsWithoutAResultEndsOnce) {
  struct Case {
    std::string name;
    std::optional<FailureKind> failure;  // none: its lease runs out
  };
  for (const Case& c : {Case{"stopped with a cancelled failure", FailureKind::Cancelled},
                        Case{"stopped with a worker failure", FailureKind::Worker},
                        Case{"its agent went away", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    TestCluster cluster;
    const Worker agent = cluster.Join("a", kT0);
    const std::int64_t job = cluster.Queue("probe", kT0);
    const WorkAssignment work = cluster.Ask(agent, kT0);
    ASSERT_TRUE(cluster.server.FinishJob(job, kT0 + 100).value.value_or(false));
    ASSERT_EQ(cluster.Beat(agent, work, kT0 + 200).value->commands, std::vector<std::string>{"finish_job"});
    if (c.failure) {
      const Answer<Acknowledgement> answer = cluster.Fail(agent, work, *c.failure, "cancelled at step 3", kT0 + 300);
      ASSERT_TRUE(answer.value);
      EXPECT_EQ(*answer.value, (Acknowledgement{true, false, false, ""}));
    } else {
      cluster.server.Tick(kT0 + 200 + 30000);
    }
    const JobRecord& ended = cluster.inspect.Job(job);
    EXPECT_EQ(ended.state, JobState::Cancelled);
    EXPECT_EQ(ended.attempts, 1);
    EXPECT_EQ(ended.error.rfind("asked to finish with what it had; attempt 1 ended without a result (", 0), 0u)
        << ended.error;
    // Nobody is handed the job again.
    EXPECT_EQ(cluster.Ask(agent, kT0 + 40000).type, "no_work");
  }
  // A backup still running carries on alone, and its result ends the job.
  Backed backed;
  TestCluster& cluster = backed.cluster;
  ASSERT_TRUE(cluster.server.FinishJob(backed.job, kT0 + 61000).value.value_or(false));
  ASSERT_TRUE(cluster.Fail(backed.a, backed.primary, FailureKind::Cancelled, "", kT0 + 62000).value);
  // The same failure that ended the job in the loop leaves it running here, because the backup can
  // still deliver.
  EXPECT_EQ(cluster.inspect.Job(backed.job).state, JobState::Running);
  ASSERT_TRUE(cluster.Deliver(backed.b, backed.backup, kT0 + 63000).value->accepted);
  EXPECT_EQ(cluster.inspect.Job(backed.job).state, JobState::Completed);
}

// Silence of exactly 15 s marks the agent offline, but its job is bound to the lease of 30 s.
// Until that runs out, the job stays Running with an agent that is marked offline.
TEST(ServerResults, TheTickMarksSilentAgentsOfflineAndLeavesTheirJobs) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  const std::int64_t job = cluster.Queue("route", kT0);
  cluster.Ask(agent, kT0);
  cluster.server.Tick(kT0 + 14999);
  EXPECT_NE(cluster.inspect.AgentNamed(agent.agent_id).state, AgentState::Offline);
  cluster.server.Tick(kT0 + 15000);
  EXPECT_EQ(cluster.inspect.AgentNamed(agent.agent_id).state, AgentState::Offline);
  EXPECT_TRUE(cluster.log.Has("[Server] Agent 1 offline (not heard for 15.00 s)"));
  EXPECT_EQ(cluster.inspect.Job(job).state, JobState::Running);
}

TEST(ServerResults, AfterARestartTheFirstTickRenewsLeases) {
  test::MemoryStore store;
  {
    // The first server ends with this block; the second one knows only what the store holds.
    ClusterServer before(ServerSettings{}, &store, {});
    RegisterRequest request;
    request.version = "0.1.10";
    request.machine_id = "m";
    request.instance_id = "i";
    const std::int64_t agent = before.Register(request, kT0, "10.0.0.1").value->agent_id;
    SubmitRequest submit;
    submit.job_type = "route";
    ASSERT_TRUE(before.Submit(submit, kT0).value);
    ASSERT_EQ(before.Acquire(WorkRequest{agent, "i", 1}, kT0).value->type, "job");
  }
  store.Settle();
  Lines log;
  ClusterServer after(ServerSettings{}, &store, log.Function());
  ClusterServerInspector inspect(after);
  // The lease given at kT0 ended long before this time. Judged by it, the first tick would abandon
  // a job whose agent may still be working, so that tick renews the lease instead, to restarted +
  // 30000.
  const std::int64_t restarted = kT0 + 3'600'000;  // down for an hour
  after.Tick(restarted);
  EXPECT_EQ(inspect.Job(1).state, JobState::Running);
  EXPECT_EQ(inspect.Job(1).lease_expires_ms, restarted + 30000);
  EXPECT_TRUE(log.Has("[Server] 1 running job(s) given a fresh lease of 30.00 s after the restart, for their agents "
                      "to find this server again"));
  // Renewal happens once. Were it repeated, the tick 30 s later would renew the lease again and
  // the job would not return to the queue.
  EXPECT_FALSE(inspect.LeasesNeedRenewal());
  after.Tick(restarted + 30000);
  EXPECT_EQ(inspect.Job(1).state, JobState::Queued);
  EXPECT_EQ(inspect.Attempt(1, 1).outcome, "abandoned");
}

}  // namespace
}  // namespace router::cluster
