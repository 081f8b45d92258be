#pragma once

// Finding a cluster server on the local network. A server runs a
// DiscoveryResponder on a UDP port; a worker or client that was told to
// discover its server sends one query there (to every broadcast address,
// or to addresses it was given) and takes the first answer that proves it
// comes from a server of its cluster.
//
// The proof: a query carries a fresh nonce, and an answer carries
//   mac = HMAC-SHA-256(token, "discover\n" nonce "\n" port "\n" cluster_id)
// keyed with the cluster token, so a host that does not hold the token
// cannot point a searcher at a port of its choosing, nor replay an answer
// to an earlier query. A searcher without a token can only find a server
// in pairing mode, whose answers say so with "pairing":1.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/lan/datagram_service.h"
#include "net/endpoint.h"
#include "net/udp_socket.h"

namespace router::cluster {

inline constexpr std::uint16_t kDefaultDiscoveryPort = 8890;

// {"router_discover":1,"cluster_id":...,"nonce":...,"pad":"  ..."}; "nonce"
// only when set; padded with blanks to kDiscoveryQueryBytes (readers ignore
// the padding).
inline constexpr std::size_t kDiscoveryQueryBytes = 512;
struct DiscoveryQuery {
  std::string cluster_id;  // the cluster looked for; empty for any server
  std::string nonce;       // 32 lower-case hexadecimal digits; empty when the query has none

  friend bool operator==(const DiscoveryQuery&, const DiscoveryQuery&) = default;
};

// {"router_server":1,"cluster_id","clusters","port","version","hostname"},
// then "pairing":1 when set and "mac" when not empty.
struct DiscoveryAnswer {
  std::string cluster_id;             // the server's first cluster name; empty when it has none
  std::vector<std::string> clusters;  // every name it answers for, in its order
  std::uint16_t port = 0;             // its HTTP port, 1 to 65535 in an answer read
  std::string version;
  std::string hostname;
  bool pairing = false;  // the server enrols agents without the token
  std::string mac;       // empty when the server holds no token or the query had no nonce

  friend bool operator==(const DiscoveryAnswer&, const DiscoveryAnswer&) = default;
};

[[nodiscard]] std::string ToJson(const DiscoveryQuery& query);
[[nodiscard]] std::string ToJson(const DiscoveryAnswer& answer);
// Nothing for a datagram that is no query or no answer; no reasons given.
[[nodiscard]] std::optional<DiscoveryQuery> DiscoveryQueryFromJson(std::string_view text);
[[nodiscard]] std::optional<DiscoveryAnswer> DiscoveryAnswerFromJson(std::string_view text);

// The MAC an answer carries for the query with that nonce.
[[nodiscard]] std::string DiscoveryMac(std::string_view token, std::string_view nonce, const DiscoveryAnswer& answer);

// Whether a searcher asking for `wanted` (empty: any) with that nonce and
// token takes the answer: it names the cluster, and with a token its MAC
// verifies; without one it comes from a server in pairing mode.
[[nodiscard]] bool AnswerIsTaken(const DiscoveryAnswer& answer, std::string_view wanted, std::string_view nonce,
                                 std::string_view token);

// The host at which a server that answered from `sender` is reached: a
// loopback sender is reached at 127.0.0.1, any other at its own address,
// also when it is one of this machine's, since a server may listen on that
// address alone.
[[nodiscard]] std::string ServerHostOf(std::string_view sender);

// The answer a responder for `cluster_names` (any cluster when there are
// none) gives to one query datagram: signed with `token` when there is one,
// marked for pairing when asked; nothing for what is no query of this
// system, names another cluster, or would take more than kAnswerFactor
// times the query's bytes.
[[nodiscard]] std::optional<std::string> DiscoveryAnswerTo(std::string_view query_text,
                                                           const std::vector<std::string>& cluster_names,
                                                           std::uint16_t http_port, std::string_view token,
                                                           bool pairing);

// Answers discovery queries on one thread, a few a second to each sender,
// and not at all when the answer would be more than kAnswerFactor times the
// query. Never copied; destroying it stops it.
class DiscoveryResponder {
 public:
  DiscoveryResponder() = default;
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Binds `endpoint` and starts answering queries for `cluster_names` (any
  // query when there are none) with `http_port`, signing answers with
  // `token` (none when empty) and marking them for pairing when asked.
  // Everything is fixed until Stop. On failure returns false with the
  // socket's error text and stays stopped. Called only when stopped.
  [[nodiscard]] bool Start(const net::Endpoint& endpoint, std::vector<std::string> cluster_names,
                           std::uint16_t http_port, std::string token, bool pairing, std::string* error);
  // Ends the thread within one poll and closes the socket.
  void Stop();
  // Sets how often each sender is answered; only while stopped (tests that
  // send many datagrams from one host widen it).
  void SetSenderBudget(SenderBudget budget) { budget_ = std::move(budget); }

  [[nodiscard]] bool Running() const { return service_.Running(); }
  // The bound UDP port while running.
  [[nodiscard]] std::uint16_t Port() const { return service_.Port(); }

 private:
  void AnswerOne(const net::UdpSocket::Datagram& datagram, net::UdpSocket& socket);

  // Read by the service's thread only, and fixed while it runs.
  std::vector<std::string> cluster_names_;
  std::uint16_t http_port_ = 0;
  std::string token_;
  bool pairing_ = false;
  SenderBudget budget_;      // answers left to each sender
  DatagramService service_;  // last: stops before the rest goes
};

// Sends one query for `wanted` to each address (every broadcast address
// when there are none) at `discovery_port` and waits up to `wait_ms` for the
// first answer AnswerIsTaken accepts. Returns the server's HTTP endpoint:
// ServerHostOf the sender, at the answer's port. Nothing when no socket,
// no target, no send or no such answer in time.
[[nodiscard]] std::optional<net::Endpoint> DiscoverServer(std::string_view wanted, std::uint16_t discovery_port,
                                                          std::int32_t wait_ms,
                                                          const std::vector<std::string>& addresses,
                                                          std::string_view token);

}  // namespace router::cluster
