// The background thread of one file sink: it compresses rotated files and
// runs the retention pass, so the thread that writes records never waits for
// zstd or for a folder listing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace scrivel::detail {

class Worker {
 public:
  // A job gets the stop flag of the thread that runs it and should give up
  // soon after it turns true.
  using Job = std::function<void(const std::atomic<bool>& stop)>;

  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Queues the job, starting the thread when none runs. False (the job is
  // destroyed unrun) while background work is not allowed.
  [[nodiscard]] bool post(Job job);
  // Asks the thread to stop, drops queued jobs and waits for the thread; at
  // process exit it waits about 2 s at most and then leaves the thread.
  void stop();
  // Returns once no job is queued or running, or at once when no thread runs
  // or a stop was asked.
  void wait_idle();

 private:
  // One thread's own flags: a thread that was asked to stop keeps its flag
  // set even when a later post starts the next thread.
  struct Run {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
  };
  // Shared with the thread, so a thread left running at process exit never
  // touches a destroyed worker.
  struct State {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Job> jobs;
    std::thread thread;
    std::shared_ptr<Run> run;
    int busy = 0;  // jobs running; only briefly above 1, around a restart
  };

  static void run(const std::shared_ptr<State>& state, const std::shared_ptr<Run>& run);

  std::shared_ptr<State> state_;
};

}  // namespace scrivel::detail
