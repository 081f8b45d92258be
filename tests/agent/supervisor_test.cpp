// The restart policy on its own, and the supervisor's loop over real
// worker processes (shell scripts) on the test's clock.

#include "agent/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "agent/update_install.h"
#include "agent_test_support.h"

namespace router::agent {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Checks how a worker's exit becomes a stop, a restart, an install or a roll-back. The state tests
// hand exit codes and times straight to OnExit, counted from kStart. The Supervise tests run the
// whole loop on a WorkerRun: a shell script or a run_worker hook plays the worker, while FakeTime
// supplies the clock, swallows the waits and keeps the log. Afterwards they compare the returned
// code, the waits, the log lines and the files left on disk. Supervise blocks until the run ends,
// so scripts, staged updates and stop conditions are set up before the call, and the interrupt
// test sends its signals from a second thread.
constexpr std::int64_t kStart = 1700000000000;

TEST(SupervisorStateTest, ExitCodesThatStopOrWaitWithoutCountingAsCrashes) {
  struct Case {
    std::int32_t code;
    bool update_ready;
    SupervisorAction action;
    std::int64_t delay_ms;
    std::string reason;
  };
  // Code 75 stands here twice because its outcome hangs on update_ready: install at once when
  // true, restart after 2 s when false.
  const std::vector<Case> cases = {
      {0, true, SupervisorAction::Stop, 0, "it stopped on purpose (drained or told to stop)"},
      {2, false, SupervisorAction::Stop, 0, "it cannot run as configured"},
      {3, false, SupervisorAction::Stop, 0, "it cannot run as configured"},
      {4, true, SupervisorAction::Stop, 0, "it cannot run as configured"},
      {5, true, SupervisorAction::Restart, 60000, "the server requires a newer worker; trying again in 60 s"},
      {75, false, SupervisorAction::Restart, 2000,
       "it asked for an update that is not there; starting the current program in 2 s"},
      {75, true, SupervisorAction::Install, 0, "it downloaded an update"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SupervisorState state;
    // Two crashes before: none of these codes adds a third or resets the
    // back-off, except an install.
    (void)state.OnExit(1, kStart, false, true);
    (void)state.OnExit(1, kStart + 1, false, true);
    // This exit falls 2 ms after the first crash and a kept program is available, so a code
    // wrongly counted as a crash would be the third in the window and come back as RollBack.
    const SupervisorDecision decision = state.OnExit(c.code, kStart + 2, c.update_ready, true);
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.delay_ms, c.delay_ms);
    EXPECT_EQ(decision.reason, c.reason);
    const bool installed = c.action == SupervisorAction::Install;
    // The two crashes set the delay to 2000 and then 4000, and both stay recorded for the next
    // crash. An install clears the list and the delay, so the new program starts with a clean
    // record.
    EXPECT_EQ(state.crash_times_ms.size(), installed ? 0u : 2u);
    EXPECT_EQ(state.delay_ms, installed ? 0 : 4000);
  }
}

// Three different failures count alike: a plain exit code, 137 for a death by signal and -1 for a
// worker that did not start. The last argument passed here says whether a kept program exists to
// roll back to.
TEST(SupervisorStateTest, CrashesBackOffAndTheThirdInTheWindowRollsBackOnlyWithAKeptProgram) {
  SupervisorState with_previous;
  EXPECT_EQ(with_previous.OnExit(1, kStart, false, true).delay_ms, 2000);
  EXPECT_EQ(with_previous.OnExit(137, kStart + 300000, false, true).delay_ms, 4000);
  // Exactly the window's length after the first still counts.
  const SupervisorDecision third = with_previous.OnExit(-1, kStart + 600000, false, true);
  EXPECT_EQ(third.action, SupervisorAction::RollBack);
  EXPECT_EQ(third.delay_ms, 0);
  EXPECT_EQ(third.reason, "3 crashes within the window; rolling back");
  // The crashes at 300000 and 600000 are still within the window here, so without the reset on
  // roll-back this one would roll back again instead of waiting 2000 ms.
  EXPECT_EQ(with_previous.OnExit(1, kStart + 600001, false, true).delay_ms, 2000);  // started over

  SupervisorState without;
  std::vector<std::int64_t> delays;
  for (int crash = 0; crash < 8; ++crash) {
    // With no kept program, the third and later crashes in the window still restart, here eight of
    // them within 8 ms.
    const SupervisorDecision decision = without.OnExit(-1073741819, kStart + crash, false, false);
    EXPECT_EQ(decision.action, SupervisorAction::Restart);
    delays.push_back(decision.delay_ms);
  }
  // Each delay doubles the one before up to a cap of 60000: after 32000 the double would be 64000,
  // so the sixth and later ones stay at 60000.
  EXPECT_EQ(delays, (std::vector<std::int64_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  // The ninth crash has another code but the same capped delay, and its reason mentions no
  // roll-back because none is possible.
  EXPECT_EQ(without.OnExit(6, kStart + 9, false, false).reason, "restarting in 60 s");

  // Crashes further apart than the window never roll back; the delay
  // keeps doubling after short runs and starts over after one that ran a
  // minute or more.
  struct Case {
    std::int64_t ran_ms;  // each run before its crash
    std::vector<std::int64_t> delays;
  };
  // 59999 and 60000 pin the boundary: a run one millisecond short of a minute keeps the doubling
  // going, while a full minute brings the delay back to 2000 at each crash.
  for (const Case& c : {Case{1000, {2000, 4000, 8000, 16000, 32000, 60000, 60000}},
                        Case{59999, {2000, 4000, 8000, 16000, 32000, 60000, 60000}},
                        Case{60000, {2000, 2000, 2000, 2000, 2000, 2000, 2000}}}) {
    SCOPED_TRACE(c.ran_ms);
    SupervisorState apart;
    std::vector<std::int64_t> delays;
    for (int crash = 0; crash < 7; ++crash) {
      // Crashes are 600001 ms apart, one more than the window, so the previous crash has already
      // dropped out when the next arrives. A kept program is offered each time, so a wrong count
      // would show up as RollBack.
      const SupervisorDecision decision = apart.OnExit(1, kStart + crash * 600001LL, false, true, c.ran_ms);
      EXPECT_EQ(decision.action, SupervisorAction::Restart);
      delays.push_back(decision.delay_ms);
    }
    EXPECT_EQ(delays, c.delays);
  }
  // A run that ran well does not make up for the crashes in the window.
  SupervisorState healthy;
  // The crashes fall at 0, 300000 and 600000. Each long run resets the delay to 2000, yet the
  // third crash still finds the other two in the window and rolls back: the delay and the crash
  // count are reset by different rules.
  EXPECT_EQ(healthy.OnExit(1, kStart, false, true, 300000).delay_ms, 2000);
  EXPECT_EQ(healthy.OnExit(1, kStart + 300000, false, true, 300000).delay_ms, 2000);
  EXPECT_EQ(healthy.OnExit(1, kStart + 600000, false, true, 300000).action, SupervisorAction::RollBack);
}

// One supervised program with its own folders, key and clock, so no counts or staged files carry
// over between cases. The constructor makes the folders but no program; a test writes a script to
// arguments.exe first, unless it wants the start to fail or replaces run_worker.
struct WorkerRun {
  ScratchFolder scratch;
  TestKey key = ReadTestKey();
  FakeTime time;
  AgentArguments arguments;

  WorkerRun() {
    arguments.exe = scratch.path / "bin" / "quorvel_cli";
    arguments.state_dir = scratch.path / "state";
    arguments.worker_arguments = {"--server", "discover"};
    fs::create_directories(arguments.exe.parent_path());
    fs::create_directories(arguments.state_dir);
  }
  // Passes the stop flag and no interrupt counter. A test that needs other hooks or the counter
  // calls agent::Supervise itself.
  int Supervise(const fs::path& output = {}) {
    return agent::Supervise(arguments, time.Log(), output, SupervisorStop{&time.stop, nullptr}, time.Hooks(key));
  }
  // Reads the counter that a WriteCodedWorker script keeps beside itself, so it works for that
  // kind of worker and after at least one run.
  int Runs() const { return std::stoi(ReadText(arguments.exe.parent_path() / "runs")); }
};

TEST(SuperviseTest, CodesThatStopEndTheRunWithThatCode) {
  for (const int code : {0, 2, 3, 4}) {
    SCOPED_TRACE(code);
    WorkerRun run;
    WriteCodedWorker(run.arguments.exe, {std::to_string(code)});
    EXPECT_EQ(run.Supervise(), code);
    EXPECT_EQ(run.Runs(), 1);
    // The script appends one line of arguments per run, so this proves both that they arrived
    // unchanged and that there was a single run.
    EXPECT_EQ(ReadText(run.arguments.exe.parent_path() / "args"), "--server discover\n");
    // FakeTime::Log cuts the waits apart at lines that begin with "starting ", so the waits_ms
    // checks in the other tests rely on this wording.
    EXPECT_EQ(run.time.lines.front(), "starting " + run.arguments.exe.string());
  }
}

TEST(SuperviseTest, CrashesRestartWithBackOffThenRollBackToTheKeptProgram) {
  WorkerRun run;
  WriteCodedWorker(run.arguments.exe, {"1", "kill", "1"});
  // Read before the run, because the roll-back moves this script away from arguments.exe.
  const std::string crashing = ReadText(run.arguments.exe);
  // The kept program stops on purpose.
  WriteScript(PreviousProgramPath(run.arguments.exe, run.arguments.state_dir), "exit 0\n");
  EXPECT_EQ(run.Supervise(), 0);
  // Exit 1 waits 2000, the kill waits 4000, and the third crash rolls back and starts the kept
  // program without a wait. Script runs do not move the fake clock, so all three crashes lie
  // within 6 s of each other.
  EXPECT_EQ(run.time.waits_ms, (std::vector<std::int64_t>{2000, 4000, 0}));
  EXPECT_TRUE(run.time.Logged("worker was ended by signal 9 (SIGKILL): restarting in 4 s"));
  EXPECT_TRUE(run.time.Logged("worker exited with 1: 3 crashes within the window; rolling back"));
  EXPECT_TRUE(run.time.Logged("rolled back to the previous binary"));
  EXPECT_TRUE(run.time.Logged("worker exited with 0: it stopped on purpose (drained or told to stop)"));
  EXPECT_EQ(ReadText(run.arguments.state_dir / "updates" / "broken" / "quorvel_cli"), crashing);
  // The roll-back uses up the kept program, so a further series of crashes would find nothing to
  // go back to.
  EXPECT_FALSE(PreviousAvailable(run.arguments.exe, run.arguments.state_dir));
}

TEST(SuperviseTest, AWorkerThatRanWellBeforeItsCrashIsBackWithinTheFirstDelay) {
  WorkerRun run;
  // Four quick crashes, then two after five minutes' work each, then a
  // stop on purpose.
  const std::vector<std::pair<std::int32_t, std::int64_t>> runs = {{1, 10}, {1, 10}, {1, 10}, {1, 10},
                                                                   {1, 300000}, {1, 300000}, {0, 10}};
  std::size_t next = 0;
  SupervisorHooks hooks = run.time.Hooks(run.key);
  // Stands in for the process, since a script cannot move the fake clock. Adding ran_ms to now_ms
  // is what makes the supervisor see a five-minute run, and at() throws should it start the worker
  // more often than the table allows.
  hooks.run_worker = [&](const std::filesystem::path&, const std::vector<std::string>&, const net::OutputReceiver&,
                         const std::atomic<bool>*, const net::SignalSource&) {
    const auto [code, ran_ms] = runs.at(next++);
    run.time.now_ms += ran_ms;
    return code;
  };
  EXPECT_EQ(agent::Supervise(run.arguments, run.time.Log(), {}, SupervisorStop{&run.time.stop, nullptr}, hooks), 0);
  // No program is kept here, so the third and fourth crashes go on doubling to 8000 and 16000
  // instead of rolling back. The two long runs then bring the delay down to 2000 each time.
  EXPECT_EQ(run.time.waits_ms, (std::vector<std::int64_t>{2000, 4000, 8000, 16000, 2000, 2000}));
}

TEST(SuperviseTest, ANewerWorkerRequiredWaitsAMinuteAndKeepsTheBackOff) {
  WorkerRun run;
  WriteCodedWorker(run.arguments.exe, {"1", "5", "1", "0"});
  EXPECT_EQ(run.Supervise(), 0);
  // Exit 5 has its own fixed minute and leaves the back-off alone: the crash after it waits 4000
  // as the second crash, neither 2000 as after a reset nor 8000 as a third.
  EXPECT_EQ(run.time.waits_ms, (std::vector<std::int64_t>{2000, 60000, 4000}));
}

TEST(SuperviseTest, AProgramThatDoesNotStartIsACrash) {
  WorkerRun run;
  // No script was written, so the start itself fails. Without this stop the loop would go on
  // restarting a program that does not exist.
  run.time.stop_after_ms = 2000;  // ends the run in the first back-off
  EXPECT_EQ(run.Supervise(), 0);
  EXPECT_TRUE(run.time.Logged("worker did not start: restarting in 2 s"));
}

TEST(SuperviseTest, AStopDuringAWaitEndsItWithinOneSlice) {
  WorkerRun run;
  WriteCodedWorker(run.arguments.exe, {"5"});
  run.time.stop_after_ms = 1000;
  EXPECT_EQ(run.Supervise(), 0);
  // Exit 5 asks for 60000 ms, but the stop is raised at 1000. The wait has to end there, with no
  // further slice slept and no second start.
  EXPECT_EQ(run.time.waited_ms, 1000);
  EXPECT_EQ(run.time.slept_after_stop_ms, 0);
  EXPECT_EQ(run.Runs(), 1);
}

TEST(SupervisorStateTest, AWorkersEndIsSaidOnce) {
  const struct {
    std::int32_t code;
    const char* text;
  } cases[] = {
      {0, "exited with 0"},
      {6, "exited with 6"},
      {137, "was ended by signal 9 (SIGKILL)"},
      {139, "was ended by signal 11 (SIGSEGV)"},
      {128 + 40, "was ended by signal 40"},
      {-1, "did not start"},
      {-1073741819, "exited with -1073741819"},
  };
  // Codes above 128 read as 128 plus a signal number, so 137 gives 9; 168 gives 40, which has no
  // name to add. -1 means no start, while other negative codes are printed as they are.
  for (const auto& c : cases) EXPECT_EQ(WorkerExitText(c.code), c.text) << c.code;
}

// A console agent's Ctrl-C and SIGTERM go on to the worker as the signal
// each was, and the worker ends in its own time: the agent starts no other
// and says what stopped it.
TEST(SuperviseTest, InterruptsArePassedOnToTheWorkerWhichEndsInItsOwnTime) {
  const struct {
    std::vector<int> signals;
    const char* received;
    const char* line;
  } cases[] = {
      {{SIGINT}, "INT\n",
       "stopped by Ctrl-C: the worker exited with 0; a job in hand was finished and delivered first"},
      {{SIGINT, SIGINT}, "INT\nINT\n",
       "stopped by a second Ctrl-C: the worker exited with 0; a job in hand was stopped at once and given back"},
      {{SIGTERM}, "TERM\n",
       "stopped by SIGTERM: the worker exited with 0; a job in hand was stopped at once and given back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WorkerRun run;
    const fs::path dir = run.arguments.exe.parent_path();
    // Writes each signal it gets; ends after as many as the case sends.
    WriteScript(run.arguments.exe,
                "dir=$(dirname \"$0\")\n"
                "n=0\n"
                "got() { echo \"$1\" >> \"$dir/received\"; n=$((n + 1)); }\n"
                "trap 'got INT' INT\n"
                "trap 'got TERM' TERM\n"
                "touch \"$dir/ready\"\n"
                "while [ \"$n\" -lt " + std::to_string(c.signals.size()) + " ]; do sleep 0.02; done\n"
                "exit 0\n");
    // Counts the interrupts so far, and last names the newest one. Together they are what a signal
    // handler would hand the supervisor.
    std::atomic<std::int32_t> counter{0};
    std::atomic<int> last{SIGINT};
    SupervisorHooks hooks = run.time.Hooks(run.key);
    hooks.last_signal = [&] { return last.load(); };
    // Supervise blocks this thread, so a second one plays the user. Its sleeps are real ones, and
    // 6000 polls of 5 ms limit each wait to about 30 s.
    std::thread user([&] {
      // The script touches ready after setting its traps. A signal sent earlier would kill the
      // shell by default instead of being written down.
      for (int poll = 0; poll < 6000 && !fs::exists(dir / "ready"); ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      for (const int signal_number : c.signals) {
        // One at a time, each after the worker got the one before.
        const std::string before = ReadText(dir / "received");
        // Stored before the counter moves, so that a supervisor noticing the new count already
        // finds the matching signal; the other way round a SIGTERM could be passed on as the
        // initial SIGINT.
        last.store(signal_number);
        if (signal_number == SIGTERM) {
          // SIGTERM lifts the count straight to 2, the level of a second Ctrl-C, which is why both
          // cases end with the job stopped at once and given back.
          counter.store(std::max(counter.load(), 2));
        } else {
          counter.fetch_add(1);
        }
        // Two pending signals of the same kind merge into one, so a second SIGINT sent too early
        // could be lost and the script would wait for it forever.
        for (int poll = 0; poll < 6000 && ReadText(dir / "received") == before; ++poll) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    });
    const int code = agent::Supervise(run.arguments, run.time.Log(), {}, SupervisorStop{nullptr, &counter}, hooks);
    // Joined before anything is checked, because the thread uses locals of this loop pass and
    // destroying a joinable std::thread ends the program.
    user.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadText(dir / "received"), c.received);
    EXPECT_EQ(run.time.lines.back(), c.line);
    EXPECT_EQ(run.time.waits_ms, std::vector<std::int64_t>{});  // no second start
  }
}

TEST(SuperviseTest, AStopWhileTheWorkerRunsEndsIt) {
  WorkerRun run;
  // With exec, sleep takes the shell's place, so ending the worker ends the sleep itself and
  // leaves no child behind.
  WriteScript(run.arguments.exe, "exec sleep 600\n");
  run.time.stop.store(true);
  EXPECT_EQ(run.Supervise(), 0);
  EXPECT_EQ(run.time.lines.back(),
            "stopped by the service manager; the server gives the worker's job to another when its lease runs out");
}

TEST(SuperviseTest, AVerifiedUpdateIsInstalledAndStartedAtOnce) {
  WorkerRun run;
  WriteCodedWorker(run.arguments.exe, {"75"});
  const std::string before = ReadText(run.arguments.exe);
  // Exit 4 tells the two programs apart: the old script would return 0 on a second run, so a
  // result of 4 can come from the update alone.
  const std::string updated = "#!/bin/sh\necho updated > \"$(dirname \"$0\")/ran\"\nexit 4\n";
  StageUpdate(run.arguments.state_dir, "quorvel_cli", updated, run.key);
  EXPECT_EQ(run.Supervise(), 4);
  EXPECT_EQ(run.time.waits_ms, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(ReadText(run.arguments.exe.parent_path() / "ran"), "updated\n");
  EXPECT_TRUE(run.time.Logged("installed quorvel_cli; the previous binary is kept in " +
                              (run.arguments.state_dir / "updates" / "previous").string()));
  EXPECT_EQ(ReadText(PreviousProgramPath(run.arguments.exe, run.arguments.state_dir)), before);
}

TEST(SuperviseTest, AnUpdateThatDoesNotVerifyIsNeverRun) {
  WorkerRun run;
  WriteCodedWorker(run.arguments.exe, {"75", "0"});
  const std::string before = ReadText(run.arguments.exe);
  TestKey other;
  std::string error;
  const std::optional<cluster::update::ReleaseKeyPair> pair = cluster::update::GenerateKeyPair(error);
  ASSERT_TRUE(pair.has_value()) << error;
  // StageUpdate signs with the seed, so replacing that is enough. The supervisor still checks
  // against run.key's public key, and the signature fails.
  other.seed = pair->signing_key;
  StageUpdate(run.arguments.state_dir, "quorvel_cli", "#!/bin/sh\nexit 9\n", other);
  EXPECT_EQ(run.Supervise(), 0);
  EXPECT_EQ(ReadText(run.arguments.exe), before);
  // A refused update is treated like a missing one: 75 leads to the 2 s restart of the current
  // program, whose second code, 0, ends the run.
  EXPECT_EQ(run.time.waits_ms, (std::vector<std::int64_t>{2000}));
  EXPECT_TRUE(run.time.Logged(
      "update not installable: the downloaded update's manifest does not verify: the manifest's signature is not "
      "the release key's"));
  EXPECT_TRUE(run.time.Logged(
      "worker exited with 75: it asked for an update that is not there; starting the current program in 2 s"));
}

TEST(SuperviseTest, AFailedInstallRunsTheCurrentProgramAgainAfterTenMinutes) {
  WorkerRun run;
  WriteCodedWorker(run.arguments.exe, {"75", "0"});
  StageUpdate(run.arguments.state_dir, "quorvel_cli", "#!/bin/sh\nexit 9\n", run.key);
  // Where the kept copy's folder belongs stands a file.
  WriteText(run.arguments.state_dir / "updates" / "previous", "");
  EXPECT_EQ(run.Supervise(), 0);
  // The update verifies but cannot be installed because the old program cannot be kept, so the
  // wait is 600000 ms rather than the 2000 for an update that is not there. The fake clock makes
  // it pass at once.
  EXPECT_EQ(run.time.waits_ms, (std::vector<std::int64_t>{600000}));
  EXPECT_EQ(run.Runs(), 2);
}

TEST(SuperviseTest, TheWorkersOutputGoesToARotatingFile) {
  WorkerRun run;
  // Well over the 1 MiB at which logs rotate, in lines of 100 bytes.
  WriteScript(run.arguments.exe,
              "echo first line\n"
              "head -c 2500000 /dev/zero | tr '\\000' a | fold -w 100\n"
              "echo last line >&2\n"
              "exit 0\n");
  const fs::path log = run.arguments.state_dir / "worker.log";
  EXPECT_EQ(run.Supervise(log), 0);
  const std::string text = ReadText(log);
  // The script prints about 2.5 MB, enough to fill 1 MiB twice, so the current file holds just the
  // remainder and at least two older files must exist. The bound leaves a little room above
  // 1048576 bytes.
  EXPECT_LE(text.size(), 1100000u);
  // The last line goes to stderr, so finding it at the end shows that both streams reach the file,
  // in order. The min keeps the subtraction from wrapping when the text is shorter than 200 bytes.
  EXPECT_TRUE(text.ends_with("last line\n")) << text.substr(text.size() - std::min<std::size_t>(text.size(), 200));
  int rotated = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(run.arguments.state_dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "worker.log" && name.starts_with("worker")) ++rotated;
  }
  EXPECT_GE(rotated, 2);
}

}  // namespace
}  // namespace router::agent
