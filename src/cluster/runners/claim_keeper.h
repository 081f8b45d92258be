#pragma once

// Keeps a claimed folder job's claim fresh while this process answers it,
// so that a long answer outlives the claim lease and only an abandoned
// claim (its claimant killed, its machine gone) goes back to "jobs".

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace router::cluster {

class ClaimKeeper {
 public:
  // Refreshes the claim every `every` on a thread of its own until destroyed.
  ClaimKeeper(std::filesystem::path folder, std::string id,
              std::chrono::milliseconds every = std::chrono::milliseconds(60 * 1000));
  ~ClaimKeeper();
  ClaimKeeper(const ClaimKeeper&) = delete;
  ClaimKeeper& operator=(const ClaimKeeper&) = delete;

 private:
  std::filesystem::path folder_;
  std::string id_;
  std::chrono::milliseconds every_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace router::cluster
