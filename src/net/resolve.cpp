#include "net/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#include <mutex>

namespace router::net {

bool EnsureStarted() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
  return true;
}

std::optional<std::uint32_t> SystemNameLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* answers = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &answers) != 0 || answers == nullptr) return std::nullopt;
  std::optional<std::uint32_t> address;
  if (answers->ai_family == AF_INET && answers->ai_addr != nullptr)
    address = ntohl(reinterpret_cast<const sockaddr_in*>(answers->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(answers);
  return address;
}

std::optional<sockaddr_in> ResolveWith(const Endpoint& endpoint, bool /*for_binding*/, const NameLookup& lookup,
                                       std::string* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  const std::string& host = endpoint.host;
  if (host.empty() || host == "*" || host == "0.0.0.0") {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return address;
  }
  if (host == "localhost") {
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  // A zero byte would cut the text the system sees; such a name resolves to nothing.
  const bool has_zero = host.find('\0') != std::string::npos;
  if (!has_zero && ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return address;
  const std::optional<std::uint32_t> found = !has_zero && lookup ? lookup(host) : std::nullopt;
  if (!found) {
    if (error != nullptr) *error = "cannot resolve " + endpoint.Str();
    return std::nullopt;
  }
  address.sin_addr.s_addr = htonl(*found);
  return address;
}

std::optional<sockaddr_in> Resolve(const Endpoint& endpoint, bool for_binding, std::string* error) {
  return ResolveWith(endpoint, for_binding, &SystemNameLookup, error);
}

}  // namespace router::net
