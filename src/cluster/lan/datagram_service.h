#pragma once

// One thread answering datagrams on one bound UDP socket: the body of the
// discovery responder and of the agent beacon. The thread alone uses the
// socket while it runs, looks at its stop flag between polls and survives
// whatever its handler throws.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "net/endpoint.h"
#include "net/udp_socket.h"

namespace router::cluster {

// How often a service looks at its stop flag: Stop returns within this.
inline constexpr std::int32_t kServicePollMs = 250;

class DatagramService {
 public:
  // Handles one received datagram; replies go out through `socket`.
  using Handler = std::function<void(const net::UdpSocket::Datagram& datagram, net::UdpSocket& socket)>;

  DatagramService() = default;
  ~DatagramService();
  DatagramService(const DatagramService&) = delete;
  DatagramService& operator=(const DatagramService&) = delete;

  // Binds `endpoint` and starts the thread. On failure returns false with
  // the socket's error text (or why the thread of `what` did not start)
  // and stays stopped. Called only when stopped.
  [[nodiscard]] bool Start(const net::Endpoint& endpoint, Handler handler, std::string_view what, std::string* error);
  // Ends the thread within one poll, closes the socket and drops the handler.
  void Stop();

  [[nodiscard]] bool Running() const { return thread_.joinable(); }
  // The bound UDP port while running; 0 when stopped.
  [[nodiscard]] std::uint16_t Port() const { return port_; }

 private:
  void Loop();

  net::UdpSocket socket_;
  Handler handler_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace router::cluster
