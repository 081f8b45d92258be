#include "cluster/lan/lan_agent_scan.h"

#include <gtest/gtest.h>

#include <thread>

#include "cluster/lan/datagram_exchange.h"
#include "lan_test_support.h"

namespace router::cluster {
namespace {

using test::Peer;

// Long enough for every answer of the hand-played beacon to arrive; the
// scan always spends it in full.
constexpr std::int32_t kScanMs = 500;

std::string Answer(const std::string& machine_id, const std::string& hostname, const std::string& name,
                   const std::string& detail) {
  LanAgent agent;
  agent.machine_id = machine_id;
  agent.hostname = hostname;
  agent.name = name;
  agent.detail = detail;
  agent.address = "somewhere else";  // the scan puts the sender's address in its place
  return LanAgentAnswer(agent);
}

LanAgent Expected(const std::string& machine_id, const std::string& hostname, const std::string& name,
                  const std::string& detail) {
  LanAgent agent;
  agent.machine_id = machine_id;
  agent.hostname = hostname;
  agent.name = name;
  agent.detail = detail;
  agent.address = "127.0.0.1";
  return agent;
}

TEST(LanAgentScan, KeepsTheLastAnswerPerMachineAndSortsByHostNameNameAndMachineId) {
  Peer beacon;
  std::thread answering([&beacon] {
    const std::optional<std::string> query = beacon.Next();
    if (query != LanListingQuery()) return;
    const std::uint16_t scanner = beacon.LastSenderPort();
    // The order of sending is part of the test. The two m-1 answers differ in detail, so the later
    // one must win; m-4 goes out before m-3 with equal host name and name, so the machine id has
    // to break the tie. The five texts with a wrong, textual or absent version, an empty machine
    // id or no JSON must leave no entry.
    const std::string answers[] = {
        Answer("m-1", "beta", "worker", "first answer"),
        Answer("m-4", "alpha", "worker", ""),
        R"({"quorvel_agent":2,"machine_id":"m-5"})",
        R"({"quorvel_agent":"1","machine_id":"m-6"})",
        R"({"machine_id":"m-7"})",
        R"({"quorvel_agent":1,"machine_id":""})",
        "not json",
        Answer("m-3", "alpha", "worker", ""),
        Answer("m-2", "alpha", "another", ""),
        Answer("m-9", "", "zz", ""),
        Answer("m-1", "beta", "worker", "second answer"),
    };
    for (const std::string& answer : answers) beacon.Send(scanner, answer);
  });
  const std::vector<LanAgent> agents = ScanLanAgents(beacon.Port(), kScanMs, {"127.0.0.1"});
  answering.join();
  const std::vector<LanAgent> expected = {
      Expected("m-9", "", "zz", ""),
      Expected("m-2", "alpha", "another", ""),
      Expected("m-3", "alpha", "worker", ""),
      Expected("m-4", "alpha", "worker", ""),
      Expected("m-1", "beta", "worker", "second answer"),
  };
  EXPECT_EQ(agents, expected);
}

TEST(LanAgentScan, ATimeOutOfZeroSendsAndReturnsNothing) {
  Peer beacon;
  EXPECT_TRUE(ScanLanAgents(beacon.Port(), 0, {"127.0.0.1"}).empty());
  // The scan has already returned here: its query waited in the beacon's socket, so no answering
  // thread is needed. A zero time-out therefore still sends the query.
  EXPECT_EQ(beacon.Next(), LanListingQuery());
}

TEST(DatagramExchange, HandsOnEveryObjectUntilTheHandlerStopsIt) {
  EXPECT_EQ(ExchangeTargets({}, {"10.0.0.255", "255.255.255.255"}),
            (std::vector<std::string>{"10.0.0.255", "255.255.255.255"}));
  // Targets named by the caller replace the broadcast addresses and are not added to them.
  EXPECT_EQ(ExchangeTargets({"127.0.0.1"}, {"255.255.255.255"}), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(NextWaitMs(0), 1);
  EXPECT_EQ(NextWaitMs(1), 1);
  EXPECT_EQ(NextWaitMs(1999), 1999);

  Peer peer;
  std::thread answering([&peer] {
    if (peer.Next() != "{}") return;
    // "[1]" is no object and is passed over, while the repeated first object is handed on twice.
    // The handler returns true at 2, so 3 is never seen.
    for (const char* text : {R"({"n":1})", "[1]", R"({"n":1})", R"({"n":2})", R"({"n":3})"})
      peer.Send(peer.LastSenderPort(), text);
  });
  std::vector<std::int64_t> seen;
  Exchange("{}", peer.Port(), test::kArrivalMs, {"127.0.0.1"},
           [&seen](const json::Members& members, const net::Endpoint& sender) {
             EXPECT_EQ(sender.host, "127.0.0.1");
             seen.push_back(json::IntegerField(members, "n").value_or(0));
             return seen.back() == 2;
           });
  answering.join();
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 1, 2}));
}

}  // namespace
}  // namespace router::cluster
