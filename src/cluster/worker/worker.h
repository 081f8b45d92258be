#pragma once

// The cluster worker: the agent that registers with a cluster server, asks
// it for jobs, runs them through the executor registered for their type,
// delivers what they return and keeps what it could not deliver for its
// next start. Worker::Run is the whole life of one run; its return value is
// the process's exit code for the agent supervisor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/lan/lan_agent.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/update/internet_update.h"
#include "core/json.h"
#include "net/endpoint.h"

namespace router::cluster {

enum class LogLevel : std::int32_t { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// "error", "warn" or "warning", "info", "debug"; nothing for anything else.
[[nodiscard]] std::optional<LogLevel> LogLevelFromName(std::string_view name);

struct BenchmarkReport {
  bool ok = false;
  std::string error;
  std::int64_t elapsed_ms = 0;
  std::int64_t score = 0;  // 1000 = the reference machine
  std::string digest;
};

// The worker's exit codes.
inline constexpr int kWorkerStopped = 0;
inline constexpr int kWorkerCannotListen = 2;
inline constexpr int kWorkerFolderLocked = 3;
inline constexpr int kWorkerProtocolRefused = 4;
inline constexpr int kWorkerUpdateRequired = 5;
inline constexpr int kWorkerStopFlag = 6;
inline constexpr int kWorkerUpdateReady = 75;

// The clock behind the worker's pauses and rate limits; tests pass one
// that moves only when the worker sleeps. Empty members use the steady
// clock and a real sleep.
struct WorkerClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct WorkerSettings {
  net::Endpoint server;  // an empty host: no server known yet
  std::filesystem::path state_dir;
  std::string name;
  std::int64_t threads = 0;  // 0 or less: every logical thread
  bool ephemeral = false;
  std::function<BenchmarkReport(const std::filesystem::path& folder, const std::atomic<bool>& cancel)> benchmark;
  // Jobs pinned to other builds are taken only when the operator allowed
  // them (--allow-pinned-builds) and listed their digests in
  // "trusted-builds.txt" in the state folder.
  bool pinned_builds = false;
  bool no_pairing = false;
  bool reset_identity = false;
  std::optional<net::Endpoint> listen;
  bool discover = false;
  std::string cluster;
  std::uint16_t discovery_port = 8890;
  std::vector<std::string> discovery_addresses;
  LogLevel log_level = LogLevel::Info;
  bool auto_update = false;
  InternetUpdater internet_updater;
  std::int64_t update_interval_ms = 1800000;
  bool nested_rounds = true;
  std::vector<std::string> features;
  std::int64_t max_jobs = 0;
  std::int64_t exit_when_idle_ms = -1;
  std::function<void(const std::string& line)> log_sink;
  const std::atomic<std::int32_t>* interrupts = nullptr;
  const std::atomic<bool>* stop = nullptr;
  // The cluster token of a worker started by a host (its parent hands it
  // over as QUORVEL_CLUSTER_TOKEN) or given by hand ("cluster.token", as a
  // client reads it); a paired worker's own token in its identity file
  // wins over it.
  std::string cluster_token;
  // Where cluster_token is read from, named when a server refuses the
  // worker (401); may be empty.
  std::string token_source;
  // The key every update must be signed with; nothing: the one built in.
  std::optional<std::string> release_public_key;
  WorkerClock clock;
  // How long a job told to stop (withdrawn, or the worker stopped) may run
  // on before its executor is abandoned and the worker goes back to work;
  // 0 or less: the job's lease length.
  std::int64_t stop_grace_ms = 0;
  // The nonces of accepted requests to the local API and of takes, shared
  // by the sub-workers of one process (WorkerNonces of the first one's
  // folder); none: the worker keeps its own.
  std::shared_ptr<NonceCache> request_nonces;
};

// What an executor is given for one job; it lives for the executor call.
struct JobContext {
  std::int64_t job_id = 0;
  std::int64_t attempt = 0;
  std::string job_type;
  const json::Value& payload;
  std::int64_t threads = 1;
  std::filesystem::path scratch;
  std::function<void(std::int64_t permille, const std::string& detail)> progress;
  std::function<void(const std::string& line)> log;
  const std::atomic<bool>& cancel;
  std::optional<net::Endpoint> server;
  std::function<std::optional<std::filesystem::path>(const std::string& sha256, const std::string& file_name,
                                                     const std::filesystem::path& folder)>
      fetch_blob;
  std::function<std::optional<std::string>(const std::string& bytes)> upload_blob;
  std::int64_t heartbeat_ms = 5000;
  // The job's server is reached on this machine's loopback, where a blob
  // stored often costs little.
  bool server_on_this_machine = false;
  // Raised, with `cancel`, when the submitter asked the job to end with
  // what it has: what the executor returns then is the job's result. Null
  // when nobody can ask.
  const std::atomic<bool>* finish = nullptr;
};

struct JobOutcome {
  bool ok = false;
  std::string result = "{}";  // JSON text
  FailureKind kind = FailureKind::Worker;
  std::string error;
};

using JobExecutor = std::function<JobOutcome(const JobContext& context)>;
// By job type; the key order is the order of "job_types" at registration.
using ExecutorTable = std::map<std::string, JobExecutor>;

// The nonce cache of a worker's state folder (kept in a file there), or of
// an ephemeral worker (in memory, refusing what was signed before now).
[[nodiscard]] std::shared_ptr<NonceCache> WorkerNonces(const std::filesystem::path& state_dir, bool ephemeral);

// The "probe" job: "duration_ms" (1000; 0 to 600,000), "steps" (10; 1 to
// 100,000) and "fail" (none) from its payload; its result is
// {"echo","steps","threads"}. It sleeps in short slices, so the job's
// cancel ends it within one; a duration or step count out of range fails
// the job as input.
inline constexpr std::int64_t kMaxProbeDurationMs = 600'000;
inline constexpr std::int64_t kMaxProbeSteps = 100'000;
[[nodiscard]] JobExecutor ProbeExecutor();

// The most a blob cache holds: as much as a server's whole blob store.
inline constexpr std::uint64_t kMaxBlobCacheBytes = std::uint64_t{1} << 30;

// Fetches a blob through a cache folder, checks that its bytes have its
// address and places it as `file_name` (a plain name) in `folder`.
// `token` signs the request (none when empty). The cache keeps to
// `cache_bytes`: the blobs used longest ago go first, never the one in hand.
[[nodiscard]] std::optional<std::filesystem::path> FetchServerBlob(const net::Endpoint& server,
                                                                   std::string_view token,
                                                                   const std::filesystem::path& cache,
                                                                   const std::string& sha256,
                                                                   const std::string& file_name,
                                                                   const std::filesystem::path& folder,
                                                                   std::uint64_t cache_bytes = kMaxBlobCacheBytes);

class Worker {
 public:
  Worker(WorkerSettings settings, ExecutorTable executors);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // One run, start to end; one at a time.
  [[nodiscard]] int Run();
  // The running worker as the local network sees it; nothing between runs.
  [[nodiscard]] std::optional<LanAgent> Describe() const;
  // A take heard from `sender_host`: applied (after the job in hand) only
  // when it names this machine and its MAC verifies with this worker's own
  // token, within five minutes of this clock, with a nonce not seen before.
  // False, and nothing changed, otherwise or between runs.
  bool Take(const TakeRequest& request, std::string_view sender_host);
  // The number the server gave at the last registration; 0 before.
  [[nodiscard]] std::int64_t AgentId() const { return agent_id_.load(); }

  struct Impl;

 private:
  friend struct Impl;
  WorkerSettings settings_;
  ExecutorTable executors_;
  std::atomic<std::int64_t> agent_id_{0};
  mutable std::mutex running_mutex_;
  Impl* running_ = nullptr;
};

}  // namespace router::cluster
