// The cluster server's HTTP entry point under arbitrary requests. Each input
// is a method line, a path line and the body; the request is signed with a
// fixed test token, so that it passes the signature check and reaches the
// route's body reader. Whatever the input, the answer is a JSON refusal or
// success signed for the request, never an internal error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cluster/protocol/request_signing.h"
#include "cluster/server/cluster_server.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "cluster api";
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::int64_t kStartMs = 1'767'000'000'000;
// A new server now and then, so that neither its tables nor its cache of
// nonces grow without end over a long run.
constexpr int kRequestsPerServer = 20000;

std::unique_ptr<cluster::ClusterServer> g_server;
int g_requests = 0;
std::int64_t g_now = kStartMs;

cluster::ClusterServer& Server() {
  if (!g_server || g_requests >= kRequestsPerServer) {
    cluster::ServerSettings settings;
    settings.cluster_token = std::string(kToken);
    settings.blob_quota_bytes = 1 << 20;
    // The LAN routes are left out below; these keep any datagram on loopback.
    settings.lan_addresses = {"127.0.0.1"};
    g_server = std::make_unique<cluster::ClusterServer>(settings, nullptr, cluster::ClusterServer::LogFunction{});
    g_requests = 0;
  }
  ++g_requests;
  return *g_server;
}

std::string_view Line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  router::net::HttpRequest request;
  request.method = std::string(Line(input));
  const std::string_view target = Line(input);
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  request.body = std::string(input);
  request.peer = "127.0.0.1:40000";
  // The LAN scan and take, and the pairing probe, wait on the network for
  // seconds: nothing of them reads the body beyond what the test cases cover.
  if (request.path.find("lan") != std::string::npos || request.path.find("pairing") != std::string::npos) return 0;

  g_now += 1;
  // Signed as the HTTP layer hands the request over: a target ending in a
  // bare "?" arrives without it.
  const std::string signed_target = request.query.empty() ? request.path : request.path + "?" + request.query;
  const cluster::SignedRequest signed_request =
      cluster::SignRequest(kToken, request.method, signed_target, request.body, g_now);
  request.headers["x-quorvel-auth"] = signed_request.auth_header;
  const router::net::HttpResponse response = Server().Handle(request, g_now);

  Require(response.status != 500, kTarget, "a request was answered with an internal error");
  std::string reply;
  for (const auto& [name, value] : response.headers) {
    if (name == cluster::kReplyHeaderName) reply = value;
  }
  Require(cluster::ReplyIsSigned(kToken, signed_request.nonce, response.status, response.body, reply), kTarget,
          "an answer to a signed request is not signed");
  if (response.content_type == "application/json") {
    Require(json::ParseDocument(response.body, nullptr).has_value(), kTarget, "a JSON answer does not parse");
  }
  return 0;
}
