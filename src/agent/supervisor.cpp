/*
 * Runs the worker again and again until a stop request, its exit code or a failed roll-back ends
 * the loop. A round of Supervise runs the worker to its end, tests for stop requests, looks for a
 * staged update and a kept previous program, and hands these facts to SupervisorState::OnExit.
 * OnExit only decides and remembers crashes; Supervise installs, rolls back and waits. One
 * StopWatch spans the rounds, so an interrupt counts whether it lands during a run or during a
 * wait.
 */
#include "agent/supervisor.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "agent/update_install.h"
#include "app/records/log_file.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/update/release_feed.h"
#include "core/interrupts.h"

namespace router::agent {

namespace {

// "2 s", "1.5 s": a delay as the log says it.
std::string Seconds(std::int64_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Adding 1000 and dropping the first digit keeps leading zeros: 50 ms gives "1050", then
    // "050", then "05". The remainder is not zero here, so stripping zeros ends before the text is
    // empty.
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

}  // namespace

// The reasons follow "worker exited with N: " in the log, so none says
// the code or "the worker" again.
SupervisorDecision SupervisorState::OnExit(std::int32_t exit_code, std::int64_t now_ms, bool update_ready,
                                           bool previous_available, std::int64_t ran_ms) {
  if (exit_code == 0) {
    return {SupervisorAction::Stop, 0, "it stopped on purpose (drained or told to stop)"};
  }
  // Supervise returns this code to its caller, so the configuration failure stays visible in its
  // result.
  if (exit_code == 2 || exit_code == 3 || exit_code == 4) {
    return {SupervisorAction::Stop, 0, "it cannot run as configured"};
  }
  // Needs both the code and a verified update; 75 alone falls through to the next test. The crash
  // history belongs to the program being replaced, so it is dropped.
  if (exit_code == 75 && update_ready) {
    crash_times_ms.clear();
    delay_ms = 0;
    return {SupervisorAction::Install, 0, "it downloaded an update"};
  }
  if (exit_code == 75) {
    return {SupervisorAction::Restart, first_delay_ms,
            "it asked for an update that is not there; starting the current program in " + Seconds(first_delay_ms)};
  }
  // Neither this exit nor 75 adds a crash time, so repeating them never leads to a roll-back.
  if (exit_code == 5) {
    return {SupervisorAction::Restart, longest_delay_ms,
            "the server requires a newer worker; trying again in " + Seconds(longest_delay_ms)};
  }
  crash_times_ms.push_back(now_ms);
  // Runs after the push, so the new crash is counted too. With the default window, a crash exactly
  // 600000 ms old still counts and one at 600001 ms is dropped.
  std::erase_if(crash_times_ms, [&](std::int64_t time) { return now_ms - time > crash_window_ms; });
  const auto count = static_cast<std::int64_t>(crash_times_ms.size());
  // Without a kept program there is nothing to roll back to, so the worker is restarted however
  // many crashes have piled up.
  if (count < crash_limit || !previous_available) {
    const bool ran_well = ran_ms >= healthy_run_ms;
    // With the defaults, short runs that keep crashing wait 2000, 4000, 8000, 16000, 32000 and
    // then 60000 ms, where the minimum caps the doubled 64000.
    delay_ms = delay_ms == 0 || ran_well ? first_delay_ms : std::min(delay_ms * 2, longest_delay_ms);
    return {SupervisorAction::Restart, delay_ms, "restarting in " + Seconds(delay_ms)};
  }
  // The restored program starts with an empty history; otherwise its first crash would be added to
  // those of the program it replaced.
  crash_times_ms.clear();
  delay_ms = 0;
  return {SupervisorAction::RollBack, 0, std::to_string(count) + " crashes within the window; rolling back"};
}

}  // namespace router::agent

namespace router::agent {
namespace {

// Bounds how long a stop request can go unnoticed while Supervise waits between runs.
constexpr std::int64_t kWaitSliceMs = 250;
constexpr std::int64_t kInstallRetryMs = 600000;

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGPIPE: return "SIGPIPE";
    case SIGTERM: return "SIGTERM";
    default: return nullptr;
  }
}

// Counts the stop requests of one Supervise call and turns each new
// interrupt into the signal the worker is sent.
class StopWatch {
 public:
  // The count at construction is the baseline, so interrupts from before this Supervise call are
  // ignored. Only a reference to the stop is kept, so it must outlive the watch.
  StopWatch(const SupervisorStop& stop, std::function<int()> last_signal)
      : stop_(stop), last_signal_(std::move(last_signal)), passed_(Counted()), first_(passed_) {}

  // The service manager's stop.
  [[nodiscard]] bool Flagged() const { return stop_.flag != nullptr && stop_.flag->load(); }
  [[nodiscard]] bool Interrupted() const { return Counted() > first_; }

  // The next signal to pass on, one at a time: SIGTERM raises the count
  // to 2 at once and goes on as one SIGTERM.
  int Next() {
    const std::int32_t counted = Counted();
    // Two quick Ctrl-C presses raise the count by 2 and come out as SIGINT from two successive
    // calls. For SIGTERM the whole backlog is marked as passed, or its second count would be sent
    // as another signal.
    if (counted <= passed_) return 0;
    const int signal_number = last_signal_();
    if (signal_number == SIGTERM) {
      passed_ = counted;
      return SIGTERM;
    }
    ++passed_;
    return SIGINT;
  }

  // What stopped the agent: "Ctrl-C", "a second Ctrl-C" or "SIGTERM".
  [[nodiscard]] std::string Stopper() const {
    // The last signal wins: a Ctrl-C followed by SIGTERM is reported as SIGTERM.
    if (last_signal_() == SIGTERM) return "SIGTERM";
    return Counted() - first_ >= 2 ? "a second Ctrl-C" : "Ctrl-C";
  }
  // What the worker made of it.
  [[nodiscard]] std::string WorkerDid() const {
    return Stopper() == "Ctrl-C" ? "a job in hand was finished and delivered first"
                                 : "a job in hand was stopped at once and given back";
  }

 private:
  [[nodiscard]] std::int32_t Counted() const { return stop_.interrupts != nullptr ? stop_.interrupts->load() : 0; }

  const SupervisorStop& stop_;
  std::function<int()> last_signal_;
  std::int32_t passed_ = 0;
  std::int32_t first_ = 0;
};

// The hooks with every empty member filled by the real thing.
SupervisorHooks Completed(SupervisorHooks hooks) {
  if (!hooks.run_worker) hooks.run_worker = net::RunTiedProcess;
  if (!hooks.last_signal) hooks.last_signal = platform::LastInterruptSignal;
  if (!hooks.wall_clock_ms) hooks.wall_clock_ms = cluster::WallClockMs;
  if (!hooks.sleep_ms) {
    hooks.sleep_ms = [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  if (!hooks.release_public_key) hooks.release_public_key = std::string(cluster::update::ReleasePublicKey());
  return hooks;
}

}  // namespace

std::string WorkerExitText(std::int32_t exit_code) {
  if (exit_code == net::kNotStarted) return "did not start";
  // Covers signals 1 to 64: 137 gives signal 9, SIGKILL. Codes of 193 and above read as plain
  // exits.
  if (exit_code > 128 && exit_code < 128 + 65) {
    const int signal_number = exit_code - 128;
    const char* name = SignalName(signal_number);
    return "was ended by signal " + std::to_string(signal_number) +
           (name != nullptr ? " (" + std::string(name) + ")" : std::string());
  }
  return "exited with " + std::to_string(exit_code);
}

int Supervise(const AgentArguments& arguments, const LogFunction& log, const std::filesystem::path& output_path,
              const SupervisorStop& stop, const SupervisorHooks& given) {
  const SupervisorHooks hooks = Completed(given);
  // Built once before the loop; a watch made anew per round would take an interrupt from the
  // previous wait into its baseline and miss it.
  StopWatch watch(stop, hooks.last_signal);
  // The worker's output file lives as long as the run, so its rotation
  // counts everything the workers wrote, not one run at a time.
  std::unique_ptr<app::OutputLog> output_log;
  net::OutputReceiver output;
  if (!output_path.empty()) {
    output_log = std::make_unique<app::OutputLog>(output_path);
    // Captures the pointer by reference, so output_log has to stay in scope as long as the
    // receiver is used.
    output = [&output_log](std::string_view bytes) { output_log->Append(bytes); };
  }
  SupervisorState state;
  for (;;) {
    log("starting " + arguments.exe.string());
    const std::int64_t started = hooks.wall_clock_ms();
    const std::int32_t code =
        hooks.run_worker(arguments.exe, arguments.worker_arguments, output, stop.flag, [&] { return watch.Next(); });
    if (output_log) output_log->Flush();
    // Tested before the policy is asked, so a requested stop is neither counted as a crash nor
    // followed by a restart.
    if (code == net::kStoppedByFlag) {
      log("stopped by the service manager; the server gives the worker's job to another when its lease runs out");
      return 0;
    }
    // The worker ended on the interrupt passed on to it, whatever its code.
    if (watch.Interrupted()) {
      log("stopped by " + watch.Stopper() + ": the worker " + WorkerExitText(code) + "; " + watch.WorkerDid());
      return 0;
    }
    const std::int64_t now = hooks.wall_clock_ms();
    std::string error;
    // Checked after each exit that was not a stop request, so a bad note is logged even when the
    // code is not 75.
    const std::optional<StagedUpdate> ready = ReadyUpdate(arguments.state_dir, *hooks.release_public_key, error);
    if (!error.empty()) log("update not installable: " + error);
    const bool previous = PreviousAvailable(arguments.exe, arguments.state_dir);
    const SupervisorDecision decision = state.OnExit(code, now, ready.has_value(), previous, now - started);
    log("worker " + WorkerExitText(code) + ": " + decision.reason);
    std::int64_t wait_ms = decision.delay_ms;
    switch (decision.action) {
      case SupervisorAction::Stop:
        return code;
      case SupervisorAction::RollBack:
        // With no program put back, going on would restart the one that keeps crashing, so
        // supervision ends with its code.
        if (!RollBack(arguments.exe, arguments.state_dir, error)) {
          log(error);
          return code;
        }
        log("rolled back to the previous binary");
        break;
      case SupervisorAction::Install:
        // Install is decided only when update_ready was true, so ready holds a value here.
        if (InstallUpdate(arguments.exe, *ready, arguments.state_dir, error)) {
          log("installed " + ready->program.filename().string() + "; the previous binary is kept in " +
              (arguments.state_dir / "updates" / "previous").string());
        } else {
          log(error + "; the current binary runs, and the update is tried again in ten minutes");
          wait_ms = kInstallRetryMs;
        }
        break;
      case SupervisorAction::Restart:
        break;
    }
    const auto stopping = [&] { return watch.Flagged() || watch.Interrupted(); };
    // A 2000 ms wait is eight slices, with the stop tested before each one. A wait of 0 skips the
    // loop, and the tests below still run before the next start.
    for (std::int64_t left = wait_ms; left > 0 && !stopping();) {
      const std::int64_t slice = std::min(left, kWaitSliceMs);
      hooks.sleep_ms(slice);
      left -= slice;
    }
    if (watch.Interrupted()) {
      log("stopped by " + watch.Stopper() + " while no worker ran");
      return 0;
    }
    if (watch.Flagged()) return 0;
  }
}

}  // namespace router::agent
