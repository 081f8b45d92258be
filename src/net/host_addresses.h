#pragma once

// What this machine knows about itself on the network: its host name, the
// IPv4 addresses of its adapters and the broadcast addresses of their
// networks. The selection rules work on an adapter list that tests supply.

#include <cstdint>
#include <string>
#include <vector>

namespace router::net {

// This machine's host name; empty when it cannot be read.
[[nodiscard]] std::string HostName();

// The dotted addresses a LAN broadcast goes to: each adapter network's
// directed broadcast once, in adapter order, then 255.255.255.255.
[[nodiscard]] std::vector<std::string> BroadcastAddresses();

// This machine's own dotted IPv4 addresses, loopback excepted.
[[nodiscard]] std::vector<std::string> LocalAddresses();

// One IPv4 address of one adapter as the system lists it.
struct AdapterAddress {
  bool up = false;
  bool loopback = false;
  std::uint32_t address = 0;  // host byte order
  int prefix_bits = 0;        // the on-link prefix length
};

// One usable unicast address and the broadcast address of its network.
struct InterfaceAddress {
  std::uint32_t address = 0;    // host byte order
  std::uint32_t broadcast = 0;  // host byte order; 0 when there is none
  bool has_broadcast = false;   // false for a prefix of 32 bits or more

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// The system's IPv4 adapter addresses (getifaddrs), in its order.
[[nodiscard]] std::vector<AdapterAddress> SystemAdapterAddresses();

// The addresses of adapters that are up and not loopback, in order, with
// their broadcast: prefix 0 gives 255.255.255.255, 1 to 31 the address with
// its host bits set, 32 or more none.
[[nodiscard]] std::vector<InterfaceAddress> InterfaceAddressesOf(const std::vector<AdapterAddress>& adapters);

[[nodiscard]] std::vector<std::string> BroadcastAddressesOf(const std::vector<InterfaceAddress>& interfaces);
[[nodiscard]] std::vector<std::string> LocalAddressesOf(const std::vector<InterfaceAddress>& interfaces);

// Appends the dotted text of `address` (host byte order) unless `list`
// already holds it.
void AddDotted(std::vector<std::string>& list, std::uint32_t address);

}  // namespace router::net
