#include "cluster/lan/pairing_probe.h"

#include <gtest/gtest.h>

#include <mutex>

#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/request_signing.h"
#include "core/json.h"
#include "lan_test_support.h"
#include "net/http_server.h"
#include "net/tcp_socket.h"

namespace router::cluster {
namespace {

constexpr std::int32_t kTimeoutMs = 10000;
constexpr std::string_view kClusterId = "0123456789abcdef-cluster";
constexpr std::string_view kMachineId = "0123456789abcdef-machine";

// A missing header gives an empty text, so a wake without a signature still reaches the request
// check, which then decides the answer.
std::string HeaderValue(const net::HttpHeaders& headers, const std::string& lower_name) {
  const auto found = headers.find(lower_name);
  return found == headers.end() ? std::string() : found->second;
}

// How the agent played by hand answers each of the probe's requests.
struct AgentScript {
  // The default status and body of these three stand until a test sets them; the fixture itself
  // starts from Willing().
  net::HttpResponse hello;
  net::HttpResponse capabilities;
  net::HttpResponse wake;
  bool sign_wake = true;  // sign the wake's answer when its request verified
};

// An empty cluster_id stands for an agent that is not paired yet, which the probe accepts; another
// cluster's id stops it at the hello.
AgentHello HelloOf(std::string machine_id, std::string hostname, std::string cluster_id) {
  AgentHello hello;
  hello.version = "0.1.10";
  hello.machine_id = std::move(machine_id);
  hello.hostname = std::move(hostname);
  hello.cluster_id = std::move(cluster_id);
  return hello;
}

net::HttpResponse Answer(std::int32_t status, std::string body) {
  net::HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// These numbers come back in the report's text: 32768 MB is shown as 32 GB, and the three features
// as a count of 3.
Capabilities SixteenThreads() {
  Capabilities capabilities;
  capabilities.architecture = "x86_64";
  capabilities.logical_threads = 16;
  capabilities.memory_mb = 32768;
  capabilities.features = {"a", "b", "c"};
  return capabilities;
}

// The script with which a probe reaches its end. Failure cases change one part of it, so that the
// steps before the spoiled one are known to pass.
AgentScript Willing() {
  return {Answer(200, ToJson(HelloOf(std::string(kMachineId), "bench-7", ""))),
          Answer(200, CapabilitiesJson(SixteenThreads())), Answer(200, R"({"ok":true})"), true};
}

// An agent's own endpoints on 127.0.0.1, answering as its script says and
// checking the wake's signature as a worker does.
class ProbeTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port. Target() reads the chosen one, so it must not be
  // called before the server has started.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(agent_.Start({"127.0.0.1", 0}, &error)) << error;
  }

  // Takes the lock because the handler reads the script while a probe is running. The new script
  // holds for all later requests until the next call.
  void Play(AgentScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }

  ProbeTarget Target() const { return {5, std::string(kMachineId), "127.0.0.1", agent_.Port()}; }

  ProbeReport Probe(const ProbeTarget& target, std::string_view server_address = "10.0.0.5:8888") {
    return ProbePairedAgent(target, server_address, 8888, kClusterId, token_, kTimeoutMs);
  }

  // Serves the probe's three requests in place of an agent. The request is recorded before it is
  // matched, so one to an unknown route shows up in Requests() as well. Hello and capabilities are
  // answered without a signature check; the wake is checked first, and a request that fails gets
  // the check's own status and error instead of the scripted answer.
  net::HttpResponse Handle(const net::HttpRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (request.method == "GET" && request.path == "/v1/agent/hello") return script_.hello;
    if (request.method == "GET" && request.path == "/v1/agent/capabilities") return script_.capabilities;
    if (request.method != "POST" || request.path != "/v1/agent/wake") return Answer(404, "");
    // The signature covers the query, which names the machine woken.
    const RequestCheck check = CheckRequest(token_, request.method, request.path + "?" + request.query, request.body,
                                            HeaderValue(request.headers, "x-quorvel-auth"), WallClockMs(), nonces_);
    net::HttpResponse response = check.accepted ? script_.wake : Answer(check.status, ErrorJson(check.code, check.detail));
    // The reply is signed with the nonce that the check returned, which ties it to this one
    // request. The signature covers status and body, so it has to be made after the response has
    // been chosen.
    if (check.reply_nonce && script_.sign_wake) {
      response.headers.emplace_back(kReplyHeaderName,
                                    ReplyHeader(token_, *check.reply_nonce, response.status, response.body));
    }
    return response;
  }

  // Returns a copy, so that the caller can walk through it without holding the lock.
  std::vector<net::HttpRequest> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  const std::string token_ = NewClusterToken();
  std::mutex mutex_;
  AgentScript script_ = Willing();
  NonceCache nonces_;
  std::vector<net::HttpRequest> requests_;
  // Declared last on purpose: members are destroyed in reverse order, so the server goes first,
  // while the mutex, script and caches that its handler uses still exist.
  net::HttpServer agent_{[this](const net::HttpRequest& request) { return Handle(request); }};
};

// A port of 0 and an empty host each count as no address. The scripted agent is running all the
// while, so the empty request list shows that the probe gave up before connecting.
TEST_F(ProbeTest, AnAgentWithoutAnAddressIsNotContacted) {
  for (const ProbeTarget& target : {ProbeTarget{5, std::string(kMachineId), "127.0.0.1", 0},
                                    ProbeTarget{5, std::string(kMachineId), "", agent_.Port()}}) {
    const ProbeReport report = Probe(target);
    EXPECT_EQ(report.agent_id, 5);
    EXPECT_EQ(report.reached, ProbeStep::Connect);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.detail, "no address to reach it at; it must come to the server by itself");
  }
  EXPECT_TRUE(Requests().empty());
}

// Opening a listener on port 0 and closing it again yields a port number that nothing listens on
// any more.
TEST_F(ProbeTest, AnAddressWhereNothingListensStopsAtConnect) {
  net::Listener listener;
  std::string error;
  ASSERT_TRUE(listener.Open({"127.0.0.1", 0}, &error)) << error;
  const std::uint16_t closed_port = listener.Port();
  listener.Close();
  const ProbeReport report = Probe({5, std::string(kMachineId), "127.0.0.1", closed_port});
  EXPECT_EQ(report.reached, ProbeStep::Connect);
  // The text in the brackets is the system's own reason and differs between machines, so the test
  // compares what stands before it and the closing bracket.
  const std::string prefix = "nothing answers at 127.0.0.1:" + std::to_string(closed_port) + " (";
  EXPECT_EQ(report.detail.substr(0, prefix.size()), prefix);
  EXPECT_EQ(report.detail.back(), ')');
}

TEST_F(ProbeTest, EachStepStopsTheProbeWithItsOwnReason) {
  // The readers' messages are obtained from the readers themselves, so the expected details below
  // follow their wording instead of repeating it.
  std::string reader_error;
  (void)AgentHelloFromJson("[]", reader_error);
  std::string capabilities_error;
  (void)CapabilitiesFromJson(test::MembersOf(R"({"logical_threads":"16"})"), capabilities_error);
  // Builds each case from a fresh copy of the willing script, so a change made for one case can't
  // reach another.
  auto with = [](auto change) {
    AgentScript script = Willing();
    change(script);
    return script;
  };
  struct Case {
    const char* name;
    AgentScript script;
    ProbeStep reached;
    std::string detail;
    std::string answered_machine_id;
  };
  const std::string refusal = ErrorJson("DRAINING", "the agent is shutting down");
  // Ids are cut to eight characters in the details: "fedcba9876543210" is shown as fedcba98 and
  // "attic-1234" as attic-12, while the shorter "abc" stays whole. The answered machine id is
  // reported in full once a hello could be read, even when it is the wrong machine; the first two
  // cases have no readable hello and leave it empty.
  const Case cases[] = {
      {"a hello answered 404", with([](AgentScript& s) { s.hello = Answer(404, "no such route"); }), ProbeStep::Hello,
       "not an agent's hello (404): no such route", ""},
      {"a hello that is not one", with([](AgentScript& s) { s.hello = Answer(200, "[]"); }), ProbeStep::Hello,
       "not an agent's hello (200): " + reader_error, ""},
      {"another machine, named", with([](AgentScript& s) {
         s.hello = Answer(200, ToJson(HelloOf("fedcba9876543210", "bench-8", "")));
       }),
       ProbeStep::Hello, "another machine answers there: expected machine 01234567, found fedcba98 (bench-8)",
       "fedcba9876543210"},
      {"another machine, unnamed, short id", with([](AgentScript& s) {
         s.hello = Answer(200, ToJson(HelloOf("abc", "", "")));
       }),
       ProbeStep::Hello, "another machine answers there: expected machine 01234567, found abc", "abc"},
      {"another cluster", with([](AgentScript& s) {
         s.hello = Answer(200, ToJson(HelloOf(std::string(kMachineId), "bench-7", "attic-1234")));
       }),
       ProbeStep::Hello, "the agent is paired with another cluster (attic-12)", std::string(kMachineId)},
      {"capabilities answered 500", with([](AgentScript& s) { s.capabilities = Answer(500, "broken"); }),
       ProbeStep::Capabilities, "no capabilities answered (500)", std::string(kMachineId)},
      {"capabilities as an array", with([](AgentScript& s) { s.capabilities = Answer(200, "[1]"); }),
       ProbeStep::Capabilities, "unreadable capabilities: [1]", std::string(kMachineId)},
      {"capabilities of the wrong type", with([](AgentScript& s) {
         s.capabilities = Answer(200, R"({"logical_threads":"16"})");
       }),
       ProbeStep::Capabilities, "unreadable capabilities: " + capabilities_error, std::string(kMachineId)},
      {"a wake answered 403", with([&refusal](AgentScript& s) { s.wake = Answer(403, refusal); }), ProbeStep::Ready,
       "the wake was refused (403): " + refusal, std::string(kMachineId)},
      {"an unsigned acceptance", with([](AgentScript& s) { s.sign_wake = false; }), ProbeStep::Ready,
       "the wake was refused (the agent's answer is not signed with the cluster's token)", std::string(kMachineId)},
  };
  for (const Case& c : cases) {
    Play(c.script);
    const ProbeReport report = Probe(Target());
    EXPECT_EQ(report.agent_id, 5) << c.name;
    EXPECT_EQ(report.reached, c.reached) << c.name;
    EXPECT_FALSE(report.ok) << c.name;
    EXPECT_EQ(report.detail, c.detail) << c.name;
    EXPECT_EQ(report.answered_machine_id, c.answered_machine_id) << c.name;
    // Capabilities appear in the report once their step has passed. A refused or unsigned wake
    // keeps them; a failure at the hello or at the capabilities themselves leaves them out.
    EXPECT_EQ(report.capabilities.has_value(), c.reached == ProbeStep::Ready) << c.name;
  }
}

TEST_F(ProbeTest, AnAcceptedWakeIsSignedAndCarriesNoToken) {
  const ProbeReport report = Probe(Target());
  EXPECT_EQ(report.reached, ProbeStep::Ready);
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(report.detail, "16 threads / 32 GB, 3 feature(s); woken to 10.0.0.5:8888");
  EXPECT_EQ(report.capabilities, SixteenThreads());
  EXPECT_EQ(report.answered_machine_id, kMachineId);

  const std::vector<net::HttpRequest> requests = Requests();
  // GoogleTest builds a new fixture for each test, so these are this probe's requests alone: one
  // for each step, in order.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/v1/agent/hello");
  EXPECT_EQ(requests[1].path, "/v1/agent/capabilities");
  EXPECT_EQ(requests[2].path, "/v1/agent/wake");
  EXPECT_EQ(requests[2].query, "machine_id=" + std::string(kMachineId));
  // The token member is sent but empty. The wake proves knowledge of the token through its
  // signature, as the search below confirms for bodies and header values.
  EXPECT_EQ(requests[2].body,
            R"({"server_address":"10.0.0.5:8888","server_port":8888,"cluster_id":")" + std::string(kClusterId) +
                R"(","token":""})");
  for (const net::HttpRequest& request : requests) {
    EXPECT_EQ(request.body.find(token_), std::string::npos);
    for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find(token_), std::string::npos) << name;
  }

  // Without a server address the agent is sent to this server's port; an
  // agent of no cluster is accepted, and memory is shown in whole GB.
  AgentScript small_agent = Willing();
  Capabilities eight_threads;
  eight_threads.logical_threads = 8;
  // One megabyte short of a gigabyte: 1023 / 1024 is 0 in whole numbers, so the report says "0 GB"
  // and does not round up.
  eight_threads.memory_mb = 1023;
  small_agent.capabilities = Answer(200, CapabilitiesJson(eight_threads));
  Play(small_agent);
  const ProbeReport small = Probe(Target(), "");
  EXPECT_TRUE(small.ok) << small.detail;
  EXPECT_EQ(small.detail, "8 threads / 0 GB, 0 feature(s); woken to this server's address at port 8888");
}

TEST(ProbeNames, StepsAreNamedAndUnknownStepsAreAQuestionMark) {
  EXPECT_EQ(ProbeStepName(ProbeStep::Connect), "CONNECT");
  EXPECT_EQ(ProbeStepName(ProbeStep::Hello), "HELLO");
  EXPECT_EQ(ProbeStepName(ProbeStep::Capabilities), "CAPABILITIES");
  EXPECT_EQ(ProbeStepName(ProbeStep::Ready), "READY");
  // The value 4 belongs to no step; the name lookup must still return a text for it.
  EXPECT_EQ(ProbeStepName(static_cast<ProbeStep>(4)), "?");
}

// Two machines' capabilities are compared without the three benchmark fields, so a new measurement
// alone is no difference. Lists are compared in order: swapping "a" and "b" counts as a change
// although the set is the same.
TEST(CapabilitiesDifferTest, TheBenchmarkDoesNotCountAndListOrderDoes) {
  const Capabilities base = SixteenThreads();
  struct Case {
    const char* name;
    void (*change)(Capabilities&);
    bool differ;
  };
  const Case cases[] = {
      {"the benchmark only",
       [](Capabilities& c) {
         c.benchmark_score = 1200;
         c.benchmark_ms = 900;
         c.benchmark_digest = "d";
       },
       false},
      {"the order of two features", [](Capabilities& c) { std::swap(c.features[0], c.features[1]); }, true},
      {"the architecture", [](Capabilities& c) { c.architecture = "aarch64"; }, true},
      {"the threads", [](Capabilities& c) { c.logical_threads = 8; }, true},
      {"the memory", [](Capabilities& c) { c.memory_mb = 16384; }, true},
      {"an engine", [](Capabilities& c) { c.routing_engines = {"grid"}; }, true},
      {"a job type", [](Capabilities& c) { c.job_types = {"route"}; }, true},
  };
  for (const Case& c : cases) {
    // Each case alters its own copy of the base, so that one difference at a time is judged.
    Capabilities changed = base;
    c.change(changed);
    EXPECT_EQ(CapabilitiesDiffer(base, changed), c.differ) << c.name;
  }
}

}  // namespace
}  // namespace router::cluster
