#include "cluster/lan/datagram_service.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/run_guarded.h"
#include "core/thread_placement.h"

namespace router::cluster {

DatagramService::~DatagramService() { Stop(); }

bool DatagramService::Start(const net::Endpoint& endpoint, Handler handler, std::string_view what,
                            std::string* error) {
  if (!socket_.Open(endpoint, error)) return false;
  handler_ = std::move(handler);
  port_ = socket_.Port();
  stop_.store(false);
  try {
    thread_ = std::thread(Placed([this] { Loop(); }));
  } catch (const std::exception& failure) {
    Stop();
    if (error != nullptr) *error = "cannot start the " + std::string(what) + "'s thread: " + failure.what();
    return false;
  }
  return true;
}

void DatagramService::Stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  socket_.Close();
  port_ = 0;
  handler_ = nullptr;
}

void DatagramService::Loop() {
  while (!stop_.load()) {
    // A handler that throws costs its datagram, never the service.
    (void)RunGuarded([this] {
      const std::optional<net::UdpSocket::Datagram> datagram = socket_.Receive(kServicePollMs);
      if (datagram) handler_(*datagram, socket_);
    });
  }
}

}  // namespace router::cluster
