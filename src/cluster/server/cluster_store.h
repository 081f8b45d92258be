#pragma once

// Where the cluster server keeps its agents, jobs, attempts and searches
// across restarts: one SQLite file ("cluster.sqlite") with one table per
// record kind and one record text per row, and the jobs' payloads and
// results in a table beside them.
//
// The server computes every change on copies of its records, saves it here,
// and only then puts it into memory; so a change is saved whole or not at
// all (one transaction), and a failed save is reported to the server, which
// then leaves its memory as it was.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "cluster/server/server_records.h"

namespace router::cluster {

// The rows one server operation changes: records to write (each replaces
// the row of its key) and agents to delete. The lists never move their
// records as they grow, so a copy being edited stays where it is while the
// steps of one operation add others.
struct StoreChange {
  std::deque<AgentRecord> agents;
  std::deque<JobRecord> jobs;
  std::deque<AttemptRecord> attempts;
  std::deque<SearchRecord> searches;
  std::vector<std::int64_t> removed_agents;
  // Jobs whose rows go, with every attempt of them (the retention's end).
  std::vector<std::int64_t> removed_jobs;
  // Finished searches whose rows go (the retention's end).
  std::vector<std::int64_t> removed_searches;
  // Jobs of `jobs` whose payload and result the store holds already as they
  // are (a heartbeat's change): their rows take the rest of the record and
  // keep those texts, so that a small change does not write megabytes.
  std::set<std::int64_t> job_texts_kept;

  [[nodiscard]] bool Empty() const;
  // The copy of a record this change already holds, or null; valid for as
  // long as the change.
  [[nodiscard]] AgentRecord* FindAgent(std::int64_t agent_id);
  [[nodiscard]] JobRecord* FindJob(std::int64_t job_id);
  [[nodiscard]] AttemptRecord* FindAttempt(std::int64_t job_id, std::int64_t attempt);
  [[nodiscard]] SearchRecord* FindSearch(std::int64_t search_id);
};

// A change of one record, or of one agent removed (an agent id).
template <typename Record>
[[nodiscard]] StoreChange ChangeOf(const Record& record) {
  StoreChange change;
  if constexpr (std::is_same_v<Record, AgentRecord>) {
    change.agents.push_back(record);
  } else if constexpr (std::is_same_v<Record, JobRecord>) {
    change.jobs.push_back(record);
  } else if constexpr (std::is_same_v<Record, AttemptRecord>) {
    change.attempts.push_back(record);
  } else if constexpr (std::is_same_v<Record, SearchRecord>) {
    change.searches.push_back(record);
  } else {
    static_assert(std::is_same_v<Record, std::int64_t>, "a change holds records or agent ids");
    change.removed_agents.push_back(record);
  }
  return change;
}

// The highest ids the store ever held of each kind, rows since removed
// included, so that a restarted server never hands out an id again.
struct StoredIdMarks {
  std::int64_t agent = 0;
  std::int64_t job = 0;
  std::int64_t search = 0;
};

struct StoreOutcome {
  bool saved = true;
  std::string error;  // the store's message when not saved
};

// SQLite's wait for a lock held by another connection before a write gives
// up, so that a second reader of the file does not fail the server's saves.
inline constexpr int kClusterStoreBusyTimeoutMs = 5000;

// The file a running server holds locked in its folder: two servers on one
// folder would both hand out its jobs and write their own over each other's
// rows of the same ids.
inline constexpr const char* kServerLockFileName = "quorvel-server.lock";

class ClusterStore {
 public:
  virtual ~ClusterStore() = default;

  // Writes every row of the change in one transaction: all of them or, on
  // failure, none. Never throws.
  [[nodiscard]] virtual StoreOutcome Save(const StoreChange& change) = 0;
  // Appends every readable record of the tables to the lists, each in key
  // order; unreadable rows are skipped. A failure of the file leaves as an
  // exception (the SQL library's, a std::exception).
  virtual void Load(std::vector<AgentRecord>& agents, std::vector<JobRecord>& jobs,
                    std::vector<AttemptRecord>& attempts, std::vector<SearchRecord>& searches) = 0;
  // The highest id of each kind whose row a change removed; nothing for a
  // store that keeps none. Failures leave as Load's do.
  [[nodiscard]] virtual StoredIdMarks IdMarks() { return {}; }

  // One record, or one agent removed, as a change of its own.
  [[nodiscard]] StoreOutcome SaveAgent(const AgentRecord& agent);
  [[nodiscard]] StoreOutcome SaveJob(const JobRecord& job);
  [[nodiscard]] StoreOutcome SaveAttempt(const AttemptRecord& attempt);
  [[nodiscard]] StoreOutcome SaveSearch(const SearchRecord& search);
  // An id without a row is no error.
  [[nodiscard]] StoreOutcome RemoveAgent(std::int64_t agent_id);
};

// Opens or creates the store's file (and its folder): write-ahead log with
// full syncs, so that an acknowledged change survives a power cut, the
// record tables, the jobs' texts and the table of id marks. A store an
// older server made gains what it lacks; its rows read as they always did.
// Null with the error text set on failure; nothing stays open.
[[nodiscard]] std::unique_ptr<ClusterStore> OpenClusterStore(const std::filesystem::path& path, std::string& error);

}  // namespace router::cluster
