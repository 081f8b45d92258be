/*
 * Measures request round trips over loopback: one in-process server answers with a small JSON
 * reply while client threads post to it in rounds. Each benchmark iteration starts one thread per
 * client, sends a fixed number of requests from each and joins them all. Clients, latency lists
 * and failure counts outlive the iterations and are indexed by client, so threads share no slot
 * and need no lock; the lists are merged after the last join.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/http_server.h"

namespace {

using router::net::Endpoint;
using router::net::HttpClient;
using router::net::HttpRequest;
using router::net::HttpResponse;
using router::net::HttpResult;
using router::net::HttpServer;

constexpr int kRequestsPerClientPerRound = 200;

// Small JSON exchanges, as heartbeats and job polls are, from `clients`
// threads each on its own kept-alive connection to one server on
// 127.0.0.1. Reports requests per second over all clients and the 99th
// percentile of one request's round trip.
void BM_HttpServerKeepAlive(benchmark::State& state) {
  const auto clients = static_cast<std::size_t>(state.range(0));
  HttpServer server([](const HttpRequest& request) {
    return HttpResponse{200, "application/json", R"({"state":"idle","seen":)" + std::to_string(request.body.size()) + "}", {}};
  });
  std::string error;
  // Port 0 asks the system for a free port, so the real number is read from server.Port() only
  // after Start succeeds.
  if (!server.Start({"127.0.0.1", 0}, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const Endpoint where{"127.0.0.1", server.Port()};
  std::vector<std::unique_ptr<HttpClient>> pools;
  for (std::size_t i = 0; i < clients; ++i) pools.push_back(std::make_unique<HttpClient>());
  std::vector<std::vector<double>> latencies_us(clients);
  std::int64_t failures = 0;
  std::vector<std::int64_t> failed(clients, 0);

  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < kRequestsPerClientPerRound; ++i) {
          const auto start = std::chrono::steady_clock::now();
          const HttpResult result =
              pools[c]->Call(where, "POST", "/v1/agent/heartbeat", R"({"agent":"a","state":"idle"})", "application/json", 8000);
          const auto end = std::chrono::steady_clock::now();
          // A failed request still leaves a latency sample, so it counts in requests_per_s and in
          // the percentile too.
          if (!result.ok || result.status != 200) ++failed[c];
          latencies_us[c].push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  server.Stop();

  std::vector<double> all;
  for (std::size_t c = 0; c < clients; ++c) {
    all.insert(all.end(), latencies_us[c].begin(), latencies_us[c].end());
    failures += failed[c];
  }
  std::sort(all.begin(), all.end());
  // Integer index into the sorted samples: 200 samples give 200 * 99 / 100 = 198, the second
  // largest.
  const double p99 = all.empty() ? 0.0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
  const auto requests = static_cast<double>(all.size());
  state.counters["requests_per_s"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
  state.counters["p99_us"] = p99;
  state.counters["failures"] = static_cast<double>(failures);
}
// Wall time is needed because the requests run in other threads, whose work the main thread's CPU
// time leaves out.
BENCHMARK(BM_HttpServerKeepAlive)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
