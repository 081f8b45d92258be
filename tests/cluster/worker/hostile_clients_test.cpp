// The cluster against clients without the token, at the scale of the
// attacks that were tried on it: hundreds of connections that prove
// nothing, heads that never end, bodies announced and not sent, large
// unsigned bodies, requests played again after a restart and to a sibling
// worker, and a probe job with one long step. Each attack runs against a
// fresh server (a real store, its pairing file, deadlines cut short) and
// workers on 127.0.0.1; a signed client must be served all the while.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../net/http_test_support.h"
#include "cluster/lan/agent_beacon.h"
#include "cluster/server/cluster_store.h"
#include "worker_test_support.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using namespace test;
using net::test::RawConnect;
using net::test::ReadResponse;
using net::test::StatusOf;

constexpr std::uint64_t kMiB = 1u << 20;

// A header that looks signed and proves nothing: the server can tell only
// once the body it covers has arrived.
const std::string kForgedAuth = "X-Quorvel-Auth: v1 ts=1767000000000 nonce=" + std::string(32, 'a') + " mac=" +
                                std::string(64, 'b') + "\r\n";

// A cluster server over HTTP on 127.0.0.1 with its store and pairing file
// in a folder of its own, short deadlines and a small body budget; it can
// be stopped and started again on the same folder.
class Rig {
 public:
  explicit Rig(const std::filesystem::path& folder) : folder_(folder) { Start(); }
  ~Rig() { Stop(); }

  void Start() {
    std::string error;
    store_ = OpenClusterStore(folder_ / "cluster.sqlite", error);
    ASSERT_TRUE(store_) << error;
    ServerSettings settings;
    settings.pairing_file = folder_ / "pairing.json";
    settings.pairing_mode = true;
    settings.blobs_dir = folder_ / "blobs";
    settings.lan_addresses = {"127.0.0.1"};
    server_ = std::make_unique<ClusterServer>(settings, store_.get(), [](const std::string&) {});
    token = server_->ClusterToken();
    net::HttpServerLimits limits;
    limits.head_ms = 2000;
    limits.body_base_ms = 3000;
    limits.socket_timeout_ms = 5000;
    limits.buffered_body_bytes = 64 * kMiB;
    limits.unproven_body_bytes = 40 * kMiB;
    http = std::make_unique<net::HttpServer>(
        [this](const net::HttpRequest& request) { return server_->Handle(request, WallClockMs()); }, limits);
    http->SetHeadCheck([this](const net::HttpRequest& head) { return server_->CheckHead(head); });
    ASSERT_TRUE(http->Start({"127.0.0.1", port}, &error)) << error;
    port = http->Port();
    server_->SetListenPort(port);
  }
  void Stop() {
    if (http) http->Stop();
    http.reset();
    server_.reset();
    store_.reset();
  }

  Exchange Call(std::string_view method, std::string_view path, std::string_view body = {}) {
    return SignedCall(port, token, method, path, body);
  }
  // A signed status read, as a client that holds the token asks.
  Exchange Status() { return Call("GET", "/v1/status"); }
  std::int64_t Submit(const std::string& payload) {
    SubmitRequest request;
    request.job_type = "probe";
    request.payload = *json::ParseDocument(payload, nullptr);
    const Exchange answer = Call("POST", "/v1/jobs", ToJson(request));
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.Member("job_id").empty() ? 0 : std::stoll(answer.Member("job_id"));
  }
  std::string JobState(std::int64_t id) {
    server_->Tick(WallClockMs());
    const Exchange job = Call("GET", "/v1/jobs/" + std::to_string(id));
    return TextOf(json::ParseDocument(job.body, nullptr).value_or(json::Value()), "state");
  }

  std::string token;
  std::uint16_t port = 0;
  std::unique_ptr<net::HttpServer> http;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ClusterStore> store_;
  std::unique_ptr<ClusterServer> server_;
};

// A worker of the rig's cluster with its own API on 127.0.0.1.
struct Agent {
  Agent(Rig& rig, const std::filesystem::path& state, std::shared_ptr<NonceCache> nonces = nullptr) {
    WorkerSettings settings = SettingsFor({"127.0.0.1", rig.port}, rig.token, state, sink);
    settings.listen = net::Endpoint{"127.0.0.1", 0};
    settings.stop = &stop;
    settings.request_nonces = std::move(nonces);
    running = std::make_unique<RunningWorker>(settings, ProbeTable());
    EXPECT_TRUE(WaitUntil([&] { return running->worker.AgentId() > 0 || sink.Mentions("error"); }));
    for (const std::string& line : sink.All()) {
      const std::size_t at = line.find("answering probes on 127.0.0.1:");
      if (at != std::string::npos) port = static_cast<std::uint16_t>(std::stoi(line.substr(at + 30)));
    }
    machine_id = running->worker.Describe().value_or(LanAgent{}).machine_id;
  }
  ~Agent() {
    stop.store(true);
    running->Join();
  }

  SinkLines sink;
  std::atomic<bool> stop{false};
  std::unique_ptr<RunningWorker> running;
  std::uint16_t port = 0;
  std::string machine_id;
};

// One raw request: its answer's status, or 0 when the connection closed first.
std::int32_t RawStatus(net::Socket& socket, const std::string& bytes) {
  if (!socket.SendAll(bytes)) return 0;
  const std::optional<net::Message> answer = ReadResponse(socket);
  return answer ? StatusOf(*answer) : 0;
}

std::vector<net::Socket> Connections(std::uint16_t port, int count, const std::string& send) {
  std::vector<net::Socket> sockets;
  for (int i = 0; i < count; ++i) {
    sockets.push_back(RawConnect(port));
    if (!send.empty()) {
      EXPECT_TRUE(sockets.back().SendAll(send));
    }
  }
  return sockets;
}

// Opens `count` unsigned keep-alive connections, each sending one request
// as it opens, as the attack did: each is answered 401 and closed.
void UnsignedKeepAlive(Rig& rig, int count) {
  std::vector<net::Socket> sockets;
  for (int i = 0; i < count; ++i) {
    sockets.push_back(RawConnect(rig.port));
    ASSERT_EQ(RawStatus(sockets.back(), "GET /v1/status HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"), 401) << i;
  }
  for (net::Socket& socket : sockets) EXPECT_TRUE(net::test::ClosesWithoutAnswer(socket));
}

// A signed request is served, and soon: the attacks hold nothing it needs.
void ExpectServed(Rig& rig) {
  const auto started = std::chrono::steady_clock::now();
  const Exchange status = rig.Status();
  EXPECT_EQ(status.status, 200) << status.body << status.error;
  EXPECT_TRUE(status.signed_answer);
  // A bound far above a loaded machine's latency, far below the 30 s the
  // attacks once held a slot for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

struct Case {
  const char* name;
  std::function<void(Rig& rig, const std::filesystem::path& folder)> attack;
};

TEST(HostileClients, NoClientWithoutTheTokenStopsTheCluster) {
  const Case cases[] = {
      {"300 unsigned keep-alive connections",
       [](Rig& rig, const std::filesystem::path&) {
         UnsignedKeepAlive(rig, 300);
         ExpectServed(rig);
       }},
      {"300 half-sent heads, then 300 unsigned keep-alive connections",
       [](Rig& rig, const std::filesystem::path&) {
         std::vector<net::Socket> heads = Connections(rig.port, 300, "GET /v1/sta");
         UnsignedKeepAlive(rig, 300);
         ExpectServed(rig);
         EXPECT_GT(rig.http->Evictions(), 0u);
       }},
      {"four idle 256 MiB heads that look signed",
       [](Rig& rig, const std::filesystem::path&) {
         std::vector<net::Socket> idle =
             Connections(rig.port, 4, "POST /v1/blobs HTTP/1.1\r\nContent-Length: 268435456\r\n" + kForgedAuth + "\r\n");
         ExpectServed(rig);
         EXPECT_GT(rig.Submit(R"({"duration_ms":1,"steps":1})"), 0);
         // The submission's own body is let go just after its answer is
         // sent; the idle heads, still open, hold nothing once it is.
         EXPECT_TRUE(WaitUntil([&] { return rig.http->BufferedBodyBytes() == 0; })) << rig.http->BufferedBodyBytes();
       }},
      {"an unsigned 256 MiB head is refused before its body",
       [](Rig& rig, const std::filesystem::path&) {
         net::Socket socket = RawConnect(rig.port);
         EXPECT_EQ(RawStatus(socket, "POST /v1/blobs HTTP/1.1\r\nContent-Length: 268435456\r\n\r\n"), 401);
         EXPECT_TRUE(net::test::ClosesWithoutAnswer(socket));
       }},
      {"large bodies that look signed keep to their share",
       [](Rig& rig, const std::filesystem::path&) {
         std::vector<net::Socket> senders = Connections(
             rig.port, 4, "POST /v1/blobs HTTP/1.1\r\nContent-Length: " + std::to_string(16 * kMiB) + "\r\n" + kForgedAuth + "\r\n");
         const std::string part(12 * kMiB, 'x');
         for (net::Socket& sender : senders) (void)sender.SendAll(part);
         EXPECT_LE(rig.http->PeakBufferedBodyBytes(), 40 * kMiB);
         ExpectServed(rig);
         EXPECT_GT(rig.Submit(R"({"duration_ms":1,"steps":1})"), 0);
       }},
      {"an unsigned 16 MiB enrolment is refused before its body",
       [](Rig& rig, const std::filesystem::path&) {
         net::Socket socket = RawConnect(rig.port);
         EXPECT_EQ(RawStatus(socket, "POST /v1/agent/register HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n"), 413);
         ExpectServed(rig);
       }},
      {"an unsigned 16 MiB wake is refused before its body",
       [](Rig& rig, const std::filesystem::path& folder) {
         Agent agent(rig, folder / "agent");
         ASSERT_NE(agent.port, 0);
         net::Socket socket = RawConnect(agent.port);
         EXPECT_EQ(RawStatus(socket, "POST /v1/agent/wake HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n"), 401);
         net::Socket looks_signed = RawConnect(agent.port);
         EXPECT_EQ(RawStatus(looks_signed,
                             "POST /v1/agent/wake HTTP/1.1\r\nContent-Length: 16777216\r\n" + kForgedAuth + "\r\n"),
                   413);
       }},
      {"texts that are no UTF-8 or hold a zero byte",
       [](Rig& rig, const std::filesystem::path&) {
         for (const std::string& job_type : {std::string("probe\\u0000"), std::string("\xff\xfe"),
                                             std::string("\xc0\xaf"), std::string("\xed\xa0\x80")}) {
           const Exchange answer = rig.Call("POST", "/v1/jobs", R"({"job_type":")" + job_type + R"(","payload":{}})");
           EXPECT_EQ(answer.status, 400) << job_type;
           EXPECT_EQ(answer.Code(), "MALFORMED_MESSAGE");
           EXPECT_TRUE(answer.Detail().starts_with("field job_type ")) << answer.Detail();
         }
         // Within a job's or a search's payload, at any depth, in a value or
         // a member's name: refused, and no job is made.
         for (const std::string& payload : {std::string(R"({"board":"\u0000"})"), std::string("{\"a\":[1,{\"b\":\"\xff\"}]}"),
                                            std::string("{\"\xc0\xaf\":1}")}) {
           for (const char* path : {"/v1/jobs", "/v1/searches"}) {
             const Exchange answer = rig.Call("POST", path, R"({"job_type":"probe","payload":)" + payload + "}");
             EXPECT_EQ(answer.status, 400) << path << " " << payload;
             EXPECT_TRUE(answer.Detail().starts_with("field payload ")) << answer.Detail();
           }
         }
         EXPECT_EQ(rig.Call("GET", "/v1/jobs/1").status, 404);
       }},
      {"a probe with one long step, cancelled",
       [](Rig& rig, const std::filesystem::path& folder) {
         Agent agent(rig, folder / "agent");
         const std::int64_t endless = rig.Submit(R"({"duration_ms":4611686018427387904,"steps":1})");
         EXPECT_TRUE(WaitUntil([&] { return rig.JobState(endless) == "failed"; })) << rig.JobState(endless);
         const std::int64_t long_step = rig.Submit(R"({"duration_ms":600000,"steps":1})");
         ASSERT_TRUE(WaitUntil([&] { return rig.JobState(long_step) == "running"; }));
         ASSERT_EQ(rig.Call("POST", "/v1/jobs/" + std::to_string(long_step) + "/cancel").status, 200);
         EXPECT_TRUE(WaitUntil([&] { return agent.sink.Mentions("cancelled at step 0"); }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::test::ScratchFolder folder;
    Rig rig(folder.path / "server");
    c.attack(rig, folder.path);
  }
}

// Connections that each send `head` and nothing more, each opened again as
// soon as the receiver drops it, until the object goes: what a peer that
// holds connection slots for as long as it can does.
class ComingBack {
 public:
  ComingBack(std::uint16_t port, int count, std::string head) : port_(port), head_(std::move(head)) {
    for (int i = 0; i < count; ++i) sockets_.push_back(Open());
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        for (net::Socket& socket : sockets_) {
          if (!socket.IsOpen() || socket.WaitReadable(0)) {
            socket = Open();
            ++reopened;
          }
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~ComingBack() {
    stop_.store(true);
    thread_.join();
  }

  std::atomic<int> reopened{0};

 private:
  net::Socket Open() {
    std::string error;
    std::optional<net::Socket> socket = net::Connect({"127.0.0.1", port_}, 5000, &error);
    if (!socket) return net::Socket();
    (void)socket->SendAll(head_);
    return std::move(*socket);
  }

  std::uint16_t port_;
  std::string head_;
  std::vector<net::Socket> sockets_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Signed requests on connections of their own, as clients make them: how
// many of `count` were answered 200 and signed.
int ServedOf(int count, const std::function<Exchange()>& call) {
  int served = 0;
  for (int i = 0; i < count; ++i) {
    const Exchange answer = call();
    served += answer.status == 200 && answer.signed_answer ? 1 : 0;
    std::this_thread::sleep_for(20ms);
  }
  return served;
}

// Slots held by connections that announce a small body and never send it,
// each back as soon as it is dropped: every signed client on a new
// connection is served all the while, the server's and a worker's alike.
TEST(HostileClients, SignedClientsAreServedWhileBodyHoldersComeBackAtOnce) {
  net::test::ScratchFolder folder;
  Rig rig(folder.path / "server");
  const auto status = [&] { return rig.Status(); };
  {
    SCOPED_TRACE("300 holders with a header that looks signed");
    ComingBack holders(rig.port, 300, "POST /v1/jobs HTTP/1.1\r\nContent-Length: 1000\r\n" + kForgedAuth + "\r\n");
    EXPECT_EQ(ServedOf(20, status), 20);
    EXPECT_GT(rig.http->Evictions(), 0u);
  }
  {
    SCOPED_TRACE("300 holders with any header");
    ComingBack holders(rig.port, 300, "POST /v1/jobs HTTP/1.1\r\nX-Quorvel-Auth: x\r\nContent-Length: 1000\r\n\r\n");
    EXPECT_EQ(ServedOf(20, status), 20);
  }
  Agent agent(rig, folder.path / "agent");
  ASSERT_NE(agent.port, 0);
  const auto log = [&] { return SignedCall(agent.port, rig.token, "GET", "/v1/agent/log"); };
  for (const std::string& header : {std::string(), kForgedAuth}) {
    SCOPED_TRACE("300 holders at the worker's API" + std::string(header.empty() ? " without a header" : ""));
    ComingBack holders(agent.port, 300, "POST /v1/agent/wake HTTP/1.1\r\nContent-Length: 1000\r\n" + header + "\r\n");
    EXPECT_EQ(ServedOf(20, log), 20);
  }
}

// The heads of a pairing server's fuzz finding: any header, a 256 MiB body
// announced and never sent, on 64 connections. Each is refused at once;
// other peers are answered meanwhile.
TEST(HostileClients, HeadsThatCannotBeSignedAreRefusedBeforeTheirBodies) {
  net::test::ScratchFolder folder;
  Rig rig(folder.path / "server");
  const std::string head =
      "POST /v1/blobs HTTP/1.1\r\nHost: x\r\nX-Quorvel-Auth: x\r\nContent-Length: 268435456\r\n\r\n";
  std::vector<net::Socket> heads = Connections(rig.port, 64, head);
  const auto status = [&] { return rig.Status(); };
  EXPECT_EQ(ServedOf(5, status), 5);
  for (net::Socket& socket : heads) {
    const std::optional<net::Message> answer = ReadResponse(socket);
    ASSERT_TRUE(answer);
    EXPECT_EQ(StatusOf(*answer), 401);
    EXPECT_TRUE(net::test::ClosesWithoutAnswer(socket));
  }
  EXPECT_EQ(rig.http->PeakBufferedBodyBytes(), 0u);
}

// Every replay the receivers once took: the same request again, after the
// receiver restarted, to a sibling sub-worker, to another agent, and a take
// played again. A fresh signature of the same call is always a new request.
TEST(HostileClients, ARecordedRequestIsTakenOnceWhateverReceivesIt) {
  net::test::ScratchFolder folder;
  Rig rig(folder.path / "server");
  const std::string submit = R"({"job_type":"probe","payload":{"duration_ms":1,"steps":1}})";
  const std::string recorded = RequestAuthHeader(rig.token, "POST", "/v1/jobs", submit, WallClockMs(), RandomHex(16));
  const auto play = [&](std::uint16_t port, const std::string& method, const std::string& path,
                        const std::string& body, const std::string& auth) {
    const net::HttpResult result = net::HttpCall({"127.0.0.1", port}, method, path, body, "application/json", 10000,
                                                 {{std::string(kAuthHeaderName), auth}});
    return std::make_pair(result.status, result.body);
  };

  // Two sub-workers of one process share their nonces, as --jobs 2 makes them.
  const std::shared_ptr<NonceCache> shared = WorkerNonces(folder.path / "agents", false);
  auto first = std::make_unique<Agent>(rig, folder.path / "agents", shared);
  auto second = std::make_unique<Agent>(rig, folder.path / "agents" / "2", shared);
  const std::string log_auth = RequestAuthHeader(rig.token, "GET", "/v1/agent/log", "", WallClockMs(), RandomHex(16));
  const std::string bound_path = "/v1/agent/log?machine_id=" + first->machine_id;
  const std::string bound_auth = RequestAuthHeader(rig.token, "GET", bound_path, "", WallClockMs(), RandomHex(16));

  struct Replay {
    const char* name;
    std::function<std::pair<std::int32_t, std::string>()> send;
    std::int32_t status;
    std::string_view detail;  // empty: any
  };
  const std::vector<Replay> replays = {
      {"a submission", [&] { return play(rig.port, "POST", "/v1/jobs", submit, recorded); }, 201, ""},
      {"the same again", [&] { return play(rig.port, "POST", "/v1/jobs", submit, recorded); }, 401, kNeedsTokenDetail},
      {"the same after the server restarted",
       [&] {
         rig.Stop();
         rig.Start();
         return play(rig.port, "POST", "/v1/jobs", submit, recorded);
       },
       401, kNeedsTokenDetail},
      {"a fresh signature of it", [&] { return std::make_pair(rig.Call("POST", "/v1/jobs", submit).status, std::string()); },
       201, ""},
      {"a log read from a sub-worker", [&] { return play(first->port, "GET", "/v1/agent/log", "", log_auth); }, 200, ""},
      {"the same to its sibling", [&] { return play(second->port, "GET", "/v1/agent/log", "", log_auth); }, 401,
       kNeedsTokenDetail},
      {"a read bound to one agent, sent to another",
       [&] { return play(second->port, "GET", bound_path, "", bound_auth); }, 401, kOtherMachineDetail},
      {"the same to its agent after that agent restarted",
       [&] {
         first.reset();
         second.reset();
         first = std::make_unique<Agent>(rig, folder.path / "agents", WorkerNonces(folder.path / "agents", false));
         return play(first->port, "GET", bound_path, "", bound_auth);
       },
       401, kNeedsTokenDetail},
  };
  for (const Replay& replay : replays) {
    const auto [status, body] = replay.send();
    EXPECT_EQ(status, replay.status) << replay.name << ": " << body;
    if (!replay.detail.empty()) {
      EXPECT_NE(body.find(std::string(replay.detail)), std::string::npos) << replay.name << ": " << body;
    }
  }

  // A take, played again to the beacon, to the worker, and to the worker
  // after its restart.
  const TakeRequest take = SignedTake({first->machine_id}, 9000, "", "lab", rig.token, WallClockMs());
  NonceCache beacon_nonces;
  const auto beacon = [&] {
    return BeaconAnswers(ToJson(take), "127.0.0.1", nullptr,
                         [](const TakeRequest& request, std::string_view) { return request.machine_ids; },
                         [&] { return rig.token; }, beacon_nonces, WallClockMs());
  };
  EXPECT_EQ(beacon().size(), 1u);
  EXPECT_TRUE(beacon().empty());
  EXPECT_TRUE(first->running->worker.Take(take, "127.0.0.7"));
  EXPECT_FALSE(first->running->worker.Take(take, "127.0.0.7"));
  first.reset();
  first = std::make_unique<Agent>(rig, folder.path / "agents", WorkerNonces(folder.path / "agents", false));
  EXPECT_FALSE(first->running->worker.Take(take, "127.0.0.7"));
  first.reset();

  // One take that names two sub-workers of one process moves both, once
  // each, though they share their nonces.
  const std::shared_ptr<NonceCache> pair_nonces = WorkerNonces(folder.path / "pair", false);
  Agent one(rig, folder.path / "pair", pair_nonces);
  Agent two(rig, folder.path / "pair" / "2", pair_nonces);
  const TakeRequest both = SignedTake({one.machine_id, two.machine_id}, 9000, "", "lab", rig.token, WallClockMs());
  EXPECT_TRUE(one.running->worker.Take(both, "127.0.0.7"));
  EXPECT_TRUE(two.running->worker.Take(both, "127.0.0.7"));
  EXPECT_FALSE(one.running->worker.Take(both, "127.0.0.7"));
  EXPECT_FALSE(two.running->worker.Take(both, "127.0.0.7"));
}

}  // namespace
}  // namespace router::cluster
