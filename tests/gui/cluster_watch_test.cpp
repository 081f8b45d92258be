// The cluster watch thread with its calls to the server stood in for: what
// one round sends of the queued actions, the log it fetches, the status it
// stores, a call that throws, and a stop that never makes the frame wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <string>

#include "eventually.h"
#include "gui/board_canvas.h"

namespace router::gui {
namespace {

// Every wait of these tests ends: a deadline a loaded sanitizer build meets.
constexpr auto kLongest = std::chrono::seconds(60);

// Holds each status call of the watch until the test lets it pass (or the
// deadline passes, so that a failed test leaves no thread held).
class Gate {
 public:
  // The arrival is counted before the wait, so WaitFor(n) can return while call n is still held
  // here. The condition reads the current total, not the caller's own number, which suits calls
  // that come one at a time from a single watch thread.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    (void)changed_.wait_for(lock, kLongest, [&] { return open_ || allowed_ >= arrived_; });
  }
  // Whether that many calls arrived within the deadline.
  [[nodiscard]] bool WaitFor(int arrivals) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kLongest, [&] { return arrived_ >= arrivals; });
  }
  // Takes a running total, not an increment: after Allow(1) the first call passes and the second
  // is held, and a repeated Allow(1) lets no further call through.
  void Allow(int passes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    allowed_ = passes;
    changed_.notify_all();
  }
  // Releases the held call and lets later ones pass without waiting, whatever total was allowed.
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int Arrived() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return arrived_;
  }

 private:
  // Guards the three values below, which the test and the watch thread both use.
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int allowed_ = 0;
  bool open_ = false;
};

// Whether the watch thread ended within the deadline.
bool Ended(const std::atomic<bool>& ended) {
  // Polls the flag instead of joining the thread, so a watch that does not end fails the test at
  // the deadline and does not hang it.
  return Eventually([&] { return ended.load(); }, kLongest);
}

std::string Ids(const std::vector<std::int64_t>& ids) {
  std::string text;
  for (const std::int64_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

// The calls run on the watch thread and are recorded in order. The gate stalls a round inside its
// status call, which gives the test a fixed moment to queue actions or ask for a stop.
class ClusterWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ClusterWatchCalls& calls = canvas_.seams.watch_calls;
    calls.status = [this](std::string_view server, std::string_view cluster) {
      // Recorded before the gate, so a call still held there is already in the list.
      Said("status " + std::string(server) + " " + std::string(cluster));
      // The exchange clears the flag, so one call throws and the next goes on. It throws ahead of
      // the gate and so does not count as an arrival.
      if (throw_status_.exchange(false)) throw std::runtime_error("the status broke");
      gate_.Pass();
      cluster::ClusterStatusView view;
      view.reachable = true;
      view.server = "127.0.0.1:" + std::to_string(gate_.Arrived());
      return view;
    };
    calls.take = [this](std::string_view server, const std::vector<std::string>& ids) {
      std::string joined;
      for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
      Said("take " + std::string(server) + " " + joined);
      return std::string("took them");
    };
    calls.switch_jobs = [this](std::string_view, const std::vector<std::int64_t>& ids, bool on) {
      Said(std::string(on ? "jobs-on " : "jobs-off ") + Ids(ids));
      return std::string(on ? "jobs on" : "jobs off");
    };
    calls.update = [this](std::string_view, const std::vector<std::int64_t>& ids) {
      Said("update " + Ids(ids));
      return std::string("updated");
    };
    calls.forget = [this](std::string_view, const std::vector<std::int64_t>& ids) {
      Said("forget " + Ids(ids));
      return std::string("forgot them");
    };
    calls.log = [this](std::string_view, std::int64_t agent, std::string& error) {
      Said("log " + std::to_string(agent));
      // Agent 0 plays the failing fetch, with an error text and no lines.
      if (agent == 0) error = "no server to ask";
      return agent == 0 ? std::vector<std::string>{} : std::vector<std::string>{"one", "two"};
    };
    // Without a pause the rounds follow each other at once, and the gate alone decides how far the
    // watch gets.
    canvas_.seams.watch_pause = [](const std::atomic<bool>&) {};
    canvas_.watch_server = "127.0.0.1:5";
    canvas_.watch_cluster = "lab";
  }
  void TearDown() override {
    // The gate opens first, as a status call still held would otherwise keep the watch thread busy
    // until the deadline while the canvas shuts down.
    gate_.Open();
    canvas_.Shutdown();
  }

  void Said(std::string call) {
    const std::lock_guard<std::mutex> lock(calls_mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    const std::lock_guard<std::mutex> lock(calls_mutex_);
    return calls_;
  }

  // Declared first and so destroyed last. The watch thread must have ended in TearDown, because
  // the calls it makes use the members below.
  BoardCanvas canvas_;
  Gate gate_;
  std::atomic<bool> throw_status_{false};
  std::mutex calls_mutex_;
  std::vector<std::string> calls_;
};

TEST_F(ClusterWatch, ActionsQueuedDuringARoundGoOutInTheNextOneCallEachAndSwitchesInOrder) {
  canvas_.StartClusterWatch();
  ASSERT_TRUE(gate_.WaitFor(1));
  {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    // A second Take within the round replaces the first.
    canvas_.pending_takes = {"machine-a"};
    // Replaces the list instead of adding to it, so machine-a must not turn up in the take call.
    canvas_.pending_takes = {"machine-b", "machine-c"};
    canvas_.pending_updates = {1, 2};
    canvas_.pending_forgets = {3, 4};
    canvas_.pending_job_switches.push_back(JobSwitchRequest{{1, 2}, false});
    // Job 2 is switched off with job 1 and then on again. The two requests must stay separate and
    // in this order, or job 2 would end up off.
    canvas_.pending_job_switches.push_back(JobSwitchRequest{{2}, true});
    canvas_.log_requested = true;
    canvas_.log_request_agent = 9;
    canvas_.log_save_note = "saved to x";
  }
  // Lets the first status call finish and holds the second, so the recorded calls and the stored
  // results stand still while they are checked.
  gate_.Allow(1);
  ASSERT_TRUE(gate_.WaitFor(2));
  const std::vector<std::string> expected = {"status 127.0.0.1:5 lab",
                                             "take 127.0.0.1:1 machine-b,machine-c",
                                             "jobs-off 1,2",
                                             "jobs-on 2",
                                             "update 1,2",
                                             "forget 3,4",
                                             "log 9",
                                             "status 127.0.0.1:5 lab"};
  EXPECT_EQ(Calls(), expected);
  const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
  // One message is kept for all actions, and the reply to forget, the last action sent, has
  // replaced the earlier ones.
  EXPECT_EQ(canvas_.action_message, "forgot them");
  EXPECT_EQ(canvas_.log_lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(canvas_.log_status, "2 line(s)");
  EXPECT_EQ(canvas_.log_agent, 9);
  EXPECT_TRUE(canvas_.log_save_note.empty());
  EXPECT_FALSE(canvas_.log_requested);
  EXPECT_TRUE(canvas_.pending_takes.empty());
  EXPECT_TRUE(canvas_.pending_job_switches.empty());
  // Still the first status, as the second call has not returned.
  EXPECT_EQ(canvas_.cluster_status.server, "127.0.0.1:1");
  EXPECT_NE(canvas_.cluster_status_time, 0);
}

TEST_F(ClusterWatch, AFailedLogFetchAndAThrowingCallAreNotesAndTheWatchGoesOn) {
  // The throw and the log request are both set up before the watch starts, so its first round
  // meets them.
  throw_status_ = true;
  {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    canvas_.log_requested = true;
    canvas_.log_request_agent = 0;
  }
  canvas_.StartClusterWatch();
  // The first round threw; the second waits at the gate.
  ASSERT_TRUE(gate_.WaitFor(1));
  {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    EXPECT_EQ(canvas_.log_status, "no server to ask");
    EXPECT_TRUE(canvas_.log_lines.empty());
    EXPECT_FALSE(canvas_.cluster_status.reachable);
    EXPECT_EQ(canvas_.cluster_status.message, "the status broke");
    EXPECT_NE(canvas_.cluster_status_time, 0);
  }
  // The status call that threw, one log fetch, and the status call now at the gate. The failed
  // fetch is not tried again.
  EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(ClusterWatch, StoppingNeverWaitsForABusyWatchAndANewStartWaitsForItsEnd) {
  canvas_.StartClusterWatch();
  ASSERT_TRUE(gate_.WaitFor(1));
  canvas_.StopClusterWatch();
  // The first status call is still held, so a stop that waited for the thread could not have
  // returned yet. The thread is left to end by itself and is collected later.
  EXPECT_TRUE(canvas_.watch_thread.joinable());
  EXPECT_FALSE(canvas_.watch_ended.load());
  // Wanted again while it still stops: no second watch beside it.
  canvas_.StartClusterWatch();
  // The start must not clear the stop request, or the old watch would go on.
  EXPECT_TRUE(canvas_.watch_stop.load());
  gate_.Allow(1);
  ASSERT_TRUE(Ended(canvas_.watch_ended));
  // Once released, the old watch ended without asking for another status.
  EXPECT_EQ(gate_.Arrived(), 1);
  canvas_.StartClusterWatch();
  // Arrivals are counted across both watches, so the new watch's first call is number 2. It is
  // held, since the allowed total is still 1.
  ASSERT_TRUE(gate_.WaitFor(2));
  EXPECT_FALSE(canvas_.watch_stop.load());
  canvas_.StopClusterWatch();
  gate_.Open();
  ASSERT_TRUE(Ended(canvas_.watch_ended));
  // With the thread ended, a further stop has nothing to wait for and joins it, so it is no longer
  // joinable.
  canvas_.StopClusterWatch();
  EXPECT_FALSE(canvas_.watch_thread.joinable());
}

TEST_F(ClusterWatch, AStopDuringThePauseBetweenRoundsEndsTheWatch) {
  // Drops the fixture's empty pause, so the canvas uses its own between rounds.
  canvas_.seams.watch_pause = nullptr;
  gate_.Open();
  canvas_.StartClusterWatch();
  ASSERT_TRUE(gate_.WaitFor(1));
  canvas_.StopClusterWatch();
  ASSERT_TRUE(Ended(canvas_.watch_ended));
  canvas_.StopClusterWatch();
  EXPECT_FALSE(canvas_.watch_thread.joinable());
  // The gate is open and would not have held a second call, so one arrival means the stop took
  // effect before another round began.
  EXPECT_EQ(gate_.Arrived(), 1);
}

}  // namespace
}  // namespace router::gui
