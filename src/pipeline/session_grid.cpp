#include "pipeline/session_grid.h"

#include <string_view>

#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"
#include "routing/validate/route_quantize.h"
#include "routing/validate/routing_validator.h"

namespace router::pipeline {
namespace {

std::uint64_t FindingsWithoutOpenConnections(const Board& board, const routing::RoutingScope& scope,
                                             const routing::RoutingConfig& config,
                                             const routing::RoutePreview& route) {
  std::uint64_t count = 0;
  for (const routing::RoutingIssue& finding : routing::ValidateRoutePreview(board, scope, config, route).findings) {
    if (finding.code != "ROUTING_TERMINALS_DISCONNECTED") ++count;
  }
  return count;
}

std::uint64_t AirwiresWith(const Board& board, const routing::RoutingStackup& stackup,
                           const routing::RoutePreview& route) {
  Board laid = board;
  ApplyRouteToBoard(laid, route, stackup);
  laid.RebuildDerivedData();
  return laid.airwires.size();
}

std::uint64_t Excess(std::uint64_t after, std::uint64_t before) { return after > before ? after - before : 0; }

}  // namespace

SessionSnap SnapForSession(const Board& board, const routing::RoutingScope& scope,
                           const routing::RoutingConfig& config, const routing::RoutePreview& route) {
  const std::int64_t quantum = config.output_quantum > 0 ? config.output_quantum : 1;
  routing::RoutingConfig validation = config;
  validation.angle_policy = routing::AnglePolicy::AnyAngle;

  routing::RoutePreview work;
  work.segments = route.segments;
  work.vias = route.vias;
  std::uint64_t chords = 0;
  for (const routing::RouteArc& arc : route.arcs) {
    if (routing::ArcExactOnQuantum(arc, quantum)) {
      work.arcs.push_back(arc);
    } else {
      work.segments.push_back({arc.start, arc.end, arc.layer, arc.width, arc.net});
      ++chords;
    }
  }
  const std::uint64_t exact_arcs = work.arcs.size();
  const std::uint64_t splits = routing::SplitAtJunctions(work);
  routing::QuantizedRoute snapped = routing::QuantizeRoute(work, quantum);

  SessionSnap snap;
  const std::string grid = std::to_string(quantum);
  if (exact_arcs > 0) {
    snap.notes.push_back({"SESSION_ARCS_EXACT", std::to_string(exact_arcs) +
                                                    " arc(s) with ends and centre on the session's " + grid +
                                                    " nm grid are written as arcs"});
  }
  if (snapped.points_moved == 0 && snapped.segments_dropped == 0 && chords == 0 && splits == 0) {
    snap.fits = true;
    snap.route = route;
    return snap;
  }

  const std::uint64_t findings_before = FindingsWithoutOpenConnections(board, scope, validation, route);
  const std::uint64_t findings_after = FindingsWithoutOpenConnections(board, scope, validation, snapped.preview);
  const std::uint64_t open_before = AirwiresWith(board, config.stackup, route);
  const std::uint64_t open_after = AirwiresWith(board, config.stackup, snapped.preview);
  if (findings_after > findings_before || open_after > open_before) {
    SessionSnap refused;
    refused.new_findings = Excess(findings_after, findings_before);
    refused.opened_connections = Excess(open_after, open_before);
    return refused;
  }

  snap.fits = true;
  snap.route = std::move(snapped.preview);
  if (splits > 0) {
    snap.notes.push_back({"SESSION_JUNCTIONS_SPLIT",
                          std::to_string(splits) +
                              " trace(s) split where another trace of their net ends on them, so KiCad joins them "
                              "at a shared vertex"});
  }
  if (chords > 0) {
    snap.notes.push_back({"SESSION_ARCS_CHAMFERED",
                          std::to_string(chords) +
                              " arc(s) no chord chain could replace within the chord error were written as the "
                              "straight chamfer between their ends"});
  }
  if (snapped.points_moved > 0) {
    snap.notes.push_back({"SESSION_QUANTIZED", std::to_string(snapped.points_moved) +
                                                   " point(s) moved to the session's " + grid + " nm grid, at most " +
                                                   std::to_string(snapped.largest_move_nm) +
                                                   " nm, and the copper judged again"});
  }
  return snap;
}

bool SessionCanHold(const Board& board, const routing::RoutingConfig& config) {
  if (config.output_quantum < 2) return true;
  const Board bare = BareBoard(board);
  return SnapForSession(bare, ScopeOfAllNets(bare), config, BoardCopperPreview(board, config.stackup)).fits;
}

std::string SessionRefusal(const routing::RoutingConfig& config) {
  return "the copper cannot be put on the session's " + std::to_string(config.output_quantum) +
         " nm grid without breaking a rule or parting a connection";
}

}  // namespace router::pipeline
