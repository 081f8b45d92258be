#pragma once

// Shared by the window's tests: a cluster server stand-in on 127.0.0.1
// that answers each request as the test scripts it, checks that every
// request is signed with the cluster's token and signs its answers, and
// keeps what it was asked; and a clock the waits under test advance.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cluster/protocol/request_signing.h"
#include "net/endpoint.h"
#include "net/http_server.h"

namespace router::cluster::test {

inline constexpr const char* kTestToken = "7f3c9a1be2d4c6f80a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071";

struct Asked {
  std::string method;
  std::string path;
  std::string body;
};

class ScriptedServer {
 public:
  using Script = std::function<net::HttpResponse(const Asked& asked)>;

  explicit ScriptedServer(Script script, std::string token = kTestToken, bool sign_answers = true)
      : script_(std::move(script)), token_(std::move(token)), sign_answers_(sign_answers),
        http_([this](const net::HttpRequest& request) { return Answer(request); }) {
    std::string error;
    EXPECT_TRUE(http_.Start(net::Endpoint{"127.0.0.1", 0}, &error)) << error;
  }
  ~ScriptedServer() { http_.Stop(); }

  [[nodiscard]] net::Endpoint Endpoint() const { return net::Endpoint{"127.0.0.1", http_.Port()}; }
  [[nodiscard]] std::string Address() const { return Endpoint().Str(); }

  [[nodiscard]] std::vector<Asked> Requests() const {
    const std::lock_guard lock(mutex_);
    return asked_;
  }
  [[nodiscard]] std::size_t Count(const std::string& method, const std::string& path) const {
    std::size_t count = 0;
    for (const Asked& asked : Requests()) count += asked.method == method && asked.path == path ? 1 : 0;
    return count;
  }
  [[nodiscard]] std::int64_t Unsigned() const { return unsigned_requests_.load(); }

 private:
  net::HttpResponse Answer(const net::HttpRequest& request) {
    std::string auth;
    for (const auto& [name, value] : request.headers) {
      if (name == "x-quorvel-auth") auth = value;
    }
    const std::string path_and_query = request.query.empty() ? request.path : request.path + "?" + request.query;
    const cluster::RequestCheck check = cluster::CheckRequest(token_, request.method, path_and_query, request.body,
                                                              auth, cluster::WallClockMs(), nonces_);
    if (!check.accepted) {
      ++unsigned_requests_;
      net::HttpResponse refused;
      refused.status = 401;
      refused.body = R"({"error":"UNAUTHENTICATED"})";
      return refused;
    }
    const Asked asked{request.method, request.path, request.body};
    {
      const std::lock_guard lock(mutex_);
      asked_.push_back(asked);
    }
    net::HttpResponse response = script_(asked);
    if (sign_answers_) {
      response.headers.emplace_back(std::string(cluster::kReplyHeaderName),
                                    cluster::ReplyHeader(token_, *check.reply_nonce, response.status, response.body));
    }
    return response;
  }

  Script script_;
  std::string token_;
  bool sign_answers_;
  cluster::NonceCache nonces_;
  mutable std::mutex mutex_;
  std::vector<Asked> asked_;
  std::atomic<std::int64_t> unsigned_requests_{0};
  net::HttpServer http_;  // last: stops before the rest goes
};

inline net::HttpResponse Reply(std::int32_t status, std::string body) {
  net::HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// A steady clock that only the waits under test move.
struct FakeClock {
  std::atomic<std::int64_t> now_ms{1000000};
  [[nodiscard]] std::function<std::int64_t()> Clock() {
    return [this] { return now_ms.load(); };
  }
  [[nodiscard]] std::function<void(std::int64_t)> Pause() {
    return [this](std::int64_t ms) { now_ms += ms; };
  }
};

}  // namespace router::cluster::test
