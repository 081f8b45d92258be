// "Route all nets" from the command to the adopted copper: the choice
// between a relief step first, a distributed route and a route on this
// machine's agent; the route thread that sends the open board to the agent
// as a product job and waits for the run; the poll that adopts the run and
// decides what follows (a dead-end step, a keep-trying round or the result
// dialog); and the best settings.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "app/records/copy_connections.h"
#include "app/records/log_file.h"
#include "core/run_guarded.h"
#include "geometry/broad_phase.h"
#include "gui/blocked_run.h"
#include "gui/board_canvas.h"
#include "gui/run_facts.h"
#include "pipeline/rule_sources.h"
#include "rules/rule_tuning.h"

namespace router::gui {

namespace {

std::int64_t NowSecondsSinceEpoch() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void BoardCanvas::Route() {
  if (!HasBoard() || HostStartPending() || product_state.Running() || cluster_route_running.load() || step_running.load()) {
    return;
  }
  escalation = app::EscalationState{};
  escalation_log.clear();
  if (Settings().relax) {
    const bool skip = std::exchange(skip_relief_once, false);
    if (!skip && CanPlace(app::RoutingStep::Relieving)) {
      route_after_relief = true;
      RunStep(app::RoutingStep::Relieving);
      // A relief that did not start has no outcome to route after; one
      // whose orchestrator is still starting says so when it knows.
      if (!step_running.load() && !HostStartPending()) route_after_relief = false;
      return;
    }
  }
  if (Settings().cluster.enabled) {
    StartClusterRoute();
    return;
  }
  StartRoute();
}

void BoardCanvas::StartRoute() {
  select_progress_tab = true;
  if (!HasBoard() || product_state.Running() || HostStartPending()) return;
  // An orchestrator that must start first starts on a thread of its own:
  // the agent takes a second or so to come, and the frames go on.
  WithOrchestrator([this](const std::string& no_agent) {
    if (!no_agent.empty()) {
      NoAgentForTheRoute(no_agent);
      return;
    }
    // Nothing else started or opened meanwhile: the window was busy.
    BeginRouteOnAgent();
  });
}

void BoardCanvas::BeginRouteOnAgent() {
  if (route_thread.joinable()) route_thread.join();

  route_control = std::make_shared<routing::RoutingControl>();
  message.clear();
  progress_signature.clear();
  progress_changed_at = std::chrono::steady_clock::now();
  activity_log.clear();
  net_states_seen.clear();
  attempts_logged = 0;
  last_phase.clear();
  progress_joined = 0;
  progress_stage.clear();
  progress_stage_since = progress_changed_at;
  live_copper = routing::RoutingPreview{};
  live_copper_revision = 0;
  live_copper_length_revision = 0;
  live_copper_length_nm = 0;

  if (Settings().broad_phase == "off") {
    broad_phase.reset();
  } else if (!broad_phase) {
    broad_phase = compute::MakeCpuBroadPhase(0);
  }
  last_trace_path.clear();
  trace_note.clear();
  if (Settings().view.trace_log) last_trace_path = RouteTracePath(Path(), NowSecondsSinceEpoch());
  std::shared_ptr<const rules::Registry> registry;
  if (product_state.Source() == app::BoardSource::Kicad) {
    pipeline::RuleAttribution attribution;
    registry = std::make_shared<const rules::Registry>(product_state.RuleRegistry(attribution));
  }

  BeginRun();
  app::LogInfo("route started on " + Path().filename().string() +
               ", on this machine's agent: " + cluster_host.LocalAgentsNote());

  // The run-time members go with the copy only: they are never written to
  // the settings file, and the canvas's own settings hold no pointer into a
  // finished run.
  app::ProductState state = product_state;
  app::ProductSettings& run_settings = state.Settings();
  run_settings.control = route_control.get();
  run_settings.broad_phase_backend = broad_phase.get();
  run_settings.trace_sink = nullptr;
  run_settings.trace_file = last_trace_path.string();
  if (!last_trace_path.empty()) {
    run_settings.trace_level = static_cast<std::uint32_t>(std::max(Settings().view.trace_level, 0));
  }
  run_settings.rule_registry = std::move(registry);

  ++run_starts;
  route_thread = std::thread([this, control = route_control, state = std::move(state), road = JobRoad(),
                              start = seams.route_thread_start, job = seams.route_job]() {
    app::AgentRouteResult outcome;
    const GuardedOutcome guarded = RunGuarded([&] {
      if (start) start(*control);
      outcome = job ? job(road, state, *control) : cluster::RunProductRoute(road, state, *control);
    });
    if (guarded.failed) {
      outcome = app::AgentRouteResult{};
      outcome.error = guarded.message;
    }
    std::shared_ptr<app::ProductRun> run;
    if (outcome.run) {
      run = std::make_shared<app::ProductRun>(std::move(*outcome.run));
    } else {
      app::LogWarning("the agent did not route: " + outcome.error);
      run = std::make_shared<app::ProductRun>();
      run->blocking_codes.push_back("AGENT_DID_NOT_ROUTE: " + outcome.error);
    }
    // The copy is judged here, where its cost keeps no frame waiting.
    std::optional<CopyFacts> copy;
    const GuardedOutcome judged = RunGuarded([&] { copy = JudgeRunCopy(state.BoardData(), *run); });
    if (judged.failed) app::LogWarning("the routed copy could not be judged: " + judged.message);
    const std::lock_guard<std::mutex> lock(route_mutex);
    pending_trace_note = std::move(outcome.trace_note);
    pending_trace_path = std::move(outcome.trace_published);
    route_copy = std::move(copy);
    route_result = std::move(run);
  });
}

void BoardCanvas::NoAgentForTheRoute(const std::string& reason) {
  message = "Not routed: no agent could start (" + reason + ").";
  app::LogWarning("not routed: no agent could start: " + reason);
}

void BoardCanvas::PollRoute() {
  if (!product_state.Running()) return;
  std::shared_ptr<app::ProductRun> run;
  std::optional<CopyFacts> copy;
  {
    const std::lock_guard<std::mutex> lock(route_mutex);
    run = std::move(route_result);
    route_result.reset();
    copy = std::move(route_copy);
    route_copy.reset();
  }
  if (!run) return;
  if (route_thread.joinable()) route_thread.join();
  // The codes in the command line's words, a bad value with its setting.
  run->blocking_codes = BlockedRunLines(product_state, *run);
  // A run the thread could not judge is judged here rather than shown by
  // the grid stage's counts.
  FinishRun(std::move(*run), std::move(copy));
  shown_attempt.reset();
  attempt_copper = routing::RoutePreview{};
  attempt_copper_key.reset();

  if (run_copy) {
    const RunCounts& counts = run_copy->counts;
    app::LogInfo("route finished: " + std::to_string(counts.routed) + " of " +
                 std::to_string(counts.routed + counts.unrouted) + " connections routed");
  } else {
    app::LogInfo("route finished: no route");
  }
  std::filesystem::path published;
  {
    const std::lock_guard<std::mutex> lock(route_mutex);
    trace_note = std::move(pending_trace_note);
    pending_trace_note.clear();
    published = std::move(pending_trace_path);
    pending_trace_path.clear();
  }
  if (!trace_note.empty()) {
    last_trace_path.clear();
  } else if (!published.empty()) {
    last_trace_path = std::move(published);
  }

  const bool keep_trying = Settings().view.keep_trying;
  if (Settings().place_at_dead_end && !keep_trying && run_copy && run_copy->counts.unrouted > 0 &&
      CanPlace(app::RoutingStep::TryingDeadEndMoves)) {
    RunStep(app::RoutingStep::TryingDeadEndMoves);
  }
  if (!keep_trying || !EscalateAndRouteAgain()) show_result_dialog = true;
}

bool BoardCanvas::EscalateAndRouteAgain() {
  const std::optional<app::ProductRun>& run = product_state.Run();
  if (!run) return false;
  pipeline::RuleAttribution attribution;
  const rules::RemedySizes sizes = rules::DeriveRemedySizes(product_state.RuleRegistry(attribution));
  // The copy's count, judged on the route's thread; laying the copy again
  // here would hold up the frame.
  const std::uint64_t copy_open =
      run_copy ? run_copy->counts.unrouted : app::CountRunCopy(product_state.BoardData(), *run).open;
  const app::EscalationRound round = app::NextEscalation(
      *run, copy_open, escalation, static_cast<std::uint64_t>(std::max<std::int64_t>(sizes.rounds_limit, 0)));
  if (!round.message.empty()) escalation_log.push_back(round.message);
  if (!round.remedy) return false;
  app::ApplyRemedyToSettings(Settings(), *round.remedy, sizes);
  (void)product_state.KeepRoute();
  board_revision = NextBoardRevision();
  StartRoute();
  return true;
}

void BoardCanvas::ApplyBestSettings() {
  if (Busy()) return;
  const std::vector<std::string> lines = product_state.ApplyBestSettings();
  if (lines.empty()) {
    message = "The best settings are already set.";
    app::LogInfo("best settings: already set");
    return;
  }
  const std::string count = std::to_string(lines.size());
  message = "Best settings applied: " + count + " changed (see the Log).";
  app::LogInfo("best settings applied, " + count + " changed:");
  for (const std::string& line : lines) app::LogInfo("  " + line);
}

}  // namespace router::gui
