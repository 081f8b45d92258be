// The step-wise routing session: a small state machine around routing the
// selected nets, re-run from the untouched board under a growing budget.

#include "routing/tree/maze_session.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "routing/tree/maze_tree_result.h"

namespace router::routing {

namespace {

constexpr const char* kBudgetExhausted = "ROUTING_EXPANSION_BUDGET_EXHAUSTED";

// Every issue says only that the budget ran out (or there is none), so a
// larger budget may still route the rest.
bool OnlyBudgetIssues(const MazeRouteResult& result) {
  // True for an empty issue list as well, so a result that is not complete yet names no issue is
  // also tried again while the budget can grow.
  return std::all_of(result.issues.begin(), result.issues.end(),
                     [](const RoutingIssue& issue) { return issue.code == kBudgetExhausted; });
}

// budget + step, capped at the configured maximum without wrapping round.
std::uint64_t RaisedBudget(std::uint64_t budget, std::uint64_t step, std::uint64_t maximum) {
  // Checked first because the unsigned maximum - budget below would wrap round. With a maximum of
  // 1000 and a step of 200, a budget of 300 becomes 500, and 900 becomes 1000, since 200 is not
  // below the 100 left.
  if (budget >= maximum) return maximum;
  return step >= maximum - budget ? maximum : budget + step;
}

}  // namespace

MazeRoutingSession::MazeRoutingSession(Board board, RoutingScope scope, const RoutingConfig& config,
                                       std::uint64_t step, RoutingObserver* observer)
    : board_(std::move(board)), scope_(std::move(scope)), config_(config), step_(step), observer_(observer) {
  result_.status = RouteRunStatus::Blocked;
  // Emits the first event, so an observer may be called before the constructor returns; the
  // members are all initialised by then.
  Reset();
}

void MazeRoutingSession::Emit(RoutingEventKind kind) {
  // Copies budget and result as they stand now, so callers update both before they emit.
  const RoutingEvent event{sequence_, kind, budget_, result_.expansions, result_.routed_connections};
  ++sequence_;
  // A full log also silences the observer, while the sequence number has already moved on.
  if (events_.size() >= config_.maximum_events) {
    truncated_ = true;
    return;
  }
  events_.push_back(event);
  if (observer_ != nullptr) observer_->OnEvent(events_.back(), *this);
}

void MazeRoutingSession::Advance(bool step_mode) {
  if (step_ == 0) {
    result_.issues = {{"ROUTING_CONTROL_STEP_INVALID", ""}};
    status_ = MazeSessionStatus::Failed;
    Emit(RoutingEventKind::Failed);
    return;
  }
  budget_ = RaisedBudget(budget_, step_, config_.maximum_expansions);

  // Read before the new result replaces the old one; Progressed compares the two runs' totals.
  const std::uint64_t routed_before = result_.routed_connections;
  RoutingConfig budgeted = config_;
  budgeted.maximum_expansions = budget_;
  result_ = RouteSelectedNets(board_, scope_, budgeted);

  Emit(RoutingEventKind::Advanced);
  if (result_.routed_connections > routed_before) Emit(RoutingEventKind::Progressed);
  if (step_mode) Emit(RoutingEventKind::Stepped);

  if (result_.status == RouteRunStatus::Complete) {
    status_ = MazeSessionStatus::Finished;
    Emit(RoutingEventKind::Finished);
    return;
  }
  // Leaves the status Running or Paused, so the next advance tries a larger budget. With a maximum
  // of 1000 and a step of 400 the budgets are 400, 800 and 1000, and the third run ends the
  // session even if the budget ran out again.
  if (OnlyBudgetIssues(result_) && budget_ < config_.maximum_expansions) return;
  if (result_.status == RouteRunStatus::Blocked) {
    status_ = MazeSessionStatus::Failed;
    Emit(RoutingEventKind::Failed);
    return;
  }
  status_ = MazeSessionStatus::Finished;
  Emit(RoutingEventKind::Finished);
}

void MazeRoutingSession::Start() {
  if (status_ == MazeSessionStatus::Idle) {
    status_ = MazeSessionStatus::Running;
    Emit(RoutingEventKind::Started);
  } else if (status_ == MazeSessionStatus::Paused) {
    status_ = MazeSessionStatus::Running;
    Emit(RoutingEventKind::Resumed);
  }
}

void MazeRoutingSession::Pause() {
  if (status_ != MazeSessionStatus::Running) return;
  status_ = MazeSessionStatus::Paused;
  Emit(RoutingEventKind::Paused);
}

void MazeRoutingSession::Resume() {
  if (status_ != MazeSessionStatus::Paused) return;
  status_ = MazeSessionStatus::Running;
  Emit(RoutingEventKind::Resumed);
}

// Keeps the result and budget. A stopped session can then leave this status through Cancel or
// Reset, as Start, Resume, Tick and Step ignore it.
void MazeRoutingSession::Stop() {
  if (status_ != MazeSessionStatus::Idle && status_ != MazeSessionStatus::Running &&
      status_ != MazeSessionStatus::Paused) {
    return;
  }
  status_ = MazeSessionStatus::Stopped;
  Emit(RoutingEventKind::Stopped);
}

void MazeRoutingSession::Cancel() {
  // A session that already ended or was cancelled keeps its result and
  // log as they are: a second cancel has nothing left to stop.
  if (status_ == MazeSessionStatus::Finished || status_ == MazeSessionStatus::Failed ||
      status_ == MazeSessionStatus::Cancelled) {
    return;
  }
  // The expansion and connection counts stay, so the Cancelled event still reports them.
  result_.preview.segments.clear();
  result_.preview.arcs.clear();
  result_.preview.vias.clear();
  result_.status = RouteRunStatus::Cancelled;
  status_ = MazeSessionStatus::Cancelled;
  Emit(RoutingEventKind::Cancelled);
}

void MazeRoutingSession::Reset() {
  budget_ = 0;
  result_ = MazeRouteResult{};
  result_.status = RouteRunStatus::Blocked;
  result_.seed = config_.seed;
  // Cleared before the event below, which sets it again when the kept log is already full.
  truncated_ = false;
  status_ = MazeSessionStatus::Idle;
  Emit(RoutingEventKind::Reset);
}

void MazeRoutingSession::Tick() {
  if (status_ != MazeSessionStatus::Running) return;
  Advance(false);
}

void MazeRoutingSession::Step() {
  if (status_ != MazeSessionStatus::Idle && status_ != MazeSessionStatus::Paused) return;
  // Set before the advance, which may end the session; setting it afterwards would overwrite
  // Finished or Failed.
  status_ = MazeSessionStatus::Paused;
  Advance(true);
}

}  // namespace router::routing
