/*
 * Starts real programs, mostly /bin/sh and /bin/sleep, and checks how they are started, watched
 * and ended. RunProcess blocks until the program ends or a stop flag is raised, while ChildProcess
 * holds a running child that must be stopped before it can start another. Tests about
 * grandchildren pass process ids through files and make this process the reaper of orphans, so
 * that the way a grandchild ended can be read here. Waits on other processes poll with a time
 * limit, so a failure shows as a failed check and not as a hang.
 */
#include "net/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "net/machine_facts.h"
#include "scratch_folder.h"

namespace router::net {
namespace {

using namespace std::chrono_literals;
using test::ReadText;
using test::ScratchFolder;
using test::WriteText;

// Makes this test process the reaper of its orphaned descendants, so that a
// grandchild whose parent died can be waited for here and its end read.
struct OrphanReaper {
  // With this set, Linux hands orphaned descendants to this process instead of to init, and only
  // then can waitpid see them. It has to be in force before the parent of the grandchild dies.
  OrphanReaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  // Handed back so that later tests in the same process do not collect orphans they never wait
  // for.
  ~OrphanReaper() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The wait status of a process once it has ended and come to this process,
// or nothing when that did not happen within the limit.
std::optional<int> AwaitEnd(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    // WNOHANG makes the call return at once. It gives 0 while the process runs and -1 while it is
    // not yet a child of this process, as before an orphan is handed over, so both cases simply
    // poll again. Success also reaps the process, so a status can be read only once.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// Waits for a file another process publishes; its text, empty on time-out.
std::string AwaitFile(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return ReadText(path);
}

bool AwaitChildEnd(const ChildProcess& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (child.Running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Asked again after the loop, so a child that ends just at the deadline still counts as ended.
  return !child.Running();
}

TEST(CommandLineTest, QuotesEveryPartSoTheSystemSplitterGetsItBack) {
  struct Case {
    std::string argument;
    std::string written;
  };
  // Backslashes are doubled only where a quote follows them, as Windows splits command lines. In
  // `a\\"b` the two backslashes become four and a fifth escapes the quote. A trailing backslash is
  // doubled because the closing quote comes next, while the one in `a\b` stays single. An empty
  // argument needs its quotes, or it would vanish.
  const Case cases[] = {
      {"a b", R"("a b")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(C:\dir\)", R"("C:\dir\\")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(a\b)", R"("a\b")"},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandLine("p", {c.argument}), "\"p\" " + c.written) << c.argument;
  }
  EXPECT_EQ(CommandLine("/opt/my tools/run", {}), R"("/opt/my tools/run")");
  EXPECT_EQ(CommandLine("/opt/my tools/run", {"x", ""}), R"("/opt/my tools/run" "x" "")");
}

TEST(RunProcessTest, GivesTheExitCodeOrTheSignalOrNotStarted) {
  struct Case {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::int32_t code;
  };
  // An ordinary exit gives its own code, and death by a signal gives 128 plus the signal number,
  // so SIGKILL, 9 on Linux, gives 137. `$$` is the shell's own id, so the shell itself dies by the
  // signal.
  const Case cases[] = {
      {"/bin/sh", {"-c", "exit 5"}, 5},
      {"/bin/sh", {"-c", "exit 0"}, 0},
      {"/bin/sh", {"-c", "kill -KILL $$"}, 128 + SIGKILL},
      {"/bin/sh", {"-c", "kill -TERM $$"}, 128 + SIGTERM},
      {"/no/such/program", {}, kNotStarted},
      {"/etc", {}, kNotStarted},  // not executable
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunProcess(c.program, c.arguments), c.code) << CommandLine(c.program, c.arguments);
  }
}

TEST(RunProcessTest, PassesArgumentsAndEnvironmentWithoutAShell) {
  // Shell syntax in an argument arrives as it was written.
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", R"(test "$1" = 'a b;$(exit 3)*')", "sh", "a b;$(exit 3)*"}), 0);
  // After `-c` and the script, `sh` fills `$0` and the next argument `$1`, which carries the
  // expected PATH. The script exits with 0 only if one variable was added, HOME was replaced and
  // PATH was inherited unchanged, so the given variables are laid over the environment and do not
  // replace it.
  const std::string kept = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", R"(test "$QUORVEL_TEST_ADDED" = 'x=1' && test "$HOME" = /replaced && test "$PATH" = "$1")", "sh", kept},
                       {}, nullptr, {{"QUORVEL_TEST_ADDED", "x=1"}, {"HOME", "/replaced"}}),
            0);
}

TEST(RunProcessTest, TheChildInheritsNoOtherDescriptor) {
  const int open_here = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // Numbers 0 to 2 are the standard streams, which a child has in any case, so a lower number
  // would make the probe meaningless.
  ASSERT_GE(open_here, 3);
  // /proc/self/fd lists the descriptors of the process that looks, here the shell, so an exit code
  // of 0 means this number is not open there.
  const std::string probe = "test ! -e /proc/self/fd/" + std::to_string(open_here);
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", probe}), 0);
  ::close(open_here);
}

TEST(RunProcessTest, AppendsOutputToTheLogAndRunsWithoutAnUnusableOne) {
  ScratchFolder scratch;
  const std::filesystem::path existing = scratch.path / "existing.log";
  const std::filesystem::path missing = scratch.path / "missing.log";
  WriteText(existing, "earlier\n");
  // Writes to both streams and ends with a distinct code, so one run shows that both streams reach
  // the log and that logging leaves the exit code alone.
  const std::vector<std::string> speak = {"-c", "echo out; echo err >&2; exit 3"};
  EXPECT_EQ(RunProcess("/bin/sh", speak, existing, nullptr), 3);
  EXPECT_EQ(RunProcess("/bin/sh", speak, missing, nullptr), 3);
  // The earlier line is still there, so the log is opened for appending and not truncated.
  EXPECT_EQ(ReadText(existing), "earlier\nout\nerr\n");
  EXPECT_EQ(ReadText(missing), "out\nerr\n");
  // A log in a folder that does not exist cannot be opened; the program runs all the same.
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", "exit 4"}, scratch.path / "no" / "such.log", nullptr), 4);
}

TEST(RunProcessTest, TheStopFlagEndsTheProgramAndItsGroup) {
  ScratchFolder scratch;
  const std::filesystem::path pid_file = scratch.path / "grandchild.pid";
  OrphanReaper reaper;
  std::atomic<bool> stop{false};
  // RunProcess blocks this thread, so the flag has to come from another one. It waits for the pid
  // file first, so that the grandchild exists when the stop arrives. If the file never appears,
  // the flag is raised after 20 seconds all the same and the test cannot hang.
  std::thread stopper([&] {
    (void)AwaitFile(pid_file, 20s);
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  // `$!` is the id of the background sleep, and `wait` keeps the shell alive beside it. The group
  // therefore has two members, and killing only the shell would leave the sleep running.
  const std::string script = "sleep 60 & echo $! > '" + pid_file.string() + "'; wait";
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", script}, {}, &stop), kStoppedByFlag);
  stopper.join();
  // Far sooner than the program's own end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  const std::optional<int> status = AwaitEnd(std::stoi(ReadText(pid_file)), 10s);
  ASSERT_TRUE(status.has_value()) << "the program's own child survived the stop";
  // A sleep that ran to its end would exit normally, so SIGKILL as the cause of death shows that
  // the stop reached the grandchild.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

TEST(ProcessStartTest, AFailingStartIsReportedByBothForms) {
  // The fault applies to RunProcess and to ChildProcess::Start alike, so the path for a failed
  // start can be tested with a program that exists.
  SetProcessStartFaultForTesting(EAGAIN);
  EXPECT_EQ(RunProcess("/bin/true", {}), kNotStarted);
  ChildProcess child;
  std::string error;
  EXPECT_FALSE(child.Start("/bin/true", {}, {}, &error));
  // Cleared before the real starts below, which would otherwise fail with the same error.
  SetProcessStartFaultForTesting(0);
  EXPECT_EQ(error, "could not start /bin/true (error " + std::to_string(EAGAIN) + ")");
  EXPECT_EQ(child.pid, 0);

  EXPECT_FALSE(child.Start("/no/such/program", {}, {}, &error));
  EXPECT_EQ(error, "could not start /no/such/program (error " + std::to_string(ENOENT) + ")");
  // The same object starts a program after two failures, so a failed start leaves it empty and
  // usable.
  EXPECT_TRUE(child.Start("/bin/true", {}, {}, &error)) << error;
  child.Stop(3000);
}

TEST(ChildProcessTest, ASecondStartFailsAndLeavesTheFirstChildRunning) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start("/bin/sleep", {"60"}, {}, &error)) << error;
  const std::int64_t first = child.pid;
  EXPECT_TRUE(child.Running());
  // The refused start must not touch the object: losing the first pid would leave a running sleep
  // that nobody stops or reaps.
  EXPECT_FALSE(child.Start("/bin/true", {}, {}, &error));
  EXPECT_EQ(error, "already started");
  EXPECT_EQ(child.pid, first);
  EXPECT_TRUE(child.Running());
  EXPECT_TRUE(ProcessAlive(first));

  child.Stop(3000);
  EXPECT_EQ(child.pid, 0);
  EXPECT_EQ(child.process, -1);
  // Stop resets the fields, so the object's own answer says nothing about the process. That is why
  // the saved id is checked separately on the next line.
  EXPECT_FALSE(child.Running());
  EXPECT_FALSE(ProcessAlive(first));  // killed and reaped
  child.Stop(3000);                   // nothing held: nothing to do
}

TEST(ChildProcessTest, AChildThatEndedIsHeldUntilStopped) {
  ScratchFolder scratch;
  const std::filesystem::path log = scratch.path / "child.log";
  ChildProcess child;
  std::string error;
  // `read` fails at once and prints `no-input`, which shows that the child's standard input gives
  // end of file and not this process's input.
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", "echo out; echo err >&2; read line || echo no-input"}, log, &error))
      << error;
  ASSERT_TRUE(AwaitChildEnd(child, 20s));
  // Running() turns false when the child ends, but the pid stays until Stop, so a false Running()
  // does not mean the object is free for another Start.
  EXPECT_NE(child.pid, 0);
  EXPECT_EQ(ReadText(log), "out\nerr\nno-input\n");
  child.Stop(-1);
  EXPECT_EQ(child.pid, 0);
  ASSERT_TRUE(child.Start("/bin/true", {}, {}, &error)) << error;  // empty again, so it can start anew
}

TEST(ChildProcessTest, StopKillsTheChildsWholeGroup) {
  ScratchFolder scratch;
  const std::filesystem::path pid_file = scratch.path / "grandchild.pid";
  OrphanReaper reaper;
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait"}, {}, &error))
      << error;
  const std::string grandchild = AwaitFile(pid_file, 20s);
  // std::stoi throws on an empty text, so a time-out has to end the test here.
  ASSERT_FALSE(grandchild.empty());
  child.Stop(3000);
  const std::optional<int> status = AwaitEnd(std::stoi(grandchild), 10s);
  ASSERT_TRUE(status.has_value()) << "the child's own child survived Stop";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

TEST(ChildProcessTest, DestroyingTheOwnerEndsTheChild) {
  std::int64_t pid = 0;
  {
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start("/bin/sleep", {"60"}, {}, &error)) << error;
    // Saved outside the block, because the object is gone when the check below needs the id.
    pid = child.pid;
  }
  EXPECT_FALSE(ProcessAlive(pid));
}

// Run only by ChildDiesWhenItsParentIsKilled, in a process of its own: the
// parent that starts a child, reports its id and waits to be killed.
TEST(ChildProcessParentRole, DISABLED_StartsASleeperAndWaits) {
  const char* report = std::getenv("QUORVEL_TEST_PARENT_REPORT");
  // Keeps the test harmless when someone runs all disabled tests by hand: without the variable
  // there is nobody to report to.
  if (report == nullptr) GTEST_SKIP() << "started only by ChildDiesWhenItsParentIsKilled";
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start("/bin/sleep", {"60"}, {}, &error)) << error;
  // A rename within one folder is atomic, so the waiting test sees either no report or the whole
  // id, never a half-written number.
  const std::filesystem::path partial = std::string(report) + ".partial";
  WriteText(partial, std::to_string(child.pid));
  std::filesystem::rename(partial, report);
  // Keeps `child` in scope, so its destructor does not end the sleeper before this process is
  // killed. The limit lets the process end by itself if the kill never comes.
  std::this_thread::sleep_for(60s);
}

TEST(ChildProcessTest, ChildDiesWhenItsParentIsKilled) {
  ScratchFolder scratch;
  const std::filesystem::path report = scratch.path / "child.pid";
  OrphanReaper reaper;
  ChildProcess parent;
  std::string error;
  // The test program starts itself with a filter that selects only the parent role, and the report
  // path travels in the environment. This gives a real parent process that can be killed without
  // ending the test run.
  ASSERT_TRUE(parent.Start(ExecutablePath(),
                           {"--gtest_filter=ChildProcessParentRole.DISABLED_StartsASleeperAndWaits",
                            "--gtest_also_run_disabled_tests"},
                           scratch.path / "parent.log", &error, {{"QUORVEL_TEST_PARENT_REPORT", report.string()}}))
      << error;
  const std::string child_text = AwaitFile(report, 60s);
  ASSERT_FALSE(child_text.empty()) << ReadText(scratch.path / "parent.log");
  const pid_t child = std::stoi(child_text);
  ASSERT_TRUE(ProcessAlive(child));

  // SIGKILL lets no destructor run in the parent, so the sleeper's end cannot come from
  // ~ChildProcess there. Calling Stop here instead would test the group kill and not this case.
  ASSERT_EQ(::kill(static_cast<pid_t>(parent.pid), SIGKILL), 0);
  const std::optional<int> status = AwaitEnd(child, 10s);
  ASSERT_TRUE(status.has_value()) << "the child outlived its killed parent";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  // The killed parent is still held by this object, and Stop releases it.
  parent.Stop(3000);
}

TEST(ChildProcessTest, StartsFromManyThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kStartsEach = 3;
  std::atomic<int> ended_cleanly{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kStartsEach; ++i) {
        ChildProcess child;
        std::string error;
        // A failed start is not reported from the thread. It leaves the counter short, and the
        // final comparison of 4 times 3, or 12, clean ends fails.
        if (!child.Start("/bin/sh", {"-c", "exit 0"}, {}, &error)) continue;
        if (AwaitChildEnd(child, 20s)) ++ended_cleanly;
        child.Stop(3000);
      }
    });
  }
  // All threads must be joined before the counter is read, since they also refer to it by
  // reference.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ended_cleanly.load(), kThreads * kStartsEach);
}

TEST(ProcessAliveTest, KnowsLivingAndMissingProcesses) {
  EXPECT_TRUE(ProcessAlive(CurrentProcessId()));
  EXPECT_EQ(CurrentProcessId(), static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(ProcessAlive(1));  // another user's process counts
  // Ids that would name process groups or nothing at all.
  for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) {
    // For kill(), 0 means the caller's own group and -1 every process it may signal, so passing
    // these on would wrongly report a living process. 1 << 40 does not fit a 32-bit pid_t, and its
    // low 32 bits are 0, so a plain narrowing would turn it into the group case.
    EXPECT_FALSE(ProcessAlive(id)) << id;
  }
}

}  // namespace
}  // namespace router::net
