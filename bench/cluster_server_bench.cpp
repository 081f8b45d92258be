// What the server's job operations cost in memory, without a store (the
// store's own cost is cluster_store_bench's): one job's road from submit
// through acquire to its result, and an agent's poll that finds nothing,
// each with 0 or 10,000 finished jobs (with their attempts) in the tables
// at the start. The argument is that number; every round trip measured
// adds one more finished job.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "cluster/server/cluster_server.h"

namespace {

using namespace router::cluster;

constexpr std::int64_t kNow = 1'000'000'000;

struct Server {
  ClusterServer server{ServerSettings{}, nullptr, {}};
  std::int64_t agent = 0;

  explicit Server(std::int64_t finished) {
    RegisterRequest request;
    request.version = "0.1.10";
    request.machine_id = "machine";
    request.instance_id = "instance";
    agent = server.Register(request, kNow, "127.0.0.1").value->agent_id;
    for (std::int64_t n = 0; n < finished; ++n) RoundTrip();
  }

  void RoundTrip() {
    SubmitRequest submit;
    submit.job_type = "route";
    submit.payload = std::string(64, 'a');
    (void)server.Submit(submit, kNow);
    const WorkAssignment work = *server.Acquire(WorkRequest{agent, "instance", 1}, kNow).value;
    JobResult result{agent, "instance", work.job_id, work.attempt, 10, router::json::Value(true), work.lease_token};
    (void)server.Complete(result, kNow);
  }
};

void BM_JobRoundTrip(benchmark::State& state) {
  Server cluster(state.range(0));
  for (auto _ : state) cluster.RoundTrip();
}
BENCHMARK(BM_JobRoundTrip)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PollWithNothingQueued(benchmark::State& state) {
  Server cluster(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(cluster.server.Acquire(WorkRequest{cluster.agent, "instance", 1}, kNow));
  }
}
BENCHMARK(BM_PollWithNothingQueued)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
