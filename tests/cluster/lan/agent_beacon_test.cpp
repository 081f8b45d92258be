/*
 * Checks the LAN agent datagrams, the beacon that answers them over UDP, its per-sender budget and
 * the call that asks agents to be taken. Pure datagram cases compare JSON text with parsed values,
 * while the fixture cases drive a live beacon on loopback through a hand-held peer. The beacon's
 * callbacks run on its own thread, so what they share with a test body sits behind one mutex. That
 * a datagram is ignored is mostly shown by order: one that must be answered follows it, and its
 * answer has to be the next thing read.
 */
#include "cluster/lan/agent_beacon.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/request_signing.h"
#include "lan_test_support.h"

namespace router::cluster {
namespace {

using test::MembersOf;
using test::Peer;

// The job id alone decides state, permille and detail, so 42 gives "busy", 250 and "routing", and
// no job gives "idle", 0 and "". The address is left unset, which is why the expected text below
// holds an empty one.
LanAgent Agent(std::string machine_id, std::string name, std::optional<std::int64_t> job_id) {
  LanAgent agent;
  agent.machine_id = std::move(machine_id);
  agent.agent_id = 3;
  agent.name = std::move(name);
  agent.hostname = "bench";
  agent.platform = "linux-x64";
  agent.version = "0.1.10";
  agent.cluster = "office";
  agent.server = "10.0.0.5:8888";
  agent.state = job_id ? "busy" : "idle";
  agent.job_id = job_id;
  agent.permille = job_id ? 250 : 0;
  agent.detail = job_id ? "routing" : "";
  agent.threads = 8;
  return agent;
}

TEST(LanAgentDatagrams, AgentsAreWrittenInKeyOrderAndReadWithDefaults) {
  const LanAgent busy = Agent("m-1", "first", 42);
  // Comparing the whole text pins the member order and the closing marker, not just the values.
  EXPECT_EQ(LanAgentAnswer(busy),
            R"({"machine_id":"m-1","agent_id":3,"name":"first","hostname":"bench","platform":"linux-x64",)"
            R"("version":"0.1.10","cluster":"office","server":"10.0.0.5:8888","state":"busy","permille":250,)"
            R"("detail":"routing","threads":8,"address":"","job_id":42,"quorvel_agent":1})");
  EXPECT_EQ(LanAgentFromJson(MembersOf(LanAgentFields(busy).Str())), busy);

  // Holds nothing but an id, so it shows the defaults that missing members fall back to.
  LanAgent bare;
  bare.machine_id = "m-2";
  struct Case {
    const char* text;
    std::optional<LanAgent> expected;
  };
  // A member of the wrong type counts as missing: "3", 4, "42" and true all leave the defaults in
  // place. The id is the exception, since an empty, numeric or absent one refuses the whole agent.
  const Case cases[] = {
      {R"({"machine_id":"m-2"})", bare},
      {R"({"machine_id":"m-2","agent_id":"3","name":4,"job_id":"42","threads":true})", bare},
      {R"({"machine_id":""})", std::nullopt},
      {R"({"machine_id":7})", std::nullopt},
      {R"({"name":"first"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LanAgentFromJson(MembersOf(c.text)), c.expected) << c.text;
}

TEST(LanAgentDatagrams, ATakeNamesItsServerOnlyAsAWholeEndpoint) {
  struct Case {
    const char* name;
    std::string server_address;
    std::optional<std::int64_t> server_port;
    std::optional<net::Endpoint> expected;
  };
  const Case cases[] = {
      {"the sender at the port", "", 8888, net::Endpoint{"192.168.1.20", 8888}},
      {"a whole endpoint", "10.0.0.5:9000", 8888, net::Endpoint{"10.0.0.5", 9000}},
      {"a whole endpoint without a port member", "10.0.0.5:9000", std::nullopt, net::Endpoint{"10.0.0.5", 9000}},
      {"a bare host", "10.0.0.5", 8888, std::nullopt},
      {"the window's bare loopback host", "127.0.0.1", 8888, std::nullopt},
      {"an endpoint at port 0", "10.0.0.5:0", 8888, std::nullopt},
      {"an endpoint at port 70000", "10.0.0.5:70000", 8888, std::nullopt},
      {"the sender at port 0", "", 0, std::nullopt},
      {"the sender at port 70000", "", 70000, std::nullopt},
      {"the sender without a port", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    TakeRequest request;
    request.machine_ids = {"m-1"};
    request.server_address = c.server_address;
    request.server_port = c.server_port;
    EXPECT_EQ(TakeServer(request, "192.168.1.20"), c.expected) << c.name;
  }
}

TEST(LanAgentDatagrams, TakesAndRepliesReadBackAsWritten) {
  const TakeRequest take = SignedTake({"m-1", "m-2"}, 8888, "", "office", NewClusterToken(), 1'767'000'000'000);
  EXPECT_EQ(TakeRequestFromJson(MembersOf(ToJson(take))), take);
  // The nonce differs on each run, so the text is compared only up to where it begins; rfind with
  // position 0 returns 0 exactly when the text starts with the prefix.
  EXPECT_EQ(ToJson(take).rfind(R"({"router_take":1,"machine_ids":["m-1","m-2"],"server_port":8888,)"
                               R"("server_address":"","cluster":"office","ts":1767000000000,"nonce":")",
                               0),
            0u);
  EXPECT_FALSE(TakeRequestFromJson(MembersOf(R"({"router_take":"1","machine_ids":["m-1"]})")));
  // One id that is not text empties the whole list, so "m-1" is dropped along with the 2, yet the
  // take itself still reads.
  EXPECT_EQ(TakeRequestFromJson(MembersOf(R"({"router_take":1,"machine_ids":["m-1",2]})"))->machine_ids,
            std::vector<std::string>{});

  EXPECT_EQ(TakeReply({"m-1"}), R"({"router_taken":1,"machine_ids":["m-1"]})");
  EXPECT_EQ(TakeReplyFromJson(MembersOf(TakeReply({"m-1"}))), std::vector<std::string>{"m-1"});
  // Replies are read more strictly than takes: a list with a wrong element refuses the reply
  // instead of emptying its list.
  EXPECT_FALSE(TakeReplyFromJson(MembersOf(R"({"router_taken":1,"machine_ids":[1]})")));
  EXPECT_FALSE(TakeReplyFromJson(MembersOf(R"({"router_taken":2,"machine_ids":["m-1"]})")));
}

// One call of the take callback, as the beacon's thread made it.
struct TakeCall {
  std::vector<std::string> machine_ids;
  // A default endpoint here means that the request named no usable server.
  net::Endpoint server;
  std::string cluster;

  friend bool operator==(const TakeCall&, const TakeCall&) = default;
};

// A process with two running workers, "m-1" busy with job 42 and "m-2"
// idle, plus a worker not yet identified; only m-1 agrees to be taken.
class BeaconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Every case sends from 127.0.0.1, many times a second.
    beacon_.SetSenderBudget(SenderBudget(1000, 1000));
    // Port 0 lets the system choose a free port, so the tests have to ask Port() where to send.
    ASSERT_TRUE(beacon_.Start(
        {"127.0.0.1", 0},
        [this] {
          std::lock_guard lock(mutex_);
          // The flag is cleared before the throw, so exactly one listing fails and the next one
          // succeeds.
          if (fail_listing_) {
            fail_listing_ = false;
            throw std::runtime_error("the workers' list is not ready");
          }
          // The worker without an id stands between the other two, so an answer for it would turn
          // up where ExpectListing wants m-2.
          return std::vector<LanAgent>{Agent("m-1", "first", 42), Agent("", "starting", std::nullopt),
                                       Agent("m-2", "second", std::nullopt)};
        },
        [this](const TakeRequest& request, std::string_view sender_host) {
          std::lock_guard lock(mutex_);
          // Recorded before any id is turned down, so a test can tell a take that was refused here
          // from one that never reached the callback.
          calls_.push_back({request.machine_ids, TakeServer(request, sender_host).value_or(net::Endpoint{}),
                            request.cluster});
          std::vector<std::string> agreed;
          for (const std::string& id : request.machine_ids)
            if (id == "m-1") agreed.push_back(id);
          return agreed;
        },
        [this] {
          std::lock_guard lock(mutex_);
          return token_;
        },
        &error))
        << error;
  }

  std::vector<TakeCall> Calls() {
    // Returns a copy made under the lock, because the beacon's thread may append while the caller
    // looks at it.
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // The two agent answers to a listing, read from the peer.
  void ExpectListing() {
    // Read in the order the callback lists the agents; a stray datagram ahead of either one fails
    // the comparison.
    EXPECT_EQ(peer_.Next(), LanAgentAnswer(Agent("m-1", "first", 42)));
    EXPECT_EQ(peer_.Next(), LanAgentAnswer(Agent("m-2", "second", std::nullopt)));
  }

  // A take the beacon applies, signed with the workers' token.
  TakeRequest GoodTake() { return SignedTake({"m-1"}, 8888, "", "office", token_, WallClockMs()); }

  // Guards the three members below it, which the callbacks use on the beacon's thread. Only the
  // test's thread writes the token, so GoodTake can read it there without locking.
  std::mutex mutex_;
  std::string token_ = NewClusterToken();
  bool fail_listing_ = false;
  std::vector<TakeCall> calls_;
  AgentBeacon beacon_;  // after what its callbacks use, so it stops first
  Peer peer_;
};

TEST_F(BeaconTest, AListingIsAnsweredWithOneDatagramPerIdentifiedAgent) {
  peer_.Send(beacon_.Port(), LanListingQuery());
  ExpectListing();
  // A listing that is not exactly the integer 1, and datagrams of no known
  // kind, get nothing: the answer to the take sent after them comes first.
  for (const char* ignored : {R"({"quorvel_agents":2})", R"({"quorvel_agents":"1"})", R"({"quorvel_agents":true})",
                              R"([{"quorvel_agents":1}])", "{", R"({"hello":1})"}) {
    peer_.Send(beacon_.Port(), ignored);
    peer_.Send(beacon_.Port(), ToJson(GoodTake()));
    EXPECT_EQ(peer_.Next(), TakeReply({"m-1"})) << ignored;
  }
}

// A forged short query gets nothing back, a padded one its answers; and one
// sender gets a few answers a second, whatever it sends.
TEST_F(BeaconTest, AnswersAreBoundedBySizeAndBySender) {
  peer_.Send(beacon_.Port(), R"({"quorvel_agents":1})");
  peer_.Send(beacon_.Port(), ToJson(GoodTake()));
  EXPECT_EQ(peer_.Next(), TakeReply({"m-1"}));  // nothing came before it

  // Keeps its built-in budget, unlike the fixture's beacon. It lists a single agent, so each
  // listing let through yields one datagram and the count below is the count of listings answered.
  AgentBeacon strict;
  std::string error;
  ASSERT_TRUE(strict.Start({"127.0.0.1", 0}, [] { return std::vector<LanAgent>{Agent("m-1", "first", 42)}; }, nullptr,
                           nullptr, &error))
      << error;
  for (int i = 0; i < 30; ++i) peer_.Send(strict.Port(), LanListingQuery());
  // Counting ends at the first 300 ms without a datagram.
  int answers = 0;
  while (peer_.Next(300).has_value()) ++answers;
  // Eight at once, and about four more a second while they arrive.
  EXPECT_GE(answers, 8);
  // The burst of 8 plus one full second of refill at 4 a second makes 12.
  EXPECT_LE(answers, 12);
}

TEST(SenderBudgetTest, EachSenderHasABucketAndTheTableStaysSmall) {
  // Four answers a second, a burst of eight and room for three senders. Times are passed in as
  // milliseconds, so the test never sleeps.
  SenderBudget budget(4, 8, 3);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(budget.Take("10.0.0.1", 0)) << i;
  EXPECT_FALSE(budget.Take("10.0.0.1", 0));
  EXPECT_TRUE(budget.Take("10.0.0.2", 0));  // another sender has its own
  EXPECT_TRUE(budget.Take("10.0.0.1", 250));  // one more after a quarter second
  // A quarter second at four a second refills exactly one answer, and the line above has spent it.
  EXPECT_FALSE(budget.Take("10.0.0.1", 250));
  EXPECT_TRUE(budget.Take("10.0.0.3", 300));
  EXPECT_TRUE(budget.Take("10.0.0.4", 400));
  // The senders were last heard from at 250, 0, 300 and 400 ms, so the fourth pushes out 10.0.0.2.
  EXPECT_EQ(budget.Senders(), 3u);  // the one heard from longest ago went
}

TEST_F(BeaconTest, AListingThatFailsCostsOnlyItsOwnAnswer) {
  {
    std::lock_guard lock(mutex_);
    fail_listing_ = true;
  }
  // The first query uses up the failure. A full listing for the second shows that the exception
  // neither ended the beacon's thread nor left a partial answer.
  peer_.Send(beacon_.Port(), LanListingQuery());
  peer_.Send(beacon_.Port(), LanListingQuery());
  ExpectListing();
}

TEST_F(BeaconTest, OnlyTakesSignedWithTheWorkersTokenNamingAUsableServerReachTheCallback) {
  auto with = [this](auto change) {
    TakeRequest request = GoodTake();
    change(request);
    // Signed again after the change, so the MAC holds and only the changed member can be the cause
    // of a refusal.
    request.mac = TakeMac(token_, request);
    return request;
  };
  struct Case {
    const char* name;
    TakeRequest request;
    // Separate from the answer, because ids that the workers turn down reach the callback and
    // still get no reply.
    std::optional<TakeCall> call;  // what reaches the callback
    bool answered;
  };
  // The first rows change a member and sign again; the later ones break the signature or its age.
  // The six minutes are 360'000 ms taken off the signing time, with a MAC that is otherwise right.
  const std::vector<Case> cases = {
      {"the sender's host at the port", GoodTake(), TakeCall{{"m-1"}, {"127.0.0.1", 8888}, "office"}, true},
      {"a whole endpoint", with([](TakeRequest& r) { r.server_address = "10.0.0.5:9000"; }),
       TakeCall{{"m-1"}, {"10.0.0.5", 9000}, "office"}, true},
      {"ids the workers turn down", with([](TakeRequest& r) { r.machine_ids = {"m-2", "m-9"}; }),
       TakeCall{{"m-2", "m-9"}, {"127.0.0.1", 8888}, "office"}, false},
      {"a bare host", with([](TakeRequest& r) { r.server_address = "10.0.0.5"; }), std::nullopt, false},
      {"the window's bare loopback host", with([](TakeRequest& r) { r.server_address = "127.0.0.1"; }), std::nullopt,
       false},
      {"port 0", with([](TakeRequest& r) { r.server_port = 0; }), std::nullopt, false},
      {"port 70000", with([](TakeRequest& r) { r.server_port = 70000; }), std::nullopt, false},
      {"no ids", with([](TakeRequest& r) { r.machine_ids.clear(); }), std::nullopt, false},
      {"another token", SignedTake({"m-1"}, 8888, "", "office", NewClusterToken(), WallClockMs()), std::nullopt,
       false},
      {"an altered cluster", [this] {
         // Changed after signing, so the MAC still speaks for "office" and no longer fits.
         TakeRequest r = GoodTake();
         r.cluster = "attic";
         return r;
       }(), std::nullopt, false},
      {"no MAC", [this] {
         TakeRequest r = GoodTake();
         r.mac.clear();
         return r;
       }(), std::nullopt, false},
      {"signed six minutes ago", SignedTake({"m-1"}, 8888, "", "office", token_, WallClockMs() - 360'000),
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Calls pile up over the cases, so each case compares with the count before it.
    const std::size_t calls_before = Calls().size();
    peer_.Send(beacon_.Port(), ToJson(c.request));
    // Acts as a fence: once its answers are read, the take sent before it has been dealt with, and
    // the calls can be checked without a sleep.
    peer_.Send(beacon_.Port(), LanListingQuery());
    if (c.answered) {
      EXPECT_EQ(peer_.Next(), TakeReply({"m-1"})) << c.name;
    }
    ExpectListing();
    const std::vector<TakeCall> calls = Calls();
    // Has to stop the test on a mismatch, since back() on an empty vector is undefined.
    ASSERT_EQ(calls.size(), calls_before + (c.call ? 1 : 0)) << c.name;
    if (c.call) {
      EXPECT_EQ(calls.back(), *c.call) << c.name;
    }
  }
}

TEST_F(BeaconTest, AWorkerWithoutATokenIgnoresEveryTake) {
  const TakeRequest signed_before = GoodTake();
  {
    std::lock_guard lock(mutex_);
    token_.clear();
  }
  // The first take was signed while the token was still set. The second is signed with the empty
  // token, the same value the worker now holds, and must be ignored all the same.
  for (const TakeRequest& take : {signed_before, SignedTake({"m-1"}, 8888, "", "office", "", WallClockMs())}) {
    peer_.Send(beacon_.Port(), ToJson(take));
    peer_.Send(beacon_.Port(), LanListingQuery());
    ExpectListing();
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(BeaconTest, TakeLanAgentsReturnsOnceEveryIdAskedForIsTaken) {
  EXPECT_EQ(TakeLanAgents({"m-1"}, 8888, "10.0.0.5:8888", "office", beacon_.Port(), test::kArrivalMs,
                          {"127.0.0.1"}, token_),
            std::vector<std::string>{"m-1"});
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0], (TakeCall{{"m-1"}, {"10.0.0.5", 8888}, "office"}));
  // Nothing is sent without a token.
  EXPECT_TRUE(TakeLanAgents({"m-1"}, 8888, "", "office", beacon_.Port(), 300, {"127.0.0.1"}, "").empty());
  // Still the single call from the first take, so the one without a token never reached the
  // beacon.
  EXPECT_EQ(Calls().size(), 1u);
}

TEST(TakeLanAgentsTest, CollectsEachNamedIdOnceInTheOrderFirstNamed) {
  const std::string token = NewClusterToken();
  Peer beacon;
  // Written by the replying thread and read only after the join, so it needs no lock.
  std::optional<TakeRequest> received;
  std::thread replying([&] {
    const std::optional<std::string> take = beacon.Next();
    // If no take arrives, this stays empty and the ASSERT after the join reports it.
    if (!take) return;
    received = TakeRequestFromJson(MembersOf(*take));
    const std::uint16_t taker = beacon.LastSenderPort();
    beacon.Send(taker, R"({"router_taken":1,"machine_ids":["m-1","m-1"]})");
    beacon.Send(taker, R"({"quorvel_agent":1,"machine_id":"m-2"})");
    beacon.Send(taker, R"({"router_taken":1,"machine_ids":["m-1","x"]})");
    beacon.Send(taker, R"({"router_taken":1,"machine_ids":["m-2"]})");
    beacon.Send(taker, R"({"router_taken":1,"machine_ids":["late"]})");
  });
  const std::vector<std::string> taken =
      TakeLanAgents({"m-1", "m-2", "m-3"}, 8888, "", "office", beacon.Port(), test::kArrivalMs, {"127.0.0.1"}, token);
  replying.join();
  // The repeated "m-1" counts once, the agent datagram is passed over, and "x" is kept although
  // nobody asked for it. That makes three ids for the three asked for, so the wait ends before
  // "late" is collected, even though m-3 was never named.
  EXPECT_EQ(taken, (std::vector<std::string>{"m-1", "x", "m-2"}));
  ASSERT_TRUE(received);
  EXPECT_TRUE(TakeMacMatches(token, *received));
  EXPECT_EQ(received->machine_ids, (std::vector<std::string>{"m-1", "m-2", "m-3"}));
  EXPECT_EQ(received->server_port, 8888);
  EXPECT_EQ(received->server_address, "");
  EXPECT_EQ(received->cluster, "office");
  // The take proves the token by its MAC and must not carry the token itself.
  EXPECT_EQ(ToJson(*received).find(token), std::string::npos);
}

TEST(TakeLanAgentsTest, WithNoIdsReturnsAtTheFirstObject) {
  Peer beacon;
  std::thread replying([&] {
    // An object with no known member is enough to end a take that names no ids, and nothing is
    // collected from it.
    if (beacon.Next()) beacon.Send(beacon.LastSenderPort(), R"({"anything":1})");
  });
  EXPECT_TRUE(
      TakeLanAgents({}, 8888, "", "office", beacon.Port(), test::kArrivalMs, {"127.0.0.1"}, NewClusterToken()).empty());
  replying.join();
}

}  // namespace
}  // namespace router::cluster
