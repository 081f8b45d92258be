/*
 * Runs one cluster agent: it takes its state folder, opens the local API, measures the machine and
 * registers, then asks the server for work in Loop while a second thread sends heartbeats. Worker
 * is the outer handle; the state of a run lives in Impl, which exists only during Worker::Run. The
 * work loop, the heartbeat thread and the local API's handlers share that state, with state_mutex
 * for identity and job, server_mutex for the address, log_mutex for the kept lines, and atomic
 * flags for signals. Wakes, takes and server commands mostly just leave a flag or a pending value,
 * which the work loop acts on between jobs.
 */
#include "cluster/worker/worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

#include "cluster/lan/discovery.h"
#include "cluster/protocol/capabilities.h"
#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/log_stamp.h"
#include "cluster/worker/worker_impl.h"
#include "core/platform_folders.h"
#include "core/run_guarded.h"
#include "net/machine_facts.h"
#include "net/host_addresses.h"
#include "net/temporary_folder.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMaxBackoffMs = 30000;
// The backlog for the server and for the local log route. At 200 lines a beat, a full backlog of
// 500 takes three answered heartbeats: 200, 200 and 100.
constexpr std::size_t kRecentLines = 500;
constexpr std::int64_t kLinesPerHeartbeat = 200;
// How often heartbeats go while the server does not answer them.
constexpr std::int64_t kAwayHeartbeatMs = 1000;

// A text shorter than `count` comes back whole.
std::string Short(std::string_view text, std::size_t count) { return std::string(text.substr(0, count)); }

// An ephemeral worker's folder goes with its run, whichever way the run
// ends (a stop before it ever registered too).
struct FolderRemoval {
  std::filesystem::path folder;
  ~FolderRemoval() {
    std::error_code ignored;
    // An empty path means there is nothing to remove; a worker with a lasting state folder leaves
    // it so, and its folder survives. The error_code form keeps a file that cannot be deleted from
    // throwing out of the destructor.
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

// A log line shows what a server or a job sent as it is, except that bytes
// a terminal would act on are written as \xHH.
std::string EscapedForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed. Without the cast, the bytes of UTF-8 text from 0x80 up could
    // compare as negative, fall below 0x20 and be escaped. With it, an escape byte 0x1B becomes
    // \x1b and an accented letter stays as it is.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// A missing header and an empty one give the same empty text, so callers cannot tell them apart.
std::string HeaderOf(const net::HttpHeaders& headers, const std::string& name) {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

net::HttpResponse JsonAnswer(std::int32_t status, std::string body) {
  net::HttpResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = std::move(body);
  return response;
}

}  // namespace

// Names match exactly and in lower case. Anything else gives no level and leaves the choice to the
// caller.
std::optional<LogLevel> LogLevelFromName(std::string_view name) {
  if (name == "error") return LogLevel::Error;
  if (name == "warn" || name == "warning") return LogLevel::Warning;
  if (name == "info") return LogLevel::Info;
  if (name == "debug") return LogLevel::Debug;
  return std::nullopt;
}

std::string LeasingServerText(const net::Endpoint& server) { return server.Str(); }

// An ephemeral worker keeps its nonces in memory, starting from the current time, since its folder
// goes with the run. Otherwise they live in a file of the state folder, which must exist before
// the cache opens it.
std::shared_ptr<NonceCache> WorkerNonces(const std::filesystem::path& state_dir, bool ephemeral) {
  if (ephemeral) return std::make_shared<NonceCache>(WallClockMs());
  static_cast<void>(platform::MakeOwnFolders(state_dir));  // a failure shows when a nonce cannot be kept
  return std::make_shared<NonceCache>(state_dir / kNonceFileName);
}

// ---------------------------------------------------------------- Worker

Worker::Worker(WorkerSettings settings, ExecutorTable executors)
    : settings_(std::move(settings)), executors_(std::move(executors)) {}

Worker::~Worker() = default;

int Worker::Run() {
  auto impl = std::make_unique<Impl>(*this);
  {
    std::lock_guard lock(running_mutex_);
    // From here on Describe and Take, called from other threads, reach the run through this
    // pointer. Both hold running_mutex_ for as long as they use it.
    running_ = impl.get();
  }
  const int code = impl->Run();
  {
    std::lock_guard lock(running_mutex_);
    // Cleared before the Impl is destroyed. Taking the mutex also waits for a Describe or Take
    // still at work, so neither is left with a pointer to a destroyed object.
    running_ = nullptr;
  }
  impl.reset();
  return code;
}

std::optional<LanAgent> Worker::Describe() const {
  std::lock_guard lock(running_mutex_);
  if (running_ == nullptr) return std::nullopt;
  return running_->Describe();
}

// Answers false for every reason not to move, so the caller learns only whether the take was
// accepted. The nonce is recorded last: a request that fails an earlier check uses up nothing, and
// a repeat of an accepted one is turned down.
bool Worker::Take(const TakeRequest& request, std::string_view sender_host) {
  std::lock_guard lock(running_mutex_);
  if (running_ == nullptr) return false;
  Impl& impl = *running_;
  // Token() locks state_mutex itself, so it is called before the block below takes that lock.
  const std::string token = impl.Token();
  if (token.empty()) return false;
  std::string machine_id;
  {
    std::lock_guard state(impl.state_mutex);
    machine_id = impl.identity.machine_id;
  }
  if (std::find(request.machine_ids.begin(), request.machine_ids.end(), machine_id) == request.machine_ids.end()) {
    return false;
  }
  const std::int64_t now = WallClockMs();
  if (!TakeMacMatches(token, request)) return false;
  // The time must lie within the tolerance on both sides of this machine's clock, so a request
  // stamped too far in the future is refused like an old one.
  if (request.ts_ms < now - kRequestClockToleranceMs || request.ts_ms > now + kRequestClockToleranceMs) return false;
  const std::optional<net::Endpoint> target = TakeServer(request, sender_host);
  if (!target) return false;
  // Taken once per named machine: the sub-workers of one process share
  // their nonces, and one take may name several of them.
  if (impl.nonces->Admit(request.ts_ms, request.nonce + "\n" + machine_id, now) != NonceCache::Admission::Fresh) {
    return false;
  }
  // This only notes the move. The work loop carries it out between jobs, so a running job still
  // goes to the server that gave it.
  impl.TakeTo(*target, request.cluster);
  return true;
}

// ---------------------------------------------------------------- Impl basics

Worker::Impl::Impl(Worker& owner_in) : owner(owner_in), settings(owner_in.settings_) {
  // A cache handed in through the settings is shared with other workers of the process; without
  // one, this worker makes its own.
  nonces = settings.request_nonces ? settings.request_nonces : WorkerNonces(settings.state_dir, settings.ephemeral);
  // A working copy: discovery and wakes change it during the run while settings.server keeps the
  // configured address. Other code reads it through Server(), which takes the lock.
  server = settings.server;
  instance_id = net::RandomUuid();
  // The fresh instance id goes into the seed along with the clock, so workers started in the same
  // tick still draw different numbers.
  random.seed(std::hash<std::string>{}(instance_id) ^
              static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
}

Worker::Impl::~Impl() {
  // The request handler captured `this`, so the server is stopped before the members it uses go
  // away.
  if (local_api) local_api->Stop();
  CloseAbandonedRuns();
}

SteadyTime Worker::Impl::Now() const {
  return settings.clock.now ? settings.clock.now() : std::chrono::steady_clock::now();
}

bool Worker::Impl::StopSet() const { return settings.stop != nullptr && settings.stop->load(); }

std::int32_t Worker::Impl::InterruptCount() const {
  return settings.interrupts == nullptr ? 0 : settings.interrupts->load();
}

// The token received by pairing wins over the configured one. The lock is taken here, so do not
// call this, or Call, which uses it, while holding state_mutex.
std::string Worker::Impl::Token() {
  std::lock_guard lock(state_mutex);
  return identity.token.empty() ? settings.cluster_token : identity.token;
}

// Signs the request when there is a token and then demands a signed answer. The reply's signature
// is checked against this request's nonce, the status and the body, so a recorded answer to an
// earlier request does not pass. Without `pooled`, the exchange goes through net::HttpCall instead
// of the kept client.
net::HttpResult SignedExchange(net::HttpClient* pooled, const net::Endpoint& target, std::string_view token,
                               std::string_view method, std::string_view path, std::string_view body,
                               std::string_view content_type, std::int32_t timeout_ms) {
  net::HeaderLines headers;
  std::string nonce;
  if (!token.empty()) {
    SignedRequest signed_request = SignRequest(token, method, path, body, WallClockMs());
    // The headers are built before the nonce is moved out of the request, because a moved-from
    // string has no dependable value.
    headers = signed_request.Headers();
    nonce = std::move(signed_request.nonce);
  }
  net::HttpResult result = pooled != nullptr
                               ? pooled->Call(target, method, path, body, content_type, timeout_ms, headers)
                               : net::HttpCall(target, method, path, body, content_type, timeout_ms, headers);
  // Without a token (an agent that is still to be enrolled) nothing can be
  // checked; with one, only an answer signed with it is an answer.
  if (result.ok && !token.empty() &&
      !ReplyIsSigned(token, nonce, result.status, result.body, HeaderOf(result.headers, "x-quorvel-reply"))) {
    result.ok = false;
    // A refusal of the token is the one unsigned answer worth naming: the
    // server holds another token.
    result.status = result.status == kUnauthenticatedStatus ? kUnauthenticatedStatus : 0;
    // The unproven body is dropped so that no caller can parse or show it; the error text takes
    // its place.
    result.body.clear();
    result.error = std::string(kUnsignedAnswerError);
  }
  return result;
}

// The token is read anew for each call, so a token taken over by pairing signs the next request
// without anything else being told.
net::HttpResult Worker::Impl::Call(const net::Endpoint& target, std::string_view method, std::string_view path,
                                   std::string_view body, std::string_view content_type, std::int32_t timeout_ms,
                                   bool pooled) {
  return SignedExchange(pooled ? &http : nullptr, target, Token(), method, path, body, content_type, timeout_ms);
}

void Worker::Impl::Log(LogLevel level, std::string_view text) {
  // A higher number means a less important level, so lines above the configured level are dropped
  // before any formatting.
  if (static_cast<std::int32_t>(level) > static_cast<std::int32_t>(settings.log_level)) return;
  // Until the first registration the agent id is not positive and lines carry the [Worker] prefix
  // instead of a number.
  const std::int64_t agent = owner.agent_id_.load();
  std::string line = agent > 0 ? fmt::format("[Agent {}] ", agent) : std::string("[Worker] ");
  if (level == LogLevel::Error) line += "error: ";
  if (level == LogLevel::Warning) line += "warning: ";
  line += EscapedForLog(text);
  line = Stamped(line);
  {
    std::lock_guard lock(log_mutex);
    recent_lines.push_back(line);
    // Counts all lines of the run, also those dropped from the list afterwards. The heartbeat
    // derives from it which lines the kept ones are.
    ++lines_logged;
    while (recent_lines.size() > kRecentLines) recent_lines.pop_front();
  }
  // Called outside log_mutex, so a slow sink does not block other threads' logging. The work loop,
  // the heartbeat and the local API may thus enter it at the same time, and the sink has to cope
  // with that.
  if (settings.log_sink) settings.log_sink(line);
}

// Lets one warning through in ten seconds, for all callers together: after one at second 0,
// another at second 4 is dropped and one at second 11 is logged.
void Worker::Impl::WarnTransport(std::string_view text, bool name_held) {
  const std::int64_t now = Now().time_since_epoch().count();
  const std::int64_t last = last_transport_warning.load();
  const std::int64_t ten_seconds = std::chrono::duration_cast<SteadyTime::duration>(10s).count();
  if (last != 0 && now - last < ten_seconds) return;
  // Zero means that nothing has been warned about yet, so a clock reading of exactly 0 is stored
  // as 1.
  last_transport_warning.store(now == 0 ? 1 : now);
  // While the server is away, whoever reads the log learns that a finished
  // result waits here, whichever exchange the warning is about.
  Log(LogLevel::Warning, std::string(text) + "; retrying" + (name_held ? HoldingNote() : std::string()));
}

// This pause lasts through a first interrupt and ends on the second, while PauseIdle ends on the
// first because no job is in hand there.
void Worker::Impl::Pause(std::int64_t ms) { PauseUntil(ms, 2); }

void Worker::Impl::PauseIdle(std::int64_t ms) { PauseUntil(ms, 1); }

// Sleeps in short slices so that a stop, an interrupt, a wake or the server's return is noticed
// within about 20 ms. A pause of 45 ms becomes slices of about 20, 20 and 5 ms.
void Worker::Impl::PauseUntil(std::int64_t ms, std::int32_t interrupts_that_end) {
  if (ms <= 0) return;
  const SteadyTime end = Now() + std::chrono::milliseconds(ms);
  for (SteadyTime now = Now(); now < end; now = Now()) {
    // The wake flag is only read here and stays set until Register clears it, so further pauses
    // return at once. server_back is used up by the pause it ends.
    if (StopSet() || InterruptCount() >= interrupts_that_end || wake.load() || server_back.exchange(false)) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    // The lower bound matters when less than a millisecond is left: the cast gives 0, and sleeping
    // 0 ms would turn the end of the pause into a busy loop.
    const auto slice = std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(20));
    if (settings.clock.sleep) {
      // With a clock of its own, a caller of the worker can let these pauses pass without real
      // waiting. Its `sleep` must move its `now` forward, or the loop does not end by time.
      settings.clock.sleep(slice);
    } else {
      std::this_thread::sleep_for(slice);
    }
  }
}

net::Endpoint Worker::Impl::Server() {
  std::lock_guard lock(server_mutex);
  return server;
}

// Any setting below 1 means all logical threads of the machine.
std::int64_t Worker::Impl::Threads() const {
  return settings.threads >= 1 ? settings.threads : static_cast<std::int64_t>(net::LogicalThreads());
}

// ---------------------------------------------------------------- Run

int Worker::Impl::Run() {
  // Declared first so that it is destroyed last in this function, after the heartbeat thread has
  // been joined.
  FolderRemoval ephemeral_folder;
  // The order matters. The benchmark works inside the state folder, and the registration reports
  // both the local API's port and the benchmark's score, so those steps come before Register. An
  // exit code from any step ends the run.
  if (const std::optional<int> code = TakeStateFolder(ephemeral_folder.folder)) return *code;
  if (const std::optional<int> code = StartLocalApi()) return *code;
  if (const std::optional<int> code = RunStartBenchmark()) return *code;
  if (const std::optional<int> code = Register()) {
    if (local_api) local_api->Stop();
    return *code;
  }

  // Started only after registration, since a heartbeat must name the agent id the server gave.
  // RunGuarded keeps a failure in the loop from leaving the thread's function, which would end the
  // whole process.
  std::thread heartbeat([this] {
    const GuardedOutcome outcome = RunGuarded([this] { HeartbeatLoop(); });
    if (outcome.failed) Log(LogLevel::Error, "the heartbeat stopped: " + outcome.message);
  });
  int code = kWorkerStopped;
  // Guarded so that a failure in the work loop still reaches the join below; destroying a thread
  // that can still be joined terminates the program.
  const GuardedOutcome outcome = RunGuarded([&] { code = Loop(); });
  if (outcome.failed) {
    Log(LogLevel::Error, "the work loop stopped: " + outcome.message);
    code = kWorkerStopped;
  }
  {
    std::lock_guard state(state_mutex);
    // Set under the mutex the heartbeat loop waits with, so the change cannot slip in between that
    // loop's check and its wait, where the notification would be lost.
    stopping = true;
  }
  state_changed.notify_all();
  heartbeat.join();
  // Sent after the join, so no beat of this worker that still says idle or busy can follow it.
  SayOffline();
  if (local_api) local_api->Stop();
  if (code != kWorkerStopFlag) Log(LogLevel::Info, "stopped");
  return code;
}
// Fills `ephemeral_folder` only for an ephemeral worker; the caller deletes whatever folder is
// named there, so a lasting state folder must not be put in it. Returns an exit code when the
// folder cannot be had.
std::optional<int> Worker::Impl::TakeStateFolder(std::filesystem::path& ephemeral_folder) {
  if (settings.ephemeral) {
    std::string error;
    std::optional<std::filesystem::path> folder = net::MakeTemporaryFolder("quorvel-agent-", &error);
    if (!folder) {
      Log(LogLevel::Error, "cannot make a temporary state folder: " + error);
      return kWorkerFolderLocked;
    }
    state_folder = *folder;
    ephemeral_folder = *folder;
    identity.machine_id = net::RandomUuid();
  } else {
    state_folder = settings.state_dir;
    std::error_code ignored;
    // The folder holds the token, lease tokens and the jobs' files.
    static_cast<void>(platform::MakeOwnFolders(state_folder));  // a failure shows as the lock's
    // The lock comes before anything in the folder is read or removed. Two workers in one folder
    // would share an identity, and the clean-up below would delete the other one's running jobs.
    // It is kept in a member, so it outlasts this function.
    lock = std::make_unique<net::FileLock>(state_folder / kLockFileName);
    if (!lock->Held()) {
      Log(LogLevel::Error,
          "another worker is using " + state_folder.string() + "; give each worker its own --state-dir");
      return kWorkerFolderLocked;
    }
    identity_path = state_folder / kIdentityFileName;
    if (settings.reset_identity) {
      // Removing the file is enough: the read below then finds no text and the branch for a new
      // machine id runs.
      std::filesystem::remove(identity_path, ignored);
      Log(LogLevel::Info, "identity reset; the server will see a new machine");
    }
    Identity read = IdentityFromText(ReadFile(identity_path).value_or(""));
    if (read.machine_id.empty()) {
      read.machine_id = net::RandomUuid();
      // An agent number left over without its machine id is dropped, so the new id does not
      // register under an old number.
      read.agent_id.reset();
      std::lock_guard state(state_mutex);
      identity = read;
    } else {
      std::lock_guard state(state_mutex);
      identity = read;
    }
    // Always written, so that the file is the secret file it must be even
    // when an older run left it readable by others.
    SaveIdentity(identity_path, read, Server());
    RemoveUnfinishedRecords();
    RemoveLeftJobFolders();
  }
  {
    std::lock_guard state(state_mutex);
    // The configured cluster only fills a gap; a name already in the identity stays.
    if (identity.cluster.empty()) identity.cluster = settings.cluster;
  }

  return std::nullopt;
}

std::optional<int> Worker::Impl::StartLocalApi() {
  if (!settings.listen) return std::nullopt;
  local_api = std::make_unique<net::HttpServer>([this](const net::HttpRequest& request) {
    return HandleLocal(request);
  });
  // Runs on the request's head, before a body is read. It limits the body's size and refuses early
  // a request that announces a body without an auth header that looks signed. The signature itself
  // is checked later, in HandleLocal.
  local_api->SetHeadCheck([](const net::HttpRequest& head) {
    net::HeadVerdict verdict;
    verdict.max_body_bytes = kMaxLocalBodyBytes;
    // Only the signed routes take a body, and a body under no signature is
    // never read: a peer could announce one and hold the connection for as
    // long as its arrival may take.
    const std::string length = HeaderOf(head.headers, "content-length");
    if (!length.empty() && length != "0" && !LooksSigned(HeaderOf(head.headers, "x-quorvel-auth"))) {
      net::HttpResponse refusal = JsonAnswer(kUnauthenticatedStatus, ErrorJson(kUnauthenticatedCode, kNeedsTokenDetail));
      // The announced body stays unread, so the connection cannot be used for a next request.
      refusal.close = true;
      verdict.refusal = std::move(refusal);
    }
    return verdict;
  });
  std::string error;
  if (!local_api->Start(*settings.listen, &error)) {
    // Registration and Run take a non-null pointer to mean that the API is up, so a failed start
    // must leave it null.
    local_api.reset();
    Log(LogLevel::Error, "cannot answer probes on " + settings.listen->Str() + ": " + error);
    return kWorkerCannotListen;
  }
  local_port = local_api->Port();
  Log(LogLevel::Info, fmt::format("answering probes on {}:{}", settings.listen->host, local_port));
  return std::nullopt;
}

// Measures the machine with the supplied benchmark while a small thread watches for a stop or a
// first interrupt and sets `cancel`. A failed benchmark is only a warning, and the agent registers
// without a score.
std::optional<int> Worker::Impl::RunStartBenchmark() {
  if (!settings.benchmark) return std::nullopt;
  std::atomic<bool> cancel{false};
  std::atomic<bool> watcher_stop{false};
  std::thread watcher([&] {
    static_cast<void>(RunGuarded([&] {
      while (!watcher_stop.load()) {
        if (StopSet() || InterruptCount() >= 1) {
          cancel.store(true);
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    }));
  });
  Log(LogLevel::Info, "benchmarking: routing the built-in board");
  const std::filesystem::path folder = state_folder / "benchmark";
  BenchmarkReport report;
  // Guarded so that the watcher is told to stop and joined even if the benchmark fails with an
  // exception; the message then becomes the report's error.
  const GuardedOutcome guarded = RunGuarded([&] { report = settings.benchmark(folder, cancel); });
  if (guarded.failed) report = BenchmarkReport{false, guarded.message, 0, 0, {}};
  watcher_stop.store(true);
  watcher.join();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (report.ok) {
    Log(LogLevel::Info, fmt::format("benchmark: {} ms, score {} (1000 = the reference machine)",
                                    report.elapsed_ms, report.score));
    // The local API builds registrations from another thread.
    std::lock_guard state(state_mutex);
    benchmark_report = report;
  } else if (!cancel.load()) {
    // Nothing is said after a cancel, because the missing score was then asked for.
    Log(LogLevel::Warning, "the benchmark failed (" + report.error + "); this agent reports no score");
  }
  if (StopSet() || InterruptCount() >= 2) return kWorkerStopped;
  return std::nullopt;
}


// ---------------------------------------------------------------- Registration

void Worker::Impl::SayOffline() {
  Heartbeat beat;
  beat.agent_id = owner.agent_id_.load();
  // A worker that was never registered has no number to report as offline.
  if (beat.agent_id <= 0) return;
  beat.instance_id = instance_id;
  beat.state = AgentState::Offline;
  // Short: a server that has gone must not hold up the stop.
  static_cast<void>(Call(Server(), "POST", "/v1/agent/heartbeat", ToJson(beat), "application/json", 2000, true));
}

// The feature is announced only when the list of builds in the state folder has at least one
// entry. The file is read at each call, so an edit counts from the next registration.
bool Worker::Impl::PinnedBuildsOffered() {
  if (!settings.pinned_builds || settings.ephemeral) return false;
  const std::optional<std::string> text = ReadFile(state_folder / kTrustedBuildsFileName);
  return text && !TrustedBuildsFromText(*text).empty();
}

// Reads the identity and the benchmark report without locking, so the caller must hold
// state_mutex. It also calls Server(), which takes server_mutex: code holding server_mutex must
// therefore not wait for state_mutex, or two threads can block each other.
RegisterRequest Worker::Impl::Registration() {
  RegisterRequest request;
  request.version = std::string(ClientVersion());
  request.machine_id = identity.machine_id;
  request.instance_id = instance_id;
  request.agent_id = identity.agent_id;
  request.name = settings.name;
  request.hostname = net::HostName();
  request.platform = net::PlatformName();
  request.ephemeral = settings.ephemeral;
  request.no_pairing = settings.no_pairing;
  Capabilities& capabilities = request.capabilities;
  capabilities.architecture = net::Architecture();
  capabilities.logical_threads = Threads();
  capabilities.memory_mb = static_cast<std::int64_t>(net::MemoryMegabytes());
  capabilities.routing_engines = {"grid", "topological"};
  capabilities.features = {"rip_up_reroute", "length_optimisation", "fanout"};
  capabilities.features.insert(capabilities.features.end(), settings.features.begin(), settings.features.end());
  if (PinnedBuildsOffered()) capabilities.features.emplace_back("pinned_builds");
  // The job types offered are exactly the keys of the executor table.
  for (const auto& [type, executor] : owner.executors_) capabilities.job_types.push_back(type);
  if (benchmark_report) {
    capabilities.benchmark_score = benchmark_report->score;
    capabilities.benchmark_ms = benchmark_report->elapsed_ms;
    capabilities.benchmark_digest = benchmark_report->digest;
  }
  // Port 0 tells the server that this agent has no local API.
  request.listen_port = local_api ? local_port : 0;
  request.server_address = Server().Str();
  request.cluster = identity.cluster;
  return request;
}

// Tries until the server accepts this instance, and returns an exit code only for a stop, an
// interrupt, a refused protocol or a code from CheckInternet. Waits after failures double from
// 1000 ms: 1, 2, 4, 8 and 16 s, then 30 s, since 32 is cut to the limit.
std::optional<int> Worker::Impl::Register() {
  std::int64_t backoff_ms = 1000;
  for (;;) {
    if (StopSet()) return kWorkerStopFlag;
    // Registering, the worker has no job in hand: one interrupt ends it.
    if (InterruptCount() >= 1) return kWorkerStopped;
    // Cleared before the pending move is applied. A take that comes in after this line sets the
    // flag again, so the next pause ends at once and the loop comes round to it.
    wake.store(false);
    if (const std::optional<int> code = CheckInternet()) return code;
    ApplyPendingMove();
    if (Server().host.empty()) {
      if (!TryDiscover()) {
        // No server is known yet, so there is nothing to back off from. TryDiscover spaces out its
        // own queries, and this wait only keeps the loop from spinning.
        PauseIdle(1000);
        continue;
      }
    }
    // A result kept from an earlier run goes first: registering this new
    // instance ends the old instance's attempt, and on the job's last
    // attempt the job with it.
    if (!ResubmitPending()) {
      WarnTransport("cannot reach " + Server().Str() + " to deliver what this worker kept");
      // A newly found address is tried at once, without the pause.
      if (TryDiscover()) continue;
      // What it holds is kept on disk: one interrupt ends the wait.
      PauseIdle(backoff_ms);
      backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
      continue;
    }
    std::string body;
    {
      std::lock_guard state(state_mutex);
      // Registration needs this lock for the identity and the report; it is released again before
      // the request goes out.
      body = ToJson(Registration());
    }
    const net::Endpoint target = Server();
    const net::HttpResult answer =
        Call(target, "POST", "/v1/agent/register", body, "application/json", 30000, true);
    // Tested before `ok`, because SignedExchange keeps this status on an unsigned refusal while
    // marking the call as failed. In the other order, a wrong token would be reported as a server
    // that cannot be reached.
    if (answer.status == kUnauthenticatedStatus) {
      const bool has_token = !Token().empty();
      Log(LogLevel::Error,
          fmt::format("registration refused (401): {} {}; the token is read from {}, or the server's pairing mode "
                      "enrols this agent",
                      target.Str(),
                      has_token ? "holds another cluster token than this worker" : "needs the cluster's token",
                      settings.token_source.empty() ? std::string("QUORVEL_CLUSTER_TOKEN") : settings.token_source));
      PauseIdle(backoff_ms);
      backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
      continue;
    }
    if (!answer.ok) {
      WarnTransport("cannot reach " + target.Str() + " (" + answer.error + ")");
      if (TryDiscover()) continue;
      PauseIdle(backoff_ms);
      backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
      continue;
    }
    if (answer.status == 426) {
      Log(LogLevel::Error, fmt::format("the server does not speak protocol {}: {}", kProtocolVersion, answer.body));
      // Waiting cannot change the protocol this program speaks, so this refusal ends the worker;
      // the other refusals are tried again.
      return kWorkerProtocolRefused;
    }
    std::string error;
    std::optional<RegisterResponse> response;
    if (answer.status == 200) response = RegisterResponseFromJson(answer.body, error);
    if (!response) {
      // A 200 that does not parse is explained by the parser's error, any other status by the
      // server's own text.
      const std::string why = answer.status == 200 && !error.empty() ? error : answer.body;
      Log(LogLevel::Error, fmt::format("registration refused ({}): {}", answer.status, why));
      PauseIdle(backoff_ms);
      backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
      continue;
    }
    TakeRegistration(*response, target);
    register_again.store(false);
    ResubmitPending();
    return std::nullopt;
  }
}
// Takes over what the server decided: the agent number, perhaps another machine id, and on pairing
// the cluster's id and token. The copy made under the lock is what gets written, so the file is
// saved without holding up other threads.
void Worker::Impl::TakeRegistration(const RegisterResponse& response, const net::Endpoint& target) {
  owner.agent_id_.store(response.agent_id);
  if (response.identity_reassigned) {
    Log(LogLevel::Warning,
        "the server found this machine id live on another host (a copied state folder?) and gave this "
        "installation a new identity");
  }
  bool newly_paired = false;
  Identity saved;
  {
    std::lock_guard state(state_mutex);
    identity.machine_id = response.machine_id;
    identity.agent_id = response.agent_id;
    // Only a pairing that changes the id or the token counts as new. An agent that registers again
    // with the same pairing does not log it a second time.
    if (response.paired && !response.pairing_token.empty() &&
        (response.cluster_id != identity.cluster_id || response.pairing_token != identity.token)) {
      identity.cluster_id = response.cluster_id;
      identity.token = response.pairing_token;
      newly_paired = true;
    }
    saved = identity;
  }
  if (newly_paired) {
    Log(LogLevel::Info, fmt::format("paired with cluster {} as Agent {}; the server keeps this agent's address "
                                    "and {} is kept here",
                                    Short(saved.cluster_id, 8), response.agent_id, target.Str()));
  }
  if (!settings.ephemeral) SaveIdentity(identity_path, saved, Server());
  {
    std::lock_guard state(state_mutex);
    // The lower bound keeps an interval of 0 from turning the heartbeat loop into a stream of
    // requests.
    heartbeat_interval_ms = std::max<std::int64_t>(response.heartbeat_interval_ms, 50);
    offered_update = response.update;
  }
  Log(LogLevel::Info, fmt::format("connected to {}, instance {}, heartbeat {} ms", target.Str(),
                                  Short(instance_id, 8), response.heartbeat_interval_ms));
}


// Returns true only when the address changed, which tells callers to try at once; finding the same
// server again returns false, so they still pause. Both the work loop and the heartbeat come here,
// and discovery_mutex keeps them from searching at the same time: the second waits and is then
// usually turned away by the time limit.
bool Worker::Impl::TryDiscover() {
  std::lock_guard discovery(discovery_mutex);
  std::string key;
  std::string token;
  {
    std::lock_guard state(state_mutex);
    key = !identity.cluster.empty() ? identity.cluster : identity.cluster_id;
    // Token() would take state_mutex a second time, so its choice is repeated here under the lock
    // already held.
    token = identity.token.empty() ? settings.cluster_token : identity.token;
  }
  const net::Endpoint current = Server();
  // With no address, the discover setting alone decides. With one, knowing the cluster's name or
  // id is enough to look for a server that has moved.
  const bool allowed = current.host.empty() ? settings.discover : (settings.discover || !key.empty());
  if (!allowed) return false;
  const SteadyTime now = Now();
  if (last_discovery != SteadyTime{} && now - last_discovery < std::chrono::milliseconds(discovery_backoff_ms)) {
    return false;
  }
  // Doubled before the search, so that a failure needs no extra step: from 2000 ms, failed
  // searches are followed by limits of 4, 8, 16 and then 30 s. A server found sets it back to
  // 2000.
  discovery_backoff_ms = std::min<std::int64_t>(discovery_backoff_ms * 2, kMaxBackoffMs);
  last_discovery = now;
  // Only an answer whose MAC verifies with this worker's token is taken
  // (without a token, only a server in pairing mode answers).
  const std::optional<net::Endpoint> found =
      DiscoverServer(key, settings.discovery_port, 2000, settings.discovery_addresses, token);
  if (!found) {
    Log(LogLevel::Debug, key.empty() ? std::string("no server answered the discovery query")
                                     : "no server answered the discovery query for cluster " + Short(key, 8));
    return false;
  }
  bool same = false;
  {
    std::lock_guard lock_server(server_mutex);
    same = server.Str() == found->Str();
    server = *found;
  }
  discovery_backoff_ms = 2000;
  if (same) return false;
  Log(LogLevel::Info, "found the server at " + found->Str() + " by discovery");
  wake.store(true);
  return true;
}

// ---------------------------------------------------------------- Work loop

int Worker::Impl::Loop() {
  SteadyTime idle_since = std::chrono::steady_clock::now();
  std::string last_reason;
  std::int64_t backoff_ms = 1000;
  std::int64_t jobs_done = 0;
  for (;;) {
    if (StopSet()) return kWorkerStopFlag;
    // A max_jobs below 1 sets no limit.
    if (InterruptCount() >= 1 || draining.load() || (settings.max_jobs >= 1 && jobs_done >= settings.max_jobs)) {
      return kWorkerStopped;
    }
    ApplyPendingMove();
    if (register_again.load()) {
      if (const std::optional<int> code = Register()) return *code;
    }
    if (const std::optional<int> code = CheckInternet()) return *code;
    if (const std::optional<int> code = FetchOfferedUpdate()) return *code;
    const net::Endpoint target = Server();
    // After a delivery gave up, its kept result goes before the next work
    // request, which would end its attempt.
    if (resubmit_before_asking.load()) {
      if (!ResubmitPending()) {
        WarnTransport("cannot reach " + target.Str() + " to deliver what this worker kept");
        PauseIdle(backoff_ms);
        backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
        continue;
      }
      resubmit_before_asking.store(false);
    }
    const WorkRequest request{owner.agent_id_.load(), instance_id, Threads()};
    const net::HttpResult answer =
        Call(target, "POST", "/v1/jobs/acquire", ToJson(request), "application/json", 30000, true);
    if (!answer.ok) {
      WarnTransport("cannot ask " + target.Str() + " for work");
      if (TryDiscover()) {
        // The newly found server has not yet been told of this instance, so the next round
        // registers before asking for work.
        register_again.store(true);
      } else {
        PauseIdle(backoff_ms);
        backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
      }
      continue;
    }
    // The server does not know this instance or no longer accepts it. Registering again is the
    // cure, so there is no pause.
    if (answer.status == 404 || answer.status == 409) {
      register_again.store(true);
      backoff_ms = 1000;
      continue;
    }
    std::string error;
    std::optional<WorkAssignment> work;
    if (answer.status == 200) work = WorkAssignmentFromJson(answer.body, error);
    if (!work) {
      const std::string why = answer.status == 200 && !error.empty() ? error : answer.body;
      Log(LogLevel::Error, fmt::format("unreadable answer to a work request ({}): {}", answer.status, why));
      PauseIdle(5000);
      backoff_ms = 1000;
      continue;
    }
    backoff_ms = 1000;
    if (work->type == "job") {
      // Forgotten so that the same reason for having no work is logged again after a job.
      last_reason.clear();
      // False ends the worker with the stop flag's code; otherwise the job counts towards max_jobs
      // and the idle time starts anew.
      if (!RunJob(*work)) return kWorkerStopFlag;
      ++jobs_done;
      idle_since = std::chrono::steady_clock::now();
    } else if (work->type == "draining") {
      Log(LogLevel::Info, "the server is draining this agent; stopping");
      return kWorkerStopped;
    } else if (work->type == "update_required") {
      return UpdateRequired(*work);
    } else if (const std::optional<int> code = WaitForWork(*work, last_reason, idle_since)) {
      return *code;
    }
  }
}
std::optional<int> Worker::Impl::FetchOfferedUpdate() {
  std::optional<UpdateManifest> offer;
  {
    std::lock_guard state(state_mutex);
    // Copied out so that a download does not hold state_mutex, which the heartbeat needs to send
    // its beats.
    offer = offered_update;
  }
  if (!offer || !settings.auto_update) return std::nullopt;
  return FetchUpdate(*offer);
}

int Worker::Impl::UpdateRequired(const WorkAssignment& work) {
  Log(LogLevel::Error, "the server requires an update: " + work.reason);
  if (settings.auto_update && work.update) {
    // If the update yields no exit code, the worker still stops, with the code that says an update
    // is required.
    if (const std::optional<int> code = FetchUpdate(*work.update)) return *code;
  }
  return kWorkerUpdateRequired;
}

std::optional<int> Worker::Impl::WaitForWork(const WorkAssignment& work, std::string& last_reason,
                                             SteadyTime idle_since) {
  // The same reason may come with every answer, so only a change of it is logged.
  if (work.reason != last_reason) {
    last_reason = work.reason;
    if (!work.reason.empty()) Log(LogLevel::Info, "no job for this agent: " + work.reason);
  }
  const auto idle_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - idle_since).count();
  // A negative limit switches this off, and 0 stops the worker at the first answer without a job.
  if (settings.exit_when_idle_ms >= 0 && idle_ms >= settings.exit_when_idle_ms) {
    Log(LogLevel::Info, fmt::format("idle for {} s; stopping", idle_ms / 1000));
    return kWorkerStopped;
  }
  PauseIdle(std::max<std::int64_t>(work.retry_after_ms, 50));
  return std::nullopt;
}


// ---------------------------------------------------------------- Heartbeat

void Worker::Impl::HeartbeatLoop() {
  std::unique_lock state(state_mutex);
  if (stopping) return;
  // While the server does not answer, it is asked every second at least,
  // so that a worker waiting for it learns of its return within about one.
  bool unanswered = false;
  for (;;) {
    // With an interval of 15000 ms, the wait drops to 1000 while the server is silent; an interval
    // of 500 stays 500.
    const std::int64_t wait_ms = unanswered ? std::min<std::int64_t>(heartbeat_interval_ms, kAwayHeartbeatMs)
                                            : heartbeat_interval_ms;
    // No condition is passed: a wake or a take may end the wait early, and then a beat simply goes
    // out sooner.
    state_changed.wait_for(state, std::chrono::milliseconds(wait_ms));
    if (stopping || StopSet()) return;
    Heartbeat beat;
    beat.agent_id = owner.agent_id_.load();
    beat.instance_id = instance_id;
    beat.state = draining.load() ? AgentState::Draining : agent_state;
    if (job_running) {
      beat.job_id = job_id;
      beat.attempt = job_attempt;
      beat.lease_token = job_lease_token;
    }
    beat.progress_permille = job_permille;
    beat.detail = job_detail;
    beat.report = job_log_line;
    // Released before the request, because Call and Obey lock the same mutex again and the answer
    // may take up to 10 s.
    state.unlock();
    std::int64_t first = 0;
    std::int64_t count = 0;
    {
      std::lock_guard log(log_mutex);
      const std::int64_t oldest = lines_logged - static_cast<std::int64_t>(recent_lines.size());
      first = std::max(lines_sent, oldest);
      count = std::min(lines_logged - first, kLinesPerHeartbeat);
      for (std::int64_t i = 0; i < count; ++i) {
        beat.log_lines.push_back(recent_lines[static_cast<std::size_t>(first - oldest + i)]);
      }
    }
    const net::HttpResult answer =
        Call(Server(), "POST", "/v1/agent/heartbeat", ToJson(beat), "application/json", 10000, true);
    // Ends a pause of the work loop, so a kept result or a request for work need not wait out a
    // backoff of up to 30 s.
    if (answer.ok && unanswered) server_back.store(true);
    unanswered = !answer.ok;
    if (answer.ok) {
      if (answer.status == 200) {
        {
          std::lock_guard log(log_mutex);
          // Moved on only after a 200. When an answer is lost, the same lines go out again, so the
          // server may receive them twice.
          lines_sent = std::max(lines_sent, first + count);
        }
        std::string error;
        if (const std::optional<HeartbeatResponse> response = HeartbeatResponseFromJson(answer.body, error)) {
          Obey(*response);
        }
      } else if (answer.status == 404 || answer.status == 409) {
        Log(LogLevel::Warning, "the server no longer knows this instance (" + answer.body +
                                   "); registering again after the current job");
        register_again.store(true);
      }
    } else {
      WarnTransport("heartbeat did not reach the server");
      // Searching from here too lets a worker busy with a long job find a server that has moved.
      static_cast<void>(TryDiscover());
    }
    state.lock();
    if (stopping) return;
  }
}

// Carries out the commands of a heartbeat's answer by setting flags that the work loop and the
// running job read. Each exchange logs a command only when it changes the flag, since the server
// may repeat it with every beat.
void Worker::Impl::Obey(const HeartbeatResponse& answer) {
  for (const std::string& command : answer.commands) {
    if (command == "drain") {
      if (!draining.exchange(true)) Log(LogLevel::Info, "draining: the current job is finished, then no more are taken");
    } else if (command == "check_update") {
      check_internet_now.store(true);
      const char* how = !settings.auto_update
                            ? "this agent runs without its supervisor (--auto-update), so it cannot replace itself"
                        : settings.internet_updater ? "asking the release feed now"
                                                    : "only a program the server offers can be taken";
      Log(LogLevel::Info, std::string("the server asked for an update: ") + how);
    } else if (command == "finish_job" || command == "cancel_job") {
      bool matches = false;
      {
        std::lock_guard state(state_mutex);
        // Job and attempt must both match. A late command for attempt 1 is thus ignored while
        // attempt 2 of the same job is running.
        matches = job_running && job_id == answer.cancel_job_id && job_attempt == answer.cancel_attempt;
      }
      if (!matches) continue;
      if (command == "finish_job") {
        if (!finish_job.exchange(true)) {
          Log(LogLevel::Info, fmt::format("the server asked Job {} to finish with what it has", answer.cancel_job_id));
        }
      } else if (!cancel_job.exchange(true)) {
        Log(LogLevel::Info, fmt::format("the server withdrew Job {}; stopping it", answer.cancel_job_id));
      }
    }
  }
  std::lock_guard state(state_mutex);
  // Replaced by each answer, so an answer without an offer withdraws the earlier one.
  offered_update = answer.update;
}

void Worker::Impl::TakeTo(const net::Endpoint& target, const std::string& cluster) {
  {
    std::lock_guard state(state_mutex);
    // The move is stored before the wake flag is set, so whoever is woken by the flag already
    // finds it. A second take before the move replaces the first.
    pending_move = std::make_pair(target, cluster);
  }
  Log(LogLevel::Info, "taken by " + target.Str() + (cluster.empty() ? std::string() : " (cluster " + cluster + ")") +
                          "; moving when the current job is delivered");
  wake.store(true);
  state_changed.notify_all();
}

// ---------------------------------------------------------------- Local API

net::HttpResponse Worker::Impl::HandleLocal(const net::HttpRequest& request) {
  const bool get = request.method == "GET";
  if (get && request.path == "/v1/agent/hello") {
    AgentHello hello;
    hello.version = std::string(ClientVersion());
    {
      std::lock_guard state(state_mutex);
      hello.machine_id = identity.machine_id;
      hello.agent_id = identity.agent_id;
      hello.cluster_id = identity.cluster_id;
    }
    hello.name = settings.name;
    hello.hostname = net::HostName();
    hello.platform = net::PlatformName();
    return JsonAnswer(200, ToJson(hello));
  }
  if (get && request.path == "/v1/agent/capabilities") {
    // Held across the whole call because Registration reads the identity and the report without
    // locking.
    std::lock_guard state(state_mutex);
    return JsonAnswer(200, CapabilitiesJson(Registration().capabilities));
  }
  const bool log = get && request.path == "/v1/agent/log";
  const bool wake_call = request.method == "POST" && request.path == "/v1/agent/wake";
  if (!log && !wake_call) {
    return JsonAnswer(404, ErrorJson("NOT_FOUND",
                                     "an agent answers /v1/agent/hello, /v1/agent/capabilities and /v1/agent/wake"));
  }
  const std::string token = Token();
  if (token.empty()) {
    net::HttpResponse refusal =
        JsonAnswer(403, ErrorJson("NOT_PAIRED", "this agent is not paired; start it against --serve --pair"));
    refusal.close = true;
    return refusal;
  }
  // The signature first, then the body: nothing a peer without the token
  // sends is parsed.
  const std::string path_and_query = request.query.empty() ? request.path : request.path + "?" + request.query;
  const RequestCheck check = CheckRequest(token, request.method, path_and_query, request.body,
                                          HeaderOf(request.headers, "x-quorvel-auth"), WallClockMs(), *nonces);
  if (check.clock_stepped_back_ms > 0) Log(LogLevel::Warning, ClockSetBackText(check.clock_stepped_back_ms));
  std::string machine_id;
  {
    std::lock_guard state(state_mutex);
    machine_id = identity.machine_id;
  }
  net::HttpResponse response;
  if (!check.accepted) {
    response = JsonAnswer(check.status, ErrorJson(check.code, check.detail));
    // Without a nonce to answer to, the reply cannot be signed, and the connection is closed after
    // it.
    response.close = !check.reply_nonce;
  } else if (ForAnotherMachine(request.query, machine_id)) {
    // The signature is good but the query names another machine, as when an address now belongs to
    // a different agent.
    response = JsonAnswer(kUnauthenticatedStatus, ErrorJson(kUnauthenticatedCode, kOtherMachineDetail));
  } else if (log) {
    std::vector<std::string> lines;
    {
      std::lock_guard lock_log(log_mutex);
      // Copied under the lock, so the JSON is built without blocking threads that want to log.
      lines.assign(recent_lines.begin(), recent_lines.end());
    }
    response = JsonAnswer(200, json::ObjectWriter().Texts("lines", lines).Str());
  } else {
    response = Wake(request);
  }
  response.proven = check.accepted;
  // Comes last because the signature covers the status and the body: changing either after this
  // point makes the caller reject the answer.
  if (check.reply_nonce) {
    response.headers.emplace_back(std::string(kReplyHeaderName),
                                  ReplyHeader(token, *check.reply_nonce, response.status, response.body));
  }
  return response;
}

// Points the worker at the server that called and returns at once; the registration itself happens
// later in the work loop. An explicit server_address wins, otherwise the caller's host is combined
// with server_port.
net::HttpResponse Worker::Impl::Wake(const net::HttpRequest& request) {
  if (request.body.size() > kMaxLocalBodyBytes) {
    return JsonAnswer(413, ErrorJson("PAYLOAD_TOO_LARGE", "a wake is at most 64 KiB"));
  }
  std::string error;
  const std::optional<WakeRequest> wake_request = WakeRequestFromJson(request.body, error);
  if (!wake_request) return JsonAnswer(400, ErrorJson("MALFORMED_MESSAGE", error));
  std::optional<net::Endpoint> target;
  if (!wake_request->server_address.empty()) {
    target = net::ParseEndpoint(wake_request->server_address, "");
  } else {
    // The last colon separates the port, so colons inside an IPv6 host stay. A peer ending in
    // :51234 with a server_port of 7000 gives the same host with port 7000.
    const std::size_t colon = request.peer.rfind(':');
    const std::string host = colon == std::string::npos ? request.peer : request.peer.substr(0, colon);
    if (!host.empty() && wake_request->server_port != 0) target = net::Endpoint{host, wake_request->server_port};
  }
  if (!target || target->host.empty() || target->port == 0) {
    return JsonAnswer(400, ErrorJson("BAD_ENDPOINT", "server_address must be HOST:PORT, or server_port given"));
  }
  bool same = false;
  {
    std::lock_guard lock_server(server_mutex);
    same = server.Str() == target->Str();
    // The address is set before register_again, so a work loop that sees the flag registers at the
    // new server. Even an unchanged address leads to a new registration.
    server = *target;
  }
  Log(LogLevel::Info, "woken by " + request.peer + "; registering " + (same ? "again at " : "at ") + target->Str());
  register_again.store(true);
  wake.store(true);
  state_changed.notify_all();
  return JsonAnswer(200, json::ObjectWriter().Flag("ready", true).Integer("agent_id", owner.agent_id_.load()).Str());
}

// The fields read under the lock come from one moment; the rest is fixed, atomic or fetched
// through its own lock. Draining hides whether a job is running, but job_id still tells.
LanAgent Worker::Impl::Describe() {
  LanAgent agent;
  {
    std::lock_guard state(state_mutex);
    agent.machine_id = identity.machine_id;
    agent.cluster = identity.cluster;
    agent.state = std::string(AgentStateName(draining.load() ? AgentState::Draining : agent_state));
    if (job_running) agent.job_id = job_id;
    agent.permille = job_permille;
    agent.detail = job_detail;
  }
  agent.agent_id = owner.agent_id_.load();
  agent.name = settings.name;
  agent.hostname = net::HostName();
  agent.platform = net::PlatformName();
  agent.version = std::string(ClientVersion());
  agent.server = Server().Str();
  agent.threads = Threads();
  return agent;
}

}  // namespace router::cluster
