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

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/pairing/pairing_file.h"
#include "cluster/server/cluster_store.h"
#include "cluster/server/server_records.h"

namespace router::cluster {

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

  // Hands the line to the log function. Takes no lock.
  void Log(const std::string& line) const;

  // The search record text, as the store keeps it. Takes no lock.
  [[nodiscard]] std::string SearchJson(const SearchRecord& search) const;

 private:
  friend class ClusterServerInspector;  // the tests' view of the members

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

  // Writes the pairing file after a change to it; a failure is logged and
  // the pairing in memory is used all the same.
  void SavePairing();

  // --- Construction steps, run before the server is shared.
  void LoadPairing();
  void Restore();

  // Stored jobs were running when the server was built; the first tick
  // renews their leases.
  bool leases_need_renewal = false;
  ServerSettings settings;
  std::optional<PairingFile> pairing;
  std::uint16_t listen_port = 0;
  std::map<std::int64_t, std::string> probe_notes;  // by agent id
  ClusterStore* store = nullptr;                    // not owned; may be null
  LogFunction log;
  mutable std::mutex mutex;                                 // the one lock of every member
  std::map<std::int64_t, std::string> last_no_work_reason;  // by agent id
  // Agents restored without an address: refused until they register again.
  std::set<std::int64_t> must_register_again;
  std::set<std::string> refused_unpaired;                       // machine ids, logged once
  std::map<std::int64_t, double> speed_factors;                 // by agent id
  std::map<std::string, std::vector<double>> scaled_runtimes;   // by job class
  std::map<std::string, std::vector<std::int64_t>> runtimes;    // by job class
  std::map<std::int64_t, std::deque<std::string>> agent_lines;  // by agent id
  std::vector<AgentRecord> agents;                              // restored in id order, then as they register
  std::map<std::int64_t, JobRecord> jobs;
  std::vector<AttemptRecord> attempts;  // restored in key order, then as they start
  std::map<std::int64_t, SearchRecord> searches;
  std::int64_t next_search_id = 1;
  std::map<std::string, std::string, std::less<>> memory_blobs;  // by SHA-256
  std::int64_t next_agent_id = 1;
  std::int64_t next_job_id = 1;
};

}  // namespace router::cluster
