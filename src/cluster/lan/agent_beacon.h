#pragma once

// The agent beacon: every running worker process can be listed and taken
// over on the local network through one UDP port. A listing is answered
// with one datagram per agent of the process, as many as three times the
// query's size holds; a take signed with the cluster token asks named
// agents to work for another server and is answered with the ids that
// agreed. Each sender gets a few answers a second at most.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/lan/datagram_service.h"
#include "cluster/lan/lan_agent.h"
#include "cluster/protocol/request_signing.h"
#include "net/endpoint.h"
#include "net/udp_socket.h"

namespace router::cluster {

// The agents of this process as they stand now.
using LanAgentLister = std::function<std::vector<LanAgent>()>;
// Asks the agents a take names to move to the server it names (TakeServer
// of the request and the sender's host) and its cluster; returns the ids
// that agreed. The whole request comes along, so that each worker can
// check it with its own token.
using LanAgentTaker =
    std::function<std::vector<std::string>(const TakeRequest& request, std::string_view sender_host)>;
// The cluster token the workers of this process hold now (a worker learns
// it at enrolment, after the beacon started); empty when they hold none.
// A beacon started without a source leaves the check of every take to the
// taker: workers of one process may hold different tokens.
using ClusterTokenSource = std::function<std::string()>;

// Runs on one thread, which alone calls the callbacks, one datagram at a
// time: they must guard what they share with the workers. Never copied;
// destroying it stops it and then drops the callbacks.
class AgentBeacon {
 public:
  AgentBeacon() = default;
  ~AgentBeacon();
  AgentBeacon(const AgentBeacon&) = delete;
  AgentBeacon& operator=(const AgentBeacon&) = delete;

  // Binds `endpoint` and starts answering. On failure returns false with
  // the socket's error text and stays stopped. Called only when stopped.
  [[nodiscard]] bool Start(const net::Endpoint& endpoint, LanAgentLister list, LanAgentTaker take,
                           ClusterTokenSource token, std::string* error);
  // Ends the thread within one poll and closes the socket.
  void Stop();
  // Sets how often each sender is answered; only while stopped (tests that
  // send many datagrams from one host widen it).
  void SetSenderBudget(SenderBudget budget) { budget_ = std::move(budget); }

  [[nodiscard]] bool Running() const { return service_.Running(); }
  // The bound UDP port while running.
  [[nodiscard]] std::uint16_t Port() const { return service_.Port(); }

 private:
  void Handle(const net::UdpSocket::Datagram& datagram, net::UdpSocket& socket);

  // Used by the service's thread only while it runs.
  LanAgentLister list_;
  LanAgentTaker take_;
  ClusterTokenSource token_;
  NonceCache nonces_;        // takes already applied, so that none is played again
  SenderBudget budget_;      // answers left to each sender
  DatagramService service_;  // last: stops before the callbacks go
};

// What a beacon sends back for one datagram from `sender_host` (the
// budget per sender aside): to a listing query, its agents' answers, as
// many as fit kAnswerFactor times the query's size; to a take that names a
// usable server, and that verifies with `token` when there is one (fresh,
// its nonce new in `nonces`), the taker's reply naming the ids that agreed;
// nothing to anything else.
[[nodiscard]] std::vector<std::string> BeaconAnswers(std::string_view datagram, std::string_view sender_host,
                                                     const LanAgentLister& list, const LanAgentTaker& take,
                                                     const ClusterTokenSource& token, NonceCache& nonces,
                                                     std::int64_t now_ms);

// Sends a take signed with `token` for `machine_ids` and the server (its
// HTTP port, and its address text: empty for "where the take came from",
// or "HOST:PORT") to the beacons at each address (every broadcast address
// when there are none) and collects the ids that replies name, each once,
// in the order first named, until every id asked for is named or `wait_ms`
// passes. Without a token nothing is sent: no worker would apply it.
[[nodiscard]] std::vector<std::string> TakeLanAgents(const std::vector<std::string>& machine_ids,
                                                     std::uint16_t server_port, std::string_view server_address,
                                                     std::string_view cluster, std::uint16_t beacon_port,
                                                     std::int32_t wait_ms, const std::vector<std::string>& addresses,
                                                     std::string_view token);

}  // namespace router::cluster
