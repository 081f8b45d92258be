// The set-up of one two-terminal search: the two terminals and their
// accesses onto the grid, the net's own copper and pads the search must
// respect, the goals, the search box and the moves, and the trace of it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/board_outline.h"
#include "routing/grid/maze_router.h"
#include "routing/grid/maze_search_engine.h"
#include "routing/grid/maze_search_internal.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/legality_cache.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/legality/via_in_pad.h"
#include "routing/model/capability_evaluation.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "routing/trace/trace_identifiers.h"

namespace router::routing::maze_search {

// Fills everything the search reads; false when the result is already
// decided (blocked, or failed at a terminal).
bool TwoTerminalSearch::SetUp() {
  // The fields filled below are mostly appended to and not cleared first, so a search object is
  // set up once. The refusals that need no geometry come first, and each puts its reason into
  // result_ before returning false.
  const RoutingCapabilityReport capabilities = EvaluateRoutingCapabilities(board_, config_);
  if (!capabilities.Allowed()) {
    result_.issues.insert(result_.issues.end(), capabilities.issues.begin(), capabilities.issues.end());
    EmitCapabilityBlocked(trace_, capabilities.issues);
    return false;
  }
  if (!scope_.Valid() || scope_.net_ids.size() != 1) {
    result_.issues.push_back({"ROUTING_SINGLE_NET_SCOPE_REQUIRED", ""});
    return false;
  }
  // FindTerminals picks pads by net_, so the net has to be set before it runs.
  net_ = scope_.net_ids.front();
  if (!FindTerminals()) return false;

  // From here on, index 0 stands for the start and index 1 for the goal, in terminals_ as in
  // terminal_refs_.
  const std::optional<RoutingLayer> start_layer = FirstAllowedLayer(terminals_[0], config_);
  const std::optional<RoutingLayer> goal_layer = FirstAllowedLayer(terminals_[1], config_);
  if (!start_layer || !goal_layer) {
    result_.issues.push_back({"ROUTING_TERMINAL_LAYER_UNAVAILABLE", ""});
    return false;
  }

  // The shared cache is used when it is switched on, present and able to prepare itself for this
  // board and configuration. Otherwise the search builds its own geometry, and cache_ is not set
  // here. Later steps read that pointer to choose between asking the cache and keeping their own
  // tables.
  if (config_.use_legality_cache && config_.legality_cache != nullptr &&
      config_.legality_cache->Prepare(board_, config_)) {
    cache_ = config_.legality_cache;
    geometry_ = &cache_->Geometry();
  } else {
    own_geometry_ = BuildRoutingGeometry(board_, config_);
    // geometry_ points into own_geometry_ here, so the optional must keep its value, unreplaced,
    // for as long as the search reads the geometry.
    geometry_ = &*own_geometry_;
  }
  if (!geometry_->Valid()) {
    // The geometry's errors replace the issues held so far, and a fallback code is added when it
    // gives none, so this failure carries at least one issue.
    result_.issues = geometry_->errors;
    if (result_.issues.empty()) result_.issues.push_back({"ROUTING_GEOMETRY_INVALID", ""});
    return false;
  }

  // step_ is at least 1, which lets it serve as a divisor and a move length. config_.grid_step
  // itself may still be zero or negative, so the methods that read it directly test it first or
  // rely on a caller that did.
  step_ = std::max<std::int64_t>(config_.grid_step, 1);
  half_width_ = config_.trace_width / 2;
  // The sum is formed in 128 bits and clamped, so extreme sizes cannot wrap. A via of 600 and a
  // trace of 250 give 300 + 125 = 425, the distance between centres at which the via's copper just
  // meets the trace's.
  via_contact_reach_ = ClampToInt64(Int128{config_.via_diameter / 2} + half_width_);
  // This is the distance a trace's centre line keeps from foreign copper: a width of 250 with a
  // clearance of 200 gives 125 + 200 = 325.
  reach_ = half_width_ + config_.clearance;
  policy_ = config_.angle_policy;
  // This needs half_width_ from above, and it must run before the accesses are built:
  // BuildAccessList looks up net_vias_ and net_tracks_ to choose layers and to drop stubs.
  // CollectSmdPadCells reads net_tracks_ as well.
  CollectNetCopper();
  CollectSmdEscapePoints();
  IndexSkeletonDiscs();
  Bounds near_items;
  for (const NetItems* items : {&via_contacts_, &escape_points_, &track_discs_}) {
    const Bounds& extent = items->Extent();
    if (!extent.valid) continue;
    near_items.Include(Point{extent.min_x, extent.min_y});
    near_items.Include(Point{extent.max_x, extent.max_y});
  }
  if (near_items.valid) {
    // One box around three indexes, grown by a step, lets a single comparison rule them all out: a
    // point outside it lies more than one step from each of their items. With a least x of 1000
    // and a step of 100 it begins at 900. The additions saturate, so a box near the end of the
    // range does not wrap to the other side.
    near_items_reach_ = Bounds{SaturatingAdd(near_items.min_x, -step_), SaturatingAdd(near_items.min_y, -step_),
                               SaturatingAdd(near_items.max_x, step_), SaturatingAdd(near_items.max_y, step_), true};
  }

  start_ = BuildAccessList(0, *start_layer, start_tallies_);
  goal_ = BuildAccessList(1, *goal_layer, goal_tallies_);
  // The prefill takes its box from the accesses, so it follows their building. It comes before
  // JoinNetCopper, so accesses joined from existing copper do not widen the box.
  StartPrefill();
  // The caller's goals are assigned first because JoinNetCopper appends to this list; the other
  // order would wipe out what it added.
  copper_goals_.assign(caller_copper_goals_.begin(), caller_copper_goals_.end());
  if (config_.join_net_copper) JoinNetCopper();

  // The events come after the joining, so their ordinals are positions in the final lists, and
  // before the test for empty lists, so a blocked terminal is traced as well.
  EmitAccessEvents("start", start_);
  EmitAccessEvents("goal", goal_);
  // An empty goal list alone does not end the search: copper goals can still be reached. Without a
  // start access there is nothing to expand from.
  if (start_.empty() || (goal_.empty() && copper_goals_.empty())) {
    BlockedAtTerminal();
    return false;
  }

  // The stored value is a position in goal_, so that list must not be reordered or shortened after
  // this loop.
  for (std::uint64_t index = 0; index < goal_.size(); ++index) {
    goal_states_.emplace(goal_[index].state, index);
    goal_state_box_.Include(PointOf(goal_[index].state));
  }
  // A point on a goal's copper lies within the box of its ends.
  for (const CopperGoal& goal : copper_goals_) {
    copper_goal_box_.Include(goal.from);
    if (goal.layer) copper_goal_box_.Include(goal.to);
  }
  CollectHeuristicGoals();
  CollectCopperGoalCells();
  CollectSmdPadCells();
  MakeSearchBox();
  MakeMoves();
  // Legal copper stays on the board, and so do the states the search
  // reaches from its accesses.
  Bounds board_box;
  for (const Point& point : geometry_->outline) board_box.Include(point);
  for (const auto* list : {&start_, &goal_}) {
    for (const TerminalAccess& access : *list) board_box.Include(PointOf(access.state));
  }
  // StateTable lays its tiles only while it holds no node, so this has to precede the first
  // insertion. The count covers disabled layers too, because a layer's number directly picks its
  // tiles. States off the lattice or outside the box still work, through the table's hashed slots.
  nodes_.UseLattice(step_, board_box, config_.stackup.Count());
  if (cache_ == nullptr) {
    via_sites_.Lay(step_, board_box, 1, 0);
    step_verdicts_.Lay(step_, board_box, config_.stackup.Count());
  }
  return true;
}

bool TwoTerminalSearch::FindTerminals() {
  // With no references, each pad of the net is a candidate; with references, just the pads they
  // name. Pads are gathered in board order, by footprint and then by pad, whatever the order of
  // the references.
  std::vector<std::pair<MazeTerminalRef, Terminal>> found;
  for (std::uint64_t f = 0; f < board_.footprints.size(); ++f) {
    const Footprint& footprint = board_.footprints[f];
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      if (footprint.pads[p].net != net_) continue;
      const MazeTerminalRef ref{f, p};
      if (!references_.empty() && std::find(references_.begin(), references_.end(), ref) == references_.end()) {
        continue;
      }
      std::optional<Terminal> terminal = MakeTerminal(board_, f, p);
      if (terminal) found.emplace_back(ref, std::move(*terminal));
    }
  }
  // Exactly two must remain, and the issue carries the number found: a net of three usable pads
  // with no references fails with "3".
  if (found.size() != 2) {
    result_.issues.push_back({"ROUTING_TWO_TERMINALS_REQUIRED", std::to_string(found.size())});
    return false;
  }
  // With copper goals the first reference names the start; without them
  // board order decides.
  if (!caller_copper_goals_.empty() && references_.size() == 2 && !(found[0].first == references_[0])) {
    std::swap(found[0], found[1]);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    terminal_refs_[i] = found[i].first;
    terminals_[i] = std::move(found[i].second);
  }
  return true;
}

void TwoTerminalSearch::CollectNetCopper() {
  for (const Via& via : board_.vias) {
    if (via.net != net_) continue;
    // A via of the net is measured with its own radius and the half width of the new trace.
    // Tracks, further down, are measured the other way round, with the radius of a new via and the
    // track's own half width.
    const Bounds contact = ViaContactBox(via.position, via.position, via.diameter / 2, half_width_);
    // The index stores the place the via is about to take in net_vias_, so this line must stay
    // ahead of the push_back. A via with an invalid box is left out of the index but remains in
    // the list, where ViaOfNetAt still finds it.
    if (contact.valid) via_contacts_.Add(contact, 0, static_cast<std::uint32_t>(net_vias_.size()));
    net_vias_.push_back({via, contact});
  }
  via_contacts_.Index();
  for (const Track& track : board_.tracks) {
    if (track.net != net_) continue;
    const Bounds contact = ViaContactBox(track.start, track.end, config_.via_diameter / 2, track.width / 2);
    // Track contacts are all filed under layer 0, whatever layer the track runs on, so a lookup
    // has to ask for layer 0 and read the real layer from the track.
    if (contact.valid) track_contacts_.Add(contact, 0, static_cast<std::uint32_t>(net_tracks_.size()));
    // The pointer refers to an element of board_.tracks, so that vector must not grow or be
    // replaced while net_tracks_ is in use.
    net_tracks_.push_back({&track, contact});
  }
  track_contacts_.Index();
}

std::vector<RoutingLayer> TwoTerminalSearch::PadLayers(const Footprint& footprint, const Pad& pad) const {
  std::vector<RoutingLayer> layers;
  // The walk covers disabled layers too and gives each matching layer once, in ascending order.
  for (std::uint64_t index = 0; index < config_.stackup.Count(); ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    if (PadOnLayer(config_.stackup, pad, footprint, layer)) layers.push_back(layer);
  }
  return layers;
}

void TwoTerminalSearch::CollectSmdEscapePoints() {
  for (const Footprint& footprint : board_.footprints) {
    for (const Pad& pad : footprint.pads) {
      // A pad is passed over as sizeless when both of its dimensions are zero; one zero dimension
      // does not exclude it.
      if (pad.net != net_ || pad.type != "smd" || (pad.size.x == 0 && pad.size.y == 0)) continue;
      const Point position = board_.PadBoardPosition(footprint, pad);
      const std::array<Point, 4> corners = board_.PadBoardCorners(footprint, pad);
      const std::vector<Point> outline(corners.begin(), corners.end());
      const std::optional<Point> escape = SmdPadEscapePoint(footprint, pad, position, outline, 0, false, 1);
      if (!escape) continue;
      for (const RoutingLayer layer : PadLayers(footprint, pad)) {
        // A pad on several layers gets one entry per layer, all with the same point. The index
        // number is again the place of the entry pushed next.
        escape_points_.Add(Bounds{escape->x, escape->y, escape->x, escape->y, true}, layer,
                           static_cast<std::uint32_t>(smd_escapes_.size()));
        smd_escapes_.push_back({*escape, layer});
      }
    }
  }
  escape_points_.Index();
}

// A net keeping the exits of many later pads open carries hundreds of
// discs, and every expansion asks which of them lie near: read through the
// index, a state looks at the few around it instead of all of them.
void TwoTerminalSearch::IndexSkeletonDiscs() {
  for (std::uint32_t index = 0; index < skeleton_discs_.size(); ++index) {
    const SkeletonDisc& disc = skeleton_discs_[index];
    // A negative radius counts as zero, which keeps the box from turning inside out. Such a disc
    // still enters the track index at its centre, while the via index below takes positive radii
    // alone.
    const std::int64_t radius = std::max<std::int64_t>(disc.radius, 0);
    // Saturating at the ends of the range drops no disc: both the disc and
    // every question's box have their centres inside it.
    const Bounds box{SaturatingAdd(disc.centre.x, -radius), SaturatingAdd(disc.centre.y, -radius),
                     SaturatingAdd(disc.centre.x, radius), SaturatingAdd(disc.centre.y, radius), true};
    if (disc.blocks_tracks && disc.layer) track_discs_.Add(box, *disc.layer, index);
    if (disc.blocks_tracks && !disc.layer) {
      // A disc without a layer blocks tracks on the whole stack, so it is entered once per layer,
      // and a lookup on one layer needs no second question.
      for (std::uint64_t layer = 0; layer < config_.stackup.Count(); ++layer) {
        track_discs_.Add(box, MakeRoutingLayer(layer), index);
      }
    }
    if (disc.blocks_vias && disc.radius > 0) via_discs_.Add(box, 0, index);
  }
  track_discs_.Index();
  via_discs_.Index();
}

bool TwoTerminalSearch::OnNetTrack(Point point, RoutingLayer layer) const {
  const std::string_view name = config_.stackup.Name(layer);
  for (const NetTrack& net_track : net_tracks_) {
    const Track* track = net_track.track;
    // The point must lie on the track's centre line; the track's width plays no part. Layers are
    // compared by name, since a track stores its layer as text.
    if (track->layer == name && PointOnSegment(point, track->start, track->end)) return true;
  }
  return false;
}

bool TwoTerminalSearch::ViaOfNetAt(Point point) const {
  return std::any_of(net_vias_.begin(), net_vias_.end(), [&](const NetVia& via) { return via.via.position == point; });
}

std::vector<TerminalAccess> TwoTerminalSearch::BuildAccessList(std::size_t which, RoutingLayer first_layer,
                                                               MovableBlockerTallies& tallies) {
  const Terminal& terminal = terminals_[which];
  // The pad's own layer leads, so its accesses get the lowest places in the list. The other
  // enabled layers join when via-in-pad is on and a via of the net sits exactly at the terminal's
  // centre, since that via already connects them.
  std::vector<RoutingLayer> layers{first_layer};
  if (ViaInPadEnabled(config_) && ViaOfNetAt(terminal.at)) {
    for (std::uint64_t index = 0; index < config_.stackup.Count(); ++index) {
      const RoutingLayer layer = MakeRoutingLayer(index);
      if (layer != first_layer && config_.stackup.Enabled(layer)) layers.push_back(layer);
    }
  }
  std::vector<TerminalAccess> accesses;
  for (const RoutingLayer layer : layers) {
    std::vector<TerminalAccess> more =
        BuildTerminalAccesses(board_, terminal, layer, config_, *geometry_, net_, reach_, tallies);
    for (TerminalAccess& access : more) {
      if (!StubRunsOverOwnTrackInPad(terminal, access)) accesses.push_back(std::move(access));
    }
  }
  // Fan-out accesses are added after the filter, so the test for stubs along own tracks does not
  // apply to them.
  AppendFanoutAccesses(which, accesses);
  return accesses;
}

// A stub that runs along a track of the net inside the pad would double
// the copper already there.
bool TwoTerminalSearch::StubRunsOverOwnTrackInPad(const Terminal& terminal, const TerminalAccess& access) const {
  if (terminal.outline.empty()) return false;
  // The path's first state is skipped, as is any later one at the pad's centre. One remaining
  // vertex inside or on the pad's outline and on a same-layer track of the net is enough to drop
  // the stub; touching such a track outside the pad is not.
  for (std::size_t i = 1; i < access.path.size(); ++i) {
    const State& state = access.path[i];
    const Point point = PointOf(state);
    if (point == terminal.at) continue;
    if (!geometry::PointInOrOnPolygon(point, terminal.outline)) continue;
    if (OnNetTrack(point, state.layer)) return true;
  }
  return false;
}

void TwoTerminalSearch::AppendFanoutAccesses(std::size_t which, std::vector<TerminalAccess>& accesses) const {
  if (config_.pad_fanouts.empty() || board_.footprints.empty() || config_.grid_step <= 0) return;
  const MazeTerminalRef& ref = terminal_refs_[which];
  const auto fanout = std::find_if(config_.pad_fanouts.begin(), config_.pad_fanouts.end(), [&](const PadFanout& f) {
    return f.footprint == ref.footprint_index && f.pad == ref.pad_index;
  });
  if (fanout == config_.pad_fanouts.end()) return;
  // The configured fan-out counts only if the board holds a via of this net at exactly that
  // position; otherwise no access is added.
  const auto via = std::find_if(board_.vias.begin(), board_.vias.end(),
                                [&](const Via& v) { return v.net == net_ && v.position == fanout->via; });
  if (via == board_.vias.end()) return;
  const std::int64_t step = config_.grid_step;
  const Point centre = via->position;
  // The division truncates toward zero, so with a step of 100 a centre at 1250 gives 1200 and one
  // at -1250 gives -1200. Either way the base is a lattice point, and so are all candidates
  // counted from it.
  const Point base{centre.x / step * step, centre.y / step * step};
  const Int128 keep_out = Int128{via->diameter / 2} + half_width_;
  const std::uint64_t rings = std::max<std::uint64_t>(2, config_.terminal_access_rings);
  for (std::uint64_t index = 0; index < config_.stackup.Count(); ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    if (!config_.stackup.Enabled(layer)) continue;
    // Rings are tried outward on each layer, and the first that yields a legal access ends the
    // search there. Ring 1 holds 8 points and ring 2 holds 16; the test inside the loops skips the
    // points of inner rings.
    for (std::uint64_t j = 1; j <= rings; ++j) {
      const auto reach = static_cast<std::int64_t>(j) * step;
      bool kept = false;
      for (std::int64_t ox = -reach; ox <= reach; ox += step) {
        for (std::int64_t oy = -reach; oy <= reach; oy += step) {
          if (std::max(ox < 0 ? -ox : ox, oy < 0 ? -oy : oy) != reach) continue;
          const Point candidate{base.x + ox, base.y + oy};
          const Int128 dx = candidate.x - centre.x;
          const Int128 dy = candidate.y - centre.y;
          // The candidate must clear the via's radius plus half a trace width. With a keep-out of
          // 250 and a step of 200 around a centred via, the straight neighbour fails (40000 <
          // 62500) and the diagonal one passes (80000). Comparing squares in 128 bits avoids both
          // a root and an overflow of the products.
          if (dx * dx + dy * dy < keep_out * keep_out) continue;
          // A via off the lattice can give slanted segments: from (1250, 1200) the point (1300,
          // 1300) lies 50 across and 100 up, which an orthogonal policy cannot accept.
          if (!IsSupportedRouteSegment(centre, candidate, policy_)) continue;
          if (!ClassifyRoutingSegment(*geometry_, centre, candidate, layer, net_, reach_, policy_).Legal()) continue;
          if (!NetViasTouchOnlyAtCentres(centre, candidate)) continue;
          TerminalAccess access;
          access.state = State{candidate.x, candidate.y, layer};
          access.path = {State{centre.x, centre.y, layer}, access.state};
          access.cost = RouteSegmentLengthNm(centre, candidate);
          accesses.push_back(std::move(access));
          kept = true;
        }
      }
      if (kept) break;
    }
  }
}

void TwoTerminalSearch::StartPrefill() {
  if (cache_ == nullptr || config_.prefill_threads == 0) return;
  Bounds box;
  for (const auto* list : {&start_, &goal_}) {
    for (const TerminalAccess& access : *list) box.Include(PointOf(access.state));
  }
  if (!box.valid) return;
  const std::uint64_t threads = PrefillThreadCount(config_.prefill_threads);
  prefill_.Arm(cache_);
  cache_->Prefill(net_, PrefillBox(box, step_), reach_, policy_, board_, config_, threads);
}

void TwoTerminalSearch::JoinNetCopper() {
  // The order matters: accesses already lying on the start's copper are dropped first, then the
  // copper's own accesses are added. Dropping afterwards would also remove those new ones that lie
  // on a segment.
  const ComponentCopper start_copper = ComponentCopperOf(board_, terminals_[0], net_, config_);
  DropAccessesOnCopper(start_, start_copper);
  start_.insert(start_.end(), start_copper.accesses.begin(), start_copper.accesses.end());
  const ComponentCopper goal_copper = ComponentCopperOf(board_, terminals_[1], net_, config_);
  DropAccessesOnCopper(goal_, goal_copper);
  // On the goal side the copper becomes segments to reach instead of accesses. The accesses
  // dropped just above lay on these same segments, so no target is lost even if goal_ ends up
  // empty.
  for (const ComponentSegment& segment : goal_copper.segments) {
    copper_goals_.push_back(CopperGoal{segment.start, segment.end, segment.layer});
  }
}

void TwoTerminalSearch::DropAccessesOnCopper(std::vector<TerminalAccess>& accesses, const ComponentCopper& copper) {
  std::erase_if(accesses, [&](const TerminalAccess& access) {
    return std::any_of(copper.segments.begin(), copper.segments.end(), [&](const ComponentSegment& segment) {
      return segment.layer == access.state.layer && PointOnSegment(PointOf(access.state), segment.start, segment.end);
    });
  });
}

void TwoTerminalSearch::BlockedAtTerminal() {
  result_.status = RouteRunStatus::Failed;
  result_.unrouted_connections = 1;
  MovableBlockerTallies tallies;
  // Tallies are merged just for the sides that have no access. When both are empty, the message
  // names the start terminal, but the blockers listed come from both.
  if (start_.empty()) MergeMovableBlockerTallies(tallies, start_tallies_);
  if (goal_.empty()) MergeMovableBlockerTallies(tallies, goal_tallies_);
  std::string message = start_.empty() ? "start terminal" : "goal terminal";
  const std::string blockers = RecordMovableBlockers(result_, tallies);
  if (!blockers.empty()) message += "; " + blockers;
  result_.issues.push_back({"ROUTING_TERMINAL_ACCESS_BLOCKED", std::move(message)});
}

// The heuristic needs each goal state once, at its cheapest access.
void TwoTerminalSearch::CollectHeuristicGoals() {
  std::unordered_map<State, std::size_t, StateHash> seen;
  for (const TerminalAccess& access : goal_) {
    // A negative cost is raised to 0 before the conversion, because as an unsigned number it would
    // become enormous. Two accesses to one state at 300 and 200 leave a single goal at 200.
    const auto cost = static_cast<std::uint64_t>(std::max<std::int64_t>(access.cost, 0));
    const auto [it, inserted] = seen.emplace(access.state, heuristic_goals_.size());
    if (inserted) {
      heuristic_goals_.push_back({access.state, cost});
    } else if (cost < heuristic_goals_[it->second].cost) {
      heuristic_goals_[it->second].cost = cost;
    }
  }
  // An escape via cost of 0 switches the discount off, and a cost that is not below the ordinary
  // one does not count either. There must also be at least one box in which it could apply.
  cheap_escape_vias_ = config_.escape_via_cost != 0 && config_.escape_via_cost < config_.via_cost &&
                       !geometry_->via_cost_boxes.empty();
}

void TwoTerminalSearch::CollectCopperGoalCells() {
  for (const CopperGoal& goal : copper_goals_) {
    if (!goal.layer) {
      goal_points_.push_back(goal.from);
      continue;
    }
    if (config_.grid_step < 1) continue;
    const std::int64_t step = config_.grid_step;
    const Point a = goal.from;
    const Point b = goal.to;
    // A lattice point on a slanted or level segment has a lattice x, so one sweep over x finds
    // them all. Vertical segments take the other branch, as the division by b.x - a.x would be by
    // zero.
    if (a.x != b.x) {
      const std::int64_t low = std::min(a.x, b.x);
      const std::int64_t high = std::max(a.x, b.x);
      // The sweep starts at the first multiple of the step not below low: with a step of 100, 250
      // gives 300, 300 stays, and -250 gives -200. The 128-bit counter can pass high at the end of
      // the 64-bit range without wrapping.
      for (Int128 x = Int128{FloorDiv(low, step)} * step + (low % step == 0 ? 0 : step); x <= high; x += step) {
        // y on the segment: a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x), kept only when exact.
        const Int128 numerator = (x - a.x) * Int128{b.y - a.y};
        const Int128 denominator = Int128{b.x} - a.x;
        if (numerator % denominator != 0) continue;
        const Int128 y = Int128{a.y} + numerator / denominator;
        // From (0, 0) to (400, 200) with a step of 100, x = 100 gives y = 50, which is off the
        // lattice, while x = 200 gives y = 100 and is kept.
        if (y % step != 0) continue;
        copper_goal_cells_.insert(
            CellOf(Point{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)}, *goal.layer, step));
      }
    } else if (a.x % step == 0) {
      const std::int64_t low = std::min(a.y, b.y);
      const std::int64_t high = std::max(a.y, b.y);
      for (Int128 y = Int128{FloorDiv(low, step)} * step + (low % step == 0 ? 0 : step); y <= high; y += step) {
        copper_goal_cells_.insert(CellOf(Point{a.x, static_cast<std::int64_t>(y)}, *goal.layer, step));
      }
    }
  }
}

void TwoTerminalSearch::CollectSmdPadCells() {
  if (config_.grid_step < 1) return;
  NetItems pad_boxes;  // the pads by their boxes
  for (std::uint64_t f = 0; f < board_.footprints.size(); ++f) {
    const Footprint& footprint = board_.footprints[f];
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      const Pad& pad = footprint.pads[p];
      if (pad.net != net_ || pad.type != "smd") continue;
      NetPad net_pad;
      const std::array<Point, 4> corners = board_.PadBoardCorners(footprint, pad);
      net_pad.outline.assign(corners.begin(), corners.end());
      for (const std::string& name : pad.layers) {
        const std::optional<RoutingLayer> layer = config_.stackup.Find(name);
        // Names the stackup does not know are passed over, and a layer named twice is kept once,
        // so the pad enters each layer's index a single time.
        if (layer && std::find(net_pad.layers.begin(), net_pad.layers.end(), *layer) == net_pad.layers.end()) {
          net_pad.layers.push_back(*layer);
        }
      }
      const MazeTerminalRef ref{f, p};
      net_pad.terminal = ref == terminal_refs_[0] || ref == terminal_refs_[1];
      net_pad.position = board_.PadBoardPosition(footprint, pad);
      const auto index = static_cast<std::uint32_t>(net_pads_.size());
      Bounds box;
      for (const Point& corner : net_pad.outline) box.Include(corner);
      net_pad.box = box;
      for (const RoutingLayer layer : net_pad.layers) {
        // The pad goes into two indexes: one with its box widened for questions about lattice
        // points, and one with the bare box, used below to match track ends to pads.
        smd_pad_cells_.Add(LatticeReach(box), layer, index);
        pad_boxes.Add(box, layer, index);
      }
      net_pads_.push_back(std::move(net_pad));
    }
  }
  smd_pad_cells_.Index();
  pad_boxes.Index();
  // The ends of the net's tracks inside its SMD pads, away from the pad's
  // centre, on a layer of the pad.
  std::vector<std::uint32_t> pads;
  for (const NetTrack& net_track : net_tracks_) {
    const Track* track = net_track.track;
    const std::optional<RoutingLayer> layer = config_.stackup.Find(track->layer);
    if (!layer) continue;
    for (const Point end : {track->start, track->end}) {
      pads.clear();
      pad_boxes.Reaching(*layer, Bounds{end.x, end.y, end.x, end.y, true}, pads);
      for (const std::uint32_t index : pads) {
        const NetPad& net_pad = net_pads_[index];
        // The box lookup gives candidates only. A rotated pad fills just part of its box, so the
        // outline decides.
        if (!geometry::PointInOrOnPolygon(end, net_pad.outline)) continue;
        // An end within 1 unit of the pad's centre on both axes counts as being at the centre. An
        // offset of (1, 1) is skipped, while (2, 0) is recorded as a contact.
        if (Distance(end.x, net_pad.position.x) <= 1 && Distance(end.y, net_pad.position.y) <= 1) continue;
        const auto contact = static_cast<std::uint32_t>(contact_points_.size());
        contact_points_.push_back(end);
        Bounds around;
        around.Include(end);
        contact_cells_.Add(LatticeReach(around), *layer, contact);
      }
    }
  }
  contact_cells_.Index();
}

// The lattice points an item in `box` is tested at: from one step below
// the box to one step above it, as a box that holds exactly those lattice
// points (clamped to the 64-bit range; lattice points lie within it).
Bounds TwoTerminalSearch::LatticeReach(const Bounds& box) const {
  // The step must be at least 1, which CollectSmdPadCells ensures before calling. For a box from
  // 250 to 430 and a step of 100, the low side is (2 - 1) * 100 = 100 and the high side 530, which
  // takes in the lattice points 100 to 500.
  const std::int64_t step = config_.grid_step;
  const Int128 x0 = Int128{FloorDiv(box.min_x, step) - 1} * step;
  const Int128 y0 = Int128{FloorDiv(box.min_y, step) - 1} * step;
  const Int128 x1 = Int128{box.max_x} + step;
  const Int128 y1 = Int128{box.max_y} + step;
  return Bounds{ClampToInt64(x0), ClampToInt64(y0), ClampToInt64(x1), ClampToInt64(y1), true};
}

void TwoTerminalSearch::MakeSearchBox() {
  // Without a positive margin search_box_ is left as it was. Otherwise it spans the accesses of
  // both terminals and the copper goals, and is then grown by the margin.
  if (config_.search_box_margin <= 0) return;
  Bounds box;
  for (const auto* list : {&start_, &goal_}) {
    for (const TerminalAccess& access : *list) box.Include(PointOf(access.state));
  }
  for (const CopperGoal& goal : copper_goals_) {
    box.Include(goal.from);
    box.Include(goal.to);
  }
  if (!box.valid) return;
  search_box_ = Grown(box, config_.search_box_margin);
}

void TwoTerminalSearch::MakeMoves() {
  const auto s = static_cast<std::uint64_t>(step_);
  // SearchQueue settles equal f and g by the order of pushes, so the order of this list can decide
  // between paths of equal cost.
  moves_ = {{-step_, 0, s}, {0, -step_, s}, {0, step_, s}, {step_, 0, s}};
  diagonal_ = policy_ != AnglePolicy::Orthogonal && config_.diagonal_search;
  // The cost is the step times the root of two, rounded down: a step of 100000 costs 141421. The
  // product is formed in 128 bits because a large step would overflow 64.
  diagonal_cost_ = static_cast<std::uint64_t>(UInt128{s} * 1414213562U / 1000000000U);
  if (diagonal_) {
    moves_.push_back({-step_, -step_, diagonal_cost_});
    moves_.push_back({-step_, step_, diagonal_cost_});
    moves_.push_back({step_, -step_, diagonal_cost_});
    moves_.push_back({step_, step_, diagonal_cost_});
  }
  for (Move& move : moves_) {
    // Each offset is reduced to its sign, giving the -1, 0 or 1 that StateTable's neighbour
    // lookups expect in place of a distance.
    move.columns = (move.dx > 0) - (move.dx < 0);
    move.rows = (move.dy > 0) - (move.dy < 0);
  }
  for (std::uint64_t index = 0; index < config_.stackup.Count(); ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    if (config_.stackup.Enabled(layer)) enabled_layers_.push_back(layer);
  }
  own_path_shapes_usable_ = step_ <= kShapeStepLimit && via_contact_reach_ < kShapeReachLimit &&
                            via_contact_reach_ > -kShapeReachLimit;
}

void TwoTerminalSearch::EmitRunStarted() const {
  trace_.Emit(TraceEvent::RunStarted, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceText("engine", "maze_two_terminal"));
    // The configured step is reported here, not step_: a setting of 0 appears as 0 although the
    // search moves by 1.
    envelope.fields.push_back(TraceNanometres("grid_step_nm", config_.grid_step));
    envelope.fields.push_back(TraceNanometres("trace_width_nm", config_.trace_width));
    envelope.fields.push_back(TraceNanometres("clearance_nm", config_.clearance));
    envelope.fields.push_back(TraceNanometres("via_diameter_nm", config_.via_diameter));
    envelope.fields.push_back(TraceNanometres("via_drill_nm", config_.via_drill));
    envelope.fields.push_back(TraceFlag("allow_vias_on_pads", config_.allow_vias_on_pads));
    envelope.fields.push_back(TraceCount("maximum_expansions", config_.maximum_expansions));
    envelope.fields.push_back(TraceCount("copper_layers", config_.stackup.Count()));
    envelope.cost.budget_limit = config_.maximum_expansions;
  });
}

void TwoTerminalSearch::EmitAccessEvents(const char* terminal, const std::vector<TerminalAccess>& accesses) const {
  // Both events of an access carry the same ordinal, which ties its cost to its geometry. For the
  // goal it is also the index stored in goal_states_.
  for (std::uint64_t ordinal = 0; ordinal < accesses.size(); ++ordinal) {
    const TerminalAccess& access = accesses[ordinal];
    trace_.Emit(TraceEvent::AccessCandidate, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Generated;
      envelope.fields.push_back(TraceText("terminal", terminal));
      envelope.fields.push_back(TraceCount("ordinal", ordinal));
      envelope.cost.g_cost_nm = access.cost;
      envelope.objects.push_back(
          {"search_state", TraceSearchStateId(PointOf(access.state), access.state.layer, ordinal)});
    });
    trace_.Emit(TraceEvent::AccessGeometry, [&](RoutingTraceEnvelope& envelope) {
      envelope.fields.push_back(TraceText("terminal", terminal));
      envelope.fields.push_back(TraceCount("ordinal", ordinal));
      TracePathShape shape;
      for (const State& state : access.path) shape.points_nm.push_back(PointOf(state));
      // The shape has a single layer, taken from the path's first state. An access with no path
      // falls back on the layer of its own state.
      shape.layer = access.path.empty() ? access.state.layer : access.path.front().layer;
      envelope.geometry = std::move(shape);
    });
  }
  // One closing event follows for each terminal, even when it has no accesses. An empty goal list
  // is reported as refused here although the search may still go on toward copper goals.
  trace_.Emit(TraceEvent::AccessDisposition, [&](RoutingTraceEnvelope& envelope) {
    if (accesses.empty()) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = "ROUTING_TERMINAL_ACCESS_BLOCKED";
    } else {
      envelope.decision = TraceDecision::Accepted;
    }
    envelope.fields.push_back(TraceText("terminal", terminal));
    envelope.fields.push_back(TraceCount("candidates", accesses.size()));
  });
}

}  // namespace router::routing::maze_search
