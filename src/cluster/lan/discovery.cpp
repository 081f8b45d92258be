/*
 * Finds a cluster server by UDP query and answers such queries. DiscoverServer sends a query with
 * a new nonce through Exchange and tests what comes back with AnswerIsTaken; on the other side
 * DiscoveryResponder passes each datagram within the sender's budget to DiscoveryAnswerTo, which
 * builds and signs the reply. Both sides derive the MAC from MacText, so they agree only while its
 * layout is the same on each. The JSON readers and writers here form matching pairs, and a member
 * changed in one must change in the other.
 */
#include "cluster/lan/discovery.h"

#include <utility>

#include "cluster/lan/datagram_exchange.h"
#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/message_conventions.h"
#include "core/json.h"
#include "net/host_addresses.h"

namespace router::cluster {
namespace {

constexpr std::size_t kNonceDigits = 32;
constexpr std::size_t kNonceBytes = kNonceDigits / 2;

// Whether the member is the integer 1: 2, true and "1" are not.
bool IsOne(const json::Members& members, std::string_view key) { return json::IntegerField(members, key) == 1; }

std::optional<DiscoveryQuery> QueryFromMembers(const json::Members& members) {
  if (!IsOne(members, "router_discover")) return std::nullopt;
  DiscoveryQuery query;
  query.cluster_id = json::TextField(members, "cluster_id").value_or("");
  std::string nonce = json::TextField(members, "nonce").value_or("");
  // A malformed nonce does not reject the query here; it stays empty, and DiscoveryAnswerTo then
  // gives no answer.
  if (IsLowerHexadecimal(nonce, kNonceDigits)) query.nonce = std::move(nonce);
  return query;
}

std::optional<DiscoveryAnswer> AnswerFromMembers(const json::Members& members) {
  if (!IsOne(members, "router_server")) return std::nullopt;
  const std::optional<std::int64_t> port = json::IntegerField(members, "port");
  // Checked before the cast to 16 bits, which would turn 65537 into 1.
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  DiscoveryAnswer answer;
  answer.cluster_id = json::TextField(members, "cluster_id").value_or("");
  answer.clusters = json::TextsField(members, "clusters").value_or(std::vector<std::string>{});
  answer.port = static_cast<std::uint16_t>(*port);
  answer.version = json::TextField(members, "version").value_or("");
  answer.hostname = json::TextField(members, "hostname").value_or("");
  answer.pairing = IsOne(members, "pairing");
  answer.mac = json::TextField(members, "mac").value_or("");
  return answer;
}

// The return type is the reader's own optional, so one body serves queries and answers, and
// nullopt converts to either. An object whose member pointer is null is read as one without
// members.
template <typename Reader>
auto ReadDatagram(std::string_view text, Reader reader) -> decltype(reader(json::Members{})) {
  const std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  if (!document || document->Index() != json::kObjectIndex) return std::nullopt;
  const auto& members = std::get<json::kObjectIndex>(document->data);
  return reader(members ? *members : json::Members{});
}

bool Names(const std::vector<std::string>& names, std::string_view wanted) {
  for (const std::string& name : names)
    if (name == wanted) return true;
  return false;
}

// What an answer's MAC covers: the query it answers, and what the searcher
// acts on (the port it connects to and the cluster it was found for).
std::string MacText(std::string_view nonce, const DiscoveryAnswer& answer) {
  std::string text = "discover\n";
  // For port 8080 and cluster lab the text is four lines: discover, the nonce, 8080 and lab, with
  // no newline at the end. The newlines keep neighbouring fields apart.
  text.append(nonce).append("\n").append(std::to_string(answer.port)).append("\n").append(answer.cluster_id);
  return text;
}

}  // namespace

std::string ToJson(const DiscoveryQuery& query) {
  json::ObjectWriter writer;
  writer.Integer("router_discover", 1).Text("cluster_id", query.cluster_id);
  if (!query.nonce.empty()) writer.Text("nonce", query.nonce);
  // Padded, so that the answer, which may be up to kAnswerFactor times the
  // query, is never cut for a long host name or many cluster names.
  const std::size_t unpadded = writer.Str().size() + std::string_view(R"(,"pad":"")").size();
  // The 9 characters of the empty pad member are counted first: a query of 100 bytes gets 403
  // blanks and ends at 512. Blanks need no escaping in JSON, so each adds exactly one byte. A
  // query already at 512 or more goes out without the member.
  if (unpadded < kDiscoveryQueryBytes) writer.Text("pad", std::string(kDiscoveryQueryBytes - unpadded, ' '));
  return writer.Str();
}

std::string ToJson(const DiscoveryAnswer& answer) {
  json::ObjectWriter writer;
  writer.Integer("router_server", 1)
      .Text("cluster_id", answer.cluster_id)
      .Texts("clusters", answer.clusters)
      .Integer("port", answer.port)
      .Text("version", answer.version)
      .Text("hostname", answer.hostname);
  // Left out when false: the reader takes a missing member as not pairing.
  if (answer.pairing) writer.Integer("pairing", 1);
  if (!answer.mac.empty()) writer.Text("mac", answer.mac);
  return writer.Str();
}

std::optional<DiscoveryQuery> DiscoveryQueryFromJson(std::string_view text) {
  return ReadDatagram(text, QueryFromMembers);
}

std::optional<DiscoveryAnswer> DiscoveryAnswerFromJson(std::string_view text) {
  return ReadDatagram(text, AnswerFromMembers);
}

std::string DiscoveryMac(std::string_view token, std::string_view nonce, const DiscoveryAnswer& answer) {
  return HmacSha256Hex(token, MacText(nonce, answer));
}

bool AnswerIsTaken(const DiscoveryAnswer& answer, std::string_view wanted, std::string_view nonce,
                   std::string_view token) {
  // A server may serve several clusters, so a match on its first name or on any listed one will
  // do.
  const bool fits = wanted.empty() || answer.cluster_id == wanted || Names(answer.clusters, wanted);
  if (!fits) return false;
  // The token decides which proof counts: without one only the pairing flag is looked at, with one
  // only the MAC, whatever the flag says.
  if (token.empty()) return answer.pairing;
  return HmacSha256Matches(token, MacText(nonce, answer), answer.mac);
}

std::string ServerHostOf(std::string_view sender) {
  if (sender.size() >= 4 && sender.starts_with("127.")) return "127.0.0.1";
  return std::string(sender);
}

DiscoveryResponder::~DiscoveryResponder() { Stop(); }

bool DiscoveryResponder::Start(const net::Endpoint& endpoint, std::vector<std::string> cluster_names,
                               std::uint16_t http_port, std::string token, bool pairing, std::string* error) {
  // The fields are set before the service starts, because its thread may read them for a first
  // query before Start returns.
  cluster_names_ = std::move(cluster_names);
  http_port_ = http_port;
  token_ = std::move(token);
  pairing_ = pairing;
  return service_.Start(
      endpoint,
      [this](const net::UdpSocket::Datagram& datagram, net::UdpSocket& socket) { AnswerOne(datagram, socket); },
      "discovery responder", error);
}

void DiscoveryResponder::Stop() { service_.Stop(); }

void DiscoveryResponder::AnswerOne(const net::UdpSocket::Datagram& datagram, net::UdpSocket& socket) {
  // Charged before the text is parsed, so datagrams that turn out to be no query use up the
  // sender's budget too.
  if (!budget_.Take(datagram.sender, SteadyMs())) return;
  if (const std::optional<std::string> answer =
          DiscoveryAnswerTo(datagram.text, cluster_names_, http_port_, token_, pairing_)) {
    (void)socket.SendTo({datagram.sender, datagram.sender_port}, *answer);
  }
}

std::optional<std::string> DiscoveryAnswerTo(std::string_view query_text, const std::vector<std::string>& cluster_names,
                                             std::uint16_t http_port, std::string_view token, bool pairing) {
  const std::optional<DiscoveryQuery> query = DiscoveryQueryFromJson(query_text);
  // A query without a nonce comes from no searcher of this system, and an
  // answer to it could be replayed to any other such query.
  if (!query || query->nonce.empty()) return std::nullopt;
  // Refused only when both sides name clusters and none match: a query for any server, or a server
  // without names, passes this test.
  if (!query->cluster_id.empty() && !cluster_names.empty() && !Names(cluster_names, query->cluster_id)) {
    return std::nullopt;
  }
  DiscoveryAnswer answer;
  answer.cluster_id = cluster_names.empty() ? std::string() : cluster_names.front();
  answer.clusters = cluster_names;
  answer.port = http_port;
  answer.version = std::string(ClientVersion());
  answer.hostname = net::HostName();
  answer.pairing = pairing;
  // Must come after the port and cluster_id are filled in, since the MAC covers both; setting
  // either later would make the searcher's check fail.
  if (!token.empty()) answer.mac = DiscoveryMac(token, query->nonce, answer);
  // The sender's address may be forged: never much more back than came.
  std::string text = ToJson(answer);
  // A query padded to 512 bytes leaves room for 1536. A longer answer is dropped whole, since cut
  // JSON would not parse.
  if (text.size() > kAnswerFactor * query_text.size()) return std::nullopt;
  return text;
}

std::optional<net::Endpoint> DiscoverServer(std::string_view wanted, std::uint16_t discovery_port,
                                            std::int32_t wait_ms, const std::vector<std::string>& addresses,
                                            std::string_view token) {
  DiscoveryQuery query;
  query.cluster_id = std::string(wanted);
  // 16 random bytes give the 32 digits that QueryFromMembers insists on; with another length,
  // responders would stay silent.
  query.nonce = RandomHex(kNonceBytes);
  std::optional<net::Endpoint> found;
  // Exchange calls the lambda only before it returns, so capturing the locals by reference holds.
  Exchange(ToJson(query), discovery_port, wait_ms, addresses,
           [&](const json::Members& members, const net::Endpoint& sender) {
             const std::optional<DiscoveryAnswer> answer = AnswerFromMembers(members);
             // Returning false keeps the exchange listening, so an answer from another cluster or
             // one without proof does not end the search for the right server.
             if (!answer || !AnswerIsTaken(*answer, wanted, query.nonce, token)) return false;
             // The host comes from the datagram's sender, but the port from the answer: the
             // sender's own port is the UDP one, not the HTTP port.
             found = net::Endpoint{ServerHostOf(sender.host), answer->port};
             return true;
           });
  return found;
}

}  // namespace router::cluster
