#pragma once

// Agents as the local network sees them, and the datagrams of the agent
// beacon: the listing query and its one answer per agent, and the take
// request that asks named agents to work for another server, with its
// reply.
//
// A take moves workers, so it is signed with the cluster token:
//   mac = HMAC-SHA-256(token, "take\n" ts "\n" nonce "\n" machine ids
//         joined by "," "\n" server_address "\n" server_port "\n" cluster)
// and a worker applies it only when the MAC verifies with its own token,
// the time lies within 5 minutes of its clock and the nonce is new. Listings
// are not signed: their answers only describe, and change nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "net/endpoint.h"

namespace router::cluster {

inline constexpr std::uint16_t kDefaultBeaconPort = 8891;

// Fields bear the names of their JSON keys.
struct LanAgent {
  std::string machine_id;  // never empty in a record read
  std::int64_t agent_id = 0;
  std::string name;
  std::string hostname;
  std::string platform;
  std::string version;
  std::string cluster;
  std::string server;  // "HOST:PORT"
  std::string state;   // an agent state name
  std::optional<std::int64_t> job_id;
  std::int64_t permille = 0;
  std::string detail;
  std::int64_t threads = 0;
  std::string address;  // where it was heard from; the scan sets it to the sender

  friend bool operator==(const LanAgent&, const LanAgent&) = default;
};

// A writer holding the agent's members, "machine_id" to "address" and then
// "job_id" when set; callers append their own members and close it.
[[nodiscard]] json::ObjectWriter LanAgentFields(const LanAgent& agent);
// Nothing when "machine_id" is missing, not a text or empty; any other
// member missing or of another type reads as its default.
[[nodiscard]] std::optional<LanAgent> LanAgentFromJson(const json::Members& members);

// {"quorvel_agents":1,"pad":"   ..."}, kLanListingQueryBytes long: a
// beacon sends answers of at most three times its query's size (a forged
// short query gets none), and a process's agents answer in about 260 bytes
// each, so a padded query lists about 16 of them.
inline constexpr std::size_t kLanListingQueryBytes = 1400;
[[nodiscard]] std::string LanListingQuery();
// The agent's members, then "quorvel_agent":1.
[[nodiscard]] std::string LanAgentAnswer(const LanAgent& agent);
// Whether a datagram's members ask for the listing ("quorvel_agents" is
// the integer 1), and whether they are an agent's answer to it.
[[nodiscard]] bool IsLanListingQuery(const json::Members& members);
[[nodiscard]] std::optional<LanAgent> LanAgentAnswerFromJson(const json::Members& members);

// {"router_take":1,"machine_ids","server_port","server_address","cluster",
// "ts","nonce","mac"}; "server_port" only when set.
struct TakeRequest {
  std::vector<std::string> machine_ids;
  std::optional<std::int64_t> server_port;  // as sent; checked only where it counts
  std::string server_address;               // empty (the sender's host) or "HOST:PORT"
  std::string cluster;
  std::int64_t ts_ms = 0;
  std::string nonce;  // 32 lower-case hexadecimal digits
  std::string mac;

  friend bool operator==(const TakeRequest&, const TakeRequest&) = default;
};

[[nodiscard]] std::string ToJson(const TakeRequest& request);
// Nothing unless "router_take" is the integer 1; "machine_ids" that is not
// an array of texts reads as empty, other members as their defaults.
[[nodiscard]] std::optional<TakeRequest> TakeRequestFromJson(const json::Members& members);

// The MAC a take carries, over its members other than the MAC.
[[nodiscard]] std::string TakeMac(std::string_view token, const TakeRequest& request);
// Whether the request's MAC is that one, compared in constant time; never
// for an empty token.
[[nodiscard]] bool TakeMacMatches(std::string_view token, const TakeRequest& request);
// A request signed with the token at that time, with a fresh nonce.
[[nodiscard]] TakeRequest SignedTake(std::vector<std::string> machine_ids, std::uint16_t server_port,
                                     std::string server_address, std::string cluster, std::string_view token,
                                     std::int64_t now_ms);

// The server a take names when it came from `sender_host`: with an empty
// address the sender's host at "server_port" (1 to 65535); otherwise the
// address read as a whole "HOST:PORT", "server_port" not looked at. Nothing
// for a bare host, a bad or missing port.
[[nodiscard]] std::optional<net::Endpoint> TakeServer(const TakeRequest& request, std::string_view sender_host);

// {"router_taken":1,"machine_ids":[...]}
[[nodiscard]] std::string TakeReply(const std::vector<std::string>& machine_ids);
// The ids of a take reply; nothing for any other object.
[[nodiscard]] std::optional<std::vector<std::string>> TakeReplyFromJson(const json::Members& members);

}  // namespace router::cluster
