// The worker's own API (its --listen port) under arbitrary requests. The
// first line says how the request is signed: "signed" with the worker's
// token, "unsigned", or "auth VALUE" for any header at all; then a method
// line, a target line, and the body. Whatever comes, nothing answers 500,
// a request signed with the token gets a signed answer, and a JSON answer
// parses. Nothing of the body is read before the signature verified.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cluster/protocol/request_signing.h"
#include "cluster/worker/worker.h"
#include "cluster/worker/worker_impl.h"
#include "core/json.h"
#include "fuzz_request.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "worker local api";
using router::fuzz::kFuzzToken;

cluster::Worker::Impl& Api() {
  static const auto worker = [] {
    cluster::WorkerSettings settings;
    // Ephemeral: nothing on disk; its nonces live in memory.
    settings.ephemeral = true;
    settings.server = {"127.0.0.1", 1};
    settings.cluster_token = std::string(kFuzzToken);
    return std::make_unique<cluster::Worker>(settings, cluster::ExecutorTable{});
  }();
  static cluster::Worker::Impl impl(*worker);
  return impl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view signing = router::fuzz::TakeLine(input);
  router::net::HttpRequest request = router::fuzz::RequestFromLines(input);
  const std::string target = request.query.empty() ? request.path : request.path + "?" + request.query;

  std::string nonce;
  if (signing == "signed") {
    const cluster::SignedRequest signed_request =
        cluster::SignRequest(kFuzzToken, request.method, target, request.body, cluster::WallClockMs());
    request.headers["x-quorvel-auth"] = signed_request.auth_header;
    nonce = signed_request.nonce;
  } else if (signing.starts_with("auth ")) {
    request.headers["x-quorvel-auth"] = std::string(signing.substr(5));
  }
  const router::net::HttpResponse response = Api().HandleLocal(request);

  Require(response.status != 500, kTarget, "a request was answered with an internal error");
  const bool routed = (request.method == "GET" && request.path == "/v1/agent/log") ||
                      (request.method == "POST" && request.path == "/v1/agent/wake");
  if (!nonce.empty() && routed) {
    std::string reply;
    for (const auto& [name, value] : response.headers) {
      if (name == cluster::kReplyHeaderName) reply = value;
    }
    Require(cluster::ReplyIsSigned(kFuzzToken, nonce, response.status, response.body, reply), kTarget,
            "an answer to a signed request is not signed");
  }
  if (nonce.empty() && routed) Require(!response.proven, kTarget, "an unsigned request proved its peer");
  if (response.content_type == "application/json") {
    Require(json::ParseDocument(response.body, nullptr).has_value(), kTarget, "a JSON answer does not parse");
  }
  return 0;
}
