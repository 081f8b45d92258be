#include "net/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "net/resolve.h"

namespace router::net {
namespace {

constexpr std::size_t kSendChunkBytes = 1u << 20;
constexpr int kListenBacklog = 128;

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// poll on one socket for `events`, continuing after signals until the time-out
// has passed; true when any event was reported.
bool PollFor(int handle, short events, std::int32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max<std::int32_t>(timeout_ms, 0));
  for (;;) {
    pollfd entry{handle, events, 0};
    int wait_ms = timeout_ms;
    if (timeout_ms > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::max<std::int64_t>(left, 0));
    }
    const int result = ::poll(&entry, 1, wait_ms);
    if (result > 0) return true;
    if (result == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool SetBlocking(int handle, bool blocking) {
  const int flags = ::fcntl(handle, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(handle, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

}  // namespace

Socket::~Socket() { Close(); }

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

void Socket::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

bool Socket::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t chunk = std::min(bytes.size(), kSendChunkBytes);
    // MSG_NOSIGNAL: a peer that has gone makes the call fail instead of
    // raising SIGPIPE.
    const ssize_t sent = ::send(handle_, bytes.data(), chunk, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::int32_t Socket::Receive(char* buffer, std::int32_t capacity) {
  if (capacity <= 0) return -1;
  for (;;) {
    const ssize_t received = ::recv(handle_, buffer, static_cast<std::size_t>(capacity), 0);
    if (received < 0 && errno == EINTR) continue;
    return received < 0 ? -1 : static_cast<std::int32_t>(received);
  }
}

bool Socket::WaitReadable(std::int32_t timeout_ms) const {
  if (handle_ < 0) return false;
  return PollFor(handle_, POLLIN, timeout_ms);
}

void Socket::SetTimeouts(std::int32_t timeout_ms) {
  if (handle_ < 0) return;
  timeval value{};
  if (timeout_ms > 0) {
    value.tv_sec = timeout_ms / 1000;
    value.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
  }
  (void)::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  (void)::setsockopt(handle_, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

std::string Socket::Peer() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (handle_ < 0 || ::getpeername(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET)
    return "?";
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return "?";
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void Socket::ShutDownReceiving() const {
  if (handle_ >= 0) ::shutdown(handle_, SHUT_RD);
}

void Socket::ShutDownSending() const {
  if (handle_ >= 0) ::shutdown(handle_, SHUT_WR);
}

void Socket::ShutDownBoth() const {
  if (handle_ >= 0) ::shutdown(handle_, SHUT_RDWR);
}

Listener::~Listener() { Close(); }

Listener::Listener(Listener&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), port_(other.port_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    port_ = other.port_;
  }
  return *this;
}

void Listener::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

bool Listener::Open(const Endpoint& endpoint, std::string* error) {
  Close();
  if (!EnsureStarted()) {
    SetError(error, "the socket library did not start");
    return false;
  }
  const std::optional<sockaddr_in> address = Resolve(endpoint, true, error);
  if (!address) return false;
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle < 0) {
    SetError(error, "cannot create a socket");
    return false;
  }
  // Lets a restarted server take its port while old connections linger in
  // TIME_WAIT; on this system it never lets two listeners share a port.
  const int one = 1;
  (void)::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(handle, kListenBacklog) != 0) {
    ::close(handle);
    SetError(error, "cannot listen on " + endpoint.Str() + " (in use, or not an address of this machine)");
    return false;
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length) == 0) port_ = ntohs(bound.sin_port);
  handle_ = handle;
  return true;
}

std::optional<Socket> Listener::Accept(std::int32_t timeout_ms) {
  if (handle_ < 0 || !PollFor(handle_, POLLIN, timeout_ms)) return std::nullopt;
  // The accepted socket is blocking and closes on exec, so a child process
  // never holds a connection open.
  const int handle = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
  if (handle < 0) return std::nullopt;
  return Socket(handle);
}

std::optional<Socket> Connect(const Endpoint& endpoint, std::int32_t timeout_ms, std::string* error) {
  if (!EnsureStarted()) {
    SetError(error, "the socket library did not start");
    return std::nullopt;
  }
  const std::optional<sockaddr_in> address = Resolve(endpoint, false, error);
  if (!address) return std::nullopt;
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (handle < 0) {
    SetError(error, "cannot create a socket");
    return std::nullopt;
  }
  Socket socket(handle);  // closes the handle on every failure below
  bool connected = ::connect(handle, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  if (!connected && (errno == EINPROGRESS || errno == EINTR) && PollFor(handle, POLLOUT, timeout_ms)) {
    int pending = -1;
    socklen_t length = sizeof pending;
    connected = ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
  }
  if (!connected || !SetBlocking(handle, true)) {
    SetError(error, "cannot connect to " + endpoint.Str());
    return std::nullopt;
  }
  return socket;
}

}  // namespace router::net
