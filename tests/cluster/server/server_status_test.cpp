// The status document and the in-process views.

#include <gtest/gtest.h>

#include <string>

#include "../../net/scratch_folder.h"
#include "cluster/pairing/pairing_file.h"
#include "server_test_host.h"

namespace router::cluster {
namespace {

using test::MemoryStore;

// Pins the text of the status document and what the read-only views return beside it. Most servers
// here are built directly on settings, a pairing file and a hand-filled MemoryStore, which are
// complete before the constructor runs; the job list test instead drives a TestCluster through
// submitting, running, fetching, trimming and removal. Times are passed in as plain numbers, so
// ages and expiries come out the same on each run. The last test covers probing and the cluster
// names a server answers to.
TEST(ServerStatus, AFreshServerAnswersEmptyListsAndZeroCounts) {
  const ClusterServer server(ServerSettings{}, nullptr, {});
  // The whole document is compared, so adding, renaming or reordering a member breaks this test.
  // The time passed in comes back unchanged as server_time_ms.
  EXPECT_EQ(server.StatusJson(1234),
            R"({"server_time_ms":1234,"server_version":")" + std::string(ClientVersion()) +
                R"(","unassignable_jobs":[],"versions":{"minimum_client_version":"0.0.0","preferred_client_version":")" +
                std::string(ClientVersion()) +
                R"("},"job_counts":{"queued":0,"running":0,"completed":0,"failed":0,"cancelled":0},)"
                R"("agents":[],"paired":[],"jobs":[]})");
  EXPECT_FALSE(server.Job(1));
  EXPECT_TRUE(server.Attempts(1).empty());
}

TEST(ServerStatus, AgentsPairedAgentsAndJobsAreListedInTheirOrder) {
  net::test::ScratchFolder scratch;
  ServerSettings settings;
  settings.pairing_file = scratch.path / "pairing.json";
  // A fatal assertion inside the helper returns only from the helper; this wrapper ends the test
  // as well, before a server is built on a file that was not written.
  ASSERT_NO_FATAL_FAILURE(test::WritePairingFile(
      settings.pairing_file, {test::Paired(1, "machine-1", "bench", "10.0.0.5", 8893), test::Paired(9, "machine-9")}));
  MemoryStore store;
  AgentRecord busy;
  busy.agent_id = 1;
  busy.machine_id = "machine-1";
  busy.name = "bench";
  busy.address = "10.0.0.5";
  busy.state = AgentState::Busy;
  // Read at time 1000 below, this gives last_seen_ms_ago 1000 - 900 = 100.
  busy.last_seen_ms = 900;
  busy.capabilities.benchmark_score = 1000;
  busy.capabilities.logical_threads = 16;
  busy.job_id = 2;
  busy.progress_permille = 250;
  AgentRecord offline;
  offline.agent_id = 2;
  offline.machine_id = "machine-2";
  offline.address = "10.0.0.6";
  offline.state = AgentState::Offline;
  offline.capabilities.features = {"gpu"};
  store.agents = {busy, offline};
  // The first element names std::pair so that the list's type can be deduced; the bare braces
  // after it then convert to that type.
  for (const auto& [id, state] : {std::pair{1, JobState::Queued}, {2, JobState::Running}, {3, JobState::Completed}}) {
    JobRecord job;
    job.job_id = id;
    job.job_type = "route";
    job.state = state;
    // "secret" and "copper" are marker words: finding either in the status text would mean that a
    // payload or result leaked into the list.
    job.payload = R"({"secret":"board"})";
    job.result = R"({"copper":"x"})";
    if (id == 1) job.requirements = {"gpu"};  // only the offline agent could offer it
    store.jobs.push_back(job);
  }
  AttemptRecord attempt;
  attempt.job_id = 2;
  attempt.attempt = 1;
  attempt.lease_token = "0123456789abcdef0123456789abcdef";
  store.attempts = {attempt};
  const ClusterServer server(settings, &store, {});

  const std::string status = server.StatusJson(1000);
  EXPECT_NE(status.find(R"("last_seen_ms_ago":100,"threads":16,"benchmark_score":1000,"benchmark_ms":0,"score":1000,)"
                        R"("drain_requested":false,"takes_jobs":true,"waiting":"","job_id":2,"progress_permille":250,)"
                        R"("detail":""})"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find(R"("agent_id":2,"name":"","hostname":"","cluster":"","machine_id":"machine-2")"),
            std::string::npos);
  // Agent 1 takes its state from the stored record, while agent 9 has no record and is reported as
  // never registered. Agent 2 is stored but not paired, so it is absent here.
  EXPECT_NE(status.find(R"("paired":[{"agent_id":1,"hostname":"bench","name":"","host":"10.0.0.5","port":8893,)"
                        R"("probe":"not probed","state":"busy"},{"agent_id":9,"hostname":"","name":"","host":"",)"
                        R"("port":0,"probe":"not probed","state":"never registered here"}])"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find(R"("job_counts":{"queued":1,"running":1,"completed":1,"failed":0,"cancelled":0})"),
            std::string::npos);
  // Only an offline agent could run the queued job.
  EXPECT_NE(status.find(R"("unassignable_jobs":[1])"), std::string::npos) << status;
  // The list shows no payload, result or lease token.
  EXPECT_EQ(status.find("secret"), std::string::npos);
  EXPECT_EQ(status.find("copper"), std::string::npos);
  EXPECT_EQ(status.find("0123456789abcdef"), std::string::npos);

  // Asked for by id, the job keeps its result, which the list leaves out.
  EXPECT_EQ(server.Job(3)->result, R"({"copper":"x"})");
  ASSERT_EQ(server.Attempts(2).size(), 1u);
  EXPECT_EQ(server.Attempts(2)[0].lease_token, "") << "a view never shows an attempt's secret";
  EXPECT_EQ(server.Agents().size(), 2u);
  EXPECT_EQ(server.PairedAgents().size(), 2u);
  // Agent 1's machine has a busy record; machine 9 is unknown, but has no port.
  EXPECT_TRUE(server.UnreachedPairedAgents().empty());
  // No cluster name is set, so the server's own id stands in for it in both answers.
  EXPECT_EQ(server.DiscoveryClusters(), std::vector<std::string>{server.ClusterId()});
  EXPECT_EQ(server.TakerCluster(), server.ClusterId());
}

// The job list is made from texts the server keeps beside its jobs: after
// every kind of change it is what the jobs' records give at that moment.
TEST(ServerStatus, TheJobListFollowsEveryChangeOfItsJobs) {
  test::TestCluster cluster;
  // Returns what follows the 8 characters of "jobs":[ up to the document's end. As jobs is the
  // last member, that is the list plus "]}", and an empty list gives just "]}".
  const auto listed = [&](std::int64_t now) {
    const std::string status = cluster.server.StatusJson(now);
    return status.substr(status.find(R"("jobs":[)") + 8);
  };
  // Builds the same text afresh from the records, in the map's order of ascending job id.
  const auto expected = [&] {
    std::string list;
    for (const auto& [id, job] : cluster.inspect.Jobs()) list += (list.empty() ? "" : ",") + JobText(job, false, false);
    return list + "]}";
  };
  const test::Worker agent = cluster.Join("a", test::kT0);
  const std::int64_t first = cluster.Queue("route", test::kT0);
  cluster.Queue("route", test::kT0);
  EXPECT_EQ(listed(test::kT0), expected());
  const WorkAssignment work = cluster.Ask(agent, test::kT0 + 1);
  EXPECT_EQ(listed(test::kT0 + 1), expected());
  ASSERT_TRUE(cluster.Beat(agent, work, test::kT0 + 2, 400).value);
  // Comparing with the records alone would also pass if the heartbeat had changed neither side, so
  // the new value is looked for by itself.
  EXPECT_NE(listed(test::kT0 + 2).find(R"("progress_permille":400)"), std::string::npos);
  EXPECT_EQ(listed(test::kT0 + 2), expected());
  ASSERT_TRUE(cluster.Deliver(agent, work, test::kT0 + 3).value);
  ASSERT_TRUE(cluster.server.FetchJob(first, test::kT0 + 4).value);
  EXPECT_EQ(listed(test::kT0 + 4), expected());
  constexpr std::int64_t kDay = 24 * 3'600'000;
  cluster.server.Tick(test::kT0 + kDay);  // trimmed an hour after its fetch
  // Shows that the tick really trimmed the job; otherwise the next comparison would prove nothing
  // about trimming.
  EXPECT_NE(cluster.inspect.Job(first).trimmed_ms, 0);
  EXPECT_EQ(listed(test::kT0 + kDay), expected());
  // first + 1 is the second queued job, which no worker took. Cancelling ends it, so that the tick
  // 30 days later can remove it too.
  ASSERT_TRUE(cluster.server.Cancel(first + 1, test::kT0 + kDay).value);
  cluster.server.Tick(test::kT0 + 31 * kDay);  // both removed
  EXPECT_EQ(listed(test::kT0 + 31 * kDay), "]}");
}

TEST(ServerPairing, ProbingWithoutAnAddressToGiveSendsNothingAndSaysWhy) {
  net::test::ScratchFolder scratch;
  ServerSettings settings;
  settings.pairing_file = scratch.path / "pairing.json";
  settings.cluster = "lab";
  ASSERT_NO_FATAL_FAILURE(
      test::WritePairingFile(settings.pairing_file, {test::Paired(3, "machine-3", "", "127.0.0.1", 9)}));
  // SetListenPort is not called on this server, which is what leaves it without an address to
  // give.
  ClusterServer server(settings, nullptr, {});
  EXPECT_EQ(server.UnreachedPairedAgents().size(), 1u);
  const std::vector<ProbeReport> reports = server.ProbePairedAgents(100, true, nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].reached, ProbeStep::Connect);
  EXPECT_EQ(reports[0].detail, "this server does not know its own port yet; nothing to send the agent to");
  // The searched text stops at "yet", before the semicolon, so the status is held only to the
  // first part of the reason.
  EXPECT_NE(server.StatusJson(0).find(R"("probe":"CONNECT failed: this server does not know its own port yet)"),
            std::string::npos);
  // With a name set, discovery lists the name first and then the id, and the taker cluster is the
  // name.
  EXPECT_EQ(server.DiscoveryClusters(), (std::vector<std::string>{"lab", server.ClusterId()}));
  EXPECT_EQ(server.TakerCluster(), "lab");
  // The flag is already set when probing starts, so the paired agent that gave a report above
  // gives none.
  const std::atomic<bool> stop{true};
  EXPECT_TRUE(server.ProbePairedAgents(100, false, &stop).empty());
}

}  // namespace
}  // namespace router::cluster
