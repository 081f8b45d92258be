// The worker's own HTTP interface and the takes that move it: what needs
// the cluster token and what does not.

#include <gtest/gtest.h>

#include "cluster/protocol/cluster_mac.h"
#include "worker_test_support.h"

namespace router::cluster {
namespace {

using namespace test;

// Answers with the machine id the worker sent, or an empty one if the request cannot be read. The
// agent id 11 is what the tests wait for as the sign of a finished registration.
std::string Registered(const net::HttpRequest& request) {
  std::string error;
  const std::optional<RegisterRequest> read = RegisterRequestFromJson(request.body, error);
  RegisterResponse response;
  response.agent_id = 11;
  response.machine_id = read ? read->machine_id : "";
  response.heartbeat_interval_ms = 50;
  return ToJson(response);
}

// A worker with a local API against a stand-in server that has no work.
struct Listening {
  explicit Listening(const std::string& worker_token) : token(worker_token) {
    server = std::make_unique<ScriptedServer>(token, [this](const net::HttpRequest& request) {
      if (request.path == "/v1/agent/register") {
        // Counted so that a test can tell a new registration from the first one.
        ++registrations;
        return std::make_pair(200, Registered(request));
      }
      if (request.path == "/v1/jobs/acquire") {
        // The long retry time puts the worker into a 30 s pause, so what it does soon after a wake
        // or a take was caused by that call.
        return std::make_pair(200, std::string(R"({"type":"no_work","retry_after_ms":30000})"));
      }
      return std::make_pair(200, std::string(R"({"commands":[]})"));
    });
    WorkerSettings settings = SettingsFor(server->Endpoint(), worker_token, folder.path, sink);
    // Port 0 lets the system choose a free port, which is then known only from the worker's log
    // line.
    settings.listen = net::Endpoint{"127.0.0.1", 0};
    settings.stop = &stop;
    running = std::make_unique<RunningWorker>(settings, ProbeTable());
    // An error line ends the wait too, so a worker that fails to start does not use up the whole
    // time limit.
    EXPECT_TRUE(WaitUntil([&] { return running->worker.AgentId() == 11 || sink.Mentions("error"); }));
    for (const std::string& line : sink.All()) {
      const std::size_t at = line.find("answering probes on 127.0.0.1:");
      // 30 is the length of the text searched for, so the number starts right behind its colon. If
      // the line never comes, port stays 0, which the route test checks for.
      if (at != std::string::npos) port = static_cast<std::uint16_t>(std::stoi(line.substr(at + 30)));
    }
  }
  // No job limit is set here, so the worker has to be told to stop before the join. It runs on the
  // flag, sink and folder of this object, which therefore must not go first.
  ~Listening() {
    stop.store(true);
    running->Join();
  }

  std::string token;
  std::atomic<int> registrations{0};
  std::unique_ptr<ScriptedServer> server;
  net::test::ScratchFolder folder;
  SinkLines sink;
  std::atomic<bool> stop{false};
  std::unique_ptr<RunningWorker> running;
  std::uint16_t port = 0;
};

TEST(WorkerLocalApi, AnswersByRouteAndSignature) {
  // A worker started by a host holds the cluster's token.
  const std::string shared = NewClusterToken();
  Listening listening(shared);
  ASSERT_TRUE(WaitUntil([&] { return listening.running->worker.AgentId() == 11; }));
  const std::uint16_t port = listening.port;
  ASSERT_NE(port, 0);
  // Hello and capabilities are answered without a signature.
  EXPECT_EQ(SignedCall(port, shared, "GET", "/v1/agent/hello", "", Signing::None).status, 200);
  EXPECT_EQ(SignedCall(port, shared, "GET", "/v1/agent/capabilities", "", Signing::None).status, 200);
  // A known path with the wrong method is answered like an unknown path, with 404.
  for (const auto& [method, path] : {std::pair{"GET", "/v1/agent/wake"}, std::pair{"POST", "/v1/agent/hello"}}) {
    const Exchange answer = SignedCall(port, shared, method, path, "", Signing::None);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.Code(), "NOT_FOUND");
  }
  const Exchange unsigned_log = SignedCall(port, shared, "GET", "/v1/agent/log", "", Signing::None);
  EXPECT_EQ(unsigned_log.status, 401);
  // The refusal must carry nothing of the log itself.
  EXPECT_EQ(unsigned_log.body.find("lines"), std::string::npos);
  EXPECT_EQ(SignedCall(port, shared, "GET", "/v1/agent/log", "", Signing::WrongMac).status, 401);
  // The worker takes its agent id before it saves its identity and says it
  // is connected, so the line is waited for before the log is asked for.
  ASSERT_TRUE(WaitUntil([&] { return listening.sink.Mentions("connected to "); }));
  const Exchange log = SignedCall(port, shared, "GET", "/v1/agent/log");
  EXPECT_EQ(log.status, 200);
  // The answer is signed as well, so the caller can check who sent it.
  EXPECT_TRUE(log.signed_answer);
  EXPECT_NE(log.body.find("connected to "), std::string::npos);

  // The wake names the server the worker already has, so it registers again at the same place and
  // the same counter shows it.
  const std::string wake = R"({"server_address":")" + listening.server->Endpoint().Str() + R"("})";
  // The same body is accepted when signed below, so only the missing signature can be the cause of
  // this 401.
  EXPECT_EQ(SignedCall(port, shared, "POST", "/v1/agent/wake", wake, Signing::None).status, 401);
  // Read before the wake is sent; read afterwards, it could already include the new registration
  // and the wait would never end well.
  const int before = listening.registrations.load();
  const Exchange woken = SignedCall(port, shared, "POST", "/v1/agent/wake", wake);
  EXPECT_EQ(woken.status, 200) << woken.body;
  EXPECT_EQ(woken.body, R"({"ready":true,"agent_id":11})");
  // The worker was in a 30 s pause: the wake ends it and it registers again.
  EXPECT_TRUE(WaitUntil([&] { return listening.registrations.load() > before; }));
  EXPECT_TRUE(listening.sink.Mentions("; registering again at " + listening.server->Endpoint().Str()));
  // This address has no port. The call is signed, so it gets as far as the check of the body.
  const Exchange bad = SignedCall(port, shared, "POST", "/v1/agent/wake", R"({"server_address":"10.0.0.5"})");
  EXPECT_EQ(bad.Code(), "BAD_ENDPOINT");
}

TEST(WorkerLocalApi, TakesApplyOnlyWithThisWorkersToken) {
  const std::string shared = NewClusterToken();
  Listening listening(shared);
  ASSERT_TRUE(WaitUntil([&] { return listening.running->worker.AgentId() == 11; }));
  cluster::Worker& worker = listening.running->worker;
  const std::string machine = worker.Describe()->machine_id;
  // Each of the three takes is wrong in one point: signed with another token, meant for another
  // machine, or 600,000 ms (ten minutes) old.
  EXPECT_FALSE(worker.Take(SignedTake({machine}, 9000, "", "lab", NewClusterToken(), WallClockMs()), "127.0.0.7"));
  EXPECT_FALSE(worker.Take(SignedTake({"another-machine"}, 9000, "", "lab", shared, WallClockMs()), "127.0.0.7"));
  EXPECT_FALSE(worker.Take(SignedTake({machine}, 9000, "", "lab", shared, WallClockMs() - 600'000), "127.0.0.7"));
  EXPECT_FALSE(listening.sink.Mentions("taken by "));
  const TakeRequest take = SignedTake({machine}, 9000, "", "lab", shared, WallClockMs());
  EXPECT_TRUE(worker.Take(take, "127.0.0.7"));
  EXPECT_TRUE(listening.sink.Mentions("taken by 127.0.0.7:9000 (cluster lab); moving when the current job is delivered"));
  // No job is in hand, so there is no delivery for the move to wait for.
  EXPECT_TRUE(WaitUntil([&] { return listening.sink.Mentions("moved to 127.0.0.7:9000"); }));
}

TEST(WorkerLocalApi, TheLastOfTwoTakesIsTheMove) {
  SinkLines sink;
  net::test::ScratchFolder folder;
  cluster::Worker worker(SettingsFor({"127.0.0.1", 1}, "", folder.path, sink), {});
  // The state is used without Run, so no thread acts on the takes and the test itself decides when
  // the move is applied. The paths have to be set by hand for the same reason.
  cluster::Worker::Impl impl(worker);
  impl.state_folder = folder.path;
  impl.identity_path = folder.path / "quorvel-agent.json";
  // A take is only noted, and a later one replaces it; ApplyPendingMove then moves once, straight
  // to the second server.
  impl.TakeTo({"10.0.0.1", 1}, "first");
  impl.TakeTo({"10.0.0.2", 2}, "second");
  impl.ApplyPendingMove();
  EXPECT_EQ(impl.Server().Str(), "10.0.0.2:2");
  EXPECT_EQ(impl.identity.cluster, "second");
  EXPECT_TRUE(impl.register_again.load());
  EXPECT_EQ(sink.Count("moved to "), 1u);
  // The move must also be on disk, or a restarted worker would go back to its former cluster. A
  // missing file reads as an empty identity and fails the check.
  EXPECT_EQ(IdentityFromText(ReadFile(impl.identity_path).value_or("")).cluster, "second");
}

// Nothing a peer sends is parsed before its signature verified: an unpaired
// worker refuses every wake alike, and a paired one refuses an unsigned
// wake before it looks at the body, however large or broken.
TEST(WorkerLocalApi, AnUnpairedWorkerRefusesLogAndWake) {
  SinkLines sink;
  net::test::ScratchFolder folder;
  cluster::Worker worker(SettingsFor({"127.0.0.1", 1}, "", folder.path, sink), {});
  cluster::Worker::Impl impl(worker);
  net::HttpRequest log;
  log.method = "GET";
  log.path = "/v1/agent/log";
  // The handler is called directly, without a socket, so the answer depends only on the request
  // and the worker's state.
  const net::HttpResponse log_answer = impl.HandleLocal(log);
  EXPECT_EQ(log_answer.status, 403);
  EXPECT_NE(log_answer.body.find("NOT_PAIRED"), std::string::npos);
  EXPECT_TRUE(log_answer.close);
  net::HttpRequest wake;
  wake.method = "POST";
  wake.path = "/v1/agent/wake";
  wake.peer = "192.168.1.7:50123";
  // A proper wake, one without an address, an empty object, 65,536 opening brackets that would be
  // costly to parse, and bytes that are not UTF-8: the same answer to all five shows that the body
  // plays no part.
  const std::vector<std::string> bodies = {R"({"server_address":"10.0.0.5"})", R"({"server_port":9000})", "{}",
                                          std::string(1 << 16, '['), "\xff\xfe"};
  for (const std::string& body : bodies) {
    // The comma sets the body of the one request and then passes that request on, so nothing but
    // the body changes between calls.
    const net::HttpResponse answer = impl.HandleLocal((wake.body = body, wake));
    EXPECT_EQ(answer.status, 403) << body.substr(0, 20);
    EXPECT_NE(answer.body.find("NOT_PAIRED"), std::string::npos) << body.substr(0, 20);
  }

  cluster::Worker paired_worker(SettingsFor({"127.0.0.1", 1}, NewClusterToken(), folder.path / "paired", sink), {});
  cluster::Worker::Impl paired(paired_worker);
  // Were the body parsed first, the brackets would give a different error from the empty object;
  // both get the same 401, and the connection is closed.
  for (const std::string& body : {std::string("{}"), std::string(1 << 16, '[')}) {
    const net::HttpResponse answer = paired.HandleLocal((wake.body = body, wake));
    EXPECT_EQ(answer.status, 401) << body.substr(0, 20);
    EXPECT_NE(answer.body.find(kNeedsTokenDetail), std::string::npos);
    EXPECT_TRUE(answer.close);
  }
}

}  // namespace
}  // namespace router::cluster
