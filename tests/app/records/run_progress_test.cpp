#include "app/records/run_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

using Clock = std::chrono::steady_clock;

// Runs the reporter with the run stepped between polls: each step changes
// the control, the last also finishes the run. The clock moves `tick` on
// at every wait.
std::vector<std::string> Report(routing::RoutingControl& control, std::vector<std::function<void()>> steps,
                                Clock::duration tick = std::chrono::milliseconds(100)) {
  std::atomic<bool> finished = steps.empty();
  std::size_t next = 0;
  Clock::time_point time{};
  std::ostringstream out;
  ReportProgress(
      out, control, finished,
      [&] {
        time += tick;
        steps[next]();
        if (++next == steps.size()) finished = true;
      },
      [&] { return time; });
  return Lines(out.str());
}

TEST(RunProgress, ARunFinishedAtTheFirstPollPrintsOneLineAndNoTimeline) {
  routing::RoutingControl control;
  const std::atomic<bool> finished = true;
  std::ostringstream out;
  ReportProgress(out, control, finished);
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "progress: 0.0 s preparing");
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
  EXPECT_EQ(lines[0], "progress: 0.1 s routing 1/200 (0%) - net A");
  EXPECT_EQ(lines[1], "progress: 0.3 s routing 3/200 (1%) - net B");
  EXPECT_EQ(lines[2], "progress: 0.4 s routing [grid] 3/200 (1%) - net B");
  EXPECT_EQ(lines[3], "progress: 0.5 s validating [grid]");
  EXPECT_TRUE(lines[4].starts_with("timeline_total_s: "));
  EXPECT_TRUE(lines[5].starts_with("timeline: ") && lines[5].ends_with(" s  grid")) << lines[5];
}

// A count with no true total shows what it has done in its own unit and
// no share: the via reduction's trials once read "0/3000000 (0%)", their
// search budget, where the stage may end at any count.
TEST(RunProgress, ACountWithoutATotalShowsWhatItHasDoneInItsOwnUnit) {
  routing::RoutingControl control;
  const std::vector<std::string> lines = Report(
      control, {
                   [&] {
                     control.SetRouteStage("via reduction");
                     control.SetPhase("fewer vias after the route");
                     control.Publish(RoutingStage::Routing, 0, 0, "trials tried", "");
                   },
                   [&] { control.Publish(RoutingStage::Routing, 3, 0, "trials tried", "net 20"); },
                   [&] { control.SetPhase("fewer vias after the finished route"); },
               });
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[0], "progress: 0.1 s via reduction: routing [fewer vias after the route]");
  EXPECT_EQ(lines[1], "progress: 0.3 s via reduction: routing [fewer vias after the finished route] 3 trials tried - "
                      "net 20");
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

// A long stage that changes nothing the lines show still gets a line every
// 2 s, with the stage of the route and the connections joined so far.
TEST(RunProgress, ALongStageGetsALineEveryTwoSeconds) {
  routing::RoutingControl control;
  std::vector<std::function<void()>> steps = {[&] {
    control.SetRouteStage("rip-up");
    control.SetPhase("rip-up");
    control.SetJoined(30, 40);
    control.Publish(RoutingStage::Routing, 0, 1000, "rip-up");
  }};
  // Ten seconds in half seconds, each step a count that does not move the
  // whole percent.
  for (int i = 0; i < 20; ++i) {
    const auto count = static_cast<std::uint64_t>(i % 3);
    steps.push_back([&, count] { control.Publish(RoutingStage::Routing, count, 1000, "rip-up"); });
  }
  steps.push_back([&] { control.SetJoined(31, 40); });
  const std::vector<std::string> lines = Report(control, steps, std::chrono::milliseconds(500));
  std::vector<std::string> progress;
  for (const std::string& line : lines) {
    if (line.starts_with("progress: ")) progress.push_back(line);
  }
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "progress: 0.5 s rip-up: routing [rip-up] 0/1000 (0%) - rip-up; joined 30 of 40 (75%)",
                          "progress: 2.5 s rip-up: routing [rip-up] 0/1000 (0%) - rip-up; joined 30 of 40 (75%)",
                          "progress: 4.5 s rip-up: routing [rip-up] 1/1000 (0%) - rip-up; joined 30 of 40 (75%)",
                          "progress: 6.5 s rip-up: routing [rip-up] 2/1000 (0%) - rip-up; joined 30 of 40 (75%)",
                          "progress: 8.5 s rip-up: routing [rip-up] 0/1000 (0%) - rip-up; joined 30 of 40 (75%)",
                          "progress: 10.5 s rip-up: routing [rip-up] 1/1000 (0%) - rip-up; joined 30 of 40 (75%)",
                          "progress: 11.0 s rip-up: routing [rip-up] 1/1000 (0%) - rip-up; joined 31 of 40 (77%)",
                      }));
}

// Under load a 100 ms wait takes longer: the line due by the 2 s comes at
// the last poll before the next would be too late, never after.
TEST(RunProgress, UnderLoadNoTwoLinesAreMoreThanTwoSecondsApart) {
  routing::RoutingControl control;
  std::vector<std::function<void()>> steps = {[&] {
    control.SetRouteStage("rip-up");
    control.Publish(RoutingStage::Routing, 0, 1000, "rip-up");
  }};
  for (int i = 0; i < 60; ++i) steps.push_back([] {});
  for (const auto tick : {std::chrono::milliseconds(230), std::chrono::milliseconds(330)}) {
    const std::vector<std::string> lines = Report(control, steps, tick);
    std::vector<double> seconds;
    for (const std::string& line : lines) {
      if (line.starts_with("progress: ")) seconds.push_back(std::stod(line.substr(10)));
    }
    ASSERT_GE(seconds.size(), 7U) << tick.count();
    for (std::size_t i = 1; i < seconds.size(); ++i) {
      EXPECT_LE(seconds[i] - seconds[i - 1], 2.0 + 1e-9) << tick.count() << " ms polls, line " << i;
    }
  }
}

// While a stage of the combined route runs the timeline counts its time
// under the stage, whatever phases it shows; outside one, under the phase.
TEST(RunProgress, TheTimelineNamesTheStageThatRan) {
  routing::RoutingControl control;
  const auto stage = [&](const char* route_stage, const char* phase) {
    return [&control, route_stage, phase] {
      control.SetRouteStage(route_stage);
      control.SetPhase(phase);
    };
  };
  const std::vector<std::string> lines = Report(control, {
                                                             stage("", "reading"),
                                                             stage("grid", "attempt 1 of 2"),
                                                             stage("grid", "attempt 2 of 2, best so far 1 unrouted"),
                                                             stage("shove", "shove"),
                                                             stage("via reduction", "shove"),
                                                             stage("", "writing"),
                                                         });
  std::vector<std::string> timeline;
  for (const std::string& line : lines) {
    if (line.starts_with("timeline: ")) timeline.push_back(line);
  }
  EXPECT_EQ(timeline, (std::vector<std::string>{"timeline: 0.1 s  reading", "timeline: 0.2 s  grid",
                                                "timeline: 0.1 s  shove", "timeline: 0.1 s  via reduction",
                                                "timeline: 0 s  writing"}));
}

}  // namespace
}  // namespace router::app
