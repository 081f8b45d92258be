/*
 * Runs one background thread that sleeps on a condition variable until the next refresh, the next
 * look for an answer, or destruction. The mutex guards `done_`, and the thread gives it up just
 * while waiting, so the destructor may first wait for a folder access to finish.
 */
#include "cluster/runners/claim_keeper.h"

#include <algorithm>

#include "cluster/folder/job_folder.h"
#include "core/run_guarded.h"

namespace router::cluster {

ClaimKeeper::ClaimKeeper(std::filesystem::path folder, std::string id, std::chrono::milliseconds every,
                         routing::RoutingControl* cancel, std::chrono::milliseconds watch)
    : folder_(std::move(folder)), id_(std::move(id)), every_(every), cancel_(cancel), watch_(watch) {
  thread_ = std::thread([this] {
    static_cast<void>(RunGuarded([this] {
      std::unique_lock lock(mutex_);
      auto refresh_at = std::chrono::steady_clock::now() + every_;
      bool watching = cancel_ != nullptr;
      for (;;) {
        // With the default 60 s and 100 ms it wakes about ten times a second, and the check below
        // skips the refresh until its time comes.
        const auto wake_at = watching ? std::min(refresh_at, std::chrono::steady_clock::now() + watch_) : refresh_at;
        if (wake_.wait_until(lock, wake_at, [this] { return done_; })) return;
        if (watching && ReadClusterResult(folder_, id_)) {
          cancel_->Cancel();
          watching = false;
        }
        if (std::chrono::steady_clock::now() < refresh_at) continue;
        // A claim that ran out and went back is someone else's now; the
        // answer still counts, whoever writes it first.
        static_cast<void>(RefreshClusterClaim(folder_, id_));
        refresh_at = std::chrono::steady_clock::now() + every_;
      }
    }));
  });
}

ClaimKeeper::~ClaimKeeper() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace router::cluster
