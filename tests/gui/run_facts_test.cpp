/*
 * Checks the helpers that turn a run's raw values into text, paths and counts for display. Each
 * test calls one helper directly with made-up values, so no canvas, frame or board file is
 * involved. Where the expected text would depend on the machine's time zone, only its shape is
 * checked.
 */
#include "gui/run_facts.h"

#include <gtest/gtest.h>

#include <string>

namespace router::gui {
namespace {

TEST(FormatDuration, TenthsThenSecondsThenMinutes) {
  struct Case {
    double seconds;
    const char* text;
  };
  // The cases straddle each change of format. 9.96 rounds to 10.0 yet keeps its tenth, being below
  // 10, and 89.6 becomes 90 s, not minutes. Once minutes show, seconds are cut: 119.9 gives 59,
  // not 60.
  const Case cases[] = {{0, "0.0 s"},   {9.94, "9.9 s"},         {9.96, "10.0 s"},        {10, "10 s"},
                        {89.6, "90 s"}, {90, "1 min 30 s"},      {3725.5, "62 min 5 s"},  {119.9, "1 min 59 s"}};
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

// "-YYYYMMDD-HHMMSS.rtrace.jsonl".
bool IsStampedTraceName(const std::string& rest) {
  // The length comes first, as the indexing after it relies on it: 16 characters of stamp and 13
  // of extension make 29.
  if (rest.size() != 29 || rest.substr(16) != ".rtrace.jsonl" || rest[0] != '-' || rest[9] != '-') return false;
  for (const std::size_t at : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}) {
    if (rest[at] < '0' || rest[at] > '9') return false;
  }
  return true;
}

TEST(RouteTracePath, LiesBesideTheBoardNamedByItsStemAndTheLocalTime) {
  const std::filesystem::path beside = RouteTracePath("/boards/amp.kicad_pcb", 1'700'000'000);
  EXPECT_EQ(beside.parent_path(), "/boards");
  EXPECT_EQ(beside.filename().string().rfind("amp-", 0), 0u) << beside;
  // Dropping the 3 letters of "amp" leaves the leading dash that the stamp check wants.
  EXPECT_TRUE(IsStampedTraceName(beside.filename().string().substr(3))) << beside;

  const std::filesystem::path here = RouteTracePath("amp.kicad_pcb", 1'700'000'000);
  EXPECT_EQ(here.parent_path(), std::filesystem::current_path());
  const std::filesystem::path nameless = RouteTracePath("", 1'700'000'000);
  EXPECT_EQ(nameless.filename().string().rfind("board-", 0), 0u) << nameless;
}

TEST(NetLabel, NamesTheFirstNetOfTheNumberOrSaysItsNumber) {
  Board board;
  // Number 1 stands twice to show that the first name wins; an empty name counts as none.
  board.nets = {{1, "GND"}, {2, ""}, {1, "VCC"}};
  EXPECT_EQ(NetLabel(board, 1), "GND");
  EXPECT_EQ(NetLabel(board, 2), "net 2");
  EXPECT_EQ(NetLabel(board, 9), "net 9");
}

TEST(AttemptHistoryOf, OneAttemptUnlessTheRunComparedPasses) {
  app::ProductRun run;
  run.comparison.emplace();
  EXPECT_EQ(AttemptHistoryOf(run).attempts, 1u);
  run.comparison->passes = 3;
  // best_pass counts from 0, so of passes 0, 1 and 2 one came after the best.
  run.comparison->best_pass = 1;
  EXPECT_EQ(AttemptHistoryOf(run).attempts, 3u);
  EXPECT_EQ(AttemptHistoryOf(run).since_best, 1u);
}

}  // namespace
}  // namespace router::gui
