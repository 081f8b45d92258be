/*
 * Sends one datagram to a set of targets and feeds the JSON objects that come back to a callback,
 * until that returns true or the time is up. Exchange picks its targets through ExchangeTargets
 * and sizes each blocking receive with NextWaitMs. The two host helpers map a server's host to
 * addresses that keep loopback traffic on the machine.
 */
#include "cluster/lan/datagram_exchange.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "net/host_addresses.h"
#include "net/udp_socket.h"

namespace router::cluster {

std::vector<std::string> ExchangeTargets(const std::vector<std::string>& addresses,
                                         const std::vector<std::string>& broadcast_addresses) {
  return addresses.empty() ? broadcast_addresses : addresses;
}

std::vector<std::string> LanAddressesFor(std::string_view host, std::vector<std::string> addresses) {
  if (net::IsLoopbackHost(host)) return {"127.0.0.1"};
  return addresses;
}

std::string BeaconHostFor(std::string_view server_host) {
  return net::IsLoopbackHost(server_host) ? "127.0.0.1" : "0.0.0.0";
}

std::int32_t NextWaitMs(std::int64_t left_ms) {
  // A remainder under one millisecond arrives as 0 and becomes 1, so the caller's loop still
  // blocks instead of spinning; 4000000000 becomes 2147483647 rather than wrapping in the cast.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(left_ms, 1, std::numeric_limits<std::int32_t>::max()));
}

void Exchange(std::string_view datagram, std::uint16_t port, std::int32_t wait_ms,
              const std::vector<std::string>& addresses, const DatagramHandler& handler) {
  net::UdpSocket socket;
  if (!socket.Open({"0.0.0.0", 0}, nullptr)) return;
  // The machine's adapters are listed only when the caller named no one.
  const std::vector<std::string> targets =
      ExchangeTargets(addresses, addresses.empty() ? net::BroadcastAddresses() : std::vector<std::string>{});
  bool sent = false;
  // SendTo stands left of the ||: the other way round, the first success would short-circuit the
  // sends to the remaining targets.
  for (const std::string& target : targets) sent = socket.SendTo({target, port}, datagram) || sent;
  if (!sent || wait_ms <= 0) return;

  using Clock = std::chrono::steady_clock;
  // Fixed once, so that stray datagrams cannot prolong the wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return;
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    const std::optional<net::UdpSocket::Datagram> received = socket.Receive(NextWaitMs(left_ms));
    // An empty receive does not end the exchange; the deadline test above does.
    if (!received) continue;
    const std::optional<json::Value> document = json::ParseDocument(received->text, nullptr);
    if (!document || document->Index() != json::kObjectIndex) continue;
    const auto& members = std::get<json::kObjectIndex>(document->data);
    static const json::Members kNoMembers;
    if (handler(members ? *members : kNoMembers, {received->sender, received->sender_port})) return;
  }
}

}  // namespace router::cluster
