/*
 * Checks that log records survive the way from the threads that log them, through a bounded queue
 * and its worker thread, to the sinks. The first tests drive AsyncQueue directly with FakeCore as
 * the receiving side; the later ones go through init, logging, flush and shutdown with a capturing
 * sink. The library keeps global state, so each of those in-process tests ends with shutdown
 * before the next calls init. Sinks that sleep or block make the queue fill at a known point. The
 * last two run in child processes, because they end the program.
 */
#include "scrivel/async_queue.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_sink.h"

namespace {

using scrivel::Level;
using scrivel::Overflow;
using scrivel::SourceLocation;
using scrivel::TimePoint;
using scrivel::detail::AsyncQueue;
using scrivel::detail::QueuedRecord;
using scrivel::detail::QueueSettings;
using scrivel::testing::CaptureSink;
using scrivel::testing::quiet_config;

// Owns its message, so a test can look at it after the batch it was delivered in is gone.
struct Copy {
  TimePoint time;
  std::uint64_t thread;
  SourceLocation location;
  std::string message;
  std::uint32_t channel_id;
  Level level;
};

// Stands in for the core: keeps what the worker delivers and counts flushes.
class FakeCore : public scrivel::detail::QueueClient {
 public:
  // Called on the worker thread. It returns the highest level in the batch, starting from trace,
  // and the queue uses that to decide whether the batch calls for a flush.
  Level deliver_batch(std::string_view batch) override {
    std::lock_guard lock(mutex_);
    Level highest = Level::trace;
    AsyncQueue::for_each_entry(batch, [&](const QueuedRecord& r) {
      delivered_.push_back(Copy{r.time, r.thread, r.location, std::string(r.message), r.channel_id, r.level});
      if (r.level > highest) highest = r.level;
    });
    return highest;
  }
  // Forced and ordinary flushes are counted apart: drain asks for the forced kind, while the flush
  // level and the interval cause the other.
  void flush_sinks(bool forced) override {
    std::lock_guard lock(mutex_);
    (forced ? forced_flushes_ : flushes_) += 1;
  }

  // Returns a copy made under the lock, so the test can walk through it while the worker adds
  // more.
  std::vector<Copy> delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  int flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
  }
  int forced_flushes() const {
    std::lock_guard lock(mutex_);
    return forced_flushes_;
  }
  // Takes no lock itself. The condition calls the accessors above, which lock the same
  // non-recursive mutex and would deadlock if it were already held.
  bool wait_until(const std::function<bool(const FakeCore&)>& condition) const {
    return scrivel::testing::eventually([&] { return condition(*this); });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Copy> delivered_;
  int flushes_ = 0;
  int forced_flushes_ = 0;
};

QueueSettings settings(std::uint64_t queue_bytes, Level flush_level, std::int64_t flush_interval_ms) {
  QueueSettings s;
  s.queue_bytes = queue_bytes;
  s.flush_level = flush_level;
  s.flush_interval_ms = flush_interval_ms;
  return s;
}

TEST(AsyncQueue, EntriesComeBackAsTheyWereQueued) {
  // Declared before the queue and so destroyed after it; the queue refers to the core for as long
  // as it lives.
  FakeCore core;
  AsyncQueue queue(core);
  queue.start(settings(1 << 20, Level::trace, 1000));
  static const char kFile[] = "worker.cpp";
  static const char kFunction[] = "run";
  // Lengths 0, 3, 8, 9 and 1000 lie below, on and just past a multiple of eight, so an error in
  // padding an entry would damage the one after it.
  const std::string texts[] = {"", "abc", "exactly8", "nine byte", std::string(1000, 'z')};
  // The five records are stamped -5 to -1 nanoseconds, before the epoch, which would show a lost
  // sign. The thread number likewise has its top bit set.
  std::int64_t nanoseconds = -5;
  for (const std::string& text : texts) {
    EXPECT_EQ(queue.enqueue(Level::critical, SourceLocation{kFile, kFunction, 123}, text, 7,
                            TimePoint(std::chrono::nanoseconds(nanoseconds++)), 0xFEDCBA9876543210ull),
              AsyncQueue::Outcome::queued);
  }
  // Waits until the worker has delivered what was queued; without it the comparison would race
  // with the worker.
  ASSERT_TRUE(queue.drain());
  const auto delivered = core.delivered();
  ASSERT_EQ(delivered.size(), std::size(texts));
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i].message, texts[i]);
    EXPECT_EQ(delivered[i].time, TimePoint(std::chrono::nanoseconds(-5 + static_cast<std::int64_t>(i))));
    EXPECT_EQ(delivered[i].thread, 0xFEDCBA9876543210ull);
    EXPECT_EQ(delivered[i].location.file, kFile);
    EXPECT_EQ(delivered[i].location.function, kFunction);
    EXPECT_EQ(delivered[i].location.line, 123u);
    EXPECT_EQ(delivered[i].channel_id, 7u);
    EXPECT_EQ(delivered[i].level, Level::critical);
  }
  EXPECT_GE(core.forced_flushes(), 1);
  queue.stop(false);
  // After stop the queue reports not_running instead of keeping a record that no worker would
  // take, and drain returns false instead of waiting.
  EXPECT_EQ(queue.enqueue(Level::info, {}, "late", 0, TimePoint{}, 0), AsyncQueue::Outcome::not_running);
  EXPECT_FALSE(queue.drain());
}

TEST(AsyncQueue, ASmallQueueHoldsFourKilobytesButTakesOneLargeRecordWhenEmpty) {
  FakeCore core;
  AsyncQueue queue(core);
  // The requested 1000 bytes are raised to 4096. The record of 10000 characters exceeds even that
  // and is accepted because the queue is empty; refusing it would mean it could never be logged.
  queue.start(settings(1000, Level::trace, 1000));
  EXPECT_EQ(queue.capacity(), 4096u);
  const std::string large(10000, 'x');
  EXPECT_EQ(queue.enqueue(Level::info, {}, large, 0, TimePoint{}, 1), AsyncQueue::Outcome::queued);
  ASSERT_TRUE(queue.drain());
  ASSERT_EQ(core.delivered().size(), 1u);
  EXPECT_EQ(core.delivered()[0].message, large);
}

TEST(AsyncQueue, FlushesFollowTheBatchLevelAndTheInterval) {
  {
    FakeCore core;
    AsyncQueue queue(core);
    // An interval of 0 means no timed flush, so the flush awaited below can come only from the
    // level.
    queue.start(settings(1 << 20, Level::warning, 0));
    queue.enqueue(Level::info, {}, "routine", 0, TimePoint{}, 1);
    ASSERT_TRUE(core.wait_until([](const FakeCore& c) { return c.delivered().size() == 1; }));
    // Gives a wrong flush time to happen. On a slow machine the sleep can miss one, but it cannot
    // fail a correct queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(core.flushes(), 0);  // an info batch waits
    queue.enqueue(Level::warning, {}, "urgent", 0, TimePoint{}, 1);
    EXPECT_TRUE(core.wait_until([](const FakeCore& c) { return c.flushes() == 1; }));
    EXPECT_EQ(core.forced_flushes(), 0);
  }
  {
    // Flush level off: only the timed flush writes the record out.
    FakeCore core;
    AsyncQueue queue(core);
    queue.start(settings(1 << 20, Level::off, 50));
    queue.enqueue(Level::fatal, {}, "waits for the clock", 0, TimePoint{}, 1);
    // The queue is not drained here, since that would force a flush and hide whether the timer
    // works.
    EXPECT_TRUE(core.wait_until([](const FakeCore& c) { return c.flushes() == 1; }));
    EXPECT_EQ(core.delivered().size(), 1u);
  }
}

// The tests below go through the core, as a program does.

scrivel::Config async_config(std::shared_ptr<CaptureSink> sink, std::uint64_t queue_bytes, Overflow overflow) {
  // A config takes a list of sinks; the other settings come from quiet_config.
  scrivel::Config config = quiet_config({std::move(sink)});
  config.mode = scrivel::Mode::async;
  config.queue_bytes = queue_bytes;
  config.overflow = overflow;
  return config;
}

TEST(AsyncLogging, FlushReturnsAfterEveryEarlierRecordIsWritten) {
  auto capture = std::make_shared<CaptureSink>();
  // A slow sink keeps records in the queue while the producers go on.
  capture->on_write([](const scrivel::Record&) { std::this_thread::sleep_for(std::chrono::microseconds(20)); });
  scrivel::init(async_config(capture, 1 << 20, Overflow::block));

  constexpr int kThreads = 4;
  constexpr int kRecords = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      // The four producers share one sink, so each picks out its own records by thread id.
      const std::uint64_t me = scrivel::platform::thread_id();
      for (int n = 0; n < kRecords; ++n) scrivel::info("{} {}", t, n);
      scrivel::flush();
      // Everything this thread logged is written, in its order, and flushed.
      const auto records = capture->records();
      // Counts this thread's records and is at the same time the number expected next, so a lost,
      // repeated or misplaced record shows as a mismatch. Between threads no order is expected.
      int next = 0;
      for (const auto& r : records) {
        if (r.thread != me) continue;
        if (r.message != fmt::format("{} {}", t, next)) ++failures;
        ++next;
      }
      if (next != kRecords) ++failures;
      // Being written is not enough: at the last flush the sink must already have held at least as
      // many records as this thread logged. The other threads' records can only raise the number.
      if (capture->records_at_last_flush() < static_cast<std::size_t>(next)) ++failures;
    });
  }
  for (auto& p : producers) p.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(capture->forced_flushes(), 1);
  EXPECT_EQ(scrivel::stats().records, static_cast<std::uint64_t>(kThreads * kRecords));
  scrivel::shutdown();
}

TEST(AsyncLogging, UnderDropTheLossesAreCounted) {
  auto capture = std::make_shared<CaptureSink>();
  std::atomic<bool> inside{false};
  std::atomic<bool> released{false};
  capture->on_write([&](const scrivel::Record&) {
    inside = true;
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  scrivel::init(async_config(capture, 4096, Overflow::drop));

  scrivel::info("holds the worker");
  // The worker must have taken the first record out of the queue before the flood begins;
  // otherwise that record would still use space and one fewer would fit.
  ASSERT_TRUE(capture->wait_for([&](const CaptureSink&) { return inside.load(); }));
  const std::string text(100, 'm');  // 152 bytes a record: 26 fit in 4096
  for (int n = 0; n < 200; ++n) scrivel::info("{}", text);
  const auto counted = scrivel::stats();
  // 26 records take 3952 bytes and a 27th would need 4104. With the one held in the sink that
  // makes 27 accepted, and 200 - 26 = 174 are dropped; records does not include the dropped ones.
  EXPECT_EQ(counted.records, 27u);
  EXPECT_EQ(counted.dropped, 174u);

  // Has to come before the flush, which waits for the worker, while the worker waits in the sink
  // for this flag.
  released = true;
  scrivel::flush();
  EXPECT_EQ(capture->count(), 27u);
  scrivel::shutdown();
}

TEST(AsyncLogging, UnderBlockAFullQueueWaitsAndLosesNothing) {
  auto capture = std::make_shared<CaptureSink>();
  capture->on_write([](const scrivel::Record&) { std::this_thread::sleep_for(std::chrono::microseconds(10)); });
  scrivel::init(async_config(capture, 4096, Overflow::block));
  // The 1000 messages hold 200000 characters against a queue of 4096 bytes, so the producers are
  // bound to find it full many times.
  const std::string text(200, 'b');
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      for (int n = 0; n < 250; ++n) scrivel::info("{}", text);
    });
  }
  for (auto& p : producers) p.join();
  scrivel::flush();
  EXPECT_EQ(capture->count(), 1000u);
  EXPECT_EQ(scrivel::stats().dropped, 0u);
  scrivel::shutdown();
}

TEST(AsyncLogging, RecordsLoggedWhileTheWorkerStopsAreWrittenSynchronously) {
  auto capture = std::make_shared<CaptureSink>();
  scrivel::init(async_config(capture, 4096, Overflow::block));
  std::atomic<bool> go{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int n = 0; n < 2000; ++n) scrivel::info("{}", n);
    });
  }
  go = true;
  // Gives the producers time to get going, so that shutdown arrives in the middle of their loops.
  // The totals must be 8000 wherever it falls, whether a record went through the queue or straight
  // to the sink.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  scrivel::shutdown();  // joins the worker while the producers go on
  for (auto& p : producers) p.join();
  EXPECT_EQ(capture->count(), 8000u);
  EXPECT_EQ(scrivel::stats().records, 8000u);
}

TEST(AsyncLogging, ChannelRecordsTravelThroughTheQueue) {
  auto global = std::make_shared<CaptureSink>();
  scrivel::init(async_config(global, 1 << 20, Overflow::block));
  auto own = std::make_shared<CaptureSink>();
  scrivel::ChannelConfig config;
  config.sinks = {own};
  scrivel::Channel jobs = scrivel::open_channel("jobs", config);
  jobs.info("queued {}", 1);
  // The global flush also waits for records of a channel, as they travel through the same queue.
  // The channel has sinks of its own, so the global sink must stay empty.
  scrivel::flush();
  ASSERT_EQ(own->count(), 1u);
  EXPECT_EQ(own->records()[0].channel, "jobs");
  EXPECT_EQ(own->records()[0].message, "queued 1");
  EXPECT_EQ(global->count(), 0u);
  EXPECT_TRUE(scrivel::close_channel("jobs"));
  scrivel::shutdown();
}

// Exit behaviour needs a process of its own.
class AsyncExit : public ::testing::Test {
 protected:
  // In this style gtest starts the test binary afresh for the child instead of only forking, so
  // the child does not inherit a process in which threads had been running.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Writes each message straight to standard error, where the test reads it.
struct StderrSink : scrivel::Sink {
  // Uses the system call directly, so no buffer of the process can hold text back when it exits.
  void write(const scrivel::Record& record) override {
    const std::string line = std::string(record.message) + "\n";
    (void)!::write(2, line.data(), line.size());
  }
};

// The child calls neither flush nor shutdown, so the records have to be written by what std::exit
// sets off. The pattern has to match only part of the output, and the last two records in order
// show that the queue was emptied to its end.
TEST_F(AsyncExit, QueuedRecordsAreWrittenWhenTheProgramExits) {
  EXPECT_EXIT(
      {
        scrivel::Config config = quiet_config({std::make_shared<StderrSink>()});
        config.mode = scrivel::Mode::async;
        scrivel::init(config);
        for (int n = 0; n < 100; ++n) scrivel::info("record {}", n);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "record 98\nrecord 99\n");
}

// The worker never returns from the sink, so an exit that joined it without a time limit would
// hang. Waiting for inside makes sure the worker is stuck before std::exit is called. Code 7 shows
// that the child ended through that call, and the empty pattern accepts any output.
TEST_F(AsyncExit, AWorkerStuckInASinkDoesNotHoldUpTheExit) {
  EXPECT_EXIT(
      {
        static std::atomic<bool> inside{false};
        auto stuck = std::make_shared<CaptureSink>();
        stuck->on_write([](const scrivel::Record&) {
          inside = true;
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        scrivel::Config config = quiet_config({stuck});
        config.mode = scrivel::Mode::async;
        scrivel::init(config);
        scrivel::info("never finishes");
        (void)scrivel::testing::eventually([] { return inside.load(); });
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
