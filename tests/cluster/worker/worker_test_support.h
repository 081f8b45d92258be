#pragma once

// What the worker's tests share: a clock that moves only when the worker
// sleeps, a stand-in server that answers from a script and signs as a
// cluster server does, a worker run on a thread of its own, and waits for a
// job's state on the real server of the server tests' host.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../server/server_test_host.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/worker/worker.h"
#include "cluster/worker/worker_impl.h"
#include "net/http_server.h"

namespace router::cluster::test {

using namespace std::chrono_literals;

// Starts at an arbitrary point and moves only by the worker's sleeps.
struct FakeClock {
  std::atomic<std::int64_t> ms{1'000'000};
  WorkerClock Clock() {
    return WorkerClock{[this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); },
                       [this](std::chrono::milliseconds slice) { ms.fetch_add(slice.count()); }};
  }
};

// One request the stand-in server saw.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  std::int64_t clock_ms = 0;  // the fake clock at its arrival, when one is given
};

// A server that checks the token on every request and answers what the
// script says, signed like a cluster server's answers.
class ScriptedServer {
 public:
  using Script = std::function<std::pair<int, std::string>(const net::HttpRequest& request)>;

  ScriptedServer(std::string token_in, Script script_in, FakeClock* clock = nullptr)
      : token(std::move(token_in)), script(std::move(script_in)), clock_(clock) {
    http = std::make_unique<net::HttpServer>([this](const net::HttpRequest& request) { return Answer(request); });
    std::string error;
    EXPECT_TRUE(http->Start({"127.0.0.1", 0}, &error)) << error;
  }
  ~ScriptedServer() { http->Stop(); }

  [[nodiscard]] net::Endpoint Endpoint() const { return {"127.0.0.1", http->Port()}; }
  std::vector<SeenRequest> Seen() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::vector<SeenRequest> SeenAt(const std::string& path) {
    std::vector<SeenRequest> found;
    for (const SeenRequest& request : Seen()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  std::string token;
  Script script;
  // Unsigned answers count as none at the worker: a server that is away.
  std::atomic<bool> sign_answers{true};
  // Set before the first request: the paths whose answers go unsigned.
  std::function<bool(const std::string& path)> unsigned_for;
  // As a server in pairing mode: a registration without a signature is
  // answered (unsigned, since the caller holds no token yet).
  bool enrols = false;

 private:
  net::HttpResponse Answer(const net::HttpRequest& request) {
    const RequestCheck check = CheckRequest(token, request.method, request.path, request.body,
                                            HeaderOf(request.headers, "x-quorvel-auth"), WallClockMs(), nonces_);
    {
      std::lock_guard lock(mutex);
      seen.push_back({request.method, request.path, request.body, clock_ != nullptr ? clock_->ms.load() : 0});
    }
    net::HttpResponse response;
    const bool enrolment =
        enrols && request.path == "/v1/agent/register" && HeaderOf(request.headers, "x-quorvel-auth").empty();
    if (!check.accepted && !enrolment) {
      response.status = check.status;
      response.body = ErrorJson(check.code, check.detail);
    } else {
      auto [status, body] = script(request);
      response.status = status;
      response.body = std::move(body);
    }
    if (check.reply_nonce && sign_answers.load() && !(unsigned_for && unsigned_for(request.path))) {
      response.headers.emplace_back(std::string(kReplyHeaderName),
                                    ReplyHeader(token, *check.reply_nonce, response.status, response.body));
    }
    return response;
  }

  FakeClock* clock_;
  NonceCache nonces_;
  std::mutex mutex;
  std::vector<SeenRequest> seen;
  std::unique_ptr<net::HttpServer> http;
};

// The log lines a worker handed to its sink.
struct SinkLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> All() {
    std::lock_guard lock(mutex);
    return lines;
  }
  bool Mentions(const std::string& text) {
    for (const std::string& line : All()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::size_t Count(const std::string& text) {
    std::size_t count = 0;
    for (const std::string& line : All()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
};

// A worker's settings against a server on 127.0.0.1, in a state folder.
inline WorkerSettings SettingsFor(const net::Endpoint& server, const std::string& token,
                                  const std::filesystem::path& state, SinkLines& sink) {
  WorkerSettings settings;
  settings.server = server;
  settings.state_dir = state;
  settings.cluster_token = token;
  settings.log_sink = sink.Sink();
  settings.threads = 2;
  return settings;
}

// A worker whose Run goes on on a thread of its own until it returns.
class RunningWorker {
 public:
  RunningWorker(WorkerSettings settings, ExecutorTable executors)
      : worker(std::move(settings), std::move(executors)) {
    thread = std::thread([this] { code.store(worker.Run()); });
  }
  ~RunningWorker() {
    if (thread.joinable()) thread.join();
  }
  int Join() {
    thread.join();
    return code.load();
  }

  cluster::Worker worker;
  std::atomic<int> code{-100};
  std::thread thread;
};

inline ExecutorTable ProbeTable() { return ExecutorTable{{"probe", ProbeExecutor()}}; }

// The answer to a work request of a stand-in server that hands out one
// short probe, Job 1 attempt 1, to the first request and nothing after it.
inline std::string FirstRequestGetsAProbe(int request_number, std::int64_t retry_after_ms = 0) {
  WorkAssignment work;
  work.type = "no_work";
  work.retry_after_ms = retry_after_ms;
  if (request_number == 1) {
    work.type = "job";
    work.job_id = 1;
    work.attempt = 1;
    work.job_type = "probe";
    work.payload = *json::ParseDocument(R"({"steps":1,"duration_ms":0})", nullptr);
    work.lease_token = "lease-1";
  }
  return ToJson(work);
}

// Submits a job to the host's server; its id.
inline std::int64_t Submit(TestHost& host, const std::string& job_type, const std::string& payload) {
  SubmitRequest request;
  request.job_type = job_type;
  request.payload = *json::ParseDocument(payload, nullptr);
  const Exchange answer = host.Call("POST", "/v1/jobs", ToJson(request));
  EXPECT_EQ(answer.status, 201) << answer.body;
  return std::stoll(answer.Member("job_id").empty() ? "0" : answer.Member("job_id"));
}

// The job's record from the host's server.
inline json::Value JobRecordOf(TestHost& host, std::int64_t job_id) {
  const Exchange answer = host.Call("GET", "/v1/jobs/" + std::to_string(job_id));
  return json::ParseDocument(answer.body, nullptr).value_or(json::Value());
}

inline std::string TextOf(const json::Value& object, std::string_view key) {
  if (object.Index() != json::kObjectIndex || !std::get<json::kObjectIndex>(object.data)) return {};
  return json::TextField(*std::get<json::kObjectIndex>(object.data), key).value_or("");
}

// Waits up to 30 s for the job to reach one of the end states; its record.
inline json::Value WaitForJobEnd(TestHost& host, std::int64_t job_id) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  json::Value record;
  while (std::chrono::steady_clock::now() < deadline) {
    record = JobRecordOf(host, job_id);
    const std::string state = TextOf(record, "state");
    if (state == "completed" || state == "failed" || state == "cancelled") return record;
    host.server->Tick(WallClockMs());
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "job " << job_id << " did not end: " << json::Write(record);
  return record;
}

// Waits up to a minute (what a sanitizer build on a loaded machine may
// need to start a process) for the condition.
inline bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

}  // namespace router::cluster::test
