#pragma once

// The run control shared between one routing thread and the threads that
// watch it. The routing thread publishes its stage, counts, tallies, attempts,
// net activity and the copper routed so far, and polls the cancel flag;
// observers take consistent snapshots and may request cancellation.
//
// Locking: one mutex guards the progress, the published copper and the
// attempt boards. The cancel flag and the two revision counters are atomics
// read without the lock, because they are polled in the innermost routing
// loops and in every drawn frame. The revisions change only while the lock is
// held, so a snapshot taken after reading a revision is at least as new as it.
// No operation holds the mutex while calling out or while freeing replaced
// state, so no lock order arises.
//
// Stages take a possibly null `RoutingControl*` and publish only through the
// free functions at the end of this file, which do nothing for a null control.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "routing/model/routing_model.h"

namespace router::routing {

// The stage a run reports. Distinct from the trace and router-catalogue stage
// enumerations; there are no conversions between them.
enum class RoutingStage : std::int32_t {
  Preparing = 0,
  ComparingNetOrders = 1,
  Routing = 2,
  CleaningUp = 3,
  Validating = 4,
  Curving = 5,
  Writing = 6,
  Finished = 7,
};

// The unit of the grid router's count: the connections it has tried of
// those it set out to route.
inline constexpr char kConnectionsAttempted[] = "connections attempted";

// The progress text of a stage; "working" for a value outside the enumeration.
[[nodiscard]] std::string_view RoutingStageName(RoutingStage stage);

enum class NetActivityState : std::uint8_t {
  Waiting = 0,
  Routing = 1,
  Routed = 2,
  Failed = 3,
};

struct NetActivity {
  std::int32_t net_id = 0;
  NetActivityState state = NetActivityState::Waiting;
  std::uint32_t connections = 0;
  std::uint32_t routed = 0;
  std::uint32_t failed = 0;
  std::int64_t started = 0;   // steady-clock ns when first seen routing or finishing; 0 = not yet
  std::int64_t finished = 0;  // steady-clock ns of the latest finish; 0 = not yet

  friend bool operator==(const NetActivity&, const NetActivity&) = default;
};

struct RoutingProgress {
  // One attempt of a run that tries several net orders or variants.
  struct Attempt {
    std::uint64_t ordinal = 0;
    std::uint64_t unrouted = 0;  // connections left unrouted
    std::uint64_t vias = 0;
    std::uint64_t copper_nm = 0;
    bool best = false;  // best so far

    friend bool operator==(const Attempt&, const Attempt&) = default;
  };

  RoutingStage stage = RoutingStage::Preparing;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;  // 0 = unknown
  std::string detail;
  std::string phase;
  // The stage of the combined route that is running ("grid", "via
  // reduction"); empty outside one. Its phases come and go within it.
  std::string route_stage;
  // The board's connections the route has joined so far of those it set out
  // to join; `connections_wanted` 0 = not counted yet.
  std::uint64_t connections_joined = 0;
  std::uint64_t connections_wanted = 0;
  std::uint64_t connections_routed = 0;
  std::uint64_t connections_failed = 0;
  std::uint64_t nets_routed = 0;
  std::uint64_t nets_finished = 0;
  std::uint64_t vias = 0;
  std::uint64_t copper_nm = 0;
  std::vector<Attempt> attempts;  // in publication order
  std::uint64_t attempts_without_gain = 0;
  // What `completed` and `total` count; empty when they count steps the
  // stage does not name. Each count is published with its own unit, and a
  // stage of the combined route starts without one.
  std::string unit = kConnectionsAttempted;
  std::vector<NetActivity> nets;               // in the order nets were first published

  // min(completed, total) * 1000 / total, truncated; 0 while the total is unknown.
  [[nodiscard]] std::uint64_t PerMille() const;
  [[nodiscard]] bool Determinate() const { return total != 0; }
};

// Live copper: what the canvas draws while a run is going. It carries no arcs
// and is a display preview only; it is never adopted as a routing result
// (results travel as `RoutePreview`, which has arcs).
struct RoutingPreview {
  std::vector<RouteSegment> segments;
  std::vector<RouteVia> vias;
};

class RoutingControl {
 public:
  RoutingControl() = default;
  // A control for one part of a run: cancelled on its own, or whenever
  // `parent` (which must outlive it; may be null) is.
  explicit RoutingControl(const RoutingControl* parent) : parent_(parent) {}
  RoutingControl(const RoutingControl&) = delete;
  RoutingControl& operator=(const RoutingControl&) = delete;
  RoutingControl(RoutingControl&&) = delete;
  RoutingControl& operator=(RoutingControl&&) = delete;
  ~RoutingControl() = default;

  // A request, honoured at the stage's next poll. Lock-free.
  void Cancel();
  // The run counts as cancelled from `deadline` on (a later call replaces
  // an earlier deadline). Lock-free; polls read the clock only while a
  // deadline is set.
  void CancelAt(std::chrono::steady_clock::time_point deadline);
  [[nodiscard]] bool Cancelled() const;

  // Sets the four and clears the unit: a count published without one is
  // of steps its stage does not name, never of what the count before it
  // counted.
  void Publish(RoutingStage stage, std::uint64_t completed, std::uint64_t total, std::string detail);
  // The same with what the count counts; `total` 0 where the stage knows
  // of no true total (a budget or a cap is none).
  void Publish(RoutingStage stage, std::uint64_t completed, std::uint64_t total, std::string unit,
               std::string detail);
  // Sets stage and detail; `completed`, `total` and the unit stay.
  void Publish(RoutingStage stage, std::string detail);
  // The phase, after the phase prefix.
  void SetPhase(std::string phase);
  // The stage of the combined route that runs next (empty: none). It shows
  // once that stage publishes its first progress or phase, and then with a
  // count of its own: one step not yet taken until it says more. Nothing of
  // the stage before it (count, unit, detail, phase, prefix) carries over, and a
  // stage that has nothing to do, so publishes nothing, never shows. The
  // empty text ends the stages at once.
  void SetRouteStage(std::string route_stage);
  // Put before every phase published from now on, until the route stage
  // changes: a stage that runs the same inner work more than once ("round
  // 2: ") keeps each run's count apart from the last one's.
  void SetPhasePrefix(std::string prefix);
  void SetJoined(std::uint64_t joined, std::uint64_t wanted);
  // While `base` is set, every tally also moves the joined count on to
  // `base` plus the connections routed so far, never past the wanted count:
  // a stage that lays its copper only when it ends still shows what it has
  // joined. Unset, the joined count is SetJoined's alone.
  void FollowTally(std::optional<std::uint64_t> base);
  void PublishTally(std::uint64_t connections_routed, std::uint64_t connections_failed, std::uint64_t nets_routed,
                    std::uint64_t nets_finished, std::uint64_t vias, std::uint64_t copper_nm);
  void SetUnit(std::string unit);

  // Appends the attempt; keeps the preview as that attempt's board unless it
  // is empty (then the attempt-board revision stays).
  void PublishAttempt(RoutingProgress::Attempt attempt, std::uint64_t attempts_without_gain, RoutePreview preview);

  // Creates the net's entry on first sight; stamps `started` on the first
  // Routing/Routed/Failed and `finished` on every Routed/Failed.
  void PublishNet(std::int32_t net_id, NetActivityState state, std::uint32_t connections, std::uint32_t routed,
                  std::uint32_t failed);
  void ResetNets();

  // The first board published with this ordinal; empty when there is none.
  [[nodiscard]] RoutePreview AttemptBoard(std::uint64_t ordinal) const;
  [[nodiscard]] std::uint64_t AttemptBoardRevision() const;  // lock-free

  // All fields belong to one moment.
  [[nodiscard]] RoutingProgress Snapshot() const;
  // Replaces the whole progress (the local view of a remote run); the cancel
  // flag, copper and attempt boards stay.
  void Mirror(RoutingProgress progress);

  // With nothing to append, touches neither the lock nor the revision.
  void AppendCopper(const std::vector<RouteSegment>& segments, const std::vector<RouteVia>& vias);
  void ResetCopper();
  void ReplaceCopper(std::vector<RouteSegment> segments, std::vector<RouteVia> vias);
  [[nodiscard]] std::uint64_t CopperRevision() const;  // lock-free
  [[nodiscard]] RoutingPreview CopperSnapshot() const;

  // Back to the state of a new control, before the next run. Observers see
  // the revisions return to 0, which differs from any copy they hold.
  void Reset();

 private:
  const RoutingControl* parent_ = nullptr;
  mutable std::atomic<bool> cancelled_{false};
  // Steady-clock nanoseconds of the deadline; 0 for none.
  std::atomic<std::int64_t> deadline_ns_{0};
  std::atomic<std::uint64_t> copper_revision_{0};
  std::atomic<std::uint64_t> attempt_board_revision_{0};
  // Under the lock: the route stage that shows with its first publication.
  void StartPendingRouteStage();

  mutable std::mutex mutex_;
  RoutingProgress progress_;
  std::optional<std::string> pending_route_stage_;
  std::string phase_prefix_;
  std::optional<std::uint64_t> joined_base_;
  std::vector<RouteSegment> copper_segments_;
  std::vector<RouteVia> copper_vias_;
  std::vector<std::pair<std::uint64_t, RoutePreview>> attempt_boards_;
};

// Null-safe publishing: each does nothing for a null control. Arguments taken
// by value are consumed either way.
[[nodiscard]] bool CancelRequested(const RoutingControl* control);
void PublishProgress(RoutingControl* control, RoutingStage stage, std::uint64_t completed, std::uint64_t total,
                     std::string detail);
void PublishProgress(RoutingControl* control, RoutingStage stage, std::uint64_t completed, std::uint64_t total,
                     std::string unit, std::string detail);
void PublishProgress(RoutingControl* control, RoutingStage stage, std::string detail);
void PublishPhase(RoutingControl* control, std::string phase);
void PublishRouteStage(RoutingControl* control, std::string route_stage);
void PublishPhasePrefix(RoutingControl* control, std::string prefix);
void PublishJoined(RoutingControl* control, std::uint64_t joined, std::uint64_t wanted);
void FollowTallyForJoined(RoutingControl* control, std::optional<std::uint64_t> base);
void PublishTally(RoutingControl* control, std::uint64_t connections_routed, std::uint64_t connections_failed,
                  std::uint64_t nets_routed, std::uint64_t nets_finished, std::uint64_t vias, std::uint64_t copper_nm);
void PublishUnit(RoutingControl* control, std::string unit);
void PublishAttempt(RoutingControl* control, RoutingProgress::Attempt attempt, std::uint64_t attempts_without_gain,
                    RoutePreview preview);
void PublishCopper(RoutingControl* control, const std::vector<RouteSegment>& segments,
                   const std::vector<RouteVia>& vias);
void ResetPublishedCopper(RoutingControl* control);
void PublishNetActivity(RoutingControl* control, std::int32_t net_id, NetActivityState state,
                        std::uint32_t connections, std::uint32_t routed, std::uint32_t failed);
void ResetNetActivity(RoutingControl* control);

}  // namespace router::routing
