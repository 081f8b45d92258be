#include "app/records/routing_session.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "pipeline/copper_text.h"

namespace router::app {

namespace {

// The two tables as this build creates them; a file's own definitions must
// read exactly so (SQLite keeps the text given, less "IF NOT EXISTS").
constexpr std::string_view kMetaTable = "meta (  key TEXT PRIMARY KEY,  value TEXT NOT NULL)";
constexpr std::string_view kStatesTable =
    "states (  id INTEGER PRIMARY KEY,  parent INTEGER REFERENCES states(id),  stage TEXT NOT NULL,  copper_hash "
    "INTEGER NOT NULL,  copper TEXT NOT NULL,  connections_left INTEGER NOT NULL,  hard_findings INTEGER NOT NULL,  "
    "note TEXT,  created INTEGER NOT NULL)";
constexpr std::string_view kIndexes =
    "CREATE INDEX IF NOT EXISTS idx_states_hash ON states(copper_hash);"
    "CREATE INDEX IF NOT EXISTS idx_states_rank ON states(hard_findings, connections_left, id);";

std::string SchemaText() {
  return "CREATE TABLE IF NOT EXISTS " + std::string(kMetaTable) + ";CREATE TABLE IF NOT EXISTS " +
         std::string(kStatesTable) + ";" + std::string(kIndexes);
}

constexpr const char* kPragmas =
    "PRAGMA journal_mode=WAL;PRAGMA wal_autocheckpoint=1000;PRAGMA temp_store=MEMORY;PRAGMA foreign_keys=ON;";

// The columns of a state row, in the order ReadState takes them.
constexpr std::string_view kSelectState = "SELECT id, parent, stage, copper_hash, connections_left, hard_findings, note";

SessionState ReadState(const SQLite::Statement& row) {
  SessionState state;
  state.id = row.getColumn(0).getInt64();
  if (!row.getColumn(1).isNull()) state.parent = row.getColumn(1).getInt64();
  state.stage = row.getColumn(2).getString();
  state.copper_hash = row.getColumn(3).getInt64();
  state.connections_left = row.getColumn(4).getInt64();
  state.hard_findings = row.getColumn(5).getInt64();
  if (!row.getColumn(6).isNull()) state.note = row.getColumn(6).getString();
  return state;
}

// SQLite's own integrity check of every page, record and index. A damaged
// file can hold rows that a query lists and a look-up by id never finds, or
// a table page that SQLite's quick check passes and the first read of the
// table fails, so it is refused before anything reads or changes it.
// Session files are small, so the full check costs little.
bool PassesIntegrityCheck(SQLite::Database& database) {
  SQLite::Statement check(database, "PRAGMA integrity_check(1);");
  return check.executeStep() && check.getColumn(0).getString() == "ok";
}

// The name of the first of the two tables whose definition is not the one
// this build creates, or nothing. A table of these names defined otherwise
// (an id that is no row id, say) would read back as other states.
std::optional<std::string_view> ForeignTable(SQLite::Database& database) {
  for (const std::string_view table : {kMetaTable, kStatesTable}) {
    const std::string_view name = table.substr(0, table.find(' '));
    SQLite::Statement query(database, "SELECT type, sql FROM sqlite_master WHERE name = ? COLLATE NOCASE;");
    query.bind(1, std::string(name));
    if (!query.executeStep() || query.getColumn(0).getString() != "table" || query.getColumn(1).isNull() ||
        query.getColumn(1).getString() != "CREATE TABLE " + std::string(table) || query.executeStep()) {
      return name;
    }
  }
  return std::nullopt;
}

std::string ForeignTableMessage(std::string_view name) {
  return "the session file's table " + std::string(name) + " is not the one this build reads";
}

std::int64_t AsSigned(std::uint64_t hash) {
  std::int64_t value = 0;
  std::memcpy(&value, &hash, sizeof value);
  return value;
}

}  // namespace

struct RoutingSession::Impl {
  explicit Impl(const std::filesystem::path& path)
      : database(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kSessionBusyTimeoutMs) {}

  SQLite::Database database;
};

RoutingSession::RoutingSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RoutingSession::RoutingSession(RoutingSession&&) noexcept = default;
RoutingSession& RoutingSession::operator=(RoutingSession&&) noexcept = default;
RoutingSession::~RoutingSession() = default;

std::unique_ptr<RoutingSession> RoutingSession::Open(const std::filesystem::path& path, std::string& error) {
  try {
    auto impl = std::make_unique<Impl>(path);
    SQLite::Database& database = impl->database;
    // Everything that may refuse the file runs before anything is changed,
    // so that a refused file is left exactly as it was (journal mode
    // included): the version, the integrity check and the tables' definitions.
    const std::int64_t version = database.execAndGet("PRAGMA user_version;").getInt64();
    if (version > kSessionSchemaVersion) {
      error = "the session file has schema " + std::to_string(version) + "; this build reads up to " +
              std::to_string(kSessionSchemaVersion);
      return nullptr;
    }
    if (!PassesIntegrityCheck(database)) {
      error = sqlite3_errstr(SQLITE_CORRUPT);
      return nullptr;
    }
    // SQLite reads a file it may not write (a header naming a newer write
    // format, or a file it could open for reading only) and refuses only
    // the first write: such a session opened and then failed its first
    // added state. The header has been read by the check above.
    if (sqlite3_db_readonly(database.getHandle(), "main") == 1) {
      error = "the session file can be read but not written";
      return nullptr;
    }
    // A connection takes a header naming no text encoding as UTF-8 the
    // first time it reads the schema, and refuses it on every later read
    // (as after the switch to a write-ahead log below), so such a file would
    // open and then fail every query. The schema is read once more here,
    // while the file is still as it was.
    database.exec("PRAGMA writable_schema=RESET;");
    if (version < kSessionSchemaVersion) {
      // A refusal inside the transaction rolls the new schema back with it.
      SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
      database.exec(SchemaText());
      database.exec("PRAGMA user_version = " + std::to_string(kSessionSchemaVersion) + ";");
      if (const std::optional<std::string_view> foreign = ForeignTable(database)) {
        error = ForeignTableMessage(*foreign);
        return nullptr;
      }
      transaction.commit();
    } else if (const std::optional<std::string_view> foreign = ForeignTable(database)) {
      error = ForeignTableMessage(*foreign);
      return nullptr;
    }
    database.exec(kPragmas);
    return std::make_unique<RoutingSession>(std::move(impl));
  } catch (const SQLite::Exception& failure) {
    error = failure.what();
    return nullptr;
  }
}

std::pair<std::int64_t, bool> RoutingSession::AddState(std::string_view copper, std::optional<std::int64_t> parent,
                                                       std::string_view stage, std::int64_t connections_left,
                                                       std::int64_t hard_findings, std::string_view note) {
  SQLite::Database& database = impl_->database;
  const std::int64_t hash = AsSigned(pipeline::CopperHash(copper));
  // The write lock is taken before the look-up, so no other writer can add
  // the same copper between the look-up and the insert.
  SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
  SQLite::Statement lookup(database, "SELECT id, copper FROM states WHERE copper_hash = ? ORDER BY id;");
  lookup.bind(1, hash);
  while (lookup.executeStep()) {
    const SQLite::Column stored = lookup.getColumn(1);
    const std::string_view text(static_cast<const char*>(stored.getBlob()), static_cast<std::size_t>(stored.getBytes()));
    if (text == copper) {
      const std::int64_t id = lookup.getColumn(0).getInt64();
      lookup.reset();
      transaction.commit();
      return {id, true};
    }
  }
  SQLite::Statement insert(database,
                           "INSERT INTO states (parent, stage, copper_hash, copper, connections_left, hard_findings, "
                           "note, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
  if (parent) {
    insert.bind(1, *parent);
  } else {
    insert.bind(1);
  }
  insert.bind(2, std::string(stage));
  insert.bind(3, hash);
  insert.bind(4, std::string(copper));
  insert.bind(5, connections_left);
  insert.bind(6, hard_findings);
  insert.bind(7, std::string(note));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  insert.bind(8, static_cast<std::int64_t>(now.count()));
  insert.exec();
  const std::int64_t id = database.getLastInsertRowid();
  transaction.commit();
  return {id, false};
}

std::optional<std::string> RoutingSession::Copper(std::int64_t id) const {
  SQLite::Statement query(impl_->database, "SELECT copper FROM states WHERE id = ?;");
  query.bind(1, id);
  if (!query.executeStep()) return std::nullopt;
  return query.getColumn(0).getString();
}

std::optional<std::string> RoutingSession::Meta(std::string_view key) const {
  SQLite::Statement query(impl_->database, "SELECT value FROM meta WHERE key = ?;");
  query.bind(1, std::string(key));
  if (!query.executeStep()) return std::nullopt;
  return query.getColumn(0).getString();
}

void RoutingSession::SetMeta(std::string_view key, std::string_view value) {
  SQLite::Statement statement(
      impl_->database,
      "INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value;");
  statement.bind(1, std::string(key));
  statement.bind(2, std::string(value));
  statement.exec();
}

std::optional<SessionState> RoutingSession::Best() const {
  SQLite::Statement query(impl_->database, std::string(kSelectState) +
                                               " FROM states WHERE hard_findings = 0 ORDER BY connections_left, id LIMIT 1;");
  if (!query.executeStep()) return std::nullopt;
  return ReadState(query);
}

std::optional<SessionState> RoutingSession::State(std::int64_t id) const {
  SQLite::Statement query(impl_->database, std::string(kSelectState) + " FROM states WHERE id = ?;");
  query.bind(1, id);
  if (!query.executeStep()) return std::nullopt;
  return ReadState(query);
}

std::vector<SessionState> RoutingSession::States() const {
  SQLite::Statement query(impl_->database, std::string(kSelectState) + " FROM states ORDER BY id;");
  std::vector<SessionState> states;
  while (query.executeStep()) states.push_back(ReadState(query));
  return states;
}

}  // namespace router::app
