/*
 * Checks how a server is found on the LAN: the query and answer datagrams, the rule by which a
 * searcher accepts an answer, the responder that serves queries over UDP and the search itself. A
 * query carries a cluster name and a nonce, and the answer's MAC is made from the token, that
 * nonce and the answer's content, so it fits one query only. A searcher with a token goes by the
 * MAC, while one without a token accepts only a server in pairing mode. The live cases run on
 * loopback, with either side played by hand where the test needs exact control over the datagrams.
 */
#include "cluster/lan/discovery.h"

#include <gtest/gtest.h>

#include <thread>

#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/message_conventions.h"
#include "lan_test_support.h"
#include "net/host_addresses.h"

namespace router::cluster {
namespace {

using test::kArrivalMs;
using test::Peer;

// Long enough to find a server on loopback; searches that must find
// nothing use the short wait, which they always spend in full.
constexpr std::int32_t kFindMs = 2000;
constexpr std::int32_t kNothingMs = 300;

TEST(DiscoveryDatagrams, QueriesAndAnswersReadOnlyWhatQualifies) {
  // Padded with blanks to its fixed size, so that the answer may be whole.
  const std::string pad = R"(,"pad":")";
  // The size is the same with and without a name and a nonce, so the padding has to shrink as the
  // content grows.
  EXPECT_EQ(ToJson(DiscoveryQuery{}).size(), kDiscoveryQueryBytes);
  EXPECT_TRUE(ToJson(DiscoveryQuery{}).starts_with(R"({"router_discover":1,"cluster_id":"")" + pad + "   "));
  // The accepted form of a nonce is 32 lower-case hex digits, which this satisfies.
  const std::string nonce(32, 'a');
  EXPECT_TRUE(ToJson(DiscoveryQuery{"lab", nonce})
                  .starts_with(R"({"router_discover":1,"cluster_id":"lab","nonce":")" + nonce + "\"" + pad));
  EXPECT_EQ(ToJson(DiscoveryQuery{"lab", nonce}).size(), kDiscoveryQueryBytes);

  struct QueryCase {
    const char* text;
    std::optional<DiscoveryQuery> expected;
  };
  // A cluster name of the wrong type or a nonce in upper case reads as empty and the query still
  // stands. The marker is strict: 2, true, "1" or an object inside an array is no query at all.
  const QueryCase queries[] = {
      {R"({"router_discover":1})", DiscoveryQuery{}},
      {R"({"router_discover":1,"cluster_id":7})", DiscoveryQuery{}},
      {R"({"router_discover":1,"cluster_id":"lab","nonce":"0123456789abcdef0123456789abcdef"})",
       DiscoveryQuery{"lab", "0123456789abcdef0123456789abcdef"}},
      // A nonce of another form is no nonce.
      {R"({"router_discover":1,"nonce":"0123456789ABCDEF0123456789ABCDEF"})", DiscoveryQuery{}},
      {R"({"router_discover":2})", std::nullopt},
      {R"({"router_discover":true})", std::nullopt},
      {R"({"router_discover":"1"})", std::nullopt},
      {R"([{"router_discover":1}])", std::nullopt},
      {"router_discover", std::nullopt},
  };
  for (const QueryCase& c : queries) EXPECT_EQ(DiscoveryQueryFromJson(c.text), c.expected) << c.text;

  // Not pairing and unsigned, so the expected text has neither a "pairing" nor a "mac" member.
  const DiscoveryAnswer answer{"office", {"office", "lab"}, 8888, "0.1.10", "bench", false, ""};
  EXPECT_EQ(ToJson(answer),
            R"({"router_server":1,"cluster_id":"office","clusters":["office","lab"],"port":8888,)"
            R"("version":"0.1.10","hostname":"bench"})");
  struct AnswerCase {
    const char* text;
    std::optional<DiscoveryAnswer> expected;
  };
  // Pairing is written as the number 1, so true does not switch it on. A list of names with one
  // wrong element reads as empty, so ["a",2] loses "a" as well. The port is the one member besides
  // the marker that must be right: an integer from 1 to 65535, or the answer is refused.
  const AnswerCase answers[] = {
      {R"({"router_server":1,"port":1})", DiscoveryAnswer{"", {}, 1, "", "", false, ""}},
      {R"({"router_server":1,"cluster_id":"a","clusters":["a",2],"port":65535,"pairing":1,"mac":"m"})",
       DiscoveryAnswer{"a", {}, 65535, "", "", true, "m"}},
      {R"({"router_server":1,"port":8888,"pairing":true})", DiscoveryAnswer{"", {}, 8888, "", "", false, ""}},
      {R"({"router_server":1,"port":0})", std::nullopt},
      {R"({"router_server":1,"port":70000})", std::nullopt},
      {R"({"router_server":1,"port":"8888"})", std::nullopt},
      {R"({"router_server":1})", std::nullopt},
      {R"({"router_server":2,"port":8888})", std::nullopt},
  };
  for (const AnswerCase& c : answers) EXPECT_EQ(DiscoveryAnswerFromJson(c.text), c.expected) << c.text;
  // One answer leaves out the optional members and the other carries both, so each form is read
  // back.
  for (const DiscoveryAnswer& written : {answer, DiscoveryAnswer{"", {}, 1, "", "", true, std::string(64, 'f')}})
    EXPECT_EQ(DiscoveryAnswerFromJson(ToJson(written)), written);
}

TEST(DiscoveryDatagrams, ASearcherTakesOnlyAnswersForItsClusterThatProveTheToken) {
  const std::string token = NewClusterToken();
  const std::string nonce = RandomHex(16);
  DiscoveryAnswer answer{"office", {"office", "lab"}, 8888, "0.1.10", "bench", false, ""};
  // The MAC is made last, over the finished answer; any later change to a signed member such as
  // the port makes it stale.
  answer.mac = DiscoveryMac(token, nonce, answer);
  // A copy without a MAC, so only its pairing flag can speak for it.
  DiscoveryAnswer pairing = answer;
  pairing.mac.clear();
  pairing.pairing = true;
  DiscoveryAnswer moved = answer;
  moved.port = 8889;  // a forger's port under the server's MAC

  struct Case {
    const char* name;
    // Refers to the answers above, which outlive the table.
    const DiscoveryAnswer& answer;
    std::string wanted;
    std::string nonce;
    std::string token;
    bool taken;
  };
  // An empty wanted name fits any cluster, and names compare with their case. With a token the MAC
  // must fit the token, the nonce and the port, and pairing mode does not make up for a missing
  // one. Without a token the MAC is not considered and the pairing flag decides.
  const Case cases[] = {
      {"the first name", answer, "office", nonce, token, true},
      {"a later name", answer, "lab", nonce, token, true},
      {"any cluster", answer, "", nonce, token, true},
      {"a name in another case", answer, "Office", nonce, token, false},
      {"another cluster's token", answer, "lab", nonce, NewClusterToken(), false},
      {"an answer to another query", answer, "lab", RandomHex(16), token, false},
      {"a changed port", moved, "lab", nonce, token, false},
      {"a pairing server without a MAC, asked with a token", pairing, "lab", nonce, token, false},
      {"a pairing server, asked without a token", pairing, "lab", nonce, "", true},
      {"a server not pairing, asked without a token", answer, "lab", nonce, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerIsTaken(c.answer, c.wanted, c.nonce, c.token), c.taken) << c.name;
}

TEST(DiscoveryDatagrams, LoopbackSendersAreReachedAtLoopbackAndEveryOtherAtItsOwnAddress) {
  EXPECT_EQ(ServerHostOf("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(ServerHostOf("127.1.2.3"), "127.0.0.1");
  EXPECT_EQ(ServerHostOf("192.168.1.20"), "192.168.1.20");
  // A server bound to one adapter address of this machine listens there
  // only, not on loopback.
  for (const std::string& own : net::LocalAddresses()) EXPECT_EQ(ServerHostOf(own), own);
}

TEST(DiscoveryDatagrams, AnAnswerIsNeverMuchLargerThanTheQueryThatAskedForIt) {
  // Many long cluster names make an answer of several hundred bytes: a
  // searcher's padded query gets it, the same query unpadded (a forged
  // sender's cheap datagram) gets nothing.
  std::vector<std::string> names;
  // Ten names of 20 characters and two of 21 come to 242 before quotes and commas, enough to push
  // the answer over the limit for an unpadded query.
  for (int i = 0; i < 12; ++i) names.push_back("cluster-of-the-lab-" + std::to_string(i));
  const std::string nonce = RandomHex(16);
  const std::string padded = ToJson(DiscoveryQuery{"", nonce});
  const std::optional<std::string> answer = DiscoveryAnswerTo(padded, names, 8888, NewClusterToken(), false);
  ASSERT_TRUE(answer);
  // The limit grows with the query: an answer may have at most kAnswerFactor times the bytes that
  // asked for it.
  EXPECT_LE(answer->size(), kAnswerFactor * padded.size());
  const std::string bare = R"({"router_discover":1,"cluster_id":"","nonce":")" + nonce + "\"}";
  // Guards the premise. If shorter names or a larger factor let this answer fit, the test stops
  // here instead of misreading the next check.
  ASSERT_GT(answer->size(), kAnswerFactor * bare.size());
  // Same cluster and nonce as the padded query, so size is the only reason left to refuse it.
  EXPECT_FALSE(DiscoveryAnswerTo(bare, names, 8888, NewClusterToken(), false));
  // A small answer to the bare query still fits.
  EXPECT_TRUE(DiscoveryAnswerTo(bare, {}, 8888, "", false));
}

// A responder on 127.0.0.1 and a searcher playing by hand.
class ResponderTest : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros need that. A failure in here leaves only this helper,
  // and the calling test runs on.
  void Start(std::vector<std::string> names, bool pairing, std::string token) {
    std::string error;
    // Raised well above the built-in budget, since the tests send many queries from the one
    // address 127.0.0.1.
    responder_.SetSenderBudget(SenderBudget(1000, 1000));
    ASSERT_TRUE(responder_.Start({"127.0.0.1", 0}, std::move(names), 8888, std::move(token), pairing, &error))
        << error;
    // The responder was asked to bind port 0, so this shows that Port() gives the port the system
    // chose and not the one requested.
    ASSERT_NE(responder_.Port(), 0);
  }

  // Sends a query and returns the answer that comes back.
  std::optional<DiscoveryAnswer> Ask(const std::string& cluster, const std::string& nonce) {
    peer_.Send(responder_.Port(), ToJson(DiscoveryQuery{cluster, nonce}));
    const std::optional<std::string> text = peer_.Next();
    // Silence and text that is not an answer both come back as nothing, so a caller's check covers
    // the two at once.
    if (!text) return std::nullopt;
    return DiscoveryAnswerFromJson(*text);
  }

  DiscoveryResponder responder_;
  Peer peer_;
};

TEST_F(ResponderTest, AnswersQueriesForAnyOfItsNamesWithItsFirstNameAndASignedPort) {
  const std::string token = NewClusterToken();
  Start({"office", "lab"}, false, token);
  const std::string nonce = RandomHex(16);
  const std::optional<DiscoveryAnswer> answer = Ask("lab", nonce);
  ASSERT_TRUE(answer);
  // The query asked for "lab", but the answer leads with the first name and lists both.
  EXPECT_EQ(answer->cluster_id, "office");
  EXPECT_EQ(answer->clusters, (std::vector<std::string>{"office", "lab"}));
  EXPECT_EQ(answer->port, 8888);
  EXPECT_EQ(answer->version, ClientVersion());
  EXPECT_EQ(answer->hostname, net::HostName());
  EXPECT_FALSE(answer->pairing);
  // Recomputed from the nonce sent and the answer received, so a changed member or a MAC for
  // another query would show.
  EXPECT_EQ(answer->mac, DiscoveryMac(token, nonce, *answer));

  // Dropped queries get no answer: the answer to the query sent after them
  // is the first to come back, signed for its own nonce.
  const std::string dropped[] = {
      ToJson(DiscoveryQuery{"Office", RandomHex(16)}),
      ToJson(DiscoveryQuery{"lab", ""}),
      R"({"router_discover":2,"cluster_id":"lab","nonce":")" + RandomHex(16) + "\"}",
      "not json",
  };
  // In turn these have a name in another case, no nonce although the responder has a token to sign
  // with, a wrong marker, and no JSON at all.
  for (const std::string& query : dropped) {
    peer_.Send(responder_.Port(), query);
    const std::string later = RandomHex(16);
    // The empty name fits any responder, so this query must be answered and marks the point by
    // which the dropped one has been passed over.
    const std::optional<DiscoveryAnswer> next = Ask("", later);
    ASSERT_TRUE(next) << query;
    EXPECT_EQ(next->mac, DiscoveryMac(token, later, *next)) << query;
  }
}

TEST_F(ResponderTest, WithoutNamesAnswersEveryQueryAndWithoutATokenSignsNothing) {
  // With no names there is nothing to compare a query with, so even one for "lab" is answered.
  Start({}, true, "");
  const std::optional<DiscoveryAnswer> answer = Ask("lab", RandomHex(16));
  ASSERT_TRUE(answer);
  // Comparing the whole text also shows that there is no "mac" member and that pairing is written
  // as 1.
  EXPECT_EQ(ToJson(*answer), R"({"router_server":1,"cluster_id":"","clusters":[],"port":8888,"version":")" +
                                 std::string(ClientVersion()) + R"(","hostname":")" + net::HostName() +
                                 R"(","pairing":1})");
}

TEST(DiscoveryResponderBudget, AFloodFromOneSenderGetsAFewAnswers) {
  DiscoveryResponder responder;  // its built-in budget
  std::string error;
  ASSERT_TRUE(responder.Start({"127.0.0.1", 0}, {}, 8888, "", false, &error)) << error;
  Peer peer;
  // Each query is padded and has its own nonce, so neither size nor repetition explains the
  // missing answers.
  for (int i = 0; i < 40; ++i) peer.Send(responder.Port(), ToJson(DiscoveryQuery{"", RandomHex(16)}));
  int answers = 0;
  while (peer.Next(300).has_value()) ++answers;
  // Eight at once, and about four more a second while they arrive.
  EXPECT_GE(answers, 8);
  // Eight from the burst and four from a full second of refill; the other queries of the 40 get
  // nothing.
  EXPECT_LE(answers, 12);
}

TEST_F(ResponderTest, StopsAndStartsAgainAndReportsAFailedBind) {
  Start({"office"}, false, NewClusterToken());
  EXPECT_TRUE(responder_.Running());
  responder_.Stop();
  EXPECT_FALSE(responder_.Running());
  // A stopped responder reports port 0, not the one it last held.
  EXPECT_EQ(responder_.Port(), 0);
  std::string error;
  // 192.0.2.1 is a documentation address, never one of this machine's.
  EXPECT_FALSE(responder_.Start({"192.0.2.1", 8890}, {"office"}, 8888, "", false, &error));
  EXPECT_EQ(error, "cannot bind UDP 192.0.2.1:8890");
  EXPECT_FALSE(responder_.Running());
  // The same object has to work again after both a stop and a failed start.
  Start({"office"}, false, NewClusterToken());
  EXPECT_TRUE(Ask("office", RandomHex(16)));
}

TEST(DiscoverServerTest, FindsAResponderOfItsClusterOnLoopbackAtTheAdvertisedPort) {
  const std::string token = NewClusterToken();
  DiscoveryResponder responder;
  std::string error;
  ASSERT_TRUE(responder.Start({"127.0.0.1", 0}, {"office", "lab"}, 8888, token, false, &error)) << error;
  const std::vector<std::string> loopback{"127.0.0.1"};
  // The endpoint joins the host the answer came from with the port advertised in it, 8888, not the
  // UDP port the query went to.
  EXPECT_EQ(DiscoverServer("lab", responder.Port(), kFindMs, loopback, token), (net::Endpoint{"127.0.0.1", 8888}));
  EXPECT_EQ(DiscoverServer("", responder.Port(), kFindMs, loopback, token), (net::Endpoint{"127.0.0.1", 8888}));
  // In turn a token that does not fit the MAC, no token while the server is not pairing, and a
  // name in another case. Each of the three waits its 300 ms in full.
  EXPECT_FALSE(DiscoverServer("lab", responder.Port(), kNothingMs, loopback, NewClusterToken()));
  EXPECT_FALSE(DiscoverServer("lab", responder.Port(), kNothingMs, loopback, ""));
  EXPECT_FALSE(DiscoverServer("Office", responder.Port(), kNothingMs, loopback, token));
  responder.Stop();

  // Without a token only a server in pairing mode is found.
  ASSERT_TRUE(responder.Start({"127.0.0.1", 0}, {}, 9000, token, true, &error)) << error;
  EXPECT_EQ(DiscoverServer("", responder.Port(), kFindMs, loopback, ""), (net::Endpoint{"127.0.0.1", 9000}));
  // A responder without names answers a query for "lab", but its answer lists no names, so a
  // searcher that wants "lab" cannot accept it.
  EXPECT_FALSE(DiscoverServer("lab", responder.Port(), kNothingMs, loopback, ""));
}

// A server played by hand: it reads the query, then sends the answers
// that `make` gives for its nonce, in order.
template <typename Make>
std::thread AnswerByHand(Peer& server, Make make) {
  // The peer is captured by reference and has to outlive the thread, so callers join before it
  // goes out of scope. The callable is copied, but whatever it refers to must last as long.
  return std::thread([&server, make] {
    const std::optional<std::string> query_text = server.Next();
    if (!query_text) return;
    const std::optional<DiscoveryQuery> query = DiscoveryQueryFromJson(*query_text);
    if (!query) return;
    // A searcher sends from a port of its own, which is known only once its query has arrived.
    const std::uint16_t searcher = server.LastSenderPort();
    for (const std::string& answer : make(*query)) server.Send(searcher, answer);
  });
}

TEST(DiscoverServerTest, SkipsAnswersThatDoNotQualifyOrVerifyAndTakesTheFirstThatDoes) {
  const std::string token = NewClusterToken();
  Peer server;
  std::thread answering = AnswerByHand(server, [&token](const DiscoveryQuery& query) {
    // Right name and pairing mode, but signed with a token the searcher does not hold. With a
    // token in hand, the pairing flag must not help it.
    DiscoveryAnswer forged{"lab", {"lab"}, 7000, "0.1.10", "rogue", true, ""};
    forged.mac = DiscoveryMac(NewClusterToken(), query.nonce, forged);
    DiscoveryAnswer other_cluster{"attic", {"attic"}, 7001, "0.1.10", "attic", false, ""};
    // Correctly signed, so its name is the only thing that rules it out.
    other_cluster.mac = DiscoveryMac(token, query.nonce, other_cluster);
    DiscoveryAnswer genuine{"lab", {"lab"}, 9999, "0.1.10", "bench", false, ""};
    genuine.mac = DiscoveryMac(token, query.nonce, genuine);
    DiscoveryAnswer second = genuine;
    // As valid as the genuine one but sent after it, so finding 9999 and not 9998 shows that the
    // first good answer wins.
    second.port = 9998;
    second.mac = DiscoveryMac(token, query.nonce, second);
    // Used only to sign port 7002. The hand-written datagram below carries that MAC with the port
    // as text, so a bad signature cannot be why it is refused.
    DiscoveryAnswer text_port = genuine;
    text_port.port = 7002;
    const std::string port_text = R"({"router_server":1,"cluster_id":"lab","port":"7002","mac":")" +
                                  DiscoveryMac(token, query.nonce, text_port) + "\"}";
    // The order matters: everything that must be skipped comes before the two valid answers, so
    // accepting any of it would change the endpoint found.
    return std::vector<std::string>{ToJson(forged),    ToJson(other_cluster), port_text,
                                    R"({"router_server":1,"cluster_id":"lab","port":0})",
                                    R"({"router_server":1,"cluster_id":"lab","port":70000})",
                                    "[1,2]",           ToJson(genuine),       ToJson(second)};
  });
  const std::optional<net::Endpoint> found = DiscoverServer("lab", server.Port(), kFindMs, {"127.0.0.1"}, token);
  // Joined before the result is checked, because the thread uses the peer and the token of this
  // scope.
  answering.join();
  EXPECT_EQ(found, (net::Endpoint{"127.0.0.1", 9999}));
}

TEST(DiscoverServerTest, ASearcherWithoutATokenTakesOnlyAPairingServer) {
  Peer server;
  std::thread answering = AnswerByHand(server, [](const DiscoveryQuery&) {
    // Sent first and not in pairing mode. Without a token the searcher has nothing to check a MAC
    // with, so having one gains this answer nothing, and the search goes on to port 9000.
    const DiscoveryAnswer closed{"", {}, 7000, "0.1.10", "closed", false, std::string(64, '0')};
    const DiscoveryAnswer pairing{"", {}, 9000, "0.1.10", "pairing", true, ""};
    return std::vector<std::string>{ToJson(closed), ToJson(pairing)};
  });
  const std::optional<net::Endpoint> found = DiscoverServer("", server.Port(), kFindMs, {"127.0.0.1"}, "");
  answering.join();
  EXPECT_EQ(found, (net::Endpoint{"127.0.0.1", 9000}));
}

}  // namespace
}  // namespace router::cluster
