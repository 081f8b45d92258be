#pragma once

// This machine's own agent for a cluster host: the agent installed here
// taken over, or the command-line program started as a worker child that
// belongs to the host and ends with it, and the words that tell the user
// which.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cluster/lan/lan_agent.h"

namespace router::cluster {

// The environment variable a started agent finds the host's token in. The
// token never goes on a command line, which other users of the machine can
// read.
inline constexpr const char* kClusterTokenVariable = "QUORVEL_CLUSTER_TOKEN";

// How a host starts its local agent.
struct SpawnPlan {
  std::uint16_t server_port = 0;  // reached on 127.0.0.1
  std::string name;
  std::string cluster;
  std::filesystem::path state_dir;
  std::int64_t jobs = 1;
  bool pin_cores = false;  // the first core left out
  bool run_benchmark = true;
  std::int64_t parent_pid = 0;  // 0 or less: none
};

// folder/"quorvel_cli"; the disk is not looked at.
[[nodiscard]] std::filesystem::path AgentProgramIn(const std::filesystem::path& folder);

// The agents that answer a listing sent to 127.0.0.1 only, in the scan's
// order.
[[nodiscard]] std::vector<cluster::LanAgent> InstalledAgentsHere(std::int32_t scan_ms, std::uint16_t beacon_port);

// The started agent's arguments, without the program.
[[nodiscard]] std::vector<std::string> SpawnArguments(const SpawnPlan& plan);

// Jobs at once for a started agent: `agent_jobs` when it is 1 or more;
// otherwise the cores when there are any, else the logical threads, capped
// at one job per 512 MB when the memory is known, and at least 1.
[[nodiscard]] std::int64_t LocalAgentJobs(std::int32_t agent_jobs, std::size_t cores, std::uint32_t logical_threads,
                                          std::uint64_t memory_mb);

}  // namespace router::cluster
