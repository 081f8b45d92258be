#pragma once

// Keeps a claimed folder job's claim fresh while this process answers it,
// so that a long answer outlives the claim lease and only an abandoned
// claim (its claimant killed, its machine gone) goes back to "jobs". It can
// also watch for an answer that another process wrote meanwhile (the job's
// producer withdraws a job it no longer needs by answering it itself), and
// cancel the work on it.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "routing/model/routing_control.h"

namespace router::cluster {

class ClaimKeeper {
 public:
  // Refreshes the claim every `every` on a thread of its own until destroyed;
  // with `cancel`, looks every `watch` for an answer to the job and cancels
  // `cancel` (which must outlive the keeper) once there is one.
  ClaimKeeper(std::filesystem::path folder, std::string id,
              std::chrono::milliseconds every = std::chrono::milliseconds(60 * 1000),
              routing::RoutingControl* cancel = nullptr,
              std::chrono::milliseconds watch = std::chrono::milliseconds(100));
  ~ClaimKeeper();
  ClaimKeeper(const ClaimKeeper&) = delete;
  ClaimKeeper& operator=(const ClaimKeeper&) = delete;

 private:
  std::filesystem::path folder_;
  std::string id_;
  std::chrono::milliseconds every_;
  routing::RoutingControl* cancel_;
  std::chrono::milliseconds watch_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace router::cluster
