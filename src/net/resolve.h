#pragma once

// How the network layer's sockets turn an Endpoint into an IPv4 socket
// address, and the once-per-process start they all go through. Used by the
// socket code of this layer only.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/endpoint.h"

namespace router::net {

// Prepares the process for sockets, once: SIGPIPE is ignored process-wide,
// so a send to a closed peer is a failed call and never ends the program.
// Always true on this platform.
[[nodiscard]] bool EnsureStarted();

// The name service: a host name to its first IPv4 address (host byte
// order), or nothing.
using NameLookup = std::function<std::optional<std::uint32_t>(const std::string& host)>;

// The system's look-up: getaddrinfo for IPv4 stream sockets over TCP.
[[nodiscard]] std::optional<std::uint32_t> SystemNameLookup(const std::string& host);

// The IPv4 socket address of `endpoint`: "", "*" and "0.0.0.0" are the any
// address, "localhost" (exactly so) 127.0.0.1, a dotted literal itself, and
// anything else goes to `lookup`. On failure `error` becomes "cannot
// resolve " and the endpoint's text. `for_binding` tells a bind from a
// connect; both resolve alike.
[[nodiscard]] std::optional<sockaddr_in> ResolveWith(const Endpoint& endpoint, bool for_binding,
                                                    const NameLookup& lookup, std::string* error);
[[nodiscard]] std::optional<sockaddr_in> Resolve(const Endpoint& endpoint, bool for_binding, std::string* error);

}  // namespace router::net
