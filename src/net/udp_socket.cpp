#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "net/resolve.h"

namespace router::net {
namespace {

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// Whether data is waiting within the time-out; a signal does not cut the
// wait short.
bool Readable(int handle, std::int32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(std::max<std::int32_t>(timeout_ms, 0));
  int wait_ms = timeout_ms < 0 ? -1 : timeout_ms;
  for (;;) {
    pollfd entry{handle, POLLIN, 0};
    const int ready = ::poll(&entry, 1, wait_ms);
    if (ready != -1 || errno != EINTR) return ready > 0;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
  }
}

}  // namespace

UdpSocket::~UdpSocket() { Close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), port_(std::exchange(other.port_, 0)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

bool UdpSocket::Open(const Endpoint& endpoint, std::string* error) {
  Close();
  if (!EnsureStarted()) {
    SetError(error, "sockets are unavailable");
    return false;
  }
  const std::optional<sockaddr_in> address = Resolve(endpoint, true, error);
  if (!address) return false;
  const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (handle < 0) {
    SetError(error, "cannot create a UDP socket");
    return false;
  }
  const int on = 1;
  (void)::setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  (void)::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    ::close(handle);
    SetError(error, "cannot bind UDP " + endpoint.Str());
    return false;
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length) == 0) port_ = ntohs(bound.sin_port);
  handle_ = handle;
  return true;
}

bool UdpSocket::SendTo(const Endpoint& destination, std::string_view payload) {
  if (!IsOpen()) return false;
  const std::optional<sockaddr_in> address = Resolve(destination, false, nullptr);
  if (!address) return false;
  ssize_t sent = 0;
  do {
    sent = ::sendto(handle_, payload.data(), payload.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&*address),
                    sizeof *address);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<std::size_t>(sent) == payload.size();
}

std::optional<UdpSocket::Datagram> UdpSocket::Receive(std::int32_t timeout_ms) {
  if (!IsOpen() || !Readable(handle_, timeout_ms)) return std::nullopt;
  std::array<char, kMaxDatagramBytes> buffer;
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  // MSG_TRUNC reports the datagram's true length, so one cut to the buffer
  // is recognised and dropped instead of reaching callers as a part
  // message. MSG_DONTWAIT: a datagram that poll saw may have been dropped
  // since (a bad checksum), and the wait must stay bounded.
  const ssize_t length = ::recvfrom(handle_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &from_length);
  if (length <= 0 || static_cast<std::size_t>(length) > buffer.size()) return std::nullopt;
  char dotted[INET_ADDRSTRLEN] = {};
  if (from.sin_family != AF_INET || ::inet_ntop(AF_INET, &from.sin_addr, dotted, sizeof dotted) == nullptr) {
    return std::nullopt;
  }
  return Datagram{std::string(buffer.data(), static_cast<std::size_t>(length)), dotted, ntohs(from.sin_port)};
}

void UdpSocket::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
  port_ = 0;
}

}  // namespace router::net
