/*
 * Checks that a memory of texts tells a first visit from a repeat, that asking alone records
 * nothing, and that texts differing in one character stay apart.
 */
#include "routing/transaction/position_memory.h"

#include <gtest/gtest.h>

namespace router::routing {
namespace {

TEST(PositionMemory, RemembersEachTextOnce) {
  PositionMemory memory;
  EXPECT_FALSE(memory.Contains(""));
  EXPECT_FALSE(memory.Contains("T 1 2 3 4 5 F.Cu 1\n"));
  EXPECT_TRUE(memory.VisitCanonical("T 1 2 3 4 5 F.Cu 1\n"));
  EXPECT_FALSE(memory.VisitCanonical("T 1 2 3 4 5 F.Cu 1\n"));
  EXPECT_TRUE(memory.Contains("T 1 2 3 4 5 F.Cu 1\n"));
  EXPECT_FALSE(memory.Contains("T 1 2 3 4 5 F.Cu 2\n"));
  EXPECT_FALSE(memory.Contains(""));
}

}  // namespace
}  // namespace router::routing
