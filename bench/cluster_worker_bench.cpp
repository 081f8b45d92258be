// 16 in-process workers against one cluster server on 127.0.0.1, running
// short probe jobs: jobs per second from the first submit to the last
// completed job, the 99th percentile time from a job's submit to its
// completed state, and the jobs lost or completed twice (both must be 0).
// The server-only figure is cluster_api_bench's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/job_messages.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/server/cluster_server.h"
#include "cluster/worker/worker.h"
#include "core/json.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "net/temporary_folder.h"

namespace {

using namespace router;
using Clock = std::chrono::steady_clock;

// 320 jobs over 16 workers is 20 jobs per worker on average.
constexpr int kWorkers = 16;
constexpr int kJobs = 320;

// The method, path and body that are signed must be the same ones that are sent. Each call signs
// afresh with the current wall clock, the clock the server's handler is also given.
net::HttpResult Signed(std::uint16_t port, const std::string& token, std::string_view method, const std::string& path,
                       const std::string& body) {
  const cluster::SignedRequest request = cluster::SignRequest(token, method, path, body, cluster::WallClockMs());
  return net::HttpCall({"127.0.0.1", port}, method, path, body, "application/json", 30000,
                       {{std::string(cluster::kAuthHeaderName), request.auth_header}});
}

void BM_WorkersRunProbeJobs(benchmark::State& state) {
  for (auto _ : state) {
    cluster::ServerSettings settings;
    settings.heartbeat_interval_ms = 50;
    settings.cluster_token = cluster::NewClusterToken();
    cluster::ClusterServer server(settings, nullptr, {});
    const std::string token = server.ClusterToken();
    // The handler holds the server by reference, so the server is declared first and destroyed
    // last.
    net::HttpServer http([&](const net::HttpRequest& request) { return server.Handle(request, cluster::WallClockMs()); });
    std::string error;
    // Port 0 lets the system pick a free port, so the real number is known only after Start
    // succeeds.
    if (!http.Start({"127.0.0.1", 0}, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    server.SetListenPort(http.Port());
    const std::filesystem::path folder = net::MakeTemporaryFolder("quorvel-worker-bench-", &error).value_or("");
    std::atomic<bool> stop{false};
    std::atomic<int> completions{0};
    std::vector<std::unique_ptr<cluster::Worker>> workers;
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i) {
      cluster::WorkerSettings worker;
      worker.server = {"127.0.0.1", http.Port()};
      worker.state_dir = folder / std::to_string(i + 1);
      worker.cluster_token = token;
      worker.threads = 1;
      worker.stop = &stop;
      // Runs on the workers' threads, hence the atomic counter. The count depends on the wording
      // of the worker's log line: if that text changes, completions stays at 0 and duplicates no
      // longer show.
      worker.log_sink = [&](const std::string& line) {
        if (line.find(" completed in ") != std::string::npos) ++completions;
      };
      workers.push_back(std::make_unique<cluster::Worker>(worker, cluster::ExecutorTable{{"probe", cluster::ProbeExecutor()}}));
      // The raw pointer is copied into the lambda. It stays valid when the vector grows, because
      // only the unique_ptr moves and not the worker it owns.
      threads.emplace_back([w = workers.back().get()] { static_cast<void>(w->Run()); });
    }
    std::vector<std::pair<std::int64_t, Clock::time_point>> submitted;
    const Clock::time_point start = Clock::now();
    for (int j = 0; j < kJobs; ++j) {
      cluster::SubmitRequest request;
      request.job_type = "probe";
      request.payload = *json::ParseDocument(R"({"steps":1,"duration_ms":5})", nullptr);
      const net::HttpResult answer = Signed(http.Port(), token, "POST", "/v1/jobs", cluster::ToJson(request));
      const std::optional<json::Value> document = json::ParseDocument(answer.body, nullptr);
      if (document && document->Index() == json::kObjectIndex) {
        // The clock is read after the submit's answer has arrived, so a job's latency leaves out
        // its own submit call. An answer that is no JSON object adds no entry and is counted as
        // lost below.
        submitted.emplace_back(json::IntegerField(*std::get<json::kObjectIndex>(document->data), "job_id").value_or(0),
                               Clock::now());
      }
    }
    // Every outstanding job is looked at in each round, so a job's time is
    // taken within one round of its completion.
    std::vector<double> latencies_ms;
    std::vector<bool> done(submitted.size(), false);
    std::size_t remaining = submitted.size();
    // Checked between rounds only, so a round already begun runs to its end past the deadline.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
    while (remaining > 0 && Clock::now() < deadline) {
      for (std::size_t i = 0; i < submitted.size(); ++i) {
        if (done[i]) continue;
        const net::HttpResult answer =
            Signed(http.Port(), token, "GET", "/v1/jobs/" + std::to_string(submitted[i].first), "");
        // Matches the exact text, without spaces. A job that ends in some other state is asked for
        // again until the deadline and then counts as lost.
        if (answer.body.find("\"state\":\"completed\"") == std::string::npos) continue;
        done[i] = true;
        --remaining;
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - submitted[i].second).count());
      }
    }
    const int lost = static_cast<int>(remaining);
    // Taken before the shutdown, so joining the workers does not lower the rate.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The HTTP server stays up until the workers have been joined, since they may still call it
    // while ending; their state folders go last.
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    http.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::sort(latencies_ms.begin(), latencies_ms.end());
    state.counters["jobs_per_s"] = static_cast<double>(submitted.size()) / seconds;
    // With 320 latencies the index is 320 * 99 / 100 = 316, the 317th smallest.
    state.counters["p99_submit_to_result_ms"] =
        latencies_ms.empty() ? 0.0 : latencies_ms[std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100)];
    // Jobs never completed plus jobs never entered: with 318 entered and 1 still open, 1 + 2 = 3.
    state.counters["jobs_lost"] = lost + (kJobs - static_cast<int>(submitted.size()));
    // The threads are joined, so the count is final. 321 completions for 320 jobs give 1; lost
    // jobs would make the difference negative, so it is held at 0.
    state.counters["duplicate_completions"] = std::max(0, completions.load() - static_cast<int>(submitted.size()));
  }
}
// Real time is used because the work happens on other threads, which the calling thread's CPU time
// would miss.
BENCHMARK(BM_WorkersRunProbeJobs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
