#pragma once

// The agent's loop: start the worker, wait for its end, and from its exit
// code decide what comes next: stop for good, start it again after a
// back-off, install the update it staged, or put the previous program back
// after repeated crashes. The decision is a small policy with a memory of
// recent crashes; the loop around it runs the worker and acts.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_arguments.h"
#include "net/child_process.h"

namespace router::agent {

enum class SupervisorAction : std::int32_t {
  Restart = 0,
  Install = 1,
  RollBack = 2,
  Stop = 3,
};

struct SupervisorDecision {
  SupervisorAction action = SupervisorAction::Restart;
  std::int64_t delay_ms = 0;  // before the next start
  std::string reason;         // one sentence for the log
};

// The restart policy. The worker's own exit codes: 0 stopped on purpose;
// 2, 3, 4 cannot run as configured; 5 the server wants a newer worker; 75
// an update is staged. Anything else, a death by signal (128 + N) and a
// program that did not start (-1) included, is a crash.
struct SupervisorState {
  std::int32_t crash_limit = 3;
  std::int64_t crash_window_ms = 600000;
  std::int64_t first_delay_ms = 2000;
  std::int64_t longest_delay_ms = 60000;
  // A run at least this long ran well: a crash after it starts the back-off
  // over, so that a worker holding a finished job is back within a lease.
  std::int64_t healthy_run_ms = 60000;
  std::vector<std::int64_t> crash_times_ms;  // crashes still inside the window, oldest first
  std::int64_t delay_ms = 0;                 // the current back-off; 0 before any crash

  // The decision for an exit at wall-clock time `now_ms` of a run that
  // lasted `ran_ms`, given whether a verified update is staged and a
  // previous program is kept. The back-off doubles from crash to crash up
  // to the longest delay and starts over after a run that ran well, an
  // install or a roll-back; exits 5 and 75 leave it alone. A run's length
  // does not clear the crashes counted for a roll-back.
  [[nodiscard]] SupervisorDecision OnExit(std::int32_t exit_code, std::int64_t now_ms, bool update_ready,
                                          bool previous_available, std::int64_t ran_ms = 0);
};

}  // namespace router::agent

namespace router::agent {

// Receives one supervisor line (no "[Agent] ", no line end).
using LogFunction = std::function<void(const std::string& line)>;

// What the loop calls outside itself; empty members take the real thing.
struct SupervisorHooks {
  // Runs the worker to its end, sending it the signals `signals` gives:
  // net::RunTiedProcess.
  std::function<std::int32_t(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             const net::OutputReceiver& output, const std::atomic<bool>* stop,
                             const net::SignalSource& signals)>
      run_worker;
  // Milliseconds since 1970: cluster::WallClockMs.
  std::function<std::int64_t()> wall_clock_ms;
  // One slice of a wait, at most 250 ms: a sleep of the calling thread.
  std::function<void(std::int64_t ms)> sleep_ms;
  // The key a staged update's manifest must be signed with: the built-in
  // release key.
  std::optional<std::string> release_public_key;
  // The signal counted last: platform::LastInterruptSignal.
  std::function<int()> last_signal;
};

// What asks the supervised worker to stop.
struct SupervisorStop {
  // The service manager's stop: the worker is ended at once, and its job
  // goes to another agent when its lease runs out.
  const std::atomic<bool>* flag = nullptr;
  // A console agent's Ctrl-C and SIGTERM, counted: each is passed on to
  // the worker as the signal it was, so that the worker stops as it does
  // on a console of its own (the first Ctrl-C lets it finish and deliver
  // the job in hand, SIGTERM or a second Ctrl-C stops the job at once),
  // and no worker is started after one.
  const std::atomic<std::int32_t>* interrupts = nullptr;
};

// The words for how a worker's run ended: "exited with N", "was ended by
// signal N (SIGKILL)" for a death by signal (exit 128 + N), "did not
// start" for -1.
[[nodiscard]] std::string WorkerExitText(std::int32_t exit_code);

// Supervises the worker until it stops for good or `stop` asks. Every
// line goes to `log`, the last one saying what stopped it. With an output
// path the worker's standard output and error go to that file, rotated by
// size like the other logs; empty, the worker shares the agent's console.
// Returns 0 after a stop request, else the worker's last exit code (a Stop
// decision, or a failed roll-back).
[[nodiscard]] int Supervise(const AgentArguments& arguments, const LogFunction& log,
                            const std::filesystem::path& output_path, const SupervisorStop& stop,
                            const SupervisorHooks& hooks = {});

}  // namespace router::agent
