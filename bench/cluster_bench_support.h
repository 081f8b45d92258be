#pragma once

// What the cluster server benchmarks share: the answer times of one kind
// of request, and a store that already holds the finished jobs of a
// long-running server.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "cluster/server/cluster_store.h"

namespace router::bench {

// Answer times of one kind of request, kept in microseconds.
struct Latencies {
  std::mutex mutex;
  std::vector<double> micros;
  void Add(std::chrono::steady_clock::duration taken) {
    std::lock_guard lock(mutex);
    micros.push_back(std::chrono::duration<double, std::micro>(taken).count());
  }
  double P99Ms() {
    std::lock_guard lock(mutex);
    if (micros.empty()) return 0;
    std::sort(micros.begin(), micros.end());
    return micros[std::min(micros.size() - 1, micros.size() * 99 / 100)] / 1000.0;
  }
  double MaxMs() {
    std::lock_guard lock(mutex);
    return micros.empty() ? 0 : *std::max_element(micros.begin(), micros.end()) / 1000.0;
  }
};

// Finished jobs 1 to `count`, with small payloads and results, saved in
// changes of 500.
inline void StoreFinishedJobs(cluster::ClusterStore& store, int count) {
  constexpr int kPerChange = 500;
  for (int first = 1; first <= count; first += kPerChange) {
    cluster::StoreChange change;
    for (int id = first; id < first + kPerChange && id <= count; ++id) {
      cluster::JobRecord job;
      job.job_id = id;
      job.job_type = "route";
      job.state = cluster::JobState::Completed;
      job.attempts = 1;
      job.completed_attempt = 1;
      job.payload = R"({"board":"finished.kicad_pcb"})";
      job.result = R"({"copper":"done"})";
      change.jobs.push_back(job);
    }
    static_cast<void>(store.Save(change));
  }
}

}  // namespace router::bench
