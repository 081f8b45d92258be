// The cluster server's HTTP entry point under arbitrary requests. Each input
// is a method line, a path line and the body; the request is signed with a
// fixed test token, so that it passes the signature check and reaches the
// route's body reader. An input that starts with "!unsigned\n" is sent
// without a signature, one with "!auth VALUE\n" with that header instead, and
// "!pairing\n" sends it unsigned to a server in pairing mode, whose
// enrolment reads unsigned registrations; "!digest\n" signs it and names the
// body's digest in the head, as clients of this build do, so that the head
// check proves it before the body, and "!other-body\n" names the digest of
// another body than the one sent. Whatever the input, the answer is a JSON
// refusal or success, signed for a signed request, never an internal error;
// the server's head check bounds what an unsigned request may carry.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cluster/protocol/request_signing.h"
#include "cluster/server/cluster_server.h"
#include "core/json.h"
#include "fuzz_request.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "cluster api";
using router::fuzz::kFuzzToken;
using router::fuzz::TakeLine;
constexpr std::int64_t kStartMs = 1'767'000'000'000;
// A new server now and then, so that its tables stay small: a listing of
// thousands of jobs made every status request slow. Everything is in memory.
constexpr int kRequestsPerServer = 200;

std::unique_ptr<cluster::ClusterServer> g_servers[2];
int g_requests[2] = {0, 0};
std::int64_t g_now = kStartMs;

cluster::ClusterServer& Server(bool pairing) {
  const int which = pairing ? 1 : 0;
  if (!g_servers[which] || g_requests[which] >= kRequestsPerServer) {
    cluster::ServerSettings settings;
    settings.cluster_token = std::string(kFuzzToken);
    settings.blob_quota_bytes = 1 << 20;
    settings.pairing_mode = pairing;
    // The LAN routes send to port 0 of loopback, which fails at once: they
    // read their bodies and wait on nothing.
    settings.lan_addresses = {"127.0.0.1"};
    settings.beacon_port = 0;
    g_servers[which] = std::make_unique<cluster::ClusterServer>(settings, nullptr, cluster::ClusterServer::LogFunction{});
    g_requests[which] = 0;
  }
  ++g_requests[which];
  return *g_servers[which];
}

// The path as the server routes it: its pieces between slashes, empty ones
// dropped, so that "/v1/agent//register" is the enrolment too.
std::string Routed(std::string_view path) {
  std::string routed;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) routed.append("/").append(path.substr(start, slash - start));
    start = slash + 1;
  }
  return routed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view mode;
  if (input.starts_with("!")) mode = TakeLine(input).substr(1);
  const bool pairing = mode == "pairing";
  const bool names_digest = mode == "digest" || mode == "other-body";
  const bool signs = mode.empty() || mode == "digest";
  router::net::HttpRequest request = router::fuzz::RequestFromLines(input);

  g_now += 1;
  cluster::SignedRequest signed_request;
  if (signs || mode == "other-body") {
    // Signed as the HTTP layer hands the request over: a target ending in a
    // bare "?" arrives without it. "other-body" signs, and names the digest
    // of, a body other than the one sent.
    const std::string signed_target = request.query.empty() ? request.path : request.path + "?" + request.query;
    const std::string covered = signs ? request.body : request.body + "x";
    signed_request = cluster::SignRequest(kFuzzToken, request.method, signed_target, covered, g_now);
    request.headers["x-quorvel-auth"] = signed_request.auth_header;
    if (names_digest) request.headers["x-quorvel-body-sha256"] = signed_request.body_sha256;
  } else if (mode.starts_with("auth ")) {
    request.headers["x-quorvel-auth"] = std::string(mode.substr(5));
  }
  request.headers["content-length"] = std::to_string(request.body.size());
  cluster::ClusterServer& server = Server(pairing);
  // What the HTTP server asks before it reads a body, then the request as
  // it would arrive.
  const router::net::HeadVerdict verdict = server.CheckHead(request, g_now);
  if (verdict.refusal) {
    Require(!signs, kTarget, "a signed request was refused by its head");
    Require(verdict.refusal->close, kTarget, "a refused head keeps its connection");
    return 0;
  }
  Require(verdict.proven == names_digest, kTarget, "a head that names its digest was not proven, or another was");
  if (request.body.size() > verdict.max_body_bytes) return 0;
  request.head_proven = verdict.proven;
  const router::net::HttpResponse response = server.Handle(request, g_now);

  Require(response.status != 500, kTarget, "a request was answered with an internal error");
  std::string reply;
  for (const auto& [name, value] : response.headers) {
    if (name == cluster::kReplyHeaderName) reply = value;
  }
  if (signs) {
    Require(cluster::ReplyIsSigned(kFuzzToken, signed_request.nonce, response.status, response.body, reply), kTarget,
            "an answer to a signed request is not signed");
    Require(response.proven, kTarget, "a signed request proved nothing");
  } else if (mode != "pairing" || Routed(request.path) != "/v1/agent/register") {
    Require(!response.proven && response.status == 401, kTarget, "an unsigned request was taken");
    Require(mode != "other-body" || reply.empty(), kTarget, "an answer to a body the signature does not cover is signed");
  }
  if (response.content_type == "application/json") {
    Require(json::ParseDocument(response.body, nullptr).has_value(), kTarget, "a JSON answer does not parse");
  }
  return 0;
}
