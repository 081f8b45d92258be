// Multi-round searches: bounds on what a submission asks, the jobs of each
// round, ranking with duplicate copper, and how a search finishes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.h"
#include "server_test_host.h"
#include "server_test_support.h"

namespace router::cluster {
namespace {

using test::TestCluster;
using test::Worker;

// Milliseconds, the unit of the day length used further down. A fixed start keeps every time in
// these tests independent of the clock.
constexpr std::int64_t kNow = 1'767'000'000'000;

// Builds a valid request whose counts alone vary from test to test. Rounds counts the rounds after
// the first, so Asked(2, 2, 2, 3) plays rounds 0, 1 and 2.
SearchSettings Asked(std::int64_t variants, std::int64_t keep, std::int64_t rounds, std::int64_t continuations = 1) {
  SearchSettings search;
  search.payload = R"({"board":"b.kicad_pcb"})";
  search.variants = variants;
  search.keep = keep;
  search.rounds = rounds;
  search.continuations = continuations;
  return search;
}

// Text that is not a JSON object gives an empty set of members, so a bad payload shows up as
// missing fields in the caller's comparison and not as a crash.
json::Members Members(const std::string& text) {
  const std::optional<json::Value> value = json::ParseDocument(text, nullptr);
  if (!value || value->Index() != json::kObjectIndex) return {};
  return *std::get<json::kObjectIndex>(value->data);
}

// A search cluster: one agent that takes the jobs and delivers the boards
// the test names.
struct SearchCluster : TestCluster {
  // The agent joins before any search is submitted, so a test can call Deliver straight after
  // SubmitSearch.
  SearchCluster() { agent = Join("router", kNow); }

  // The next job, delivered with these counts and copper.
  std::int64_t Deliver(std::int64_t left, std::int64_t hard, const std::string& copper) {
    // The job is whichever one the server hands out next. A test that needs to know which job it
    // answered must keep the returned id.
    const WorkAssignment work = Ask(agent, now);
    EXPECT_EQ(work.type, "job");
    DeliverTo(work, left, hard, copper);
    return work.job_id;
  }
  void DeliverTo(const WorkAssignment& work, std::int64_t left, std::int64_t hard, const std::string& copper) {
    // The result repeats the agent, instance, attempt and lease token of the assignment. It is
    // signed with this cluster's own agent, so work taken by another worker cannot be delivered
    // through here.
    JobResult result;
    result.agent_id = agent.agent_id;
    result.instance_id = agent.instance_id;
    result.job_id = work.job_id;
    result.attempt = work.attempt;
    result.runtime_ms = 1000;
    result.lease_token = work.lease_token;
    result.result = *json::ParseDocument(json::ObjectWriter()
                                             .Integer("connections_left", left)
                                             .Integer("hard_findings", hard)
                                             .Text("copper", copper)
                                             .Str(),
                                         nullptr);
    // Time moves on 10 ms before each completion, so no two jobs end at the same moment and `now`
    // afterwards is the end time of the last one.
    const Answer<Acknowledgement> answer = server.Complete(result, now += 10);
    EXPECT_TRUE(answer.value && answer.value->accepted) << answer.refusal.code << " " << answer.refusal.detail;
  }

  // (mode, variant, start_copper) of each job of the search's round.
  std::vector<std::tuple<std::string, std::int64_t, std::string>> RoundPayloads(std::int64_t search_id) {
    // Order matters here: the tuples follow round_jobs, which lets a test check the ranking of the
    // kept boards. The search must exist, since its record is dereferenced unchecked.
    std::vector<std::tuple<std::string, std::int64_t, std::string>> payloads;
    const SearchRecord search = *server.Search(search_id);
    for (const std::int64_t job_id : search.round_jobs) {
      const json::Members payload = Members(server.Job(job_id)->payload);
      // The fallbacks "?" and -1 are values no test expects, so an absent field fails the
      // comparison visibly.
      payloads.emplace_back(json::TextField(payload, "mode").value_or("?"),
                            json::IntegerField(payload, "variant").value_or(-1),
                            json::TextField(payload, "start_copper").value_or("?"));
    }
    return payloads;
  }

  Worker agent;
  // The cluster's clock. Only DeliverTo and tests that add to it themselves move it.
  std::int64_t now = kNow;
};

TEST(ServerSearches, CountsOutOfRangeAreRefusedAndUseNoId) {
  TestCluster cluster;
  struct Case {
    SearchSettings asked;
    std::string detail;
  };
  const std::string low = "variants and keep are at least 1, rounds at least 0";
  const std::string high = "variants and keep × continuations are at most 1024, rounds at most 100";
  // Each case breaks one limit and leaves the other counts in range. In the sixth, keep 512 and
  // continuations 3 are each allowed, but their product of 1536 is above 1024.
  const std::vector<Case> cases = {
      {Asked(0, 2, 1), low},
      {Asked(4, 0, 1), low},
      {Asked(4, 2, -1), low},
      {Asked(1025, 2, 1), high},
      {Asked(4, 1025, 1), high},
      {Asked(4, 512, 1, 3), high},
      {Asked(4, 1, 1, std::int64_t{1} << 62), high},  // no product overflows
      {Asked(4, 2, 101), high},
  };
  for (const Case& c : cases) {
    const Answer<std::int64_t> answer = cluster.server.SubmitSearch(c.asked, kNow);
    EXPECT_FALSE(answer.value);
    // The whole refusal is compared, so the status, the code and the wording that tells too low
    // from too high are all fixed.
    EXPECT_EQ(answer.refusal, (Refusal{400, "BAD_SEARCH", c.detail}));
  }
  // A refusal comes before anything is written or queued.
  EXPECT_TRUE(cluster.store.saved.empty());
  EXPECT_TRUE(cluster.inspect.Jobs().empty());
  // The limits themselves are allowed.
  EXPECT_EQ(cluster.server.SubmitSearch(Asked(1, 512, 100, 2), kNow).value, 1);
  EXPECT_EQ(cluster.server.SubmitSearch(Asked(1024, 1024, 0), kNow).value, 2);

  test::TestHost host;
  // The same check reached over HTTP, where the refusal has to come out as the response's status,
  // code and detail.
  const test::Exchange refused = host.Call("POST", "/v1/searches", R"({"payload":{},"variants":0})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Code(), "BAD_SEARCH");
  EXPECT_EQ(refused.Detail(), low);
}

TEST(ServerSearches, FirstRoundJobsCarryTheTemplateWithModeVariantAndStartCopperLast) {
  TestCluster cluster;
  SearchSettings asked = Asked(3, 2, 1);
  // The template already holds two of the fields the server sets. Its variant 9 must give way to
  // the job's own number, while its start_copper value survives and only moves to the end.
  asked.payload = R"({"board":"b","variant":9,"start_copper":"c0","rules":[1]})";
  const std::int64_t id = cluster.server.SubmitSearch(asked, kNow).value.value();
  const SearchRecord search = *cluster.server.Search(id);
  ASSERT_EQ(search.round_jobs.size(), 3u);
  for (std::size_t index = 0; index < 3; ++index) {
    const JobRecord job = *cluster.server.Job(search.round_jobs[index]);
    // The payload is compared as text, so the order of the members counts as well as their values.
    EXPECT_EQ(job.payload, R"({"board":"b","rules":[1],"mode":"grid","variant":)" + std::to_string(index) +
                               R"(,"start_copper":"c0"})");
    EXPECT_EQ(job.note, "search 1 round 0 variant " + std::to_string(index));
    EXPECT_EQ(job.max_attempts, 5);
  }
  EXPECT_TRUE(cluster.log.Has("[Server] Search 1 queued: 3 variant(s), keep 2, 1 round(s)"));
}

TEST(ServerSearches, ContinuationsNumberTheirVariantsOnFromRoundToRound) {
  SearchCluster cluster;
  // Two variants, two boards kept, two further rounds, three continuations: 2 jobs in round 0,
  // then 2 × 3 = 6 in each of rounds 1 and 2.
  const std::int64_t id = cluster.server.SubmitSearch(Asked(2, 2, 2, 3), cluster.now).value.value();
  cluster.Deliver(5, 0, "copper-a");
  cluster.Deliver(3, 0, "copper-b");
  SearchRecord search = *cluster.server.Search(id);
  EXPECT_EQ(search.round, 1);
  using Payload = std::tuple<std::string, std::int64_t, std::string>;
  // The better board first, each continued three ways.
  EXPECT_EQ(cluster.RoundPayloads(id),
            (std::vector<Payload>{{"full", 0, "copper-b"}, {"full", 1, "copper-b"}, {"full", 2, "copper-b"},
                                  {"full", 0, "copper-a"}, {"full", 1, "copper-a"}, {"full", 2, "copper-a"}}));
  EXPECT_TRUE(cluster.log.Has("[Server] Search 1 round 1: 2 board(s) kept (best 3 left, 0 hard), continued 3 ways each"));

  // The boards have 3, 2, 3, 2, 3, 2 connections left. Each copper is different, so no duplicate
  // is dropped and two boards remain to be continued.
  for (int job = 0; job < 6; ++job) cluster.Deliver(3 - job % 2, 0, "copper-r1-" + std::to_string(job));
  search = *cluster.server.Search(id);
  EXPECT_EQ(search.round, 2);
  const std::vector<Payload> round2 = cluster.RoundPayloads(id);
  ASSERT_EQ(round2.size(), 6u);
  // Round 1 used variants 0 to 2, so round 2 goes on with 3, 4, 5 for each kept board. Starting
  // again at 0 would repeat numbers already used.
  for (std::size_t index = 0; index < 6; ++index) EXPECT_EQ(std::get<1>(round2[index]), 3 + index % 3);

  // One connection left on every board means none is solved, so the search ends because its rounds
  // are used up.
  for (int job = 0; job < 6; ++job) cluster.Deliver(1, 0, "copper-r2-" + std::to_string(job));
  search = *cluster.server.Search(id);
  EXPECT_EQ(search.state, "finished");
  EXPECT_EQ(search.stop_reason, "rounds");
  // 2 + 6 + 6 jobs over the three rounds.
  EXPECT_EQ(search.jobs_total, 14);
}

TEST(ServerSearches, DuplicateCopperIsKeptOnceAndTheBetterCopyStays) {
  SearchCluster cluster;
  // With zero further rounds the search ranks its three results and finishes at once.
  const std::int64_t id = cluster.server.SubmitSearch(Asked(3, 3, 0), cluster.now).value.value();
  const std::int64_t worse_copy = cluster.Deliver(5, 0, "same");
  const std::int64_t better_copy = cluster.Deliver(4, 0, "same");
  const std::int64_t other = cluster.Deliver(6, 0, "other");
  const SearchRecord search = *cluster.server.Search(id);
  // Three boards may be kept, but two share their copper, so only two places are filled. The worse
  // copy arrives first, which shows that the score decides and not the order of arrival.
  ASSERT_EQ(search.frontier.size(), 2u);
  EXPECT_EQ(search.frontier[0].job_id, better_copy);
  EXPECT_EQ(search.frontier[0].copper_sha256, Sha256Hexadecimal("same"));
  EXPECT_EQ(search.frontier[1].job_id, other);
  EXPECT_NE(search.frontier[0].job_id, worse_copy);
  EXPECT_EQ(search.best->job_id, better_copy);
  EXPECT_EQ(search.stop_reason, "rounds");
}

TEST(ServerSearches, ASolvedBoardFinishesTheSearchSolvedEvenAfterAStop) {
  SearchCluster cluster;
  const std::int64_t id = cluster.server.SubmitSearch(Asked(2, 2, 3), cluster.now).value.value();
  const WorkAssignment first = cluster.Ask(cluster.agent, cluster.now);
  // A second worker takes the other job while the first is still running, so the stop finds both
  // jobs of the round in progress.
  const Worker second_agent = cluster.Join("second", cluster.now);
  const WorkAssignment second = cluster.Ask(second_agent, cluster.now);
  ASSERT_EQ(second.type, "job");
  EXPECT_EQ(cluster.server.StopSearch(id, cluster.now).value, true);
  // Running jobs are asked to finish with what they have; the search waits.
  EXPECT_TRUE(cluster.server.Job(first.job_id)->finish_requested);
  EXPECT_EQ(cluster.server.Search(id)->state, "running");
  EXPECT_EQ(cluster.server.StopSearch(id, cluster.now).value, true);  // a second stop changes nothing
  cluster.DeliverTo(first, 0, 0, "perfect");
  // Built by hand because DeliverTo would sign it as the first agent, which does not hold this
  // lease.
  JobResult late;
  late.agent_id = second_agent.agent_id;
  late.instance_id = second_agent.instance_id;
  late.job_id = second.job_id;
  late.attempt = second.attempt;
  late.lease_token = second.lease_token;
  late.result = *json::ParseDocument(R"({"connections_left":3,"hard_findings":0,"copper":"x"})", nullptr);
  ASSERT_TRUE(cluster.server.Complete(late, cluster.now += 10).value);
  const SearchRecord search = *cluster.server.Search(id);
  EXPECT_EQ(search.state, "finished");
  // The solved board outranks the stop as the reason, though the stop came first and the last
  // result to arrive was not solved.
  EXPECT_EQ(search.stop_reason, "solved");
  EXPECT_EQ(search.best->job_id, first.job_id);
  EXPECT_EQ(cluster.server.StopSearch(id, cluster.now).refusal.code, "NOT_STOPPABLE");
  // A finished search and an id that was never given out get the same refusal.
  EXPECT_EQ(cluster.server.StopSearch(99, cluster.now).refusal.code, "NOT_STOPPABLE");
}

TEST(ServerSearches, StoppingARoundOfQueuedJobsFinishesTheSearchAtOnce) {
  TestCluster cluster;
  const std::int64_t id = cluster.server.SubmitSearch(Asked(3, 2, 1), kNow).value.value();
  // The ids are copied before the stop, because finishing the search empties round_jobs.
  const std::vector<std::int64_t> jobs = cluster.server.Search(id)->round_jobs;
  EXPECT_EQ(cluster.server.StopSearch(id, kNow + 5).value, true);
  const SearchRecord search = *cluster.server.Search(id);
  EXPECT_EQ(search.state, "finished");
  EXPECT_EQ(search.stop_reason, "stopped");
  EXPECT_TRUE(search.round_jobs.empty());
  // No agent has taken these jobs, so they are cancelled outright and there is no result to wait
  // for.
  for (const std::int64_t job : jobs) EXPECT_EQ(cluster.server.Job(job)->state, JobState::Cancelled);
  EXPECT_TRUE(cluster.log.Has("[Server] Search 1 finished (stopped): no result"));
}

TEST(ServerSearches, ASearchIsSubmittedFollowedAndStoppedOverHttp) {
  test::TestHost host;
  const test::Exchange submitted =
      host.Call("POST", "/v1/searches", R"({"payload":{"board":"b"},"variants":2,"keep":1,"rounds":0,"note":"n"})");
  EXPECT_EQ(submitted.status, 201);
  EXPECT_EQ(submitted.body, R"({"search_id":1})");
  const test::Exchange view = host.Call("GET", "/v1/searches/1");
  EXPECT_EQ(view.status, 200);
  // The body must be exactly what SearchText makes of the record. The next check looks for
  // continuations 1, which the request left out, so the default is shown too.
  EXPECT_EQ(view.body, SearchText(*host.server->Search(1)));
  EXPECT_NE(view.body.find(R"("payload":{"board":"b"},"variants":2,"keep":1,"rounds":0,"continuations":1)"),
            std::string::npos);
  const test::Exchange stop = host.Call("POST", "/v1/searches/1/stop");
  EXPECT_EQ(stop.status, 200);
  EXPECT_EQ(stop.body, R"({"stopping":true})");
  // No agent is registered, so the first stop already finished the search and the second is
  // refused. With jobs still running, a repeated stop is accepted instead.
  EXPECT_EQ(host.Call("POST", "/v1/searches/1/stop").Code(), "NOT_STOPPABLE");
  EXPECT_EQ(host.server->Search(1)->stop_reason, "stopped");
}

TEST(ServerSearches, AStoreThatFailsLeavesNoSearchAndNoJob) {
  TestCluster cluster;
  // While this text is set the store refuses to save, and clearing it lets saves through again.
  cluster.store.failure = "disk full";
  const Answer<std::int64_t> answer = cluster.server.SubmitSearch(Asked(2, 2, 1), kNow);
  EXPECT_EQ(answer.refusal.status, 500);
  // The jobs and the search depend on the same save, so its failure must leave neither in memory.
  EXPECT_TRUE(cluster.inspect.Jobs().empty());
  EXPECT_FALSE(cluster.server.Search(1));
  cluster.store.failure.clear();
  EXPECT_EQ(cluster.server.SubmitSearch(Asked(2, 2, 1), kNow).value, 1);  // the id was not used up
}

// A finished search's record goes with the job retention, 30 days after it
// ended; a running one stays however old, and no id is given twice.
TEST(ServerSearches, AFinishedSearchIsRemovedWithTheJobRetention) {
  constexpr std::int64_t kDay = 24 * 3'600'000;
  SearchCluster cluster;
  const std::int64_t finished = cluster.server.SubmitSearch(Asked(1, 1, 0), cluster.now).value.value();
  cluster.Deliver(0, 0, "copper-a");
  ASSERT_EQ(cluster.server.Search(finished)->state, "finished");
  // The delivery that solved the search also set `now`, so this is the moment it ended and the
  // start of its 30 days.
  const std::int64_t ended = cluster.now;
  // Its two jobs are never taken by the agent, so this search stays unfinished for the rest of the
  // test.
  const std::int64_t running = cluster.server.SubmitSearch(Asked(2, 1, 0), cluster.now).value.value();
  // One minute short of the limit the record is still there; the next tick falls exactly on the
  // limit and removes it.
  cluster.server.Tick(ended + 30 * kDay - 60000);
  EXPECT_TRUE(cluster.server.Search(finished));
  cluster.server.Tick(ended + 30 * kDay);
  EXPECT_FALSE(cluster.server.Search(finished));
  EXPECT_TRUE(cluster.log.Has("[Server] retention: 1 finished search(es) removed"));
  cluster.store.Settle();
  // The removal has to reach the store as well as memory, or the record would remain there.
  ASSERT_EQ(cluster.store.searches.size(), 1u);
  EXPECT_EQ(cluster.store.searches[0].search_id, running);
  cluster.server.Tick(ended + 90 * kDay);
  EXPECT_TRUE(cluster.server.Search(running));
  // Ids go on from the highest one given, even though the first search's record is gone.
  EXPECT_EQ(cluster.server.SubmitSearch(Asked(1, 1, 0), cluster.now).value, running + 1);
}

}  // namespace
}  // namespace router::cluster
