// The canvas's construction and shut-down, the queries that enable the
// menu and the toolbar, the small commands, and the changes of the open
// board that raise its revision.

#include "gui/board_canvas.h"

#include <system_error>
#include <utility>

#include "app/records/log_file.h"
#include "core/run_guarded.h"
#include "geometry/broad_phase.h"

namespace router::gui {

namespace {

// A thread that has finished but was not joined is still joinable, and destroying it in that state
// would end the program; joining one never started would throw.
void JoinIfRunning(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

}  // namespace

// One counter serves the whole process, so two canvases never share a revision. The first call
// gives 1. Relaxed order is enough because only the number's uniqueness matters, not the order of
// other memory.
std::uint64_t NextBoardRevision() {
  static std::atomic<std::uint64_t> revision{0};
  return revision.fetch_add(1, std::memory_order_relaxed) + 1;
}

BoardCanvas::BoardCanvas() = default;

BoardCanvas::~BoardCanvas() { Shutdown(); }

// Can run twice, once by an explicit call and again from the destructor: joined threads are no
// longer joinable and the folder's path is cleared. Cancellation is asked for before the matching
// join, which would otherwise wait for the full work; the step, density, blocker and verb threads
// get no such request here and are waited for. The threads must end before the members they use
// are destroyed.
void BoardCanvas::Shutdown() {
  if (shutdown_seam) shutdown_seam();
  route_control->Cancel();
  JoinIfRunning(host_start_thread);
  JoinIfRunning(route_thread);
  JoinIfRunning(step_thread);
  JoinIfRunning(density_thread);
  JoinIfRunning(blocker_thread);
  if (variants_thread.joinable()) {
    variants_control.Cancel();
    variants_thread.join();
  }
  JoinIfRunning(verb_thread);
  (void)cluster_route_cancel.exchange(true);
  JoinIfRunning(cluster_route_thread);
  (void)watch_stop.exchange(true);
  JoinIfRunning(watch_thread);
  // xdg-open hands the folder to the file manager and ends; its thread
  // holds nothing the exit needs.
  JoinIfRunning(folder_open_thread);
  (void)cluster_host.Stop();
  {
    const std::lock_guard<std::mutex> lock(route_mutex);
    route_result.reset();
  }
  if (!tools_folder.empty()) {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(tools_folder, ignored);
    tools_folder.clear();
  }
}

bool BoardCanvas::HasBoard() const { return product_state.HasBoard(); }

// A verb counts too: the board it writes is laid on the canvas when it
// ends, over whatever a run started meanwhile would have left there.
// The orchestrator a route waits for counts from the click until its start
// is taken, when the route itself begins.
bool BoardCanvas::Busy() const {
  return HostStartPending() || product_state.Running() ||
         cluster_route_running.load() || step_running.load() || verb_running.load();
}

// The watch thread stays joinable after its work is done, so it counts only until watch_ended is
// set.
bool BoardCanvas::FiguresMove() const {
  return Busy() || variants_running.load() || density_measuring.load() || blocker_running.load() ||
         folder_open_running.load() || (watch_thread.joinable() && !watch_ended.load());
}

bool BoardCanvas::CanRoute() const { return HasBoard() && !Busy(); }

bool BoardCanvas::CanRunStep() const {
  return product_state.Source() == app::BoardSource::Kicad && !Busy() && product_state.HasRouterCopper();
}

// Dead-end moves need a run to work from; the other steps need only an idle KiCad board.
bool BoardCanvas::CanPlace(app::RoutingStep step) const {
  if (product_state.Source() != app::BoardSource::Kicad || !HasBoard() || Busy()) return false;
  return step != app::RoutingStep::TryingDeadEndMoves || product_state.Run().has_value();
}

// False again once the stop has been asked for, though the run may take a while to end.
bool BoardCanvas::CanStop() const {
  if (cluster_route_running.load() && !cluster_route_cancel.load()) return true;
  return product_state.Running() && !route_control->Cancelled();
}

bool BoardCanvas::CanKeep() const {
  const std::optional<app::ProductRun>& run = product_state.Run();
  return run.has_value() && run->Copper() != nullptr && !Busy();
}

// A run alone is enough, even when the board itself holds no copper.
bool BoardCanvas::CanClear() const {
  if (!HasBoard() || Busy()) return false;
  const Board& board = product_state.BoardData();
  return !board.tracks.empty() || !board.track_arcs.empty() || !board.vias.empty() || product_state.Run().has_value();
}

// A local run does not block the switch, unlike Busy; only a cluster route under way does.
bool BoardCanvas::CanDistribute() const {
  return HasBoard() && product_state.Source() == app::BoardSource::Kicad && !cluster_route_running.load();
}

bool BoardCanvas::Distributed() const { return Settings().cluster.enabled; }

void BoardCanvas::StopRun() {
  if (cluster_route_running.load()) cluster_route_cancel.store(true);
  if (product_state.Running()) route_control->Cancel();
}

// Repeats the test of CanDistribute, so a call that did not ask first changes nothing.
void BoardCanvas::ToggleDistributed() {
  if (product_state.Source() != app::BoardSource::Kicad || !HasBoard() || cluster_route_running.load()) return;
  Settings().cluster.enabled = !Settings().cluster.enabled;
}

void BoardCanvas::ShowProgress() { select_progress_tab = true; }

void BoardCanvas::RequestFit() { fit_requested = true; }

void BoardCanvas::RequestOpen() { open_requested = true; }

// Reads and clears in one step, so a request is answered once.
bool BoardCanvas::TakeOpenRequest() { return std::exchange(open_requested, false); }

void BoardCanvas::FocusOn(const Bounds& bounds) {
  focus_bounds = bounds;
  focus_pending = true;
  select_board_tab = true;
}

app::ProductSettings& BoardCanvas::Settings() { return product_state.Settings(); }
const app::ProductSettings& BoardCanvas::Settings() const { return product_state.Settings(); }
const std::filesystem::path& BoardCanvas::Path() const { return product_state.Path(); }
const std::string& BoardCanvas::Error() const { return product_state.Error(); }

void BoardCanvas::SetClusterHostPaths(std::filesystem::path server, std::filesystem::path program) {
  server_folder = std::move(server);
  program_folder = std::move(program);
}

void BoardCanvas::SetLogFolder(std::filesystem::path folder) { log_folder = std::move(folder); }

// The new revision makes results keyed on the old one stale: blockers kept under "7:120:4" no
// longer match once the board is at 8.
void BoardCanvas::BeginRun() {
  product_state.BeginRun();
  board_revision = NextBoardRevision();
}

void BoardCanvas::FinishRun(app::ProductRun run, std::optional<CopyFacts> copy) {
  if (copy) {
    run_copy = std::move(copy);
  } else {
    // Cleared first, so that a judgement that throws leaves no facts of the previous run behind.
    // The run is still taken, with an empty set of open nets.
    run_copy.reset();
    const GuardedOutcome judged = RunGuarded([&] { run_copy = JudgeRunCopy(product_state.BoardData(), run); });
    if (judged.failed) app::LogWarning("the routed copy could not be judged: " + judged.message);
  }
  unrouted_nets = run_copy ? run_copy->open_nets : std::set<std::int32_t>{};
  // Moves the run away, so the judgement above, which reads it, has to come first.
  product_state.FinishRun(std::move(run));
  board_revision = NextBoardRevision();
}

bool BoardCanvas::AdoptCopper(const std::string& copper) {
  const bool adopted = product_state.AdoptCopper(copper);
  // Copper that was not adopted keeps the revision, and with it the analyses already made.
  if (adopted) board_revision = NextBoardRevision();
  return adopted;
}

bool BoardCanvas::ApplyStep(app::StepOutcome outcome) {
  const bool applied = product_state.ApplyStep(std::move(outcome));
  // Raised whether or not the step was applied, so keyed analyses are made again in both cases.
  board_revision = NextBoardRevision();
  return applied;
}

app::SessionResult BoardCanvas::ResumeFromSession(std::int64_t state_id) {
  app::SessionResult result = product_state.ResumeFromSession(state_id);
  board_revision = NextBoardRevision();
  return result;
}

}  // namespace router::gui
