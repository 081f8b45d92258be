/*
 * Measures this machine by routing a built-in board once and turning the time into a score.
 * RunAgentBenchmark writes the files, routes the board on the calling thread while a CancelWatcher
 * relays the caller's stop flag, and then checks for failure in a fixed order before it fills in a
 * score and digest. The job's options are constant, so that results from different machines can be
 * compared. AgentBenchmarkRunner wraps the run in the form a worker calls.
 */
#include "cluster/jobs/agent_benchmark.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "cluster/jobs/benchmark_board.h"
#include "cluster/jobs/route_job.h"
#include "core/platform.h"
#include "core/run_guarded.h"
#include "core/sha256.h"
#include "routing/model/routing_control.h"

namespace router::cluster {
namespace {

// Passes the caller's stop flag on to the route's control every 100 ms,
// until it is destroyed (which wakes it at once and joins it).
class CancelWatcher {
 public:
  // RunGuarded keeps an exception inside the thread, where an escaping one would end the whole
  // program.
  CancelWatcher(const std::atomic<bool>* stop, routing::RoutingControl& control)
      : stop_(stop), control_(control), thread_([this] { static_cast<void>(RunGuarded([this] { Watch(); })); }) {}
  // The thread holds `this`, so the object must stay where it was made.
  CancelWatcher(const CancelWatcher&) = delete;
  CancelWatcher& operator=(const CancelWatcher&) = delete;
  ~CancelWatcher() {
    {
      // Set under the mutex so that the wake-up cannot fall between Watch's test of done_ and its
      // wait, which would delay the join by up to 100 ms.
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      // Looked at before the first wait, so a flag that is already up cancels at once. Cancel is
      // repeated on each round while the flag stays up.
      if (stop_ != nullptr && stop_->load()) control_.Cancel();
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; });
    }
  }

  const std::atomic<bool>* stop_;
  routing::RoutingControl& control_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above are made
};

// Writes one built-in file, replacing what an earlier run left; a link
// planted under the name is removed, never followed.
bool WriteBuiltIn(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return platform::WriteNewFile(path, bytes).written;
}

}  // namespace

cluster::ClusterJob BenchmarkJob() {
  cluster::ClusterJob job;
  job.mode = "grid";
  job.variant = 0;
  // A label, not a digest; the board's path is handed to RunRouteJob separately.
  job.source_sha256 = "benchmark";
  job.args = {"--grid-step", "125000", "--passes", "1"};
  return job;
}

std::int64_t BenchmarkElapsedMs(std::chrono::nanoseconds elapsed) {
  // 2,999,999 ns gives 2 ms; 400,000 ns gives 0, raised to 1.
  return std::max<std::int64_t>(elapsed.count() / 1'000'000, 1);
}

// 5,600 ms scores 1000 and 2,800 ms scores 2000. The division rounds down, so a route longer than
// 5,600,000 ms scores 0 though it succeeded.
std::int64_t BenchmarkScore(std::int64_t elapsed_ms) { return kBenchmarkScale / std::max<std::int64_t>(elapsed_ms, 1); }

BenchmarkOutcome RunAgentBenchmark(const std::filesystem::path& folder, const std::atomic<bool>* stop) {
  BenchmarkOutcome outcome;
  std::error_code ignored;  // a folder that cannot be made shows in the write below
  std::filesystem::create_directories(folder, ignored);
  std::optional<std::filesystem::path> board;
  for (const BenchmarkFile& file : BenchmarkBoardFiles()) {
    const std::filesystem::path path = folder / std::filesystem::path(file.name);
    if (!WriteBuiltIn(path, file.contents)) {
      outcome.error = "the benchmark board could not be written to " + path.string();
      return outcome;
    }
    // The board is told from its project file by extension, not by its place in the list.
    if (path.extension() == ".kicad_pcb") board = path;
  }
  if (!board) {
    outcome.error = "no benchmark board is built in";
    return outcome;
  }

  routing::RoutingControl control;
  RouteJobResult route;
  GuardedOutcome guarded;
  std::chrono::steady_clock::duration elapsed{};
  {
    // Made after `control` and destroyed at the end of this block, so the thread is joined before
    // the results are read and never outlives the control. The time is taken before that join,
    // which therefore does not count.
    const CancelWatcher watcher(stop, control);
    const auto started = std::chrono::steady_clock::now();
    guarded = RunGuarded([&] { route = RunRouteJob(BenchmarkJob(), *board, {}, &control, {}); });
    elapsed = std::chrono::steady_clock::now() - started;
  }
  outcome.elapsed_ms = BenchmarkElapsedMs(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  // Tested first: when the route throws, `route` is never assigned and still holds its defaults,
  // so its status would say nothing about the failure.
  if (guarded.failed) {
    outcome.error = "the benchmark route failed: " + guarded.message;
    return outcome;
  }
  if (route.status != 0) {
    outcome.error = route.message.empty() ? std::string("the benchmark route failed") : route.message;
    return outcome;
  }
  // A route cut short measures nothing: scored, it would rank this agent
  // far above every machine that routed the whole board.
  if (route.stopped || (stop != nullptr && stop->load())) {
    // The flag is tested as well as the route's own mark, because one raised just before the end
    // may not have been passed on by the watcher yet.
    outcome.error = "the benchmark was stopped before its route ended";
    return outcome;
  }
  outcome.ok = true;
  outcome.score = BenchmarkScore(outcome.elapsed_ms);
  outcome.digest = Sha256Hexadecimal(route.copper);
  outcome.connections_left = static_cast<std::int64_t>(route.connections_left);
  return outcome;
}

std::function<cluster::BenchmarkReport(const std::filesystem::path& folder, const std::atomic<bool>& stop)>
AgentBenchmarkRunner() {
  return [](const std::filesystem::path& folder, const std::atomic<bool>& stop) {
    const BenchmarkOutcome outcome = RunAgentBenchmark(folder, &stop);
    cluster::BenchmarkReport report;
    report.ok = outcome.ok;
    report.error = outcome.error;
    report.elapsed_ms = outcome.elapsed_ms;
    report.score = outcome.score;
    report.digest = outcome.digest;
    return report;
  };
}

}  // namespace router::cluster
