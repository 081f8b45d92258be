#pragma once

// A step-wise routing session for interactive use: it routes the nets of one
// scope again and again under an expansion budget that grows by a fixed step
// per advance, so a caller can watch the copper grow, pause, step, stop or
// cancel. Every change is recorded as an event in a bounded log and shown to
// an optional observer. A session is driven from one thread; the observer is
// called on that thread.

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"

namespace router::routing {

enum class MazeSessionStatus : std::uint32_t {
  Idle = 0,
  Running = 1,
  Paused = 2,
  Stopped = 3,
  Finished = 4,
  Failed = 5,
  Cancelled = 6,
};

enum class RoutingEventKind : std::uint32_t {
  Started = 0,
  Paused = 1,
  Stepped = 2,
  Resumed = 3,
  Advanced = 4,
  Progressed = 5,
  Stopped = 6,
  Reset = 7,
  Finished = 8,
  Failed = 9,
  Cancelled = 10,
};

struct RoutingEvent {
  std::uint64_t sequence = 0;  // events the session emitted before this one, logged or not
  RoutingEventKind kind = RoutingEventKind::Reset;
  std::uint64_t budget = 0;      // the session's expansion budget at emission
  std::uint64_t expansions = 0;  // of the session's current result
  std::uint64_t routed = 0;      // the current result's routed connections

  friend bool operator==(const RoutingEvent&, const RoutingEvent&) = default;
};

class MazeRoutingSession;

// Shown every event that enters the log, right after it is appended.
class RoutingObserver {
 public:
  virtual ~RoutingObserver() = default;
  virtual void OnEvent(const RoutingEvent& event, const MazeRoutingSession& session) = 0;
};

class MazeRoutingSession {
 public:
  // `step` is the number of expansions each advance adds to the budget; a
  // zero step makes every advance fail with "ROUTING_CONTROL_STEP_INVALID".
  // The observer is borrowed and may be null. The session starts idle with
  // one logged event, reset.
  MazeRoutingSession(Board board, RoutingScope scope, const RoutingConfig& config, std::uint64_t step,
                     RoutingObserver* observer);

  // idle -> running (started); paused -> running (resumed).
  void Start();
  // running -> paused.
  void Pause();
  // paused -> running.
  void Resume();
  // idle, running or paused -> stopped.
  void Stop();
  // idle, running, paused or stopped -> cancelled; the result loses its
  // copper and reads cancelled.
  void Cancel();
  // From any status -> idle with budget 0 and an empty result; the event log
  // and the event count are kept.
  void Reset();
  // While running: one advance.
  void Tick();
  // From idle or paused: paused, then one advance that also emits stepped.
  void Step();

  [[nodiscard]] const RoutingStackup& Stackup() const { return config_.stackup; }
  [[nodiscard]] MazeSessionStatus Status() const { return status_; }
  [[nodiscard]] const MazeRouteResult& Result() const { return result_; }
  [[nodiscard]] const std::vector<RoutingEvent>& Events() const { return events_; }
  [[nodiscard]] bool EventsTruncated() const { return truncated_; }
  [[nodiscard]] std::uint64_t Budget() const { return budget_; }
  // Every event ever emitted, including those the full log dropped.
  [[nodiscard]] std::uint64_t EventCount() const { return sequence_; }

 private:
  void Emit(RoutingEventKind kind);
  void Advance(bool step_mode);

  Board board_;
  RoutingScope scope_;
  RoutingConfig config_;
  std::uint64_t step_ = 0;
  RoutingObserver* observer_ = nullptr;
  MazeSessionStatus status_ = MazeSessionStatus::Idle;
  MazeRouteResult result_;
  std::vector<RoutingEvent> events_;
  std::uint64_t budget_ = 0;
  std::uint64_t sequence_ = 0;
  bool truncated_ = false;
};

}  // namespace router::routing
