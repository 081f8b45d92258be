// The --serve verb as a real quorvel_cli process on 127.0.0.1: its
// listening and stopping lines, its token from the pairing file on every
// route, a port in use, and a SIGKILL while jobs are queued and running
// followed by a start on the same folder.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../cli/cli_child.h"
#include "../../net/unused_ports.h"
#include "../server/server_test_host.h"
#include "cluster/client/client_token.h"
#include "cluster/client/cluster_client.h"
#include "cluster/lan/lan_agent.h"
#include "cluster/pairing/pairing_file.h"
#include "core/sha256.h"
#include "net/udp_socket.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::Signing;
using test::SignedCall;

constexpr const char* kListening = "[Server] listening on ";
constexpr const char* kStopping = "[Server] stopping; jobs and leases are kept for the next start";

class ServeProcess : public ::testing::Test {
 protected:
  struct Child {
    pid_t pid = 0;
    std::filesystem::path out;
    std::uint16_t port = 0;
    std::optional<int> exit;  // when it ended before it listened
    std::string Printed() const { return net::test::ReadText(out); }
  };

  ~ServeProcess() override {
    for (Child* child : {&server_, &second_, &worker_}) {
      if (child->pid > 0) {
        ::kill(child->pid, SIGKILL);
        ::waitpid(child->pid, nullptr, 0);
      }
    }
  }

  std::filesystem::path Dir(const std::string& name) const { return scratch_.path / name; }

  // quorvel_cli --serve ENDPOINT on `dir` without discovery, and `more`;
  // the port from its listening line, or 0 when the process ended first.
  Child Start(const std::string& endpoint, const std::filesystem::path& dir, std::vector<std::string> more = {}) {
    Child child;
    child.out = scratch_.path / ("serve-" + std::to_string(++starts_) + ".txt");
    std::vector<std::string> words = {QUORVEL_CLI_PROGRAM, "--serve", endpoint, "--server-dir", dir.string(),
                                      "--discovery-port", "0"};
    words.insert(words.end(), more.begin(), more.end());
    child.pid = router::test::StartCliChild(words, child.out.string(), child.out.string());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string printed = child.Printed();
      const std::size_t at = printed.find(kListening);
      const std::size_t end = at == std::string::npos ? at : printed.find(", state in ", at);
      if (end != std::string::npos) {
        const std::size_t colon = printed.rfind(':', end);
        child.port = static_cast<std::uint16_t>(std::stoi(printed.substr(colon + 1, end - colon - 1)));
        return child;
      }
      int status = 0;
      if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
        child.pid = 0;
        child.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return child;
      }
      std::this_thread::sleep_for(10ms);
    }
    return child;
  }

  // The exit code, or nothing when the child has not ended in a minute.
  static std::optional<int> Exit(Child& child) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
        child.pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  static std::string Token(const std::filesystem::path& dir) {
    std::string error;
    const std::optional<PairingFile> pairing = LoadPairingFile(dir / "pairing.json", error);
    EXPECT_TRUE(pairing) << error;
    return pairing ? pairing->token : std::string();
  }

  // The printed line that holds `part`, without its time stamp.
  static std::string LineWith(const std::string& printed, const std::string& part) {
    const std::size_t at = printed.find(part);
    if (at == std::string::npos) return {};
    const std::size_t begin = printed.rfind('\n', at);
    const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
    const std::string line = printed.substr(start, printed.find('\n', at) - start);
    // "HH:MM:SS.mmm " in front.
    return line.size() > 13 && line[2] == ':' && line[8] == '.' ? line.substr(13) : line;
  }

  bool WaitFor(const Child& child, const std::string& part) const {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (child.Printed().find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return child.Printed().find(part) != std::string::npos;
  }

  std::int64_t Submit(std::uint16_t port, const std::string& token, const std::string& payload) {
    SubmitRequest request;
    request.job_type = "probe";
    request.payload = *json::ParseDocument(payload, nullptr);
    const Exchange answer = SignedCall(port, token, "POST", "/v1/jobs", ToJson(request));
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.Member("job_id").empty() ? 0 : std::stoll(answer.Member("job_id"));
  }

  net::test::ScratchFolder scratch_;
  Child server_;
  Child second_;  // a second server beside the first
  Child worker_;
  int starts_ = 0;
};

TEST_F(ServeProcess, ServesWithItsPairingFilesTokenAndStopsOnCtrlCOrSigterm) {
  const std::filesystem::path dir = Dir("state");
  server_ = Start("127.0.0.1:0", dir);
  ASSERT_GT(server_.port, 0) << server_.Printed();
  const std::string listening = std::string(kListening) + "127.0.0.1:" + std::to_string(server_.port) +
                                ", state in " + dir.string() + ", protocol 1, version " +
                                std::string(ClientVersion()) + "; Ctrl+C stops";
  EXPECT_EQ(LineWith(server_.Printed(), kListening), listening);
  // The token was made at this first start, in a file only its owner reads.
  struct stat status {};
  ASSERT_EQ(::stat((dir / "pairing.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::string token = Token(dir);
  const Exchange answered = SignedCall(server_.port, token, "GET", "/v1/status");
  EXPECT_EQ(answered.status, 200) << answered.body;
  EXPECT_TRUE(answered.signed_answer);
  ASSERT_EQ(::kill(server_.pid, SIGINT), 0);
  EXPECT_EQ(Exit(server_), 0) << server_.Printed();
  EXPECT_EQ(LineWith(server_.Printed(), kStopping), kStopping);
  // The log file has the same lines without their stamps.
  const std::string log = net::test::ReadText(dir / "server.log");
  EXPECT_NE(log.find(listening), std::string::npos) << log;

  // The next start keeps the token; SIGTERM stops it as Ctrl-C does.
  server_ = Start("127.0.0.1:0", dir);
  ASSERT_GT(server_.port, 0) << server_.Printed();
  EXPECT_EQ(Token(dir), token);
  EXPECT_EQ(SignedCall(server_.port, token, "GET", "/v1/status").status, 200);
  ASSERT_EQ(::kill(server_.pid, SIGTERM), 0);
  EXPECT_EQ(Exit(server_), 0) << server_.Printed();
  EXPECT_EQ(LineWith(server_.Printed(), kStopping), kStopping);
}

// Everything the server keeps (its token, every payload and lease token,
// the blobs, the logs, the nonces it took) is its user's alone: the folders
// it makes are 0700 and its files 0600, whatever the umask.
TEST_F(ServeProcess, TheServersFolderAndFilesAreItsUsersAlone) {
  const std::filesystem::path dir = Dir("new") / "state";
  const mode_t umask_before = ::umask(022);
  server_ = Start("127.0.0.1:0", dir);
  ::umask(umask_before);
  ASSERT_GT(server_.port, 0) << server_.Printed();
  const std::string token = Token(dir);
  ASSERT_EQ(SignedCall(server_.port, token, "POST", "/v1/blobs", "board bytes").status, 201);
  Submit(server_.port, token, R"({"duration_ms":1,"steps":1})");
  const auto mode = [](const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 01000u;
  };
  EXPECT_EQ(mode(Dir("new")), 0700u);
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(mode(dir / "blobs"), 0700u);
  for (const char* file : {"pairing.json", "cluster.sqlite", "cluster.sqlite-wal", "cluster.sqlite-shm", "server.log",
                           "seen-nonces"}) {
    EXPECT_EQ(mode(dir / file), 0600u) << file;
  }
  EXPECT_EQ(mode(dir / "blobs" / Sha256Hexadecimal("board bytes")), 0600u);
  ASSERT_EQ(::kill(server_.pid, SIGTERM), 0);
  EXPECT_EQ(Exit(server_), 0);

  // A store an earlier build left readable by others is taken back.
  std::filesystem::permissions(dir / "cluster.sqlite", std::filesystem::perms(0644));
  server_ = Start("127.0.0.1:0", dir);
  ASSERT_GT(server_.port, 0) << server_.Printed();
  EXPECT_EQ(mode(dir / "cluster.sqlite"), 0600u);
}

// (Where a bare port listens is the option reader's to test: a test
// listens on 127.0.0.1 only.)
TEST_F(ServeProcess, EveryRouteWantsTheToken) {
  const std::filesystem::path dir = Dir("state");
  net::test::WriteText(scratch_.path / "quorvel_cli", "a build without its manifest");
  server_ = Start("127.0.0.1:0", dir, {"--client-package", (scratch_.path / "quorvel_cli").string(),
                                       "--client-version", std::string(ClientVersion())});
  ASSERT_GT(server_.port, 0) << server_.Printed();
  const std::string printed = server_.Printed();
  EXPECT_EQ(LineWith(printed, "not offered"), "[Server] not offered to agents: quorvel_cli: no signed manifest");
  const struct {
    const char* method;
    const char* path;
  } routes[] = {
      {"GET", "/v1/status"},          {"GET", "/v1/jobs/1"},
      {"POST", "/v1/jobs"},           {"POST", "/v1/blobs"},
      {"GET", "/v1/downloads/quorvel_cli"}, {"GET", "/v1/client/latest/linux-x64"},
      {"GET", "/v1/agents/1/log"},    {"POST", "/v1/agent/register"},
  };
  for (const auto& route : routes) {
    const Exchange refused = SignedCall(server_.port, "", route.method, route.path, "{}", Signing::None);
    EXPECT_EQ(refused.status, 401) << route.path;
    EXPECT_EQ(refused.Code(), "UNAUTHENTICATED") << route.path;
    // A made-up token is no better than none.
    EXPECT_EQ(SignedCall(server_.port, NewClusterToken(), route.method, route.path, "{}").status, 401) << route.path;
  }
  // The package was not offered, so the agents have nothing to download.
  EXPECT_EQ(SignedCall(server_.port, Token(dir), "GET", "/v1/downloads/quorvel_cli").status, 404);
}

// The local addresses (host byte order) of the UDP sockets bound to `port`,
// from the kernel's table.
std::vector<std::uint32_t> UdpAddressesOn(std::uint16_t port) {
  std::vector<std::uint32_t> addresses;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream words(line);
    std::string slot, local;
    words >> slot >> local;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    addresses.push_back(ntohl(static_cast<std::uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16))));
  }
  return addresses;
}

// A server that listens on loopback alone answers discovery on loopback
// alone: nothing of it is reachable from the network.
TEST_F(ServeProcess, ALoopbackServerAnswersDiscoveryOnLoopbackOnly) {
  const std::uint16_t discovery = net::test::UnusedUdpPort();
  ASSERT_GT(discovery, 0);
  server_ = Start("127.0.0.1:0", Dir("server"), {"--discovery-port", std::to_string(discovery)});
  ASSERT_GT(server_.port, 0) << server_.Printed();
  std::vector<std::uint32_t> bound;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((bound = UdpAddressesOn(discovery)).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(bound, std::vector<std::uint32_t>{INADDR_LOOPBACK}) << server_.Printed();
}

// A cluster on loopback stays there: the server lists the LAN's agents on
// 127.0.0.1 alone, and a worker of a server on loopback answers the beacon
// on 127.0.0.1 alone.
TEST_F(ServeProcess, ALoopbackClusterListsAndAnswersOnLoopbackOnly) {
  // Where a listing must arrive: the port the server asks, on loopback.
  net::UdpSocket beacon;
  std::string error;
  if (!beacon.Open({"127.0.0.1", kDefaultBeaconPort}, &error)) GTEST_SKIP() << "the beacon port is taken: " << error;
  server_ = Start("127.0.0.1:0", Dir("server"));
  ASSERT_GT(server_.port, 0) << server_.Printed();
  const std::string token = Token(Dir("server"));
  std::optional<net::UdpSocket::Datagram> query;
  std::thread listing([&] { (void)SignedCall(server_.port, token, "GET", "/v1/lan/agents"); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!query && std::chrono::steady_clock::now() < deadline) query = beacon.Receive(100);
  listing.join();
  ASSERT_TRUE(query) << "no listing reached 127.0.0.1";
  EXPECT_NE(query->text.find("quorvel_agents"), std::string::npos) << query->text;

  const std::uint16_t worker_beacon = net::test::UnusedUdpPort();
  worker_.out = scratch_.path / "worker.txt";
  worker_.pid = router::test::StartCliChild(
      {QUORVEL_CLI_PROGRAM, "--server", "127.0.0.1:" + std::to_string(server_.port), "--state-dir",
       Dir("agent").string(), "--no-benchmark", "--beacon-port", std::to_string(worker_beacon), "--jobs", "1"},
      worker_.out.string(), worker_.out.string(), {{std::string(kTokenVariable), token}});
  ASSERT_GT(worker_.pid, 0);
  std::vector<std::uint32_t> bound;
  while ((bound = UdpAddressesOn(worker_beacon)).empty() && std::chrono::steady_clock::now() < deadline + 30s) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(bound, std::vector<std::uint32_t>{INADDR_LOOPBACK}) << worker_.Printed();
}

TEST_F(ServeProcess, APortInUseEndsWithCode3AfterTheStateWasOpened) {
  server_ = Start("127.0.0.1:0", Dir("first"));
  ASSERT_GT(server_.port, 0) << server_.Printed();
  const std::string endpoint = "127.0.0.1:" + std::to_string(server_.port);
  const Child second = Start(endpoint, Dir("second"));
  EXPECT_EQ(second.exit, 3);
  EXPECT_NE(second.Printed().find("error: CLUSTER_LISTEN: cannot listen on " + endpoint +
                                  " (in use, or not an address of this machine)\n"),
            std::string::npos)
      << second.Printed();
  EXPECT_TRUE(std::filesystem::exists(Dir("second") / "server.log"));
  EXPECT_TRUE(std::filesystem::exists(Dir("second") / "cluster.sqlite"));
}

// Two servers on one folder would both run its jobs, and each would write
// its own job over the other's acknowledged job of the same id: the second
// refuses to start, and nothing in the folder changes.
TEST_F(ServeProcess, ASecondServerOnTheSameFolderRefusesToStartAndChangesNothingThere) {
  const std::filesystem::path dir = Dir("state");
  server_ = Start("127.0.0.1:0", dir);
  ASSERT_GT(server_.port, 0) << server_.Printed();
  const std::string token = Token(dir);
  const std::int64_t job = Submit(server_.port, token, R"({"duration_ms":10,"steps":1,"from":"the first"})");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (net::test::ReadText(dir / "server.log").find("[Server] Job 1 queued") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const std::string log_before = net::test::ReadText(dir / "server.log");
  ASSERT_NE(log_before.find("[Server] Job 1 queued"), std::string::npos) << log_before;

  second_ = Start("127.0.0.1:0", dir);
  EXPECT_EQ(second_.exit, 3) << second_.Printed();
  EXPECT_EQ(second_.Printed(), "error: CLUSTER_STORE_IN_USE: another server is using " + dir.string() +
                                   "; give each server its own --server-dir\n");
  EXPECT_EQ(net::test::ReadText(dir / "server.log"), log_before);
  EXPECT_EQ(Token(dir), token);
  const Exchange status = SignedCall(server_.port, token, "GET", "/v1/status");
  EXPECT_NE(status.body.find(R"("job_counts":{"queued":1,"running":0,)"), std::string::npos) << status.body;
  EXPECT_NE(SignedCall(server_.port, token, "GET", JobPath(job)).body.find(R"("from":"the first")"),
            std::string::npos);

  // The folder is free again once its holder is gone, however it ended.
  ASSERT_EQ(::kill(server_.pid, SIGKILL), 0);
  EXPECT_EQ(Exit(server_), 128 + SIGKILL);
  second_ = Start("127.0.0.1:0", dir);
  ASSERT_GT(second_.port, 0) << second_.Printed();
  EXPECT_NE(SignedCall(second_.port, token, "GET", JobPath(job)).body.find(R"("from":"the first")"),
            std::string::npos);
}

TEST_F(ServeProcess, KilledWithJobsQueuedAndRunningItCarriesOnAndEachJobCompletesOnce) {
  const std::filesystem::path dir = Dir("state");
  server_ = Start("127.0.0.1:0", dir);
  ASSERT_GT(server_.port, 0) << server_.Printed();
  const std::string token = Token(dir);
  // Its name would clear an operator's terminal if the line showed it raw.
  test::HttpAgent agent;
  agent.port = server_.port;
  agent.token = token;
  agent.name = "early\x1b[2J";
  ASSERT_TRUE(agent.Register());
  ASSERT_TRUE(WaitFor(server_, "registered from host-early\\x1B[2J (early\\x1B[2J)")) << server_.Printed();
  EXPECT_EQ(server_.Printed().find('\x1b'), std::string::npos);
  std::vector<std::int64_t> jobs;
  for (int k = 0; k < 4; ++k) jobs.push_back(Submit(server_.port, token, R"({"duration_ms":10,"steps":1})"));
  const std::optional<WorkAssignment> running = agent.Acquire();
  ASSERT_TRUE(running);
  EXPECT_EQ(agent.Beat(*running, 500).status, 200);

  ASSERT_EQ(::kill(server_.pid, SIGKILL), 0);
  EXPECT_EQ(Exit(server_), 128 + SIGKILL);
  server_ = Start("127.0.0.1:0", dir);
  ASSERT_GT(server_.port, 0) << server_.Printed();
  ASSERT_TRUE(WaitFor(server_, "running job(s) given a fresh lease of ")) << server_.Printed();
  for (const std::int64_t job : jobs) {
    const Exchange record = SignedCall(server_.port, token, "GET", JobPath(job));
    EXPECT_EQ(record.status, 200) << job;
    EXPECT_EQ(record.Member("state"), job == running->job_id ? "running" : "queued") << job;
  }
  // The running attempt's lease survived: its agent delivers to the new
  // process, and a second delivery completes nothing again.
  agent.port = server_.port;
  ASSERT_TRUE(agent.Deliver(*running, R"({"ok":true})"));
  static_cast<void>(agent.Deliver(*running, R"({"ok":"again"})"));

  // A real agent takes what stayed queued.
  worker_.out = scratch_.path / "worker.txt";
  worker_.pid = router::test::StartCliChild(
      {QUORVEL_CLI_PROGRAM, "--server", "127.0.0.1:" + std::to_string(server_.port), "--state-dir",
       Dir("agent").string(), "--listen", "127.0.0.1:0", "--no-benchmark", "--beacon-port", "0", "--jobs", "1"},
      worker_.out.string(), worker_.out.string(), {{std::string(kTokenVariable), token}});
  ASSERT_GT(worker_.pid, 0);
  for (const std::int64_t job : jobs) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    Exchange record;
    do {
      record = SignedCall(server_.port, token, "GET", JobPath(job));
      if (record.Member("state") == "completed") break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(record.Member("state"), "completed") << job << " " << worker_.Printed();
    EXPECT_EQ(record.Member("attempts"), "1") << record.body;
  }
  const Exchange first = SignedCall(server_.port, token, "GET", JobPath(running->job_id));
  EXPECT_NE(first.body.find(R"("ok":true)"), std::string::npos) << first.body;
}

// A server stopped (SIGSTOP) for longer than its leases and its agents'
// silence: the time it did not run counts against neither, so the attempt
// in hand runs on and its agent stays online.
TEST_F(ServeProcess, StoppedPastItsLeasesItEndsNoAttemptForTheTimeItDidNotRun) {
  const std::filesystem::path dir = Dir("state");
  server_ = Start("127.0.0.1:0", dir, {"--lease-ms", "5000", "--offline-after-ms", "5000", "--heartbeat-ms", "500"});
  ASSERT_GT(server_.port, 0) << server_.Printed();
  const std::string token = Token(dir);
  test::HttpAgent agent;
  agent.port = server_.port;
  agent.token = token;
  agent.name = "paused";
  ASSERT_TRUE(agent.Register());
  const std::int64_t job = Submit(server_.port, token, R"({"duration_ms":10,"steps":1})");
  const std::optional<WorkAssignment> work = agent.Acquire();
  ASSERT_TRUE(work);
  ASSERT_EQ(work->job_id, job);
  ASSERT_EQ(agent.Beat(*work, 500).status, 200);

  ASSERT_EQ(::kill(server_.pid, SIGSTOP), 0);
  // Past the lease and the silence, however the machine is loaded: the
  // pause is the condition under test.
  std::this_thread::sleep_for(7s);
  ASSERT_EQ(::kill(server_.pid, SIGCONT), 0);
  // Its tick finds the gap before the agent is heard again.
  ASSERT_TRUE(WaitFor(server_, "(a paused process or machine); that time does not count")) << server_.Printed();

  const Exchange beat = agent.Beat(*work, 600);
  ASSERT_EQ(beat.status, 200) << beat.body;
  EXPECT_EQ(beat.body.find("cancel_job"), std::string::npos) << beat.body;
  const std::optional<Acknowledgement> delivered = agent.Deliver(*work, R"({"ok":true})");
  ASSERT_TRUE(delivered);
  EXPECT_EQ(*delivered, (Acknowledgement{true, false, false, ""}));
  const Exchange record = SignedCall(server_.port, token, "GET", JobPath(job));
  EXPECT_EQ(record.Member("state"), "completed") << record.body;
  EXPECT_EQ(record.Member("attempts"), "1") << record.body;
  const std::string printed = server_.Printed();
  EXPECT_EQ(printed.find("lease expired"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("offline (not heard"), std::string::npos) << printed;
}

// A paired agent that takes the connection and never answers: each probe
// of it waits for its full time-out.
class SilentAgent {
 public:
  SilentAgent() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(socket_, 16), 0);
    EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
  }
  ~SilentAgent() { ::close(socket_); }
  // Whether someone connected within a minute.
  bool Called() const {
    pollfd waiting{socket_, POLLIN, 0};
    return ::poll(&waiting, 1, 60000) == 1;
  }
  std::uint16_t port = 0;

 private:
  int socket_ = -1;
};

// The threads of process `pid` but its main one that do not hold both
// SIGINT and SIGTERM, by their ids, read from each one's SigBlk mask. The
// main thread's mask shows them free while it waits for them.
std::vector<std::string> ThreadsTakingStopSignals(pid_t pid) {
  std::vector<std::string> taking;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    if (task.path().filename() == std::to_string(pid)) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line) && !line.starts_with("SigBlk:")) {
    }
    if (!line.starts_with("SigBlk:")) continue;  // the thread ended meanwhile
    const std::uint64_t held = std::stoull(line.substr(7), nullptr, 16);
    const std::uint64_t wanted = (std::uint64_t{1} << (SIGINT - 1)) | (std::uint64_t{1} << (SIGTERM - 1));
    if ((held & wanted) != wanted) taking.push_back(task.path().filename().string());
  }
  return taking;
}

TEST_F(ServeProcess, AStopEndsTheProbeAfterTheAgentInHand) {
  const std::filesystem::path dir = Dir("state");
  const SilentAgent silent;
  test::WritePairingFile(dir / "pairing.json", {test::Paired(1, "machine-1", "one", "127.0.0.1", silent.port),
                                                test::Paired(2, "machine-2", "two", "127.0.0.1", silent.port)});
  server_ = Start("127.0.0.1:0", dir);
  ASSERT_GT(server_.port, 0) << server_.Printed();
  ASSERT_TRUE(silent.Called());
  // Every other thread holds the stop signals, so the system hands a stop
  // to the main thread, which waits for it between its ticks, and never to
  // the probe's in its exchange (which could count it late or never).
  EXPECT_EQ(ThreadsTakingStopSignals(server_.pid), std::vector<std::string>{});
  ASSERT_EQ(::kill(server_.pid, SIGINT), 0);
  EXPECT_EQ(Exit(server_), 0) << server_.Printed();
  // The second agent was never asked: the stop did not wait for it.
  const std::string printed = server_.Printed();
  EXPECT_EQ(LineWith(printed, " paired agent(s) ready"), "[Pairing] 0 of 1 paired agent(s) ready") << printed;
  EXPECT_LT(printed.find(kStopping), printed.find(" paired agent(s) ready")) << printed;
}

}  // namespace
}  // namespace router::cluster
