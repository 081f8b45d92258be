#include "scrivel/maintenance_worker.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "scrivel/core.h"

namespace scrivel::detail {

Worker::Worker() : state_(std::make_shared<State>()) {}

Worker::~Worker() { stop(); }

bool Worker::post(Job job) {
  if (!g_background_allowed.load()) return false;
  std::lock_guard<std::mutex> hold(state_->lock);
  if (!state_->thread.joinable()) {
    state_->run = std::make_shared<Run>();
    state_->thread = std::thread(&Worker::run, state_, state_->run);
  }
  state_->jobs.push_back(std::move(job));
  // All waiters: a thread that was just told to stop may still wait here.
  state_->wake.notify_all();
  return true;
}

void Worker::run(const std::shared_ptr<State>& state, const std::shared_ptr<Run>& run) {
  std::unique_lock<std::mutex> hold(state->lock);
  for (;;) {
    if (run->stop.load()) {
      state->idle.notify_all();
      run->done.store(true);
      return;
    }
    if (state->jobs.empty()) {
      state->wake.wait(hold);
      continue;
    }
    Job job = std::move(state->jobs.front());
    state->jobs.pop_front();
    ++state->busy;
    hold.unlock();
    try {
      job(run->stop);
    } catch (const std::exception& error) {
      report_error(std::string("background job failed: ") + error.what());
    } catch (...) {
      report_error("background job failed");
    }
    hold.lock();
    --state->busy;
    if (state->jobs.empty() && state->busy == 0) state->idle.notify_all();
    job = nullptr;
  }
}

void Worker::stop() {
  std::deque<Job> dropped;
  std::thread thread;
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (!state_->thread.joinable()) return;
    run = state_->run;
    run->stop.store(true);
    // Queued jobs are dropped here rather than by the thread, so that jobs
    // posted after this stop are left for the next thread.
    dropped.swap(state_->jobs);
    thread = std::move(state_->thread);
  }
  state_->wake.notify_all();
  state_->idle.notify_all();
  dropped.clear();
  if (g_finalizing.load()) {
    // The process is exiting: a compression at level 19 must not hold it up
    // for long. The bound is a deadline, not a count of naps, which a loaded
    // machine stretches.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!run->done.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread.detach();
    return;
  }
  thread.join();
}

void Worker::wait_idle() {
  std::unique_lock<std::mutex> hold(state_->lock);
  state_->idle.wait(hold, [this] {
    const State& state = *state_;
    return !state.thread.joinable() || state.run->stop.load() || (state.jobs.empty() && state.busy == 0);
  });
}

}  // namespace scrivel::detail
