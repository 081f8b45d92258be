#pragma once

// A whole cluster server inside the process that wants one: its store, the
// server core, the HTTP server in front of it, the discovery responder, a
// tick thread that drives the server's clock and wakes paired agents, the
// most recent log lines for a window's panels, and this machine's own agent.
//
// A host is started either private (the window's own orchestrator, or the
// one a travelling command starts: loopback only, no discovery, a fresh
// store and its own random token every start) or shared (the server other
// machines' agents use, its token from the pairing file).
//
// Start, Stop and the destructor run on one controlling thread. The tick
// thread and the HTTP connection threads reach the server, which guards its
// own state; Say and RecentLines may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cluster/lan/discovery.h"
#include "cluster/lan/lan_agent.h"
#include "cluster/server/client_packages.h"
#include "cluster/server/cluster_server.h"
#include "cluster/server/cluster_store.h"
#include "net/child_process.h"
#include "net/file_lock.h"
#include "net/http_server.h"

namespace router::cluster {

inline constexpr std::uint16_t kDefaultHostHttpPort = 8888;
inline constexpr std::size_t kHostRecentLines = 300;
inline constexpr std::int32_t kLocalAgentStopWaitMs = 3000;

struct ClusterHostSettings {
  std::uint16_t http_port = kDefaultHostHttpPort;  // 0: the system chooses
  std::string cluster;
  bool pairing = false;
  bool paired_only = false;
  // Store, blobs, pairing file, logs. A private host that finds another
  // running in it (a second window) takes "<state_dir>-2", "-3", ... instead.
  std::filesystem::path state_dir;
  std::uint16_t discovery_port = cluster::kDefaultDiscoveryPort;  // 0: no responder
  // Client program builds offered to agents, by platform name. Each is
  // offered only with a signed manifest beside it.
  std::map<std::string, std::filesystem::path> packages;
  bool local_agents = true;  // this machine routes for the server
  std::filesystem::path agent_program;  // started as the local agent
  bool take_installed = true;  // take over the agent installed here before starting one
  std::int32_t installed_scan_ms = 400;
  // Where the installed agent's beacon answers on 127.0.0.1.
  std::uint16_t installed_beacon_port = cluster::kDefaultBeaconPort;
  std::int32_t agent_jobs = 0;  // 0 or less: from cores and memory
  bool pin_agents = false;      // pin the started agent's slots, the first core left out
  bool agent_benchmark = true;
  bool private_host = false;
  // Where a shared host listens and answers discovery: every interface, as
  // other machines' agents need; tests keep it on loopback. A private host
  // is on 127.0.0.1 whatever this says.
  std::string shared_host = "0.0.0.0";
  std::int64_t heartbeat_ms = 0;  // above 0: the server's heartbeat interval
  std::int64_t lease_ms = 0;      // above 0: how long a job's lease lasts without a heartbeat
};

// Programs offered to agents, found beside this program.
struct BundledPackages {
  std::map<std::string, std::filesystem::path> packages;  // by platform name
  std::vector<std::string> notes;  // one per platform folder not offered
};

// This program's own command-line build for this platform, and the builds
// for other platforms in "agents/<platform>/quorvel_cli-<platform>" whose
// "VERSION" file names `version`. Folders are looked at in name order.
[[nodiscard]] BundledPackages FindBundledPackages(const std::filesystem::path& folder, std::string_view version);

// What a host is given besides its settings.
struct ClusterHostHooks {
  // The program's log, which every line the host says also goes to (the
  // callers pass the application's info log); none: lines are only kept.
  std::function<void(std::string_view line)> program_log;
  // Checks the manifests of offered packages; none: the release key built
  // into the program.
  cluster::ManifestVerifier verify_manifest;
  // Run at the start of every tick pass, before the server's tick.
  std::function<void()> tick_step;
};

class ClusterHost {
 public:
  explicit ClusterHost(ClusterHostHooks hooks = {});
  ~ClusterHost();
  ClusterHost(const ClusterHost&) = delete;
  ClusterHost& operator=(const ClusterHost&) = delete;

  // True when the host runs afterwards; on a running host at once, the new
  // settings ignored. False with the reason in `error`, nothing left running.
  [[nodiscard]] bool Start(const ClusterHostSettings& settings, std::string& error);
  // True when it stopped a running host.
  bool Stop();

  // Logs the line and keeps it, time-stamped, among the recent lines.
  void Say(const std::string& line);
  // The newest lines, oldest first, each with its time stamp.
  [[nodiscard]] std::vector<std::string> RecentLines() const;
  // One line that describes the host.
  [[nodiscard]] std::string Summary() const;
  [[nodiscard]] std::string LocalAgentsNote() const { return local_agents_note; }

  // The token requests to this host are signed with; empty while stopped.
  [[nodiscard]] std::string ClusterToken() const;
  // The server core while running, else null (for a client in this process
  // that wants the records, and for tests).
  [[nodiscard]] cluster::ClusterServer* Server() const { return server.get(); }

  ClusterHostSettings settings;  // the copy Start took
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::uint16_t listen_port = 0;
  std::uint64_t local_agent_count = 0;  // agents or job slots this machine gives the server
  std::string local_agents_note;
  net::ChildProcess agent_process;  // the started local agent, when there is one

 private:
  // Takes over the agent installed here or starts one (local_agents.cpp).
  void StartLocalAgents();
  // Ends the started local agent and removes what it left in its
  // temporary folder (local_agents.cpp).
  void StopLocalAgent();
  void OfferPackages(cluster::ServerSettings& server_settings, std::string& platforms);
  void TickLoop();
  // Probes the paired agents on a thread of its own; the last one has ended.
  void LaunchProbe(bool only_unreached);
  // Frees the HTTP server, the server core and the store, in that order.
  void FreeServer();
  // Holds the state folder as `--serve` holds its own. A private host
  // starts from nothing anyway, so one that finds its folder held by another
  // running host takes the first folder beside it that none holds; a shared
  // host, whose jobs are kept there, refuses.
  [[nodiscard]] bool ClaimStateFolder(std::string& error);

  ClusterHostHooks hooks;
  std::unique_ptr<net::FileLock> folder_lock;  // the state folder's, held while running
  std::unique_ptr<cluster::ClusterStore> store;
  std::unique_ptr<cluster::ClusterServer> server;
  std::unique_ptr<net::HttpServer> http;
  cluster::DiscoveryResponder discovery;
  std::thread tick_thread;
  std::thread probe_thread;
  std::atomic<bool> probing{false};
  std::mutex tick_mutex;  // with tick_wake: a stop ends the tick's pause at once
  std::condition_variable tick_wake;
  mutable std::mutex lines_mutex;
  std::deque<std::string> recent_lines;
};

}  // namespace router::cluster
