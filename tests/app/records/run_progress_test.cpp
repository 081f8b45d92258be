#include "app/records/run_progress.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace router::app {
namespace {

using routing::RoutingStage;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the reporter with the run stepped between polls: each step changes
// the control, the last also finishes the run.
std::vector<std::string> Report(routing::RoutingControl& control, std::vector<std::function<void()>> steps) {
  std::atomic<bool> finished = steps.empty();
  std::size_t next = 0;
  std::ostringstream out;
  ReportProgress(out, control, finished, [&] {
    steps[next]();
    if (++next == steps.size()) finished = true;
  });
  return Lines(out.str());
}

TEST(RunProgress, ARunFinishedAtTheFirstPollPrintsOneLineAndNoTimeline) {
  routing::RoutingControl control;
  const std::atomic<bool> finished = true;
  std::ostringstream out;
  ReportProgress(out, control, finished);
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "progress: preparing");
  EXPECT_TRUE(lines[1].starts_with("timeline_total_s: ")) << lines[1];
}

TEST(RunProgress, LinesFollowStagePhaseAndWholePercentOnly) {
  routing::RoutingControl control;
  const std::vector<std::string> lines =
      Report(control, {
                          [&] { control.Publish(RoutingStage::Routing, 1, 200, "net A"); },
                          [&] { control.Publish(RoutingStage::Routing, 1, 200, "net B"); },  // only the message changed
                          [&] { control.Publish(RoutingStage::Routing, 3, 200, "net B"); },  // 1%
                          [&] { control.SetPhase("grid"); },
                          [&] { control.Publish(RoutingStage::Validating, 0, 0, ""); },
                      });
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[0], "progress: routing 1/200 (0%) - net A");
  EXPECT_EQ(lines[1], "progress: routing 3/200 (1%) - net B");
  EXPECT_EQ(lines[2], "progress: routing [grid] 3/200 (1%) - net B");
  EXPECT_EQ(lines[3], "progress: validating [grid]");
  EXPECT_TRUE(lines[4].starts_with("timeline_total_s: "));
  EXPECT_TRUE(lines[5].starts_with("timeline: ") && lines[5].ends_with(" s  grid")) << lines[5];
}

TEST(RunProgress, APhaseThatComesBackAddsToItsFirstEntry) {
  routing::RoutingControl control;
  const std::vector<std::string> lines = Report(control, {
                                                             [&] { control.SetPhase("grid"); },
                                                             [&] { control.SetPhase("rip-up"); },
                                                             [&] { control.SetPhase("grid"); },
                                                             [&] { control.SetPhase("finish"); },
                                                         });
  std::vector<std::string> timeline;
  for (const std::string& line : lines) {
    if (line.starts_with("timeline: ")) timeline.push_back(line.substr(line.find(" s  ") + 4));
  }
  EXPECT_EQ(timeline, (std::vector<std::string>{"grid", "rip-up", "finish"}));
}

}  // namespace
}  // namespace router::app
