// The worker's log: the level filter, the speaker, the 500 lines kept, the
// one transport warning per ten seconds, and control bytes of remote texts.

#include <gtest/gtest.h>

#include "worker_test_support.h"

namespace router::cluster {
namespace {

using namespace test;

// Drives the worker's Impl directly, with no run in progress, and reads back what reached the sink
// and what the log kept. The settings take in the folder, the sink and the fake clock, so time
// moves only when a test or the worker's own waiting moves it. The Impl is made from the Worker
// and is destroyed before it, by the order of the members.
struct Logging {
  explicit Logging(LogLevel level) {
    WorkerSettings settings = SettingsFor({"127.0.0.1", 1}, "", folder.path, sink);
    settings.log_level = level;
    settings.clock = clock.Clock();
    worker = std::make_unique<cluster::Worker>(settings, ExecutorTable{});
    impl = std::make_unique<cluster::Worker::Impl>(*worker);
  }
  net::test::ScratchFolder folder;
  SinkLines sink;
  FakeClock clock;
  std::unique_ptr<cluster::Worker> worker;
  std::unique_ptr<cluster::Worker::Impl> impl;
};

bool EndsWith(const std::string& line, const std::string& tail) {
  return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(WorkerLog, LevelSpeakerAndSeverity) {
  Logging logging(LogLevel::Warning);
  logging.impl->Log(LogLevel::Info, "quiet");
  logging.impl->Log(LogLevel::Debug, "quieter");
  logging.impl->Log(LogLevel::Error, "loud");
  logging.impl->Log(LogLevel::Warning, "the server sent \x1b[2Jthis");
  const std::vector<std::string> lines = logging.sink.All();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(EndsWith(lines[0], " [Worker] error: loud"));
  // The escape byte must come out as the four characters \x1b, so that text sent by a server
  // cannot steer the terminal that shows the log.
  EXPECT_TRUE(EndsWith(lines[1], " [Worker] warning: the server sent \\x1b[2Jthis"));
  // The level filter stands before both outputs: of four calls, the same two reach the sink and
  // the kept lines.
  EXPECT_EQ(logging.impl->recent_lines.size(), 2u);
  // Only the length is compared, since the time of day varies; it fixes the time at twelve
  // characters.
  EXPECT_EQ(lines[0].size(), std::string("09:14:03.027 [Worker] error: loud").size());
}

TEST(WorkerLog, KeepsTheNewestFiveHundredLines) {
  Logging logging(LogLevel::Info);
  for (int i = 0; i < 501; ++i) logging.impl->Log(LogLevel::Info, "line " + std::to_string(i));
  EXPECT_EQ(logging.impl->recent_lines.size(), 500u);
  EXPECT_TRUE(EndsWith(logging.impl->recent_lines.front(), "[Worker] line 1"));
  EXPECT_EQ(logging.impl->lines_logged, 501);
}

TEST(WorkerLog, TransportWarningsPassOncePerTenSeconds) {
  Logging logging(LogLevel::Info);
  logging.impl->WarnTransport("cannot reach 10.0.0.5:8888 (refused)");
  logging.clock.ms += 3000;
  logging.impl->WarnTransport("cannot ask 10.0.0.5:8888 for work");
  // The third warning comes 11 s after the first but 8 s after the second, so it passes only if a
  // swallowed warning does not restart the ten seconds.
  logging.clock.ms += 8000;
  logging.impl->WarnTransport("heartbeat did not reach the server");
  const std::vector<std::string> lines = logging.sink.All();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(EndsWith(lines[0], "warning: cannot reach 10.0.0.5:8888 (refused); retrying"));
  EXPECT_TRUE(EndsWith(lines[1], "warning: heartbeat did not reach the server; retrying"));
}

TEST(WorkerLog, APauseEndsAtAWake) {
  Logging logging(LogLevel::Info);
  logging.impl->wake.store(true);
  const std::int64_t before = logging.clock.ms.load();
  logging.impl->Pause(30000);
  // With the wake already up, the pause must return without taking any time from the clock.
  EXPECT_EQ(logging.clock.ms.load(), before);
  logging.impl->wake.store(false);
  logging.impl->Pause(1000);
  EXPECT_EQ(logging.clock.ms.load(), before + 1000);
}

}  // namespace
}  // namespace router::cluster
