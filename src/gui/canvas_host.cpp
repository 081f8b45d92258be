// The window's one cluster host: the private orchestrator that every local
// run passes through first, the shared server the user starts for the
// network, which replaces it while it runs, and the address the cluster
// views talk to. Everything here runs on the frame thread, but for the
// start of the orchestrator a job of the window (a route, a step, a
// variants run) waits for, which runs on a thread of its own while the
// frames go on.

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/records/log_file.h"
#include "app/settings/app_config.h"
#include "cluster/host/local_agents.h"
#include "cluster/protocol/message_conventions.h"
#include "core/run_guarded.h"
#include "gui/board_canvas.h"
#include "net/machine_facts.h"

namespace router::gui {

namespace {

constexpr std::int32_t kInstalledScanMs = 400;
constexpr std::uint16_t kSharedDiscoveryPort = 8890;
constexpr std::string_view kAgentEnded = "this machine's agent ended";

std::filesystem::path ServerFolder(const std::filesystem::path& server_folder) {
  return server_folder.empty() ? std::filesystem::path("router-server") : server_folder;
}

// The port setting as a port a server can listen on.
std::uint16_t ClampedPort(std::int32_t port) { return static_cast<std::uint16_t>(std::clamp(port, 1, 65535)); }

}  // namespace

cluster::ClusterHostHooks WindowHostHooks() {
  cluster::ClusterHostHooks hooks;
  hooks.program_log = [](std::string_view line) { app::LogInfo(line); };
  return hooks;
}

// While the orchestrator starts on its thread, the host is that thread's:
// the frame thread reads nothing of it.
bool BoardCanvas::Hosting() const {
  return !host_starting.load() && cluster_host.running.load() && !cluster_host.settings.private_host;
}

bool BoardCanvas::ServerInUse() const {
  return HostStartPending() || product_state.Running() || step_running.load() || variants_running.load() ||
         (cluster_route_running.load() && Hosting());
}

BoardCanvas::OrchestratorPlan BoardCanvas::PlanOrchestrator() const {
  OrchestratorPlan plan;
  if (Hosting()) return plan;
  if (cluster_host.running.load()) {
    const bool started_agent_ended = cluster_host.agent_process.pid != 0 && !cluster_host.agent_process.Running();
    if (cluster_host.local_agent_count > 0 && !started_agent_ended) return plan;
    // Without an agent the orchestrator would refuse every run for the
    // rest of the session: it is started again, so an agent program put
    // back beside the window, or one that ended, is found. Never under a
    // run that still uses it.
    if (ServerInUse()) {
      plan.need = OrchestratorPlan::Need::Refused;
      plan.error = started_agent_ended ? std::string(kAgentEnded) : cluster_host.LocalAgentsNote();
      return plan;
    }
    plan.stop_first = true;
  }

  plan.need = OrchestratorPlan::Need::Start;
  cluster::ClusterHostSettings& host = plan.host;
  host.http_port = 0;
  host.cluster = Settings().cluster.name;
  host.pairing = false;
  host.paired_only = false;
  host.state_dir = ServerFolder(server_folder) / "private";
  host.discovery_port = 0;
  host.local_agents = true;
  host.agent_program = cluster::AgentProgramIn(program_folder);
  host.take_installed = true;
  host.installed_scan_ms = kInstalledScanMs;
  host.agent_jobs = 0;
  host.pin_agents = Settings().cluster.host_pin_agents;
  host.agent_benchmark = false;
  host.private_host = true;
  host.heartbeat_ms = app::CurrentAppConfig().heartbeat_ms;
  return plan;
}

bool BoardCanvas::CarryOut(OrchestratorPlan plan, std::string& error) {
  if (plan.need == OrchestratorPlan::Need::Ready) return true;
  if (plan.need == OrchestratorPlan::Need::Refused) {
    error = std::move(plan.error);
    return false;
  }
  if (plan.stop_first) (void)cluster_host.Stop();
  if (seams.host_settings) seams.host_settings(plan.host);
  local_agent_gone = std::make_shared<std::atomic<bool>>(false);
  if (!cluster_host.Start(plan.host, error)) {
    app::LogInfo("[Server] the window's own orchestrator did not start: " + error);
    return false;
  }
  app::LogInfo("[Server] the window's own orchestrator: " + cluster_host.Summary() + "; " +
               cluster_host.LocalAgentsNote());
  if (cluster_host.local_agent_count == 0) {
    error = cluster_host.LocalAgentsNote();
    return false;
  }
  return true;
}

void BoardCanvas::WithOrchestrator(AfterOrchestrator after) {
  // One start at a time: what waits for it is refused by its own checks.
  if (HostStartPending()) return;
  OrchestratorPlan plan = PlanOrchestrator();
  if (plan.need != OrchestratorPlan::Need::Start) {
    std::string error;
    (void)CarryOut(std::move(plan), error);  // sets the error only where no agent is there
    after(error);
    return;
  }
  message.clear();
  after_orchestrator = std::move(after);
  host_starting.store(true);
  host_start_thread = std::thread([this, plan = std::move(plan)]() mutable {
    std::string error;
    bool started = false;
    const GuardedOutcome guarded = RunGuarded([&] { started = CarryOut(std::move(plan), error); });
    if (guarded.failed) error = guarded.message;
    {
      const std::lock_guard<std::mutex> lock(route_mutex);
      host_start_error = started && !guarded.failed ? std::string() : error;
    }
    // Last: the frame thread reads the host again from here on.
    host_starting.store(false);
  });
}

void BoardCanvas::PollOrchestratorStart() {
  if (!host_start_thread.joinable() || host_starting.load()) return;
  host_start_thread.join();
  std::optional<std::string> error;
  {
    const std::lock_guard<std::mutex> lock(route_mutex);
    error = std::exchange(host_start_error, std::nullopt);
  }
  const AfterOrchestrator after = std::exchange(after_orchestrator, nullptr);
  if (error && after) after(*error);
}

void BoardCanvas::StartClusterHost() {
  if (ServerInUse()) {
    message = kServerInUse;
    app::LogWarning("server not started: stop the run first; it uses this machine's server");
    return;
  }
  if (cluster_host.running.load() && cluster_host.settings.private_host) (void)cluster_host.Stop();

  const app::ClusterSettings& cluster = Settings().cluster;
  cluster::ClusterHostSettings host;
  host.http_port = ClampedPort(cluster.host_port);
  host.cluster = cluster.name;
  host.pairing = cluster.host_pairing;
  host.paired_only = cluster.host_paired_only;
  host.state_dir = ServerFolder(server_folder);
  host.discovery_port = kSharedDiscoveryPort;
  if (cluster.host_publish) {
    cluster::BundledPackages bundled = cluster::FindBundledPackages(program_folder, cluster::ClientVersion());
    host.packages = std::move(bundled.packages);
    for (const std::string& note : bundled.notes) app::LogInfo("[Server] not offered to agents: " + note);
  }
  host.local_agents = cluster.host_local_agents;
  host.agent_program = cluster::AgentProgramIn(program_folder);
  host.take_installed = true;
  host.installed_scan_ms = kInstalledScanMs;
  host.agent_jobs = 0;
  host.pin_agents = cluster.host_pin_agents;
  host.agent_benchmark = true;
  host.private_host = false;
  host.heartbeat_ms = 0;
  if (seams.host_settings) seams.host_settings(host);

  std::string error;
  host_error = cluster_host.Start(host, error) ? std::string() : error;
  if (!Hosting()) return;
  if (!cluster_host.LocalAgentsNote().empty()) {
    app::LogInfo("[Server] this machine's agents: " + cluster_host.LocalAgentsNote());
  }
  if (host.local_agents && host.pin_agents) {
    const std::vector<std::vector<std::uint32_t>> cores = net::CoreThreads();
    // The started agent leaves the first core free for the window.
    window_thread_pinned = cores.size() >= 2 && net::PinCurrentThread(cores.front());
  }
}

void BoardCanvas::ToggleClusterHost() {
  if (ServerInUse()) {
    message = kServerInUse;
    app::LogWarning("server not switched: stop the run first; it uses this machine's server");
    return;
  }
  if (!Hosting()) {
    StartClusterHost();
    if (!Hosting()) select_cluster_tab = true;
    return;
  }
  StopClusterHost();
}

void BoardCanvas::StopClusterHost() {
  (void)cluster_host.Stop();
  host_error.clear();
  if (window_thread_pinned) {
    (void)net::UnpinCurrentThread();
    window_thread_pinned = false;
  }
}

void BoardCanvas::ShowClusterSettings() { select_cluster_tab = true; }

std::string BoardCanvas::EffectiveClusterServer() const {
  if (Hosting()) return "127.0.0.1:" + std::to_string(cluster_host.listen_port);
  return Settings().cluster.server;
}

void BoardCanvas::WatchLocalAgent() {
  if (host_starting.load() || !cluster_host.running.load() || !cluster_host.settings.private_host) return;
  if (cluster_host.agent_process.pid == 0 || local_agent_gone->load()) return;
  if (cluster_host.agent_process.Running()) return;
  local_agent_gone->store(true);
  app::LogWarning("the window's own agent ended; the next run starts another");
}

cluster::AgentJobRoad BoardCanvas::JobRoad() const {
  cluster::AgentJobRoad road;
  road.endpoint = net::Endpoint{"127.0.0.1", cluster_host.listen_port};
  road.token = cluster_host.ClusterToken();
  if (cluster_host.settings.private_host) {
    road.agent_gone = [gone = local_agent_gone] { return gone->load() ? std::string(kAgentEnded) : std::string(); };
  }
  return road;
}

}  // namespace router::gui
