#include "routing/model/rounds_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace router::routing {
namespace {

using Ahead = RoundsAhead<std::string, std::string>;

std::vector<std::size_t> Items(std::size_t first, std::size_t last) {
  std::vector<std::size_t> items;
  for (std::size_t i = first; i < last; ++i) items.push_back(i);
  return items;
}

// A state is the items whose tries kept a board so far; a try keeps one
// when its item and the state say so, so which tries keep depends on the
// rounds before them, as a stage's do.
bool Keeps(const std::string& state, std::size_t item) { return (item + state.size()) % 4 == 0; }
std::string After(const std::string& state, std::size_t item) { return state + ">" + std::to_string(item); }

// Walks `count` items as a stage does, starting a round after every kept
// try; `slow` tries sleep, so that helpers finish later items first.
std::vector<std::string> Walk(std::uint64_t workers, std::size_t count, const std::set<std::size_t>& slow,
                              std::uint64_t lead = 0, std::size_t rounds = 4,
                              std::multiset<std::string>* dropped = nullptr) {
  std::mutex mutex;
  Ahead ahead(
      workers,
      [&](const std::string& state, std::size_t item, std::size_t) {
        if (slow.contains(item)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return state + ":" + std::to_string(item);
      },
      [&](const std::string& state, std::size_t item, const std::string&) -> std::optional<Ahead::Round> {
        if (!Keeps(state, item)) return std::nullopt;
        return Ahead::Round{std::make_shared<const std::string>(After(state, item)), Items(item + 1, count)};
      },
      [&](const std::string& state) {
        if (dropped == nullptr) return;
        std::lock_guard<std::mutex> lock(mutex);
        dropped->insert(state);
      },
      lead, rounds);
  ahead.Restart({std::make_shared<const std::string>("0"), Items(0, count)});
  std::vector<std::string> taken;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string state = *ahead.Front();
    taken.push_back(ahead.Take(i));
    if (Keeps(state, i) && !ahead.Advance(i)) {
      ahead.Restart({std::make_shared<const std::string>(After(state, i)), Items(i + 1, count)});
    }
  }
  return taken;
}

TEST(RoundsAhead, OutcomesAreThoseOfTheRoundTheyAreTakenInWhateverTheWorkers) {
  const std::vector<std::string> one = Walk(1, 24, {});
  // Worked out in turn: the first kept try is item 3 ("0" has length 1).
  ASSERT_EQ(one.size(), 24u);
  EXPECT_EQ(one[3], "0:3");
  EXPECT_EQ(one[4], "0>3:4");
  struct Case {
    const char* what;
    std::set<std::size_t> slow;
    std::uint64_t lead;
    std::size_t rounds;
  };
  // Slow tries before kept ones finish after the rounds opened on later
  // kept tries, which they then drop; a lead of one and a single round
  // ahead hold the helpers back.
  for (const Case& c : {Case{"even timing", {}, 0, 4}, Case{"slow tries before kept ones", {2, 5, 9, 14}, 0, 4},
                        Case{"a lead of one, one round ahead", {2, 9}, 1, 1},
                        Case{"a long lead", {0, 1, 2, 6, 7, 13}, 64, 8}}) {
    for (const std::uint64_t workers : {2u, 4u, 16u}) {
      EXPECT_EQ(Walk(workers, 24, c.slow, c.lead, c.rounds), one) << c.what << ", " << workers << " workers";
    }
  }
}

TEST(RoundsAhead, EveryRoundIsDroppedOncePassedSoItsTriesStop) {
  // The rounds the walk passed, and those opened ahead on a kept try that a
  // kept try before it overtook, are each told once they are worthless.
  std::multiset<std::string> dropped;
  const std::vector<std::string> taken = Walk(8, 24, {2, 5, 9});
  EXPECT_EQ(Walk(8, 24, {2, 5, 9}, 0, 4, &dropped), taken);
  for (const std::string& outcome : taken) {
    const std::string state = outcome.substr(0, outcome.find(':'));
    EXPECT_GE(dropped.count(state), 1u) << state;
  }
}

TEST(RoundsAhead, AHelpersExceptionReachesTheCallerAtItsTake) {
  Ahead ahead(
      4,
      [](const std::string& state, std::size_t item, std::size_t) -> std::string {
        if (item == 5) throw std::runtime_error("try 5 failed");
        return state + ":" + std::to_string(item);
      },
      [](const std::string&, std::size_t, const std::string&) -> std::optional<Ahead::Round> { return std::nullopt; },
      [](const std::string&) {});
  ahead.Restart({std::make_shared<const std::string>("0"), Items(0, 10)});
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(ahead.Take(i), "0:" + std::to_string(i));
  EXPECT_THROW((void)ahead.Take(5), std::runtime_error);
  EXPECT_EQ(ahead.Take(6), "0:6");
}

// Each take frees one place in the lead, and one waiting helper is woken to
// begin the item it frees: were that wake lost, the helpers would sleep
// with items left, and the caller would try them itself.
TEST(RoundsAhead, EveryPlaceATakeFreesIsBegunByAHelper) {
  constexpr std::uint64_t kWorkers = 4;
  constexpr std::size_t kItems = 48;
  std::vector<std::atomic<int>> by(kItems);
  for (std::atomic<int>& worker : by) worker = -1;
  {
    Ahead ahead(
        kWorkers,
        [&](const std::string& state, std::size_t item, std::size_t worker) {
          by[item] = static_cast<int>(worker);
          return state + ":" + std::to_string(item);
        },
        [](const std::string&, std::size_t, const std::string&) -> std::optional<Ahead::Round> { return std::nullopt; },
        [](const std::string&) {}, 3);
    ahead.Restart({std::make_shared<const std::string>("0"), Items(0, kItems)});
    // One deadline for the walk, so that a lost wake fails it soon.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (std::size_t i = 0; i < kItems; ++i) {
      while (by[i].load() < 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      EXPECT_EQ(ahead.Take(i), "0:" + std::to_string(i));
    }
  }
  for (std::size_t i = 0; i < kItems; ++i) EXPECT_GT(by[i].load(), 0) << "item " << i << " was left to the caller";
}

}  // namespace
}  // namespace router::routing
