#pragma once

// A bound IPv4 datagram socket for discovery and beacons: broadcasting and
// address sharing switched on, one datagram per send, and receives with a
// time-out that hand over whole datagrams of at most 4096 bytes only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/endpoint.h"

namespace router::net {

class UdpSocket {
 public:
  // The largest datagram handed to callers; longer ones are dropped whole.
  static constexpr std::size_t kMaxDatagramBytes = 4096;

  struct Datagram {
    std::string text;        // the payload exactly as received, any bytes
    std::string sender;      // dotted IPv4
    std::uint16_t sender_port = 0;
  };

  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Closes any socket held, then binds a new one. Several sockets may share
  // one port. On failure the object is closed and `error` is "sockets are
  // unavailable", the resolver's "cannot resolve " text, "cannot create a
  // UDP socket", or "cannot bind UDP " + the endpoint.
  [[nodiscard]] bool Open(const Endpoint& endpoint, std::string* error);

  // Sends `payload` as one datagram; true only when all of it went out.
  // Broadcast addresses are sent to like any other.
  [[nodiscard]] bool SendTo(const Endpoint& destination, std::string_view payload);

  // The next datagram within the time-out (0: at once; negative: without
  // limit), or nothing on time-out, error, or an empty or oversized datagram.
  [[nodiscard]] std::optional<Datagram> Receive(std::int32_t timeout_ms);

  void Close();
  [[nodiscard]] bool IsOpen() const { return handle_ >= 0; }
  // The bound port (the system's choice when port 0 was asked); 0 when closed.
  [[nodiscard]] std::uint16_t Port() const { return port_; }

 private:
  int handle_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace router::net
