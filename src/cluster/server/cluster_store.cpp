#include "cluster/server/cluster_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/platform.h"
#include "core/platform_folders.h"

namespace router::cluster {

bool StoreChange::Empty() const {
  return agents.empty() && jobs.empty() && attempts.empty() && searches.empty() && removed_agents.empty() &&
         removed_jobs.empty() && removed_searches.empty();
}

AgentRecord* StoreChange::FindAgent(std::int64_t agent_id) {
  for (AgentRecord& agent : agents) {
    if (agent.agent_id == agent_id) return &agent;
  }
  return nullptr;
}

JobRecord* StoreChange::FindJob(std::int64_t job_id) {
  for (JobRecord& job : jobs) {
    if (job.job_id == job_id) return &job;
  }
  return nullptr;
}

AttemptRecord* StoreChange::FindAttempt(std::int64_t job_id, std::int64_t attempt) {
  for (AttemptRecord& record : attempts) {
    if (record.job_id == job_id && record.attempt == attempt) return &record;
  }
  return nullptr;
}

SearchRecord* StoreChange::FindSearch(std::int64_t search_id) {
  for (SearchRecord& search : searches) {
    if (search.search_id == search_id) return &search;
  }
  return nullptr;
}

StoreOutcome ClusterStore::SaveAgent(const AgentRecord& agent) { return Save(ChangeOf(agent)); }
StoreOutcome ClusterStore::SaveJob(const JobRecord& job) { return Save(ChangeOf(job)); }
StoreOutcome ClusterStore::SaveAttempt(const AttemptRecord& attempt) { return Save(ChangeOf(attempt)); }
StoreOutcome ClusterStore::SaveSearch(const SearchRecord& search) { return Save(ChangeOf(search)); }
StoreOutcome ClusterStore::RemoveAgent(std::int64_t agent_id) { return Save(ChangeOf(agent_id)); }

namespace {

constexpr const char* kTables[] = {
    "CREATE TABLE IF NOT EXISTS agents (agent_id INTEGER PRIMARY KEY, record TEXT NOT NULL);",
    "CREATE TABLE IF NOT EXISTS jobs (job_id INTEGER PRIMARY KEY, record TEXT NOT NULL);",
    // The lease token has a column of its own: the record text is what
    // status views show, and the token must never appear there.
    "CREATE TABLE IF NOT EXISTS attempts (job_id INTEGER NOT NULL, attempt INTEGER NOT NULL, record TEXT NOT NULL, "
    "lease_token TEXT NOT NULL DEFAULT '', heard INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (job_id, attempt));",
    "CREATE TABLE IF NOT EXISTS searches (search_id INTEGER PRIMARY KEY, record TEXT NOT NULL);",
    // The highest id of each kind ("agent", "job", "search") whose row was
    // removed: the rows alone would let a restart hand it out again.
    "CREATE TABLE IF NOT EXISTS id_marks (kind TEXT PRIMARY KEY, high INTEGER NOT NULL);",
    // A job's payload and result, megabytes at times, live in a table of
    // their own: SQLite writes a changed row whole, and a change of the rest
    // of the job (every heartbeat) must not write them again. A job row
    // without one here is an earlier build's, whose record holds them.
    "CREATE TABLE IF NOT EXISTS job_texts (job_id INTEGER PRIMARY KEY, payload TEXT NOT NULL, result TEXT NOT NULL);",
};

// Columns added since the first stores (the tables above name them for a
// new store), each with the value its rows read as in a store made before
// it. Whether the holder of an attempt has named it is not known of such a
// row: it counts as heard, as it always did.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {"attempts", "lease_token", "TEXT NOT NULL DEFAULT ''"},
    {"attempts", "heard", "INTEGER NOT NULL DEFAULT 1"},
};

bool HasColumn(SQLite::Database& database, const char* table, const char* column) {
  SQLite::Statement columns(database, std::string("PRAGMA table_info(") + table + ");");
  while (columns.executeStep()) {
    if (columns.getColumn(1).getString() == column) return true;
  }
  return false;
}

// Brings a store an older server made up to this one's tables.
void AddMissingColumns(SQLite::Database& database) {
  for (const AddedColumn& added : kAddedColumns) {
    if (HasColumn(database, added.table, added.column)) continue;
    database.exec(std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.column + " " +
                  added.definition + ";");
  }
}

// Raises the mark of a kind to `id` when it is higher.
void RaiseIdMark(SQLite::Database& database, const char* kind, std::int64_t id) {
  SQLite::Statement statement(
      database, "INSERT INTO id_marks (kind, high) VALUES (?, ?) ON CONFLICT(kind) DO UPDATE SET high = "
                "max(high, excluded.high);");
  statement.bind(1, kind);
  statement.bind(2, static_cast<int64_t>(id));
  statement.exec();
}

// Deletes the rows of each id with every statement given, then raises the
// kind's id mark to the highest of them.
void RemoveRows(SQLite::Database& database, const std::vector<std::int64_t>& ids,
                std::initializer_list<const char*> statements, const char* kind) {
  if (ids.empty()) return;
  for (const std::int64_t id : ids) {
    for (const char* sql : statements) {
      SQLite::Statement statement(database, sql);
      statement.bind(1, static_cast<int64_t>(id));
      statement.exec();
    }
  }
  RaiseIdMark(database, kind, *std::max_element(ids.begin(), ids.end()));
}

void WriteKeyed(SQLite::Database& database, const char* sql, std::int64_t key, const std::string& record) {
  SQLite::Statement statement(database, sql);
  statement.bind(1, static_cast<int64_t>(key));
  statement.bind(2, record);
  statement.exec();
}

bool HasTexts(SQLite::Database& database, std::int64_t job_id) {
  SQLite::Statement query(database, "SELECT 1 FROM job_texts WHERE job_id = ?;");
  query.bind(1, static_cast<int64_t>(job_id));
  return query.executeStep();
}

void WriteJob(SQLite::Database& database, const JobRecord& job, bool texts_kept) {
  WriteKeyed(database, "INSERT OR REPLACE INTO jobs (job_id, record) VALUES (?, ?);", job.job_id,
             JobText(job, false, false));
  // The row of an earlier build held the texts in the record just replaced.
  if (texts_kept && HasTexts(database, job.job_id)) return;
  SQLite::Statement texts(database, "INSERT OR REPLACE INTO job_texts (job_id, payload, result) VALUES (?, ?, ?);");
  texts.bind(1, static_cast<int64_t>(job.job_id));
  texts.bind(2, job.payload);
  texts.bind(3, job.result);
  texts.exec();
}

// Every row of the query whose text `read` turns into a record, in the
// query's order; the others are skipped.
template <typename Record, typename Read>
void LoadRows(SQLite::Database& database, const char* sql, std::vector<Record>& into, Read read) {
  SQLite::Statement query(database, sql);
  while (query.executeStep()) {
    if (std::optional<Record> record = read(query)) into.push_back(std::move(*record));
  }
}

class SqliteClusterStore final : public ClusterStore {
 public:
  explicit SqliteClusterStore(const std::filesystem::path& path)
      : database_(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kClusterStoreBusyTimeoutMs) {}

  StoreOutcome Save(const StoreChange& change) override {
    try {
      // IMMEDIATE takes the write lock at the start, so a second writer
      // waits here (busy time-out) instead of failing at its first insert.
      SQLite::Transaction transaction(database_, SQLite::TransactionBehavior::IMMEDIATE);
      for (const AgentRecord& agent : change.agents) {
        WriteKeyed(database_, "INSERT OR REPLACE INTO agents (agent_id, record) VALUES (?, ?);", agent.agent_id,
                   AgentText(agent));
      }
      for (const JobRecord& job : change.jobs) WriteJob(database_, job, change.job_texts_kept.count(job.job_id) != 0);
      for (const AttemptRecord& attempt : change.attempts) {
        SQLite::Statement statement(
            database_,
            "INSERT OR REPLACE INTO attempts (job_id, attempt, record, lease_token, heard) VALUES (?, ?, ?, ?, ?);");
        statement.bind(1, static_cast<int64_t>(attempt.job_id));
        statement.bind(2, static_cast<int64_t>(attempt.attempt));
        statement.bind(3, AttemptText(attempt));
        statement.bind(4, attempt.lease_token);
        statement.bind(5, attempt.heard ? 1 : 0);
        statement.exec();
      }
      for (const SearchRecord& search : change.searches) {
        WriteKeyed(database_, "INSERT OR REPLACE INTO searches (search_id, record) VALUES (?, ?);", search.search_id,
                   SearchText(search));
      }
      RemoveRows(database_, change.removed_agents, {"DELETE FROM agents WHERE agent_id = ?;"}, "agent");
      RemoveRows(database_, change.removed_jobs,
                 {"DELETE FROM jobs WHERE job_id = ?;", "DELETE FROM job_texts WHERE job_id = ?;",
                  "DELETE FROM attempts WHERE job_id = ?;"},
                 "job");
      RemoveRows(database_, change.removed_searches, {"DELETE FROM searches WHERE search_id = ?;"}, "search");
      transaction.commit();
      return {};
    } catch (const std::exception& failure) {
      return StoreOutcome{false, failure.what()};
    }
  }

  void Load(std::vector<AgentRecord>& agents, std::vector<JobRecord>& jobs, std::vector<AttemptRecord>& attempts,
            std::vector<SearchRecord>& searches) override {
    const auto text = [](const SQLite::Statement& row) { return row.getColumn(0).getString(); };
    LoadRows(database_, "SELECT record FROM searches ORDER BY search_id;", searches,
             [&](const SQLite::Statement& row) { return SearchFrom(text(row)); });
    LoadRows(database_, "SELECT record FROM agents ORDER BY agent_id;", agents,
             [&](const SQLite::Statement& row) { return AgentFrom(text(row)); });
    LoadRows(database_,
             "SELECT jobs.record, job_texts.payload, job_texts.result FROM jobs LEFT JOIN job_texts "
             "ON job_texts.job_id = jobs.job_id ORDER BY jobs.job_id;",
             jobs,
             [&](const SQLite::Statement& row) {
               std::optional<JobRecord> job = JobFrom(text(row));
               if (job && !row.getColumn(1).isNull()) {
                 job->payload = row.getColumn(1).getString();
                 job->result = row.getColumn(2).getString();
               }
               return job;
             });
    LoadRows(database_, "SELECT record, lease_token, heard FROM attempts ORDER BY job_id, attempt;", attempts,
             [&](const SQLite::Statement& row) {
               std::optional<AttemptRecord> attempt = AttemptFrom(text(row));
               if (attempt) {
                 attempt->lease_token = row.getColumn(1).getString();
                 attempt->heard = row.getColumn(2).getInt64() != 0;
               }
               return attempt;
             });
  }

  StoredIdMarks IdMarks() override {
    StoredIdMarks marks;
    SQLite::Statement query(database_, "SELECT kind, high FROM id_marks;");
    while (query.executeStep()) {
      const std::string kind = query.getColumn(0).getString();
      const std::int64_t high = query.getColumn(1).getInt64();
      if (kind == "agent") marks.agent = high;
      if (kind == "job") marks.job = high;
      if (kind == "search") marks.search = high;
    }
    return marks;
  }

  SQLite::Database& Database() { return database_; }

 private:
  SQLite::Database database_;
};

}  // namespace

std::unique_ptr<ClusterStore> OpenClusterStore(const std::filesystem::path& path, std::string& error) {
  try {
    // The store holds every payload and every attempt's lease token: its
    // folder and files are the server's user's alone. SQLite gives the
    // files it makes beside the store the store's own mode.
    if (path.has_parent_path()) {
      if (const std::string reason = platform::MakeOwnFolders(path.parent_path()); !reason.empty()) {
        error = path.parent_path().string() + ": " + reason;
        return nullptr;
      }
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::path file = path;
      file += suffix;
      if (*suffix != '\0' && !platform::EntryExists(file)) continue;
      if (const std::string reason = platform::MakeOwnFile(file); !reason.empty()) {
        error = file.string() + ": " + reason;
        return nullptr;
      }
    }
    auto store = std::make_unique<SqliteClusterStore>(path);
    SQLite::Database& database = store->Database();
    database.exec("PRAGMA journal_mode=WAL;");
    // FULL: a change the server acknowledged survives a power cut or a
    // kernel crash, not only a killed process. Jobs are few and small.
    database.exec("PRAGMA synchronous=FULL;");
    for (const char* table : kTables) database.exec(table);
    AddMissingColumns(database);
    return store;
  } catch (const std::exception& failure) {
    error = failure.what();
    return nullptr;
  }
}

}  // namespace router::cluster
