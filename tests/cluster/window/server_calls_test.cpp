#include "cluster/window/server_calls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../../net/unused_ports.h"
#include "cluster/client/cluster_client.h"
#include "cluster/lan/discovery.h"
#include "cluster/protocol/request_signing.h"
#include "window_test_support.h"

namespace router::cluster {
namespace {

using test::Asked;
using test::kTestToken;
using test::Reply;
using test::ScriptedServer;

ClusterReach Reach(std::string token = kTestToken) {
  ClusterReach reach;
  reach.token = std::move(token);
  reach.discovery_addresses = {"127.0.0.1"};
  reach.discovery_wait_ms = 150;
  return reach;
}

TEST(ResolveClusterServer, ASettingIsAnAddressWithAHostOrTheExactWordDiscover) {
  struct Row {
    const char* setting;
    const char* outcome;  // and no endpoint unless the outcome is an address
  };
  for (const Row row : {Row{"Discover", "the server must be HOST:PORT, or discover"},
                        Row{"DISCOVER", "the server must be HOST:PORT, or discover"},
                        Row{"8888", "the server must be HOST:PORT, or discover"},
                        Row{"host:", "the server must be HOST:PORT, or discover"},
                        Row{"host:8x88", "the server must be HOST:PORT, or discover"},
                        Row{"host:65536", "the server must be HOST:PORT, or discover"},
                        Row{"host:0", "host:0"}, Row{"a:b:8888", "a:b:8888"}}) {
    std::string outcome;
    const std::optional<net::Endpoint> endpoint = ResolveClusterServer(row.setting, outcome, "", Reach());
    EXPECT_EQ(outcome, row.outcome) << row.setting;
    EXPECT_EQ(endpoint.has_value(), outcome != std::string(kBadServerSetting)) << row.setting;
  }
  std::string outcome;
  const std::optional<net::Endpoint> split = ResolveClusterServer("a:b:8888", outcome, "", Reach());
  ASSERT_TRUE(split);
  EXPECT_EQ(split->host, "a:b");
  EXPECT_EQ(split->port, 8888);
}

TEST(ResolveClusterServer, DiscoveryTakesOnlyAnAnswerThatProvesTheToken) {
  cluster::DiscoveryResponder ours;
  std::string error;
  ASSERT_TRUE(ours.Start(net::Endpoint{"127.0.0.1", 0}, {"lab"}, 8888, kTestToken, false, &error)) << error;
  ClusterReach reach = Reach();
  reach.discovery_port = ours.Port();
  for (const char* setting : {"", "discover"}) {
    std::string outcome;
    const std::optional<net::Endpoint> found = ResolveClusterServer(setting, outcome, "lab", reach);
    ASSERT_TRUE(found) << outcome;
    EXPECT_EQ(outcome, "found 127.0.0.1:8888 on the local network");
  }
  ours.Stop();

  // A server with another token answers, but cannot prove it is this
  // cluster's: three attempts and nothing found.
  cluster::DiscoveryResponder other;
  ASSERT_TRUE(other.Start(net::Endpoint{"127.0.0.1", 0}, {"lab"}, 8888, std::string(64, 'a'), false, &error)) << error;
  reach.discovery_port = other.Port();
  std::string outcome;
  EXPECT_FALSE(ResolveClusterServer("discover", outcome, "lab", reach));
  EXPECT_EQ(outcome, "no server of cluster lab answered on the local network (UDP " +
                         std::to_string(other.Port()) + ")");

  reach.discovery_port = net::test::UnusedUdpPort();
  EXPECT_FALSE(ResolveClusterServer("discover", outcome, "", reach));
  EXPECT_EQ(outcome, "no server answered on the local network (UDP " + std::to_string(reach.discovery_port) + ")");
}

TEST(ResolveClusterServer, WithoutATokenDiscoverySendsNothing) {
  cluster::DiscoveryResponder pairing;
  std::string error;
  // Even a server in pairing mode, which answers searchers without a token.
  ASSERT_TRUE(pairing.Start(net::Endpoint{"127.0.0.1", 0}, {}, 8888, kTestToken, true, &error)) << error;
  ClusterReach reach = Reach("");
  reach.discovery_port = pairing.Port();
  std::string outcome;
  EXPECT_FALSE(ResolveClusterServer("", outcome, "", reach));
  EXPECT_EQ(outcome, "no cluster token is configured");
}

TEST(AgentsFrom, RowsKeepTheDocumentsOrderAndTheirDefaults) {
  const std::optional<json::Value> status = json::ParseDocument(
      R"({"agents":[1,"x",{"agent_id":4},{"agent_id":7,"state":"offline"},{"agent_id":3,"state":"Offline",)"
      R"("takes_jobs":0,"job_id":null},{"agent_id":9,"takes_jobs":false,"job_id":0,"name":"a\u001bb",)"
      R"("progress_permille":4294967297}]})",
      nullptr);
  ASSERT_TRUE(status);
  const std::vector<ClusterAgentProgress> rows = AgentsFrom(*std::get<json::kObjectIndex>(status->data));
  ASSERT_EQ(rows.size(), 3U);
  ClusterAgentProgress defaults;
  defaults.agent_id = 4;
  EXPECT_EQ(rows[0], defaults);
  EXPECT_EQ(rows[1].agent_id, 3);
  EXPECT_EQ(rows[1].state, "Offline");
  EXPECT_TRUE(rows[1].takes_jobs);
  EXPECT_FALSE(rows[1].job_id);
  EXPECT_FALSE(rows[2].takes_jobs);
  EXPECT_EQ(rows[2].job_id, 0);
  EXPECT_EQ(rows[2].name, "a\\x1Bb");
  EXPECT_EQ(rows[2].progress_permille, 1);

  for (const char* text : {R"({"agents":5})", R"({})"}) {
    EXPECT_TRUE(AgentsFrom(*std::get<json::kObjectIndex>(json::ParseDocument(text, nullptr)->data)).empty()) << text;
  }
}

TEST(ClusterAgents, AStatusThatCannotBeReadGivesNoRows) {
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {503, R"({"agents":[{"agent_id":1}]})"}, {200, "[]"}, {200, "not json"}}) {
    ScriptedServer server([&](const Asked&) { return Reply(status, body); });
    EXPECT_TRUE(ClusterAgents(server.Endpoint(), Reach()).empty()) << status << " " << body;
  }
  ScriptedServer server([](const Asked&) { return Reply(200, R"({"agents":[{"agent_id":7},{"agent_id":3}]})"); });
  const std::vector<ClusterAgentProgress> rows = ClusterAgents(server.Endpoint(), Reach());
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].agent_id, 7);
  EXPECT_EQ(rows[1].agent_id, 3);
  EXPECT_EQ(server.Requests().front().path, "/v1/status");
  EXPECT_EQ(server.Unsigned(), 0);
}

// Agents 1, 2 and 3 answer 200, 404 with the body B and 404 with C.
ScriptedServer::Script PerAgent(std::string second, std::string third) {
  return [=](const Asked& asked) {
    if (asked.path.starts_with("/v1/agents/2/")) return Reply(404, second);
    if (asked.path.starts_with("/v1/agents/3/")) return Reply(404, third);
    return Reply(200, "{}");
  };
}

TEST(AgentAdministration, PerAgentCallsCountTheirSuccessesAndNameTheFirstFailure) {
  ScriptedServer server(PerAgent("B", "C"));
  const std::string address = server.Address();
  const ClusterReach reach = Reach();
  EXPECT_EQ(ForgetClusterAgents(address, {1, 2, 3}, reach), "forgot 1 of 3 agent(s): B");
  EXPECT_EQ(SetAgentsTakeJobs(address, {1, 2, 3}, true, reach), "jobs on for 1 of 3 agent(s): B");
  EXPECT_EQ(UpdateClusterAgents(address, {1, 2, 3}, reach),
            "asked 1 of 3 agent(s) to update; each says in its log what it found");
  EXPECT_EQ(SetAgentsTakeJobs(address, {42}, false, reach), "jobs off for 1 of 1 agent(s)");
  EXPECT_EQ(server.Count("POST", "/v1/agents/42/jobs-off"), 1U);
  EXPECT_EQ(server.Count("POST", "/v1/agents/2/forget"), 1U);
  EXPECT_EQ(server.Count("POST", "/v1/agents/3/update"), 1U);
  EXPECT_EQ(ForgetClusterAgents(address, {}, reach), "forgot 0 of 0 agent(s)");
  EXPECT_EQ(SetAgentsTakeJobs(address, {}, false, reach), "jobs off for 0 of 0 agent(s)");

  ScriptedServer empty_first(PerAgent("", "C\x1b[2J"));
  EXPECT_EQ(ForgetClusterAgents(empty_first.Address(), {1, 2, 3}, reach), "forgot 1 of 3 agent(s): C\\x1B[2J");
}

TEST(AgentAdministration, NoServerMeansNoTraffic) {
  ScriptedServer server([](const Asked&) { return Reply(200, "{}"); });
  const ClusterReach reach = Reach();
  for (const std::string text : {"", "8888"}) {
    EXPECT_EQ(ForgetClusterAgents(text, {1}, reach), "no server to tell");
    EXPECT_EQ(UpdateClusterAgents(text, {1}, reach), "no server to tell");
    EXPECT_EQ(SetAgentsTakeJobs(text, {1}, true, reach), "no server to tell");
    EXPECT_EQ(TakeClusterAgents(text, {"m"}, reach), "no server to take them to");
    std::string error;
    EXPECT_TRUE(FetchAgentLog(text, 1, error, reach).empty());
    EXPECT_EQ(error, "no server to ask");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(AgentAdministration, ALogIsItsLinesOrWhatTheServerSaidInstead) {
  struct Row {
    int status;
    const char* body;
    std::vector<std::string> lines;
    const char* error;  // "kept": the error text is left as it was
  };
  const std::vector<Row> rows = {
      {200, R"({"lines":["one","two"]})", {"one", "two"}, "kept"},
      {200, R"({"lines":5})", {}, "kept"},
      {200, R"({})", {}, "kept"},
      {200, "not json", {}, "not json"},
      {404, R"({"detail":"no such agent"})", {}, "no such agent"},
      {500, "plain failure", {}, "plain failure"},
  };
  for (const Row& row : rows) {
    ScriptedServer server([&](const Asked&) { return Reply(row.status, row.body); });
    std::string error = "kept";
    EXPECT_EQ(FetchAgentLog(server.Address(), 5, error, Reach()), row.lines) << row.body;
    EXPECT_EQ(error, row.error) << row.body;
    EXPECT_EQ(server.Count("GET", "/v1/agents/5/log"), 1U);
  }
}

TEST(AgentAdministration, ATakeCountsTheMachinesThatAccepted) {
  struct Row {
    int status;
    const char* body;
    const char* result;
  };
  for (const Row row : {Row{200, R"({"taken":["m1"]})", "took 1 of 2 agent(s); they move when their current job is delivered"},
                        Row{200, "{}", "the take failed: {}"},
                        Row{409, "busy", "the take failed: busy"}}) {
    ScriptedServer server([&](const Asked&) { return Reply(row.status, row.body); });
    EXPECT_EQ(TakeClusterAgents(server.Address(), {"m1", "m2"}, Reach()), row.result);
    ASSERT_EQ(server.Requests().size(), 1U);
    EXPECT_EQ(server.Requests().front().path, "/v1/lan/take");
    EXPECT_EQ(server.Requests().front().body, R"({"machine_ids":["m1","m2"]})");
  }
}

TEST(FetchClusterStatus, TheViewSaysWhyThePictureIsMissing) {
  ScriptedServer refusing([](const Asked&) { return Reply(503, "B"); });
  const ClusterStatusView refused = FetchClusterStatus(refusing.Address(), "", Reach());
  EXPECT_FALSE(refused.reachable);
  EXPECT_EQ(refused.server, refusing.Address());
  EXPECT_EQ(refused.message, "no status from " + refusing.Address() + " (B)");

  ScriptedServer array([](const Asked&) { return Reply(200, "[]"); });
  const ClusterStatusView unreadable = FetchClusterStatus(array.Address(), "", Reach());
  EXPECT_FALSE(unreadable.reachable);
  EXPECT_EQ(unreadable.message, "unreadable status from " + array.Address());

  // A port where nothing listens any more.
  std::string nothing_there;
  {
    ScriptedServer briefly([](const Asked&) { return Reply(200, "{}"); });
    nothing_there = briefly.Address();
  }
  const ClusterStatusView silent = FetchClusterStatus(nothing_there, "", Reach());
  EXPECT_FALSE(silent.reachable);
  EXPECT_EQ(silent.server, nothing_there);
  EXPECT_TRUE(silent.message.starts_with("no status from " + nothing_there + " (")) << silent.message;

  const ClusterStatusView bad = FetchClusterStatus("8888", "", Reach());
  EXPECT_EQ(bad.message, "the server must be HOST:PORT, or discover");
  EXPECT_TRUE(bad.server.empty());
}

TEST(FetchClusterStatus, TheViewReadsAgentsPairedAgentsCountsAndTheLocalNetwork) {
  ScriptedServer server([](const Asked& asked) {
    if (asked.path == "/v1/lan/agents") {
      return Reply(200, R"({"agents":[{"machine_id":"m1","name":"a"},{"machine_id":"m2","ours":true},3,{}]})");
    }
    return Reply(200, R"({"agents":[{"agent_id":1,"state":"idle"},{"agent_id":2,"state":"offline"}],)"
                      R"("paired":[{"agent_id":5,"host":"10.0.0.5","port":8891,"state":"idle","probe":"ok"},)"
                      R"({"host":"h"},{},7],"job_counts":{"queued":3,"running":"2","completed":4}})");
  });
  const ClusterStatusView view = FetchClusterStatus(server.Address(), "", Reach());
  EXPECT_TRUE(view.reachable);
  EXPECT_EQ(view.message, server.Address());
  ASSERT_EQ(view.agents.size(), 1U);
  EXPECT_EQ(view.agents[0].agent_id, 1);
  ASSERT_EQ(view.paired.size(), 3U);
  EXPECT_EQ(view.paired[0].address, "10.0.0.5:8891");
  EXPECT_EQ(view.paired[0].probe, "ok");
  EXPECT_EQ(view.paired[1].address, "h:0");
  EXPECT_EQ(view.paired[2].address, ":0");
  EXPECT_EQ(view.queued, 3);
  EXPECT_EQ(view.running, 0);
  EXPECT_EQ(view.completed, 4);
  ASSERT_EQ(view.lan.size(), 2U);
  EXPECT_EQ(view.lan[0].agent.machine_id, "m1");
  EXPECT_FALSE(view.lan[0].ours);
  EXPECT_TRUE(view.lan[1].ours);

  ScriptedServer no_lan([](const Asked& asked) {
    return asked.path == "/v1/lan/agents" ? Reply(404, "{}") : Reply(200, R"({"job_counts":{"failed":2}})");
  });
  const ClusterStatusView without = FetchClusterStatus(no_lan.Address(), "", Reach());
  EXPECT_TRUE(without.reachable);
  EXPECT_TRUE(without.lan.empty());
  EXPECT_EQ(without.failed, 2);
}

TEST(FetchClusterStatus, AnAnswerNotSignedWithTheTokenIsNoAnswer) {
  ScriptedServer forger([](const Asked&) { return Reply(200, R"({"agents":[{"agent_id":1}]})"); }, kTestToken,
                        false);
  const ClusterStatusView view = FetchClusterStatus(forger.Address(), "", Reach());
  EXPECT_FALSE(view.reachable);
  EXPECT_NE(view.message.find(cluster::kUnsignedAnswerError), std::string::npos) << view.message;
  EXPECT_TRUE(ClusterAgents(forger.Endpoint(), Reach()).empty());
  // And a request without the server's token is refused there.
  ScriptedServer other([](const Asked&) { return Reply(200, "{}"); }, std::string(64, 'b'));
  EXPECT_FALSE(FetchClusterStatus(other.Address(), "", Reach()).reachable);
  EXPECT_EQ(other.Unsigned(), 1);
}

TEST(WindowClusterReach, TheTokenComesFromTheEnvironmentFirst) {
  const char* saved = ::getenv("QUORVEL_CLUSTER_TOKEN");
  const std::optional<std::string> kept = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("QUORVEL_CLUSTER_TOKEN", kTestToken, 1);
  const ClusterReach reach = WindowClusterReach();
  if (kept) {
    ::setenv("QUORVEL_CLUSTER_TOKEN", kept->c_str(), 1);
  } else {
    ::unsetenv("QUORVEL_CLUSTER_TOKEN");
  }
  EXPECT_EQ(reach.token, kTestToken);
  EXPECT_TRUE(reach.discovery_addresses.empty());
  EXPECT_EQ(reach.discovery_port, 8890);
}

}  // namespace
}  // namespace router::cluster
