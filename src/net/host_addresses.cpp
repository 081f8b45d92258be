/*
 * Turns the system's adapter list into dotted IPv4 texts in three steps: getifaddrs entries are
 * read, filtered with their broadcast worked out, then formatted without duplicates. Addresses
 * stay in host byte order between the steps and return to network order only for formatting. No
 * state is kept, so each call asks the system again. If that query fails, the local list is empty,
 * but the broadcast list still holds 255.255.255.255.
 */
#include "net/host_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

namespace router::net {

std::string HostName() {
  char buffer[256] = {};
  // The 256th byte is never offered to gethostname, so the text stays terminated even if a long
  // name is cut off.
  if (::gethostname(buffer, 255) != 0) return {};
  return std::string(buffer);  // up to the first zero byte
}

std::vector<AdapterAddress> SystemAdapterAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<AdapterAddress> adapters;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come first; the
    // family test makes the sockaddr_in casts below valid.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    AdapterAddress adapter;
    adapter.up = (entry->ifa_flags & IFF_UP) != 0;
    adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    adapter.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    if (entry->ifa_netmask != nullptr) {
      // The prefix is the run of leading one bits of the mask.
      const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
      adapter.prefix_bits = std::countl_one(mask);
    } else {
      adapter.prefix_bits = 32;  // no mask: a point-to-point address has no network to broadcast to
    }
    adapters.push_back(adapter);
  }
  ::freeifaddrs(list);
  return adapters;
}

std::vector<InterfaceAddress> InterfaceAddressesOf(const std::vector<AdapterAddress>& adapters) {
  std::vector<InterfaceAddress> interfaces;
  for (const AdapterAddress& adapter : adapters) {
    if (!adapter.up || adapter.loopback) continue;
    InterfaceAddress entry;
    entry.address = adapter.address;
    if (adapter.prefix_bits <= 0) {
      entry.broadcast = 0xFFFFFFFFu;
      entry.has_broadcast = true;
    } else if (adapter.prefix_bits < 32) {
      entry.broadcast = adapter.address | (0xFFFFFFFFu >> adapter.prefix_bits);
      entry.has_broadcast = true;
    }
    interfaces.push_back(entry);
  }
  return interfaces;
}

void AddDotted(std::vector<std::string>& list, std::uint32_t address) {
  const in_addr network{htonl(address)};
  char text[22] = {};
  if (::inet_ntop(AF_INET, &network, text, sizeof text) == nullptr) return;
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

std::vector<std::string> BroadcastAddressesOf(const std::vector<InterfaceAddress>& interfaces) {
  std::vector<std::string> list;
  for (const InterfaceAddress& entry : interfaces)
    if (entry.has_broadcast) AddDotted(list, entry.broadcast);
  // Adds nothing when an adapter with prefix 0 already supplied this address.
  AddDotted(list, 0xFFFFFFFFu);
  return list;
}

std::vector<std::string> LocalAddressesOf(const std::vector<InterfaceAddress>& interfaces) {
  std::vector<std::string> list;
  for (const InterfaceAddress& entry : interfaces) AddDotted(list, entry.address);
  return list;
}

std::vector<std::string> BroadcastAddresses() {
  return BroadcastAddressesOf(InterfaceAddressesOf(SystemAdapterAddresses()));
}

std::vector<std::string> LocalAddresses() { return LocalAddressesOf(InterfaceAddressesOf(SystemAdapterAddresses())); }

}  // namespace router::net
