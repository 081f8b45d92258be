// Watching jobs: what is printed while they run, and every way a watch
// ends, on a scripted server and a clock of the test's own.

#include "cluster/verbs/job_wait.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <sstream>

namespace router::cluster {
namespace {

// A server that answers each job's polls from a script, its last answer
// repeating; a job without a script is never answered.
struct ScriptedServer {
  std::map<std::string, std::deque<net::HttpResult>> answers;
  std::int64_t now_ms = 1'000'000;
  std::int64_t pauses = 0;
  std::int64_t polls = 0;
  std::atomic<std::int32_t> interrupts{0};
  std::int64_t interrupt_at_pause = -1;

  void Answer(std::int64_t job, std::int32_t status, std::string body) {
    net::HttpResult result;
    result.ok = true;
    result.status = status;
    result.body = std::move(body);
    answers["/v1/jobs/" + std::to_string(job)].push_back(std::move(result));
  }

  Watch MakeWatch() {
    Watch watch;
    watch.get = [this](std::string_view path) {
      ++polls;
      auto found = answers.find(std::string(path));
      if (found == answers.end() || found->second.empty()) {
        net::HttpResult silence;
        silence.error = "connection refused";
        return silence;
      }
      net::HttpResult result = found->second.front();
      if (found->second.size() > 1) found->second.pop_front();
      return result;
    };
    watch.now_ms = [this] { return now_ms; };
    watch.pause = [this](std::int64_t ms) {
      now_ms += ms;
      if (++pauses == interrupt_at_pause) interrupts = 1;
    };
    watch.interrupts = &interrupts;
    watch.server = "127.0.0.1:7";
    return watch;
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Past the time stamp "hh:mm:ss.mmm ".
    lines.push_back(line.size() > 13 ? line.substr(13) : line);
  }
  return lines;
}

TEST(JobWait, PrintsEachChangeOnceAndEndsWhenEveryJobHasEnded) {
  ScriptedServer server;
  server.Answer(1, 200, R"({"state":"queued"})");
  server.Answer(1, 200, R"({"state":"running","agent_id":2,"progress_permille":10})");
  server.Answer(1, 200, R"({"state":"running","agent_id":2,"progress_permille":15})");
  server.Answer(1, 200, R"({"state":"running","agent_id":2,"progress_permille":999})");
  server.Answer(1, 200, R"({"state":"completed","result":{}})");
  server.Answer(2, 200, R"({"state":"failed","error":"no"})");
  // A job the server has forgotten has failed; it is not asked again.
  server.Answer(3, 404, R"({"error":"UNKNOWN_JOB"})");
  std::ostringstream out, err;
  const JobsWaited waited = WaitForJobs(server.MakeWatch(), {1, 2, 3}, out, err);
  EXPECT_EQ(Lines(out.str()), (std::vector<std::string>{
                                  "[Submit] Job 1: queued",
                                  "[Submit] Job 2: failed",
                                  "[Submit] Job 3: failed",
                                  "[Submit] Job 1: running on Agent 2, 1%",
                                  "[Submit] Job 1: running on Agent 2, 99%",
                                  "[Submit] Job 1: completed",
                              }));
  EXPECT_EQ(err.str(), "");
  ASSERT_EQ(waited.finished.size(), 3U);
  EXPECT_FALSE(waited.interrupted || waited.gave_up);
  // The status is asked once, in the round where job 1 was queued.
  EXPECT_EQ(server.polls, 5 + 1 + 1 + 1);
  EXPECT_EQ(server.pauses, 4);
}

TEST(JobWait, GivesUpOnAServerThatStopsAnswering) {
  ScriptedServer server;
  server.Answer(1, 200, R"({"state":"completed"})");
  // Job 2 is answered once, then the server falls silent.
  server.Answer(2, 200, R"({"state":"running"})");
  auto& script = server.answers["/v1/jobs/2"];
  script.push_back(net::HttpResult{});
  std::ostringstream out, err;
  const JobsWaited waited = WaitForJobs(server.MakeWatch(), {1, 2}, out, err);
  EXPECT_TRUE(waited.gave_up);
  EXPECT_EQ(waited.finished.size(), 1U);
  EXPECT_EQ(err.str(),
            "error: CLUSTER_WAIT: the server at 127.0.0.1:7 has answered no poll for 30 s; 1 job(s) left "
            "unfinished\n");
  // 30 one-second pauses after the last answer, not one more.
  EXPECT_EQ(server.pauses, 30);
}

TEST(JobWait, AnAnswerOtherThan200StillShowsTheServerIsThere) {
  ScriptedServer server;
  server.Answer(1, 503, "busy");
  server.interrupt_at_pause = 100;
  std::ostringstream out, err;
  const JobsWaited waited = WaitForJobs(server.MakeWatch(), {1}, out, err);
  EXPECT_TRUE(waited.interrupted);
  EXPECT_FALSE(waited.gave_up);
  EXPECT_EQ(Lines(out.str()),
            (std::vector<std::string>{"[Submit] Job 1 stays on the server: --cluster-status 127.0.0.1:7 shows it, "
                                      "--cluster-cancel 127.0.0.1:7 1 cancels it"}));
  EXPECT_EQ(server.pauses, 100);
}

// A job no connected agent can run is no silent wait: the server's status
// says so and the watch says it once; Ctrl-C leaves the job queued and
// says how to follow or cancel it.
TEST(JobWait, AJobNobodyConnectedCanRunIsSaidAndStaysQueuedOnCtrlC) {
  ScriptedServer server;
  server.Answer(4, 200, R"({"state":"queued"})");
  server.Answer(5, 200, R"({"state":"queued"})");
  net::HttpResult status;
  status.ok = true;
  status.status = 200;
  status.body = R"({"job_counts":{"queued":2},"unassignable_jobs":[4]})";
  server.answers["/v1/status"].push_back(status);
  server.interrupt_at_pause = 12;
  std::ostringstream out, err;
  const JobsWaited waited = WaitForJobs(server.MakeWatch(), {4, 5}, out, err);
  EXPECT_TRUE(waited.interrupted);
  EXPECT_EQ(Lines(out.str()),
            (std::vector<std::string>{
                "[Submit] Job 4: queued",
                "[Submit] Job 5: queued",
                "[Submit] Job 4: no connected agent can run it; it waits until one that can connects "
                "(--cluster-status 127.0.0.1:7 lists the agents)",
                "[Submit] Job 4 stays queued on the server: --cluster-status 127.0.0.1:7 shows it, "
                "--cluster-cancel 127.0.0.1:7 4 cancels it",
                "[Submit] Job 5 stays queued on the server: --cluster-status 127.0.0.1:7 shows it, "
                "--cluster-cancel 127.0.0.1:7 5 cancels it",
            }));
  EXPECT_EQ(err.str(), "");
}

TEST(JobWait, ASubmissionWhoseAnswerWasLostMayBeQueued) {
  net::HttpResult lost;
  lost.error = "no complete response from 127.0.0.1:7";
  EXPECT_EQ(MayBeQueuedNote(lost, "127.0.0.1:7"),
            "; the server may have queued it all the same: --cluster-status 127.0.0.1:7 lists its jobs, so look "
            "there before submitting again");
  net::HttpResult refused_connection;
  refused_connection.error = "cannot connect to 127.0.0.1:7";
  EXPECT_EQ(MayBeQueuedNote(refused_connection, "127.0.0.1:7"), "");
  net::HttpResult answered;
  answered.ok = true;
  answered.status = 400;
  EXPECT_EQ(MayBeQueuedNote(answered, "127.0.0.1:7"), "");
}

TEST(JobWait, AnInterruptEndsTheWatchBeforeTheNextRound) {
  ScriptedServer server;
  server.Answer(1, 200, R"({"state":"running"})");
  server.interrupt_at_pause = 2;
  std::ostringstream out, err;
  const JobsWaited waited = WaitForJobs(server.MakeWatch(), {1}, out, err);
  EXPECT_TRUE(waited.interrupted);
  EXPECT_TRUE(waited.finished.empty());
  EXPECT_EQ(server.polls, 2);
  // No jobs: nothing to watch.
  EXPECT_TRUE(WaitForJobs(server.MakeWatch(), {}, out, err).finished.empty());
  EXPECT_EQ(server.polls, 2);
}

}  // namespace
}  // namespace router::cluster
