// Routes, steps and the window's orchestrator in the canvas, without a
// window: the agent's jobs are stood in for by the run seams (the real
// road to an agent is the window tests'), and the local agent is a program
// that only waits to be stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "app/records/log_file.h"
#include "canvas_driver.h"
#include "gui/board_canvas.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

// What a route's job answers.
app::AgentRouteResult Answer(std::optional<app::ProductRun> run, std::string error = {}, std::string note = {},
                             std::filesystem::path published = {}) {
  app::AgentRouteResult result;
  result.run = std::move(run);
  result.error = std::move(error);
  result.trace_note = std::move(note);
  result.trace_published = std::move(published);
  return result;
}

class CanvasRuns : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    program_ = folder_ / "bin";
    std::filesystem::create_directories(program_);
    canvas_.SetClusterHostPaths(folder_ / "server", program_);
    // No installed agent is looked for, and a shared server binds no fixed port.
    canvas_.seams.host_settings = [this](cluster::ClusterHostSettings& settings) {
      seen_ports_.push_back(settings.http_port);
      KeepHostLocal(settings);
    };
    canvas_.Load(board_);
    ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  }
  void TearDown() override {
    canvas_.Shutdown();
    FolderTest::TearDown();
  }

  void PutAgentBack() const { PutWaitingAgent(program_); }

  // The route's job answers with `result`.
  void AnswerRoutesWith(app::AgentRouteResult result) {
    canvas_.seams.route_job = [result, this](const cluster::AgentJobRoad&, const app::ProductState& state,
                                             routing::RoutingControl&) {
      ++routes_;
      last_tracks_ = state.BoardData().tracks.size();
      last_trace_ = state.Settings().trace_file;
      return result;
    };
  }

  // Asks for a route, as the Route button does, and waits for the
  // orchestrator it may start on its own thread, which the next frame then
  // takes.
  void Route() {
    canvas_.Route();
    AwaitOrchestrator();
  }
  void AwaitOrchestrator() {
    ASSERT_TRUE(Eventually([&] { return !canvas_.host_starting.load(); }, std::chrono::seconds(60)));
    canvas_.PollOrchestratorStart();
  }
  // A step asked for, as its button does, likewise.
  void RunStep(app::RoutingStep step) {
    canvas_.RunStep(step);
    AwaitOrchestrator();
  }
  // Makes sure of the orchestrator as a job of the window does; what it
  // said, empty when an agent is there.
  std::string EnsureOrchestrator() {
    std::string said = "nothing was said";
    canvas_.WithOrchestrator([&](const std::string& no_agent) { said = no_agent; });
    AwaitOrchestrator();
    return said;
  }

  // Runs the route thread to its end and takes its run, as the next frame
  // does; a keep-trying round may start the next route there.
  void FinishRoute(bool another_follows = false) {
    ASSERT_TRUE(canvas_.product_state.Running());
    canvas_.route_thread.join();
    canvas_.PollRoute();
    EXPECT_EQ(canvas_.product_state.Running(), another_follows);
  }
  void FinishStep() {
    ASSERT_TRUE(canvas_.step_running.load());
    canvas_.step_thread.join();
    canvas_.PollStep();
    EXPECT_FALSE(canvas_.step_running.load());
  }

  // A run whose grid route left nets 2 and 4 open, for `code` refusals.
  app::ProductRun OpenRun(const std::string& code) {
    routing::RoutePreview copper;
    copper.segments = {HeaderTrack(1), HeaderTrack(3)};
    app::ProductRun run = HeldRun(canvas_.product_state.NativeRunConfig(), copper);
    routing::MazeTreeRouteResult& result = run.comparison->baseline;
    result.status = routing::RouteRunStatus::Partial;
    result.branch_metrics.routed_connections = 2;
    result.branch_metrics.unrouted_connections = 2;
    for (const std::int32_t net : {1, 2, 3, 4}) {
      routing::NetTreeRouteRecord record;
      record.intent.net_id = net;
      record.outcome = net % 2 == 0 ? routing::NetOutcome::Unrouted : routing::NetOutcome::Routed;
      result.nets.push_back(record);
    }
    result.issues = {{code, "net 2"}, {code, "net 4"}};
    return run;
  }

  BoardCanvas canvas_;
  std::filesystem::path program_;
  std::vector<std::uint16_t> seen_ports_;
  int routes_ = 0;
  std::size_t last_tracks_ = 0;
  std::string last_trace_;
};

TEST_F(CanvasRuns, WithoutAnAgentNothingRunsAndAnAgentPutBackRoutesTheNextTime) {
  Route();
  EXPECT_FALSE(canvas_.product_state.Running());
  EXPECT_EQ(canvas_.message.rfind("Not routed: no agent could start (could not start this machine's agent: ", 0), 0u)
      << canvas_.message;
  EXPECT_EQ(canvas_.message.back(), '.');
  EXPECT_TRUE(canvas_.cluster_host.running.load());
  EXPECT_EQ(canvas_.cluster_host.local_agent_count, 0u);
  EXPECT_TRUE(canvas_.select_progress_tab);

  // A step says the same in its own words.
  canvas_.FinishRun(OpenRun("ROUTING_NO_PATH"));
  RunStep(app::RoutingStep::RemovingVias);
  EXPECT_FALSE(canvas_.step_running.load());
  EXPECT_EQ(canvas_.message.rfind("Not run: no agent could start (could not start this machine's agent: ", 0), 0u)
      << canvas_.message;

  PutAgentBack();
  AnswerRoutesWith(Answer(OpenRun("ROUTING_NO_PATH")));
  Route();
  EXPECT_EQ(canvas_.message, "");
  EXPECT_GT(canvas_.cluster_host.local_agent_count, 0u);
  FinishRoute();
  EXPECT_EQ(routes_, 1);
}

TEST_F(CanvasRuns, TheAdoptedRunNamesItsOpenNetsAndAsksForTheDialog) {
  PutAgentBack();
  canvas_.Settings().view.trace_log = true;
  const std::filesystem::path published = folder_ / "amp-trace-2.rtrace.jsonl";
  AnswerRoutesWith(Answer(OpenRun("ROUTING_NO_PATH"), {}, {}, published));
  Route();
  EXPECT_EQ(canvas_.Settings().trace_file, "");  // the copy's alone
  FinishRoute();
  EXPECT_EQ(std::filesystem::path(last_trace_).parent_path(), folder_);
  EXPECT_EQ(canvas_.unrouted_nets, (std::set<std::int32_t>{2, 4}));
  EXPECT_TRUE(canvas_.show_result_dialog);
  EXPECT_EQ(canvas_.last_trace_path, published);
  EXPECT_EQ(canvas_.trace_note, "");

  // A trace the window could not publish: the note says why, no path is kept.
  AnswerRoutesWith(Answer(OpenRun("ROUTING_NO_PATH"), {}, "the trace is taken"));
  canvas_.show_result_dialog = false;
  Route();
  FinishRoute();
  EXPECT_EQ(canvas_.trace_note, "the trace is taken");
  EXPECT_TRUE(canvas_.last_trace_path.empty());
}

// A value no route can take (one an earlier build let into config.yml)
// blocks the route with the command line's words, and the window names
// the setting that holds it.
TEST_F(CanvasRuns, ABlockedRouteNamesTheSettingThatHoldsTheValue) {
  PutAgentBack();
  canvas_.Settings().trace_width_mm = -5;
  AnswerRoutesWith(Answer(canvas_.product_state.Route()));
  Route();
  FinishRoute();
  ASSERT_TRUE(canvas_.product_state.Run().has_value());
  EXPECT_EQ(canvas_.product_state.Run()->blocking_codes,
            std::vector<std::string>{"ROUTING_CONFIG_INVALID: track width -5000000 nm is not above 0; it is the "
                                     "setting Trace width (mm) (trace_width_mm) of the Routing tab"});
}

// The click gives the orchestrator and its agent to a thread of their own
// (they take a second or so to start, which froze the window), whatever
// waits for them: a route, a step, a variants run. The frames go on
// meanwhile, nothing else starts, and what waits begins on the frame that
// finds them started. Steps and variants runs once started them on the
// frame thread.
TEST_F(CanvasRuns, TheOrchestratorARouteWaitsForStartsOffTheFrameThread) {
  PutAgentBack();
  int steps = 0;
  canvas_.seams.step_job = [&](const cluster::AgentJobRoad&, const app::ProductState&, app::RoutingStep step,
                               routing::RoutingControl&, std::string_view) {
    ++steps;
    app::AgentStepResult result;
    result.outcome.emplace();
    result.outcome->step = step;
    result.outcome->note = "removed";
    return result;
  };
  int variants = 0;
  // The variants run holds until the test has seen it running: its thread
  // clears the flag itself when the job returns, which an answer at once
  // could do before the test looks.
  std::atomic<bool> variants_may_end{false};
  canvas_.analysis_seams.variants_job = [&](const cluster::AgentJobRoad&, const app::ProductState&,
                                            routing::RoutingControl&) {
    ++variants;
    (void)Eventually([&] { return variants_may_end.load(); }, std::chrono::seconds(120));
    return app::VariantTable{};
  };
  AnswerRoutesWith(Answer(OpenRun("ROUTING_NO_PATH")));
  struct Case {
    const char* what;
    std::function<void()> start;
    std::function<bool()> running;
    std::function<void()> finish;
    std::function<int()> jobs;
  };
  const Case cases[] = {
      {"a route", [&] { canvas_.Route(); }, [&] { return canvas_.product_state.Running(); },
       [&] { FinishRoute(); }, [&] { return routes_; }},
      {"a step", [&] { canvas_.RunStep(app::RoutingStep::RemovingVias); }, [&] { return canvas_.step_running.load(); },
       [&] { FinishStep(); }, [&] { return steps; }},
      {"a variants run", [&] { canvas_.StartVariants(); }, [&] { return canvas_.variants_running.load(); },
       [&] {
         variants_may_end.store(true);
         canvas_.variants_thread.join();
         EXPECT_FALSE(canvas_.variants_running.load());
       },
       [&] { return variants; }},
  };
  for (const Case& c : cases) {
    // Each starts without an orchestrator, as the first job of a window does.
    (void)canvas_.cluster_host.Stop();
    canvas_.FinishRun(OpenRun("ROUTING_NO_PATH"));  // copper a step may clean up
    std::atomic<bool> reached{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> saw_return{false};
    std::atomic<bool> released{false};
    canvas_.seams.host_settings = [&](cluster::ClusterHostSettings& settings) {
      KeepHostLocal(settings);
      reached.store(true);
      // The start waits until the click has returned and the test lets it
      // go; a start made on the frame thread would wait here for ever, so
      // the wait gives up after a while.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!(returned.load() && released.load()) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      saw_return.store(returned.load());
    };
    const int jobs_before = c.jobs();
    c.start();
    returned.store(true);
    ASSERT_TRUE(Eventually([&] { return reached.load(); }, std::chrono::seconds(60))) << c.what;
    EXPECT_TRUE(canvas_.host_starting.load()) << c.what;
    EXPECT_TRUE(canvas_.Busy()) << c.what;
    EXPECT_FALSE(canvas_.CanRoute()) << c.what;
    EXPECT_FALSE(canvas_.CanRunStep()) << c.what;
    EXPECT_FALSE(canvas_.Hosting()) << c.what;
    canvas_.PollOrchestratorStart();
    EXPECT_FALSE(c.running()) << c.what;
    released.store(true);
    // Between the start's end and the frame that takes it, another click
    // starts nothing: the route's own checks once let it begin there, and
    // the frame then began it a second time.
    ASSERT_TRUE(Eventually([&] { return !canvas_.host_starting.load(); }, std::chrono::seconds(60))) << c.what;
    c.start();
    EXPECT_EQ(c.jobs(), jobs_before) << c.what;
    AwaitOrchestrator();
    EXPECT_TRUE(saw_return.load()) << c.what;
    ASSERT_TRUE(c.running()) << c.what << ": " << canvas_.message;
    EXPECT_GT(canvas_.cluster_host.local_agent_count, 0u) << c.what;
    c.finish();
    EXPECT_EQ(c.jobs(), jobs_before + 1) << c.what;
  }
}

// A finished route is taken whichever of the inspector's tabs is in front:
// it was taken only while the Routing tab was drawn.
TEST_F(CanvasRuns, AFinishedRouteIsTakenWhicheverInspectorTabShows) {
  PutAgentBack();
  AnswerRoutesWith(Answer(OpenRun("ROUTING_NO_PATH")));
  PanelDriver panel(canvas_);
  panel.Click("Inspector::Board");
  Route();
  ASSERT_TRUE(canvas_.product_state.Running());
  canvas_.route_thread.join();
  panel.Frame();
  EXPECT_FALSE(canvas_.product_state.Running());
  EXPECT_TRUE(canvas_.product_state.Run().has_value());
  EXPECT_TRUE(canvas_.show_result_dialog || panel.Shows("Routing finished"));
}

TEST_F(CanvasRuns, WhatEscapesTheRouteThreadIsARunThatDidNotRoute) {
  PutAgentBack();
  struct Case {
    std::function<void()> thrown;
    const char* note;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "AGENT_DID_NOT_ROUTE: boom"},
      {[] { throw 7; }, "AGENT_DID_NOT_ROUTE: an unknown exception escaped the router"},
      {nullptr, "AGENT_DID_NOT_ROUTE: no agent took the job"},
  };
  for (const Case& c : cases) {
    canvas_.seams.route_job = [&c](const cluster::AgentJobRoad&, const app::ProductState&, routing::RoutingControl&) {
      if (c.thrown) c.thrown();
      return Answer(std::nullopt, "no agent took the job");
    };
    Route();
    FinishRoute();
    ASSERT_TRUE(canvas_.product_state.Run().has_value());
    EXPECT_EQ(canvas_.product_state.Run()->blocking_codes, std::vector<std::string>{c.note});
    EXPECT_TRUE(canvas_.show_result_dialog);
    canvas_.show_result_dialog = false;
  }
}

TEST_F(CanvasRuns, EachRouteHasAControlOfItsOwnAndStopCancelsOnlyIts) {
  PutAgentBack();
  std::vector<routing::RoutingControl*> controls;
  canvas_.seams.route_job = [&](const cluster::AgentJobRoad& road, const app::ProductState& state,
                                routing::RoutingControl& control) {
    controls.push_back(&control);
    EXPECT_EQ(state.Settings().control, &control);
    EXPECT_EQ(road.endpoint.host, "127.0.0.1");
    EXPECT_EQ(road.endpoint.port, canvas_.cluster_host.listen_port);
    return Answer(OpenRun("ROUTING_NO_PATH"));
  };
  Route();
  EXPECT_TRUE(canvas_.CanStop());
  canvas_.StopRun();
  EXPECT_FALSE(canvas_.CanStop());
  FinishRoute();
  Route();
  EXPECT_TRUE(canvas_.CanStop());
  EXPECT_FALSE(canvas_.route_control->Cancelled());
  FinishRoute();
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_NE(controls[0], controls[1]);
}

TEST_F(CanvasRuns, StepsRunAsJobsSayTheirNoteAndCannotBeStopped) {
  PutAgentBack();
  canvas_.FinishRun(OpenRun("ROUTING_NO_PATH"));
  std::string thrown;
  canvas_.seams.step_job = [&](const cluster::AgentJobRoad&, const app::ProductState&, app::RoutingStep step,
                               routing::RoutingControl& control, std::string_view record) {
    if (!thrown.empty()) throw std::runtime_error(thrown);
    app::AgentStepResult result;
    result.outcome.emplace();
    result.outcome->step = step;
    result.outcome->note = std::string(control.Snapshot().phase) + " with " + std::string(record);
    return result;
  };
  RunStep(app::RoutingStep::RemovingVias);
  EXPECT_TRUE(canvas_.Busy());
  EXPECT_FALSE(canvas_.CanStop());
  FinishStep();
  EXPECT_EQ(canvas_.message, "Removing vias with ");

  // A record to play is read whole and sent; one that is not there stops
  // it, with a warning in the log beside the message.
  std::optional<app::LogFile> log;
  log.emplace(folder_ / "gui.log", false);
  std::snprintf(canvas_.record_to_play.data(), canvas_.record_to_play.size(), "%s", (folder_ / "gone.txt").c_str());
  RunStep(app::RoutingStep::PlayingRecord);
  EXPECT_FALSE(canvas_.step_running.load());
  EXPECT_EQ(canvas_.message, "The record could not be read: " + (folder_ / "gone.txt").string());
  log.reset();
  const std::string logged = FileText(folder_ / "gui.log");
  EXPECT_NE(logged.find("record not played: it could not be read: " + (folder_ / "gone.txt").string()),
            std::string::npos)
      << logged;
  Write(folder_ / "moves.txt", "move U1 1 2\n");
  std::snprintf(canvas_.record_to_play.data(), canvas_.record_to_play.size(), "%s", (folder_ / "moves.txt").c_str());
  RunStep(app::RoutingStep::PlayingRecord);
  FinishStep();
  EXPECT_EQ(canvas_.message, "Playing a record with move U1 1 2\n");

  thrown = "boom";
  RunStep(app::RoutingStep::Tidying);
  FinishStep();
  EXPECT_EQ(canvas_.message, "the agent did not run the step: boom");
}

TEST_F(CanvasRuns, AReliefComesFirstAndTheRouteRoutesTheRelievedBoard) {
  canvas_.Settings().relax = true;
  // No agent: the relief does not start, and no route waits for it.
  Route();
  EXPECT_FALSE(canvas_.step_running.load());
  EXPECT_FALSE(canvas_.route_after_relief);
  EXPECT_FALSE(canvas_.product_state.Running());

  PutAgentBack();
  Board relieved = canvas_.product_state.BoardData();
  Track track;
  track.start = Point{110'000'000, 102'000'000};
  track.end = Point{130'000'000, 102'000'000};
  track.width = 250'000;
  track.layer = "F.Cu";
  track.net = 1;
  relieved.tracks.push_back(track);
  relieved.RebuildDerivedData();
  int steps = 0;
  canvas_.seams.step_job = [&](const cluster::AgentJobRoad&, const app::ProductState&, app::RoutingStep step,
                               routing::RoutingControl&, std::string_view) {
    ++steps;
    EXPECT_EQ(step, app::RoutingStep::Relieving);
    app::AgentStepResult result;
    result.outcome.emplace();
    result.outcome->step = step;
    result.outcome->copper = relieved;
    result.outcome->note = "relieved";
    return result;
  };
  AnswerRoutesWith(Answer(OpenRun("ROUTING_NO_PATH")));
  Route();
  EXPECT_TRUE(canvas_.step_running.load()) << canvas_.message;
  EXPECT_FALSE(canvas_.product_state.Running());
  FinishStep();
  // The route started by itself, on the board the relief left.
  FinishRoute();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(routes_, 1);
  EXPECT_EQ(last_tracks_, 1u);
}

TEST_F(CanvasRuns, KeepTryingRoutesAgainWithARemedyAndOpensTheDialogWithoutOne) {
  PutAgentBack();
  canvas_.Settings().view.keep_trying = true;
  AnswerRoutesWith(Answer(OpenRun("ROUTING_EXPANSION_BUDGET_EXHAUSTED")));
  const std::int32_t expansions = canvas_.Settings().maximum_expansions;
  Route();
  FinishRoute(true);
  // A remedy: the route is laid on the board and the rest routed again.
  EXPECT_TRUE(canvas_.product_state.Running());
  EXPECT_FALSE(canvas_.show_result_dialog);
  EXPECT_GT(canvas_.Settings().maximum_expansions, expansions);
  ASSERT_EQ(canvas_.escalation_log.size(), 1u);
  EXPECT_EQ(canvas_.escalation_log[0].rfind("Round 1: ", 0), 0u) << canvas_.escalation_log[0];
  FinishRoute();
  // No better than the round before: the series ends with the dialog.
  EXPECT_FALSE(canvas_.product_state.Running());
  EXPECT_TRUE(canvas_.show_result_dialog);
  ASSERT_EQ(canvas_.escalation_log.size(), 2u);
  EXPECT_EQ(canvas_.escalation_log[1].rfind("Stopped: ", 0), 0u) << canvas_.escalation_log[1];
  EXPECT_EQ(routes_, 2);
  // The next Route starts a new series.
  Route();
  EXPECT_TRUE(canvas_.escalation_log.empty());
  canvas_.Settings().view.keep_trying = false;
  FinishRoute();
}

TEST_F(CanvasRuns, TheBestSettingsSayHowManyChangedOrThatTheyAreSet) {
  canvas_.BeginRun();
  canvas_.ApplyBestSettings();
  EXPECT_EQ(canvas_.message, "");
  canvas_.FinishRun(app::ProductRun{});
  canvas_.Settings().maximum_expansions = 17;
  canvas_.ApplyBestSettings();
  EXPECT_EQ(canvas_.message.rfind("Best settings applied: ", 0), 0u) << canvas_.message;
  EXPECT_NE(canvas_.message.find(" changed (see the Log)."), std::string::npos) << canvas_.message;
  canvas_.ApplyBestSettings();
  EXPECT_EQ(canvas_.message, "The best settings are already set.");
}

TEST_F(CanvasRuns, TheSharedServerTakesItsClampedPortAndReplacesThePrivateOne) {
  PutAgentBack();
  ASSERT_EQ(EnsureOrchestrator(), "");
  EXPECT_FALSE(canvas_.Hosting());
  EXPECT_EQ(canvas_.EffectiveClusterServer(), "discover");
  const std::uint16_t private_port = canvas_.cluster_host.listen_port;

  struct Case {
    std::int32_t setting;
    std::uint16_t port;
  };
  for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{70000, 65535}, Case{8888, 8888}}) {
    seen_ports_.clear();
    canvas_.Settings().cluster.host_port = c.setting;
    canvas_.ToggleClusterHost();
    ASSERT_TRUE(canvas_.Hosting()) << canvas_.host_error;
    ASSERT_EQ(seen_ports_.size(), 1u);
    EXPECT_EQ(seen_ports_[0], c.port) << c.setting;
    EXPECT_FALSE(canvas_.cluster_host.settings.private_host);
    EXPECT_EQ(canvas_.EffectiveClusterServer(), "127.0.0.1:" + std::to_string(canvas_.cluster_host.listen_port));
    // The shared server serves the window's own runs as well.
    ASSERT_EQ(EnsureOrchestrator(), "");
    EXPECT_TRUE(canvas_.Hosting());
    canvas_.ToggleClusterHost();
    EXPECT_FALSE(canvas_.Hosting());
    EXPECT_FALSE(canvas_.cluster_host.running.load());
  }
  EXPECT_NE(private_port, 0);

  // While a run uses this machine's server it is neither started nor stopped.
  canvas_.BeginRun();
  canvas_.ToggleClusterHost();
  EXPECT_FALSE(canvas_.Hosting());
  EXPECT_EQ(canvas_.message, "Stop the run first; it uses this machine's server.");
  canvas_.FinishRun(app::ProductRun{});
}

TEST_F(CanvasRuns, AFailedSharedStartLeavesNoServerAndShowsTheClusterTab) {
  Write(folder_ / "server", "not a folder\n");
  canvas_.ToggleClusterHost();
  EXPECT_FALSE(canvas_.Hosting());
  EXPECT_FALSE(canvas_.cluster_host.running.load());
  EXPECT_FALSE(canvas_.host_error.empty());
  EXPECT_TRUE(canvas_.select_cluster_tab);
  canvas_.StopClusterHost();
  EXPECT_TRUE(canvas_.host_error.empty());
}

}  // namespace
}  // namespace router::gui
