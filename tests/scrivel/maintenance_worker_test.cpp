#include "scrivel/maintenance_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "captured_reports.h"
#include "scratch_folder.h"
#include "scrivel/core.h"
#include "scrivel/zstd_util.h"

namespace scrivel::detail {
namespace {

using namespace std::chrono_literals;

// What the jobs of a test did, in the order they did it.
struct Journal {
  std::mutex lock;
  std::vector<std::string> entries;
  std::vector<std::thread::id> threads;

  void note(const std::string& entry) {
    std::lock_guard<std::mutex> hold(lock);
    entries.push_back(entry);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> hold(lock);
    return entries;
  }
};

void wait_for(const std::atomic<bool>& flag) {
  for (int i = 0; i < 2000 && !flag.load(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(flag.load());
}

// A worker that never ran a job has no thread to wait for or to stop: both
// return at once (a hang fails the test by its time limit) and leave the
// worker as new, so its first job still runs.
TEST(Worker, WithoutAThreadWaitingAndStoppingReturnAtOnceAndLeaveItAsNew) {
  Journal journal;
  Worker worker;
  worker.wait_idle();
  worker.stop();
  worker.stop();
  ASSERT_TRUE(worker.post([&journal](const std::atomic<bool>& stop) { journal.note(stop ? "stopped" : "ran"); }));
  worker.wait_idle();
  EXPECT_EQ(journal.seen(), std::vector<std::string>{"ran"});
  EXPECT_NE(journal.threads.at(0), std::this_thread::get_id());
}

TEST(Worker, RunsJobsInPostingOrderOnOneThreadAndWaitIdleSeesTheLast) {
  Journal journal;
  Worker worker;
  for (const char* name : {"first", "second", "third"}) {
    ASSERT_TRUE(worker.post([&journal, name](const std::atomic<bool>&) {
      std::this_thread::sleep_for(10ms);
      journal.note(name);
    }));
  }
  worker.wait_idle();
  EXPECT_EQ(journal.seen(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(journal.threads[0], journal.threads[2]);
  EXPECT_NE(journal.threads[0], std::this_thread::get_id());
}

TEST(Worker, AFailingJobIsReportedAndTheNextStillRuns) {
  scrivel::testing::CapturedReports reports;
  Journal journal;
  Worker worker;
  ASSERT_TRUE(worker.post([](const std::atomic<bool>&) { throw std::runtime_error("disk full"); }));
  ASSERT_TRUE(worker.post([](const std::atomic<bool>&) { throw 42; }));
  ASSERT_TRUE(worker.post([&journal](const std::atomic<bool>&) { journal.note("after"); }));
  worker.wait_idle();
  EXPECT_EQ(journal.seen(), std::vector<std::string>{"after"});
  EXPECT_EQ(reports.take(),
            "scrivel: background job failed: disk full (error #1)\n"
            "scrivel: background job failed (error #2)\n");
}

TEST(Worker, StopEndsARunningCompressionAndDropsQueuedJobs) {
  scrivel::testing::ScratchFolder folder;
  const auto source = folder / "app.20240131-235959.log";
  std::string text;
  for (std::int64_t line = 0; text.size() < 2500000; ++line) text += "line " + std::to_string(line * 7919 % 1000003) + "\n";
  scrivel::testing::write_file(source, text);

  Journal journal;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  Worker worker;
  ASSERT_TRUE(worker.post([&](const std::atomic<bool>& stop) {
    started.store(true);
    auto target = source;
    target += ".zst";
    finished.store(zstd::compress_file(source, target, 19, stop));
  }));
  ASSERT_TRUE(worker.post([&journal](const std::atomic<bool>&) { journal.note("queued 1"); }));
  ASSERT_TRUE(worker.post([&journal](const std::atomic<bool>&) { journal.note("queued 2"); }));
  wait_for(started);
  worker.stop();

  EXPECT_FALSE(finished.load());
  EXPECT_TRUE(journal.seen().empty());
  EXPECT_EQ(folder.names(), std::vector<std::string>{"app.20240131-235959.log"});
  EXPECT_EQ(scrivel::testing::read_file(source).size(), text.size());

  // A post after the stop starts a fresh thread.
  ASSERT_TRUE(worker.post([&journal](const std::atomic<bool>& stop) { journal.note(stop ? "stopped" : "ran"); }));
  worker.wait_idle();
  EXPECT_EQ(journal.seen(), std::vector<std::string>{"ran"});
}

TEST(Worker, RefusesJobsWhileBackgroundWorkIsNotAllowed) {
  g_background_allowed.store(false);
  std::atomic<bool> ran{false};
  Worker worker;
  const bool posted = worker.post([&ran](const std::atomic<bool>&) { ran.store(true); });
  g_background_allowed.store(true);
  EXPECT_FALSE(posted);
  worker.wait_idle();
  worker.stop();
  EXPECT_FALSE(ran.load());
}

TEST(Worker, AtProcessExitStopGivesUpOnABusyJobAfterAboutTwoSeconds) {
  // A job that does not look at the stop flag, like one long zstd call: it
  // runs until the test releases it (or a minute passes).
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> started{false};
  auto worker = std::make_unique<Worker>();
  ASSERT_TRUE(worker->post([release, finished, &started](const std::atomic<bool>&) {
    started.store(true);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!release->load() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    finished->store(true);
  }));
  wait_for(started);

  g_finalizing.store(true);
  const auto before = std::chrono::steady_clock::now();
  worker->stop();
  const auto waited = std::chrono::steady_clock::now() - before;
  g_finalizing.store(false);

  // It waited its while and then left the job running: the job ends only
  // when released, so a stop that waited for it would not have returned.
  EXPECT_GE(waited, 1500ms);
  EXPECT_FALSE(finished->load());
  // The detached thread holds what it needs, so the worker can go first.
  worker.reset();
  release->store(true);
}

}  // namespace
}  // namespace scrivel::detail
