// The single steps on the open KiCad board: four clean-ups of the routed
// copper and three placement steps. Like a route, a step runs on this
// machine's agent as a product job on the step thread; the poll takes the
// outcome back on the frame thread, says it, applies it and, after a relief
// that a route asked for, starts that route.

#include <string>
#include <utility>

#include "app/records/log_file.h"
#include "core/platform.h"
#include "core/run_guarded.h"
#include "gui/board_canvas.h"

namespace router::gui {

namespace {

// A placement record is a text of move lines; anything this large is none.
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{64} << 20;

bool IsPlacementStep(app::RoutingStep step) {
  return step == app::RoutingStep::Relieving || step == app::RoutingStep::PlayingRecord ||
         step == app::RoutingStep::TryingDeadEndMoves;
}

}  // namespace

void BoardCanvas::RunStep(app::RoutingStep step) {
  if (IsPlacementStep(step) ? !CanPlace(step) : !CanRunStep()) return;
  std::string record;
  if (step == app::RoutingStep::PlayingRecord) {
    const std::string path(record_to_play.data());
    platform::ReadResult read = platform::ReadRegularFileUpTo(path, kMaxRecordBytes);
    if (path.empty() || !read.Read()) {
      message = "The record could not be read: " + path;
      app::LogWarning("record not played: it could not be read: " + path +
                      (read.reason.empty() ? std::string() : ": " + read.reason));
      return;
    }
    record = std::move(read.bytes);
  }
  // The orchestrator is made sure of before the step counts as running: a
  // running step would keep it from starting an orchestrator without an
  // agent again.
  WithOrchestrator([this, step, record = std::move(record)](const std::string& no_agent) mutable {
    if (!no_agent.empty()) {
      message = "Not run: no agent could start (" + no_agent + ").";
      app::LogWarning("step not run: no agent could start: " + no_agent);
      // A relief that did not start has no outcome to route after.
      route_after_relief = false;
      return;
    }
    BeginStep(step, std::move(record));
  });
}

void BoardCanvas::BeginStep(app::RoutingStep step, std::string record) {
  if (step_thread.joinable()) step_thread.join();
  message.clear();
  step_control = std::make_shared<routing::RoutingControl>();
  step_control->SetPhase(std::string(app::kDoing[static_cast<std::size_t>(step)]));
  (void)step_running.exchange(true);

  ++run_starts;
  step_thread = std::thread([this, step, control = step_control, state = product_state, road = JobRoad(),
                             record = std::move(record), job = seams.step_job]() {
    app::AgentStepResult outcome;
    const GuardedOutcome guarded = RunGuarded([&] {
      outcome =
          job ? job(road, state, step, *control, record) : cluster::RunProductStep(road, state, step, *control, record);
    });
    if (guarded.failed) {
      outcome = app::AgentStepResult{};
      outcome.error = guarded.message;
    }
    if (!outcome.outcome) {
      app::StepOutcome refused;
      refused.step = step;
      refused.note = "the agent did not run the step: " + outcome.error;
      outcome.outcome = std::move(refused);
    }
    const std::lock_guard<std::mutex> lock(step_mutex);
    step_result = std::move(outcome.outcome);
  });
}

void BoardCanvas::PollStep() {
  if (!step_running.load()) return;
  std::optional<app::StepOutcome> outcome;
  {
    const std::lock_guard<std::mutex> lock(step_mutex);
    outcome = std::move(step_result);
    step_result.reset();
  }
  if (!outcome) return;
  if (step_thread.joinable()) step_thread.join();
  (void)step_running.exchange(false);

  message = outcome->note;
  app::LogInfo("step: " + outcome->note);
  for (const std::string& line : outcome->report) app::LogInfo("  " + line);

  // A relief's board is laid first, so the route that follows it routes
  // the relieved board, and no board is swapped under a running route.
  const bool changes_board = !outcome->record_lines.empty() || outcome->copper.has_value();
  if (changes_board) {
    (void)ApplyStep(std::move(*outcome));
    unrouted_nets.clear();
  }
  if (route_after_relief) {
    route_after_relief = false;
    skip_relief_once = true;
    Route();
  }
}

}  // namespace router::gui
