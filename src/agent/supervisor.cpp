#include "agent/supervisor.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "agent/update_install.h"
#include "app/records/log_file.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/update/release_feed.h"

namespace router::cluster {

SupervisorDecision SupervisorState::OnExit(std::int32_t exit_code, std::int64_t now_ms, bool update_ready,
                                           bool previous_available) {
  if (exit_code == 0) {
    return {SupervisorAction::Stop, 0, "the worker stopped on purpose (drained or told to stop)"};
  }
  if (exit_code == 2 || exit_code == 3 || exit_code == 4) {
    return {SupervisorAction::Stop, 0,
            "the worker cannot run as configured (exit " + std::to_string(exit_code) + ")"};
  }
  if (exit_code == 75 && update_ready) {
    crash_times_ms.clear();
    delay_ms = 0;
    return {SupervisorAction::Install, 0, "the worker downloaded an update"};
  }
  if (exit_code == 75) {
    return {SupervisorAction::Restart, first_delay_ms,
            "the worker asked for an update that is not there; starting the current binary"};
  }
  if (exit_code == 5) {
    return {SupervisorAction::Restart, longest_delay_ms, "the server requires a newer worker; retrying later"};
  }
  crash_times_ms.push_back(now_ms);
  std::erase_if(crash_times_ms, [&](std::int64_t time) { return now_ms - time > crash_window_ms; });
  const auto count = static_cast<std::int64_t>(crash_times_ms.size());
  if (count < crash_limit || !previous_available) {
    delay_ms = delay_ms == 0 ? first_delay_ms : std::min(delay_ms * 2, longest_delay_ms);
    return {SupervisorAction::Restart, delay_ms,
            "the worker exited with " + std::to_string(exit_code) + "; restarting"};
  }
  crash_times_ms.clear();
  delay_ms = 0;
  return {SupervisorAction::RollBack, 0, std::to_string(count) + " crashes within the window; rolling back"};
}

}  // namespace router::cluster

namespace router::agent {
namespace {

constexpr std::int64_t kWaitSliceMs = 250;
constexpr std::int64_t kInstallRetryMs = 600000;

bool Stopping(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// The hooks with every empty member filled by the real thing.
SupervisorHooks Completed(SupervisorHooks hooks) {
  if (!hooks.run_worker) hooks.run_worker = net::RunTiedProcess;
  if (!hooks.wall_clock_ms) hooks.wall_clock_ms = cluster::WallClockMs;
  if (!hooks.sleep_ms) {
    hooks.sleep_ms = [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  if (!hooks.release_public_key) hooks.release_public_key = std::string(update::ReleasePublicKey());
  return hooks;
}

}  // namespace

int Supervise(const AgentArguments& arguments, const LogFunction& log, const std::filesystem::path& output_path,
              const std::atomic<bool>* stop, const SupervisorHooks& given) {
  const SupervisorHooks hooks = Completed(given);
  // The worker's output file lives as long as the run, so its rotation
  // counts everything the workers wrote, not one run at a time.
  std::unique_ptr<app::OutputLog> output_log;
  net::OutputReceiver output;
  if (!output_path.empty()) {
    output_log = std::make_unique<app::OutputLog>(output_path);
    output = [&output_log](std::string_view bytes) { output_log->Append(bytes); };
  }
  cluster::SupervisorState state;
  for (;;) {
    log("starting " + arguments.exe.string());
    const std::int32_t code = hooks.run_worker(arguments.exe, arguments.worker_arguments, output, stop);
    if (output_log) output_log->Flush();
    if (code == net::kStoppedByFlag) {
      log("stopped by the service manager; the server gives the worker's job to another when its lease runs out");
      return 0;
    }
    const std::int64_t now = hooks.wall_clock_ms();
    std::string error;
    const std::optional<cluster::StagedUpdate> ready =
        cluster::ReadyUpdate(arguments.state_dir, *hooks.release_public_key, error);
    if (!error.empty()) log("update not installable: " + error);
    const bool previous = cluster::PreviousAvailable(arguments.exe, arguments.state_dir);
    const cluster::SupervisorDecision decision = state.OnExit(code, now, ready.has_value(), previous);
    log("worker exited with " + std::to_string(code) + ": " + decision.reason);
    std::int64_t wait_ms = decision.delay_ms;
    switch (decision.action) {
      case cluster::SupervisorAction::Stop:
        return code;
      case cluster::SupervisorAction::RollBack:
        if (!cluster::RollBack(arguments.exe, arguments.state_dir, error)) {
          log(error);
          return code;
        }
        log("rolled back to the previous binary");
        break;
      case cluster::SupervisorAction::Install:
        if (cluster::InstallUpdate(arguments.exe, *ready, arguments.state_dir, error)) {
          log("installed " + ready->program.filename().string() + "; the previous binary is kept in " +
              (arguments.state_dir / "updates" / "previous").string());
        } else {
          log(error + "; the current binary runs, and the update is tried again in ten minutes");
          wait_ms = kInstallRetryMs;
        }
        break;
      case cluster::SupervisorAction::Restart:
        break;
    }
    for (std::int64_t left = wait_ms; left > 0 && !Stopping(stop);) {
      const std::int64_t slice = std::min(left, kWaitSliceMs);
      hooks.sleep_ms(slice);
      left -= slice;
    }
    if (Stopping(stop)) return 0;
  }
}

}  // namespace router::agent
