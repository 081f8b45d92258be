// The choice of an agent's next job, without a server: the queue's order,
// what the agent can run, a transaction before older jobs, backups of
// stalled, slow and overdue jobs, and the reason given with each choice.

#include "cluster/server/job_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace router::cluster {
namespace {

// An arbitrary present in milliseconds that the ages below are subtracted from. It must stay
// larger than the largest age used, 900000, so that no start time turns negative.
constexpr std::int64_t kNow = 1'000'000;

// No submission time is set, so which of two jobs is older can show only through their ids and
// their order in the view's list.
JobRecord Queued(std::int64_t id, std::string type = "route", std::vector<std::string> requirements = {}) {
  JobRecord job;
  job.job_id = id;
  job.job_type = std::move(type);
  job.requirements = std::move(requirements);
  job.state = JobState::Queued;
  return job;
}

// One attempt of three is used, which leaves room for a backup. With the default progress time of
// 0 a job has been still for 1000000 ms at kNow, past the 600000 ms stall limit.
JobRecord Running(std::int64_t id, std::int64_t agent_id, std::int64_t progress_changed_ms = 0) {
  JobRecord job = Queued(id);
  job.state = JobState::Running;
  job.agent_id = agent_id;
  job.attempts = 1;
  job.max_attempts = 3;
  job.progress_changed_ms = progress_changed_ms;
  return job;
}

// Offers no gpu, so a job that requires one cannot go to it. The default id 1 is also the holder
// of the job called own in the backup test.
AgentRecord Agent(std::int64_t id = 1) {
  AgentRecord agent;
  agent.agent_id = id;
  agent.platform = "linux-x64";
  agent.state = AgentState::Idle;
  return agent;
}

// With these values a job stalls after 600 s without progress, and two finished runs of a class
// are enough for a median. At a factor of 1.5, a median of 20 s makes a job slow from 30 s on.
ServerSettings Settings() {
  ServerSettings settings;
  settings.stall_ms = 600000;
  settings.backup_factor = 1.5;
  settings.min_runtimes = 2;
  settings.lease_ms = 30000;
  return settings;
}

TEST(JobChoice, TheQueueGivesItsOldestRunnableJobAndATransactionFirst) {
  const JobRecord gpu = Queued(1, "route", {"gpu"});
  const JobRecord route = Queued(2);
  const JobRecord later = Queued(3);
  const JobRecord transaction = Queued(4, "transaction");
  // Stands in the view's queued list although its state has moved on, so the choice has to check
  // the state and not trust the list.
  JobRecord taken = Queued(5);
  taken.state = JobState::Running;
  const struct {
    const char* what;
    std::vector<const JobRecord*> queued;
    ChoiceKind kind;
    std::int64_t job_id;
    std::string reason;
    // Jobs the agent cannot run are counted, but records no longer queued are not: the taken job
    // and the route job together give 1.
    std::int64_t counted;
  } cases[] = {
      {"nothing queued", {}, ChoiceKind::Nothing, 0, "", 0},
      {"the only job", {&route}, ChoiceKind::Queued, 2, "the only queued job", 1},
      {"the oldest it can run", {&gpu, &route, &later}, ChoiceKind::Queued, 2,
       "the oldest queued job it can run, of 3 queued", 3},
      {"a transaction goes first", {&route, &transaction, &later}, ChoiceKind::Queued, 4,
       "a queued transaction goes first", 3},
      {"a record no longer queued is passed over", {&taken, &route}, ChoiceKind::Queued, 2, "the only queued job", 1},
      {"none it can run", {&gpu}, ChoiceKind::Nothing, 0,
       "no queued job is one it can run (Job 1 needs gpu, which the agent does not offer)", 1},
  };
  for (const auto& c : cases) {
    SchedulingView view;
    view.queued = c.queued;
    view.now = kNow;
    const JobChoice choice = ChooseJob(Agent(), view, Settings());
    EXPECT_EQ(choice.kind, c.kind) << c.what;
    EXPECT_EQ(choice.job_id, c.job_id) << c.what;
    EXPECT_EQ(choice.reason, c.reason) << c.what;
    EXPECT_EQ(choice.queued, c.counted) << c.what;
  }
}

TEST(JobChoice, AnAgentThatTakesNoJobsGetsNothingButTheQueueIsCounted) {
  const JobRecord route = Queued(2);
  AgentRecord agent = Agent();
  // The waiting job is one this agent could run, so the refusal comes from this flag alone, and
  // the count of 1 shows the queue was still looked at.
  agent.takes_jobs = false;
  SchedulingView view;
  view.queued = {&route};
  const JobChoice choice = ChooseJob(agent, view, Settings());
  EXPECT_EQ(choice.kind, ChoiceKind::Nothing);
  EXPECT_EQ(choice.reason, "it is set to take no jobs (--cluster-jobs-on sets it back)");
  EXPECT_EQ(choice.queued, 1);
}

TEST(JobChoice, BackupsGoToStalledSlowAndOverdueJobsOfOtherAgents) {
  // Keyed by the job's class, not by its bare type. The median of the three runs is 20000 ms, the
  // 20.00 s in the reasons below.
  const std::map<std::string, std::vector<std::int64_t>> runtimes = {{"type-route", {10000, 20000, 30000}}};
  // Started 800 s ago in the cases below, so it is past the median as well; the expected reason
  // shows that a stall is named before slowness.
  const JobRecord stalled = Running(7, 2, kNow - 700000);
  // Its progress moved 1 s ago, so only its running time can earn it a backup.
  const JobRecord slow = Running(8, 3, kNow - 1000);
  // Would count as stalled, since its progress time is 0, so being held by the asking agent is all
  // that rules it out.
  const JobRecord own = Running(9, 1);
  const JobRecord queued = Queued(10);
  // While jobs wait, the bar rises from 1.5 to 4 medians, from 30 s to 80 s: a 45 s run then loses
  // to the queued job, and a 90 s run still gets its backup. A third value in a running entry is
  // the number of attempts started, held against a maximum of 3.
  const struct {
    const char* what;
    std::vector<RunningJob> running;
    std::vector<const JobRecord*> queued;
    bool backups;
    ChoiceKind kind;
    std::int64_t job_id;
    std::string reason;
  } cases[] = {
      {"a stalled job", {{&stalled, kNow - 800000}}, {}, true, ChoiceKind::Backup, 7,
       "its progress has not moved for 700.00 s"},
      {"a job past its class's median", {{&slow, kNow - 45000}}, {}, true, ChoiceKind::Backup, 8,
       "it has run 45.00 s against its class's median of 20.00 s"},
      {"the longest running of two", {{&slow, kNow - 45000}, {&stalled, kNow - 800000}}, {}, true,
       ChoiceKind::Backup, 7, "its progress has not moved for 700.00 s"},
      {"its own job is none", {{&own, kNow - 900000}}, {}, true, ChoiceKind::Nothing, 0, ""},
      {"a job that started all its attempts is none", {{&stalled, kNow - 800000, 3}}, {}, true,
       ChoiceKind::Nothing, 0, ""},
      {"one attempt left is a backup", {{&stalled, kNow - 800000, 2}}, {}, true, ChoiceKind::Backup, 7,
       "its progress has not moved for 700.00 s"},
      {"backups off", {{&stalled, kNow - 800000}}, {}, false, ChoiceKind::Nothing, 0, ""},
      {"queued work waits: only far past the median", {{&slow, kNow - 45000}}, {&queued}, true, ChoiceKind::Queued,
       10, "the only queued job"},
      {"queued work waits: overdue", {{&slow, kNow - 90000}}, {&queued}, true, ChoiceKind::Backup, 8,
       "it has run 90.00 s, over 4 times its class's median of 20.00 s, while jobs wait"},
  };
  for (const auto& c : cases) {
    ServerSettings settings = Settings();
    settings.backups = c.backups;
    SchedulingView view;
    view.running = c.running;
    view.queued = c.queued;
    view.runtimes = &runtimes;
    view.now = kNow;
    const JobChoice choice = ChooseJob(Agent(), view, settings);
    EXPECT_EQ(choice.kind, c.kind) << c.what;
    EXPECT_EQ(choice.job_id, c.job_id) << c.what;
    EXPECT_EQ(choice.reason, c.reason) << c.what;
  }
}

}  // namespace
}  // namespace router::cluster
