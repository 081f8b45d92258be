/*
 * Assembles a cluster server from a locked state folder, a store, a server core, an HTTP front and
 * an optional discovery responder, then keeps it going with a tick thread. Start builds these in
 * dependency order, and a failure before the HTTP server listens frees what was built, so a failed
 * start holds neither store nor folder. HTTP requests and ticks both end in the same server
 * object, and paired agents are probed on a separate thread that the tick launches. Stop ends the
 * threads first and frees the objects they use afterwards. Log lines from every thread meet in
 * Say, which keeps a bounded list under its own mutex.
 */
#include "cluster/host/cluster_host.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>

#include "cluster/lan/datagram_exchange.h"
#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/log_stamp.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/update/release_feed.h"
#include "core/run_guarded.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

// How many windows on one machine may host a private server at once.
constexpr int kPrivateFolderChoices = 64;

constexpr std::int32_t kTickPauseMs = 250;
constexpr std::int32_t kProbeTimeoutMs = 2000;
constexpr auto kProbeEvery = std::chrono::seconds(60);
// SQLite keeps its journal and write-ahead files beside the database, so they are removed with it;
// one left behind would belong to a database that no longer exists.
constexpr const char* kStoreFiles[] = {"cluster.sqlite", "cluster.sqlite-wal", "cluster.sqlite-shm",
                                       "cluster.sqlite-journal"};

// Everything in the folder goes; a failure leaves what could not be removed.
void RemoveFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// A private host starts from nothing: no agents, jobs or blobs of an earlier
// run. The pairing file and the agents' logs stay.
void WipePrivateState(const std::filesystem::path& state_dir) {
  for (const char* name : kStoreFiles) {
    std::error_code ignored;
    std::filesystem::remove(state_dir / name, ignored);
  }
  RemoveFolder(state_dir / "blobs");
}

bool NonEmptyFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  // On failure file_size returns the largest possible value, so the size counts only once the
  // error code has been checked.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size > 0;
}

bool Exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

bool IsFolder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

// The first line of a small text file without trailing blanks and carriage
// returns; empty when it cannot be read.
std::string FirstLine(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
  return line;
}

bool VerifyWithReleaseKey(const cluster::UpdateManifest& manifest, std::string& reason) {
  return update::VerifyManifest(manifest, update::ReleasePublicKey(), reason);
}

}  // namespace

// This platform's entry comes from the program beside the caller and needs no VERSION file. A
// folder under "agents" named after this same platform replaces that entry when its version
// matches.
BundledPackages FindBundledPackages(const std::filesystem::path& folder, std::string_view version) {
  BundledPackages found;
  const std::string own_platform = net::PlatformName();
  if (Exists(folder / "quorvel_cli")) found.packages[own_platform] = folder / "quorvel_cli";
  const std::filesystem::path agents = folder / "agents";
  if (!IsFolder(agents)) return found;
  std::vector<std::string> names;
  std::error_code error;
  // A listing error ends the loop without failing the call: the names gathered so far are still
  // examined.
  for (std::filesystem::directory_iterator entry(agents, error), end; !error && entry != end; entry.increment(error)) {
    if (IsFolder(entry->path())) names.push_back(entry->path().filename().string());
  }
  // Name order, so that the notes and the offer do not depend on the file
  // system's listing order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::filesystem::path program = agents / name / ("quorvel_cli-" + name);
    const std::string line = FirstLine(agents / name / "VERSION");
    // A missing program is tested before the version, so a folder with both problems gives one
    // note. A VERSION file that is missing or blank reads as an empty line and is reported as
    // "unknown".
    if (!Exists(program)) {
      found.notes.push_back(name + ": no quorvel_cli-" + name);
    } else if (line != version) {
      found.notes.push_back(name + ": version " + (line.empty() ? std::string("unknown") : line) + ", not " +
                            std::string(version));
    } else {
      found.packages[name] = program;
    }
  }
  return found;
}

ClusterHost::ClusterHost(ClusterHostHooks given) : hooks(std::move(given)) {
  // Filled in once here, so OfferPackages can pass the verifier on without testing for an empty
  // function.
  if (!hooks.verify_manifest) hooks.verify_manifest = VerifyWithReleaseKey;
}

ClusterHost::~ClusterHost() { Stop(); }

void ClusterHost::OfferPackages(cluster::ServerSettings& server_settings, std::string& platforms) {
  // The map is ordered by platform name, byte by byte.
  for (const auto& [platform, path] : settings.packages) {
    // A missing or empty file is passed over without a log line; only a package whose manifest is
    // turned down is reported.
    if (!NonEmptyFile(path)) continue;
    std::string note;
    std::optional<cluster::UpdateManifest> manifest = cluster::BundledPackage(path, platform, hooks.verify_manifest, note);
    if (!manifest) {
      Say("[Server] not offered to agents: " + note);
      continue;
    }
    server_settings.packages[platform] = std::move(*manifest);
    server_settings.package_files[platform] = path;
    // Set only once a package has been accepted: with nothing to offer, the server keeps its
    // default preferred version.
    server_settings.preferred_client_version = std::string(cluster::ClientVersion());
    if (!platforms.empty()) platforms += ", ";
    platforms += platform;
  }
}

bool ClusterHost::Start(const ClusterHostSettings& given, std::string& error) {
  if (running.load()) return true;
  settings = given;
  // The folder comes first because everything below reads or wipes files in it. The claim may also
  // change settings.state_dir, so the reference on the next line already names the folder really
  // taken.
  if (!ClaimStateFolder(error)) return false;
  const std::filesystem::path& state_dir = settings.state_dir;

  cluster::ServerSettings server_settings;
  server_settings.cluster = settings.cluster;
  server_settings.pairing_mode = settings.pairing;
  server_settings.paired_only = settings.paired_only;
  server_settings.pairing_file = state_dir / "pairing.json";
  // A host on loopback lists and takes agents on loopback alone.
  server_settings.lan_addresses =
      cluster::LanAddressesFor(settings.private_host ? "127.0.0.1" : settings.shared_host, {});
  server_settings.blobs_dir = state_dir / "blobs";
  server_settings.logs_dir = state_dir / "logs";
  // Zero or a negative value leaves the server's own default in place, here and for the lease.
  if (settings.heartbeat_ms > 0) server_settings.heartbeat_interval_ms = settings.heartbeat_ms;
  if (settings.lease_ms > 0) server_settings.lease_ms = settings.lease_ms;
  // The tick below runs every 250 ms on the steady clock, whatever the
  // wall clock does.
  server_settings.lease_clock = cluster::SteadyClockMs;
  // A private host's token lives in memory only and is new every start; a
  // shared host's is the pairing file's.
  if (settings.private_host) server_settings.cluster_token = cluster::NewClusterToken();

  std::string platforms;
  OfferPackages(server_settings, platforms);
  const std::string version(cluster::ClientVersion());
  if (!platforms.empty()) Say("[Server] offering version " + version + " to agents on " + platforms);
  // Runs under the folder lock and before the store is opened, so no running host loses its files
  // and SQLite never has them open while they are removed.
  if (settings.private_host) WipePrivateState(state_dir);

  store = cluster::OpenClusterStore(state_dir / "cluster.sqlite", error);
  if (!store) {
    FreeServer();
    return false;
  }
  try {
    // The server gets a bare pointer to the store, which must therefore outlive it; FreeServer
    // keeps that order. The constructor may throw, and the catch turns that into the error text
    // Start returns.
    server = std::make_unique<cluster::ClusterServer>(std::move(server_settings), store.get(),
                                                       [this](const std::string& line) { Say(line); });
  } catch (const std::exception& failure) {
    error = failure.what();
    FreeServer();
    return false;
  }
  // The handler uses the server object without a null check, so the HTTP server must be gone
  // before the server is reset.
  http = std::make_unique<net::HttpServer>([this](const net::HttpRequest& request) {
    return server->Handle(request, cluster::WallClockMs());
  });
  http->SetHeadCheck([this](const net::HttpRequest& head) { return server->CheckHead(head); });
  const net::Endpoint endpoint{settings.private_host ? "127.0.0.1" : settings.shared_host, settings.http_port};
  if (!http->Start(endpoint, &error)) {
    FreeServer();
    return false;
  }
  // Read back after the start because a configured port of 0 lets the system choose. The server,
  // the discovery responder and the log all need the real number.
  listen_port = http->Port();
  server->SetListenPort(listen_port);

  if (settings.discovery_port != 0 && !settings.private_host) {
    std::string discovery_error;
    // A responder that cannot start is only a warning: the host still serves agents that are told
    // its address.
    if (!discovery.Start({settings.shared_host, settings.discovery_port}, server->DiscoveryClusters(), listen_port,
                         server->ClusterToken(), settings.pairing, &discovery_error)) {
      Say("[Discovery] warning: not answering (" + discovery_error + "); agents must be given this address");
    }
  }

  std::string listening = "[Server] listening on port " + std::to_string(listen_port) + ", state in " +
                          state_dir.string() + ", version " + version;
  if (!settings.cluster.empty()) listening += ", cluster " + settings.cluster;
  if (settings.pairing) listening += ", pairing mode: agents that connect are recorded";
  if (!platforms.empty()) listening += ", offering this build to " + net::PlatformName() + " agents";
  Say(listening);

  // Cleared before the tick thread exists: after an earlier Stop the flag is still true, and the
  // new loop would end at once.
  stopping.store(false);
  running.store(true);
  StartLocalAgents();
  tick_thread = std::thread([this] {
    const GuardedOutcome outcome = RunGuarded([this] { TickLoop(); });
    if (outcome.failed) Say("[Server] the tick stopped: " + outcome.message);
  });
  return true;
}

// Each pass runs the hook, the server's tick and perhaps a probe, then pauses. The pause follows
// the work, so passes are 250 ms apart plus the time a pass takes.
void ClusterHost::TickLoop() {
  auto last_probe = std::chrono::steady_clock::now();
  bool first_pass = true;
  while (!stopping.load()) {
    // One failing pass must not end the thread and, with it, the process:
    // the next pass tries again.
    const GuardedOutcome outcome = RunGuarded([&] {
      if (hooks.tick_step) hooks.tick_step();
      server->Tick(cluster::WallClockMs());
      const auto now = std::chrono::steady_clock::now();
      // The first pass may probe at once, later ones 60 seconds after the last launch. last_probe
      // moves only on a launch: if 60 seconds pass with no agent unreached, every later pass looks
      // again and the probe starts on the first one that finds an agent.
      if (!settings.pairing && !probing.load() && (first_pass || now - last_probe >= kProbeEvery)) {
        if (!server->UnreachedPairedAgents().empty()) {
          LaunchProbe(!first_pass);
          last_probe = now;
        }
      }
    });
    if (outcome.failed) Say("[Server] the tick failed: " + outcome.message);
    first_pass = false;
    std::unique_lock lock(tick_mutex);
    // The flag is tested under tick_mutex, the same mutex Stop holds while setting it, so the
    // wake-up cannot fall between the test and the wait.
    tick_wake.wait_for(lock, std::chrono::milliseconds(kTickPauseMs), [this] { return stopping.load(); });
  }
}

// Called only while probing is false. The previous thread clears that flag as its last step, so
// joining it takes almost no time, and the join is needed because assigning over a joinable
// std::thread terminates the process.
void ClusterHost::LaunchProbe(bool only_unreached) {
  // A probe waits on the network for up to three exchanges per agent: off
  // the tick thread, so that leases and offline marks are judged meanwhile.
  if (probe_thread.joinable()) probe_thread.join();
  // Set before the thread starts, so the next tick pass cannot launch a second probe beside it.
  probing.store(true);
  probe_thread = std::thread([this, only_unreached] {
    const GuardedOutcome outcome =
        RunGuarded([&] { (void)server->ProbePairedAgents(kProbeTimeoutMs, only_unreached, &stopping); });
    if (outcome.failed) Say("[Pairing] the probe stopped: " + outcome.message);
    // Outside the guarded call, so a probe that failed also clears the flag and later probes stay
    // possible.
    probing.store(false);
  });
}

// Also serves a start that failed halfway: resetting a pointer that was never filled does nothing.
void ClusterHost::FreeServer() {
  http.reset();
  server.reset();
  store.reset();
  folder_lock.reset();  // last: the folder is another host's to take only once nothing here uses it
}

bool ClusterHost::ClaimStateFolder(std::string& error) {
  std::filesystem::path base = settings.state_dir;
  // A path with a trailing slash has no file name, so the slash is dropped first: "/a/state/"
  // becomes "/a/state", and the second choice is "/a/state-2", not a folder inside it.
  if (!base.has_filename()) base = base.parent_path();
  // The first choice is the base itself, then "-2" up to "-64". A folder that cannot be made ends
  // the search with an error; only a held lock moves a private host on to the next.
  for (int n = 1; n <= kPrivateFolderChoices; ++n) {
    const std::filesystem::path folder =
        n == 1 ? base : base.parent_path() / (base.filename().string() + "-" + std::to_string(n));
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    // Judged by whether the folder is there, not by the error code, which only adds detail to the
    // message.
    if (!IsFolder(folder)) {
      error = "cannot make the server's folder " + folder.string() + (made ? ": " + made.message() : "");
      return false;
    }
    auto lock = std::make_unique<net::FileLock>(folder / cluster::kServerLockFileName);
    if (lock->Held()) {
      folder_lock = std::move(lock);
      // The chosen folder replaces the configured one, so the store, the logs and Stop's clean-up
      // all use the folder whose lock is held.
      settings.state_dir = folder;
      return true;
    }
    // A shared host's jobs are kept in its folder: it cannot start beside
    // the host that holds them.
    if (!settings.private_host) break;
  }
  error = "another server is using " + base.string() +
          (settings.private_host ? " and every folder beside it" : "; only one can serve from a folder");
  return false;
}

bool ClusterHost::Stop() {
  if (!running.load()) return false;
  {
    // Setting an atomic needs no lock, but holding the mutex here keeps the tick thread from
    // missing the notification and sleeping out its full pause.
    std::lock_guard lock(tick_mutex);
    stopping.store(true);
  }
  tick_wake.notify_all();
  StopLocalAgent();
  // The tick thread is joined before the probe thread because it is the one that launches probes;
  // the other way round, a new probe could start after the join.
  if (tick_thread.joinable()) tick_thread.join();
  if (probe_thread.joinable()) probe_thread.join();
  discovery.Stop();
  http->Stop();
  Say("[Server] stopped; agents and jobs are kept for the next start");
  // Done while the folder lock is still held, so another private host cannot have taken the folder
  // and begun filling it.
  if (settings.private_host) RemoveFolder(settings.state_dir / "blobs");
  FreeServer();
  running.store(false);
  return true;
}

// The program's log gets the bare line, the recent list the stamped one. The hook runs outside the
// mutex, so it may call RecentLines without a deadlock, but several threads can be in it at once.
void ClusterHost::Say(const std::string& line) {
  if (hooks.program_log) hooks.program_log(line);
  std::string stamped = cluster::Stamped(line);
  std::lock_guard lock(lines_mutex);
  // With 300 lines kept, the 301st pushes out the oldest.
  recent_lines.push_back(std::move(stamped));
  while (recent_lines.size() > kHostRecentLines) recent_lines.pop_front();
}

std::vector<std::string> ClusterHost::RecentLines() const {
  std::lock_guard lock(lines_mutex);
  return {recent_lines.begin(), recent_lines.end()};
}

// A shared host with cluster "lab", port 8888, pairing on and two local agents gives "cluster lab
// on port 8888, pairing mode, 2 agent(s) here".
std::string ClusterHost::Summary() const {
  if (!running.load()) return "not running";
  const std::string agents =
      local_agent_count > 0 ? ", " + std::to_string(local_agent_count) + " agent(s) here" : std::string();
  if (settings.private_host) return "the window's own, on loopback port " + std::to_string(listen_port) + agents;
  const std::string cluster = settings.cluster.empty() ? std::string("unnamed cluster") : "cluster " + settings.cluster;
  return cluster + " on port " + std::to_string(listen_port) + (settings.pairing ? ", pairing mode" : "") + agents;
}

std::string ClusterHost::ClusterToken() const { return server ? server->ClusterToken() : std::string(); }

}  // namespace router::cluster
