#include "core/parallel_work.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_placement.h"

namespace router {

namespace {

// One call's shared state, on the caller's stack: the threads that join it
// take indices until none is left.
struct IndexedRun {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::size_t failed_at = 0;
  std::exception_ptr failure;
  // What the threads that join run first: the caller's placement and its
  // scheduling class, as a thread it started itself would have had.
  std::function<void(const std::function<void()>&)> placed;
  int policy = SCHED_OTHER;
  sched_param param{};
  // Guarded by the pool's lock: the threads still wanted, and those that
  // took the run and have not ended.
  std::size_t wanted = 0;
  std::size_t joined = 0;

  // A failure outside any i's work (a thread's start action) ranks after
  // every i's.
  void Record(std::size_t at) {
    const std::lock_guard<std::mutex> lock(failure_mutex);
    if (!failure || at < failed_at) {
      failed_at = at;
      failure = std::current_exception();
    }
    failed.store(true);
  }

  void Drain() {
    for (std::size_t i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1)) {
      try {
        (*work)(i);
      } catch (...) {
        Record(i);
      }
    }
  }
};

// Threads kept for the process's indexed runs. A judgement of the finishing
// runs its three parts thousands of times a route, each part a fraction of
// a millisecond: a thread started afresh for every part began after the
// caller had run them all, and its start and join cost the caller more than
// the part. Kept threads wait for a run and join it within microseconds.
// There are never more than the most runs have wanted at once. They wait
// until the process ends, and so does what they wait on: a thread still in
// a run when the process exits must find its lock where it was.
class KeptThreads {
 public:
  // Offers `run` to up to `helpers` threads besides its caller.
  void Offer(IndexedRun& run, std::size_t helpers) {
    std::unique_lock<std::mutex> lock(mutex_);
    run.wanted = helpers;
    runs_.push_back(&run);
    // Threads are started only where too few are waiting; one the system
    // refuses leaves its share to the others.
    while (idle_ + started_waking_ < total_wanted()) {
      try {
        std::thread([this] { Serve(); }).detach();
        ++started_waking_;
      } catch (const std::system_error&) {
        break;
      }
    }
    lock.unlock();
    wake_.notify_all();
  }

  // Withdraws what of `run` no thread took, and waits for the threads that
  // took it to end: `run` is not touched after this returns.
  void Withdraw(IndexedRun& run) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::erase(runs_, &run);
    run.wanted = 0;
    ended_.wait(lock, [&] { return run.joined == 0; });
  }

 private:
  std::size_t total_wanted() const {
    std::size_t wanted = 0;
    for (const IndexedRun* run : runs_) wanted += run->wanted;
    return wanted;
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    --started_waking_;
    for (;;) {
      IndexedRun* run = nullptr;
      for (IndexedRun* offered : runs_) {
        if (offered->wanted > 0) {
          run = offered;
          break;
        }
      }
      if (run == nullptr) {
        ++idle_;
        wake_.wait(lock);
        --idle_;
        continue;
      }
      --run->wanted;
      ++run->joined;
      lock.unlock();
      Join(*run);
      lock.lock();
      --run->joined;
      if (run->joined == 0) ended_.notify_all();
    }
  }

  static void Join(IndexedRun& run) {
    sched_param param{};
    int policy = SCHED_OTHER;
    const pthread_t self = pthread_self();
    (void)pthread_getschedparam(self, &policy, &param);
    if (policy != run.policy) (void)pthread_setschedparam(self, run.policy, &run.param);
    try {
      run.placed([&run] { run.Drain(); });
    } catch (...) {
      run.Record(run.count);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;   // a run was offered
  std::condition_variable ended_;  // a thread left a run
  std::vector<IndexedRun*> runs_;
  std::size_t idle_ = 0;
  std::size_t started_waking_ = 0;  // started, not yet waiting or serving
};

KeptThreads& Kept() {
  static KeptThreads* const kept = new KeptThreads;
  return *kept;
}

}  // namespace

void RunIndexed(std::size_t count, std::uint64_t threads, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  const std::size_t used = static_cast<std::size_t>(std::clamp<std::uint64_t>(threads, 1, count));
  if (used == 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  IndexedRun run;
  run.count = count;
  run.work = &work;
  run.failed_at = count;
  run.placed = Placed([](const std::function<void()>& body) { body(); });
  (void)pthread_getschedparam(pthread_self(), &run.policy, &run.param);
  KeptThreads& kept = Kept();
  kept.Offer(run, used - 1);
  run.Drain();
  kept.Withdraw(run);
  if (run.failure) std::rethrow_exception(run.failure);
}

}  // namespace router
