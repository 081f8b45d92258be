/*
 * Lists, net by net, the re-route trials to attempt, and hands them out one at a time. Start sets
 * the position, Next returns trials until none is left, and ResumeAfter moves on from a given
 * trial with new routed copper. Each net's plan is made when the ladder reaches it and is kept by
 * net index. The routed copper is held by pointer, so it must stay alive while the ladder is used.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "routing/legality/pad_escape.h"
#include "routing/tree/via_trials_internal.h"

namespace router::routing {
namespace {

// Whether a pad of `net` with copper on every enabled layer lies within
// kThroughPadReach of `at`: a route of the net through it changes layer
// there without a via.
bool ThroughPadNear(const Board& board, const RoutingStackup& stackup, std::int32_t net, Point at) {
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net) continue;
      const Point centre = board.PadBoardPosition(footprint, pad);
      const double dx = static_cast<double>(centre.x - at.x);
      const double dy = static_cast<double>(centre.y - at.y);
      // Comparing squares needs no root; a pad centre exactly at the reach still counts.
      if (dx * dx + dy * dy > static_cast<double>(kThroughPadReach) * static_cast<double>(kThroughPadReach)) continue;
      if (PadOnEveryEnabledLayer(stackup, pad, footprint)) return true;
    }
  }
  return false;
}

}  // namespace

TrialLadder::TrialLadder(const Board& working, const RoutingStackup& stackup, const BlockingNets& blocking,
                         ViaTrialPass pass)
    : working_(working), stackup_(stackup), pass_(pass) {
  const std::uint64_t via_net_price = pass == ViaTrialPass::EveryVia ? kLastPassViaPriceMultiple : kViaPriceMultiple;
  whole_ = TrialKind{via_net_price, false};
  met_ = TrialKind{via_net_price, true};
  for (const auto& [net, tracks] : blocking) nets_.push_back({net, tracks});
}

void TrialLadder::Start(const RoutePreview& routed) {
  routed_ = &routed;
  StartNet(0);
  Settle();
}

void TrialLadder::ResumeAfter(std::size_t net_index, std::size_t via_index, const RoutePreview& routed) {
  routed_ = &routed;
  // Plans of later nets were drawn from the earlier copper and are made anew. With plans for nets
  // 0 to 3, resuming after net 2 drops 3 and keeps 2, so `via_index` still points into the same
  // list of vias.
  planned_.erase(planned_.upper_bound(net_index), planned_.end());
  if (pass_ == ViaTrialPass::WholeNets) {
    StartNet(net_index + 1);
    return;
  }
  StartNet(net_index);
  // Must follow StartNet, which sets the via back to 0. Settle then passes over vias that the new
  // copper no longer has.
  via_ = via_index + 1;
  Settle();
}

std::optional<PlannedTrial> TrialLadder::Next() {
  while (net_ < nets_.size()) {
    const NetTrials& trials = planned_.at(net_);
    // All steps are handed out for one via before the next via: two vias and three steps make six
    // trials.
    if (step_ < trials.steps.size()) {
      PlannedTrial trial = trials.steps[step_++];
      trial.net_index = net_;
      trial.via_index = via_;
      if (pass_ != ViaTrialPass::WholeNets) trial.around = trials.around[via_];
      return trial;
    }
    if (pass_ == ViaTrialPass::WholeNets) {
      StartNet(net_ + 1);
      continue;
    }
    ++via_;
    step_ = 0;
    // Keeps `via_` within the net's list, or moves to a later net, before `around` is indexed
    // again.
    Settle();
  }
  return std::nullopt;
}

void TrialLadder::StartNet(std::size_t net_index) {
  net_ = net_index;
  via_ = 0;
  step_ = 0;
  // A net already planned keeps its plan; just the position is reset.
  if (net_ >= nets_.size() || planned_.count(net_) != 0) return;
  NetTrials& trials = planned_[net_];
  const std::int32_t net = nets_[net_].first;
  // A blocker of the board's own copper is not the route's to move.
  std::set<std::int32_t> blockers;
  for (const std::int32_t blocker : nets_[net_].second) {
    if (std::any_of(routed_->segments.begin(), routed_->segments.end(),
                    [&](const RouteSegment& segment) { return segment.net == blocker; })) {
      blockers.insert(blocker);
    }
  }
  // The via net stays first, as a trial prices the first net's vias by its kind and rips around a
  // via of that net.
  std::vector<std::int32_t> all = {net};
  all.insert(all.end(), blockers.begin(), blockers.end());
  const auto step = [&](std::vector<std::int32_t> nets, const TrialKind& kind) {
    PlannedTrial trial;
    trial.nets = std::move(nets);
    trial.kind = kind;
    trials.steps.push_back(std::move(trial));
  };
  // For net 2 with blockers 4 and 9 the steps are {2}, {2,4}, {2,9} and {2,4,9}; the EveryVia pass
  // then repeats the last three with `met_`. With a single blocker, `all` would equal the pair, so
  // it is left out.
  step({net}, whole_);
  for (const std::int32_t blocker : blockers) step({net, blocker}, whole_);
  if (blockers.size() >= 2) step(all, whole_);
  if (pass_ == ViaTrialPass::EveryVia) {
    for (const std::int32_t blocker : blockers) step({net, blocker}, met_);
    if (blockers.size() >= 2) step(all, met_);
  }
  if (pass_ == ViaTrialPass::WholeNets) return;
  for (const RouteVia& via : routed_->vias) {
    if (via.net == net && (pass_ == ViaTrialPass::EveryVia || ThroughPadNear(working_, stackup_, net, via.position))) {
      trials.around.push_back(via);
    }
  }
}

void TrialLadder::Settle() {
  if (pass_ == ViaTrialPass::WholeNets) return;
  while (net_ < nets_.size()) {
    const std::vector<RouteVia>& around = planned_.at(net_).around;
    // A via counts as present only if an equal one is in the current copper, since a kept trial
    // may have removed or changed it.
    while (via_ < around.size() &&
           std::find(routed_->vias.begin(), routed_->vias.end(), around[via_]) == routed_->vias.end()) {
      ++via_;
    }
    if (via_ < around.size()) return;
    // Reached when the net has no via left to rip around; StartNet plans the next net and the loop
    // checks that one too.
    StartNet(net_ + 1);
  }
}

}  // namespace router::routing
