/*
 * Keeps the live state of a routing run and hands it to observers as copies. Publications arrive
 * through the null-tolerant functions at the end, which forward to methods that write under one
 * mutex. Stage, phase and prefix publications first bring in a waiting route stage, because that
 * step clears fields they are about to set. Copper and attempt boards carry revision numbers that
 * are raised with each stored change, so an observer can poll a number and copy the data only when
 * it moved. Cancellation runs beside all this on atomics: a latched flag, then a deadline, then
 * the parent control.
 */
#include "routing/model/routing_control.h"

#include <algorithm>
#include <chrono>

#include "core/int128.h"

namespace router::routing {

namespace {

// Polled in the innermost loops: they must never fall back to a hidden lock.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Both times use 0 for "not yet", which is how the first start is recognised and kept when a net
// is routed again. Going back to Waiting clears neither time.
void StampTimes(NetActivity& net, NetActivityState state, std::int64_t now_ns) {
  switch (state) {
    case NetActivityState::Routing:
      if (net.started == 0) net.started = now_ns;
      return;
    case NetActivityState::Routed:
    case NetActivityState::Failed:
      // A net reported finished without ever being reported as routing gets the same start and
      // finish, so its duration is 0 rather than counted from the clock's epoch.
      if (net.started == 0) net.started = now_ns;
      net.finished = now_ns;  // a net that finishes again gets the later time
      return;
    case NetActivityState::Waiting:
      return;
  }
}

}  // namespace

std::string_view RoutingStageName(RoutingStage stage) {
  switch (stage) {
    case RoutingStage::Preparing:
      return "preparing";
    case RoutingStage::ComparingNetOrders:
      return "comparing net orders";
    case RoutingStage::Routing:
      return "routing";
    case RoutingStage::CleaningUp:
      return "cleaning up";
    case RoutingStage::Validating:
      return "validating";
    case RoutingStage::Curving:
      return "curving";
    case RoutingStage::Writing:
      return "writing";
    case RoutingStage::Finished:
      return "finished";
  }
  // Reached only for a value cast from outside the enumeration; with no default label in the
  // switch, compilers can warn when a new stage has no name.
  return "working";
}

std::uint64_t RoutingProgress::PerMille() const {
  // An unknown total gives 0 and also keeps the division below from dividing by zero.
  if (total == 0) return 0;
  // The product in 128 bits: a count near 2^64 must not wrap to a small share.
  const UInt128 done = std::min(completed, total);
  // 2 of 3 gives 2000 / 3 = 666, and 5 of 4 is first capped to 4 and gives 1000. The result
  // therefore stays within 0 to 1000 and fits the narrower type.
  return static_cast<std::uint64_t>(done * 1000 / total);
}

// The release store pairs with the acquire load in Cancelled, so a thread that sees the flag also
// sees what the cancelling thread wrote before it.
void RoutingControl::Cancel() { cancelled_.store(true, std::memory_order_release); }

// Replaces the deadline but does not clear the flag: once a poll has seen an earlier deadline
// pass, a later one does not revive the run.
void RoutingControl::CancelAt(std::chrono::steady_clock::time_point deadline) {
  const std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  // 0 means no deadline, so a deadline at the clock's epoch is one tick later.
  deadline_ns_.store(ns == 0 ? 1 : ns, std::memory_order_release);
}

// Checks go from cheapest to dearest: the flag alone settles a cancelled run, and the clock is
// read only when a deadline is set. The method is const for observers yet latches the flag, which
// is why that member is mutable.
bool RoutingControl::Cancelled() const {
  if (cancelled_.load(std::memory_order_acquire)) return true;
  const std::int64_t deadline = deadline_ns_.load(std::memory_order_acquire);
  if (deadline != 0 && std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                               .count() >= deadline) {
    // Once passed, the deadline stays passed without reading the clock again.
    cancelled_.store(true, std::memory_order_release);
    return true;
  }
  // The parent's answer is not latched here, so it is asked again at each poll, up the whole chain
  // of parents. Cancelling this control never reaches the parent.
  return parent_ != nullptr && parent_->Cancelled();
}

// The caller must hold the mutex. The pending text is dropped after use, so the clearing below
// happens once per route stage and later publications leave each other's fields alone.
void RoutingControl::StartPendingRouteStage() {
  if (!pending_route_stage_) return;
  progress_.route_stage.swap(*pending_route_stage_);
  pending_route_stage_.reset();
  progress_.stage = RoutingStage::Preparing;
  progress_.completed = 0;
  // 0 of 1 makes the count determinate at 0 per mille, where a total of 0 would read as unknown.
  progress_.total = 1;
  progress_.unit.clear();
  progress_.detail.clear();
  progress_.phase.clear();
  // The prefix belonged to the stage before. The joined counts and tallies are left as they are,
  // since they are not part of one stage's count.
  phase_prefix_.clear();
}

// Takes no lock itself: the overload it calls locks the mutex, which is not recursive, so locking
// here as well would deadlock.
void RoutingControl::Publish(RoutingStage stage, std::uint64_t completed, std::uint64_t total, std::string detail) {
  // No unit: one left from the count before would name this one wrongly.
  Publish(stage, completed, total, std::string(), std::move(detail));
}

void RoutingControl::Publish(RoutingStage stage, std::uint64_t completed, std::uint64_t total, std::string unit,
                             std::string detail) {
  std::lock_guard lock(mutex_);
  // Must come before the assignments; run after them, it would wipe the count and texts just
  // published.
  StartPendingRouteStage();
  progress_.stage = stage;
  progress_.completed = completed;
  progress_.total = total;
  progress_.unit.swap(unit);
  progress_.detail.swap(detail);  // the old texts are freed after the lock is released
}

void RoutingControl::Publish(RoutingStage stage, std::string detail) {
  std::lock_guard lock(mutex_);
  // If this starts a route stage, the count that stays is that stage's fresh 0 of 1, not the one
  // before it.
  StartPendingRouteStage();
  progress_.stage = stage;
  progress_.detail.swap(detail);
}

void RoutingControl::SetPhase(std::string phase) {
  std::lock_guard lock(mutex_);
  StartPendingRouteStage();
  // Read only after the pending stage has started, which empties the prefix, so an old stage's
  // prefix is not put before a new stage's phase. With the prefix "round 2: ", the phase "search"
  // shows as "round 2: search".
  if (!phase_prefix_.empty()) phase.insert(0, phase_prefix_);
  progress_.phase.swap(phase);
}

void RoutingControl::SetRouteStage(std::string route_stage) {
  std::lock_guard lock(mutex_);
  // A second call before anything is published replaces the waiting name, so the first one never
  // shows.
  pending_route_stage_ = std::move(route_stage);
  // Leaving the stages waits for nothing: what follows is no stage's.
  if (pending_route_stage_->empty()) StartPendingRouteStage();
}

void RoutingControl::SetPhasePrefix(std::string prefix) {
  std::lock_guard lock(mutex_);
  // Starting the stage first lets the new prefix survive; set before it, the prefix would be
  // cleared at once. Setting a prefix therefore also makes a waiting stage show.
  StartPendingRouteStage();
  phase_prefix_.swap(prefix);
}

// Leaves a waiting route stage waiting, as do the tally, unit, attempt and net publications below.
void RoutingControl::SetJoined(std::uint64_t joined, std::uint64_t wanted) {
  std::lock_guard lock(mutex_);
  progress_.connections_joined = joined;
  progress_.connections_wanted = wanted;
}

void RoutingControl::PublishTally(std::uint64_t connections_routed, std::uint64_t connections_failed,
                                  std::uint64_t nets_routed, std::uint64_t nets_finished, std::uint64_t vias,
                                  std::uint64_t copper_nm) {
  std::lock_guard lock(mutex_);
  progress_.connections_routed = connections_routed;
  if (joined_base_) {
    // With base 40, 15 connections routed and 50 wanted, 55 is capped to 50. While the wanted
    // count is still 0 the joined count stays 0 too, so SetJoined has to supply it first.
    progress_.connections_joined = std::min(progress_.connections_wanted, *joined_base_ + connections_routed);
  }
  progress_.connections_failed = connections_failed;
  progress_.nets_routed = nets_routed;
  progress_.nets_finished = nets_finished;
  progress_.vias = vias;
  progress_.copper_nm = copper_nm;
}

// Changes nothing on display by itself; the joined count moves with the next tally. An empty base
// stops the following and keeps the last count.
void RoutingControl::FollowTally(std::optional<std::uint64_t> base) {
  std::lock_guard lock(mutex_);
  joined_base_ = base;
}

// A unit set while a route stage is waiting is cleared when that stage starts, so it has to follow
// the stage's first publication.
void RoutingControl::SetUnit(std::string unit) {
  std::lock_guard lock(mutex_);
  progress_.unit.swap(unit);
}

void RoutingControl::PublishAttempt(RoutingProgress::Attempt attempt, std::uint64_t attempts_without_gain,
                                    RoutePreview preview) {
  std::lock_guard lock(mutex_);
  progress_.attempts.push_back(attempt);
  progress_.attempts_without_gain = attempts_without_gain;
  // The attempt is already listed at this point; only its board and the revision are skipped.
  if (preview.Empty()) return;
  attempt_boards_.emplace_back(attempt.ordinal, std::move(preview));
  attempt_board_revision_.fetch_add(1, std::memory_order_release);
}

void RoutingControl::PublishNet(std::int32_t net_id, NetActivityState state, std::uint32_t connections,
                                std::uint32_t routed, std::uint32_t failed) {
  const std::int64_t now_ns = SteadyNowNs();  // read before the lock, so the clock is not read under it
  std::lock_guard lock(mutex_);
  // A linear search keeps the entries in the order they were first published; net ids are unique
  // because a new entry is added only when none is found.
  auto it = std::find_if(progress_.nets.begin(), progress_.nets.end(),
                         [net_id](const NetActivity& net) { return net.net_id == net_id; });
  if (it == progress_.nets.end()) {
    NetActivity fresh;
    fresh.net_id = net_id;
    fresh.connections = connections;
    progress_.nets.push_back(fresh);
    // push_back may move the storage and invalidate the old iterator, so it is taken again from
    // the end.
    it = progress_.nets.end() - 1;
  }
  it->state = state;
  it->connections = connections;
  it->routed = routed;
  it->failed = failed;
  StampTimes(*it, state, now_ns);
}

void RoutingControl::ResetNets() {
  std::lock_guard lock(mutex_);
  progress_.nets.clear();  // trivially destructible entries; the storage is kept for the next run
}

RoutePreview RoutingControl::AttemptBoard(std::uint64_t ordinal) const {
  std::lock_guard lock(mutex_);
  // Boards are kept in publication order, so the first match wins when an ordinal repeats. The
  // preview is copied while the lock is held.
  for (const auto& [board_ordinal, preview] : attempt_boards_) {
    if (board_ordinal == ordinal) return preview;
  }
  return {};
}

std::uint64_t RoutingControl::AttemptBoardRevision() const {
  return attempt_board_revision_.load(std::memory_order_acquire);
}

RoutingProgress RoutingControl::Snapshot() const {
  std::lock_guard lock(mutex_);
  // The return value is copied before the guard unlocks, so no publication can fall between two of
  // its fields.
  return progress_;
}

// The waiting route stage, the phase prefix and the joined base are not replaced either, so they
// still act on the mirrored progress at later publications.
void RoutingControl::Mirror(RoutingProgress progress) {
  std::lock_guard lock(mutex_);
  std::swap(progress_, progress);  // the old progress is freed after the lock is released
}

void RoutingControl::AppendCopper(const std::vector<RouteSegment>& segments, const std::vector<RouteVia>& vias) {
  if (segments.empty() && vias.empty()) return;
  std::lock_guard lock(mutex_);
  copper_segments_.insert(copper_segments_.end(), segments.begin(), segments.end());
  copper_vias_.insert(copper_vias_.end(), vias.begin(), vias.end());
  copper_revision_.fetch_add(1, std::memory_order_release);
}

void RoutingControl::ResetCopper() {
  std::lock_guard lock(mutex_);
  copper_segments_.clear();
  copper_vias_.clear();
  // Raised even when there was no copper to clear, so an observer may copy an empty preview again.
  copper_revision_.fetch_add(1, std::memory_order_release);
}

// The swapped-out vectors are freed with the parameters, which outlive the guard, so a large board
// is not released under the lock.
void RoutingControl::ReplaceCopper(std::vector<RouteSegment> segments, std::vector<RouteVia> vias) {
  std::lock_guard lock(mutex_);
  copper_segments_.swap(segments);
  copper_vias_.swap(vias);
  copper_revision_.fetch_add(1, std::memory_order_release);
}

std::uint64_t RoutingControl::CopperRevision() const { return copper_revision_.load(std::memory_order_acquire); }

RoutingPreview RoutingControl::CopperSnapshot() const {
  std::lock_guard lock(mutex_);
  return RoutingPreview{copper_segments_, copper_vias_};
}

// The parent is untouched: a control whose parent is cancelled still reports itself cancelled
// after this.
void RoutingControl::Reset() {
  cancelled_.store(false, std::memory_order_release);
  deadline_ns_.store(0, std::memory_order_release);
  copper_revision_.store(0, std::memory_order_release);
  // The old state is swapped into these and freed once the lock is released.
  RoutingProgress old_progress;
  std::vector<RouteSegment> old_segments;
  std::vector<RouteVia> old_vias;
  std::vector<std::pair<std::uint64_t, RoutePreview>> old_boards;
  {
    std::lock_guard lock(mutex_);
    // Swapping with a fresh record also restores the default values, such as the unit a new
    // control starts with, which clearing the texts would not.
    std::swap(progress_, old_progress);
    joined_base_.reset();
    pending_route_stage_.reset();
    phase_prefix_.clear();
    copper_segments_.swap(old_segments);
    copper_vias_.swap(old_vias);
    // A publish may have raced in between the first store and the lock.
    copper_revision_.store(0, std::memory_order_release);
    attempt_boards_.swap(old_boards);
    attempt_board_revision_.store(0, std::memory_order_release);
  }
}

// Without a control nothing can ask for a stop, so the run is never cancelled.
bool CancelRequested(const RoutingControl* control) { return control != nullptr && control->Cancelled(); }

void PublishProgress(RoutingControl* control, RoutingStage stage, std::uint64_t completed, std::uint64_t total,
                     std::string detail) {
  if (control != nullptr) control->Publish(stage, completed, total, std::move(detail));
}

void PublishProgress(RoutingControl* control, RoutingStage stage, std::uint64_t completed, std::uint64_t total,
                     std::string unit, std::string detail) {
  if (control != nullptr) control->Publish(stage, completed, total, std::move(unit), std::move(detail));
}

void PublishProgress(RoutingControl* control, RoutingStage stage, std::string detail) {
  if (control != nullptr) control->Publish(stage, std::move(detail));
}

void PublishPhase(RoutingControl* control, std::string phase) {
  if (control != nullptr) control->SetPhase(std::move(phase));
}

void PublishRouteStage(RoutingControl* control, std::string route_stage) {
  if (control != nullptr) control->SetRouteStage(std::move(route_stage));
}

void PublishPhasePrefix(RoutingControl* control, std::string prefix) {
  if (control != nullptr) control->SetPhasePrefix(std::move(prefix));
}

void PublishJoined(RoutingControl* control, std::uint64_t joined, std::uint64_t wanted) {
  if (control != nullptr) control->SetJoined(joined, wanted);
}

void FollowTallyForJoined(RoutingControl* control, std::optional<std::uint64_t> base) {
  if (control != nullptr) control->FollowTally(base);
}

void PublishTally(RoutingControl* control, std::uint64_t connections_routed, std::uint64_t connections_failed,
                  std::uint64_t nets_routed, std::uint64_t nets_finished, std::uint64_t vias, std::uint64_t copper_nm) {
  if (control != nullptr) {
    control->PublishTally(connections_routed, connections_failed, nets_routed, nets_finished, vias, copper_nm);
  }
}

void PublishUnit(RoutingControl* control, std::string unit) {
  if (control != nullptr) control->SetUnit(std::move(unit));
}

void PublishAttempt(RoutingControl* control, RoutingProgress::Attempt attempt, std::uint64_t attempts_without_gain,
                    RoutePreview preview) {
  if (control != nullptr) control->PublishAttempt(attempt, attempts_without_gain, std::move(preview));
}

// The copper is taken by reference and copied in by AppendCopper, so the caller keeps its own
// vectors.
void PublishCopper(RoutingControl* control, const std::vector<RouteSegment>& segments,
                   const std::vector<RouteVia>& vias) {
  if (control != nullptr) control->AppendCopper(segments, vias);
}

void ResetPublishedCopper(RoutingControl* control) {
  if (control != nullptr) control->ResetCopper();
}

void PublishNetActivity(RoutingControl* control, std::int32_t net_id, NetActivityState state,
                        std::uint32_t connections, std::uint32_t routed, std::uint32_t failed) {
  if (control != nullptr) control->PublishNet(net_id, state, connections, routed, failed);
}

// Drops only the per-net entries; the tallies and attempts stay until Reset or Mirror replaces
// them.
void ResetNetActivity(RoutingControl* control) {
  if (control != nullptr) control->ResetNets();
}

}  // namespace router::routing
