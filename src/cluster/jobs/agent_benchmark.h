#pragma once

// The agent benchmark: how fast this machine routes, so that a cluster can
// compare its agents. It writes the built-in board and project into a
// folder the caller chose (and later removes), routes the board's grid
// stage with fixed options (a 0.125 mm grid step, one pass) and reports the
// route's time, a score of 1000 on the reference machine that grows with
// speed, and the SHA-256 of the copper it produced.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "cluster/folder/cluster_job.h"
#include "cluster/worker/worker.h"

namespace router::cluster {

// A route of this many milliseconds scores 1.
inline constexpr std::int64_t kBenchmarkScale = 5'600'000;

struct BenchmarkOutcome {
  bool ok = false;              // the route ran to its end
  std::string error;            // why not, when not ok
  std::int64_t elapsed_ms = 0;  // the route's wall time, at least 1, set whenever it ran
  std::int64_t score = 0;       // kBenchmarkScale / elapsed_ms; 0 when not ok
  std::string digest;           // SHA-256 of the routed copper, lower-case hex; empty when not ok
  std::int64_t connections_left = 0;  // 0 when not ok
};

// The route job the benchmark runs: mode "grid", variant 0, source
// "benchmark", arguments "--grid-step 125000 --passes 1".
[[nodiscard]] cluster::ClusterJob BenchmarkJob();

// A route's wall time in whole milliseconds, rounded down, at least 1.
[[nodiscard]] std::int64_t BenchmarkElapsedMs(std::chrono::nanoseconds elapsed);

// The score of a route that took `elapsed_ms` (taken as at least 1).
[[nodiscard]] std::int64_t BenchmarkScore(std::int64_t elapsed_ms);

// Runs on the calling thread; a watcher thread passes `stop` (may be null:
// never stopped) on to the route every 100 ms. Only the route is timed. A
// stopped route is not a measurement: it is not ok and scores 0, however
// short it was.
[[nodiscard]] BenchmarkOutcome RunAgentBenchmark(const std::filesystem::path& folder,
                                                 const std::atomic<bool>* stop);

// The worker's benchmark: RunAgentBenchmark with the folder and the flag,
// its outcome without `connections_left`.
[[nodiscard]] std::function<cluster::BenchmarkReport(const std::filesystem::path& folder,
                                                     const std::atomic<bool>& stop)>
AgentBenchmarkRunner();

}  // namespace router::cluster
