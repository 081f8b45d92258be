#include "cluster/host/cluster_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <stdexcept>

#include "cluster/lan/discovery.h"
#include "cluster/pairing/pairing_file.h"
#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/update/release_feed.h"
#include "core/json.h"
#include "core/run_guarded.h"
#include "core/sha256.h"
#include "host_test_support.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "net/udp_socket.h"

namespace router::cluster {
namespace {

using test::Eventually;
using test::HasLine;
using test::PrivateSettings;
using test::ScratchFolder;
using test::SharedSettings;
using test::WriteText;

net::HttpResult SignedGet(const ClusterHost& host, const std::string& path) {
  const std::string auth =
      cluster::RequestAuthHeader(host.ClusterToken(), "GET", path, "", cluster::WallClockMs(), cluster::RandomHex(16));
  return net::HttpCall({"127.0.0.1", host.listen_port}, "GET", path, "", "application/json", 10000,
                       {{std::string(cluster::kAuthHeaderName), auth}});
}

std::int64_t SubmitProbe(ClusterHost& host) {
  cluster::SubmitRequest request;
  request.job_type = "probe";
  request.payload = *json::ParseDocument(R"({"duration_ms":1,"steps":1})", nullptr);
  const auto answer = host.Server()->Submit(request, cluster::WallClockMs());
  EXPECT_TRUE(answer.value) << answer.refusal.code;
  return answer.value.value_or(0);
}

// A free UDP port on loopback, released again for the code under test.
std::uint16_t FreeUdpPort() {
  net::UdpSocket socket;
  std::string error;
  EXPECT_TRUE(socket.Open({"127.0.0.1", 0}, &error)) << error;
  return socket.Port();
}

TEST(ClusterHostTest, PrivateHostListensOnLoopbackAndSummarisesItself) {
  ScratchFolder scratch;
  ClusterHost host;
  EXPECT_EQ(host.Summary(), "not running");
  EXPECT_FALSE(host.Stop());
  EXPECT_TRUE(host.RecentLines().empty());

  std::string error;
  ASSERT_TRUE(host.Start(PrivateSettings(scratch.path / "state"), error)) << error;
  ASSERT_NE(host.listen_port, 0);
  EXPECT_EQ(host.Summary(), "the window's own, on loopback port " + std::to_string(host.listen_port));
  host.local_agent_count = 1;
  EXPECT_EQ(host.Summary(), "the window's own, on loopback port " + std::to_string(host.listen_port) + ", 1 agent(s) here");
  EXPECT_TRUE(HasLine(host.RecentLines(), "] listening on port " + std::to_string(host.listen_port) + ", state in " +
                                              (scratch.path / "state").string() + ", version " +
                                              std::string(cluster::ClientVersion())));
  // Its token is a fresh 64-digit one and the API wants it.
  EXPECT_TRUE(cluster::IsLowerHexadecimal(host.ClusterToken(), 64));
  EXPECT_EQ(SignedGet(host, "/v1/status").status, 200);
  EXPECT_EQ(net::HttpCall({"127.0.0.1", host.listen_port}, "GET", "/v1/status", "", "", 10000).status, 401);

  // A second start changes nothing, whatever it asks for.
  ClusterHostSettings other = SharedSettings(scratch.path / "elsewhere");
  other.cluster = "other";
  const std::uint16_t port = host.listen_port;
  ASSERT_TRUE(host.Start(other, error));
  EXPECT_EQ(host.listen_port, port);
  EXPECT_TRUE(host.settings.private_host);
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "elsewhere"));

  EXPECT_TRUE(host.Stop());
  EXPECT_FALSE(host.running);
  EXPECT_EQ(host.Summary(), "not running");
  EXPECT_TRUE(HasLine(host.RecentLines(), "[Server] stopped; agents and jobs are kept for the next start"));
  const std::size_t lines = host.RecentLines().size();
  EXPECT_FALSE(host.Stop());
  EXPECT_EQ(host.RecentLines().size(), lines);
}

TEST(ClusterHostTest, SharedHostSummaryNamesItsClusterAndPairingMode) {
  ScratchFolder scratch;
  struct Case {
    std::string cluster;
    bool pairing;
    std::uint64_t agents;
    std::string expected;  // after the port
  };
  const Case cases[] = {
      {"", true, 2, ", pairing mode, 2 agent(s) here"},
      {"lab", false, 0, ""},
  };
  for (const Case& c : cases) {
    ClusterHostSettings settings = SharedSettings(scratch.path / ("state-" + c.cluster));
    settings.cluster = c.cluster;
    settings.pairing = c.pairing;
    ClusterHost host;
    std::string error;
    ASSERT_TRUE(host.Start(settings, error)) << error;
    host.local_agent_count = c.agents;
    const std::string name = c.cluster.empty() ? "unnamed cluster" : "cluster " + c.cluster;
    EXPECT_EQ(host.Summary(), name + " on port " + std::to_string(host.listen_port) + c.expected);
    // The shared host's token is its pairing file's, the same at every start.
    const std::string token = host.ClusterToken();
    ASSERT_TRUE(host.Stop());
    ASSERT_TRUE(host.Start(settings, error)) << error;
    EXPECT_EQ(host.ClusterToken(), token);
    if (c.pairing) {
      EXPECT_TRUE(HasLine(host.RecentLines(), ", pairing mode: agents that connect are recorded"));
    }
  }
}

TEST(ClusterHostTest, PrivateHostBeginsEveryStartWithAnEmptyStore) {
  ScratchFolder scratch;
  const std::filesystem::path state = scratch.path / "state";
  ClusterHost host;
  std::string error;
  ASSERT_TRUE(host.Start(PrivateSettings(state), error)) << error;
  const std::int64_t job = SubmitProbe(host);
  ASSERT_TRUE(host.Server()->Job(job));
  ASSERT_TRUE(host.Server()->PutBlob("some board bytes", cluster::WallClockMs()).value);
  ASSERT_FALSE(std::filesystem::is_empty(state / "blobs"));
  const std::string first_token = host.ClusterToken();
  std::filesystem::create_directories(state / "logs");
  WriteText(state / "logs" / "kept.log", "kept\n");
  ASSERT_TRUE(host.Stop());
  EXPECT_FALSE(std::filesystem::exists(state / "blobs"));

  // A blob left behind by a run that never stopped goes at the next start.
  std::filesystem::create_directories(state / "blobs");
  WriteText(state / "blobs" / "stale", "stale");
  const std::string pairing = test::ReadText(state / "pairing.json");
  ASSERT_TRUE(host.Start(PrivateSettings(state), error)) << error;
  EXPECT_FALSE(host.Server()->Job(job));
  EXPECT_TRUE(host.Server()->Agents().empty());
  EXPECT_FALSE(std::filesystem::exists(state / "blobs" / "stale"));
  EXPECT_FALSE(host.Server()->GetBlob(Sha256Hexadecimal("some board bytes")));
  EXPECT_NE(host.ClusterToken(), first_token);
  EXPECT_EQ(test::ReadText(state / "pairing.json"), pairing);
  EXPECT_EQ(test::ReadText(state / "logs" / "kept.log"), "kept\n");
}

// Two windows host private servers at once: the second must not start
// from nothing in the first's folder, which would take its store and blobs
// from under it; it takes a folder beside it. A shared host keeps its jobs
// in its folder and refuses a folder another host holds.
TEST(ClusterHostTest, ASecondHostNeverTakesTheFolderOfOneThatRuns) {
  ScratchFolder scratch;
  const std::filesystem::path state = scratch.path / "private";
  ClusterHost first;
  std::string error;
  ASSERT_TRUE(first.Start(PrivateSettings(state), error)) << error;
  const std::int64_t job = SubmitProbe(first);
  ASSERT_TRUE(first.Server()->PutBlob("first's board", cluster::WallClockMs()).value);

  ClusterHost second;
  ASSERT_TRUE(second.Start(PrivateSettings(state), error)) << error;
  EXPECT_TRUE(HasLine(second.RecentLines(), "state in " + (scratch.path / "private-2").string())) << error;
  EXPECT_TRUE(first.Server()->Job(job));
  EXPECT_TRUE(first.Server()->GetBlob(Sha256Hexadecimal("first's board")));
  EXPECT_TRUE(std::filesystem::exists(state / "cluster.sqlite"));
  ASSERT_TRUE(second.Stop());
  ASSERT_TRUE(first.Stop());

  // Once the first has stopped, its folder is free for the next start.
  ASSERT_TRUE(second.Start(PrivateSettings(state), error)) << error;
  EXPECT_TRUE(HasLine(second.RecentLines(), "state in " + state.string() + ","));
  ASSERT_TRUE(second.Stop());

  ClusterHost shared;
  ASSERT_TRUE(shared.Start(SharedSettings(scratch.path / "shared"), error)) << error;
  const std::int64_t kept = SubmitProbe(shared);
  ClusterHost another;
  error.clear();
  EXPECT_FALSE(another.Start(SharedSettings(scratch.path / "shared"), error));
  EXPECT_EQ(error, "another server is using " + (scratch.path / "shared").string() +
                       "; only one can serve from a folder");
  EXPECT_FALSE(another.running);
  EXPECT_TRUE(shared.Server()->Job(kept));
}

TEST(ClusterHostTest, SharedHostKeepsItsJobsAcrossStarts) {
  ScratchFolder scratch;
  ClusterHost host;
  std::string error;
  ASSERT_TRUE(host.Start(SharedSettings(scratch.path / "state"), error)) << error;
  const std::int64_t job = SubmitProbe(host);
  ASSERT_TRUE(host.Stop());
  ASSERT_TRUE(host.Start(SharedSettings(scratch.path / "state"), error)) << error;
  EXPECT_TRUE(host.Server()->Job(job));
}

TEST(ClusterHostTest, OnlyASharedHostAnswersDiscovery) {
  ScratchFolder scratch;
  const std::uint16_t discovery_port = FreeUdpPort();
  for (const bool private_host : {true, false}) {
    SCOPED_TRACE(private_host);
    ClusterHostSettings settings = private_host ? PrivateSettings(scratch.path / "private") : SharedSettings(scratch.path / "shared");
    settings.discovery_port = discovery_port;
    settings.cluster = "lab";
    ClusterHost host;
    std::string error;
    ASSERT_TRUE(host.Start(settings, error)) << error;
    const std::optional<net::Endpoint> found =
        cluster::DiscoverServer("lab", discovery_port, 500, {"127.0.0.1"}, host.ClusterToken());
    if (private_host) {
      EXPECT_FALSE(found);
      EXPECT_FALSE(HasLine(host.RecentLines(), "[Discovery]"));
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->port, host.listen_port);
    }
  }
}

TEST(ClusterHostTest, FailuresLeaveTheHostStopped) {
  ScratchFolder scratch;
  // The store cannot be made where a file stands in for the state folder.
  WriteText(scratch.path / "not-a-folder", "x");
  ClusterHost host;
  std::string error;
  EXPECT_FALSE(host.Start(PrivateSettings(scratch.path / "not-a-folder"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(host.running);
  EXPECT_EQ(host.Server(), nullptr);

  // The port is taken by another host.
  ClusterHost first;
  ASSERT_TRUE(first.Start(PrivateSettings(scratch.path / "first"), error)) << error;
  ClusterHostSettings clash = PrivateSettings(scratch.path / "second");
  clash.http_port = first.listen_port;
  error.clear();
  EXPECT_FALSE(host.Start(clash, error));
  EXPECT_NE(error.find("cannot listen on"), std::string::npos) << error;
  EXPECT_FALSE(host.running);
  EXPECT_EQ(host.Server(), nullptr);
  EXPECT_EQ(host.Summary(), "not running");
  EXPECT_FALSE(host.Stop());
}

TEST(ClusterHostTest, KeepsOnlyTheNewestLines) {
  ClusterHost host;
  for (int i = 1; i <= 301; ++i) host.Say("line " + std::to_string(i));
  const std::vector<std::string> lines = host.RecentLines();
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines.front().substr(13), "line 2");  // after "HH:MM:SS.mmm "
  EXPECT_EQ(lines.back().substr(13), "line 301");
}

TEST(ClusterHostTest, SaysEveryLineOnTheProgramLogToo) {
  ScratchFolder scratch;
  std::vector<std::string> logged;
  ClusterHostHooks hooks;
  hooks.program_log = [&](std::string_view line) { logged.emplace_back(line); };
  ClusterHost host(hooks);
  std::string error;
  ASSERT_TRUE(host.Start(PrivateSettings(scratch.path / "state"), error)) << error;
  ASSERT_TRUE(host.Stop());
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(HasLine(logged, "[Server] listening on port "));
  // The program log gets the line as it is; the kept copy carries the time.
  EXPECT_EQ(host.RecentLines().back().substr(13), logged.back());
}

TEST(ClusterHostTest, TickSurvivesAThrowingStep) {
  ScratchFolder scratch;
  std::atomic<int> passes{0};
  ClusterHostHooks hooks;
  hooks.tick_step = [&] {
    const int pass = ++passes;
    if (pass == 1) throw std::runtime_error("the step broke");
    if (pass == 2) throw 42;
  };
  ClusterHost host(hooks);
  std::string error;
  ASSERT_TRUE(host.Start(PrivateSettings(scratch.path / "state"), error)) << error;
  ASSERT_TRUE(Eventually([&] { return passes.load() >= 3; }));
  const std::vector<std::string> lines = host.RecentLines();
  EXPECT_TRUE(HasLine(lines, "[Server] the tick failed: the step broke"));
  EXPECT_TRUE(HasLine(lines, std::string("[Server] the tick failed: ") + kUnknownExceptionText));
  EXPECT_TRUE(host.running);
  EXPECT_EQ(SignedGet(host, "/v1/status").status, 200);
  EXPECT_TRUE(host.Stop());
}

TEST(ClusterHostTest, TheServerTicksWhilePairedAgentsAreProbed) {
  ScratchFolder scratch;
  // A paired agent whose address takes requests and never answers: each
  // exchange of the probe waits its whole time-out.
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> probed_at;
  std::atomic<bool> release{false};
  net::HttpServer silent([&](const net::HttpRequest&) {
    {
      std::lock_guard lock(mutex);
      if (!probed_at) probed_at = std::chrono::steady_clock::now();
    }
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return net::HttpResponse{};
  });
  std::string error;
  ASSERT_TRUE(silent.Start({"127.0.0.1", 0}, &error)) << error;
  cluster::PairingFile pairing = cluster::NewPairingFile();
  cluster::PairedAgent agent;
  agent.agent_id = 1;
  agent.machine_id = "machine-silent";
  agent.host = "127.0.0.1";
  agent.port = silent.Port();
  pairing.agents.push_back(agent);
  std::filesystem::create_directories(scratch.path / "state");
  ASSERT_TRUE(cluster::SavePairingFile(scratch.path / "state" / "pairing.json", pairing, error)) << error;

  std::vector<std::chrono::steady_clock::time_point> ticks;
  ClusterHostHooks hooks;
  hooks.tick_step = [&] {
    std::lock_guard lock(mutex);
    ticks.push_back(std::chrono::steady_clock::now());
  };
  ClusterHost host(hooks);
  ASSERT_TRUE(host.Start(SharedSettings(scratch.path / "state"), error)) << error;
  // Three ticks come within the 2 s that the probe's first exchange waits.
  const auto ticks_during_probe = [&] {
    std::lock_guard lock(mutex);
    if (!probed_at) return 0L;
    return std::count_if(ticks.begin(), ticks.end(), [&](const auto& at) {
      return at > *probed_at && at < *probed_at + std::chrono::milliseconds(1800);
    });
  };
  EXPECT_TRUE(Eventually([&] { return ticks_during_probe() >= 3; }));
  release.store(true);
  EXPECT_TRUE(host.Stop());
  silent.Stop();
}

// --- Offered packages

struct TestKey {
  std::string seed;
  std::string public_key;
};

TestKey ReadTestKey() {
  std::istringstream lines(test::ReadText(std::filesystem::path(QUORVEL_TEST_DATA) / "update" / "test_release_key.txt"));
  TestKey key;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("seed ")) key.seed = line.substr(5);
    if (line.starts_with("public ")) key.public_key = line.substr(7);
  }
  return key;
}

// A program file with its manifest signed by the test key beside it.
std::filesystem::path SignedProgram(const std::filesystem::path& path, const std::string& platform, const TestKey& key) {
  const std::string bytes = "program for " + platform;
  WriteText(path, bytes);
  cluster::UpdateManifest manifest;
  manifest.version = std::string(cluster::ClientVersion());
  manifest.platform = platform;
  manifest.url = "/v1/downloads/" + path.filename().string();
  manifest.sha256 = Sha256Hexadecimal(bytes);
  manifest.size = static_cast<std::int64_t>(bytes.size());
  std::string error;
  EXPECT_TRUE(update::SignManifest(manifest, key.seed, error)) << error;
  WriteText(cluster::ManifestPathFor(path), cluster::ToJson(manifest));
  return path;
}

ClusterHostHooks TestKeyHooks(const TestKey& key) {
  ClusterHostHooks hooks;
  hooks.verify_manifest = [key](const cluster::UpdateManifest& manifest, std::string& reason) {
    return update::VerifyManifest(manifest, key.public_key, reason);
  };
  return hooks;
}

TEST(ClusterHostPackagesTest, OffersSignedPackagesInPlatformOrder) {
  ScratchFolder scratch;
  const TestKey key = ReadTestKey();
  ClusterHostSettings settings = SharedSettings(scratch.path / "state");
  settings.packages["windows-x64"] = SignedProgram(scratch.path / "quorvel_cli.exe", "windows-x64", key);
  settings.packages["linux-x64"] = SignedProgram(scratch.path / "quorvel_cli", "linux-x64", key);
  ClusterHost host(TestKeyHooks(key));
  std::string error;
  ASSERT_TRUE(host.Start(settings, error)) << error;
  const std::vector<std::string> lines = host.RecentLines();
  const std::string version(cluster::ClientVersion());
  EXPECT_TRUE(HasLine(lines, "[Server] offering version " + version + " to agents on linux-x64, windows-x64"));
  EXPECT_TRUE(HasLine(lines, ", offering this build to linux-x64 agents"));
  const std::optional<cluster::UpdateManifest> offered = host.Server()->ManifestFor("linux-x64");
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->url, "/v1/downloads/quorvel_cli");
  // The file is served under its name.
  EXPECT_EQ(SignedGet(host, "/v1/downloads/quorvel_cli").body, "program for linux-x64");
}

TEST(ClusterHostPackagesTest, UnsignedOrUnreadablePackagesAreNotOffered) {
  ScratchFolder scratch;
  const TestKey key = ReadTestKey();
  ClusterHostSettings settings = SharedSettings(scratch.path / "state");
  WriteText(scratch.path / "unsigned", "bytes");
  WriteText(scratch.path / "empty", "");
  settings.packages["linux-x64"] = scratch.path / "unsigned";
  settings.packages["mac-arm64"] = scratch.path / "missing";
  settings.packages["windows-x64"] = scratch.path / "empty";
  ClusterHost host(TestKeyHooks(key));
  std::string error;
  ASSERT_TRUE(host.Start(settings, error)) << error;
  const std::vector<std::string> lines = host.RecentLines();
  EXPECT_FALSE(HasLine(lines, "offering"));
  EXPECT_TRUE(HasLine(lines, "[Server] not offered to agents: unsigned: no signed manifest"));
  EXPECT_FALSE(HasLine(lines, "missing"));
  EXPECT_FALSE(HasLine(lines, "empty"));
  EXPECT_FALSE(host.Server()->ManifestFor("linux-x64"));
}

TEST(FindBundledPackagesTest, OffersOwnBuildAndPlatformFoldersOfThisVersion) {
  ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path;
  EXPECT_TRUE(FindBundledPackages(folder / "nowhere", "1.2.3").packages.empty());

  WriteText(folder / "quorvel_cli", "own");
  const auto platform = [&](const std::string& name, const std::string& version_file, bool program) {
    std::filesystem::create_directories(folder / "agents" / name);
    if (!version_file.empty()) WriteText(folder / "agents" / name / "VERSION", version_file);
    if (program) WriteText(folder / "agents" / name / ("quorvel_cli-" + name), "p");
  };
  platform("b-noprogram", "1.2.3\n", false);
  platform("c-noversion", "", true);
  platform("d-old", "1.0.0 \r\n", true);
  platform("a-good", "1.2.3\r\n", true);
  platform("linux-x64", "1.2.3", true);
  WriteText(folder / "agents" / "not-a-folder", "x");

  const BundledPackages found = FindBundledPackages(folder, "1.2.3");
  const std::map<std::string, std::filesystem::path> expected = {
      {"a-good", folder / "agents" / "a-good" / "quorvel_cli-a-good"},
      {"linux-x64", folder / "agents" / "linux-x64" / "quorvel_cli-linux-x64"},
  };
  EXPECT_EQ(found.packages, expected);
  EXPECT_EQ(found.notes, (std::vector<std::string>{"b-noprogram: no quorvel_cli-b-noprogram",
                                                   "c-noversion: version unknown, not 1.2.3",
                                                   "d-old: version 1.0.0, not 1.2.3"}));

  std::filesystem::remove_all(folder / "agents");
  EXPECT_EQ(FindBundledPackages(folder, "1.2.3").packages,
            (std::map<std::string, std::filesystem::path>{{"linux-x64", folder / "quorvel_cli"}}));
}

}  // namespace
}  // namespace router::cluster
