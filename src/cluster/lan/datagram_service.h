#pragma once

// One thread answering datagrams on one bound UDP socket: the body of the
// discovery responder and of the agent beacon. The thread alone uses the
// socket while it runs, looks at its stop flag between polls and survives
// whatever its handler throws.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "net/endpoint.h"
#include "net/udp_socket.h"

namespace router::cluster {

// How often a service looks at its stop flag: Stop returns within this.
inline constexpr std::int32_t kServicePollMs = 250;

// Datagrams come from addresses anyone can forge, so an answer must never
// be a means to flood a third machine: a service answers each sender host
// at most `per_second` times a second (after a first `burst`), and answers
// an unproven sender with no more bytes than three times its datagram's
// (kAnswerFactor), so that a query padded to the size the answers need
// gets them whole and a short forged one little or nothing.
inline constexpr std::size_t kAnswerFactor = 3;

// The answers left to each sender: a bucket per host that refills with
// time. The table holds at most `senders` hosts, dropping the one heard
// from longest ago, so forged addresses cannot grow it. Used by one thread.
class SenderBudget {
 public:
  explicit SenderBudget(double per_second = 4, double burst = 8, std::size_t senders = 1024)
      : per_second_(per_second), burst_(burst), senders_(senders) {}
  // Takes one answer from the host's bucket; false when it is empty.
  [[nodiscard]] bool Take(std::string_view host, std::int64_t now_ms);
  [[nodiscard]] std::size_t Senders() const { return buckets_.size(); }

 private:
  struct Bucket {
    double left = 0;
    std::int64_t at_ms = 0;
  };
  double per_second_;
  double burst_;
  std::size_t senders_;
  std::map<std::string, Bucket, std::less<>> buckets_;
};

// A monotonic time in milliseconds for budgets.
[[nodiscard]] std::int64_t SteadyMs();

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
