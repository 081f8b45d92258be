// The end of a two-terminal search: the reached path from start access to
// goal access without back-tracking spikes, its copper (segments and vias),
// the validation of that copper and the finishing of the result.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "geometry/board_outline.h"
#include "routing/grid/maze_router.h"
#include "routing/grid/maze_search_engine.h"
#include "routing/grid/maze_search_internal.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/via_in_pad.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "routing/validate/routing_validator.h"

namespace router::routing::maze_search {

// Gathers the path's leading points on its first layer up to and including the first one outside
// the pad outline, then puts them to the SMD escape rule. It passes without a test when there is
// no pad, footprint or outline, or when the path does not begin at the pad centre. The path must
// therefore run outwards from the terminal, so a goal end is tested on a reversed path.
bool TwoTerminalSearch::EscapeTestPasses(const Terminal& terminal, const std::vector<State>& path) const {
  if (terminal.pad == nullptr || terminal.footprint == nullptr || terminal.outline.empty()) return true;
  if (path.empty() || PointOf(path.front()) != terminal.at) return true;
  const RoutingLayer layer = path.front().layer;
  std::vector<Point> points;
  for (const State& state : path) {
    if (state.layer != layer) break;
    const Point point = PointOf(state);
    points.push_back(point);
    const bool inside = geometry::PointInOrOnPolygon(point, terminal.outline);
    if (inside && point != terminal.at && OnNetTrack(point, layer)) return false;
    // The point outside is already in the list here, so the escape rule also sees the segment that
    // crosses the pad's edge.
    if (!inside) break;
  }
  return SmdPadEscapePathIsLegal(*terminal.footprint, *terminal.pad, terminal.at, terminal.outline, points,
                                 config_.smd_exit);
}

// Removes back-tracking spikes; true when anything was removed.
bool TwoTerminalSearch::RemoveSpikes(std::vector<State>& path) {
  bool removed_any = false;
  bool removed = true;
  // Each removal restarts the scan from the front, because joining the neighbours can form a new
  // spike further back. Every pass but the last shortens the path, so the loop ends.
  while (removed) {
    removed = false;
    for (std::size_t i = 1; i + 1 < path.size(); ++i) {
      const State& p = path[i - 1];
      const State& c = path[i];
      const State& n = path[i + 1];
      if (p.layer != c.layer || n.layer != c.layer) continue;
      const Point pp = PointOf(p);
      const Point cp = PointOf(c);
      const Point np = PointOf(n);
      // Repeated points have no direction to compare and are left alone. A full reversal, where
      // the next point equals the previous one, counts as collinear and goes on to the next test.
      if (cp == pp || cp == np || !Collinear(pp, np, cp)) continue;
      // On one line, a negative product means the path turns back at the middle point. For x = 0,
      // 10, 4 it is 10 * -6 = -60, so 10 is dropped and 0, 4 remain.
      const Int128 dot = Int128{cp.x - pp.x} * (np.x - cp.x) + Int128{cp.y - pp.y} * (np.y - cp.y);
      if (dot >= 0) continue;
      // For 0, 10, 0 both the 10 and the second 0 go; dropping only the 10 would leave the same
      // point twice. The path's first and last states keep their values either way.
      const bool drop_next = np == pp;
      path.erase(path.begin() + static_cast<std::ptrdiff_t>(i),
                 path.begin() + static_cast<std::ptrdiff_t>(i + (drop_next ? 2 : 1)));
      removed = true;
      removed_any = true;
      break;
    }
  }
  return removed_any;
}

// Follows parents back from the reached node, turns the chain round, and joins the start stub, the
// chain and the reversed goal stub into one path from pad to pad. A search that ended on copper
// has no goal stub to add.
void TwoTerminalSearch::BuildCopper(std::uint32_t reached) {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t node = reached; node != kNoNode; node = nodes_[node].parent) chain.push_back(node);
  std::reverse(chain.begin(), chain.end());
  const std::uint64_t start_index = nodes_[chain.front()].start_origin;
  const State last = nodes_[chain.back()].state;
  const auto goal_entry = goal_states_.find(last);
  // kNoIndex when the search ended on a copper goal.
  const std::uint64_t goal_index = goal_entry != goal_states_.end() ? goal_entry->second : kNoIndex;

  std::vector<State> path;
  // kNoStart is larger than any real index, so a chain without a start access falls to the other
  // branch and begins at its own first state.
  if (start_index < start_.size()) {
    path = start_[start_index].path;
  } else {
    path.push_back(nodes_[chain.front()].state);
  }
  // Starts at 1 because the start stub already ends in the chain's first state.
  for (std::size_t i = 1; i < chain.size(); ++i) path.push_back(nodes_[chain[i]].state);
  if (goal_index != kNoIndex && goal_[goal_index].path.size() > 1) {
    const std::vector<State>& lead_in = goal_[goal_index].path;
    // Walks the goal stub backwards from its last state but one, since its last state is already
    // in the path: a stub of three states adds indexes 1 and 0.
    for (std::size_t i = lead_in.size() - 1; i-- > 0;) path.push_back(lead_in[i]);
  }

  std::vector<State> cleaned = path;
  if (RemoveSpikes(cleaned) && cleaned.size() >= 2) {
    std::vector<State> reversed(cleaned.rbegin(), cleaned.rend());
    // The shortened path is taken only if both pad ends still pass the escape test; otherwise the
    // path keeps its spikes.
    if (EscapeTestPasses(terminals_[0], cleaned) && EscapeTestPasses(terminals_[1], reversed)) {
      path = std::move(cleaned);
    }
  }

  result_.preview = BuildPreview(path);
  trace_.Emit(TraceEvent::PathReconstructed, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Accepted;
    envelope.fields.push_back(TraceCount("grid_states", chain.size()));
    envelope.fields.push_back(TraceCount("path_states", path.size()));
    envelope.fields.push_back(TraceCount("start_access_ordinal", start_index));
    // The size of the goal list, one past its last index, marks an end on copper.
    envelope.fields.push_back(TraceCount("goal_access_ordinal", goal_index != kNoIndex ? goal_index : goal_.size()));
    TracePathShape shape;
    for (const State& state : path) shape.points_nm.push_back(PointOf(state));
    shape.layer = path.empty() ? RoutingLayer{0} : path.front().layer;
    envelope.geometry = std::move(shape);
  });
  trace_.Emit(TraceEvent::PreviewCheckpoint, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceCount("segments", result_.preview.segments.size()));
    envelope.fields.push_back(TraceCount("arcs", result_.preview.arcs.size()));
    envelope.fields.push_back(TraceCount("vias", result_.preview.vias.size()));
  });
  Validate(goal_index == kNoIndex);
}

// Merges evenly spaced steps into single segments, with `run` as the index where the open segment
// begins. The points (0,0), (10,0), (20,0), (20,10) give two segments, split at (20,0).
RoutePreview TwoTerminalSearch::BuildPreview(const std::vector<State>& path) const {
  RoutePreview preview;
  if (path.size() < 2) return preview;
  const auto add_segment = [&](const State& from, const State& to) {
    if (PointOf(from) == PointOf(to)) return;
    preview.segments.push_back(RouteSegment{PointOf(from), PointOf(to), from.layer, config_.trace_width, net_});
  };
  std::size_t run = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const State& previous = path[i - 1];
    const State& state = path[i];
    if (state.layer == previous.layer) {
      bool close = i + 1 == path.size() || path[i + 1].layer != state.layer;
      if (!close) {
        const State& next = path[i + 1];
        // The run goes on only if this point is the exact midpoint of its neighbours, so a change
        // of step length also closes it: 0, 10, 30 gives 20 against 30. The 128-bit sums keep the
        // doubling from overflowing.
        close =
            Int128{state.x} * 2 != Int128{previous.x} + next.x || Int128{state.y} * 2 != Int128{previous.y} + next.y;
      }
      if (close) {
        add_segment(path[run], state);
        run = i;
      }
      continue;
    }
    if (PointOf(path[run]) != PointOf(previous)) add_segment(path[run], previous);
    // The via spans the stackup from front to back, whichever two layers the path joins here.
    preview.vias.push_back(RouteVia{PointOf(state), config_.via_diameter, config_.via_drill, net_,
                                    config_.stackup.Front(), config_.stackup.Back()});
    run = i;
  }
  return preview;
}

void TwoTerminalSearch::Validate(bool ended_on_copper_goal) {
  trace_.Emit(TraceEvent::ValidationStarted, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceCount("segments", result_.preview.segments.size()));
  });
  std::span<const MazeTerminalRef> references = references_;
  // A path that ended on copper keeps only the first terminal's pad of the net in the board copy.
  if (ended_on_copper_goal && references_.size() == 2) references = references_.first(1);
  // One copy for the searches of this thread, written over for each: see
  // FillBoardForTerminalValidation.
  thread_local Board scratch;
  // Without references the scratch board is not filled and may still hold an earlier search's
  // board, so the real board is used instead.
  if (!references.empty()) FillBoardForTerminalValidation(board_, net_, references, scratch);
  const Board& validation_board = references.empty() ? board_ : scratch;
  // The search's geometry differs from the validation board's only by the
  // net's own pads left out, which every item check passes over: building a
  // whole geometry again for each search cost a quarter of a rip-up.
  RouteValidationReport report = net_ > 0 ? ValidateRoutePreview(validation_board, scope_, config_, result_.preview, *geometry_)
                                           : ValidateRoutePreview(validation_board, scope_, config_, result_.preview);
  // Vias are checked against pads on the full board, not on the copy that lacks some of the net's
  // pads.
  for (std::size_t i = 0; i < result_.preview.vias.size(); ++i) {
    const RouteVia& via = result_.preview.vias[i];
    const ViaInPadCheck check =
        CheckViaOnPads(board_, geometry_->pad_rectangles, config_, via.position, via.diameter, via.drill, net_);
    if (check.ok) continue;
    // Each code is added once, so a second via failing with the same code gets no finding of its
    // own.
    const bool known = std::any_of(report.findings.begin(), report.findings.end(),
                                   [&](const RoutingIssue& issue) { return issue.code == check.code; });
    if (!known) {
      report.findings.push_back(
          {check.code, "via " + std::to_string(i) + ":pad " + check.pad, {ConductorRef{ConductorKind::Via, i}}});
    }
  }
  // Must come after the via findings are added and before the report's findings are moved into the
  // result.
  EmitValidationEvents(trace_, report);
  const bool valid = report.Valid();
  if (valid) {
    result_.status = RouteRunStatus::Complete;
    result_.routed_connections = 1;
    result_.route_length_nm = 0;
    for (const RouteSegment& segment : result_.preview.segments) {
      result_.route_length_nm =
          SaturatingAdd(result_.route_length_nm, RouteSegmentOctilinearLengthNm(segment.start, segment.end));
    }
    result_.via_count = result_.preview.vias.size();
  } else {
    result_.status = RouteRunStatus::Failed;
    result_.unrouted_connections = 1;
    result_.issues = std::move(report.findings);
  }
}

void TwoTerminalSearch::Finish() {
  // Taken first, so the time spent on the trace event and on stopping the prefill is not counted.
  result_.runtime = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started_).count());
  trace_.Emit(TraceEvent::RunTerminal, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceText("status", std::string(RouteRunStatusName(result_.status))));
    envelope.fields.push_back(TraceCount("expansions", result_.expansions));
    envelope.fields.push_back(TraceCount("segments", result_.preview.segments.size()));
    envelope.fields.push_back(TraceCount("vias", result_.preview.vias.size()));
    envelope.fields.push_back(TraceNanometres("length_nm", result_.route_length_nm));
    for (const RoutingIssue& issue : result_.issues) envelope.fields.push_back(TraceText("issue", issue.code));
  });
  prefill_.Stop();
  own_geometry_.reset();
}

}  // namespace router::routing::maze_search
