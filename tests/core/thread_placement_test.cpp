/*
 * Checks that a placement installed by a scope governs the current thread's helper counts, and
 * that it reaches a new thread only through a callable wrapped by Placed. Scopes nest like a
 * stack, so each test leaves its thread as it found it, which the first test relies on when it
 * asserts that no placement is set.
 */
#include "core/thread_placement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace router {
namespace {

ThreadPlacementPtr MakePlacement(std::uint64_t helpers, std::function<void()> start = {}) {
  return std::make_shared<const ThreadPlacement>(ThreadPlacement{helpers, std::move(start)});
}

TEST(ThreadPlacement, WithoutPlacementTheUsableCpusCountAndCapsPassThrough) {
  ASSERT_EQ(CurrentThreadPlacement(), nullptr);
  EXPECT_EQ(HelperThreads(), UsableCpuCount());
  EXPECT_GE(HelperThreads(), 1u);
  EXPECT_EQ(CapHelperThreads(5), 5u);
}

TEST(ThreadPlacement, PlacementLowersRequestedCounts) {
  ScopedThreadPlacement scope(MakePlacement(4));
  EXPECT_EQ(HelperThreads(), 4u);
  // The cap acts as a minimum: 8 requested under 4 gives 4, while 2 stays 2.
  EXPECT_EQ(CapHelperThreads(8), 4u);
  EXPECT_EQ(CapHelperThreads(2), 2u);
}

TEST(ThreadPlacement, ZeroCountChangesNothingButStartActionStillRuns) {
  std::atomic<int> starts{0};
  ScopedThreadPlacement scope(MakePlacement(0, [&] { ++starts; }));
  EXPECT_EQ(HelperThreads(), UsableCpuCount());
  EXPECT_EQ(CapHelperThreads(5), 5u);
  // The join must come before the counter is read, since the start action runs on the new thread.
  std::thread([body = Placed([] {})]() mutable { body(); }).join();
  EXPECT_EQ(starts.load(), 1);
}

TEST(ThreadPlacement, NestedScopesRestoreInReverseOrder) {
  const ThreadPlacementPtr p = MakePlacement(3);
  const ThreadPlacementPtr q = MakePlacement(7);
  {
    ScopedThreadPlacement outer(p);
    {
      ScopedThreadPlacement inner(q);
      EXPECT_EQ(CurrentThreadPlacement(), q);
      {
        // A null placement hides the outer one instead of leaving it in force.
        ScopedThreadPlacement empty(nullptr);
        EXPECT_EQ(CurrentThreadPlacement(), nullptr);
      }
    }
    EXPECT_EQ(CurrentThreadPlacement(), p);
  }
  EXPECT_EQ(CurrentThreadPlacement(), nullptr);
}

TEST(ThreadPlacement, PlacedCarriesThePlacementThroughGenerations) {
  const ThreadPlacementPtr p = MakePlacement(2);
  // Only unplaced_seen starts as p, so finding it null later proves the unwrapped thread ran and
  // saw no placement.
  ThreadPlacementPtr child_seen, grandchild_seen, unplaced_seen = p;
  {
    ScopedThreadPlacement scope(p);
    std::thread child(Placed([&] {
      child_seen = CurrentThreadPlacement();
      std::thread grandchild(Placed([&] { grandchild_seen = CurrentThreadPlacement(); }));
      grandchild.join();
      std::thread unplaced([&] { unplaced_seen = CurrentThreadPlacement(); });
      unplaced.join();
    }));
    child.join();
  }
  EXPECT_EQ(child_seen, p);
  EXPECT_EQ(grandchild_seen, p);
  EXPECT_EQ(unplaced_seen, nullptr);
}

TEST(ThreadPlacement, PlacedRestoresThePreviousPlacementWhenTheBodyThrows) {
  const ThreadPlacementPtr p = MakePlacement(2);
  const ThreadPlacementPtr mine = MakePlacement(9);
  // Wrapping happens while p is in scope, but the call comes later under mine, on this same
  // thread; the throw must still unwind back to mine.
  auto body = [&] {
    ScopedThreadPlacement scope(p);
    return Placed([](int value) -> int { throw std::runtime_error(std::to_string(value)); });
  }();
  ScopedThreadPlacement scope(mine);
  EXPECT_THROW(body(1), std::runtime_error);
  EXPECT_EQ(CurrentThreadPlacement(), mine);
}

}  // namespace
}  // namespace router
