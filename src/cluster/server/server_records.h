#pragma once

// What the cluster server knows, as plain records: agents, jobs, their
// attempts, multi-round searches, and the settings that tune the server;
// with the JSON record texts the store keeps them in and the job and search
// views of the HTTP API are written from.
//
// Every record text is one compact JSON object with its keys in a fixed
// order. Readers never fail on a member: a missing key, or one of another
// JSON type, takes the field's reading default; only a text that is not a
// JSON object gives no record. The records carry no locks: the server's one
// lock guards them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cluster/protocol/capabilities.h"
#include "cluster/protocol/message_conventions.h"
#include "core/json.h"

namespace router::cluster {

struct AgentRecord {
  std::int64_t agent_id = 0;
  std::string machine_id;
  std::string instance_id;  // changes when the agent program restarts
  std::string name;
  std::string hostname;
  std::string platform;
  std::string version;
  std::string cluster;
  std::string address;            // the peer address of its requests, without port
  std::uint16_t listen_port = 0;  // its own HTTP endpoint; 0 for none
  bool ephemeral = false;
  Capabilities capabilities;
  AgentState state = AgentState::Idle;
  std::int64_t registered_ms = 0;
  std::int64_t last_seen_ms = 0;
  std::optional<std::int64_t> job_id;  // the job it holds
  std::int64_t attempt = 0;
  std::int64_t progress_permille = 0;
  std::string detail;  // not stored
  bool drain_requested = false;
  bool update_requested = false;  // one-shot, not stored
  bool takes_jobs = true;
  std::string waiting;  // why it last got no work; not stored
  // When the server last heard from it, on the server's running time (see
  // ServerSettings::lease_clock); not stored, unknown for a restored agent.
  std::optional<std::int64_t> heard_ms;

  friend bool operator==(const AgentRecord&, const AgentRecord&) = default;
};

struct JobRecord {
  std::int64_t job_id = 0;
  std::string report;  // the holding agent's last report; not stored
  std::int64_t search_id = 0;
  std::int64_t round = 0;
  std::string job_type;
  std::string payload;  // JSON text; empty for none
  std::string note;
  std::int64_t parent_job_id = 0;
  std::int64_t parent_attempt = 0;
  // The key "requires" (a C++ keyword, hence the field's name).
  std::vector<std::string> requirements;
  std::int64_t min_memory_mb = 0;
  JobState state = JobState::Queued;
  // The current (primary) attempt's number, 0 before the first.
  std::int64_t attempts = 0;
  std::int64_t max_attempts = 0;
  std::optional<std::int64_t> agent_id;
  std::string instance_id;
  std::int64_t lease_expires_ms = 0;
  std::int64_t progress_permille = 0;
  std::int64_t progress_changed_ms = 0;
  std::string detail;
  std::int64_t backup_attempt = 0;  // 0 for none
  std::optional<std::int64_t> backup_agent_id;
  bool finish_requested = false;
  std::string backup_instance_id;
  std::int64_t backup_lease_expires_ms = 0;
  std::string result;  // JSON text; empty for none
  std::int64_t completed_attempt = 0;
  std::string error;
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;  // once the job ended: when it ended
  // When a client first read the completed job with its result; 0 before.
  std::int64_t fetched_ms = 0;
  // When the retention removed its payload and result; 0 while kept.
  std::int64_t trimmed_ms = 0;
  // When the current and the backup attempt's leases run out on the
  // server's running time (see ServerSettings::lease_clock); not stored,
  // unknown for a restored job until its lease is renewed.
  std::optional<std::int64_t> lease_deadline_ms;
  std::optional<std::int64_t> backup_lease_deadline_ms;

  friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

struct AttemptRecord {
  std::int64_t job_id = 0;
  std::int64_t attempt = 0;  // from 1 within the job
  std::int64_t agent_id = 0;
  std::string instance_id;
  std::int64_t started_ms = 0;
  std::int64_t ended_ms = 0;  // 0 while it runs
  std::string outcome = "running";
  std::string detail;
  // The secret that proves a delivery comes from the agent holding this
  // attempt. Kept in a store column of its own, never in the record text,
  // so that no status view or log line shows it.
  std::string lease_token;
  // Its holder has named it (a heartbeat, progress, a delivery) since it
  // was handed out; not stored, and true for a restored attempt. An
  // attempt nobody named may be one whose answer never reached its agent.
  bool heard = false;

  friend bool operator==(const AttemptRecord&, const AttemptRecord&) = default;
};

struct SearchSettings {
  std::string job_type = "route";
  std::string payload;  // JSON text; empty for none
  std::int64_t variants = 4;
  std::int64_t keep = 2;
  std::int64_t rounds = 1;
  std::int64_t continuations = 1;
  std::int64_t budget_ms = 0;             // 0: no limit
  std::int64_t max_attempts = 0;          // 0: the server's default
  std::vector<std::string> requirements;  // the key "requires"
  std::int64_t min_memory_mb = 0;
  std::string note;

  friend bool operator==(const SearchSettings&, const SearchSettings&) = default;
};

struct SearchBoard {
  std::int64_t job_id = 0;
  std::int64_t round = 0;
  std::string copper_sha256;
  std::int64_t connections_left = 0;
  std::int64_t hard_findings = 0;

  friend bool operator==(const SearchBoard&, const SearchBoard&) = default;
};

struct SearchRecord {
  std::int64_t search_id = 0;
  SearchSettings settings;  // flat in the record text
  std::string state = "running";
  std::int64_t round = 0;
  std::vector<std::int64_t> round_jobs;
  std::vector<SearchBoard> frontier;
  std::optional<SearchBoard> best;
  std::string stop_reason;
  bool stop_requested = false;
  std::string stop_request;
  std::int64_t jobs_total = 0;
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;

  friend bool operator==(const SearchRecord&, const SearchRecord&) = default;
};

struct ServerSettings {
  std::int64_t heartbeat_interval_ms = 5000;
  std::int64_t lease_ms = 30000;
  std::int64_t offline_after_ms = 15000;
  std::int64_t max_attempts = 5;  // for submissions asking fewer than 1
  bool backups = true;
  double backup_factor = 1.5;
  std::int64_t min_runtimes = 2;
  std::int64_t stall_ms = 600000;
  std::string minimum_client_version = "0.0.0";
  std::string preferred_client_version;  // the constructor fills in its own version
  std::vector<std::int64_t> supported_protocol_versions{1};
  std::map<std::string, UpdateManifest> packages;  // by platform name
  std::map<std::string, std::filesystem::path> package_files;
  std::filesystem::path blobs_dir;  // empty: blobs in memory
  // The most bytes the blobs may take, in the folder or in memory; an
  // upload that would pass it is refused before anything is stored.
  std::uint64_t blob_quota_bytes = 1ull << 30;
  std::filesystem::path logs_dir;
  // The pairing file. When set, the server loads it at start, or makes a
  // new one there, pairing mode or not: its token is the cluster token.
  std::filesystem::path pairing_file;
  bool pairing_mode = false;  // registrants are recorded and enrolled
  bool paired_only = false;
  std::string advertise;  // "HOST:PORT" given to agents as the server's address
  std::string cluster;
  std::uint16_t beacon_port = 8891;
  std::vector<std::string> lan_addresses;  // empty: every broadcast address
  // A cluster token handed over in memory by an owner that keeps no pairing
  // file (a private orchestrator); when set it is the server's token.
  std::string cluster_token;

  // The monotonic clock, in ms, that leases and offline marks run on: the
  // hosts give the steady clock and tick every 250 ms, so that a step of
  // the wall clock neither expires leases nor keeps dead agents' jobs
  // alive. Of a longer gap than `pause_after_ms` between two moments the
  // server ran (a suspended host, a frozen machine, a stopped process),
  // only that much counts: a server that itself paused expires no lease
  // for the time it was away. Empty: leases and offline marks run on the
  // times the callers pass, as tests drive the server, and no pause is
  // judged.
  std::function<std::int64_t()> lease_clock;
  std::int64_t pause_after_ms = 1000;

  // Retention of what finished jobs leave behind: a finished job keeps its
  // payload and result for `result_retention_ms` after it ended, or for
  // `fetched_retention_ms` after a client first read its result, whichever
  // comes first; its record and attempts are removed `job_retention_ms`
  // after it ended, and a finished search's record as long after it ended.
  // A blob is removed once it is `blob_retention_ms` old
  // (from its last upload) and no queued or running job, running search or
  // kept result names it. 0 keeps that for ever.
  std::int64_t result_retention_ms = 7LL * 24 * 3600 * 1000;
  std::int64_t fetched_retention_ms = 3600LL * 1000;
  std::int64_t job_retention_ms = 30LL * 24 * 3600 * 1000;
  std::int64_t blob_retention_ms = 24LL * 3600 * 1000;
  // The most bytes of payloads and results that finished jobs keep in all
  // (jobs a running search or an unfinished parent still reads aside):
  // past it, the jobs that ended first give theirs up first. 0: no bound.
  std::uint64_t result_retention_bytes = std::uint64_t{256} << 20;
};

// The steady clock in ms, the lease clock the hosts give their server.
[[nodiscard]] std::int64_t SteadyClockMs();

// Why an operation refused: answered with `status` and
// {"error": code, "detail": detail}, the detail only when not empty.
struct Refusal {
  int status = 0;
  std::string code;  // upper-case words joined by underscores
  std::string detail;

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The outcome of a server operation: a value, or a refusal.
template <typename T>
struct Answer {
  std::optional<T> value;
  Refusal refusal;  // meaningful only without a value

  [[nodiscard]] static Answer Of(T result) { return Answer{std::move(result), {}}; }
  [[nodiscard]] static Answer Refused(int status, std::string code, std::string detail = {}) {
    return Answer{std::nullopt, Refusal{status, std::move(code), std::move(detail)}};
  }
};

// The agent record text; "job_id" only while the agent holds a job.
[[nodiscard]] std::string AgentText(const AgentRecord& agent);
[[nodiscard]] std::optional<AgentRecord> AgentFrom(std::string_view text);

// The job record text. `with_payload_and_result` adds "payload" and
// "result" (null when empty); `with_report` adds a report that is not
// empty. The store writes (true, false), the status list (false, false),
// the single-job view (true, true).
[[nodiscard]] std::string JobText(const JobRecord& job, bool with_payload_and_result, bool with_report);
[[nodiscard]] std::optional<JobRecord> JobFrom(std::string_view text);

// The attempt record text; the lease token is not part of it.
[[nodiscard]] std::string AttemptText(const AttemptRecord& attempt);
// A missing "outcome" reads as empty, not "running".
[[nodiscard]] std::optional<AttemptRecord> AttemptFrom(std::string_view text);

[[nodiscard]] std::string SearchBoardText(const SearchBoard& board);
// Any object gives a board; anything else none.
[[nodiscard]] std::optional<SearchBoard> SearchBoardFrom(const json::Value& value);

[[nodiscard]] std::string SearchText(const SearchRecord& search);
// Missing "variants", "keep", "rounds" and "continuations" read as 1.
[[nodiscard]] std::optional<SearchRecord> SearchFrom(std::string_view text);

}  // namespace router::cluster
