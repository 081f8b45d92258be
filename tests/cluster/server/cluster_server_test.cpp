/*
 * Checks how ClusterServer starts from stored records, applies changes and keeps its cluster's
 * identity and token. A change is gathered as copies in a StoreChange and reaches memory only once
 * the store has saved it. Many tests use a MemoryStore and look at the server's inner state
 * through ClusterServerInspector. The restart tests run the server over HTTP on a SQLite store,
 * with a clock the test moves by hand. The pairing tests work on real files, and a last test calls
 * the server from several threads.
 */
#include "cluster/server/cluster_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../net/scratch_folder.h"
#include "cluster/protocol/message_conventions.h"
#include "core/platform.h"
#include "core/sha256.h"
#include "server_test_host.h"
#include "server_test_support.h"

namespace router::cluster {

namespace {

using net::test::ReadText;
using net::test::ScratchFolder;
using net::test::WriteText;
using test::Lines;
using test::MemoryStore;

// The address is filled by default because an agent restored without one is made to register
// again; tests that want that pass an empty string.
AgentRecord Agent(std::int64_t id, std::string address = "10.0.0.9") {
  AgentRecord agent;
  agent.agent_id = id;
  agent.machine_id = "machine-" + std::to_string(id);
  agent.address = std::move(address);
  return agent;
}

JobRecord Job(std::int64_t id, JobState state = JobState::Queued) {
  JobRecord job;
  job.job_id = id;
  job.state = state;
  return job;
}

// The next id of each kind is one above the highest stored: agents 3 and 7 give 8, jobs 1 to 12
// give 13, and search 4 gives 5.
TEST(ClusterServerRestore, CarriesOnFromTheStoredIds) {
  MemoryStore store;
  store.agents = {Agent(3), Agent(7, "")};
  // Jobs 4 and 9 are the two running ones that the log line counts.
  for (int id = 1; id <= 12; ++id)
    store.jobs.push_back(Job(id, id == 4 || id == 9 ? JobState::Running : JobState::Completed));
  SearchRecord search;
  search.search_id = 4;
  store.searches = {search};
  Lines log;
  ClusterServer server(ServerSettings{}, &store, log.Function());
  ClusterServerInspector inspect(server);
  EXPECT_EQ(inspect.NextAgentId(), 8);
  EXPECT_EQ(inspect.NextJobId(), 13);
  EXPECT_EQ(inspect.NextSearchId(), 5);
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"[Server] restored 2 agent(s), 12 job(s), 2 running under their leases"});
  // Running jobs were restored, so their leases are marked for renewal. The next test shows that a
  // store without running jobs does not set this.
  EXPECT_TRUE(inspect.LeasesNeedRenewal());
  // An agent restored without an address must register again.
  EXPECT_EQ(inspect.MustRegisterAgain(), std::set<std::int64_t>{7});
  // The settings were left at their defaults, and the server put its own client version in.
  EXPECT_EQ(inspect.Settings().preferred_client_version, std::string(ClientVersion()));
  EXPECT_TRUE(store.saved.empty());  // restoring saves nothing
}

// An empty store and no store at all are different cases: the first is still reported as a
// restore, while the second starts silently with ids from 1.
TEST(ClusterServerRestore, AnEmptyStoreLogsZerosAndNoStoreLogsNothing) {
  MemoryStore empty;
  Lines with_store;
  ClusterServer restored(ServerSettings{}, &empty, with_store.Function());
  EXPECT_EQ(with_store.lines,
            std::vector<std::string>{"[Server] restored 0 agent(s), 0 job(s), 0 running under their leases"});
  EXPECT_FALSE(ClusterServerInspector(restored).LeasesNeedRenewal());

  MemoryStore one_running;
  // One running job is enough to ask for renewal.
  one_running.jobs = {Job(1, JobState::Running)};
  ClusterServer renewing(ServerSettings{}, &one_running, {});
  EXPECT_TRUE(ClusterServerInspector(renewing).LeasesNeedRenewal());

  Lines without_store;
  ClusterServer bare(ServerSettings{}, nullptr, without_store.Function());
  ClusterServerInspector inspect(bare);
  EXPECT_TRUE(without_store.lines.empty());
  EXPECT_EQ(inspect.NextAgentId(), 1);
  EXPECT_EQ(inspect.NextJobId(), 1);
  EXPECT_EQ(inspect.NextSearchId(), 1);
  // Without a pairing file or a token in the settings, both stay empty and none is made up.
  EXPECT_EQ(bare.ClusterId(), "");
  EXPECT_EQ(bare.ClusterToken(), "");
  // Without a store a change goes straight into memory.
  EXPECT_TRUE(inspect.Save(Agent(1)).saved);
  EXPECT_EQ(bare.Agent(1)->machine_id, "machine-1");
}

// Two rows with the same job id must not stop the start or replace each other: the later one is
// dropped.
TEST(ClusterServerRestore, TheFirstOfTwoStoredIdsWins) {
  MemoryStore store;
  JobRecord first = Job(5);
  first.note = "first";
  JobRecord second = Job(5);
  second.note = "second";
  store.jobs = {first, second};
  ClusterServer server(ServerSettings{}, &store, {});
  ClusterServerInspector inspect(server);
  ASSERT_EQ(inspect.Jobs().size(), 1u);
  EXPECT_EQ(inspect.Jobs().at(5).note, "first");
}

TEST(ClusterServerRestore, ReadsARealStoreBack) {
  ScratchFolder scratch;
  std::string error;
  // Declared outside the block below, so the same open store serves both servers, one after the
  // other.
  std::unique_ptr<ClusterStore> store = OpenClusterStore(scratch.path / "cluster.sqlite", error);
  ASSERT_NE(store, nullptr) << error;
  {
    ClusterServer first(ServerSettings{}, store.get(), {});
    ClusterServerInspector inspect(first);
    StoreChange change;
    change.agents.push_back(Agent(2));
    change.jobs.push_back(Job(6, JobState::Running));
    AttemptRecord attempt;
    attempt.job_id = 6;
    attempt.attempt = 1;
    attempt.lease_token = "lease";
    change.attempts.push_back(attempt);
    // Agent, job and attempt are saved in one change, so the second server finds the running job
    // together with its lease.
    ASSERT_TRUE(inspect.Commit(change).saved);
  }
  Lines log;
  ClusterServer second(ServerSettings{}, store.get(), log.Function());
  ClusterServerInspector inspect(second);
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"[Server] restored 1 agent(s), 1 job(s), 1 running under their leases"});
  ASSERT_EQ(inspect.Attempts().size(), 1u);
  EXPECT_EQ(inspect.Attempts()[0].lease_token, "lease");
  // The highest stored job id is 6, although it is the only job.
  EXPECT_EQ(inspect.NextJobId(), 7);
}

// A server behind the real HTTP server on a SQLite store in a folder,
// stopped and started again on it, on the test's clock, which goes on
// across restarts.
class Restarting {
 public:
  // The token is made once and kept in the settings, so agents that signed with it before a
  // restart can still do so afterwards.
  explicit Restarting(ServerSettings settings = {}) : settings_(std::move(settings)) {
    settings_.cluster_token = NewClusterToken();
    Start(WallClockMs());
  }

  // The store is opened first because the host is given a plain pointer to it. The clock is then
  // set, so that time goes on from where the caller left it.
  void Start(std::int64_t now) {
    std::string error;
    store_ = OpenClusterStore(scratch_.path / "cluster.sqlite", error);
    ASSERT_NE(store_, nullptr) << error;
    host = std::make_unique<test::TestHost>(settings_, store_.get());
    host->clock.store(now);
  }
  // The time is read while the old host still exists, and the host is dropped before the store it
  // uses. The new host has its own port and clock, so agents already handed out are pointed at
  // both; otherwise they would call a closed port and read a clock that is gone.
  void Restart() {
    const std::int64_t now = host->Now();
    host.reset();
    store_.reset();
    Start(now);
    for (test::HttpAgent* agent : agents_) {
      agent->port = host->Port();
      agent->clock = &host->clock;
    }
  }

  // An agent of the cluster, registered, on the test's clock.
  test::HttpAgent& Agent(const std::string& name) {
    // Held through a pointer, so the reference returned stays valid when more agents are added and
    // the vector grows.
    auto& agent = *owned_.emplace_back(std::make_unique<test::HttpAgent>());
    agent.port = host->Port();
    agent.token = settings_.cluster_token;
    agent.name = name;
    agent.clock = &host->clock;
    agents_.push_back(&agent);
    EXPECT_TRUE(agent.Register());
    return agent;
  }

  std::unique_ptr<test::TestHost> host;

 private:
  ServerSettings settings_;
  // Declared before the store, so the database is closed before its folder is removed.
  ScratchFolder scratch_;
  std::unique_ptr<ClusterStore> store_;
  std::vector<std::unique_ptr<test::HttpAgent>> owned_;
  std::vector<test::HttpAgent*> agents_;
};

// The first assignment is treated as if it had not reached the agent: after the restart the agent
// asks for work again instead of delivering.
TEST(ClusterServerRestart, AWorkAnswerLostToARestartHandsTheSameAttemptOutAgain) {
  Restarting cluster;
  test::HttpAgent& agent = cluster.Agent("a");
  const std::int64_t job = cluster.host->Submit("probe", "{}");  // its one attempt
  const std::optional<WorkAssignment> lost = agent.Acquire();
  ASSERT_TRUE(lost);
  cluster.Restart();
  cluster.host->Advance(250);
  const std::optional<WorkAssignment> again = agent.Acquire();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->job_id, job);
  EXPECT_EQ(again->attempt, 1);
  // The lease token came back from the store unchanged, so this is the same lease and not a new
  // one for the same job.
  EXPECT_EQ(again->lease_token, lost->lease_token);
  const std::optional<Acknowledgement> taken = agent.Deliver(*again, "{}");
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->accepted);
  EXPECT_EQ(cluster.host->JobState(job), "completed");
  // A second record would mean that the lost answer had used up an attempt, and this job has just
  // one.
  EXPECT_EQ(cluster.host->server->Attempts(job).size(), 1u);
}

TEST(ClusterServerRestart, IdleAgentsAreGivenTheirSilenceFromTheRestartBeforeTheyGoOffline) {
  Restarting cluster;
  test::HttpAgent& agent = cluster.Agent("idle");
  // Ten minutes of polls, none of which the store needs to keep.
  for (int poll = 0; poll < 60; ++poll) {
    // Ten seconds between polls stays below the fifteen seconds of silence after which an agent
    // goes offline.
    cluster.host->Advance(10000);
    EXPECT_FALSE(agent.Acquire());
  }
  cluster.Restart();
  cluster.host->Advance(250);
  // Measured from a contact stored before the ten minutes of polls, the silence would already be
  // too long at this point. The agent is still idle, so it is counted from the restart.
  EXPECT_EQ(cluster.host->server->Agent(agent.agent_id)->state, AgentState::Idle);
  cluster.host->Advance(ServerSettings{}.offline_after_ms);
  EXPECT_EQ(cluster.host->server->Agent(agent.agent_id)->state, AgentState::Offline);
  const std::vector<std::string> log = cluster.host->Log();
  // The time in the message is the silence since the restart, without the minutes before it.
  EXPECT_NE(std::find(log.begin(), log.end(), "[Server] Agent 1 offline (not heard for 15.00 s)"), log.end());
}

TEST(ClusterServerRestart, IdsOfRemovedJobsAndForgottenAgentsAreNeverGivenAgain) {
  ServerSettings settings;
  // One hour, in milliseconds.
  settings.job_retention_ms = 3600000;
  Restarting cluster(settings);
  test::HttpAgent& worker = cluster.Agent("worker");
  test::HttpAgent& gone = cluster.Agent("gone");
  // Uses up job ids 1 to 3 and finishes the jobs, since only finished jobs are removed after the
  // retention time.
  for (int n = 0; n < 3; ++n) {
    cluster.host->Submit("probe", "{}");
    const std::optional<WorkAssignment> work = worker.Acquire();
    ASSERT_TRUE(work);
    ASSERT_TRUE(worker.Deliver(*work, "{}"));
  }
  cluster.host->Advance(ServerSettings{}.offline_after_ms);
  EXPECT_EQ(cluster.host->Call("POST", "/v1/agents/" + std::to_string(gone.agent_id) + "/forget").status, 200);
  cluster.host->Advance(settings.job_retention_ms);  // the finished jobs go with their rows
  // Job 3 had the highest id, so its row can no longer tell the next server where to go on.
  ASSERT_FALSE(cluster.host->server->Job(3));
  cluster.Restart();
  // Counting from the rows that are left would start at 1 again. The answer 4 shows that the last
  // id given is remembered apart from them.
  EXPECT_EQ(cluster.host->Submit("probe", "{}"), 4);
  // The forgotten agent had the highest agent id, so the same rule is checked here for agents.
  EXPECT_EQ(cluster.Agent("newcomer").agent_id, gone.agent_id + 1);
}

TEST(ClusterServerRestart, ABlobsUploadTimeOutlivesTheRestartAndSoDoesItsRetention) {
  // A store with room for one blob: one that nothing names and that is a
  // day old is removed at the first tick, whenever the server started.
  struct Case {
    std::string what;
    std::int64_t upload_again_after_ms;  // 0: uploaded once
    bool kept;
  };
  // Two blobs of 600 bytes do not fit in the quota of 1000, so the second can be stored only if
  // the first has been removed.
  const std::string first(600, 'a');
  const std::string second(600, 'b');
  for (const Case& c : {Case{"uploaded a day and an hour before", 0, false},
                        Case{"uploaded again five hours before", 20LL * 3600 * 1000, true}}) {
    SCOPED_TRACE(c.what);
    ScratchFolder blobs;
    ServerSettings settings;
    settings.blobs_dir = blobs.path;
    settings.blob_quota_bytes = 1000;
    Restarting cluster(settings);
    ASSERT_EQ(cluster.host->Call("POST", "/v1/blobs", first).status, 201);
    if (c.upload_again_after_ms > 0) {
      cluster.host->Advance(c.upload_again_after_ms);
      ASSERT_EQ(cluster.host->Call("POST", "/v1/blobs", first).status, 201);
    }
    // Both cases restart 25 hours after the first upload. In the second case 20 of them have
    // passed already, so 5 are added, and the blob is 5 hours old counted from its latest upload.
    cluster.host->clock.store(cluster.host->Now() + 25LL * 3600 * 1000 - c.upload_again_after_ms);
    cluster.Restart();
    cluster.host->Advance(250);
    // A blob's file is named by the SHA-256 of its content.
    EXPECT_EQ(std::filesystem::exists(blobs.path / Sha256Hexadecimal(first)), c.kept);
    // With the first blob still there the upload is refused with 507, insufficient storage;
    // otherwise it is created with 201.
    EXPECT_EQ(cluster.host->Call("POST", "/v1/blobs", second).status, c.kept ? 507 : 201);
  }
}

// Prepares a change, lets the store fail, and then commits the very same change again with the
// store working.
TEST(ClusterServerChanges, AFailedSaveLeavesMemoryAsItWas) {
  MemoryStore store;
  store.agents = {Agent(1)};
  store.jobs = {Job(1)};
  Lines log;
  ClusterServer server(ServerSettings{}, &store, log.Function());
  ClusterServerInspector inspect(server);

  StoreChange change;
  // Puts a copy of the job into the change and returns a pointer to that copy. An unknown id gives
  // null and adds nothing.
  JobRecord* job = inspect.ChangeJob(change, 1);
  ASSERT_NE(job, nullptr);
  job->state = JobState::Running;
  job->agent_id = 1;
  AgentRecord* agent = inspect.ChangeAgent(change, 1);
  agent->job_id = 1;
  agent->state = AgentState::Busy;
  // Adding to this list may move its elements, so the agent pointer above is not used after this
  // line.
  change.agents.push_back(Agent(2));  // a new agent joins the list at its end
  // Edits went to the copies only.
  EXPECT_EQ(inspect.Jobs().at(1).state, JobState::Queued);
  // A second copy would split the edits to one job over two records.
  EXPECT_EQ(inspect.ChangeJob(change, 1), job);  // asked again: the same copy
  EXPECT_EQ(inspect.ChangeJob(change, 99), nullptr);

  // While this text is set, the MemoryStore fails each save with it.
  store.failure = "database or disk is full";
  const StoreOutcome failed = inspect.Commit(change);
  EXPECT_FALSE(failed.saved);
  EXPECT_EQ(failed.error, "database or disk is full");
  // All three parts of the change are checked: the edited job, the edited agent and the new agent
  // are absent from memory.
  EXPECT_EQ(inspect.Jobs().at(1).state, JobState::Queued);
  EXPECT_FALSE(server.Agent(1)->job_id.has_value());
  EXPECT_FALSE(server.Agent(2).has_value());
  EXPECT_TRUE(
      log.Has("[Server] error: the store did not save a change, which is not applied: database or disk is full"));

  store.failure.clear();
  // The failed commit left the change as it was, so it can be tried again.
  ASSERT_TRUE(inspect.Commit(change).saved);
  ASSERT_EQ(store.saved.size(), 1u);
  EXPECT_EQ(store.saved[0].jobs.size(), 1u);
  // The two agents are the edited copy of agent 1 and the new agent 2.
  EXPECT_EQ(store.saved[0].agents.size(), 2u);  // one transaction for the whole change
  EXPECT_EQ(inspect.Jobs().at(1).state, JobState::Running);
  EXPECT_EQ(server.Agent(1)->job_id, 1);
  ASSERT_EQ(inspect.Agents().size(), 2u);
  EXPECT_EQ(inspect.Agents()[1].agent_id, 2);

  StoreChange removal;
  removal.removed_agents.push_back(1);
  // A removal goes through the same commit as an edit, and memory follows once it is saved.
  ASSERT_TRUE(inspect.Commit(removal).saved);
  EXPECT_FALSE(server.Agent(1).has_value());
}

TEST(ClusterServerChanges, ReleasingAnAgentFreesItOnlyFromItsOwnJob) {
  struct Case {
    std::optional<std::int64_t> holds;
    AgentState state;
    bool changed;
    AgentState after;
  };
  // Each case releases agent 1 from job 5. A busy agent holding job 5 becomes idle, a draining one
  // lets go of the job but keeps draining, and an agent that holds job 6 or nothing is left alone.
  const std::vector<Case> cases = {
      {5, AgentState::Busy, true, AgentState::Idle},
      {5, AgentState::Draining, true, AgentState::Draining},
      {6, AgentState::Busy, false, AgentState::Busy},
      {std::nullopt, AgentState::Idle, false, AgentState::Idle},
  };
  for (const Case& c : cases) {
    MemoryStore store;
    AgentRecord agent = Agent(1);
    agent.job_id = c.holds;
    // Attempt and progress start above zero so that their reset can be seen.
    agent.attempt = 2;
    agent.progress_permille = 300;
    agent.detail = "pass 4";
    agent.state = c.state;
    store.agents = {agent};
    ClusterServer server(ServerSettings{}, &store, {});
    ClusterServerInspector inspect(server);
    StoreChange change;
    inspect.ReleaseAgent(change, 1, 5);
    inspect.ReleaseAgent(change, 42, 5);  // no such agent
    // An agent that is not released is not copied into the change either, so nothing needless is
    // saved.
    ASSERT_EQ(change.agents.size(), c.changed ? 1u : 0u);
    if (!c.changed) continue;
    const AgentRecord& released = change.agents[0];
    EXPECT_FALSE(released.job_id.has_value());
    EXPECT_EQ(released.attempt, 0);
    EXPECT_EQ(released.progress_permille, 0);
    EXPECT_EQ(released.state, c.after);
    // The last detail text stays after the release, unlike the attempt and the progress.
    EXPECT_EQ(released.detail, "pass 4");
  }
}

TEST(ClusterServerLookups, FindTheFirstMatchAndTheLastAttempt) {
  MemoryStore store;
  AgentRecord twin = Agent(9);
  twin.machine_id = "machine-4";
  // Both agents have the same machine id, and the one earlier in the list, agent 4, is to be
  // found.
  store.agents = {Agent(4), twin};
  for (int number = 1; number <= 4; ++number) {
    AttemptRecord attempt;
    attempt.job_id = 1;
    attempt.attempt = number;
    store.attempts.push_back(attempt);
  }
  AttemptRecord other;
  other.job_id = 2;
  // Higher than any attempt of job 1, so counting attempts of other jobs would show at once.
  other.attempt = 9;
  store.attempts.push_back(other);
  ClusterServer server(ServerSettings{}, &store, {});
  ClusterServerInspector inspect(server);
  ASSERT_NE(inspect.FindMachine("machine-4"), nullptr);
  EXPECT_EQ(inspect.FindMachine("machine-4")->agent_id, 4);
  // Machine ids are compared with their letter case.
  EXPECT_EQ(inspect.FindMachine("MACHINE-4"), nullptr);
  JobRecord job = Job(1);
  job.attempts = 2;
  job.backup_attempt = 3;
  // The highest of three sources counts: the job says 2, its backup attempt is 3, and the stored
  // attempts go up to 4.
  EXPECT_EQ(inspect.LastAttemptNumber(job), 4);
  job.backup_attempt = 7;
  // Now the backup attempt is above the stored attempts, so 7 wins over 4.
  EXPECT_EQ(inspect.LastAttemptNumber(job), 7);
}

// Pairing -----------------------------------------------------------------

ServerSettings PairingSettings(const std::filesystem::path& path, bool pairing_mode) {
  ServerSettings settings;
  settings.pairing_file = path;
  settings.pairing_mode = pairing_mode;
  return settings;
}

// A missing file is made with pairing mode on or off, and a second start on the same path must
// read that file instead of making another cluster.
TEST(ClusterServerPairing, MakesAPairingFileWhenThereIsNoneInEitherMode) {
  for (const bool pairing_mode : {false, true}) {
    ScratchFolder scratch;
    // The state folder does not exist yet, so the server has to create it along with the file.
    const std::filesystem::path path = scratch.path / "state" / "pairing.json";
    Lines log;
    ClusterServer server(PairingSettings(path, pairing_mode), nullptr, log.Function());
    std::string error;
    const std::optional<PairingFile> written = LoadPairingFile(path, error);
    ASSERT_TRUE(written.has_value()) << error;
    EXPECT_EQ(server.ClusterId(), written->cluster_id);
    // Its token is what every request must be signed with.
    EXPECT_EQ(server.ClusterToken(), written->token);
    EXPECT_EQ(log.lines, std::vector<std::string>{"[Pairing] new cluster " + written->cluster_id.substr(0, 8) +
                                                  "; agents are recorded in " + path.string()});
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The file holds the cluster's token, so its owner alone may read and write it. The mask keeps
    // all permission bits and drops the file type.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // The next start reads it back: the same cluster, the same token.
    Lines again;
    ClusterServer restarted(PairingSettings(path, pairing_mode), nullptr, again.Function());
    EXPECT_EQ(restarted.ClusterToken(), written->token);
    EXPECT_EQ(again.lines, std::vector<std::string>{"[Pairing] 0 paired agent(s) read from " + path.string() +
                                                    ", cluster " + written->cluster_id.substr(0, 8)});
  }
}

TEST(ClusterServerPairing, KeepsAnUnreadableFileAsideBeforeMakingANewOne) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "pairing.json";
  // The id and token are there, but one agent without a machine id makes the whole file
  // unreadable.
  const std::string damaged = R"({"cluster_id":"c","token":"t","agents":[{"name":"no machine id"}]})";
  WriteText(path, damaged);
  Lines log;
  ClusterServer server(PairingSettings(path, true), nullptr, log.Function());
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) {
    if (entry.path() != path) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  // Finding the text at position 0 means the name starts with it; what follows is left open.
  EXPECT_EQ(kept[0].filename().string().rfind("pairing.json.damaged-", 0), 0u) << kept[0];
  EXPECT_EQ(ReadText(kept[0]), damaged);
  // The token in the damaged file is not taken over. A fresh one is made, so the new file stands
  // for a new cluster.
  EXPECT_NE(server.ClusterToken(), "t");
  EXPECT_FALSE(server.ClusterToken().empty());
  ASSERT_EQ(log.lines.size(), 2u);
  // The old file is reported as kept before the new cluster is announced.
  EXPECT_EQ(log.lines[0], "[Pairing] the unreadable pairing file (a paired agent needs a machine_id) was kept as " +
                              kept[0].string());
  EXPECT_EQ(log.lines[1].rfind("[Pairing] new cluster ", 0), 0u);
}

TEST(ClusterServerPairing, ReadsAnExistingFileAndShortensItsClusterId) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "pairing.json";
  PairingFile pairing;
  pairing.cluster_id = "abcdef0123456789";
  pairing.token = "token";
  pairing.agents.resize(2);
  pairing.agents[0].machine_id = "m1";
  pairing.agents[1].machine_id = "m2";
  std::string error;
  ASSERT_TRUE(SavePairingFile(path, pairing, error)) << error;
  Lines log;
  ClusterServer server(PairingSettings(path, false), nullptr, log.Function());
  // The log shows the first eight characters of the id, while ClusterId returns all of it.
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"[Pairing] 2 paired agent(s) read from " + path.string() + ", cluster abcdef01"});
  EXPECT_EQ(server.ClusterId(), "abcdef0123456789");
  EXPECT_EQ(server.ClusterToken(), "token");

  // Left readable by others, it is made the owner's alone, with a warning.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Lines again;
  ClusterServer restarted(PairingSettings(path, false), nullptr, again.Function());
  // The warning comes first, followed by the usual line about the agents read, so the file is
  // still used.
  ASSERT_EQ(again.lines.size(), 2u);
  EXPECT_EQ(again.lines[0], "[Pairing] warning: " + path.string() +
                                " could be read by other users, who may have taken the cluster's token from it; it is "
                                "its owner's alone now");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// A token in the settings is enough to sign requests; without a pairing file there is no cluster
// id.
TEST(ClusterServerPairing, ATokenHandedOverInMemoryNeedsNoFile) {
  ServerSettings settings;
  settings.cluster_token = std::string(64, 'a');
  Lines log;
  ClusterServer server(settings, nullptr, log.Function());
  EXPECT_EQ(server.ClusterToken(), std::string(64, 'a'));
  EXPECT_EQ(server.ClusterId(), "");
  EXPECT_TRUE(log.lines.empty());  // no pairing file path: no pairing line
}

TEST(ClusterServerPairing, AnUnwrittenPairingFileIsLoggedAndUsedFromMemory) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "pairing.json";
  // Makes every write fail with an input/output error and lets other system calls through. It has
  // to be in place before the server is built, because the constructor writes the file.
  platform::ScopedFailureHook hook([](platform::SystemCall step, const std::filesystem::path&) {
    return step == platform::SystemCall::Write ? EIO : 0;
  });
  Lines log;
  ClusterServer server(PairingSettings(path, true), nullptr, log.Function());
  const std::vector<std::string> errors =
      log.Starting("[Pairing] error: the pairing file was not written: cannot write ");
  EXPECT_EQ(errors.size(), 1u);
  // The cluster is announced even so, and its token can be used until the server ends.
  EXPECT_EQ(log.Starting("[Pairing] new cluster ").size(), 1u);
  EXPECT_FALSE(server.ClusterToken().empty());
  // The failed write leaves no partly written file under the final name.
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Threads -----------------------------------------------------------------

// The host's threads read and write the server at once; the lock keeps
// them apart (run under ThreadSanitizer).
TEST(ClusterServerThreads, PublicOperationsShareTheOneLock) {
  MemoryStore store;
  store.agents = {Agent(1)};
  ServerSettings settings;
  settings.cluster_token = "token";
  ClusterServer server(settings, &store, {});
  // Set by several threads and checked after they have all been joined.
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Each thread writes a port of its own, 8000 to 8003, so there are competing writers as
        // well as readers.
        server.SetListenPort(static_cast<std::uint16_t>(8000 + t));
        if (server.ClusterToken() != "token") wrong = true;
        // Agent 1 is in the store and agent 2 is not, so either answer changing during the run
        // would be wrong.
        if (!server.Agent(1).has_value() || server.Agent(2).has_value()) wrong = true;
        (void)server.ClusterId();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(wrong.load());
}

}  // namespace
}  // namespace router::cluster
