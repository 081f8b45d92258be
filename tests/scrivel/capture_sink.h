// Test sinks that keep what the core hands them, and scoped settings of the
// environment and of the platform seams, for the core and queue suites.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scrivel/core.h"
#include "scrivel/platform.h"

namespace scrivel::testing {

// Polls the condition every millisecond for up to `limit`; true when it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct CapturedRecord {
  Level level;
  TimePoint time;
  std::uint64_t thread;
  SourceLocation location;
  std::string message;
  std::string channel;
};

// Keeps a copy of every record; counts flushes. Safe to read from the test
// thread while a worker writes.
class CaptureSink : public Sink {
 public:
  explicit CaptureSink(Level sink_level = Level::trace) { level = sink_level; }

  void write(const Record& record) override {
    std::function<void(const Record&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = on_write_;
    }
    if (hook) hook(record);
    std::lock_guard lock(mutex_);
    records_.push_back(CapturedRecord{record.level, record.time, record.thread, record.location,
                                      std::string(record.message), std::string(record.channel)});
    changed_.notify_all();
  }
  void flush() override {
    std::lock_guard lock(mutex_);
    ++flushes_;
    if (detail::forced_flush()) ++forced_flushes_;
    records_at_last_flush_ = records_.size();
    changed_.notify_all();
  }
  void stop_background() override {
    std::lock_guard lock(mutex_);
    ++stops_;
  }

  // Runs before each record is kept, outside the sink's own lock.
  void on_write(std::function<void(const Record&)> hook) {
    std::lock_guard lock(mutex_);
    on_write_ = std::move(hook);
  }

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& r : records_) texts.push_back(r.message);
    return texts;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }
  int flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
  }
  int forced_flushes() const {
    std::lock_guard lock(mutex_);
    return forced_flushes_;
  }
  int stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  std::size_t records_at_last_flush() const {
    std::lock_guard lock(mutex_);
    return records_at_last_flush_;
  }

  // Waits up to `limit` for the condition; true when it held.
  bool wait_for(const std::function<bool(const CaptureSink&)>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return eventually([&] { return condition(*this); }, limit);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(const Record&)> on_write_;
  std::vector<CapturedRecord> records_;
  int flushes_ = 0;
  int forced_flushes_ = 0;
  int stops_ = 0;
  std::size_t records_at_last_flush_ = 0;
};

// A Config that touches neither the environment nor the console.
inline Config quiet_config(std::vector<std::shared_ptr<Sink>> sinks) {
  Config config;
  config.console.reset();
  config.read_environment = false;
  config.level = Level::trace;
  config.sinks = std::move(sinks);
  return config;
}

// Sets (or unsets, with nullopt) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) saved_ = std::string(old);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A clock that the test moves by hand.
class ManualClock {
 public:
  explicit ManualClock(TimePoint start) : state_(std::make_shared<State>()) {
    state_->now = start;
    platform::testing::set_clock([state = state_] {
      std::lock_guard lock(state->mutex);
      return state->now;
    });
  }
  ~ManualClock() { platform::testing::set_clock({}); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(state_->mutex);
    state_->now += step;
  }

 private:
  struct State {
    std::mutex mutex;
    TimePoint now;
  };
  std::shared_ptr<State> state_;
};

// Installs a fault hook for a scope.
class ScopedFaults {
 public:
  explicit ScopedFaults(platform::testing::FaultHook hook) { platform::testing::set_fault_hook(std::move(hook)); }
  ~ScopedFaults() { platform::testing::set_fault_hook({}); }
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
};

}  // namespace scrivel::testing
