#pragma once

// The cluster server of one cluster: its agents, jobs and their attempts,
// searches and pairing file, in memory behind one lock, every change saved
// through a store. This is the core the operations build on: construction
// with the restore of what the store kept, the cluster token, the lookups,
// and the one way a change reaches memory (computed on copies, saved, then
// applied).
//
// The server starts no thread. Its host calls it from the HTTP server's
// connection threads and from its own tick thread; the log function it is
// given is called with the lock held and must not call back into it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cluster/lan/pairing_probe.h"
#include "cluster/pairing/pairing_file.h"
#include "cluster/protocol/agent_messages.h"
#include "cluster/protocol/job_messages.h"
#include "cluster/server/agent_log_file.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/server/client_packages.h"
#include "cluster/server/cluster_store.h"
#include "cluster/server/job_choice.h"
#include "cluster/server/server_records.h"
#include "net/http_message.h"
#include "net/http_server.h"

namespace router::cluster {

// The client versions the server asks of its agents.
struct ClientVersions {
  std::string minimum_client_version;
  std::string preferred_client_version;
  std::vector<std::int64_t> supported_protocol_versions;
};

// An operation's work before it reaches memory: the records it changes, as
// copies, the log lines that tell of the change, and the changes of
// in-memory state that no store keeps. All of it is put into effect only
// once the records are saved; a failed save drops the lot.
struct PendingChange {
  StoreChange change;
  std::vector<std::string> lines;
  std::vector<std::function<void()>> then;  // run in order once saved

  void Note(std::string line) { lines.push_back(std::move(line)); }
};

class ClusterServer {
 public:
  using LogFunction = std::function<void(const std::string& line)>;

  // Restores what the store holds (a null store: nothing, and nothing is
  // ever saved) and loads or makes the pairing file. An empty log function
  // drops the lines. A failure of the store's Load leaves as its exception.
  ClusterServer(ServerSettings settings, ClusterStore* store, LogFunction log);
  ~ClusterServer();
  ClusterServer(const ClusterServer&) = delete;
  ClusterServer& operator=(const ClusterServer&) = delete;

  void SetListenPort(std::uint16_t port);
  // The pairing file's cluster id; empty without a pairing file.
  [[nodiscard]] std::string ClusterId() const;
  // The token every request to this server is signed with: the one its
  // owner handed over, else the pairing file's; empty when it has neither.
  [[nodiscard]] std::string ClusterToken() const;
  // A copy of the first agent with that id.
  [[nodiscard]] std::optional<AgentRecord> Agent(std::int64_t agent_id) const;

  // Hands the line to the log function. Takes no lock: a line logged while
  // the calling thread holds the server's lock waits until it lets go
  // (lines keep their order), so that slow log output never holds up
  // every other request.
  void Log(const std::string& line) const;

  // The search record text, as the store keeps it. Takes no lock.
  [[nodiscard]] std::string SearchJson(const SearchRecord& search) const;

  // --- Agents: registration, heartbeats and the operator's controls. Each
  // takes the lock for its whole run. A change the store did not save is
  // refused with 500 "INTERNAL" and leaves memory as it was.

  // `peer_address` is the request's peer host, without port.
  [[nodiscard]] Answer<RegisterResponse> Register(const RegisterRequest& request, std::int64_t now,
                                                  std::string_view peer_address);
  // `peer_address` may be empty (progress reports).
  [[nodiscard]] Answer<HeartbeatResponse> Beat(const Heartbeat& heartbeat, std::int64_t now,
                                               std::string_view peer_address);
  // A heartbeat of a busy agent made from the report; a report for a job
  // the agent does not hold is answered "cancel_job", not refused.
  [[nodiscard]] Answer<HeartbeatResponse> Progress(const JobProgress& report, std::int64_t now);
  // False: no agent has that id. `drain` false resumes.
  [[nodiscard]] Answer<bool> Drain(std::int64_t agent_id, bool drain, std::int64_t now);
  // False: no agent has that id.
  [[nodiscard]] Answer<bool> SetTakesJobs(std::int64_t agent_id, bool takes);
  // Refused 409 "AGENT_ONLINE" for a live agent, 404 "UNKNOWN_AGENT" for an
  // id neither the agent table nor the pairing file knows.
  [[nodiscard]] Answer<bool> Forget(std::int64_t agent_id, std::int64_t now);
  // False: no agent has that id. The request lives in memory only.
  [[nodiscard]] bool RequestUpdate(std::int64_t agent_id);

  // --- Jobs: submission and assignment.

  // The new job's id, answered only once the job is saved.
  [[nodiscard]] Answer<std::int64_t> Submit(const SubmitRequest& request, std::int64_t now);
  // A primary attempt of a queued job, a backup attempt of a stalled or slow
  // one, or the reason why there is nothing.
  [[nodiscard]] Answer<WorkAssignment> Acquire(const WorkRequest& request, std::int64_t now);
  // Why the agent cannot run the job; empty when it can. Reads only its
  // arguments.
  [[nodiscard]] static std::string WhyCannotRun(const AgentRecord& agent, const JobRecord& job);
  [[nodiscard]] static bool CanRun(const AgentRecord& agent, const JobRecord& job);
  // Queued jobs no connected agent can run, ascending.
  [[nodiscard]] std::vector<std::int64_t> UnassignableJobs() const;

  // --- Results, failures and the periodic step.

  // The first result of an attempt completes a queued or running job, or
  // one that failed only because its leases ran out. 404 "UNKNOWN_JOB";
  // 409 "NOT_YOUR_ATTEMPT" when the attempt was not leased to the agent or
  // the lease token is not the attempt's.
  [[nodiscard]] Answer<Acknowledgement> Complete(const JobResult& result, std::int64_t now);
  [[nodiscard]] Answer<Acknowledgement> Fail(const JobFailure& failure, std::int64_t now);
  // Renews leases after a restart, expires leases, stops searches over
  // budget and marks silent agents offline. Nothing escapes it: an
  // exception is logged and the next tick tries again.
  void Tick(std::int64_t now);

  // --- Cancelling and finishing jobs.

  // False: unknown, or already completed, failed or cancelled.
  [[nodiscard]] Answer<bool> Cancel(std::int64_t job_id, std::int64_t now);
  // True when a running job was asked to finish with what it has (or a
  // queued one was cancelled); false for an unknown or ended job.
  [[nodiscard]] Answer<bool> FinishJob(std::int64_t job_id, std::int64_t now);

  // --- Client packages (no lock: they read only the settings).
  [[nodiscard]] ClientVersions Versions() const;
  [[nodiscard]] std::optional<UpdateManifest> ManifestFor(std::string_view platform) const;
  [[nodiscard]] std::optional<UpdateManifest> UpdateFor(std::string_view version, std::string_view platform) const;

  // --- The HTTP API, blobs, client packages, status views, searches and
  // pairing (server_api.cpp, server_blobs.cpp, server_status.cpp,
  // server_searches.cpp, server_pairing.cpp).

  // The one HTTP entry point: checks the request's signature, picks the
  // route under /v1, calls its operation and signs the answer. Called from
  // many threads at once; takes the lock only through the operations.
  [[nodiscard]] net::HttpResponse Handle(const net::HttpRequest& request, std::int64_t now_ms);
  // What one route's handler is given (server_api.cpp).
  struct ApiCall;
  // What may be read of a request's body before Handle sees it (the HTTP
  // server's head check): nothing of a request that is not signed but an
  // enrolment, 64 KiB of that, a message's 32 MiB and a blob's 256 MiB. A
  // head that names its body's digest is checked whole here, its nonce
  // taken, and its body read as a proven peer's (Handle then checks only
  // that the body has that digest). Without `now_ms`, at WallClockMs.
  [[nodiscard]] net::HeadVerdict CheckHead(const net::HttpRequest& head, std::int64_t now_ms);
  [[nodiscard]] net::HeadVerdict CheckHead(const net::HttpRequest& head);

  // Stores the bytes under their SHA-256 once and answers the digest; 507
  // "BLOB_STORE_FULL" when they would take the blobs past the quota, 500
  // "INTERNAL" when the file could not be written whole. Hashing, writing
  // and reading back happen without the lock; `now_ms` dates the upload,
  // from which the blob's retention counts.
  [[nodiscard]] Answer<std::string> PutBlob(std::string_view bytes, std::int64_t now_ms);
  // The bytes of a blob, or nothing when there is none of that address.
  [[nodiscard]] std::optional<std::string> GetBlob(std::string_view sha256) const;
  // The package file whose file name is exactly `file_name`. Takes no lock.
  [[nodiscard]] PackageFileRead PackageFile(std::string_view file_name) const;

  // The status document for the time given.
  [[nodiscard]] std::string StatusJson(std::int64_t now_ms) const;
  [[nodiscard]] std::optional<JobRecord> Job(std::int64_t job_id) const;
  // The job as a client reads it by its id: the first such read of a
  // completed job, its result with it, is the fetch that the shorter
  // retention of its payload and result counts from. Never refused for a
  // store that cannot write: the mark is saved by the next tick.
  [[nodiscard]] Answer<JobRecord> FetchJob(std::int64_t job_id, std::int64_t now_ms);
  [[nodiscard]] std::vector<AgentRecord> Agents() const;
  [[nodiscard]] std::vector<AttemptRecord> Attempts(std::int64_t job_id) const;

  // Queues the first round of a new search and answers its id; 400
  // "BAD_SEARCH" for counts out of range.
  [[nodiscard]] Answer<std::int64_t> SubmitSearch(const SearchSettings& search, std::int64_t now_ms);
  // Asks a running search to stop ("stopped"); 409 "NOT_STOPPABLE" when
  // none runs by that id.
  [[nodiscard]] Answer<bool> StopSearch(std::int64_t search_id, std::int64_t now_ms);
  [[nodiscard]] std::optional<SearchRecord> Search(std::int64_t search_id) const;
  // The budget is at least 1 ms and spent.
  [[nodiscard]] static bool OverBudget(const SearchRecord& search, std::int64_t now_ms);

  [[nodiscard]] std::vector<PairedAgent> PairedAgents() const;
  // Paired agents with a port whose machine has no record here, or whose
  // first record is offline.
  [[nodiscard]] std::vector<PairedAgent> UnreachedPairedAgents() const;
  // Probes paired agents one by one without holding the lock during the
  // exchanges; one report per agent probed. `stop` is read between agents.
  [[nodiscard]] std::vector<ProbeReport> ProbePairedAgents(std::int32_t timeout_ms, bool only_unreached,
                                                           const std::atomic<bool>* stop);
  // The cluster names discovery is answered for: the configured one, then
  // the pairing file's cluster id.
  [[nodiscard]] std::vector<std::string> DiscoveryClusters() const;
  // The first of DiscoveryClusters, or empty.
  [[nodiscard]] std::string TakerCluster() const;

 private:
  friend class ClusterServerInspector;  // the tests' view of the members

  // The one lock, held for a scope; once it is let go, the lines logged
  // meanwhile go to the log function.
  class Held {
   public:
    explicit Held(const ClusterServer& server);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    const ClusterServer& server_;
  };
  // Hands the lines waiting for the lock to be let go to the log function.
  void FlushLog() const;

  // --- Everything below expects the lock held and never takes it.

  [[nodiscard]] AgentRecord* FindAgent(std::int64_t agent_id);
  [[nodiscard]] AgentRecord* FindMachine(std::string_view machine_id);
  [[nodiscard]] JobRecord* FindJob(std::int64_t job_id);
  [[nodiscard]] AttemptRecord* FindAttempt(std::int64_t job_id, std::int64_t attempt);
  [[nodiscard]] SearchRecord* FindSearch(std::int64_t search_id);

  // The record as the change will leave it: the change's copy, made from
  // memory the first time it is asked for. Null when there is no such
  // record. Edits go to the copy; memory changes only in Commit.
  [[nodiscard]] AgentRecord* ChangeAgent(StoreChange& change, std::int64_t agent_id);
  [[nodiscard]] JobRecord* ChangeJob(StoreChange& change, std::int64_t job_id);
  [[nodiscard]] AttemptRecord* ChangeAttempt(StoreChange& change, std::int64_t job_id, std::int64_t attempt);
  [[nodiscard]] SearchRecord* ChangeSearch(StoreChange& change, std::int64_t search_id);

  // Saves the change in one transaction, then puts it into memory: each
  // record replaces the one of its key or is added (agents and attempts at
  // the end of their lists), removed agents leave. A failed save is logged
  // and returned, and memory stays exactly as it was.
  [[nodiscard]] StoreOutcome Commit(const StoreChange& change);
  // Whether the change only tells when agents were heard from and what they
  // say they do, which the store does not need to keep.
  [[nodiscard]] bool OnlyPresence(const StoreChange& change);
  // Lists in the change's job_texts_kept the jobs whose payload and result
  // are those memory (and so the store) holds.
  void MarkKeptTexts(StoreChange& change);
  // One record as a change of its own.
  [[nodiscard]] StoreOutcome Save(const AgentRecord& agent);
  [[nodiscard]] StoreOutcome Save(const JobRecord& job);
  [[nodiscard]] StoreOutcome Save(const AttemptRecord& attempt);
  [[nodiscard]] StoreOutcome Save(const SearchRecord& search);

  // Frees the agent from the job in the change: when the agent holds
  // exactly that job, its job is cleared, attempt and progress go to 0 and
  // busy becomes idle (any other state stays). Otherwise nothing.
  void ReleaseAgent(StoreChange& change, std::int64_t agent_id, std::int64_t job_id);
  // The highest attempt number the job has used: its current attempt, its
  // backup attempt and every recorded attempt of it.
  [[nodiscard]] std::int64_t LastAttemptNumber(const JobRecord& job) const;
  // Every attempt the job may have has been started, backups included.
  [[nodiscard]] bool AttemptsSpent(const JobRecord& job) const;

  // Writes the pairing file after a change to it; a failure is logged and
  // the pairing in memory is used all the same.
  void SavePairing();

  // Saves the pending change, then applies it: records into memory, the
  // in-memory steps in order, the log lines, and the id counters raised
  // above every new job and agent. A failed save is the 500 refusal and
  // nothing of the change takes effect.
  [[nodiscard]] std::optional<Refusal> Apply(PendingChange& pending);
  // A record as the pending change leaves it: its copy there, else memory.
  [[nodiscard]] const JobRecord* ViewJob(PendingChange& pending, std::int64_t job_id);
  [[nodiscard]] const AgentRecord* ViewAgent(PendingChange& pending, std::int64_t agent_id);
  [[nodiscard]] const AttemptRecord* ViewAttempt(PendingChange& pending, std::int64_t job_id, std::int64_t attempt);
  // The id of a job the pending change adds: above every id in memory and
  // in the change. Likewise for agents.
  [[nodiscard]] std::int64_t NewJobId(const PendingChange& pending) const;
  [[nodiscard]] std::int64_t NewAgentId(const PendingChange& pending) const;

  // Indexes beside the tables, so that a work request, a delivery and the
  // tick look at the jobs and attempts they concern instead of walking
  // every job and attempt the server ever had. Kept by Commit and Restore.
  void IndexJob(const JobRecord& job);
  void IndexAttempt(std::size_t position);
  void RebuildIndexes();
  // The ids of the indexed jobs together with those the pending change
  // holds, ascending: what a walk must look at, each through ViewJob.
  [[nodiscard]] std::vector<std::int64_t> WithPending(const std::set<std::int64_t>& indexed,
                                                      const PendingChange& pending) const;

  // The server's running time now, on the lease clock of its settings: a
  // gap longer than pause_after_ms since the moment it last ran counts only
  // that much (and is logged once). The caller's `now` without a lease
  // clock. Every operation that judges or sets leases or offline marks
  // reads it once, first.
  [[nodiscard]] std::int64_t RunningMs(std::int64_t now);
  // When the server last heard from the agent, on running time; for an
  // agent restored from the store, its last-seen time taken back from now.
  [[nodiscard]] static std::int64_t HeardAt(const AgentRecord& agent, std::int64_t now, std::int64_t running);
  // Since when the agent has been silent, for its offline mark: when it was
  // last heard, or for a restored agent not heard since, the server's
  // first running moment.
  [[nodiscard]] std::int64_t SilentSince(const AgentRecord& agent, std::int64_t running) const;
  // Not offline, and heard from within offline_after_ms.
  [[nodiscard]] bool Live(const AgentRecord& agent, std::int64_t now, std::int64_t running) const;

  // Whose record a registration refreshes: the known record of its machine
  // (a restart ends the old instance's attempt), or a new one, with a new
  // machine id when the known record is live elsewhere or held by a second
  // live process of the same identity. `agent_id` 0: a new record.
  struct SettledIdentity {
    std::string machine_id;
    bool reassigned = false;
    std::int64_t agent_id = 0;
  };
  [[nodiscard]] SettledIdentity SettleIdentity(PendingChange& pending, const RegisterRequest& request,
                                               std::int64_t now, std::int64_t running);
  // The steps of Register: the pairing and protocol rules, the record the
  // registration lands on (the settled one, or a new one), what it takes
  // from the request, the answer, and the pairing entry kept up to date
  // (an enrolled agent's answer carries the token).
  [[nodiscard]] std::optional<Refusal> RefuseRegistration(const RegisterRequest& request,
                                                          std::string_view peer_address);
  [[nodiscard]] AgentRecord& RegisteredRecord(PendingChange& pending, const RegisterRequest& request,
                                              const SettledIdentity& identity, std::int64_t now);
  void TakeRegistration(PendingChange& pending, AgentRecord& record, const RegisterRequest& request,
                        std::string_view peer_address, std::int64_t now, std::int64_t running);
  [[nodiscard]] RegisterResponse RegistrationAnswer(const RegisterRequest& request, const SettledIdentity& identity,
                                                    std::int64_t agent_id) const;
  void KeepPaired(RegisterResponse& response, const RegisterRequest& request, const AgentRecord& registered,
                  std::string_view peer_address, std::int64_t now);
  // True when the entry changed (and the pairing file is to be saved).
  [[nodiscard]] bool UpdatePairedEntry(PairedAgent& entry, const RegisterRequest& request, std::int64_t agent_id,
                                       std::string_view peer_address, const std::string& address_text);
  // The agent holds a running attempt it has not named since it was handed
  // out.
  [[nodiscard]] bool HoldsUnheardAttempt(const AgentRecord& agent);
  // A heartbeat that names a job: the lease it holds of it (none: the
  // agent is told to cancel it), renewed with the job's progress.
  enum class LeaseMatch { None, Backup, Primary, Restored };
  [[nodiscard]] LeaseMatch MatchLease(PendingChange& pending, const AgentRecord& agent, const Heartbeat& heartbeat);
  void BeatOnJob(PendingChange& pending, AgentRecord& agent, const Heartbeat& heartbeat, std::int64_t now,
                 std::int64_t running, HeartbeatResponse& response);

  // No refusal when the instance holds the record (two empty texts match).
  [[nodiscard]] std::optional<Refusal> CheckInstance(const AgentRecord* record, std::string_view instance_id) const;
  // Keeps the agent's last lines and appends them to its log file.
  void KeepAgentLines(std::int64_t agent_id, const std::vector<std::string>& lines);
  // The agent's benchmark score divided by its observed speed factor.
  [[nodiscard]] double EffectiveScore(const AgentRecord& agent) const;
  // The steps of a work request, each on the pending change: the attempt
  // the agent holds but never named, answered again (its last answer was
  // lost); a running attempt it holds and gives up by asking; the queued
  // job it runs next, with the number of queued jobs seen and why none
  // fits; a new attempt of a job, primary or backup.
  [[nodiscard]] std::optional<WorkAssignment> HandOutAgain(PendingChange& pending, AgentRecord& agent,
                                                           std::int64_t now, std::int64_t running);
  void LetGoOfHeldJob(PendingChange& pending, const AgentRecord& agent, std::int64_t now);
  // The steps of Acquire: an agent held off (below the minimum version,
  // or being drained), what the choice of its next job sees, and the
  // answer that it gets nothing, with the reason logged once.
  [[nodiscard]] std::optional<WorkAssignment> HoldOff(AgentRecord& agent) const;
  [[nodiscard]] SchedulingView SchedulingViewOf(PendingChange& pending, std::int64_t now);
  [[nodiscard]] WorkAssignment NoWork(PendingChange& pending, AgentRecord& agent, const JobChoice& choice);
  [[nodiscard]] WorkAssignment StartAttempt(PendingChange& pending, AgentRecord& agent, std::int64_t job_id,
                                            bool primary, const std::string& why, std::int64_t now,
                                            std::int64_t running);
  // The steps of the periodic step, on the pending change.
  void RenewLeases(PendingChange& pending, std::int64_t now, std::int64_t running);
  void ExpireLeases(PendingChange& pending, std::int64_t now, std::int64_t running);
  void StopSearchesOverBudget(PendingChange& pending, std::int64_t now);
  void MarkSilentAgentsOffline(PendingChange& pending, std::int64_t running);
  // Ephemeral agents (the window's, a host's, a road's own worker) get a
  // new record at every start: an offline one that holds no job goes, its
  // log files with it, once it has been silent for 10 minutes, and the
  // oldest go at once past 100 of them.
  void RemoveGoneEphemeralAgents(PendingChange& pending, std::int64_t running);
  // Forgets what memory keeps of an agent beside its record: its lines,
  // log file, speed, remembered instances and the like.
  void DropAgentState(std::int64_t agent_id);
  // Learns the agent's speed on the job's class from a runtime.
  void ObserveRuntime(const AgentRecord& agent, const JobRecord& job, std::int64_t runtime_ms);

  // Ending attempts and cancelling jobs, on the pending change. `job` is
  // the change's copy (ChangeJob); these steps call each other (a
  // cancelled running child ends its own attempt and cancels its own
  // children).
  [[nodiscard]] bool CancelLocked(PendingChange& pending, std::int64_t job_id, std::string_view reason, std::int64_t now);
  void CancelChildren(PendingChange& pending, std::int64_t parent_job_id, std::int64_t parent_attempt, std::int64_t now);
  void EndAttempt(PendingChange& pending, JobRecord& job, std::string_view outcome, std::string_view detail,
                  std::int64_t now, bool requeue);
  // EndAttempt with the job going back to the queue, told by a line before
  // the lines of what the end led to: "requeued: " and `why`, or for a job
  // that stays running on its backup or ends, "attempt N ended: " and `why`.
  void RequeueSaying(PendingChange& pending, JobRecord& job, std::string_view outcome, std::string_view detail,
                     std::int64_t now, std::string_view why);
  void DropBackup(PendingChange& pending, JobRecord& job, std::string_view outcome, std::string_view detail,
                  std::int64_t now);
  void PromoteBackup(PendingChange& pending, JobRecord& job, std::int64_t now);

  // Searches, on the pending change: a job of a search that ended hands
  // itself to its search; a stop asks a running search to finish.
  void AdvanceSearch(PendingChange& pending, const JobRecord& job, std::int64_t now);
  [[nodiscard]] bool StopSearchLocked(PendingChange& pending, std::int64_t search_id, std::string_view reason,
                                      std::int64_t now);
  // --- The HTTP routes whose work is done by the API itself; each takes
  // the lock only around its own reads and never while it waits on the
  // network.
  // The API is one table of (method, path pattern, handler), tried in its
  // order (server_api.cpp); Route finds a request's row.
  struct ApiRoute;
  [[nodiscard]] static const std::vector<ApiRoute>& ApiRoutes();
  [[nodiscard]] static std::vector<ApiRoute> JobRoutes();
  [[nodiscard]] static std::vector<ApiRoute> AgentRoutes();
  [[nodiscard]] static std::vector<ApiRoute> StoreRoutes();
  [[nodiscard]] net::HttpResponse Route(const net::HttpRequest& request, std::int64_t now_ms);
  [[nodiscard]] net::HttpResponse Enrol(const net::HttpRequest& request, std::int64_t now_ms);
  [[nodiscard]] net::HttpResponse SearchAnswer(std::string_view body, std::int64_t now_ms);
  [[nodiscard]] net::HttpResponse ProbeReportAnswer();
  [[nodiscard]] net::HttpResponse AgentLogAnswer(std::optional<std::int64_t> agent_id, std::int64_t now_ms);
  [[nodiscard]] net::HttpResponse LanAgentsAnswer();
  [[nodiscard]] net::HttpResponse LanTakeAnswer(std::string_view body);

  // --- Searches, on a held lock, beside AdvanceSearch and StopSearchLocked.

  // Makes one job of the search in the pending change, lists it in the
  // search's round and returns its id.
  std::int64_t QueueSearchJob(PendingChange& pending, SearchRecord& search, std::string_view mode,
                              std::int64_t variant, std::string_view start_copper, std::int64_t parent_job_id,
                              std::int64_t now);
  void FinishSearch(PendingChange& pending, SearchRecord& search, std::string_view reason);
  // The steps of AdvanceSearch: the frontier and the round's completed
  // boards, best first; the next round queued from the kept boards.
  [[nodiscard]] std::vector<SearchBoard> RankedBoards(PendingChange& pending, const JobRecord& ended,
                                                      const SearchRecord& search);
  void ContinueSearch(PendingChange& pending, std::int64_t search_id, const std::vector<SearchBoard>& kept,
                      std::int64_t now_ms);

  // --- Retention, on a held lock (server_retention.cpp): finished jobs
  // give up their payload and result, then their records; blobs that
  // nothing kept names are removed. At most once a minute, from the tick.
  void KeepWithinRetention(PendingChange& pending, std::int64_t now);
  // Saves the fetch marks FetchJob left in memory, as a change of their own.
  void SaveFetchMarks();
  void RemoveUnnamedBlobs(std::int64_t now);
  // The addresses the job's payload, result and requirements name, kept
  // beside it; worked out again only when its payload or result changes.
  void IndexBlobNames(const JobRecord& job, const JobRecord* before);
  void RemoveJobs(const std::vector<std::int64_t>& job_ids);
  // A stored blob's file, or its bytes in memory, goes; its bytes leave
  // the count.
  void RemoveBlob(const std::string& digest);

  // --- Construction steps, run before the server is shared.
  void LoadPairing();
  void Restore();
  // Counts what the blob folder holds and removes the temporaries an
  // interrupted write left.
  void CountBlobs();

  // Stored jobs were running when the server was built; the first tick
  // renews their leases.
  bool leases_need_renewal = false;
  // The lease clock's reading when the server last ran, and its running
  // time then; nothing before the first reading.
  std::optional<std::int64_t> lease_clock_seen;
  std::int64_t running_ms = 0;
  // The running time of the first operation after the start.
  std::optional<std::int64_t> first_running_ms;
  ServerSettings settings;
  std::optional<PairingFile> pairing;
  std::uint16_t listen_port = 0;
  std::map<std::int64_t, std::string> probe_notes;  // by agent id
  ClusterStore* store = nullptr;                    // not owned; may be null
  LogFunction log;
  mutable std::mutex mutex;                                 // the one lock of every member
  mutable std::atomic<std::thread::id> lock_holder;         // the thread in a Held scope
  mutable std::vector<std::string> held_lines;              // logged under the lock, not yet out
  mutable std::atomic<bool> lines_waiting{false};           // held_lines may hold some
  mutable std::mutex log_mutex;  // one writer of log lines at a time; never taken under `mutex`
  std::map<std::int64_t, std::string> last_no_work_reason;  // by agent id
  // Agents restored without an address: refused until they register again.
  std::set<std::int64_t> must_register_again;
  std::set<std::string> refused_unpaired;                       // machine ids, logged once
  std::map<std::int64_t, double> speed_factors;                 // by agent id
  std::map<std::string, std::vector<double>> scaled_runtimes;   // by job class
  std::map<std::string, std::vector<std::int64_t>> runtimes;    // by job class
  std::map<std::int64_t, std::deque<std::string>> agent_lines;  // by agent id
  // Each agent's log file from its first lines on, until it is forgotten
  // or removed; none holds a descriptor between its writes.
  std::map<std::int64_t, std::unique_ptr<AgentLogFile>> agent_logs;
  std::vector<AgentRecord> agents;                              // restored in id order, then as they register
  std::map<std::int64_t, JobRecord> jobs;
  // Each job's entry of the status document (its record text without
  // payload, result and report), made again whenever the job changes, so
  // that a status read copies pointers under the lock, not texts.
  std::map<std::int64_t, std::shared_ptr<const std::string>> job_status_texts;
  std::vector<AttemptRecord> attempts;  // restored in key order, then as they start
  std::set<std::int64_t> queued_jobs;   // ids of the queued jobs
  std::set<std::int64_t> running_jobs;  // ids of the running jobs
  std::map<std::int64_t, std::set<std::int64_t>> children;  // job ids by parent job id
  // Position in `attempts` of the first record of each (job, attempt).
  std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> attempt_positions;
  std::map<std::int64_t, std::int64_t> last_recorded_attempt;  // by job id
  std::map<std::int64_t, SearchRecord> searches;
  std::int64_t next_search_id = 1;
  std::map<std::string, std::string, std::less<>> memory_blobs;  // by SHA-256
  std::int64_t next_agent_id = 1;
  std::int64_t next_job_id = 1;

  // The stored blobs: size and when each was last uploaded (kept as the
  // file's modification time; 0: found at start without one, dated by the
  // first retention pass); the bytes they take, and
  // what uploads under way have reserved of the quota.
  struct StoredBlob {
    std::uint64_t size = 0;
    std::int64_t uploaded_ms = 0;
  };
  std::map<std::string, StoredBlob, std::less<>> stored_blobs;
  std::uint64_t blob_bytes = 0;
  std::uint64_t blob_bytes_reserved = 0;
  // The blob addresses each job and each running search names.
  std::map<std::int64_t, std::vector<std::string>> job_blobs;
  std::map<std::int64_t, std::vector<std::string>> search_blobs;
  std::int64_t retention_checked_ms = 0;  // the tick's last retention pass
  // Completed jobs whose first read by a client is marked in memory and not
  // yet saved; the tick saves them.
  std::set<std::int64_t> unsaved_fetches;
  // Nonces of the signed requests accepted, so that none is played again;
  // kept beside the pairing file across restarts.
  NonceCache nonces;
  // Serialises unsigned enrolments; taken before `mutex`, never after it.
  std::mutex enrolment_mutex;
  // The instances each agent record was taken over from, newest last: one
  // of them registering again while its successor is live is a second
  // process with the same identity (a copied state folder or machine
  // image), not a restart.
  std::map<std::int64_t, std::vector<std::string>> replaced_instances;
  // Enrolments answered with the token, by machine id: the instance and
  // when, so that a retry whose first answer was lost gets it again.
  std::map<std::string, std::pair<std::string, std::int64_t>, std::less<>> enrolments;
};

}  // namespace router::cluster
