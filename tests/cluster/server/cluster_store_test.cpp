/*
 * Drives a ClusterStore against real SQLite files and checks what a later Load gives back. A test
 * typically saves through the store, then opens the same path again or reads the tables through a
 * raw SQLite connection, and compares the records. Raw connections also build tables in earlier
 * layouts, plant unreadable rows, install a failing trigger and hold a lock. The files live in a
 * ScratchFolder, except for one left beside the test program. Where a block closes the writer
 * before the next opening, the data compared must have come from the file.
 */
#include "cluster/server/cluster_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../../net/scratch_folder.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using net::test::ScratchFolder;
using net::test::WriteText;

// The lists one Load call fills. Load adds to them without clearing, so exact counts need a fresh
// Loaded.
struct Loaded {
  std::vector<AgentRecord> agents;
  std::vector<JobRecord> jobs;
  std::vector<AttemptRecord> attempts;
  std::vector<SearchRecord> searches;
};

Loaded LoadAll(ClusterStore& store) {
  Loaded loaded;
  store.Load(loaded.agents, loaded.jobs, loaded.attempts, loaded.searches);
  return loaded;
}

// A failure is recorded with EXPECT, so the test runs on with a null pointer; tests that add
// ASSERT_NE on the result stop before using it.
std::unique_ptr<ClusterStore> Open(const std::filesystem::path& path) {
  std::string error;
  std::unique_ptr<ClusterStore> store = OpenClusterStore(path, error);
  EXPECT_NE(store, nullptr) << error;
  return store;
}

JobRecord Job(std::int64_t id, JobState state = JobState::Queued) {
  JobRecord job;
  job.job_id = id;
  job.job_type = "route";
  job.state = state;
  return job;
}

// The machine id follows the agent id, so Agent(5) has "m-5" and two agents never share one.
AgentRecord Agent(std::int64_t id) {
  AgentRecord agent;
  agent.agent_id = id;
  agent.machine_id = "m-" + std::to_string(id);
  agent.address = "127.0.0.1";
  return agent;
}

// Keeps the loaded order and any duplicates, so comparing with a list checks the sorting as well
// as the ids.
std::vector<std::int64_t> JobIds(const Loaded& loaded) {
  std::vector<std::int64_t> ids;
  for (const JobRecord& job : loaded.jobs) ids.push_back(job.job_id);
  return ids;
}

// A file that tools and a later run can read: `sqlite3 cluster.sqlite
// .schema` on it shows these statements.
TEST(ClusterStoreOpening, CreatesItsTablesInAWriteAheadLog) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "state" / "cluster.sqlite";
  // The returned store is a temporary that closes at the end of this statement, before the raw
  // connection opens the file.
  ASSERT_NE(Open(path), nullptr);  // the folder is made too
  SQLite::Database raw(path.string(), SQLite::OPEN_READONLY);
  std::vector<std::string> statements;
  // sqlite_master keeps the text of the statements, so a reworded column or another order of
  // creation fails the comparison. The type filter leaves out the automatic indexes that come with
  // the keys of attempts and id_marks.
  SQLite::Statement query(raw, "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid;");
  while (query.executeStep()) statements.push_back(query.getColumn(0).getString());
  EXPECT_EQ(statements, (std::vector<std::string>{
                            "CREATE TABLE agents (agent_id INTEGER PRIMARY KEY, record TEXT NOT NULL)",
                            "CREATE TABLE jobs (job_id INTEGER PRIMARY KEY, record TEXT NOT NULL)",
                            "CREATE TABLE attempts (job_id INTEGER NOT NULL, attempt INTEGER NOT NULL, record TEXT "
                            "NOT NULL, lease_token TEXT NOT NULL DEFAULT '', heard INTEGER NOT NULL DEFAULT 1, "
                            "PRIMARY KEY (job_id, attempt))",
                            "CREATE TABLE searches (search_id INTEGER PRIMARY KEY, record TEXT NOT NULL)",
                            "CREATE TABLE id_marks (kind TEXT PRIMARY KEY, high INTEGER NOT NULL)",
                            "CREATE TABLE job_texts (job_id INTEGER PRIMARY KEY, payload TEXT NOT NULL, result "
                            "TEXT NOT NULL)",
                        }));
  // Write-ahead mode is recorded in the file itself, which is why this separate connection can see
  // it.
  EXPECT_EQ(raw.execAndGet("PRAGMA journal_mode;").getString(), "wal");
}

TEST(ClusterStoreOpening, APathWithoutAFolderOpensInTheWorkingFolder) {
  ScratchFolder scratch;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path);
  std::string error;
  std::unique_ptr<ClusterStore> store = OpenClusterStore("cluster.sqlite", error);
  // The working folder belongs to the whole process. It is put back before the first ASSERT, which
  // could return early and leave later tests in the scratch folder.
  std::filesystem::current_path(before);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_TRUE(std::filesystem::is_regular_file(scratch.path / "cluster.sqlite"));
}

// Leaves its file beside the test program on purpose: after a test run,
// `sqlite3 cluster.sqlite .schema` there shows the four tables.
TEST(ClusterStoreOpening, LeavesAStoreBesideTheTestProgram) {
  // Built from the program's own path, so the folder the tests are started from makes no
  // difference.
  const std::filesystem::path path = net::ExecutablePath().parent_path() / "cluster.sqlite";
  std::string error;
  std::unique_ptr<ClusterStore> store = OpenClusterStore(path, error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_NO_THROW(LoadAll(*store));  // an earlier run's file opens again
}

TEST(ClusterStoreOpening, ReportsAFileItCannotUse) {
  ScratchFolder scratch;
  const std::filesystem::path not_a_database = scratch.path / "cluster.sqlite";
  // SQLite does not read a file's header until it first needs the content, so a store has to touch
  // the database while opening to notice this text.
  WriteText(not_a_database, std::string(4096, 'x'));
  // The parent here is a regular file, so the folder the store would make cannot exist: this one
  // fails before SQLite has a database to look at.
  const std::filesystem::path below_a_file = not_a_database / "cluster.sqlite";
  for (const std::filesystem::path& path : {not_a_database, below_a_file}) {
    std::string error;
    EXPECT_EQ(OpenClusterStore(path, error), nullptr) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
}

TEST(ClusterStoreRows, ComeBackInKeyOrderAndReplaceTheirKey) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "cluster.sqlite";
  {
    std::unique_ptr<ClusterStore> store = Open(path);
    // Saved as 7, 3, 5 so that loading 3, 5, 7 shows sorting by key and not the order of saving.
    for (const std::int64_t id : {7, 3, 5}) ASSERT_TRUE(store->SaveJob(Job(id)).saved);
    // A second save under id 5 must replace the row: three jobs load, not four, and the middle one
    // carries the new note.
    JobRecord again = Job(5);
    again.note = "second";
    ASSERT_TRUE(store->SaveJob(again).saved);
    // Attempts are keyed by job and attempt together. Saving (5,2), (3,1), (5,1) must load as
    // (3,1), (5,1), (5,2), with neither attempt of job 5 replacing the other.
    for (const auto& [job, attempt] : std::vector<std::pair<int, int>>{{5, 2}, {3, 1}, {5, 1}}) {
      AttemptRecord record;
      record.job_id = job;
      record.attempt = attempt;
      record.lease_token = "lease-" + std::to_string(job) + "-" + std::to_string(attempt);
      ASSERT_TRUE(store->SaveAttempt(record).saved);
    }
    for (const std::int64_t id : {9, 2}) ASSERT_TRUE(store->SaveAgent(Agent(id)).saved);
    ASSERT_TRUE(store->RemoveAgent(9).saved);
    ASSERT_TRUE(store->RemoveAgent(40).saved);  // no such row: no error
    SearchRecord search;
    search.search_id = 4;
    ASSERT_TRUE(store->SaveSearch(search).saved);
  }
  // The first store is closed by now, so what loads here was read from the file and not from
  // memory.
  std::unique_ptr<ClusterStore> reopened = Open(path);
  const Loaded loaded = LoadAll(*reopened);
  EXPECT_EQ(JobIds(loaded), (std::vector<std::int64_t>{3, 5, 7}));
  EXPECT_EQ(loaded.jobs[1].note, "second");
  ASSERT_EQ(loaded.attempts.size(), 3u);
  const std::vector<std::pair<std::int64_t, std::int64_t>> keys = {
      {loaded.attempts[0].job_id, loaded.attempts[0].attempt},
      {loaded.attempts[1].job_id, loaded.attempts[1].attempt},
      {loaded.attempts[2].job_id, loaded.attempts[2].attempt}};
  EXPECT_EQ(keys, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 1}, {5, 1}, {5, 2}}));
  // The lease token comes back from its own column and never enters the text.
  EXPECT_EQ(loaded.attempts[2].lease_token, "lease-5-2");
  SQLite::Database raw(path.string(), SQLite::OPEN_READONLY);
  // The dash makes the pattern match token values such as lease-5-2; a mere field name like
  // lease_token in the record would not count.
  EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM attempts WHERE record LIKE '%lease-%';").getInt(), 0);
  ASSERT_EQ(loaded.agents.size(), 1u);
  EXPECT_EQ(loaded.agents[0].agent_id, 2);
  ASSERT_EQ(loaded.searches.size(), 1u);

  // Load appends after what the lists already hold.
  Loaded twice = LoadAll(*reopened);
  reopened->Load(twice.agents, twice.jobs, twice.attempts, twice.searches);
  EXPECT_EQ(JobIds(twice), (std::vector<std::int64_t>{3, 5, 7, 3, 5, 7}));
}

TEST(ClusterStoreRows, UnreadableRowsAreSkippedAndTheRestLoad) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "cluster.sqlite";
  // Stays open while another connection inserts the rows below, so the later Load must pick up
  // rows this store did not write.
  std::unique_ptr<ClusterStore> store = Open(path);
  {
    SQLite::Database raw(path.string(), SQLite::OPEN_READWRITE);
    std::int64_t key = 1;
    // One text that is no JSON, then valid JSON that is an array, a number and a string: parsing
    // alone is not enough, a record must be an object.
    for (const char* bad : {"not json", "[1]", "5", "\"text\""}) {
      for (const char* table : {"agents", "jobs", "searches"}) {
        SQLite::Statement insert(raw, std::string("INSERT INTO ") + table + " VALUES (?, ?);");
        insert.bind(1, static_cast<int64_t>(key));
        insert.bind(2, bad);
        insert.exec();
      }
      // Names its columns because attempts has more than the others; lease_token and heard take
      // their defaults.
      SQLite::Statement insert(raw, "INSERT INTO attempts (job_id, attempt, record) VALUES (?, 1, ?);");
      insert.bind(1, static_cast<int64_t>(key));
      insert.bind(2, bad);
      insert.exec();
      // The bad rows get keys 1 to 4 and so sort ahead of the good rows at 20: a load that stopped
      // at the first bad row would return nothing.
      ++key;
    }
    // A key column that disagrees with its text: the text's id, at the
    // key's place.
    raw.exec(R"(INSERT INTO jobs VALUES (50, '{"job_id":99}');)");
    // Inserted after row 50 but loaded before it, giving 20, 99.
    raw.exec(R"(INSERT INTO jobs VALUES (20, '{"job_id":20}');)");
    raw.exec(R"(INSERT INTO agents VALUES (20, '{"agent_id":20}');)");
    raw.exec(R"(INSERT INTO searches VALUES (20, '{"search_id":20}');)");
    raw.exec(R"(INSERT INTO attempts (job_id, attempt, record) VALUES (20, 1, '{"job_id":20,"attempt":1}');)");
  }
  const Loaded loaded = LoadAll(*store);
  EXPECT_EQ(JobIds(loaded), (std::vector<std::int64_t>{20, 99}));
  ASSERT_EQ(loaded.agents.size(), 1u);
  ASSERT_EQ(loaded.searches.size(), 1u);
  ASSERT_EQ(loaded.attempts.size(), 1u);
  EXPECT_EQ(loaded.attempts[0].lease_token, "");
}

// The rows of one operation: a job taken by an agent as its new attempt.
StoreChange Assignment(std::int64_t job_id) {
  StoreChange change;
  change.jobs.push_back(Job(job_id, JobState::Running));
  AttemptRecord attempt;
  attempt.job_id = job_id;
  attempt.attempt = 1;
  attempt.agent_id = 1;
  change.attempts.push_back(attempt);
  // The agent is 1 whatever the job, so a second Assignment replaces its row: after jobs 1 and 2
  // there are two attempts but still one agent.
  AgentRecord agent = Agent(1);
  agent.job_id = job_id;
  agent.state = AgentState::Busy;
  change.agents.push_back(agent);
  return change;
}

TEST(ClusterStoreSaving, AFailedSaveIsReportedAndSavesNoneOfItsRows) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "cluster.sqlite";
  std::unique_ptr<ClusterStore> store = Open(path);
  ASSERT_TRUE(store->Save(Assignment(1)).saved);
  {
    // The attempt row, written after the job's, fails.
    SQLite::Database raw(path.string(), SQLite::OPEN_READWRITE);
    // RAISE(ABORT) undoes just the failing statement and leaves the transaction open. Job 2's row
    // would survive unless Save rolled back the whole change.
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON attempts BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  }
  const StoreOutcome failed = store->Save(Assignment(2));
  EXPECT_FALSE(failed.saved);
  EXPECT_NE(failed.error.find("disk says no"), std::string::npos) << failed.error;
  Loaded loaded = LoadAll(*store);
  EXPECT_EQ(JobIds(loaded), std::vector<std::int64_t>{1});
  ASSERT_EQ(loaded.agents.size(), 1u);
  // The agent row of the failed change named job 2; still reading 1 shows that it was not saved
  // either.
  EXPECT_EQ(loaded.agents[0].job_id, 1);

  // The store goes on working once the cause is gone.
  SQLite::Database(path.string(), SQLite::OPEN_READWRITE).exec("DROP TRIGGER refuse;");
  EXPECT_TRUE(store->Save(Assignment(2)).saved);
  loaded = LoadAll(*store);
  EXPECT_EQ(JobIds(loaded), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(loaded.attempts.size(), 2u);
}

TEST(ClusterStoreSaving, AttemptsKeepWhetherTheyWereHeardAndRemovedRowsLeaveTheirIdsMarked) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "cluster.sqlite";
  {
    std::unique_ptr<ClusterStore> store = Open(path);
    // Jobs 3 and 9, agents 1 and 5: the higher id of each pair is removed below, so the marks can
    // be told apart from the rows that remain.
    StoreChange change = Assignment(3);
    change.jobs.push_back(Job(9));
    change.agents.push_back(Agent(5));
    ASSERT_TRUE(store->Save(change).saved);  // attempt 1 of job 3, not heard yet
    SearchRecord search;
    search.search_id = 6;
    ASSERT_TRUE(store->SaveSearch(search).saved);
    StoreChange removal;
    // No attempt is named for removal, yet job 3's must go with its job: a single attempt, that of
    // job 4, is expected at the end.
    removal.removed_jobs = {9, 3};
    removal.removed_agents = {5};
    removal.removed_searches = {6};
    ASSERT_TRUE(store->Save(removal).saved);
    // Saving a lower id after the removal must not pull the mark down from 9 to 4.
    ASSERT_TRUE(store->Save(Assignment(4)).saved);
  }
  std::unique_ptr<ClusterStore> store = Open(path);
  const Loaded loaded = LoadAll(*store);
  EXPECT_EQ(JobIds(loaded), std::vector<std::int64_t>{4});
  ASSERT_EQ(loaded.attempts.size(), 1u);
  // The column defaults to 1, which would read as heard, so false comes back only if Save writes
  // the value itself.
  EXPECT_FALSE(loaded.attempts[0].heard);
  const StoredIdMarks marks = store->IdMarks();
  // The highest job row left is 4. A mark taken from the rows would read 4, and ids 5 to 9 could
  // be given out a second time.
  EXPECT_EQ(marks.job, 9);
  EXPECT_EQ(marks.agent, 5);
  EXPECT_EQ(marks.search, 6);
  EXPECT_TRUE(loaded.searches.empty());
}

TEST(ClusterStoreOpening, AStoreAnOlderServerMadeOpensWithItsRowsAsTheyWere) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "cluster.sqlite";
  {
    // The tables as the first servers made them, with one running attempt.
    SQLite::Database raw(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    raw.exec("CREATE TABLE agents (agent_id INTEGER PRIMARY KEY, record TEXT NOT NULL);");
    raw.exec("CREATE TABLE jobs (job_id INTEGER PRIMARY KEY, record TEXT NOT NULL);");
    // This layout has the lease_token column but not heard, and the id_marks and job_texts tables
    // do not exist yet; opening has to add what is missing.
    raw.exec("CREATE TABLE attempts (job_id INTEGER NOT NULL, attempt INTEGER NOT NULL, record TEXT NOT NULL, "
             "lease_token TEXT NOT NULL DEFAULT '', PRIMARY KEY (job_id, attempt));");
    raw.exec("CREATE TABLE searches (search_id INTEGER PRIMARY KEY, record TEXT NOT NULL);");
    AttemptRecord attempt;
    attempt.job_id = 2;
    attempt.attempt = 1;
    SQLite::Statement insert(raw, "INSERT INTO attempts (job_id, attempt, record, lease_token) VALUES (2, 1, ?, 't');");
    insert.bind(1, AttemptText(attempt));
    insert.exec();
  }
  std::unique_ptr<ClusterStore> store = Open(path);
  ASSERT_NE(store, nullptr);
  Loaded loaded = LoadAll(*store);
  ASSERT_EQ(loaded.attempts.size(), 1u);
  // Whether it was named is not known: it counts as heard, as before.
  EXPECT_TRUE(loaded.attempts[0].heard);
  EXPECT_EQ(loaded.attempts[0].lease_token, "t");
  // The jobs table is empty, so the mark is 0 even though the attempt row names job 2.
  EXPECT_EQ(store->IdMarks().job, 0);
  ASSERT_TRUE(store->Save(Assignment(7)).saved);
  loaded = LoadAll(*store);
  EXPECT_EQ(loaded.attempts.size(), 2u);
  // Job 7 sorts after job 2, so index 1 is the new attempt; the old row's reading as heard must
  // not spread to it.
  EXPECT_FALSE(loaded.attempts[1].heard);
  // A second opening finds nothing more to add.
  EXPECT_NE(Open(path), nullptr);
}

// A file an earlier build made: jobs hold their payload and result in the
// record, attempts have no lease token. It opens, every row reads as it
// was, and every save works on it.
TEST(ClusterStoreRows, AFileOfAnEarlierBuildOpensAndKeepsEveryPayload) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "cluster.sqlite";
  JobRecord old = Job(1, JobState::Running);
  old.payload = R"({"board":"old.kicad_pcb"})";
  old.result = R"({"copper":"old"})";
  {
    SQLite::Database raw(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    raw.exec("CREATE TABLE agents (agent_id INTEGER PRIMARY KEY, record TEXT NOT NULL);");
    raw.exec("CREATE TABLE jobs (job_id INTEGER PRIMARY KEY, record TEXT NOT NULL);");
    raw.exec("CREATE TABLE attempts (job_id INTEGER NOT NULL, attempt INTEGER NOT NULL, record TEXT NOT NULL, "
             "PRIMARY KEY (job_id, attempt));");
    raw.exec("CREATE TABLE searches (search_id INTEGER PRIMARY KEY, record TEXT NOT NULL);");
    for (const std::int64_t id : {1, 2}) {
      JobRecord job = old;
      job.job_id = id;
      SQLite::Statement insert(raw, "INSERT INTO jobs VALUES (?, ?);");
      insert.bind(1, static_cast<int64_t>(id));
      // With these flags the payload stays inside the record text, as the count at the end of the
      // test confirms for job 2.
      insert.bind(2, JobText(job, true, false));
      insert.exec();
    }
  }
  std::unique_ptr<ClusterStore> store = Open(path);
  ASSERT_NE(store, nullptr);
  Loaded loaded = LoadAll(*store);
  ASSERT_EQ(loaded.jobs.size(), 2u);
  // Compares the whole record, so a field lost in reading the old layout fails here, not just a
  // missing payload or result.
  EXPECT_EQ(loaded.jobs[0], old);

  // A change that keeps job 1's texts, a new attempt with its token and a
  // job written whole.
  StoreChange change = Assignment(1);
  change.jobs[0] = old;
  change.jobs[0].progress_permille = 500;
  // Job 1's texts still sit in its old record at this point. Keeping them means this save must
  // carry them over as it replaces that record, or payload and result would be lost.
  change.job_texts_kept.insert(1);
  // The file was made without a lease_token column, so this value can be stored only because
  // opening added one.
  change.attempts[0].lease_token = std::string(32, 'f');
  JobRecord fresh = Job(3);
  fresh.payload = R"({"board":"new.kicad_pcb"})";
  change.jobs.push_back(fresh);
  ASSERT_TRUE(store->Save(change).saved);
  // Then job 3 keeps its texts over a change of the rest.
  StoreChange beat = ChangeOf(fresh);
  beat.jobs[0].note = "beaten";
  // Unlike job 1, job 3 already has its texts in the separate table, so both sources of kept texts
  // are covered.
  beat.job_texts_kept.insert(3);
  ASSERT_TRUE(store->Save(beat).saved);

  // The temporary store lives until LoadAll has returned, and the first store is still open beside
  // it.
  loaded = LoadAll(*Open(path));
  ASSERT_EQ(loaded.jobs.size(), 3u);
  EXPECT_EQ(loaded.jobs[0].payload, old.payload);
  EXPECT_EQ(loaded.jobs[0].result, old.result);
  EXPECT_EQ(loaded.jobs[0].progress_permille, 500);
  JobRecord untouched = old;
  // Job 2 has not been saved since the file was opened, so it must equal the old record in
  // everything but its id.
  untouched.job_id = 2;
  EXPECT_EQ(loaded.jobs[1], untouched);
  EXPECT_EQ(loaded.jobs[2].payload, fresh.payload);
  EXPECT_EQ(loaded.jobs[2].note, "beaten");
  ASSERT_EQ(loaded.attempts.size(), 1u);
  EXPECT_EQ(loaded.attempts[0].lease_token, std::string(32, 'f'));
  // The big texts live in a table of their own, not in the record.
  SQLite::Database raw(path.string(), SQLite::OPEN_READONLY);
  // Opening does not rewrite old rows; a job's texts leave the record when that job is saved. Jobs
  // 1 and 3 were saved and job 2 was not, hence 1.
  EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM jobs WHERE record LIKE '%kicad_pcb%';").getInt(), 1);  // job 2
}

// Whether the thread `tid` of this process sleeps in a timed wait: SQLite's
// busy handler waits for a lock that way, between its tries.
bool ThreadSleepsInATimedWait(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  // The first field is the number of the system call the thread is blocked in. For a running
  // thread the file holds a word instead, the read fails, and call matches neither sleep, so the
  // answer is false.
  file >> call;
  return call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

TEST(ClusterStoreSaving, WaitsForALockAnotherConnectionHolds) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "cluster.sqlite";
  std::unique_ptr<ClusterStore> store = Open(path);
  SQLite::Database other(path.string(), SQLite::OPEN_READWRITE);
  // IMMEDIATE takes the write lock at once, without a row having to be written.
  other.exec("BEGIN IMMEDIATE;");
  // Zero means the thread has not yet given its id; the loop below does not look into /proc before
  // then.
  std::atomic<pid_t> saver{0};
  // A plain variable written by the saving thread, so it may be read only after join.
  StoreOutcome saved;
  // Without a busy time-out this would fail at once with "database is locked".
  std::thread save([&] {
    // /proc lists threads by kernel id, which std::thread::get_id does not promise to give.
    saver.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    saved = store->SaveJob(Job(1));
  });
  // The lock goes only once the save is seen waiting for it: a save that
  // came after the commit would prove nothing.
  bool seen_waiting = false;
  // Bounds the loop, so a save that returns without waiting ends in a failed expectation and not
  // in a hang.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!seen_waiting && std::chrono::steady_clock::now() < deadline) {
    seen_waiting = saver.load() != 0 && ThreadSleepsInATimedWait(saver.load());
    if (!seen_waiting) std::this_thread::sleep_for(1ms);
  }
  // Must come before join: with the lock still held, the save could not succeed and would wait
  // until its time-out.
  other.exec("COMMIT;");
  save.join();
  EXPECT_TRUE(seen_waiting) << "the save was never seen waiting for the other connection's lock";
  EXPECT_TRUE(saved.saved) << saved.error;
}

}  // namespace
}  // namespace router::cluster
