#pragma once

// The state of one worker run and the steps that work on it. Only the
// worker's own sources and its tests include this: callers use worker.h.
//
// Locks, in the order in which they may be nested: the worker's running
// mutex, discovery_mutex, state_mutex, server_mutex; log_mutex is always
// taken last and nothing is locked while it is held; own_build_mutex and
// the HTTP client's pool lock are taken alone.

#include <atomic>
#include <chrono>
#include <stop_token>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cluster/protocol/agent_messages.h"
#include "cluster/protocol/job_messages.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/worker/worker.h"
#include "cluster/worker/worker_files.h"
#include "net/file_lock.h"
#include "net/http_client.h"
#include "net/http_server.h"

namespace router::cluster {

using SteadyTime = std::chrono::steady_clock::time_point;

// How one delivery ended.
enum class Delivery {
  Settled,  // the server answered in a way that ends the record
  Refused,  // refused for good and reported (a result as a failure)
  Kept,     // still on disk: stopped, interrupted, or given up for now
  GivenUp,  // not taken in time and not kept (an ephemeral worker): the job's lease goes
};

// One in-process executor's run, shared by the worker that watches it and
// the thread the executor runs on (worker_executor.cpp): everything its
// context points to, the gate its calls into the worker pass, and its
// outcome.
struct ExecutorRun {
  explicit ExecutorRun(json::Value payload_in) : payload(std::move(payload_in)) {}

  const json::Value payload;
  std::atomic<bool> cancel{false};
  std::atomic<bool> finish{false};
  std::optional<JobContext> context;

  // Calls into the worker pass while `open` holds and the run is not
  // abandoned; `open` goes false once, under the gate held alone.
  std::shared_mutex gate;
  bool open = true;
  std::atomic<bool> abandoned{false};

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // under `mutex`, with `outcome`
  JobOutcome outcome;
};

// What `run` returns, or when an exception escapes it, the job's failure
// that says so (of the worker's kind).
[[nodiscard]] JobOutcome OutcomeOf(const std::function<JobOutcome()>& run);

// How long a job told to stop may take before it is abandoned, when
// neither the settings nor its assignment say: a lease's length.
inline constexpr std::int64_t kDefaultStopGraceMs = 30000;

struct Worker::Impl {
  explicit Impl(Worker& owner);
  ~Impl();

  // One signed exchange with the server in use. An answer whose reply is
  // not signed with the token counts as no answer. `pooled` uses the kept
  // connections; blob transfers go on their own.
  [[nodiscard]] net::HttpResult Call(const net::Endpoint& server, std::string_view method, std::string_view path,
                                     std::string_view body, std::string_view content_type, std::int32_t timeout_ms,
                                     bool pooled);
  [[nodiscard]] std::string Token();

  int Run();
  // The steps of Run before it registers: the state folder taken (a fresh
  // temporary one, named in `ephemeral_folder`, for an ephemeral worker;
  // else the locked folder with its identity), the local API started, the
  // start-up benchmark run. Each answers an exit code when the run ends
  // there.
  [[nodiscard]] std::optional<int> TakeStateFolder(std::filesystem::path& ephemeral_folder);
  [[nodiscard]] std::optional<int> StartLocalApi();
  [[nodiscard]] std::optional<int> RunStartBenchmark();
  void Log(LogLevel level, std::string_view text);
  // At most one such warning every 10 s; it names what the worker holds
  // for delivery unless told otherwise.
  void WarnTransport(std::string_view text, bool name_held = true);
  [[nodiscard]] SteadyTime Now() const;
  // A pause a stop, a wake, the server's return or a second interrupt
  // ends at once (a job's result is in hand).
  void Pause(std::int64_t ms);
  // A pause with no job in hand, or with what it holds kept on disk: the
  // first interrupt ends it too.
  void PauseIdle(std::int64_t ms);
  void PauseUntil(std::int64_t ms, std::int32_t interrupts_that_end);
  [[nodiscard]] bool StopSet() const;
  [[nodiscard]] std::int32_t InterruptCount() const;

  [[nodiscard]] net::Endpoint Server();
  [[nodiscard]] RegisterRequest Registration();  // caller holds state_mutex
  [[nodiscard]] std::optional<int> Register();
  // What a registration's answer gives: the agent id, the identity (and
  // the token once enrolled, saved), the heartbeat and an offered update.
  void TakeRegistration(const RegisterResponse& response, const net::Endpoint& target);
  // Tells the server this worker stops, so that it shows the agent offline
  // at once rather than idle until its heartbeats are missed.
  void SayOffline();
  bool TryDiscover();
  [[nodiscard]] std::int64_t Threads() const;
  [[nodiscard]] bool PinnedBuildsOffered();

  int Loop();
  // The steps of Loop: an update the server offered fetched, one it
  // requires, and the wait when it had no job (ending an idle worker).
  [[nodiscard]] std::optional<int> FetchOfferedUpdate();
  [[nodiscard]] int UpdateRequired(const WorkAssignment& work);
  [[nodiscard]] std::optional<int> WaitForWork(const WorkAssignment& work, std::string& last_reason,
                                               SteadyTime idle_since);
  bool RunJob(const WorkAssignment& assignment);
  // The steps of RunJob: the job's state set (answering the leasing
  // cluster's id) and cleared again, its context, the executor run under
  // the watch of the server's orders, the result or failure delivered.
  std::string BeginJob(const WorkAssignment& assignment);
  void EndJob();
  JobContext JobContextFor(const WorkAssignment& assignment, const std::filesystem::path& scratch,
                           const std::atomic<bool>& cancel);
  // `abandoned` tells whether the executor was left running.
  JobOutcome ExecuteJob(const WorkAssignment& assignment, const std::filesystem::path& scratch, bool& abandoned);
  // The in-process executor on a thread of its own, watched: abandoned
  // (and said so) when told to stop and not back within the grace.
  JobOutcome RunWatched(const WorkAssignment& assignment, const std::filesystem::path& scratch,
                        const JobExecutor& executor, const std::shared_ptr<ExecutorRun>& run, bool& abandoned);
  [[nodiscard]] std::int64_t StopGraceMs(const WorkAssignment& assignment) const;
  // Shuts the gates of the abandoned runs, waiting for a call under way,
  // so that none reaches this worker once it is gone.
  void CloseAbandonedRuns();
  void DeliverResult(const WorkAssignment& assignment, const JobOutcome& outcome,
                     std::chrono::steady_clock::time_point started, const std::string& leasing_server,
                     const std::string& leasing_cluster_id);
  void DeliverFailure(const WorkAssignment& assignment, JobOutcome& outcome, const std::string& leasing_server,
                      const std::string& leasing_cluster_id);
  JobOutcome RunPinned(const WorkAssignment& assignment, const JobContext& context, const std::atomic<bool>& cancel);
  // A pinned build made ready to run: trusted here, fetched once, matching
  // its digest, executable; else why not. `program` is where it lies.
  [[nodiscard]] std::optional<std::string> ReadyPinnedBuild(const WorkAssignment& assignment,
                                                            std::filesystem::path& program);
  // Ends the pinned child on a withdrawal or a stop, asks it to finish on
  // a finish order and passes its progress on, until `stop`.
  void WatchPinnedChild(const std::stop_token& stop, const JobContext& context, const std::atomic<bool>& cancel,
                        std::atomic<bool>& end_child);
  void PruneBuilds(const std::string& current);
  [[nodiscard]] std::string OwnBuild();

  // Posts the result or failure until the server settles it, refuses it for
  // good, the worker stops, or five minutes pass: then it stays kept on
  // disk for the next work request and registration (an ephemeral worker,
  // which keeps nothing, gives it up), and the lease goes. A result too
  // large for any message is not posted: its job's failure goes instead.
  // `leasing_server` and `leasing_cluster_id` name where the attempt was
  // leased.
  Delivery Deliver(std::int64_t job_id, std::int64_t attempt, const std::string& kind, const std::string& body,
                   const std::string& leasing_server, const std::string& leasing_cluster_id);
  [[nodiscard]] bool FromLeasingServer(const std::string& leasing_server, const std::string& leasing_cluster_id);
  [[nodiscard]] std::filesystem::path PendingPath(std::int64_t job_id, std::int64_t attempt) const;
  // Sends each kept record of this cluster once; true when every one sent
  // got an answer. Called before every registration (a new instance's
  // registration ends the attempts of the old one) and work request after
  // a delivery gave up, and after every registration.
  bool ResubmitPending();
  // Removes the temporaries of records a killed run was writing.
  void RemoveUnfinishedRecords();
  // Removes the job folders in "scratch" that a killed run left.
  void RemoveLeftJobFolders();
  // The results and failures the worker holds for delivery, for the
  // transport warnings to name.
  void Hold(std::int64_t job_id, const std::string& kind, bool held);
  [[nodiscard]] std::string HoldingNote();
  std::optional<std::filesystem::path> FetchBlob(const std::string& sha256, const std::string& file_name,
                                                 const std::filesystem::path& folder);
  std::optional<std::string> UploadBlob(const std::string& bytes);

  void HeartbeatLoop();
  void Obey(const HeartbeatResponse& answer);
  void TakeTo(const net::Endpoint& server, const std::string& cluster);

  net::HttpResponse HandleLocal(const net::HttpRequest& request);
  // A signed wake's body read and obeyed.
  net::HttpResponse Wake(const net::HttpRequest& request);
  [[nodiscard]] LanAgent Describe();

  std::optional<int> FetchUpdate(const UpdateManifest& manifest);
  std::optional<int> CheckInternet();
  void ApplyPendingMove();
  [[nodiscard]] bool WriteReadyNote(const UpdateManifest& manifest);
  [[nodiscard]] bool ManifestBackedOff(const UpdateManifest& manifest);
  void ManifestFailed(const UpdateManifest& manifest);

  Worker& owner;
  const WorkerSettings& settings;

  std::mutex server_mutex;
  net::Endpoint server;
  std::unique_ptr<net::HttpServer> local_api;
  std::uint16_t local_port = 0;
  std::atomic<bool> wake{false};
  std::optional<std::pair<net::Endpoint, std::string>> pending_move;
  std::string instance_id;
  Identity identity;
  std::mutex own_build_mutex;
  std::string own_build;
  std::optional<BenchmarkReport> benchmark_report;  // under state_mutex
  std::filesystem::path identity_path;
  std::filesystem::path state_folder;
  std::unique_ptr<net::FileLock> lock;

  std::mutex state_mutex;
  std::condition_variable state_changed;

  std::mutex log_mutex;
  std::deque<std::string> recent_lines;
  std::int64_t lines_logged = 0;
  std::int64_t lines_sent = 0;

  std::int64_t heartbeat_interval_ms = 5000;
  AgentState agent_state = AgentState::Idle;
  bool job_running = false;
  std::int64_t job_id = 0;
  std::int64_t job_attempt = 0;
  std::int64_t job_permille = 0;
  std::string job_detail;
  std::string job_log_line;
  std::string job_lease_token;
  std::optional<UpdateManifest> offered_update;
  bool stopping = false;

  // A heartbeat got an answer after one that got none: the server is back,
  // and whatever pause the work loop, registration or a delivery is in
  // ends, so that the worker need not sit out a long back-off. Lowered by
  // the pause it ends.
  std::atomic<bool> server_back{false};

  std::atomic<bool> cancel_job{false};
  std::atomic<bool> finish_job{false};
  std::atomic<bool> draining{false};
  std::atomic<bool> register_again{false};
  // A delivery gave up with its result kept: it goes out again before the
  // next work request, which would otherwise end its attempt.
  std::atomic<bool> resubmit_before_asking{false};
  std::set<std::pair<std::int64_t, std::string>> holding;  // job and kind; under state_mutex
  std::set<std::string> announced_records;                 // the work loop's thread only
  // The pending records whose delivery this run let go: sent again, they
  // are not an earlier run's. No other record of a run is sent again in it,
  // so the set does not grow with every job delivered.
  std::set<std::string> records_kept_here;  // the work loop's thread only
  std::vector<std::shared_ptr<ExecutorRun>> abandoned_runs;  // the work loop's thread only

  SteadyTime last_progress_post{};
  std::atomic<std::int64_t> last_transport_warning{0};  // steady ticks; 0 for never

  std::mutex discovery_mutex;
  SteadyTime last_discovery{};
  std::int64_t discovery_backoff_ms = 2000;

  std::atomic<bool> check_internet_now{false};
  SteadyTime next_internet_check{};
  std::string internet_note;
  std::mt19937_64 random;

  // Manifests that failed, by their JSON text: when they may be tried
  // again and the wait after the next failure.
  std::map<std::string, std::pair<SteadyTime, std::int64_t>> failed_manifests;

  // The nonces of the local API's requests and of takes accepted: the
  // settings' (shared by the sub-workers of a process, so that what one
  // took is a replay to its siblings), else this worker's own, kept in its
  // state folder (an ephemeral worker refuses what was signed before it
  // started). Never null.
  std::shared_ptr<NonceCache> nonces;

  net::HttpClient http;
};

// The largest request body the local API reads: a wake is a few hundred
// bytes, and nothing else it answers has a body.
inline constexpr std::uint64_t kMaxLocalBodyBytes = 64u << 10;

// The server a pending record names, in the form records keep it.
[[nodiscard]] std::string LeasingServerText(const net::Endpoint& server);

// One exchange signed with the token (unsigned when it is empty), on a
// pooled connection when a client is given. With a token, an answer whose
// reply header does not sign it counts as no answer.
[[nodiscard]] net::HttpResult SignedExchange(net::HttpClient* pooled, const net::Endpoint& target,
                                             std::string_view token, std::string_view method, std::string_view path,
                                             std::string_view body, std::string_view content_type,
                                             std::int32_t timeout_ms);

// Whether an answer to a result or failure ends its pending record: any
// 2xx, or a refusal of the message itself (400, 404, 409) from the server
// that leased the attempt. Anything else may pass: the record is kept.
[[nodiscard]] bool DeliveryEnds(std::int32_t status, bool from_leasing_server);
// A refusal that sending again would only repeat (a result too large, say):
// any 4xx but 401, 408 and 429.
[[nodiscard]] bool RefusedForGood(std::int32_t status);
// The failure that goes in the place of a result the server refused for
// good, telling why; nothing when the result's text does not read.
[[nodiscard]] std::optional<std::string> FailureInPlaceOf(std::string_view result_body, std::int32_t status,
                                                          std::string_view answer_body);
// The failure that goes in the place of a result too large for any message
// the server reads (kMaxMessageBytes), naming its size: another agent would
// make the same result, so it is the job's own (kind input). Nothing when
// the result's text does not read.
[[nodiscard]] std::optional<std::string> FailureInPlaceOfOversized(std::string_view result_body);

}  // namespace router::cluster
