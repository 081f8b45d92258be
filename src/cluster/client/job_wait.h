#pragma once

// Waiting for a job on a cluster server to end: its record polled until
// its state is one a job never leaves. A wait always ends: on the caller's
// stop flag or interrupt counter, when the server no longer knows the job,
// or when the server has answered no poll for `silence_ms`, naming what
// stopped answering.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "cluster/client/cluster_client.h"

namespace router::cluster {

struct WaitSettings {
  std::int64_t poll_ms = 1000;
  // Polls without an answer, one after another, for this long end the wait.
  std::int64_t silence_ms = 30000;
  const std::atomic<bool>* stop = nullptr;                 // set: the wait ends
  const std::atomic<std::int32_t>* interrupts = nullptr;  // above 0: the wait ends
  // Called with every record read, on the waiting thread.
  std::function<void(const JobView&)> seen;
};

enum class WaitEnd : std::uint8_t {
  Ended,    // the job reached "completed", "failed" or "cancelled"
  Stopped,  // the caller's stop flag or interrupt counter ended the wait
  Unknown,  // the server answered 404: it does not know the job (counts as failed)
  Silent,   // the server answered no poll for `silence_ms`
};

struct JobWait {
  WaitEnd end = WaitEnd::Ended;
  JobView view;       // the last record read; "failed" for Unknown
  std::string error;  // why the wait ended without the job's end; empty for Ended and Stopped
};

[[nodiscard]] JobWait WaitForJob(const ClusterClient& client, std::int64_t job_id, const WaitSettings& settings = {});

}  // namespace router::cluster
