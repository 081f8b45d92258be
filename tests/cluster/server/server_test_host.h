#pragma once

// Shared by the API tests: a cluster server behind the real HTTP server on
// 127.0.0.1 (an ephemeral port), and callers that sign their requests with
// the cluster token as any client does, through the HTTP client or curl.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../net/scratch_folder.h"
#include "cluster/pairing/pairing_file.h"
#include "cluster/protocol/agent_messages.h"
#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/job_messages.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/server/cluster_server.h"
#include "core/json.h"
#include "core/sha256.h"
#include "net/child_process.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "server_test_support.h"

namespace router::cluster::test {

// A paired agent of a pairing file the tests write: its id, machine and
// where it answers.
inline PairedAgent Paired(std::int64_t agent_id, std::string machine_id, std::string hostname = {},
                          std::string host = {}, std::uint16_t port = 0) {
  PairedAgent agent;
  agent.agent_id = agent_id;
  agent.machine_id = std::move(machine_id);
  agent.hostname = std::move(hostname);
  agent.host = std::move(host);
  agent.port = port;
  return agent;
}

// Writes a new cluster's pairing file holding these agents.
inline void WritePairingFile(const std::filesystem::path& path, std::vector<PairedAgent> agents) {
  PairingFile pairing = NewPairingFile();
  pairing.agents = std::move(agents);
  std::string error;
  ASSERT_TRUE(SavePairingFile(path, pairing, error)) << error;
}

// What came back for one request.
struct Exchange {
  std::int32_t status = 0;
  std::string body;
  std::string content_type;
  bool signed_answer = false;  // its X-Quorvel-Reply signs it for the request
  std::string error;           // transport failure

  // The answer's "error" and "detail" members, empty when absent.
  [[nodiscard]] std::string Code() const { return Member("error"); }
  [[nodiscard]] std::string Detail() const { return Member("detail"); }
  [[nodiscard]] std::string Member(std::string_view key) const {
    const std::optional<json::Value> document = json::ParseDocument(body, nullptr);
    if (!document || document->Index() != json::kObjectIndex) return {};
    const auto& members = std::get<json::kObjectIndex>(document->data);
    if (!members) return {};
    if (std::optional<std::string> text = json::TextField(*members, key)) return *text;
    if (std::optional<std::int64_t> number = json::IntegerField(*members, key)) return std::to_string(*number);
    return {};
  }
};

inline std::string HeaderOf(const net::HttpHeaders& headers, const std::string& lower_name) {
  const auto found = headers.find(lower_name);
  return found == headers.end() ? std::string() : found->second;
}

// How a test request is to be signed. Signed requests name their body's
// digest in the head, as every client of this build does; WithoutDigest
// signs as clients of earlier builds did.
enum class Signing { Signed, None, WrongMac, ChangedBody, StaleClock, WithoutDigest, OtherBodyNamed };

// One request to 127.0.0.1 at `port` through the HTTP client, on a
// connection of its own, signed with the token as asked, at `signed_at_ms`
// (0: the wall clock's now).
inline Exchange SignedCall(std::uint16_t port, const std::string& token, std::string_view method,
                           std::string_view path, std::string_view body = {}, Signing signing = Signing::Signed,
                           std::int64_t signed_at_ms = 0) {
    const std::int64_t now = signed_at_ms != 0 ? signed_at_ms : WallClockMs();
    const std::string nonce = RandomHex(16);
    std::string auth = RequestAuthHeader(token, method, path, body, now, nonce);
    if (signing == Signing::WrongMac) auth = RequestAuthHeader(NewClusterToken(), method, path, body, now, nonce);
    if (signing == Signing::ChangedBody) auth = RequestAuthHeader(token, method, path, "{}x", now, nonce);
    if (signing == Signing::StaleClock) {
      auth = RequestAuthHeader(token, method, path, body, now - kRequestClockToleranceMs - 60'000, nonce);
    }
    net::HeaderLines headers;
    if (signing != Signing::None) headers.emplace_back(std::string(kAuthHeaderName), auth);
    if (signing == Signing::OtherBodyNamed) {
      // A head whose signature holds for the body it names, and another body.
      auth = RequestAuthHeader(token, method, path, "{}x", now, nonce);
      headers.emplace_back(std::string(kBodyDigestHeaderName), Sha256Hexadecimal("{}x"));
    } else if (signing != Signing::None && signing != Signing::WithoutDigest) {
      headers.emplace_back(std::string(kBodyDigestHeaderName), Sha256Hexadecimal(body));
    }
    const net::HttpResult result =
        net::HttpCall({"127.0.0.1", port}, method, path, body, "application/json", 30000, headers);
    Exchange exchange;
    exchange.error = result.error;
    exchange.status = result.status;
    exchange.body = result.body;
    exchange.content_type = HeaderOf(result.headers, "content-type");
    exchange.signed_answer =
        ReplyIsSigned(token, nonce, result.status, result.body, HeaderOf(result.headers, "x-quorvel-reply"));
    return exchange;
}

class TestHost {
 public:
  explicit TestHost(ServerSettings settings = {}, ClusterStore* store = nullptr) {
    if (settings.cluster_token.empty() && settings.pairing_file.empty()) settings.cluster_token = NewClusterToken();
    // On 127.0.0.1 alone, as a server started there lists and takes agents.
    if (settings.lan_addresses.empty()) settings.lan_addresses = {"127.0.0.1"};
    server = std::make_unique<ClusterServer>(std::move(settings), store, [this](const std::string& line) {
      std::lock_guard lock(log_mutex);
      log.push_back(line);
    });
    token = server->ClusterToken();
    http = std::make_unique<net::HttpServer>([this](const net::HttpRequest& request) { return server->Handle(request, Now()); });
    // As the serve verb and the cluster host wire them.
    http->SetHeadCheck([this](const net::HttpRequest& head) { return server->CheckHead(head, Now()); });
    std::string error;
    EXPECT_TRUE(http->Start({"127.0.0.1", 0}, &error)) << error;
    server->SetListenPort(http->Port());
  }
  ~TestHost() { http->Stop(); }

  [[nodiscard]] std::uint16_t Port() const { return http->Port(); }

  // The time the server is handed, and requests are signed at: the wall
  // clock, or the test's own once it sets `clock`.
  [[nodiscard]] std::int64_t Now() const {
    const std::int64_t set = clock.load();
    return set != 0 ? set : WallClockMs();
  }
  // Starts the test's clock at the wall clock's now; it moves only when
  // the test moves it.
  void StopTheClock() { clock.store(WallClockMs()); }
  // Moves the test's clock on and ticks the server at the new time.
  void Advance(std::int64_t ms) {
    clock.fetch_add(ms);
    server->Tick(clock.load());
  }

  // One request through the HTTP client, signed as asked.
  Exchange Call(std::string_view method, std::string_view path, std::string_view body = {},
                Signing signing = Signing::Signed) {
    return SignedCall(Port(), token, method, path, body, signing, clock.load());
  }

  // One signed request through curl, as an operator would send it by hand:
  // the header computed here and passed with -H.
  Exchange Curl(std::string_view method, std::string_view path, std::string_view body = {}) {
    const SignedRequest signed_request = SignRequest(token, method, path, body, WallClockMs());
    const std::filesystem::path body_file = scratch.path / ("curl-body-" + std::to_string(++curls));
    const std::filesystem::path head_file = scratch.path / ("curl-head-" + std::to_string(curls));
    const std::filesystem::path out_file = scratch.path / ("curl-out-" + std::to_string(curls));
    const std::filesystem::path sent_file = scratch.path / ("curl-sent-" + std::to_string(curls));
    net::test::WriteText(sent_file, std::string(body));
    std::vector<std::string> arguments = {"-s", "--path-as-is", "-X", std::string(method),
                                          "-H", std::string(kAuthHeaderName) + ": " + signed_request.auth_header,
                                          "-H", "Content-Type: application/json",
                                          "-o", body_file.string(), "-D", head_file.string(),
                                          "-w", "%{http_code}"};
    if (!body.empty()) {
      arguments.push_back("--data-binary");
      arguments.push_back("@" + sent_file.string());
    }
    arguments.push_back("http://127.0.0.1:" + std::to_string(Port()) + std::string(path));
    const std::int32_t code = net::RunProcess("/usr/bin/curl", arguments, out_file, nullptr);
    Exchange exchange;
    if (code != 0) exchange.error = "curl ended with " + std::to_string(code);
    exchange.status = std::atoi(net::test::ReadText(out_file).c_str());
    exchange.body = net::test::ReadText(body_file);
    std::string reply;
    const std::string head = net::test::ReadText(head_file);
    for (std::size_t start = 0; start < head.size();) {
      std::size_t end = head.find("\r\n", start);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(start, end - start);
      const std::string lower = net::Lower(line);
      if (lower.rfind("x-quorvel-reply:", 0) == 0) reply = line.substr(line.find(':') + 2);
      if (lower.rfind("content-type:", 0) == 0) exchange.content_type = line.substr(line.find(':') + 2);
      start = end + 2;
    }
    exchange.signed_answer = ReplyIsSigned(token, signed_request.nonce, exchange.status, exchange.body, reply);
    return exchange;
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(log_mutex);
    return log;
  }

  // Submits one job of `job_type` with `payload` (JSON text) and one
  // attempt, as a client would; its id, or 0 when the server refused it.
  std::int64_t Submit(const std::string& job_type, const std::string& payload) {
    SubmitRequest request;
    request.job_type = job_type;
    request.payload = *json::ParseDocument(payload, nullptr);
    request.max_attempts = 1;
    const Exchange answer = Call("POST", "/v1/jobs", ToJson(request));
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.Member("job_id").empty() ? 0 : std::stoll(answer.Member("job_id"));
  }

  // The job's state as its record gives it.
  std::string JobState(std::int64_t job) { return Call("GET", "/v1/jobs/" + std::to_string(job)).Member("state"); }
  // Waits until the job is in `state`; false after a minute.
  bool WaitForJobState(std::int64_t job, const std::string& state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (JobState(job) != state && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return JobState(job) == state;
  }

  net::test::ScratchFolder scratch;
  std::unique_ptr<ClusterServer> server;
  std::string token;
  std::unique_ptr<net::HttpServer> http;
  std::mutex log_mutex;
  std::vector<std::string> log;
  int curls = 0;
  std::atomic<std::int64_t> clock{0};  // 0: the wall clock
};

// One agent that speaks to a server over HTTP as a worker does.
struct HttpAgent {
  std::uint16_t port = 0;
  std::string token;
  std::string name;
  std::int64_t agent_id = 0;
  std::string instance_id;
  // The clock its requests are signed at; null or 0: the wall clock.
  const std::atomic<std::int64_t>* clock = nullptr;

  Exchange Call(std::string_view method, std::string_view path, std::string_view body) const {
    return SignedCall(port, token, method, path, body, Signing::Signed, clock != nullptr ? clock->load() : 0);
  }

  // Registers machine "machine-" + name as a new instance of it.
  bool Register() {
    RegisterRequest request;
    request.version = std::string(ClientVersion());
    request.machine_id = "machine-" + name;
    request.instance_id = "instance-" + name + "-" + RandomHex(8);
    request.name = name;
    request.hostname = "host-" + name;
    request.platform = "linux-x64";
    request.capabilities.logical_threads = 4;
    request.capabilities.memory_mb = 8192;
    if (agent_id != 0) request.agent_id = agent_id;
    const Exchange answer = Call("POST", "/v1/agent/register", ToJson(request));
    std::string error;
    const std::optional<RegisterResponse> response = RegisterResponseFromJson(answer.body, error);
    if (answer.status != 200 || !response) return false;
    agent_id = response->agent_id;
    instance_id = request.instance_id;
    return true;
  }

  // A job's assignment, or nothing when the server has no work for it.
  std::optional<WorkAssignment> Acquire() {
    const Exchange answer = Call("POST", "/v1/jobs/acquire", ToJson(WorkRequest{agent_id, instance_id, 1}));
    std::string error;
    std::optional<WorkAssignment> work = WorkAssignmentFromJson(answer.body, error);
    if (answer.status != 200 || !work || work->type != "job") return std::nullopt;
    return work;
  }

  Exchange Beat(const WorkAssignment& work, std::int64_t permille) {
    Heartbeat heartbeat;
    heartbeat.agent_id = agent_id;
    heartbeat.instance_id = instance_id;
    heartbeat.state = AgentState::Busy;
    heartbeat.job_id = work.job_id;
    heartbeat.attempt = work.attempt;
    heartbeat.progress_permille = permille;
    heartbeat.lease_token = work.lease_token;
    return Call("POST", "/v1/agent/heartbeat", ToJson(heartbeat));
  }

  // Delivers the result; the acknowledgement, or nothing when refused.
  std::optional<Acknowledgement> Deliver(const WorkAssignment& work, const std::string& result_json,
                                         std::int64_t runtime_ms = 5) {
    JobResult result;
    result.agent_id = agent_id;
    result.instance_id = instance_id;
    result.job_id = work.job_id;
    result.attempt = work.attempt;
    result.runtime_ms = runtime_ms;
    result.result = *json::ParseDocument(result_json, nullptr);
    result.lease_token = work.lease_token;
    return Acknowledged(Call("POST", "/v1/jobs/" + std::to_string(work.job_id) + "/result", ToJson(result)));
  }

  // Reports the attempt failed; the acknowledgement, or nothing when
  // refused.
  std::optional<Acknowledgement> Fail(const WorkAssignment& work, FailureKind kind, const std::string& error_text) {
    JobFailure failure;
    failure.agent_id = agent_id;
    failure.instance_id = instance_id;
    failure.job_id = work.job_id;
    failure.attempt = work.attempt;
    failure.kind = kind;
    failure.error = error_text;
    failure.lease_token = work.lease_token;
    return Acknowledged(Call("POST", "/v1/jobs/" + std::to_string(work.job_id) + "/failure", ToJson(failure)));
  }

  // The acknowledgement an answer holds, or nothing when it refused.
  static std::optional<Acknowledgement> Acknowledged(const Exchange& answer) {
    std::string error;
    if (answer.status != 200) return std::nullopt;
    return AcknowledgementFromJson(answer.body, error);
  }
};

}  // namespace router::cluster::test
