/*
 * Checks a routing session, a SQLite file of board states and key-value notes, from outside and
 * inside. Tests go through RoutingSession::Open and its methods, then often read the same file
 * through a raw SQLite connection or as plain bytes, so that a refusal can be shown to change
 * nothing. Order matters: a session or raw connection is closed by a scope or a temporary before
 * the file's bytes are compared or a child process is forked. The later tests run real processes
 * against one file to check locking, deduplication and recovery after a kill.
 */
#include "app/records/routing_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "pipeline/copper_text.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;

// A session file named for this process and test, removed (with its log
// files) before and after.
class SessionFile {
 public:
  // The process id keeps test runs going on at the same time apart, and the name keeps tests of
  // one process apart, so two live objects must not share a name.
  explicit SessionFile(const std::string& name)
      : path_(fs::temp_directory_path() / ("quorvel_session_" + std::to_string(::getpid()) + "_" + name + ".sqlite")) {
    Remove();
  }
  ~SessionFile() { Remove(); }
  SessionFile(const SessionFile&) = delete;
  SessionFile& operator=(const SessionFile&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  // Errors go to a discarded code because side files are often absent, and because this also runs
  // in the destructor, where an exception would end the program. The empty suffix is the database
  // itself.
  void Remove() const {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path_.string() + suffix, ignored);
  }

  fs::path path_;
};

// EXPECT does not leave the function, so null can come back. Callers test the result before using
// it.
std::unique_ptr<RoutingSession> OpenOrFail(const fs::path& path) {
  std::string error;
  std::unique_ptr<RoutingSession> session = RoutingSession::Open(path, error);
  EXPECT_NE(session, nullptr) << error;
  return session;
}

// SQLite keeps the text of a CREATE statement, so even the double spaces in it count in a
// comparison. Sorting by name gives a fixed order: the two indexes, then meta, then states.
std::string SchemaText(const fs::path& path) {
  SQLite::Database database(path.string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(database, "SELECT sql FROM sqlite_master WHERE name IN "
                                    "('meta', 'states', 'idx_states_hash', 'idx_states_rank') ORDER BY name;");
  std::string text;
  while (query.executeStep()) text += query.getColumn(0).getString() + "\n";
  return text;
}

// A database whose version was never set reads as 0, which is how a file not yet claimed by a
// session looks.
std::int64_t UserVersion(const fs::path& path) {
  SQLite::Database database(path.string(), SQLite::OPEN_READONLY);
  return database.execAndGet("PRAGMA user_version;").getInt64();
}

TEST(RoutingSession, ANewFileGetsTheExactSchemaAndVersionOne) {
  const SessionFile file("schema");
  // The returned session is a temporary, destroyed at the end of this statement, so the file is
  // closed before the raw connections below read it.
  ASSERT_NE(OpenOrFail(file.path()), nullptr);
  EXPECT_EQ(UserVersion(file.path()), 1);
  EXPECT_EQ(SchemaText(file.path()),
            "CREATE INDEX idx_states_hash ON states(copper_hash)\n"
            "CREATE INDEX idx_states_rank ON states(hard_findings, connections_left, id)\n"
            "CREATE TABLE meta (  key TEXT PRIMARY KEY,  value TEXT NOT NULL)\n"
            "CREATE TABLE states (  id INTEGER PRIMARY KEY,  parent INTEGER REFERENCES states(id),  stage TEXT NOT "
            "NULL,  copper_hash INTEGER NOT NULL,  copper TEXT NOT NULL,  connections_left INTEGER NOT NULL,  "
            "hard_findings INTEGER NOT NULL,  note TEXT,  created INTEGER NOT NULL)\n");
  // Opening a file that already has the schema must neither add to it nor rewrite it.
  const std::string before = SchemaText(file.path());
  ASSERT_NE(OpenOrFail(file.path()), nullptr);
  EXPECT_EQ(SchemaText(file.path()), before);
}

TEST(RoutingSession, ANewerSchemaIsRefusedAndLeftUntouched) {
  const SessionFile file("newer");
  {
    SQLite::Database database(file.path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // This states table also differs from the expected one, yet the message asked for below is
    // about the version: the version is judged before the tables.
    database.exec("CREATE TABLE states (x INTEGER); INSERT INTO states VALUES (42); PRAGMA user_version = 2;");
  }
  std::string error;
  EXPECT_EQ(RoutingSession::Open(file.path(), error), nullptr);
  EXPECT_EQ(error, "the session file has schema 2; this build reads up to 1");
  SQLite::Database database(file.path().string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(database.execAndGet("PRAGMA user_version;").getInt64(), 2);
  // Not even switched to a write-ahead log: an older program's refusal
  // must not change how a newer program finds its file.
  EXPECT_EQ(database.execAndGet("PRAGMA journal_mode;").getString(), "delete");
  EXPECT_EQ(database.execAndGet("SELECT x FROM states;").getInt64(), 42);
}

TEST(RoutingSession, FilesThatAreNoDatabaseAreRefusedWithAMessage) {
  const SessionFile file("garbage");
  {
    std::FILE* out = std::fopen(file.path().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The file must have content, since SQLite takes an empty file for a new, empty database and
    // would open it.
    std::fputs("this is no database, only sixteen bytes and more of text\n", out);
    std::fclose(out);
  }
  std::string error;
  EXPECT_EQ(RoutingSession::Open(file.path(), error), nullptr);
  EXPECT_FALSE(error.empty());
}

// Reads raw bytes, whitespace included. A file that cannot be opened gives an empty string, so two
// failed reads would compare equal.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A session with two states whose tables are then edited behind SQLite's
// back: `damage` runs with the schema writable, so that it can change a
// table's definition without changing the rows, or the other way round.
void MakeEditedSession(const fs::path& path, const std::string& damage) {
  {
    // The scope closes the session before the raw connection edits the file. The two copper texts
    // differ so that they become rows 1 and 2; the second names the first as its parent, and the
    // null_stage damage aims at row 2.
    std::unique_ptr<RoutingSession> session = OpenOrFail(path);
    ASSERT_NE(session, nullptr);
    session->AddState("T 0 0 1 1 250 F.Cu 1\n", std::nullopt, "grid", 1, 0, "");
    session->AddState("T 0 0 2 2 250 F.Cu 1\n", 1, "grid", 0, 0, "");
  }
  SQLite::Database database(path.string(), SQLite::OPEN_READWRITE);
  database.exec("PRAGMA writable_schema=ON;" + damage);
}

TEST(RoutingSession, DamagedOrForeignFilesAreRefusedAndLeftByteForByte) {
  // An id that is no longer the row id reads back as null in every row.
  const std::string id_not_row_id =
      "UPDATE sqlite_master SET sql = replace(sql, 'id INTEGER PRIMARY KEY', 'id INTEGER PRIMASY KEY') "
      "WHERE name = 'states';";
  // A null in a column the definition says is never null: the definition
  // is exactly this build's, only the quick check sees the damage.
  const std::string null_stage =
      "UPDATE sqlite_master SET sql = replace(sql, 'stage TEXT NOT NULL', 'stage TEXT') WHERE name = 'states';"
      "PRAGMA writable_schema=RESET;UPDATE states SET stage = NULL WHERE id = 2;PRAGMA writable_schema=ON;"
      "UPDATE sqlite_master SET sql = replace(sql, 'stage TEXT,', 'stage TEXT NOT NULL,') WHERE name = 'states';";
  // The name serves as file name and failure label, the damage is SQL run by MakeEditedSession,
  // and the message must match Open's error exactly.
  struct Case {
    const char* name;
    std::string damage;
    std::string message;
  };
  // The steps of null_stage depend on their order. NOT NULL is first taken out of the definition,
  // then RESET makes SQLite reread the schema so that the update to null is accepted. RESET also
  // ends schema writing, so it is turned on again before NOT NULL is put back.
  const std::vector<Case> cases = {
      {"null_stage", null_stage, "database disk image is malformed"},
      // The integrity check refuses it before the table's definition is read.
      {"id_not_row_id", id_not_row_id, "database disk image is malformed"},
      {"meta_value_nullable",
       "UPDATE sqlite_master SET sql = replace(sql, 'value TEXT NOT NULL', 'value TEXT') WHERE name = 'meta';",
       "the session file's table meta is not the one this build reads"},
  };
  for (const Case& c : cases) {
    const SessionFile file(c.name);
    MakeEditedSession(file.path(), c.damage);
    const std::string before = FileBytes(file.path());
    // Guards the byte comparison below, which would pass on two empty strings if the file had not
    // been made.
    ASSERT_FALSE(before.empty()) << c.name;
    std::string error;
    EXPECT_EQ(RoutingSession::Open(file.path(), error), nullptr) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    EXPECT_EQ(FileBytes(file.path()), before) << c.name;
    // A refused file must not gain a write-ahead log beside it either, which the byte comparison
    // of the main file would not show.
    EXPECT_FALSE(fs::exists(file.path().string() + "-wal")) << c.name;
  }

  // A states table page that SQLite's quick check passes while every read
  // of the table fails (found by fuzzing): opened, it failed its first query.
  const SessionFile page("quick_check_passes");
  // Works on a copy, so the stored sample stays as it is whatever Open does. A missing sample
  // makes copy_file throw and fails the test.
  fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "session_states_page_the_quick_check_passes.sqlite", page.path(),
                fs::copy_options::overwrite_existing);
  const std::string page_before = FileBytes(page.path());
  std::string page_error;
  EXPECT_EQ(RoutingSession::Open(page.path(), page_error), nullptr);
  EXPECT_EQ(page_error, "database disk image is malformed");
  EXPECT_EQ(FileBytes(page.path()), page_before);
  EXPECT_FALSE(fs::exists(page.path().string() + "-wal"));

  // A header whose text encoding field names no encoding: SQLite reads the
  // file the first time and refuses every later read of its schema.
  const SessionFile encoding("no_text_encoding");
  MakeEditedSession(encoding.path(), "");
  {
    std::fstream file(encoding.path(), std::ios::binary | std::ios::in | std::ios::out);
    // The text encoding is a four-byte big-endian number at offset 56 of the header. Opening for
    // both input and output overwrites in place without truncating, and the length is passed
    // because the bytes include zeros.
    file.seekp(56);
    file.write("\0\0\0\x08", 4);
  }
  const std::string header_before = FileBytes(encoding.path());
  std::string encoding_error;
  EXPECT_EQ(RoutingSession::Open(encoding.path(), encoding_error), nullptr);
  EXPECT_FALSE(encoding_error.empty());
  EXPECT_EQ(FileBytes(encoding.path()), header_before);

  // A header naming a newer write format: SQLite reads the file and refuses
  // only its first write (found by fuzzing: it opened and failed to add).
  const SessionFile newer("newer_write_format");
  MakeEditedSession(newer.path(), "");
  {
    std::fstream file(newer.path(), std::ios::binary | std::ios::in | std::ios::out);
    // Offset 18 holds the write version and the next byte the read version. Changing one byte
    // leaves the read version valid, so reading still works while writing does not.
    file.seekp(18);
    file.write("\x22", 1);
  }
  const std::string newer_before = FileBytes(newer.path());
  std::string newer_error;
  EXPECT_EQ(RoutingSession::Open(newer.path(), newer_error), nullptr);
  EXPECT_EQ(newer_error, "the session file can be read but not written");
  EXPECT_EQ(FileBytes(newer.path()), newer_before);
  EXPECT_FALSE(fs::exists(newer.path().string() + "-wal"));

  // A file of version 0 whose states table is another: the schema made for
  // it is rolled back and the file keeps its bytes.
  const SessionFile old("foreign_version_0");
  {
    SQLite::Database database(old.path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The version is left at 0, so Open treats the file as one still to be set up. The table has
    // the columns both indexes name, so making them would not fail for a missing column; the
    // mismatch has to be found in the table's definition.
    database.exec("CREATE TABLE states (id INTEGER PRIMARY KEY, copper_hash INTEGER, hard_findings INTEGER, "
                  "connections_left INTEGER);INSERT INTO states VALUES (1, 2, 3, 4);");
  }
  const std::string before = FileBytes(old.path());
  std::string error;
  EXPECT_EQ(RoutingSession::Open(old.path(), error), nullptr);
  EXPECT_EQ(error, "the session file's table states is not the one this build reads");
  EXPECT_EQ(FileBytes(old.path()), before);
  // The version must be rolled back along with the schema; a 1 left here would mark a foreign file
  // as a session.
  EXPECT_EQ(UserVersion(old.path()), 0);
}

TEST(RoutingSession, StatesAreDeduplicatedByCopperAndRankedForBest) {
  std::string error;
  std::unique_ptr<RoutingSession> session = RoutingSession::Open("", error);  // private temporary database
  ASSERT_NE(session, nullptr) << error;
  EXPECT_TRUE(session->States().empty());
  EXPECT_EQ(session->Best(), std::nullopt);
  // AddState returns the row id and whether the copper was already stored. The two numbers are the
  // connections left and the hard findings, here 0 and 5.
  const auto first = session->AddState("T 0 0 1 1 250000 F.Cu 1\n", std::nullopt, "grid", 0, 5, "");
  EXPECT_EQ(first, (std::pair<std::int64_t, bool>{1, false}));
  // A duplicate keeps the first row whole: this call's parent, stage, numbers and note are
  // dropped, as the comparison with State(1) below confirms.
  const auto again = session->AddState("T 0 0 1 1 250000 F.Cu 1\n", 1, "rip-up", 9, 9, "other");
  EXPECT_EQ(again, (std::pair<std::int64_t, bool>{1, true}));
  // Empty copper is a state like others and is deduplicated too: the next call gets row 2 back,
  // although its numbers are better.
  EXPECT_EQ(session->AddState("", 1, "topological", 3, 0, "n").first, 2);
  EXPECT_EQ(session->AddState("", std::nullopt, "x", 0, 0, ""), (std::pair<std::int64_t, bool>{2, true}));
  EXPECT_EQ(session->AddState("A\n", 2, "rip-up", 0, 1, "").first, 3);
  EXPECT_EQ(session->AddState("B\n", 2, "rip-up", 3, 0, "").first, 4);
  // States 1 and 3 have 5 and 1 hard findings and are out, though no connections are left in them.
  // States 2 and 4 tie with 0 findings and 3 connections left, so the lower id, 2, wins.
  const std::optional<SessionState> best = session->Best();
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->id, 2);
  EXPECT_EQ(best->parent, 1);
  EXPECT_EQ(best->note, "n");
  const std::optional<SessionState> stored = session->State(1);
  ASSERT_TRUE(stored.has_value());
  // The hash is cast because SQLite integers are signed 64-bit values.
  EXPECT_EQ(*stored, (SessionState{1, std::nullopt, "grid", static_cast<std::int64_t>(pipeline::CopperHash(
                                                                 "T 0 0 1 1 250000 F.Cu 1\n")),
                                   0, 5, ""}));
  EXPECT_EQ(session->Copper(1), "T 0 0 1 1 250000 F.Cu 1\n");
  EXPECT_EQ(session->Copper(99), std::nullopt);
  EXPECT_EQ(session->State(99), std::nullopt);
  EXPECT_EQ(session->States().size(), 4u);
  // An unknown parent raises an exception instead of being reported through the returned pair.
  EXPECT_THROW(session->AddState("C\n", 77, "x", 0, 0, ""), SQLite::Exception);  // no state 77

  EXPECT_EQ(session->Meta("rules"), std::nullopt);
  session->SetMeta("rules", "a");
  // Setting a key again replaces its value.
  session->SetMeta("rules", "b");
  EXPECT_EQ(session->Meta("rules"), "b");
}

TEST(RoutingSession, BestIsTheSecondOfTheWorkedExampleAndNoneWhenAllHaveFindings) {
  std::string error;
  std::unique_ptr<RoutingSession> session = RoutingSession::Open("", error);
  ASSERT_NE(session, nullptr);
  session->AddState("1", std::nullopt, "s", 5, 1, "");
  EXPECT_EQ(session->Best(), std::nullopt);
  // Of a to d, c has no connections left but one finding, so it is out. b and d have 3 left
  // against 5 for a, and b came first, so the answer is id 2.
  std::unique_ptr<RoutingSession> worked = RoutingSession::Open("", error);
  worked->AddState("a", std::nullopt, "s", 5, 0, "");
  worked->AddState("b", std::nullopt, "s", 3, 0, "");
  worked->AddState("c", std::nullopt, "s", 0, 1, "");
  worked->AddState("d", std::nullopt, "s", 3, 0, "");
  ASSERT_TRUE(worked->Best().has_value());
  EXPECT_EQ(worked->Best()->id, 2);
}

TEST(RoutingSession, TwoCopperTextsWithOneHashKeepRowsOfTheirOwn) {
  // FNV-1a over two different texts seldom meets; a stored row whose copper
  // differs stands in for such a pair.
  const SessionFile file("collision");
  std::unique_ptr<RoutingSession> session = OpenOrFail(file.path());
  ASSERT_NE(session, nullptr);
  {
    // The session is still open, so this second connection gets a busy timeout and waits for a
    // lock instead of failing at once.
    SQLite::Database database(file.path().string(), SQLite::OPEN_READWRITE, kSessionBusyTimeoutMs);
    // No id is given, so in the empty table the row becomes 1. That is why the session's own add
    // below must yield 2.
    SQLite::Statement insert(database, "INSERT INTO states (stage, copper_hash, copper, connections_left, "
                                       "hard_findings, created) VALUES ('x', ?, 'other copper', 0, 0, 0);");
    insert.bind(1, static_cast<std::int64_t>(pipeline::CopperHash("mine")));
    insert.exec();
  }
  // A match on the hash alone would return row 1 here. The copper has to be compared as well, and
  // the repeated add must get past row 1 to find row 2.
  EXPECT_EQ(session->AddState("mine", std::nullopt, "s", 0, 0, ""), (std::pair<std::int64_t, bool>{2, false}));
  EXPECT_EQ(session->AddState("mine", std::nullopt, "s", 0, 0, ""), (std::pair<std::int64_t, bool>{2, true}));
}

// Adds `count` states in a child process; its exit status is 0 when every
// add succeeded.
pid_t AddInChild(const fs::path& path, const std::string& prefix, int count) {
  // The child opens its own session after the fork, because a SQLite connection must not be
  // carried across one.
  const pid_t child = ::fork();
  if (child != 0) return child;
  int status = 0;
  // Nothing may escape into the child's copy of the test runner. Leaving through _exit also skips
  // the destructors of the caller's objects, among them the SessionFile that would delete the file
  // while others use it.
  try {
    std::string error;
    std::unique_ptr<RoutingSession> session = RoutingSession::Open(path, error);
    // Status 2 tells a refused open from status 1, an exception.
    if (!session) ::_exit(2);
    for (int i = 0; i < count; ++i) {
      // The prefixed texts differ between the children, while the shared ones are the same in
      // both, so whichever child comes second must be given the existing row.
      session->AddState(prefix + std::to_string(i) + "\n", std::nullopt, "grid", i, 0, "");
      session->AddState("shared " + std::to_string(i) + "\n", std::nullopt, "grid", i, 0, prefix);
    }
  } catch (...) {
    status = 1;
  }
  ::_exit(status);
}

TEST(RoutingSession, TwoProcessesAddingAtOnceBothSucceedWithoutDuplicates) {
  const SessionFile file("two_writers");
  // Makes the schema before the forks, so the children compete over adding and not over setting up
  // the file; the connection is closed again by then.
  ASSERT_NE(OpenOrFail(file.path()), nullptr);
  constexpr int kCount = 150;
  const pid_t first = AddInChild(file.path(), "first ", kCount);
  const pid_t second = AddInChild(file.path(), "second ", kCount);
  int first_status = -1;
  int second_status = -1;
  ASSERT_EQ(::waitpid(first, &first_status, 0), first);
  ASSERT_EQ(::waitpid(second, &second_status, 0), second);
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0) << first_status;
  EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0) << second_status;
  std::unique_ptr<RoutingSession> session = OpenOrFail(file.path());
  ASSERT_NE(session, nullptr);
  const std::vector<SessionState> states = session->States();
  std::set<std::string> coppers;
  for (const SessionState& state : states) coppers.insert(*session->Copper(state.id));
  // 150 states from the first child, 150 from the second and 150 shared make 450. Without
  // deduplication there would be 600.
  EXPECT_EQ(states.size(), 3u * kCount);
  EXPECT_EQ(coppers.size(), states.size());
}

TEST(RoutingSession, AProcessKilledWhileAddingLeavesEveryCommittedState) {
  const SessionFile file("killed");
  ASSERT_NE(OpenOrFail(file.path()), nullptr);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_ends[0]);
    std::string error;
    std::unique_ptr<RoutingSession> session = RoutingSession::Open(file.path(), error);
    if (!session) ::_exit(2);
    // Adds states without end, reporting each committed id; the parent
    // kills it at whatever point it has reached.
    for (std::int64_t i = 0;; ++i) {
      // The id is sent only after AddState has returned, so an id in the pipe stands for a
      // committed state. The line break separates the number from the padding, and the check at
      // the end cuts there.
      const std::int64_t id =
          session->AddState("state " + std::to_string(i) + "\n" + std::string(4000, 'c'), std::nullopt, "grid", i, 0, "")
              .first;
      // A write this small to a pipe is not split, so the parent does not read half an id.
      if (::write(pipe_ends[1], &id, sizeof id) != sizeof id) ::_exit(3);
    }
  }
  ::close(pipe_ends[1]);
  // With the parent's own write end closed, the pipe reports end of file once the child is gone.
  // Otherwise the read loop after the kill would wait forever.
  std::vector<std::int64_t> committed;
  std::int64_t id = 0;
  while (committed.size() < 200 && ::read(pipe_ends[0], &id, sizeof id) == sizeof id) committed.push_back(id);
  // SIGKILL cannot be caught, so the child closes nothing and may stop in the middle of an add.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Shows that the signal ended the child, not one of its own exits. Ids still in the pipe are
  // then collected, as their states were committed too.
  EXPECT_TRUE(WIFSIGNALED(status));
  while (::read(pipe_ends[0], &id, sizeof id) == sizeof id) committed.push_back(id);
  ::close(pipe_ends[0]);
  ASSERT_GE(committed.size(), 200u);

  std::unique_ptr<RoutingSession> session = OpenOrFail(file.path());
  ASSERT_NE(session, nullptr);
  // The child reports in the order it adds, so the entry at index i must hold the text "state i".
  for (std::size_t i = 0; i < committed.size(); ++i) {
    const std::optional<std::string> copper = session->Copper(committed[i]);
    ASSERT_TRUE(copper.has_value()) << committed[i];
    EXPECT_EQ(copper->substr(0, copper->find('\n')), "state " + std::to_string(i));
  }
  // There may be more states than ids, since the kill can fall between a commit and its report.
  EXPECT_GE(session->States().size(), committed.size());
  // The file must still take new states after the kill, with no lock left behind.
  EXPECT_EQ(session->AddState("after", std::nullopt, "s", 0, 0, "").second, false);
}

}  // namespace
}  // namespace router::app
