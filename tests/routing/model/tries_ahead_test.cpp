#include "routing/model/tries_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_placement.h"

namespace router::routing {
namespace {

// A state is a round's number; a try says which round and item it saw.
std::string Seen(const int& round, std::size_t item, std::size_t = 0) { return std::to_string(round) + ":" + std::to_string(item); }

std::vector<std::size_t> Items(std::size_t first, std::size_t last) {
  std::vector<std::size_t> items;
  for (std::size_t i = first; i < last; ++i) items.push_back(i);
  return items;
}

// Takes items in order and starts a new round after every third one, as a
// stage does after it keeps a board.
std::vector<std::string> Walk(std::uint64_t workers, std::atomic<int>* tries, TriesAheadTally* tally = nullptr) {
  TriesAhead<int, std::string> ahead(workers, [&](const int& round, std::size_t item, std::size_t) {
    if (tries) ++*tries;
    return Seen(round, item);
  });
  std::vector<std::string> taken;
  int round = 0;
  ahead.Restart(std::make_shared<const int>(round), Items(0, 10));
  for (std::size_t i = 0; i < 10; ++i) {
    taken.push_back(ahead.Take(i));
    if (i % 3 == 2) ahead.Restart(std::make_shared<const int>(++round), Items(i + 1, 10));
  }
  if (tally) *tally = ahead.Tally();
  return taken;
}

TEST(TriesAhead, OutcomesAreThoseOfTheRoundTheyAreTakenInWhateverTheWorkers) {
  const std::vector<std::string> one = Walk(1, nullptr);
  EXPECT_EQ(one, (std::vector<std::string>{"0:0", "0:1", "0:2", "1:3", "1:4", "1:5", "2:6", "2:7", "2:8", "3:9"}));
  TriesAheadTally alone;
  Walk(1, nullptr, &alone);
  EXPECT_EQ(alone.own, 10u);
  for (const std::uint64_t workers : {2u, 4u, 16u}) {
    std::atomic<int> tries{0};
    TriesAheadTally tally;
    EXPECT_EQ(Walk(workers, &tries, &tally), one) << workers << " workers";
    EXPECT_GE(tries.load(), 10);
    // Each take is counted once, however its outcome came.
    EXPECT_EQ(tally.own + tally.ready + tally.waited, 10u) << workers << " workers";
  }
}

// A try a helper finishes after the round it began in was replaced is
// counted, with its seconds, as work thrown away.
TEST(TriesAhead, CountsTheTriesFinishedOnAReplacedRound) {
  std::atomic<bool> second_started{false};
  std::atomic<bool> release{false};
  TriesAhead<int, std::string> ahead(3, [&](const int& round, std::size_t item, std::size_t) {
    if (round == 0 && item == 1) {
      second_started = true;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The first item is done only once a helper holds the second.
    while (round == 0 && item == 0 && !second_started.load()) std::this_thread::yield();
    return Seen(round, item);
  });
  ahead.Restart(std::make_shared<const int>(0), Items(0, 2));
  EXPECT_EQ(ahead.Take(0), "0:0");
  ahead.Restart(std::make_shared<const int>(1), Items(2, 3));
  release = true;
  EXPECT_EQ(ahead.Take(2), "1:2");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ahead.Tally().stale == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const TriesAheadTally tally = ahead.Tally();
  EXPECT_EQ(tally.stale, 1u);
  EXPECT_GT(tally.stale_seconds, 0.0);
  EXPECT_GT(tally.stale_late_seconds, 0.0);  // it waited for the release, which followed the new round
  EXPECT_LE(tally.stale_late_seconds, tally.stale_seconds);
  EXPECT_EQ(tally.own + tally.ready + tally.waited, 2u);
}

TEST(TriesAhead, AnItemNoRoundNamedIsTriedByTheCaller) {
  TriesAhead<int, std::string> ahead(3, Seen);
  ahead.Restart(std::make_shared<const int>(7), Items(0, 2));
  EXPECT_EQ(ahead.Take(5), "7:5");
  EXPECT_EQ(ahead.Take(1), "7:1");
}

TEST(TriesAhead, AHelpersExceptionReachesTheCallerThatTakesItsItem) {
  for (const std::uint64_t workers : {1u, 4u}) {
    TriesAhead<int, std::string> ahead(workers, [](const int& round, std::size_t item, std::size_t) {
      if (item == 2) throw std::runtime_error("item 2");
      return Seen(round, item);
    });
    ahead.Restart(std::make_shared<const int>(0), Items(0, 6));
    EXPECT_EQ(ahead.Take(0), "0:0");
    EXPECT_EQ(ahead.Take(1), "0:1");
    EXPECT_THROW(ahead.Take(2), std::runtime_error) << workers << " workers";
    EXPECT_EQ(ahead.Take(3), "0:3");
  }
}

// The caller is one of the workers, so the threads that try items are as
// many as the workers asked for: with one more, sixteen workers would take
// seventeen cores. Every try names a worker below the count.
TEST(TriesAhead, StartsOneHelperFewerThanItsWorkers) {
  for (const std::uint64_t workers : {1u, 2u, 4u}) {
    std::atomic<int> started{0};
    auto placement = std::make_shared<ThreadPlacement>();
    placement->on_thread_start = [&started] { ++started; };
    const ScopedThreadPlacement scope(placement);
    std::atomic<std::size_t> highest{0};
    {
      TriesAhead<int, std::string> ahead(workers, [&](const int& round, std::size_t item, std::size_t worker) {
        std::size_t seen = highest.load();
        while (worker > seen && !highest.compare_exchange_weak(seen, worker)) {
        }
        return Seen(round, item);
      });
      ahead.Restart(std::make_shared<const int>(0), Items(0, 8));
      for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(ahead.Take(i), Seen(0, i));
    }
    EXPECT_EQ(started.load(), static_cast<int>(workers) - 1) << workers << " workers";
    EXPECT_LT(highest.load(), workers) << workers << " workers";
  }
}

// Helpers that ran through a whole round while the caller waited on its
// first long try held the cores, and the stage ended only once they had
// finished tries it would never take.
// The lead is the workers unless the stage names one: helpers start every
// item within it while the first try holds the caller, and none beyond.
TEST(TriesAhead, HelpersStayWithinTheirLeadAheadOfTheCaller) {
  constexpr std::uint64_t kWorkers = 4;
  for (const std::uint64_t lead : {std::uint64_t{0}, 3 * kWorkers}) {
    const std::uint64_t reach = lead != 0 ? lead : kWorkers;
    SCOPED_TRACE("lead " + std::to_string(lead));
    std::atomic<std::size_t> taking{0};  // raised before each take
    std::atomic<int> beyond{0};
    std::atomic<std::size_t> furthest{0};
    {
      TriesAhead<int, std::string> ahead(
          kWorkers,
          [&](const int& round, std::size_t item, std::size_t) {
            if (item >= taking.load() + reach) ++beyond;
            std::size_t seen = furthest.load();
            while (item > seen && !furthest.compare_exchange_weak(seen, item)) {
            }
            // The first try is the long one: it lasts until the helpers have
            // started as far as they may (or a while, should they not), and
            // the others take a while too, so that three helpers must go on
            // to later items to reach the end of the lead.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (item == 0 && furthest.load() < reach - 1 && std::chrono::steady_clock::now() < until) {
              std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(item == 0 ? 20 : 1));
            return Seen(round, item);
          },
          lead);
      ahead.Restart(std::make_shared<const int>(0), Items(0, 64));
      for (std::size_t i = 0; i < 8; ++i) {
        taking = i + 1;
        EXPECT_EQ(ahead.Take(i), Seen(0, i));
      }
    }
    EXPECT_EQ(beyond.load(), 0);
    EXPECT_LT(furthest.load(), 8 + reach);
    // Held by the first try, the helpers reached the end of the lead.
    EXPECT_GE(furthest.load(), reach - 1);
  }
}

// Each take frees one place in the lead, and one waiting helper is woken to
// begin the item it frees: were that wake lost, the helpers would sleep
// with items left, and the caller would try them itself.
TEST(TriesAhead, EveryPlaceATakeFreesIsBegunByAHelper) {
  constexpr std::uint64_t kWorkers = 4;
  constexpr std::size_t kItems = 48;
  std::vector<std::atomic<int>> by(kItems);
  for (std::atomic<int>& worker : by) worker = -1;
  {
    TriesAhead<int, std::string> ahead(kWorkers, [&](const int& round, std::size_t item, std::size_t worker) {
      by[item] = static_cast<int>(worker);
      return Seen(round, item);
    });
    ahead.Restart(std::make_shared<const int>(0), Items(0, kItems));
    // One deadline for the walk, so that a lost wake fails it soon.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (std::size_t i = 0; i < kItems; ++i) {
      while (by[i].load() < 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      EXPECT_EQ(ahead.Take(i), Seen(0, i));
    }
  }
  for (std::size_t i = 0; i < kItems; ++i) EXPECT_GT(by[i].load(), 0) << "item " << i << " was left to the caller";
}

}  // namespace
}  // namespace router::routing
