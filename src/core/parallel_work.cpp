#include "core/parallel_work.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_placement.h"

namespace router {

void RunIndexed(std::size_t count, std::uint64_t threads, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  const std::size_t used = static_cast<std::size_t>(std::clamp<std::uint64_t>(threads, 1, count));
  if (used == 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::size_t failed_at = count;
  std::exception_ptr failure;
  // A failure outside any i's work (a thread's start action) ranks after
  // every i's.
  const auto record = [&](std::size_t at) {
    const std::lock_guard<std::mutex> lock(failure_mutex);
    if (!failure || at < failed_at) {
      failed_at = at;
      failure = std::current_exception();
    }
    failed.store(true);
  };
  const auto drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1)) {
      try {
        work(i);
      } catch (...) {
        record(i);
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(used - 1);
  for (std::size_t k = 1; k < used; ++k) {
    auto body = Placed(drain);
    try {
      helpers.emplace_back([&record, count, body = std::move(body)]() mutable {
        try {
          body();
        } catch (...) {
          record(count);
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  drain();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace router
