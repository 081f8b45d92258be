/*
 * Runs a handler for datagrams on a thread of its own and limits how often a sender is served.
 * Start opens the socket before the thread exists, Loop polls it until the stop flag is set, and
 * Stop joins before it releases what Loop uses. SenderBudget is separate: handlers call it with
 * SteadyMs as the clock.
 */
#include "cluster/lan/datagram_service.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "core/run_guarded.h"
#include "core/thread_placement.h"

namespace router::cluster {

bool SenderBudget::Take(std::string_view host, std::int64_t now_ms) {
  auto found = buckets_.find(host);
  if (found == buckets_.end()) {
    if (buckets_.size() >= senders_) {
      auto oldest = buckets_.begin();
      // A linear scan, paid only when a new host meets a full table.
      for (auto it = buckets_.begin(); it != buckets_.end(); ++it)
        if (it->second.at_ms < oldest->second.at_ms) oldest = it;
      buckets_.erase(oldest);
    }
    found = buckets_.emplace(std::string(host), Bucket{burst_, now_ms}).first;
  }
  Bucket& bucket = found->second;
  // With 4 per second, a bucket at 0.5 gains 1 after 250 ms, pays for one answer and keeps 0.5. A
  // time that runs backwards counts as 0, so it takes nothing away.
  const double elapsed_s = static_cast<double>(std::max<std::int64_t>(now_ms - bucket.at_ms, 0)) / 1000.0;
  bucket.left = std::min(burst_, bucket.left + elapsed_s * per_second_);
  bucket.at_ms = now_ms;
  if (bucket.left < 1) return false;
  bucket.left -= 1;
  return true;
}

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

DatagramService::~DatagramService() { Stop(); }

bool DatagramService::Start(const net::Endpoint& endpoint, Handler handler, std::string_view what,
                            std::string* error) {
  if (!socket_.Open(endpoint, error)) return false;
  handler_ = std::move(handler);
  port_ = socket_.Port();
  // An earlier Stop left this true; it must be cleared before the thread starts, or Loop would end
  // at once.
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
  // Join first: until the thread has ended it may still be using the socket and the handler.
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
