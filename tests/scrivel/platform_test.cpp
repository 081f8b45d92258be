/*
 * The platform layer is exercised against the real system: files in a scratch folder, a pipe, a
 * pseudo-terminal, threads, environment variables and the clock. Where the system cannot be made
 * to fail on demand, a fault hook is asked before each operation and decides whether it fails and
 * with what error. Hooks, environment changes and the manual clock are held by scoped objects, so
 * the order of blocks matters: a check placed after a block expects the real behaviour again.
 */
#include "scrivel/platform.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "capture_sink.h"
#include "scratch_folder.h"

namespace {

using scrivel::platform::Console;
using scrivel::platform::File;
using scrivel::platform::testing::Fault;
using scrivel::platform::testing::Operation;
using scrivel::testing::read_file;
using scrivel::testing::ScopedEnv;
using scrivel::testing::ScopedFaults;
using scrivel::testing::ScratchFolder;
using scrivel::testing::write_file;

// Reads until end of file or an error. On a pipe the end comes only once every write end is
// closed, so a caller that keeps one open would block here forever.
std::string read_all(int descriptor) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(descriptor, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(PlatformFile, AppendsReadsSizesAndTruncates) {
  ScratchFolder folder;
  const auto path = folder / "app.log";
  File file;
  file.open(path, File::Mode::append, false);  // created when missing
  ASSERT_TRUE(file.is_open());
  file.write("hello ", 6);
  file.write("world", 5);
  EXPECT_EQ(file.size(), 11u);

  char buffer[16] = {};
  // Asks for 16 bytes with only 5 left after offset 6. A short count marks the end of the file,
  // and an offset at or past the end gives 0, not an error.
  EXPECT_EQ(file.read_at(6, buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file.read_at(11, buffer, sizeof buffer), 0u);
  EXPECT_EQ(file.read_at(1u << 20, buffer, sizeof buffer), 0u);

  // Writes continue at the cut, not at the old end.
  file.truncate(5);
  // The cut leaves "hello", so the next byte lands at offset 5.
  file.write("!", 1);
  EXPECT_EQ(read_file(path), "hello!");

  // Reopening appends; the truncate flag empties.
  File again;
  // The first handle is still open, so the two share the file and the new one must start at its
  // end.
  again.open(path, File::Mode::append, false);
  again.write("?", 1);
  EXPECT_EQ(read_file(path), "hello!?");
  // Opens over a File that is already open, which has to replace the old handle.
  again.open(path, File::Mode::append, true);
  EXPECT_EQ(again.size(), 0u);
}

TEST(PlatformFile, MovingLeavesTheSourceEmptyAndClosesTheTarget) {
  ScratchFolder folder;
  File first;
  first.open(folder / "a.log", File::Mode::append, false);
  File second(std::move(first));
  // Looking at the moved-from object is intended: it must report closed, or two objects would own
  // one descriptor.
  EXPECT_FALSE(first.is_open());
  ASSERT_TRUE(second.is_open());

  File third;
  third.open(folder / "b.log", File::Mode::append, false);
  // The target already holds b.log. After the assignment its writes must reach a.log, and b.log
  // stays empty.
  third = std::move(second);
  EXPECT_FALSE(second.is_open());
  third.write("x", 1);
  EXPECT_EQ(read_file(folder / "a.log"), "x");
  EXPECT_EQ(read_file(folder / "b.log"), "");
}

TEST(PlatformFile, FailuresCarryTheSystemErrorAndTheirText) {
  ScratchFolder folder;
  const auto missing = folder / "missing.log";
  File reader;
  try {
    reader.open(missing, File::Mode::read, false);
    FAIL() << "opening a missing file for reading succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    // Searches for the text instead of comparing it whole, since std::system_error may add the
    // system's own wording.
    EXPECT_NE(std::string(e.what()).find("cannot open '" + missing.string() + "'"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(reader.is_open());

  // Operations on a file opened for reading fail with the system's reason.
  write_file(missing, "abc");
  // Reuses the object whose open just failed, so a failed open must leave it fit for another try.
  reader.open(missing, File::Mode::read, false);
  try {
    reader.write("x", 1);
    FAIL() << "writing a read-only file succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::bad_file_descriptor);
    EXPECT_NE(std::string(e.what()).find("log write failed"), std::string::npos) << e.what();
  }
}

// Each case fails one operation and lets the others through, then checks that the error code and
// the operation's own message both arrive in the exception.
TEST(PlatformSeams, InjectedFaultsFailEachFileOperation) {
  ScratchFolder folder;
  const auto path = folder / "app.log";
  File file;
  file.open(path, File::Mode::append, false);

  struct Case {
    Operation operation;
    std::function<void()> call;
    const char* text;
  };
  char buffer[4];
  const Case cases[] = {
      {Operation::open, [&] { File other; other.open(path, File::Mode::append, false); }, "cannot open '"},
      {Operation::write, [&] { file.write("abc", 3); }, "log write failed"},
      {Operation::read, [&] { (void)file.read_at(0, buffer, sizeof buffer); }, "log read failed"},
      {Operation::size, [&] { (void)file.size(); }, "cannot stat log"},
      {Operation::truncate, [&] { file.truncate(0); }, "cannot truncate log"},
  };
  for (const Case& c : cases) {
    // Lives for one round of the loop, so the write after the loop runs without faults. The hook
    // also checks that each operation passes on the path the file was opened with, even those that
    // work on the handle alone.
    ScopedFaults faults([&](Operation operation, const std::filesystem::path& at) {
      EXPECT_EQ(at, path);
      return operation == c.operation ? Fault{std::make_error_code(std::errc::no_space_on_device)} : Fault{};
    });
    try {
      c.call();
      // Does not end the test, so the remaining cases still run.
      ADD_FAILURE() << c.text << ": no failure";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::no_space_on_device) << c.text;
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
  // Nothing was written by the failing write, and the file still works.
  file.write("ok", 2);
  // Had the failing write landed, "abc" would stand before "ok".
  EXPECT_EQ(read_file(path), "ok");
}

// The second member of Fault is the number of bytes written before the error: with 3, "abcdef"
// leaves "abc" on disk and the call still throws.
TEST(PlatformSeams, AFailingWriteCanLandPartOfItsBytesFirst) {
  ScratchFolder folder;
  const auto path = folder / "app.log";
  File file;
  file.open(path, File::Mode::append, false);
  ScopedFaults faults([](Operation operation, const std::filesystem::path&) {
    return operation == Operation::write ? Fault{std::make_error_code(std::errc::io_error), 3} : Fault{};
  });
  EXPECT_THROW(file.write("abcdef", 6), std::system_error);
  EXPECT_EQ(read_file(path), "abc");
}

TEST(PlatformRename, ReplacesAnExistingTarget) {
  ScratchFolder folder;
  write_file(folder / "from.log", "new");
  write_file(folder / "to.log", "old");
  // The result is an error code that converts to false on success; failures are returned, not
  // thrown.
  EXPECT_FALSE(scrivel::platform::rename_file(folder / "from.log", folder / "to.log"));
  EXPECT_EQ(read_file(folder / "to.log"), "new");
  EXPECT_FALSE(std::filesystem::exists(folder / "from.log"));

  const auto missing = scrivel::platform::rename_file(folder / "none.log", folder / "to.log");
  EXPECT_EQ(missing, std::errc::no_such_file_or_directory);
}

TEST(PlatformRename, RetriesOnlyABusyTargetTenTimes) {
  ScratchFolder folder;
  write_file(folder / "from.log", "x");
  struct Case {
    std::errc error;
    int failures;  // attempts that fail before the rename may go through
    int attempts;
    bool succeeds;
  };
  // A target that stays busy is tried 10 times and then given up. One that is busy 3 times
  // succeeds on attempt 4. Any other error, here a denied permission, ends after the first
  // attempt.
  const Case cases[] = {
      {std::errc::device_or_resource_busy, 100, 10, false},
      {std::errc::device_or_resource_busy, 3, 4, true},
      {std::errc::permission_denied, 100, 1, false},
  };
  for (const Case& c : cases) {
    std::atomic<int> attempts{0};
    ScopedFaults faults([&](Operation operation, const std::filesystem::path&) {
      if (operation != Operation::rename) return Fault{};
      // Counts the successful attempt too: with 3 failures the fourth call finds 4 <= 3 false and
      // lets the rename through.
      return ++attempts <= c.failures ? Fault{std::make_error_code(c.error)} : Fault{};
    });
    const auto result = scrivel::platform::rename_file(folder / "from.log", folder / "to.log");
    EXPECT_EQ(attempts.load(), c.attempts) << static_cast<int>(c.error);
    if (c.succeeds) {
      EXPECT_FALSE(result);
      // Puts the file back, because the next case needs its source again.
      std::filesystem::rename(folder / "to.log", folder / "from.log");
    } else {
      EXPECT_EQ(result, c.error);
    }
  }
}

TEST(PlatformConsole, APipeGetsTheBytesUnchangedAndIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const Console console = Console::on_descriptor(fds[1]);
  EXPECT_EQ(console.handle(), fds[1]);
  EXPECT_FALSE(console.is_console());
  EXPECT_FALSE(console.ansi());
  // Non-ASCII bytes and an escape sequence must arrive as they are, even though ansi() is false:
  // the console does not filter what it is given.
  console.write("gr\xc3\xbc\xc3\x9f \x1b[0m\n");
  console.write("");
  ::close(fds[1]);
  // Works only because the write end was closed just before; otherwise read_all would not see the
  // end.
  EXPECT_EQ(read_all(fds[0]), "gr\xc3\xbc\xc3\x9f \x1b[0m\n");
  ::close(fds[0]);

  // A stream the process does not have: every write is dropped.
  const Console closed = Console::on_descriptor(fds[1]);
  // The number in fds[1] now names a closed descriptor, which is recognised when the Console is
  // made and replaced by -1.
  EXPECT_EQ(closed.handle(), -1);
  closed.write("nothing");
}

TEST(PlatformConsole, ATerminalUnderstandsAnsiUnlessTermIsDumb) {
  int master = -1;
  int slave = -1;
  // The slave side of a pseudo-terminal counts as a terminal, so the test does not depend on how
  // it was started.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    ScopedEnv term("TERM", "xterm-256color");
    // A new Console in each block, made after TERM is set, so an answer worked out at construction
    // is tested as well.
    const Console console = Console::on_descriptor(slave);
    EXPECT_TRUE(console.is_console());
    EXPECT_TRUE(console.ansi());
  }
  {
    ScopedEnv term("TERM", "dumb");
    const Console console = Console::on_descriptor(slave);
    EXPECT_TRUE(console.is_console());
    EXPECT_FALSE(console.ansi());
  }
  ::close(slave);
  ::close(master);
}

TEST(PlatformThread, IdsAreTheSystemsAndDifferBetweenThreads) {
  const std::uint64_t here = scrivel::platform::thread_id();
  EXPECT_EQ(here, static_cast<std::uint64_t>(::gettid()));
  EXPECT_EQ(scrivel::platform::thread_id(), here);
  std::uint64_t there = 0;
  // The join comes before the value is read, so there is no race on it.
  std::thread([&] { there = scrivel::platform::thread_id(); }).join();
  EXPECT_NE(there, 0u);
  EXPECT_NE(there, here);
}

TEST(PlatformCalendar, ConvertsTimesAroundTheEpoch) {
  const std::tm before = scrivel::platform::utc_time(-1);
  // std::tm counts years from 1900 and months from 0, so 69 and 11 mean December 1969, one second
  // before the epoch.
  EXPECT_EQ(before.tm_year, 69);
  EXPECT_EQ(before.tm_mon, 11);
  EXPECT_EQ(before.tm_mday, 31);
  EXPECT_EQ(before.tm_hour, 23);
  EXPECT_EQ(before.tm_min, 59);
  EXPECT_EQ(before.tm_sec, 59);

  {
    ScopedEnv zone("TZ", "UTC-5:30");  // POSIX sign: five and a half hours east
    ::tzset();
    // The C library keeps the zone it last read, hence a tzset after setting TZ and another once
    // the block has ended.
    const std::tm local = scrivel::platform::local_time(0);
    EXPECT_EQ(local.tm_hour, 5);
    EXPECT_EQ(local.tm_min, 30);
  }
  ::tzset();

  // A year no std::tm holds converts to zeros rather than garbage.
  const std::tm far = scrivel::platform::utc_time(INT64_MAX);
  EXPECT_EQ(far.tm_year, 0);
  // No real date has day 0, so a caller can tell this result from a converted time.
  EXPECT_EQ(far.tm_mday, 0);
}

TEST(PlatformEnvironment, TellsUnsetFromEmpty) {
  {
    ScopedEnv unset("SCRIVEL_TEST_VARIABLE", std::nullopt);
    EXPECT_FALSE(scrivel::platform::getenv("SCRIVEL_TEST_VARIABLE").has_value());
  }
  {
    ScopedEnv empty("SCRIVEL_TEST_VARIABLE", "");
    // An unset variable would give an empty optional, which does not equal an empty string.
    EXPECT_EQ(scrivel::platform::getenv("SCRIVEL_TEST_VARIABLE"), std::string());
  }
  ScopedEnv set("SCRIVEL_TEST_VARIABLE", "a=b");
  EXPECT_EQ(scrivel::platform::getenv("SCRIVEL_TEST_VARIABLE"), std::string("a=b"));
}

TEST(PlatformSeams, TheClockCanBeSetAndRestored) {
  const scrivel::TimePoint fixed{std::chrono::nanoseconds(-1)};
  {
    scrivel::testing::ManualClock clock(fixed);
    EXPECT_EQ(scrivel::platform::now(), fixed);
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(scrivel::platform::now(), fixed + std::chrono::seconds(2));
  }
  // 50 years of 365 days after the epoch falls in late 2019. The manual clock stood about two
  // seconds after the epoch, so this fails if it is still in place.
  EXPECT_GT(scrivel::platform::now().time_since_epoch(), std::chrono::hours(24 * 365 * 50));
}

}  // namespace
