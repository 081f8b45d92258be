// What the server's job operations cost in memory, without a store (the
// store's own cost is cluster_store_bench's): one job's road from submit
// through acquire to its result, and an agent's poll that finds nothing,
// each with 0 or 10,000 finished jobs (with their attempts) in the tables
// at the start. The argument is that number; every round trip measured
// adds one more finished job.
//
// BM_BusyHeartbeats: 16 agents, each holding a job whose payload is 5 MiB,
// beat every 250 ms for 5 s on a server with a real store (WAL,
// synchronous=FULL, in a new folder of the system's temporary folder),
// while a client reads the status every 2 s as the window's watch does;
// the argument is the number of finished jobs the store holds at the start
// (0 or 10,000). Reported: the 99th percentile and the longest heartbeat
// answer, and the longest status answer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cluster/server/cluster_server.h"
#include "cluster/server/cluster_store.h"
#include "cluster_bench_support.h"
#include "net/temporary_folder.h"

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

using Clock = std::chrono::steady_clock;

void BM_BusyHeartbeats(benchmark::State& state) {
  constexpr int kAgents = 16;
  constexpr std::size_t kPayloadBytes = std::size_t{5} << 20;
  constexpr auto kBeatEvery = std::chrono::milliseconds(250);
  constexpr auto kStatusEvery = std::chrono::seconds(2);
  constexpr auto kRun = std::chrono::seconds(5);
  std::string error;
  const std::optional<std::filesystem::path> folder = router::net::MakeTemporaryFolder("quorvel-beat-bench-", &error);
  if (!folder) {
    state.SkipWithError(error.c_str());
    return;
  }
  router::bench::Latencies beats, statuses;
  for (auto _ : state) {
    std::unique_ptr<ClusterStore> store = OpenClusterStore(*folder / "cluster.sqlite", error);
    if (!store) {
      state.SkipWithError(error.c_str());
      return;
    }
    router::bench::StoreFinishedJobs(*store, static_cast<int>(state.range(0)));
    ClusterServer server(ServerSettings{}, store.get(), {});
    struct Busy {
      std::int64_t agent_id = 0;
      std::string instance_id;
      WorkAssignment work;
    };
    std::vector<Busy> busy;
    for (int index = 0; index < kAgents; ++index) {
      RegisterRequest request;
      request.version = "0.1.10";
      request.machine_id = "machine-" + std::to_string(index);
      request.instance_id = "instance-" + std::to_string(index);
      const std::int64_t agent = server.Register(request, kNow, "127.0.0.1").value->agent_id;
      SubmitRequest submit;
      submit.job_type = "route";
      auto members = std::make_shared<router::json::Members>();
      members->emplace_back("board", router::json::Value(std::string(kPayloadBytes, 'a' + index % 26)));
      submit.payload = router::json::Value(std::move(members));
      static_cast<void>(server.Submit(submit, kNow));
      const Answer<WorkAssignment> work = server.Acquire(WorkRequest{agent, request.instance_id, 1}, kNow);
      if (!work.value || work.value->type != "job") {
        state.SkipWithError("an agent got no job");
        return;
      }
      busy.push_back(Busy{agent, request.instance_id, *work.value});
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (const Busy& agent : busy) {
      threads.emplace_back([&, agent] {
        Heartbeat beat;
        beat.agent_id = agent.agent_id;
        beat.instance_id = agent.instance_id;
        beat.state = AgentState::Busy;
        beat.job_id = agent.work.job_id;
        beat.attempt = agent.work.attempt;
        beat.lease_token = agent.work.lease_token;
        for (std::int64_t tick = 1; !done.load(); ++tick) {
          beat.progress_permille = tick % 1000;
          const Clock::time_point sent = Clock::now();
          benchmark::DoNotOptimize(server.Beat(beat, kNow + tick * 250, {}));
          beats.Add(Clock::now() - sent);
          std::this_thread::sleep_until(sent + kBeatEvery);
        }
      });
    }
    threads.emplace_back([&] {
      while (!done.load()) {
        const Clock::time_point asked = Clock::now();
        benchmark::DoNotOptimize(server.StatusJson(kNow));
        statuses.Add(Clock::now() - asked);
        std::this_thread::sleep_until(asked + kStatusEvery);
      }
    });
    std::this_thread::sleep_for(kRun);
    done.store(true);
    for (std::thread& thread : threads) thread.join();
  }
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);
  state.counters["beat_p99_ms"] = beats.P99Ms();
  state.counters["beat_max_ms"] = beats.MaxMs();
  state.counters["status_max_ms"] = statuses.MaxMs();
  state.SetLabel("16 busy agents with 5 MiB payloads beating every 250 ms, status every 2 s, " +
                 std::to_string(state.range(0)) + " finished jobs, store synchronous=FULL");
}
BENCHMARK(BM_BusyHeartbeats)->Arg(0)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
