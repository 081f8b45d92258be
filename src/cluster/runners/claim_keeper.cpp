#include "cluster/runners/claim_keeper.h"

#include "cluster/folder/job_folder.h"
#include "core/run_guarded.h"

namespace router::cluster {

ClaimKeeper::ClaimKeeper(std::filesystem::path folder, std::string id, std::chrono::milliseconds every)
    : folder_(std::move(folder)), id_(std::move(id)), every_(every) {
  thread_ = std::thread([this] {
    static_cast<void>(RunGuarded([this] {
      std::unique_lock lock(mutex_);
      while (!wake_.wait_for(lock, every_, [this] { return done_; })) {
        // A claim that ran out and went back is someone else's now; the
        // answer still counts, whoever writes it first.
        static_cast<void>(RefreshClusterClaim(folder_, id_));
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
