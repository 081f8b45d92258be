/*
 * Fills server records (agent, job, attempt, search) with known values, turns them into JSON text
 * and reads that text back. Three sample builders supply the values, and the tests change single
 * members of a sample to reach the case they need. The first tests pin the exact text and the way
 * back; the later ones give the readers hand-written JSON to show what they put in place of a
 * member that is absent or of the wrong type, and which texts give no record at all. The tests
 * share no state.
 */
#include "cluster/server/server_records.h"
#include "core/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace router::cluster {
namespace {

// Leaves detail, update_requested and waiting at their defaults, because the text does not carry
// them and a round trip could not compare equal otherwise. takes_jobs is false since the reader
// fills in true when the key is absent: a writer that dropped the key would show.
AgentRecord SampleAgent() {
  AgentRecord agent;
  agent.agent_id = 3;
  agent.machine_id = "m-3";
  agent.instance_id = "i-3";
  agent.name = "bench";
  agent.hostname = "host";
  agent.platform = "linux-x64";
  agent.version = "0.1.10";
  agent.cluster = "lab";
  agent.address = "10.0.0.5";
  agent.listen_port = 8892;
  agent.ephemeral = true;
  agent.capabilities.architecture = "x86_64";
  agent.capabilities.logical_threads = 8;
  agent.state = AgentState::Busy;
  agent.registered_ms = 100;
  agent.last_seen_ms = 200;
  agent.job_id = 12;
  agent.attempt = 2;
  agent.progress_permille = 500;
  agent.drain_requested = true;
  agent.takes_jobs = false;
  return agent;
}

// A running job with attempt 2 on agent 3 and a backup attempt 3 on agent 7, so both sets of
// holder members reach the text. payload and result hold JSON text, which goes into the job's text
// as it is, without quotes around it.
JobRecord SampleJob() {
  JobRecord job;
  job.job_id = 12;
  job.search_id = 4;
  job.round = 1;
  job.job_type = "route";
  job.payload = R"({"board":"x"})";
  job.note = "n";
  job.parent_job_id = 2;
  job.parent_attempt = 1;
  job.requirements = {"grid"};
  job.min_memory_mb = 512;
  job.state = JobState::Running;
  job.attempts = 2;
  job.max_attempts = 5;
  job.agent_id = 3;
  job.instance_id = "i-3";
  job.lease_expires_ms = 9000;
  job.progress_permille = 500;
  job.progress_changed_ms = 8000;
  job.detail = "pass 2";
  job.backup_attempt = 3;
  job.backup_agent_id = 7;
  job.finish_requested = true;
  job.backup_instance_id = "i-7";
  job.backup_lease_expires_ms = 9500;
  job.result = "[1,2]";
  job.completed_attempt = 0;
  job.error = "";
  job.created_ms = 10;
  job.updated_ms = 20;
  return job;
}

// Settings not set here keep the struct's defaults, such as 4 variants, which show up in the
// expected text. best repeats the first board of the frontier.
SearchRecord SampleSearch() {
  SearchRecord search;
  search.search_id = 4;
  search.settings.payload = R"({"b":1})";
  search.settings.requirements = {"grid"};
  search.round = 2;
  search.round_jobs = {11, 12};
  search.frontier = {SearchBoard{11, 1, "aa", 3, 0}, SearchBoard{9, 0, "bb", 5, 1}};
  search.best = SearchBoard{11, 1, "aa", 3, 0};
  search.stop_reason = "budget";
  search.jobs_total = 6;
  search.created_ms = 1;
  search.updated_ms = 2;
  return search;
}

// The exact texts pin the key order that stored files rely on.
TEST(ServerRecordTexts, WriteTheirKeysInOrder) {
  EXPECT_EQ(AgentText(SampleAgent()),
            R"({"agent_id":3,"machine_id":"m-3","instance_id":"i-3","name":"bench","hostname":"host",)"
            R"("platform":"linux-x64","version":"0.1.10","cluster":"lab","address":"10.0.0.5","listen_port":8892,)"
            R"("ephemeral":true,"capabilities":{"architecture":"x86_64","logical_threads":8,"memory_mb":0,)"
            R"("routing_engines":[],"features":[],"job_types":[]},"state":"busy","registered_ms":100,)"
            R"("last_seen_ms":200,"job_id":12,"attempt":2,"progress_permille":500,"drain_requested":true,)"
            R"("takes_jobs":false})");
  // The first flag adds payload and result at the end, the second would add the report. fetched_ms
  // and trimmed_ms are not set here and leave no key.
  EXPECT_EQ(JobText(SampleJob(), true, false),
            R"({"job_id":12,"search_id":4,"round":1,"job_type":"route","requires":["grid"],"min_memory_mb":512,)"
            R"("note":"n","parent_job_id":2,"parent_attempt":1,"state":"running","attempts":2,"max_attempts":5,)"
            R"("agent_id":3,"instance_id":"i-3","lease_expires_ms":9000,"progress_permille":500,)"
            R"("progress_changed_ms":8000,"detail":"pass 2","backup_attempt":3,"finish_requested":true,)"
            R"("backup_agent_id":7,"backup_instance_id":"i-7","backup_lease_expires_ms":9500,)"
            R"("completed_attempt":0,"error":"","created_ms":10,"updated_ms":20,"payload":{"board":"x"},)"
            R"("result":[1,2]})");
  // The record carries a lease token, yet the expected text has no key for it.
  AttemptRecord attempt{12, 2, 3, "i-3", 100, 0, "running", "d", "secret-lease"};
  EXPECT_EQ(AttemptText(attempt),
            R"({"job_id":12,"attempt":2,"agent_id":3,"instance_id":"i-3","started_ms":100,"ended_ms":0,)"
            R"("outcome":"running","detail":"d"})");
  EXPECT_EQ(SearchText(SampleSearch()),
            R"({"search_id":4,"job_type":"route","payload":{"b":1},"variants":4,"keep":2,"rounds":1,)"
            R"("continuations":1,"budget_ms":0,"max_attempts":0,"requires":["grid"],"min_memory_mb":0,"note":"",)"
            R"("state":"running","round":2,"round_jobs":[11,12],"frontier":[{"job_id":11,"round":1,)"
            R"("copper_sha256":"aa","connections_left":3,"hard_findings":0},{"job_id":9,"round":0,)"
            R"("copper_sha256":"bb","connections_left":5,"hard_findings":1}],"best":{"job_id":11,"round":1,)"
            R"("copper_sha256":"aa","connections_left":3,"hard_findings":0},"stop_reason":"budget",)"
            R"("stop_requested":false,"stop_request":"","jobs_total":6,"created_ms":1,"updated_ms":2})");
}

TEST(ServerRecordTexts, ReadBackWhatTheyStore) {
  AgentRecord agent = SampleAgent();
  EXPECT_EQ(AgentFrom(AgentText(agent)), agent);
  // What only lives while the server runs is not stored.
  AgentRecord running = agent;
  running.detail = "d";
  running.update_requested = true;
  running.waiting = "w";
  EXPECT_EQ(AgentFrom(AgentText(running)), agent);

  JobRecord job = SampleJob();
  JobRecord reported = job;
  reported.report = "r";
  EXPECT_EQ(JobFrom(JobText(reported, true, false)), job);

  AttemptRecord attempt{12, 2, 3, "i-3", 100, 150, "superseded", "d", "lease"};
  AttemptRecord expected = attempt;
  expected.lease_token.clear();  // kept beside the text, never in it
  EXPECT_EQ(AttemptFrom(AttemptText(attempt)), expected);

  EXPECT_EQ(SearchFrom(SearchText(SampleSearch())), SampleSearch());
}

// Every record is declared once for writing and reading: what is written
// reads back equal and is written again to the same text, with each
// member away from the fallback its reader would give it.
TEST(ServerRecordTexts, EveryRecordRoundTripsThroughItsOneFieldList) {
  // Checks three things: the text can be read, the record read is equal, and writing that record
  // gives the same text again. The last catches a difference that the record's equality does not
  // look at. A failed ASSERT leaves only the lambda, so the caller goes on with its next record.
  const auto round_trip = [](const auto& record, const auto& write, const auto& read, const char* what) {
    const std::string text = write(record);
    const auto back = read(text);
    ASSERT_TRUE(back.has_value()) << what;
    EXPECT_EQ(*back, record) << what;
    EXPECT_EQ(write(*back), text) << what;
  };
  AgentRecord agent = SampleAgent();
  agent.capabilities = {"arm64", 4, 2048, {"grid"}, {"gpu"}, {"route", "exec"}, 900, 1200, "ab12"};
  round_trip(agent, AgentText, AgentFrom, "agent");
  agent.job_id.reset();
  agent.state = AgentState::Offline;
  agent.takes_jobs = true;
  round_trip(agent, AgentText, AgentFrom, "an idle agent");

  JobRecord job = SampleJob();
  job.fetched_ms = 30;
  job.trimmed_ms = 40;
  job.error = "e";
  job.completed_attempt = 2;
  const auto stored_job = [](const JobRecord& record) { return JobText(record, true, false); };
  round_trip(job, stored_job, JobFrom, "job");
  job.agent_id.reset();
  job.backup_agent_id.reset();
  job.state = JobState::Cancelled;
  job.payload.clear();
  job.result.clear();
  round_trip(job, stored_job, JobFrom, "a job without holders, payload or result");

  // The lease token stays empty: the text does not hold it, and with one set the record read back
  // could not be equal.
  const AttemptRecord attempt{12, 2, 3, "i-3", 100, 150, "superseded", "d", ""};
  round_trip(attempt, AttemptText, AttemptFrom, "attempt");

  const SearchBoard board{11, 1, "aa", 3, 2};
  // SearchBoardFrom takes a parsed value, since boards are stored inside a search's text; this
  // wraps it so that it reads text like the other readers.
  const auto board_from = [](const std::string& text) {
    const std::optional<json::Value> value = json::ParseDocument(text, nullptr);
    return value ? SearchBoardFrom(*value) : std::nullopt;
  };
  round_trip(board, SearchBoardText, board_from, "search board");

  SearchRecord search = SampleSearch();
  search.settings = {"transaction", R"({"b":2})", 3, 3, 5, 2, 60000, 4, {"grid", "gpu"}, 1024, "night"};
  search.state = "finished";
  search.stop_requested = true;
  search.stop_request = "user";
  round_trip(search, SearchText, SearchFrom, "search");
  search.best.reset();
  search.frontier.clear();
  search.round_jobs.clear();
  round_trip(search, SearchText, SearchFrom, "a search with no boards");
}

TEST(ServerRecordTexts, OptionalMembersAreWrittenOnlyWhenSet) {
  AgentRecord idle = SampleAgent();
  idle.job_id.reset();
  EXPECT_EQ(AgentText(idle).find("\"job_id\""), std::string::npos);
  EXPECT_FALSE(AgentFrom(AgentText(idle))->job_id.has_value());
  // A null job_id counts as none, the same as an absent key, and not as job 0.
  EXPECT_FALSE(AgentFrom(R"({"job_id":null})")->job_id.has_value());

  JobRecord job = SampleJob();
  job.agent_id.reset();
  job.backup_agent_id.reset();
  job.payload.clear();
  job.result.clear();
  const std::string stored = JobText(job, true, false);
  // The quotes are part of what is sought: without them the search would also match inside
  // backup_agent_id.
  EXPECT_EQ(stored.find("\"agent_id\""), std::string::npos);
  EXPECT_EQ(stored.find("backup_agent_id"), std::string::npos);
  // Unlike the agent ids, an empty payload or result keeps its key and is written as null.
  EXPECT_NE(stored.find(R"("payload":null,"result":null)"), std::string::npos);
  EXPECT_EQ(JobFrom(stored), job);

  // The status list shows no payload, result or report; the single-job
  // view shows a report only when the agent sent one.
  job.report = "step 3";
  const std::string listed = JobText(job, false, false);
  for (const char* key : {"\"payload\"", "\"result\"", "\"report\""}) EXPECT_EQ(listed.find(key), std::string::npos);
  EXPECT_NE(JobText(job, true, true).find(R"("report":"step 3")"), std::string::npos);
  job.report.clear();
  EXPECT_EQ(JobText(job, true, true).find("\"report\""), std::string::npos);

  SearchRecord fresh;
  fresh.search_id = 1;
  const std::string search = SearchText(fresh);
  EXPECT_NE(search.find(R"("round_jobs":[],"frontier":[],"stop_reason")"), std::string::npos);
  EXPECT_EQ(search.find("\"best\""), std::string::npos);
}

TEST(ServerRecordReaders, TakeTheirReadingDefaults) {
  // An empty object is still a record, filled with fallbacks alone: no key is required, so a text
  // that lacks some stays readable.
  const std::optional<AgentRecord> bare = AgentFrom("{}");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->state, AgentState::Offline);
  EXPECT_TRUE(bare->takes_jobs);
  EXPECT_EQ(AgentFrom(R"({"state":"asleep"})")->state, AgentState::Offline);
  // Numbers outside 0 to 65535 are pulled to the nearer end instead of wrapping: 70000 cut to 16
  // bits would be 4464. A number in quotes is not converted and gives 0.
  EXPECT_EQ(AgentFrom(R"({"listen_port":70000})")->listen_port, 65535);
  EXPECT_EQ(AgentFrom(R"({"listen_port":-5})")->listen_port, 0);
  EXPECT_EQ(AgentFrom(R"({"listen_port":"80"})")->listen_port, 0);
  // Capabilities are read member by member: one odd member costs only itself.
  const std::optional<AgentRecord> odd = AgentFrom(R"({"capabilities":{"logical_threads":"8","memory_mb":64,)"
                                                   R"("features":["a",1],"job_types":["route"]}})");
  EXPECT_EQ(odd->capabilities.logical_threads, 0);
  EXPECT_EQ(odd->capabilities.memory_mb, 64);
  // A string list is taken whole or not at all: the 1 among the features empties that list, though
  // its first entry is valid, and leaves job_types alone.
  EXPECT_TRUE(odd->capabilities.features.empty());
  EXPECT_EQ(odd->capabilities.job_types, std::vector<std::string>{"route"});

  EXPECT_EQ(JobFrom(R"({"state":"paused"})")->state, JobState::Queued);
  // The payload is written out again from the parsed value, so the spaces between its tokens are
  // lost.
  EXPECT_EQ(JobFrom(R"({"payload":{ "a" : [1, 2] },"result":null})")->payload, R"({"a":[1,2]})");
  EXPECT_TRUE(JobFrom(R"({"result":null})")->result.empty());

  EXPECT_EQ(AttemptFrom(R"({"job_id":1,"attempt":1})")->outcome, "");

  const std::optional<SearchRecord> search =
      SearchFrom(R"({"search_id":4,"payload":null,"requires":["a",2],"round_jobs":[3,"x",5],)"
                 R"("frontier":[{"job_id":3},7,"y"],"best":[1]})");
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ(search->settings.job_type, "route");
  // The fallback for a missing key is 1, while a newly made search has 4 variants and keeps 2. The
  // writer must therefore write these keys even when they hold the struct's defaults.
  EXPECT_EQ(search->settings.variants, 1);
  EXPECT_EQ(search->settings.keep, 1);
  EXPECT_EQ(search->settings.rounds, 1);
  EXPECT_EQ(search->settings.continuations, 1);
  EXPECT_TRUE(search->settings.payload.empty());
  EXPECT_TRUE(search->settings.requirements.empty());
  EXPECT_EQ(search->state, "running");
  // Lists of ids and boards drop the odd entries and keep the rest in order, unlike requirements
  // above, where the 2 empties the whole list.
  EXPECT_EQ(search->round_jobs, (std::vector<std::int64_t>{3, 5}));
  ASSERT_EQ(search->frontier.size(), 1u);
  EXPECT_EQ(search->frontier[0].job_id, 3);
  EXPECT_FALSE(search->best.has_value());
}

TEST(ServerRecordReaders, GiveNoRecordForTextsThatAreNoObject) {
  // The cases cover empty input, other JSON types, an object cut short, and an object followed by
  // more text, which the readers refuse rather than take the leading part.
  for (const char* text : {"", "[]", "[{}]", "5", "\"text\"", "null", "{", "{} x"}) {
    EXPECT_FALSE(AgentFrom(text).has_value()) << text;
    EXPECT_FALSE(JobFrom(text).has_value()) << text;
    EXPECT_FALSE(AttemptFrom(text).has_value()) << text;
    EXPECT_FALSE(SearchFrom(text).has_value()) << text;
  }
  EXPECT_FALSE(SearchBoardFrom(json::Value(std::make_shared<json::Elements>())).has_value());
  EXPECT_FALSE(SearchBoardFrom(json::Value("text")).has_value());
  EXPECT_FALSE(SearchBoardFrom(json::Value(nullptr)).has_value());
  // An empty object does give a board. The comparison with a plain SearchBoard would be false for
  // an empty optional, so it checks presence and value together.
  EXPECT_EQ(SearchBoardFrom(json::Value(std::make_shared<json::Members>())), SearchBoard{});
}

}  // namespace
}  // namespace router::cluster
