/*
 * Exercises the core through its public calls, with capture sinks taking the place of real output.
 * A message passes the level mask, is formatted, and is handed to the sinks whose level admits it;
 * the tests watch each of those stages, then flushing, re-initialisation, channels and failures.
 * The core is one process-wide object, so the main fixture initialises it afresh before each test.
 * Behaviour that depends on a core that was never initialised is tested in child processes, which
 * report back through their exit code.
 */
#include "scrivel/core.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "capture_sink.h"
#include "scratch_folder.h"
#include "scrivel/file_sink.h"
#include "scrivel/format.h"

namespace {

using scrivel::ChannelConfig;
using scrivel::Config;
using scrivel::Level;
using scrivel::testing::CaptureSink;
using scrivel::testing::ManualClock;
using scrivel::testing::quiet_config;
using scrivel::testing::ScopedEnv;

// Counts how often fmt formats it.
struct Counted {
  // A pointer, so that copies of the argument share one count.
  std::atomic<int>* formatted;
};

// Logs from inside its own formatting, one level deeper each time.
struct Recursive {
  int depth;
};

}  // namespace

// Deriving from the int formatter takes over its parsing of the format specification. The count
// goes up before it is printed, so the first formatting yields 1.
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  auto format(const Counted& value, fmt::format_context& context) const {
    return fmt::formatter<int>::format(++*value.formatted, context);
  }
};

template <>
struct fmt::formatter<Recursive> : fmt::formatter<int> {
  // This call completes, sink delivery included, before the enclosing message has its text. Nested
  // messages therefore reach the sink innermost first.
  auto format(const Recursive& value, fmt::format_context& context) const {
    scrivel::info("inner {}", Recursive{value.depth + 1});
    return fmt::formatter<int>::format(value.depth, context);
  }
};

namespace {

// Gives each test a fresh sink as the only global one, with the level at trace so that nothing is
// filtered unless the test asks for it.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture = std::make_shared<CaptureSink>();
    scrivel::init(quiet_config({capture}));
  }
  // The mask outlives the test, so a test that narrowed it puts it back here.
  void TearDown() override { scrivel::set_level(Level::info); }

  std::shared_ptr<CaptureSink> capture;
};

TEST_F(CoreTest, HeadersOfAnotherMinorVersionAreRefused) {
  struct Case {
    int version;
    bool accepted;
  };
  // Versions 500 to 599 share the library's minor version, 0.5, and are accepted whatever their
  // last two digits; 499 and 600 lie just outside.
  for (const Case c : {Case{499, false}, Case{600, false}, Case{500, true}, Case{599, true}}) {
    auto replacement = std::make_shared<CaptureSink>();
    try {
      scrivel::detail::init_checked(quiet_config({replacement}), c.version);
      EXPECT_TRUE(c.accepted) << c.version;
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.accepted) << c.version;
      EXPECT_EQ(std::string(e.what()),
                "scrivel headers (" + std::to_string(c.version) + ") do not match the library (500)");
    }
    // A refused initialisation must leave the earlier sinks in place, so the replacement sees the
    // probe only when its version was accepted.
    scrivel::info("probe");
    EXPECT_EQ(replacement->count(), c.accepted ? 1u : 0u) << c.version;
  }
  EXPECT_EQ(scrivel::version(), "0.5.0");
  EXPECT_EQ(scrivel::version_number(), 500);
}

TEST_F(CoreTest, LevelMaskFollowsThresholdsAndSingleBits) {
  struct Case {
    Level threshold;
    std::uint32_t mask;
  };
  // Level n owns bit n, from trace at 0 to fatal at 6. A threshold sets its own bit and those
  // above it: info is 2, so bits 2 to 6 give 0x7C. Values past fatal, such as off or 9, give an
  // empty mask.
  for (const Case c : {Case{Level::trace, 0x7F}, Case{Level::info, 0x7C}, Case{Level::fatal, 0x40},
                       Case{Level::off, 0}, Case{static_cast<Level>(9), 0}}) {
    scrivel::set_level(c.threshold);
    EXPECT_EQ(scrivel::level_mask(), c.mask) << static_cast<int>(c.threshold);
  }
  // Warning gives 0x78, enabling debug adds 0x02 for 0x7A, and disabling error removes 0x10 for
  // 0x6A. The level reported for a mask with gaps is its lowest enabled one, here debug.
  scrivel::set_level(Level::warning);
  scrivel::enable(Level::debug);
  scrivel::disable(Level::error);
  scrivel::enable(Level::off);  // no bit for off
  EXPECT_EQ(scrivel::level_mask(), 0x6Au);
  EXPECT_EQ(scrivel::level(), Level::debug);

  scrivel::write(Level::error, "masked");
  scrivel::write(Level::debug, "admitted");
  scrivel::write(Level::off, "never");
  EXPECT_EQ(capture->messages(), std::vector<std::string>{"admitted"});

  // Only bits above fatal are set in this value; they are discarded, which leaves an empty mask
  // that reads back as off.
  scrivel::set_level_mask(0xFFFFFF80u);
  EXPECT_EQ(scrivel::level_mask(), 0u);
  EXPECT_EQ(scrivel::level(), Level::off);
}

TEST_F(CoreTest, ADisabledLevelIsNotEvenFormatted) {
  std::atomic<int> formatted{0};
  scrivel::set_level(Level::info);
  // The mask is checked before the arguments are formatted, so a disabled message costs no
  // formatting.
  scrivel::debug("value {}", Counted{&formatted});
  EXPECT_EQ(formatted.load(), 0);
  scrivel::info("value {}", Counted{&formatted});
  EXPECT_EQ(formatted.load(), 1);
  EXPECT_EQ(capture->messages(), std::vector<std::string>{"value 1"});
}

TEST_F(CoreTest, RecordsCarryTheCallersPlaceThreadAndTime) {
  ManualClock clock(scrivel::TimePoint(std::chrono::seconds(1700000000)));
  // Must stay directly above the logging call: the expected line is computed as the next one, and
  // anything inserted between the two breaks the check.
  const std::uint32_t line = __LINE__ + 1;
  scrivel::warning("{} + {}", 1, 2);
  std::uint64_t other_thread = 0;
  // Joined at once, so other_thread is set and the record is delivered before either is read.
  std::thread([&] {
    other_thread = scrivel::platform::thread_id();
    scrivel::write(Level::error, "from {} elsewhere");
  }).join();

  const auto records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "1 + 2");
  EXPECT_EQ(records[0].level, Level::warning);
  EXPECT_STREQ(records[0].location.file, __FILE__);
  EXPECT_EQ(records[0].location.line, line);
  EXPECT_NE(std::string(records[0].location.function).find("RecordsCarryTheCallersPlaceThreadAndTime"),
            std::string::npos);
  EXPECT_EQ(records[0].thread, scrivel::platform::thread_id());
  EXPECT_EQ(records[0].time, scrivel::TimePoint(std::chrono::seconds(1700000000)));
  EXPECT_EQ(records[0].channel, "");
  EXPECT_EQ(records[1].message, "from {} elsewhere");  // written unformatted
  EXPECT_EQ(records[1].thread, other_thread);
}

TEST_F(CoreTest, AFormatErrorStillWritesTheRecord) {
  // fmt::runtime turns off the compile-time check, which would otherwise reject both of these
  // calls.
  scrivel::info(fmt::runtime("{} and {}"), 1);
  scrivel::info(fmt::runtime("{:d}"), "text");
  const auto messages = capture->messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& [message, format] : {std::pair{messages[0], "{} and {}"}, std::pair{messages[1], "{:d}"}}) {
    // Only the opening and the end are compared, because the text between them is fmt's own error
    // message. The 2 in the next check covers the "] " before the original format string.
    EXPECT_EQ(message.rfind("[format error: ", 0), 0u) << message;
    EXPECT_EQ(message.substr(message.size() - std::string(format).size() - 2), std::string("] ") + format);
  }
}

TEST_F(CoreTest, FormattingThatLogsStopsFourLevelsDeep) {
  // Formatting depth 0 logs inner 1, and so on down to inner 3. The message that formatting depth
  // 3 tries to log is dropped, which ends the recursion after four records.
  scrivel::info("outer {}", Recursive{0});
  EXPECT_EQ(capture->messages(), (std::vector<std::string>{"inner 3", "inner 2", "inner 1", "outer 0"}));
}

TEST_F(CoreTest, SinksGetRecordsFromTheirLevelUp) {
  auto errors_only = std::make_shared<CaptureSink>(Level::error);
  scrivel::add_sink(errors_only);
  // A null sink is ignored; the records that follow would otherwise run into it.
  scrivel::add_sink(nullptr);
  for (int n = 0; n <= 6; ++n) scrivel::write(static_cast<Level>(n), scrivel::to_string(static_cast<Level>(n)));
  EXPECT_EQ(errors_only->messages(), (std::vector<std::string>{"error", "critical", "fatal"}));
  EXPECT_EQ(capture->count(), 7u);
  // Records are counted once each, not once per sink: ten deliveries here, seven records.
  EXPECT_EQ(scrivel::stats().records, 7u);
}

TEST_F(CoreTest, FailingSinksAreReportedFirstTenThenEveryTenThousandth) {
  struct Throwing : scrivel::Sink {
    void write(const scrivel::Record& record) override {
      // An int carries no message, so the reporter has to fall back on its "unknown exception"
      // text.
      if (record.level == Level::error) throw 42;
      throw std::runtime_error("disk gone");
    }
  };
  auto reporter = std::make_shared<Throwing>();
  auto after = std::make_shared<CaptureSink>();
  scrivel::init(quiet_config({reporter, after}));

  ::testing::internal::CaptureStderr();
  scrivel::write(Level::error, "first");
  // With the first write this makes 20000 failures, which reaches the second periodic report
  // exactly.
  for (int n = 1; n < 20000; ++n) scrivel::write(Level::info, "again");
  const std::string printed = ::testing::internal::GetCapturedStderr();

  std::string expected = "scrivel: unknown exception in a sink (error #1)\n";
  for (int n = 2; n <= 10; ++n) expected += "scrivel: disk gone (error #" + std::to_string(n) + ")\n";
  expected += "scrivel: disk gone (error #10000)\nscrivel: disk gone (error #20000)\n";
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(scrivel::stats().errors, 20000u);
  // A sink that throws does not keep the record from the sinks after it.
  EXPECT_EQ(after->count(), 20000u);
}

TEST_F(CoreTest, ASinkThatLogsFromWriteIsRefused) {
  // The nested message is refused rather than delivered, so the hook is not entered a second time.
  // The record being written at that moment is still kept.
  capture->on_write([](const scrivel::Record&) { scrivel::error("from inside"); });
  ::testing::internal::CaptureStderr();
  scrivel::info("outside");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "scrivel: a sink logged from inside write(); message dropped (error #1)\n");
  EXPECT_EQ(capture->messages(), std::vector<std::string>{"outside"});
}

TEST_F(CoreTest, FlushFollowsTheFlushLevelAndInterval) {
  // The default flush level, trace: every record is followed by a flush.
  scrivel::info("a");
  scrivel::info("b");
  EXPECT_EQ(capture->flushes(), 2);
  // Flushes caused by a record's level are not forced; the explicit flush below is.
  EXPECT_EQ(capture->forced_flushes(), 0);
  scrivel::flush();
  EXPECT_EQ(capture->forced_flushes(), 1);

  const scrivel::TimePoint start(std::chrono::seconds(1700000000));
  ManualClock clock(start);
  Config config = quiet_config({capture});
  config.flush_level = Level::warning;
  config.flush_interval_ms = 1000;
  scrivel::init(config);
  const int before = capture->flushes();  // the re-initialisation flushed once
  scrivel::info("held");
  // One millisecond short of the interval, so neither record reaches a flush.
  clock.advance(std::chrono::milliseconds(999));
  scrivel::info("still held");
  EXPECT_EQ(capture->flushes(), before);
  scrivel::warning("urgent");
  EXPECT_EQ(capture->flushes(), before + 1);
  // The warning's flush restarted the interval. 1998 ms have passed since the initialisation but
  // only 999 since that flush, so the next record is still held.
  clock.advance(std::chrono::milliseconds(999));
  scrivel::info("held again");
  EXPECT_EQ(capture->flushes(), before + 1);
  // The clock alone flushes nothing here; it is the next record that finds the full 1000 ms
  // elapsed.
  clock.advance(std::chrono::milliseconds(1));
  scrivel::info("a second after the warning");
  EXPECT_EQ(capture->flushes(), before + 2);
}

TEST_F(CoreTest, ShutdownStopsBackgroundWorkAndLaterRecordsFlushAtOnce) {
  Config config = quiet_config({capture});
  // Level off together with interval 0 rules out automatic flushes, so those counted below come
  // from initialisation and shutdown.
  config.flush_level = Level::off;
  config.flush_interval_ms = 0;
  scrivel::init(config);
  scrivel::info("buffered");
  const int flushes = capture->flushes();
  scrivel::shutdown();
  EXPECT_EQ(capture->stops(), 1);
  EXPECT_EQ(capture->forced_flushes(), 2);  // re-initialisation and shutdown
  EXPECT_FALSE(scrivel::detail::g_background_allowed.load());

  scrivel::info("after shutdown");
  EXPECT_EQ(capture->messages().back(), "after shutdown");
  // One flush from shutdown and one from the record written after it, although the configured
  // flush level is off. The sinks stay attached after shutdown.
  EXPECT_EQ(capture->flushes(), flushes + 2);
  EXPECT_EQ(capture->records_at_last_flush(), 2u);
}

TEST_F(CoreTest, ReinitialisingDropsAddedSinksAndResetsCounters) {
  auto added = std::make_shared<CaptureSink>();
  scrivel::add_sink(added);
  scrivel::info("both");
  auto next = std::make_shared<CaptureSink>();
  // The old sinks receive their last flush during this call and nothing afterwards.
  scrivel::init(quiet_config({next}));
  EXPECT_EQ(scrivel::stats().records, 0u);
  EXPECT_EQ(added->forced_flushes(), 1);  // flushed on the way out
  scrivel::info("only the new one");
  EXPECT_EQ(added->messages(), std::vector<std::string>{"both"});
  EXPECT_EQ(capture->messages(), std::vector<std::string>{"both"});
  EXPECT_EQ(next->messages(), std::vector<std::string>{"only the new one"});
}

TEST_F(CoreTest, EnvironmentAtExplicitInitialisation) {
  {
    ScopedEnv level("SCRIVEL_LEVEL", "debug");
    ScopedEnv config("SCRIVEL_CONFIG", "level=error");
    Config with_environment = quiet_config({capture});
    with_environment.read_environment = true;
    scrivel::init(with_environment);
    // Three sources compete: the Config says trace, SCRIVEL_CONFIG says error and SCRIVEL_LEVEL
    // says debug. The last one wins.
    EXPECT_EQ(scrivel::level_mask(), scrivel::detail::threshold_mask(Level::debug));
  }
  {
    ScopedEnv level("SCRIVEL_LEVEL", "loud");  // names no level: ignored
    ScopedEnv config("SCRIVEL_CONFIG", "level=error");
    Config with_environment = quiet_config({capture});
    with_environment.read_environment = true;
    scrivel::init(with_environment);
    EXPECT_EQ(scrivel::level_mask(), scrivel::detail::threshold_mask(Level::error));
  }
  {
    // A bad string reaches the caller and changes nothing.
    ScopedEnv config("SCRIVEL_CONFIG", "x=1");
    // A sink that nobody else holds: had this configuration taken effect, the record below would
    // not reach capture.
    Config with_environment = quiet_config({std::make_shared<CaptureSink>()});
    with_environment.read_environment = true;
    with_environment.level = Level::trace;
    EXPECT_THROW(scrivel::init(with_environment), std::invalid_argument);
  }
  scrivel::error("still here");
  EXPECT_EQ(capture->messages().back(), "still here");
  // Still the mask from the block before, not the trace requested by the rejected Config.
  EXPECT_EQ(scrivel::level_mask(), scrivel::detail::threshold_mask(Level::error));
}

TEST_F(CoreTest, ASinkThatCannotBeBuiltLeavesTheDefaultConsole) {
  scrivel::testing::ScratchFolder folder;
  // Fails each open with a read-only error and lets the other operations through, so building the
  // file sink throws inside init.
  scrivel::testing::ScopedFaults faults([](scrivel::platform::testing::Operation operation, const auto&) {
    return operation == scrivel::platform::testing::Operation::open
               ? scrivel::platform::testing::Fault{std::make_error_code(std::errc::read_only_file_system)}
               : scrivel::platform::testing::Fault{};
  });
  Config config = quiet_config({capture});
  scrivel::FileSinkConfig file;
  file.path = folder / "app.log";
  config.files.push_back(file);
  // Unlike a bad environment string, this failure comes after the old configuration is gone, so
  // the core falls back to a console instead of keeping the previous sinks.
  EXPECT_THROW(scrivel::init(config), std::system_error);

  ::testing::internal::CaptureStdout();
  scrivel::warning("on the console");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("[warning] on the console\n"), std::string::npos) << printed;
  EXPECT_EQ(capture->count(), 0u);  // the caller's sinks went with the failed configuration
}

TEST_F(CoreTest, ChannelsHaveSinksOfTheirOwn) {
  auto own = std::make_shared<CaptureSink>();
  ChannelConfig config;
  config.level = Level::info;
  // As with add_sink, a null entry is skipped.
  config.sinks = {own, nullptr};
  scrivel::Channel net = scrivel::open_channel("net", config);
  ASSERT_TRUE(net);
  EXPECT_EQ(net.name(), "net");

  net.debug("below the channel's level");
  net.info("to {}", "own sinks");
  scrivel::info("to the global sinks");
  EXPECT_EQ(own->messages(), std::vector<std::string>{"to own sinks"});
  EXPECT_EQ(own->records()[0].channel, "net");
  EXPECT_EQ(capture->messages(), std::vector<std::string>{"to the global sinks"});

  // Without sinks of its own, a propagating channel still reaches the global ones, and its records
  // keep the channel name.
  config.propagate = true;
  config.sinks = {};
  scrivel::Channel ui = scrivel::open_channel("ui", config);
  ui.warning("both");
  EXPECT_EQ(capture->messages().back(), "both");
  EXPECT_EQ(capture->records().back().channel, "ui");

  // The global mask does not apply to channels.
  scrivel::set_level(Level::off);
  net.error("channel only");
  EXPECT_EQ(own->messages().back(), "channel only");
  // Closing also frees the names; other tests here open "net" again, and a name that is open is
  // refused.
  EXPECT_TRUE(scrivel::close_channel("net"));
  EXPECT_TRUE(scrivel::close_channel("ui"));
}

TEST_F(CoreTest, ChannelNamesAreUniqueWhileOpenAndIdsNeverReused) {
  scrivel::Channel first = scrivel::open_channel("net", ChannelConfig{});
  try {
    (void)scrivel::open_channel("net", ChannelConfig{});
    FAIL() << "opened net twice";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "scrivel: channel 'net' is already open");
  }
  // Finding a channel gives a handle to the same state, not a copy of it.
  EXPECT_EQ(scrivel::find_channel("net").state(), first.state());
  EXPECT_FALSE(scrivel::find_channel("unknown"));
  EXPECT_FALSE(scrivel::close_channel("unknown"));

  EXPECT_TRUE(scrivel::close_channel("net"));
  EXPECT_FALSE(scrivel::find_channel("net"));
  EXPECT_FALSE(first.enabled(Level::fatal));  // the handle stays, admitting nothing
  first.fatal("ignored");

  scrivel::Channel second = scrivel::open_channel("net", ChannelConfig{});
  // The old handle still holds its state, so the two ids can be compared even though the name is
  // the same.
  EXPECT_GT(second.state()->id, first.state()->id);
  EXPECT_TRUE(scrivel::close_channel("net"));
}

TEST_F(CoreTest, RecordsForAClosedChannelGoNowhere) {
  auto own = std::make_shared<CaptureSink>();
  ChannelConfig config;
  config.sinks = {own};
  config.propagate = true;
  scrivel::Channel net = scrivel::open_channel("net", config);
  const auto state = net.state();
  ASSERT_TRUE(scrivel::close_channel("net"));
  EXPECT_EQ(own->forced_flushes(), 1);  // drained while closing
  // Goes past the handle and its enabled check, like a record that was admitted just before the
  // channel closed. Propagation is on, yet the global sink must not get it either.
  scrivel::detail::channel_write(*state, Level::error, "late", scrivel::SourceLocation{});
  EXPECT_EQ(own->count(), 0u);
  EXPECT_EQ(capture->count(), 0u);
}

// Lazy initialisation needs a process whose core was never initialised.
class LazyInitialisation : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary again for the child, so its core is untouched when
  // the statement runs. This fixture is separate from CoreTest because that one initialises the
  // core in SetUp.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LazyInitialisation, TheFirstMessageMakesAConsoleOnStandardOutput) {
  ScopedEnv level("SCRIVEL_LEVEL", std::nullopt);
  ScopedEnv config("SCRIVEL_CONFIG", std::nullopt);
  // A failed expectation inside the child would not reach the parent, so the result is folded into
  // the exit code. _Exit leaves without running destructors or exit handlers.
  EXPECT_EXIT(
      {
        std::atomic<int> formatted{0};
        ::testing::internal::CaptureStdout();
        scrivel::info("hello {}", 1);
        scrivel::debug("hidden {}", Counted{&formatted});
        const std::string printed = ::testing::internal::GetCapturedStdout();
        const bool ok = printed.find("] [info] hello 1\n") != std::string::npos &&
                        printed.find("hidden") == std::string::npos && formatted.load() == 0;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LazyInitialisation, KeepsAMaskSetBeforeTheFirstMessage) {
  ScopedEnv level("SCRIVEL_LEVEL", std::nullopt);
  ScopedEnv config("SCRIVEL_CONFIG", "level=debug;console=off");
  // 0x78 is warning and above. The environment's level=debug would give 0x7E, so this mask shows
  // that the earlier set_level survives lazy initialisation.
  EXPECT_EXIT(
      {
        scrivel::set_level(Level::warning);
        scrivel::warning("first");
        std::_Exit(scrivel::level_mask() == 0x78u ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LazyInitialisation, ABadEnvironmentIsReportedAndTheDefaultsUsed) {
  ScopedEnv level("SCRIVEL_LEVEL", std::nullopt);
  ScopedEnv config("SCRIVEL_CONFIG", "x=1");
  // With no caller to throw to, the same bad string that makes an explicit init throw is only
  // reported on standard error here. The message that triggered the initialisation is still
  // printed by the default console.
  EXPECT_EXIT(
      {
        ::testing::internal::CaptureStdout();
        scrivel::error("delivered");
        const std::string printed = ::testing::internal::GetCapturedStdout();
        std::_Exit(printed.find("[error] delivered\n") != std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "scrivel: default configuration failed: scrivel config: unknown key 'x' \\(error #1\\)");
}

}  // namespace
