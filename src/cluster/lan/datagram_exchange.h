#pragma once

// One datagram out, every JSON object that comes back handed on: the
// exchange under discovery, the agent listing and the take. Each call uses a
// socket of its own and blocks only its caller, for at most its wait.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "net/endpoint.h"

namespace router::cluster {

// Takes the members of one received JSON object and its sender (dotted
// address and UDP port); true ends the exchange.
using DatagramHandler = std::function<bool(const json::Members& members, const net::Endpoint& sender)>;

// Where a datagram goes: the given addresses, or every broadcast address
// of the machine when none are given.
[[nodiscard]] std::vector<std::string> ExchangeTargets(const std::vector<std::string>& addresses,
                                                       const std::vector<std::string>& broadcast_addresses);

// Where the datagrams of a party reached at `host` go (the LAN listing and
// take of a server listening there): a loopback host keeps them on
// 127.0.0.1, so that a cluster kept on one machine never broadcasts to the
// network; any other host keeps `addresses` as given (empty: every
// broadcast address).
[[nodiscard]] std::vector<std::string> LanAddressesFor(std::string_view host, std::vector<std::string> addresses);
// Where a worker's beacon answers for a server at `server_host`: on
// 127.0.0.1 alone for a server on loopback, else on every interface.
[[nodiscard]] std::string BeaconHostFor(std::string_view server_host);

// Sends `datagram` once to each target at `port` from a socket bound on
// 0.0.0.0 (any port), then, until `wait_ms` after the sends, hands every
// datagram that parses as a JSON object to `handler`. Returns at once when
// the socket cannot be opened, there is no target or no send went out; a
// wait of 0 or less sends and returns.
void Exchange(std::string_view datagram, std::uint16_t port, std::int32_t wait_ms,
              const std::vector<std::string>& addresses, const DatagramHandler& handler);

// The wait for the next datagram when `left_ms` remain: the whole
// milliseconds left, at least 1.
[[nodiscard]] std::int32_t NextWaitMs(std::int64_t left_ms);

}  // namespace router::cluster
