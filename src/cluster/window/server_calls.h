#pragma once

// The window as a client of a cluster server: the server found from the
// user's setting (an address, or a search of the local network whose
// answers must prove they hold the cluster's token), the agents of its
// status document as rows, the administration calls of the "Agents" tab and
// the picture of the cluster that tab draws.
//
// Every call blocks, keeps no state and signs every request with the
// window's cluster token; an answer that is not signed with it is no
// answer. Failures are sentences returned as values, and every text a
// server sent that reaches one has its control bytes written as \xHH.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cluster/lan/discovery.h"
#include "cluster/lan/lan_agent.h"
#include "core/json.h"
#include "net/endpoint.h"

namespace router::cluster {

inline constexpr std::string_view kDiscoverSetting = "discover";
inline constexpr std::string_view kBadServerSetting = "the server must be HOST:PORT, or discover";

// How the window reaches cluster servers. The defaults are the program's:
// the token of QUORVEL_CLUSTER_TOKEN or "cluster.token" in the settings
// folder, and discovery queries to every broadcast address.
struct ClusterReach {
  std::string token;  // empty: nothing is sent, and discovery says no token is configured
  std::vector<std::string> discovery_addresses;  // empty: the broadcast addresses
  std::uint16_t discovery_port = cluster::kDefaultDiscoveryPort;
  std::int32_t discovery_wait_ms = 2000;
};

// The program's reach, the token read now.
[[nodiscard]] ClusterReach WindowClusterReach();

// One agent as a server's status document describes it. Keys missing or of
// another type keep the defaults.
struct ClusterAgentProgress {
  std::int64_t agent_id = 0;
  std::string name;
  std::string hostname;
  std::string state;
  std::string cluster;
  std::string machine_id;
  std::string address;
  std::int64_t listen_port = 0;
  std::int64_t benchmark_score = 0;
  std::int64_t score = 0;
  std::optional<std::int64_t> job_id;
  std::int32_t progress_permille = 0;
  std::string detail;
  bool takes_jobs = true;
  std::string version;
  std::string platform;
  std::string waiting;

  friend bool operator==(const ClusterAgentProgress&, const ClusterAgentProgress&) = default;
};

// The setting "HOST:PORT", or "discover" (also an empty setting): the
// server's endpoint, with what was found or why nothing was in `outcome`.
[[nodiscard]] std::optional<net::Endpoint> ResolveClusterServer(std::string_view setting, std::string& outcome,
                                                                std::string_view cluster_name,
                                                                const ClusterReach& reach = WindowClusterReach());

// The agent rows of a status document's members, in the document's order,
// offline agents left out.
[[nodiscard]] std::vector<ClusterAgentProgress> AgentsFrom(const json::Members& status);

// The server's agents; empty when its status cannot be read.
[[nodiscard]] std::vector<ClusterAgentProgress> ClusterAgents(const net::Endpoint& server,
                                                              const ClusterReach& reach = WindowClusterReach());

// --- administration: the server given as "HOST:PORT" text ---

[[nodiscard]] std::string UpdateClusterAgents(std::string_view server, const std::vector<std::int64_t>& agents,
                                              const ClusterReach& reach = WindowClusterReach());
// The agent's log lines; on failure none, and why in `error`.
[[nodiscard]] std::vector<std::string> FetchAgentLog(std::string_view server, std::int64_t agent, std::string& error,
                                                     const ClusterReach& reach = WindowClusterReach());
[[nodiscard]] std::string TakeClusterAgents(std::string_view server, const std::vector<std::string>& machine_ids,
                                            const ClusterReach& reach = WindowClusterReach());
[[nodiscard]] std::string SetAgentsTakeJobs(std::string_view server, const std::vector<std::int64_t>& agents, bool on,
                                            const ClusterReach& reach = WindowClusterReach());
[[nodiscard]] std::string ForgetClusterAgents(std::string_view server, const std::vector<std::int64_t>& agents,
                                              const ClusterReach& reach = WindowClusterReach());

// --- the status view ---

struct LanAgentEntry {
  cluster::LanAgent agent;
  bool ours = false;  // the machine is one of the server's own agents, not offline

  friend bool operator==(const LanAgentEntry&, const LanAgentEntry&) = default;
};

struct ClusterStatusView {
  struct Paired {
    std::int64_t agent_id = 0;
    std::string hostname;
    std::string name;
    std::string address;  // host, a colon and the port
    std::string state;
    std::string probe;

    friend bool operator==(const Paired&, const Paired&) = default;
  };

  bool reachable = false;
  std::string server;
  std::string message;
  std::vector<ClusterAgentProgress> agents;
  std::int64_t queued = 0;
  std::int64_t running = 0;
  std::int64_t completed = 0;
  std::int64_t failed = 0;
  std::vector<LanAgentEntry> lan;
  std::vector<Paired> paired;
};

[[nodiscard]] ClusterStatusView FetchClusterStatus(std::string_view setting, std::string_view cluster_name,
                                                   const ClusterReach& reach = WindowClusterReach());

// The text with each byte below 0x20 but tab, and 0x7F, written as \xHH:
// what a server says cannot act on the terminal or break a line.
[[nodiscard]] std::string EscapedServerText(std::string_view text);

}  // namespace router::cluster
