#include "cluster/verbs/serve_verb.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "app/options/cli_exit.h"
#include "app/records/log_file.h"
#include "cluster/lan/datagram_exchange.h"
#include "cluster/lan/discovery.h"
#include "cluster/protocol/log_stamp.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/server/cluster_server.h"
#include "cluster/server/cluster_store.h"
#include "cluster/update/release_feed.h"
#include "cluster/verbs/package_offer.h"
#include "cluster/verbs/serve_options.h"
#include "cluster/verbs/verb_output.h"
#include "core/interrupts.h"
#include "core/platform_folders.h"
#include "core/run_guarded.h"
#include "net/endpoint.h"
#include "net/file_lock.h"
#include "net/http_server.h"

namespace router::cluster {
namespace {

constexpr auto kTickPause = std::chrono::milliseconds(250);
constexpr auto kProbeEvery = std::chrono::seconds(60);
constexpr std::int32_t kProbeTimeoutMs = 5000;

bool VerifyWithReleaseKey(const UpdateManifest& manifest, std::string& reason) {
  return update::VerifyManifest(manifest, update::ReleasePublicKey(), reason);
}

// The verb's own lines: stamped on the output, unstamped in the log file.
void SayServer(std::ostream& out, const std::string& text) {
  PrintLine(out, Stamped(ControlBytesEscaped(text)));
  app::LogInfo(text);
}

// At most one probe of the paired agents at a time, off the main thread.
// The stop sets `cancel`, which the probe reads between agents, so that a
// stop waits for one agent's exchange at most rather than for all of them.
class Prober {
 public:
  Prober(ClusterServer& server, std::ostream& out) : server_(server), out_(out) {}
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;
  ~Prober() { Stop(); }

  [[nodiscard]] bool Idle() const { return finished_.load(); }

  void Launch(bool only_unreached) {
    if (thread_.joinable()) thread_.join();
    finished_.store(false);
    thread_ = std::thread([this, only_unreached] {
      const GuardedOutcome outcome = RunGuarded([this, only_unreached] { Probe(only_unreached); });
      if (outcome.failed) SayServer(out_, "[Pairing] the probe stopped: " + outcome.message);
      finished_.store(true);
    });
  }

  void Stop() {
    cancel_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Probe(bool only_unreached) {
    const std::vector<ProbeReport> reports = server_.ProbePairedAgents(kProbeTimeoutMs, only_unreached, &cancel_);
    if (reports.empty() && only_unreached) return;
    std::size_t ready = 0;
    for (const ProbeReport& report : reports) ready += report.ok ? 1 : 0;
    SayServer(out_, "[Pairing] " + std::to_string(ready) + " of " + std::to_string(reports.size()) +
                        " paired agent(s) ready");
  }

  ClusterServer& server_;
  std::ostream& out_;
  std::atomic<bool> finished_{true};
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

void Serve(ClusterServer& server, const ServeSettings& verb, std::ostream& out) {
  Prober prober(server, out);
  const bool pairing = verb.server.pairing_mode;
  if (pairing) {
    SayServer(out, "[Pairing] pairing mode: waiting for agents; each one that registers is recorded in " +
                       verb.server.pairing_file.string() + " with its address and id");
  } else if (!server.PairedAgents().empty()) {
    prober.Launch(false);
  }
  auto last_probe = std::chrono::steady_clock::now();
  while (platform::Interrupts() == 0) {
    server.Tick(WallClockMs());
    // A stop ends the pause at once; the loop's test then sees it counted.
    (void)platform::AwaitStopSignal(kTickPause);
    if (pairing || !prober.Idle()) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_probe < kProbeEvery) continue;
    last_probe = now;
    if (!server.UnreachedPairedAgents().empty()) prober.Launch(true);
  }
  SayServer(out, "[Server] stopping; jobs and leases are kept for the next start");
  prober.Stop();
}

// Answers discovery on the verb's UDP port, when it names one; a failure
// to is only a warning.
void StartDiscovery(DiscoveryResponder& discovery, ClusterServer& server, const ServeSettings& verb,
                    std::uint16_t port, std::ostream& out) {
  if (verb.discovery_port == 0) return;
  const std::vector<std::string> clusters = server.DiscoveryClusters();
  std::string discovery_error;
  // A server that listens on loopback alone is found on loopback alone:
  // it must not answer the whole network about a port nobody there reaches.
  const std::string discovery_host = net::IsLoopbackHost(verb.endpoint.host) ? "127.0.0.1" : "0.0.0.0";
  if (discovery.Start({discovery_host, verb.discovery_port}, clusters, port, server.ClusterToken(),
                      verb.server.pairing_mode, &discovery_error)) {
    SayServer(out, "[Discovery] answering on UDP " + std::to_string(verb.discovery_port) +
                       (discovery_host == "127.0.0.1" ? std::string(" of 127.0.0.1") : std::string()) +
                       (clusters.empty() ? std::string(" for any agent") : " for cluster " + clusters.front()));
  } else {
    SayServer(out, "[Discovery] warning: not answering (" + discovery_error +
                       "); agents must be given this server's address");
  }
}

}  // namespace

int RunServe(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  ServeOptionsRead read = ReadServeOptions(words);
  if (!read.settings) {
    err << read.refusal << '\n';
    return static_cast<int>(app::CliExit::USAGE);
  }
  ServeSettings& verb = *read.settings;
  ServerSettings& settings = verb.server;
  // Counted from here, and taken by the main thread alone: every thread
  // started below (the log's, the listener's, each connection's, the
  // probe's) holds the stop signals, and Serve waits for them between ticks.
  // Whoever waits for the listening line may stop the server at once.
  const platform::CountedInterrupts handlers;
  const platform::StopSignalsHeld held;
  PackageOffer offer;
  if (!verb.client_packages.empty()) {
    offer = OfferClientPackages(verb.client_packages, verb.client_version, settings, VerifyWithReleaseKey);
    if (!offer.error.empty()) {
      err << "error: CLI_USAGE: " << offer.error << '\n';
      return static_cast<int>(app::CliExit::USAGE);
    }
  }

  const std::filesystem::path& state_dir = verb.state_dir;
  // A server on loopback lists and takes agents on loopback alone, as it
  // answers discovery there alone.
  settings.lan_addresses = LanAddressesFor(verb.endpoint.host, settings.lan_addresses);
  settings.blobs_dir = state_dir / "blobs";
  settings.logs_dir = state_dir / "logs";
  // The server's folder holds its token, store and blobs: its user's alone.
  // Made before the log opens in it.
  if (const std::string reason = platform::MakeOwnFolders(state_dir); !reason.empty()) {
    err << "error: CLUSTER_STORE: " << state_dir.string() << ": " << reason << '\n';
    return 3;
  }
  // Two servers on one folder would both hand out its jobs and write their
  // own jobs over each other's rows of the same ids. Taken before anything
  // in the folder is opened, so a refused second server changes nothing.
  const net::FileLock folder_lock(state_dir / kServerLockFileName);
  if (!folder_lock.Held()) {
    err << "error: CLUSTER_STORE_IN_USE: another server is using " << state_dir.string()
        << "; give each server its own --server-dir\n";
    return 3;
  }
  // Ticked every 250 ms below: leases and offline marks on the steady clock.
  settings.lease_clock = SteadyClockMs;
  const app::LogFile log_file(state_dir / "server.log", false);
  // Always a pairing file, pairing mode or not: its token is the only
  // credential of this server, and every route wants it.
  settings.pairing_file = verb.pairing_file.empty() ? state_dir / "pairing.json" : verb.pairing_file;
  for (const std::string& note : offer.notes) SayServer(out, "[Server] not offered to agents: " + note);

  std::string error;
  const std::unique_ptr<ClusterStore> store = OpenClusterStore(state_dir / "cluster.sqlite", error);
  if (!store) {
    err << "error: CLUSTER_STORE: " << error << '\n';
    return 3;
  }
  std::unique_ptr<ClusterServer> server;
  try {
    server = std::make_unique<ClusterServer>(settings, store.get(),
                                             [&out](const std::string& line) { SayServer(out, line); });
  } catch (const std::exception& failure) {
    err << "error: CLUSTER_STORE: " << failure.what() << '\n';
    return 3;
  }
  ClusterServer& cluster_server = *server;
  net::HttpServer http([&cluster_server](const net::HttpRequest& request) {
    return cluster_server.Handle(request, WallClockMs());
  });
  http.SetHeadCheck([&cluster_server](const net::HttpRequest& head) { return cluster_server.CheckHead(head); });
  if (!http.Start(verb.endpoint, &error)) {
    err << "error: CLUSTER_LISTEN: " << error << '\n';
    return 3;
  }
  const std::uint16_t port = http.Port();
  server->SetListenPort(port);

  DiscoveryResponder discovery;
  StartDiscovery(discovery, *server, verb, port, out);
  SayServer(out, "[Server] listening on " + verb.endpoint.host + ":" + std::to_string(port) + ", state in " +
                     state_dir.string() + ", protocol 1, version " + std::string(ClientVersion()) +
                     "; Ctrl+C stops");

  Serve(*server, verb, out);

  discovery.Stop();
  http.Stop();
  return 0;
}

}  // namespace router::cluster
