#pragma once

// Ports on 127.0.0.1 that nothing listens on, for tests of a server that is
// gone or a datagram nobody answers: the system hands out an ephemeral port
// and the socket lets it go at once. No test names a fixed port, which
// another program on the machine may hold.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace router::net::test {

inline std::uint16_t UnusedLoopbackPort(int type) {
  const int socket = ::socket(AF_INET, type, 0);
  if (socket < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  std::uint16_t port = 0;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket);
  return port;
}

// A TCP port nothing listens on: connecting is refused.
inline std::uint16_t UnusedTcpPort() { return UnusedLoopbackPort(SOCK_STREAM); }

// A UDP port nothing is bound to: a datagram sent there goes unanswered.
inline std::uint16_t UnusedUdpPort() { return UnusedLoopbackPort(SOCK_DGRAM); }

}  // namespace router::net::test
