/*
 * Checks that a position is new on its first visit and known afterwards, whether it is given as
 * canonical text or as a board whose copper is turned into such text.
 */
#include "pipeline/position_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "pipeline_test_support.h"

namespace router::pipeline {
namespace {

TEST(PositionMemory, RemembersEachTextOnce) {
  PositionMemory memory;
  EXPECT_FALSE(memory.Contains(""));
  EXPECT_FALSE(memory.Contains("T 1 2 3 4 5 F.Cu 1\n"));
  EXPECT_TRUE(memory.VisitCanonical("T 1 2 3 4 5 F.Cu 1\n"));
  EXPECT_FALSE(memory.VisitCanonical("T 1 2 3 4 5 F.Cu 1\n"));
  EXPECT_TRUE(memory.Contains("T 1 2 3 4 5 F.Cu 1\n"));
  EXPECT_FALSE(memory.Contains("T 1 2 3 4 5 F.Cu 2\n"));
  // Contains only asks: the same question at the top of the test did not record the empty text.
  EXPECT_FALSE(memory.Contains(""));
}

TEST(PositionMemory, BoardsWithTheSameCopperInAnotherOrderAreOnePosition) {
  PositionMemory memory;
  EXPECT_TRUE(memory.Visit(testing::BoardWithNets({"A"})));
  EXPECT_FALSE(memory.Visit(Board{}));  // no copper is the empty text either way
  // Visiting a board without copper did record the empty text, which is why the second empty board
  // was not new.
  EXPECT_TRUE(memory.Contains(""));

  Board first = testing::BoardWithNets({"A"});
  first.tracks.push_back({{0, 0}, {1, 0}, 100, "F.Cu", 1, "A"});
  first.tracks.push_back({{5, 0}, {6, 0}, 100, "B.Cu", 1, "A"});
  Board second = first;
  std::swap(second.tracks[0], second.tracks[1]);
  EXPECT_TRUE(memory.Visit(first));
  EXPECT_FALSE(memory.Visit(second));
}

}  // namespace
}  // namespace router::pipeline
