#include "cluster/runners/cluster_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/records/session_source.h"
#include "cluster/folder/job_folder.h"
#include "cluster/runners/job_answers.h"
#include "core/thread_placement.h"
#include "kicad/kicad_reader.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdlePoll = 500ms;
// How often a thread that gave a route job back, another being routed here,
// looks again.
constexpr auto kRouteBusyPoll = 100ms;

// How many times the source is read again when it changed while read.
constexpr int kSourceReads = 3;

// The source as the worker holds it between jobs: read once, and again
// only when a job names another digest (the file was saved since). The
// digest is taken before and after the read, so the board held is the
// one the digest names.
struct HeldSource {
  std::string digest;
  Board board;
};

std::optional<HeldSource> ReadHeldSource(const std::filesystem::path& path, std::ostream& err) {
  for (int read = 0; read < kSourceReads; ++read) {
    HeldSource held;
    const std::optional<std::string> before = app::FileDigest(path);
    try {
      held.board = kicad::KicadReader{}.Read(path);
    } catch (const std::exception& failure) {
      err << "error: KICAD_READ_FAILED: " << failure.what() << '\n';
      return std::nullopt;
    }
    if (before && before == app::FileDigest(path)) {
      held.digest = *before;
      held.board.RebuildDerivedData();
      return held;
    }
  }
  err << "error: KICAD_READ_FAILED: " << path.string() << ": the file kept changing while it was read\n";
  return std::nullopt;
}

// What the worker's job threads share: the source held, the output, and
// when the last job ended while none runs, for the idle time.
class WorkerShare {
 public:
  WorkerShare(const app::BoardCliOptions& options, HeldSource source, std::ostream& out, std::ostream& err)
      : options_(options), source_(std::make_shared<const HeldSource>(std::move(source))), out_(out), err_(err) {}

  // One job thread: claims and answers until the worker has been idle for
  // its idle time, or a job it could not answer ends the worker.
  void Work() {
    const std::filesystem::path& folder = options_.input;
    for (;;) {
      std::optional<ClusterJob> job;
      bool route = false;
      bool busy = false;
      {
        // One claim at a time, so that whether a route job may run is
        // decided in the order the jobs were claimed.
        const std::lock_guard lock(claim_mutex_);
        if (failed_.load()) return;
        job = ClaimClusterJob(folder, "");
        if (job) {
          // A route job (a beam's variant, say) takes the whole machine and
          // its memory: one at a time, the next waits in "jobs" meanwhile.
          route = job->mode != "transaction";
          if (route && route_running_) {
            ReleaseClusterJob(folder, job->id);
            job.reset();
            busy = true;
          } else {
            route_running_ = route_running_ || route;
            Begin();
          }
        }
      }
      if (busy) {
        std::this_thread::sleep_for(kRouteBusyPoll);
        continue;
      }
      if (!job) {
        if (Idle()) return;
        std::this_thread::sleep_for(FolderPoll(IdleFor(), kIdlePoll));
        continue;
      }
      const bool answered = Answer(*job);
      End();
      if (route) {
        const std::lock_guard lock(claim_mutex_);
        route_running_ = false;
      }
      if (!answered) {
        failed_.store(true);
        return;
      }
    }
  }

  [[nodiscard]] bool Failed() const { return failed_.load(); }
  [[nodiscard]] std::uint64_t Done() const { return done_.load(); }

 private:
  bool Answer(const ClusterJob& job) {
    const std::shared_ptr<const HeldSource> source = SourceFor(job);
    if (!source) {
      failed_.store(true);
      ReleaseClusterJob(options_.input, job.id);
      return false;
    }
    // A job of another board ends the worker: said before the job goes
    // back, so no other thread takes it up again.
    if (job.source_sha256 != source->digest) failed_.store(true);
    std::ostringstream err;
    bool withdrawn = false;
    // A transaction keeps to its thread: the other threads' jobs hold the
    // other processors.
    std::optional<ScopedThreadPlacement> one_thread;
    if (job.mode == "transaction") one_thread.emplace(PlacementWithHelperThreads(1));
    const bool answered = ExecuteClusterJob(job, options_.input, options_.source, source->board, err, &withdrawn);
    const std::lock_guard lock(mutex_);
    err_ << err.str() << std::flush;
    if (!answered) return false;
    out_ << "cluster_job: " << job.id << (withdrawn ? " withdrawn\n" : " done\n") << std::flush;
    if (!withdrawn) done_.fetch_add(1);
    return true;
  }

  // A job of the file as saved since the worker read it is answered from
  // the file as it is now; a job of another board is given back by the
  // job's own digest check. The board is read again once, by the first
  // thread that needs it; threads still answering from the old one keep it.
  std::shared_ptr<const HeldSource> SourceFor(const ClusterJob& job) {
    const std::lock_guard lock(source_mutex_);
    if (job.source_sha256 != source_->digest && app::FileDigest(options_.source) == job.source_sha256) {
      std::ostringstream err;
      std::optional<HeldSource> read = ReadHeldSource(options_.source, err);
      if (!read) {
        const std::lock_guard out_lock(mutex_);
        err_ << err.str() << std::flush;
        return nullptr;
      }
      source_ = std::make_shared<const HeldSource>(std::move(*read));
    }
    return source_;
  }

  void Begin() {
    const std::lock_guard lock(mutex_);
    ++running_;
  }

  void End() {
    const std::lock_guard lock(mutex_);
    --running_;
    idle_since_ = std::chrono::steady_clock::now();
  }

  std::chrono::steady_clock::duration IdleFor() {
    const std::lock_guard lock(mutex_);
    return running_ > 0 ? std::chrono::steady_clock::duration::zero() : std::chrono::steady_clock::now() - idle_since_;
  }

  // Idle once no thread has run a job for the idle time. Counted in seconds:
  // an idle time near the largest a user may type would overflow the
  // clock's own unit.
  bool Idle() {
    const std::lock_guard lock(mutex_);
    if (running_ > 0) return false;
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - idle_since_);
    return idle.count() >= options_.cluster_idle;
  }

  const app::BoardCliOptions& options_;
  std::mutex source_mutex_;
  std::shared_ptr<const HeldSource> source_;
  std::ostream& out_;
  std::ostream& err_;
  std::mutex mutex_;
  std::uint64_t running_ = 0;
  std::chrono::steady_clock::time_point idle_since_ = std::chrono::steady_clock::now();
  std::atomic<bool> failed_{false};
  std::mutex claim_mutex_;
  bool route_running_ = false;  // guarded by claim_mutex_
  std::atomic<std::uint64_t> done_{0};
};

}  // namespace

app::CliExit RunClusterWorker(const app::BoardCliOptions& options, std::ostream& out, std::ostream& err) {
  if (options.source.empty()) {
    err << "error: CLI_MISSING_SOURCE: --cluster-worker needs --source <unrouted.kicad_pcb>\n";
    return app::CliExit::USAGE;
  }
  const std::filesystem::path& folder = options.input;
  if (const JobFolderRefusal refusal = PrepareJobFolder(folder); refusal.Refused()) {
    err << "error: " << refusal.code << ": " << refusal.message << '\n';
    return app::CliExit::INPUT_OR_PARSE;
  }
  std::optional<HeldSource> source = ReadHeldSource(options.source, err);
  if (!source) return app::CliExit::INPUT_OR_PARSE;
  // A transaction is one thread's work, so the worker takes as many at
  // once as it has processors: a machine that helps a route lends all of
  // them, not one.
  WorkerShare share(options, std::move(*source), out, err);
  const std::uint64_t count = std::max<std::uint64_t>(HelperThreads(), 1);
  std::vector<std::thread> threads;
  for (std::uint64_t i = 1; i < count; ++i) threads.emplace_back(Placed([&share] { share.Work(); }));
  share.Work();
  for (std::thread& thread : threads) thread.join();
  if (share.Failed()) return app::CliExit::INPUT_OR_PARSE;
  out << "cluster_jobs_done: " << share.Done() << '\n';
  return app::CliExit::SUCCESS;
}

bool WorkUntilDone(const std::vector<std::string>& ids, const std::string& prefix, const std::filesystem::path& folder,
                   const std::filesystem::path& source_path, const Board& source_board, std::ostream& out,
                   std::ostream& err) {
  auto idle_since = std::chrono::steady_clock::now();
  for (;;) {
    bool answered = true;
    for (const std::string& id : ids) {
      if (!ReadClusterResult(folder, id)) {
        answered = false;
        break;
      }
    }
    if (answered) return true;
    // A job claimed elsewhere whose claimant died comes back here once its
    // lease runs out, so this wait ends.
    const std::optional<ClusterJob> job = ClaimClusterJob(folder, prefix);
    if (!job) {
      std::this_thread::sleep_for(FolderPoll(std::chrono::steady_clock::now() - idle_since, kIdlePoll));
      continue;
    }
    if (!ExecuteClusterJob(*job, folder, source_path, source_board, err)) return false;
    idle_since = std::chrono::steady_clock::now();
    out << "cluster_job: " << job->id << " done here\n";
  }
}

}  // namespace router::cluster
