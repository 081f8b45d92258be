// The cluster watch: a thread that keeps a fresh picture of the cluster
// the window talks to for the Agents and Cluster tabs and the agent log
// window, and carries out the agent actions those views queue. It holds
// the watch mutex only to take its inputs and queues and to store what it
// got, never across a call to the server; the frame thread never waits for
// it, not even to stop it.

#include <chrono>
#include <thread>
#include <utility>

#include "app/records/log_file.h"
#include "core/run_guarded.h"
#include "gui/board_canvas.h"

namespace router::gui {

namespace {

constexpr int kPauseSteps = 20;
constexpr auto kPauseStep = std::chrono::milliseconds(100);

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The real calls where the seams leave a member empty.
ClusterWatchCalls Completed(ClusterWatchCalls calls) {
  if (!calls.status) {
    calls.status = [](std::string_view server, std::string_view cluster) {
      return cluster::FetchClusterStatus(server, cluster);
    };
  }
  if (!calls.take) {
    calls.take = [](std::string_view server, const std::vector<std::string>& ids) {
      return cluster::TakeClusterAgents(server, ids);
    };
  }
  if (!calls.switch_jobs) {
    calls.switch_jobs = [](std::string_view server, const std::vector<std::int64_t>& ids, bool on) {
      return cluster::SetAgentsTakeJobs(server, ids, on);
    };
  }
  if (!calls.update) {
    calls.update = [](std::string_view server, const std::vector<std::int64_t>& ids) {
      return cluster::UpdateClusterAgents(server, ids);
    };
  }
  if (!calls.forget) {
    calls.forget = [](std::string_view server, const std::vector<std::int64_t>& ids) {
      return cluster::ForgetClusterAgents(server, ids);
    };
  }
  if (!calls.log) {
    calls.log = [](std::string_view server, std::int64_t agent, std::string& error) {
      return cluster::FetchAgentLog(server, agent, error);
    };
  }
  return calls;
}

// One round: the queued actions to the server the last status named, the
// requested log, then the status.
void WatchRound(BoardCanvas& canvas, const ClusterWatchCalls& calls) {
  std::string server;
  std::string cluster;
  std::string address;
  std::vector<std::string> takes;
  {
    const std::lock_guard<std::mutex> lock(canvas.watch_mutex);
    server = canvas.watch_server;
    cluster = canvas.watch_cluster;
    takes = std::exchange(canvas.pending_takes, {});
    address = canvas.cluster_status.server;
  }
  const auto said = [&](std::string sentence) {
    app::LogInfo("agents: " + sentence);
    const std::lock_guard<std::mutex> lock(canvas.watch_mutex);
    canvas.action_message = std::move(sentence);
  };
  if (!takes.empty()) said(calls.take(address, takes));

  std::vector<JobSwitchRequest> switches;
  {
    const std::lock_guard<std::mutex> lock(canvas.watch_mutex);
    switches = std::exchange(canvas.pending_job_switches, {});
  }
  for (const JobSwitchRequest& request : switches)
    said(calls.switch_jobs(address, request.agent_ids, request.take_jobs));

  std::vector<std::int64_t> updates;
  {
    const std::lock_guard<std::mutex> lock(canvas.watch_mutex);
    updates = std::exchange(canvas.pending_updates, {});
  }
  if (!updates.empty()) said(calls.update(address, updates));

  std::vector<std::int64_t> forgets;
  {
    const std::lock_guard<std::mutex> lock(canvas.watch_mutex);
    forgets = std::exchange(canvas.pending_forgets, {});
  }
  if (!forgets.empty()) said(calls.forget(address, forgets));

  bool log_wanted = false;
  std::int64_t agent = 0;
  {
    const std::lock_guard<std::mutex> lock(canvas.watch_mutex);
    log_wanted = std::exchange(canvas.log_requested, false);
    agent = canvas.log_request_agent;
  }
  if (log_wanted) {
    std::string error;
    std::vector<std::string> lines = calls.log(address, agent, error);
    const std::lock_guard<std::mutex> lock(canvas.watch_mutex);
    canvas.log_status = error.empty() ? std::to_string(lines.size()) + " line(s)" : error;
    canvas.log_lines = std::move(lines);
    canvas.log_agent = agent;
    canvas.log_save_note.clear();
  }

  cluster::ClusterStatusView view = calls.status(server, cluster);
  const std::lock_guard<std::mutex> lock(canvas.watch_mutex);
  canvas.cluster_status = std::move(view);
  canvas.cluster_status_time = SteadyNowNs();
}

}  // namespace

void BoardCanvas::StartClusterWatch() {
  if (watch_thread.joinable()) {
    // Running, or still finishing a call after a stop: the next start
    // waits for its end on a later frame.
    if (!watch_ended.load()) return;
    watch_thread.join();
  }
  watch_stop.store(false);
  watch_ended.store(false);
  watch_thread = std::thread([this, calls = seams.watch_calls, pause = seams.watch_pause]() mutable {
    const GuardedOutcome guarded = RunGuarded([&] { RunClusterWatch(std::move(calls), std::move(pause)); });
    if (guarded.failed) app::LogWarning("cluster watch ended: " + guarded.message);
    watch_ended.store(true);
    watch_ended.notify_all();
  });
}

void BoardCanvas::StopClusterWatch() {
  watch_stop.store(true);
  if (watch_thread.joinable() && watch_ended.load()) watch_thread.join();
}

void BoardCanvas::RunClusterWatch(ClusterWatchCalls calls, std::function<void(const std::atomic<bool>&)> pause) {
  calls = Completed(std::move(calls));
  while (!watch_stop.load()) {
    const GuardedOutcome guarded = RunGuarded([&] { WatchRound(*this, calls); });
    if (guarded.failed) {
      app::LogWarning("cluster watch: " + guarded.message);
      // The round's note is the failure; the next round goes on, to the
      // server the last status named.
      const std::lock_guard<std::mutex> lock(watch_mutex);
      cluster::ClusterStatusView failed;
      failed.server = cluster_status.server;
      failed.message = guarded.message;
      cluster_status = std::move(failed);
      cluster_status_time = SteadyNowNs();
    }
    if (pause) {
      pause(watch_stop);
      continue;
    }
    for (int step = 0; step < kPauseSteps && !watch_stop.load(); ++step) std::this_thread::sleep_for(kPauseStep);
  }
}

}  // namespace router::gui
