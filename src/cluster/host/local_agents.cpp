/*
 * Gives a cluster host an agent on its own machine and takes it away again. StartLocalAgents goes
 * through the choices in order: nothing when switched off, then a take of the agent already
 * installed, then a child process of its own. The child's path sizes the job count from cores and
 * memory, fills a SpawnPlan and turns it into arguments. Both paths hand on listen_port, so it
 * must be set before the call. The result is kept in local_agent_count and local_agents_note, and
 * StopLocalAgent sets the count back to zero.
 */
#include "cluster/host/local_agents.h"

#include <algorithm>
#include <system_error>

#include "cluster/host/cluster_host.h"
#include "cluster/host/core_placement.h"
#include "cluster/lan/agent_beacon.h"
#include "cluster/lan/lan_agent_scan.h"
#include "net/child_process.h"
#include "net/host_addresses.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

constexpr std::int32_t kTakeWaitMs = 1500;
constexpr std::uint64_t kMegabytesPerJob = 512;
const char* const kLoopback = "127.0.0.1";

// The started agent's temporary folder: its own ephemeral state folder
// and whatever its jobs make lands there, inside the host's folder, so
// that an agent ended at once (as Stop ends it) leaves nothing in the
// system's temporary folder.
std::filesystem::path AgentTemporaryFolder(const std::filesystem::path& state_dir) {
  return state_dir / "agents" / "window" / "tmp";
}

}  // namespace

std::filesystem::path AgentProgramIn(const std::filesystem::path& folder) { return folder / "quorvel_cli"; }

std::vector<cluster::LanAgent> InstalledAgentsHere(std::int32_t scan_ms, std::uint16_t beacon_port) {
  return cluster::ScanLanAgents(beacon_port, scan_ms, {kLoopback});
}

std::vector<std::string> SpawnArguments(const SpawnPlan& plan) {
  // Both addresses are on loopback, so the child talks to its server within this machine; port 0
  // in the listen address asks the system for a free port.
  std::vector<std::string> arguments = {"--server",
                                        std::string(kLoopback) + ":" + std::to_string(plan.server_port),
                                        "--ephemeral",
                                        "--state-dir",
                                        plan.state_dir.string(),
                                        "--jobs",
                                        std::to_string(plan.jobs),
                                        "--listen",
                                        std::string(kLoopback) + ":0",
                                        "--beacon-port",
                                        "0",
                                        "--no-internet-updates"};
  // From here on a flag is added only when the plan has something to say, so an empty name or
  // cluster never puts an empty argument behind its flag.
  if (!plan.name.empty()) arguments.insert(arguments.end(), {"--name", plan.name});
  if (!plan.cluster.empty()) arguments.insert(arguments.end(), {"--cluster", plan.cluster});
  if (plan.pin_cores) arguments.insert(arguments.end(), {"--pin-cores", "--leave-first-core"});
  if (!plan.run_benchmark) arguments.emplace_back("--no-benchmark");
  if (plan.parent_pid > 0) arguments.insert(arguments.end(), {"--exit-with-parent", std::to_string(plan.parent_pid)});
  return arguments;
}

std::int64_t LocalAgentJobs(std::int32_t agent_jobs, std::size_t cores, std::uint32_t logical_threads,
                            std::uint64_t memory_mb) {
  if (agent_jobs >= 1) return agent_jobs;
  std::uint64_t jobs = cores > 0 ? cores : logical_threads;
  // A memory size of 0 means unknown and skips the cap. With 16 cores and 4096 MB, 4096 / 512 = 8
  // jobs; with 300 MB the division gives 0, which the last line raises to 1. An explicit
  // agent_jobs has returned above and is not capped.
  if (memory_mb > 0) jobs = std::min(jobs, memory_mb / kMegabytesPerJob);
  return static_cast<std::int64_t>(std::max<std::uint64_t>(jobs, 1));
}

void ClusterHost::StartLocalAgents() {
  // Cleared first, so that each early return below that starts or takes nothing leaves a count of
  // zero.
  local_agent_count = 0;
  // Keeps the text for later display and says it at once, so the stored note and the log line
  // agree.
  const auto note = [this](std::string text) {
    local_agents_note = std::move(text);
    Say("[Server] " + local_agents_note);
  };
  if (!settings.local_agents) {
    note("this machine routes nothing for the server (its agents are switched off)");
    return;
  }
  // A failed take is not an error: when nobody is found, or nobody follows the take, control falls
  // through to starting a process.
  if (settings.take_installed) {
    const std::vector<cluster::LanAgent> installed =
        InstalledAgentsHere(settings.installed_scan_ms, settings.installed_beacon_port);
    if (!installed.empty()) {
      std::vector<std::string> machine_ids;
      std::string served;
      for (const cluster::LanAgent& agent : installed) {
        machine_ids.push_back(agent.machine_id);
        // Keeps the first server address that has a host part; one that begins with ':' is only a
        // port and would tell the user nothing. It is used for the note alone.
        if (served.empty() && !agent.server.empty() && agent.server.front() != ':') served = agent.server;
      }
      // The take is signed with this host's token: only an agent that holds
      // it (one paired with this cluster) follows it.
      const std::vector<std::string> taken =
          cluster::TakeLanAgents(machine_ids, listen_port, kLoopback, settings.cluster, settings.installed_beacon_port,
                                 kTakeWaitMs, {kLoopback}, ClusterToken());
      if (!taken.empty()) {
        local_agent_count = taken.size();
        note("took the agent installed here (" + installed.front().name + ")" +
             (served.empty() ? std::string() : ", which served " + served));
        return;
      }
      Say("[Server] the agent installed here did not answer the take; starting one");
    }
  }
  if (settings.agent_program.empty()) {
    note("no agent program to start, so this machine routes nothing for the server");
    return;
  }
  // An empty list has two effects below: the job count comes from the logical threads, and the
  // child is not told to pin. That happens when pinning is off, and also when the only core was
  // the one left out. With 8 cores the list holds 7, so 7 jobs before the memory cap.
  const CoreList cores = settings.pin_agents ? AgentCores(true) : CoreList{};
  const std::int64_t jobs =
      LocalAgentJobs(settings.agent_jobs, cores.size(), net::LogicalThreads(), net::MemoryMegabytes());
  SpawnPlan plan;
  plan.server_port = listen_port;
  plan.name = net::HostName() + "-window";
  plan.cluster = settings.cluster;
  plan.state_dir = settings.state_dir / "agents" / "window";
  plan.jobs = jobs;
  plan.pin_cores = !cores.empty();
  plan.run_benchmark = settings.agent_benchmark;
  plan.parent_pid = net::CurrentProcessId();
  {
    // A failure here does not end the start; the agent is still tried.
    std::error_code ignored;
    std::filesystem::create_directories(settings.state_dir / "logs", ignored);
  }
  const std::filesystem::path log_file = settings.state_dir / "logs" / "window-agent.log";
  // What an agent ended at once by an earlier run left goes first.
  const std::filesystem::path temporary = AgentTemporaryFolder(settings.state_dir);
  {
    // Emptied and then made again before the process starts, because the child is given this
    // folder as its TMPDIR and needs it to exist.
    std::error_code ignored;
    std::filesystem::remove_all(temporary, ignored);
    std::filesystem::create_directories(temporary, ignored);
  }
  std::string error;
  // The child gets the token and its temporary folder through its environment, while the rest of
  // the plan goes in the arguments.
  if (!agent_process.Start(settings.agent_program, SpawnArguments(plan), log_file, &error,
                           {{kClusterTokenVariable, ClusterToken()}, {"TMPDIR", temporary.string()}})) {
    note("could not start this machine's agent: " + error);
    return;
  }
  // Counts job slots, not processes: one process with 8 jobs counts as 8.
  local_agent_count = static_cast<std::uint64_t>(jobs);
  note("started an agent process (" + std::to_string(jobs) + " job(s) at once" +
       (plan.pin_cores ? ", each pinned to a core of its own" : "") + "); it ends with the window; its log: " +
       log_file.string());
}

void ClusterHost::StopLocalAgent() {
  // Noted before Stop is called, so that the decision to clean up rests on the state before the
  // stop.
  const bool started = agent_process.pid != 0;
  agent_process.Stop(kLocalAgentStopWaitMs);
  local_agent_count = 0;
  // Only a started agent's folder: a taken installed agent has none here.
  if (started) {
    // Removed after Stop rather than before, since a running agent could still write into the
    // folder. A failed removal is ignored; the next start clears the same folder again.
    std::error_code ignored;
    std::filesystem::remove_all(AgentTemporaryFolder(settings.state_dir), ignored);
  }
}

}  // namespace router::cluster
