/*
 * Measures a finished board in two independent, read-only passes. The smoothness pass turns tracks
 * and arcs into pieces with end tangents and a signed curvature, files their ends by net, layer
 * and exact position, and then compares the two pieces wherever exactly two ends coincide away
 * from vias and pad centres. The clearance pass builds the routing geometry once and bisects, for
 * each track and arc on a stackup layer, how much wider its envelope can get while the legality
 * test still accepts it.
 */
#include "routing/shape/finishing_metrics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/int128.h"
#include "geometry/circular_arc.h"
#include "routing/legality/arc_legality.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/routing_geometry.h"
#include "routing/shape/finishing_steps.h"

namespace router::routing {
namespace {

// Margins are found to about this resolution.
constexpr std::int64_t kMarginResolution = 1000;

// Both tangents point along travel from start to end. They need not be unit vectors, since a track
// stores its raw delta in nm and only angles are taken from them.
struct Piece {
  double start_tx = 0.0;
  double start_ty = 0.0;
  double end_tx = 0.0;
  double end_ty = 0.0;
  double curvature = 0.0;  // signed, per mm; 0 for a track
};

// Indexes the piece list rather than pointing into it, because that list still grows while ends
// are registered.
struct End {
  std::size_t piece = 0;
  bool at_start = false;
};

using EndKey = std::tuple<std::int32_t, std::string, std::int64_t, std::int64_t>;

// The direction of travel into (or out of) a join and the curvature there,
// seen from the join: a piece met at its start is travelled backwards.
struct Travel {
  double x = 0.0;
  double y = 0.0;
  double curvature = 0.0;
};

// Travelling a piece backwards flips its curvature sign as well as its tangent, as a left-hand
// bend becomes a right-hand one. Two tracks leaving (0,0) for (10,0) and (-10,0) give incoming
// (-10,0) and outgoing (-10,0), so no turn.
Travel Incoming(const Piece& piece, const End& end) {
  if (end.at_start) return {-piece.start_tx, -piece.start_ty, -piece.curvature};
  return {piece.end_tx, piece.end_ty, piece.curvature};
}

Travel Outgoing(const Piece& piece, const End& end) {
  if (end.at_start) return {piece.start_tx, piece.start_ty, piece.curvature};
  return {-piece.end_tx, -piece.end_ty, -piece.curvature};
}

}  // namespace

FinishingMetrics MeasureFinishing(const Board& board, const FinishingMetricsThresholds& thresholds) {
  FinishingMetrics metrics;
  metrics.tracks = board.tracks.size();
  metrics.arcs = board.track_arcs.size();
  metrics.vias = board.vias.size();
  std::vector<Piece> pieces;
  std::map<EndKey, std::vector<End>> ends;
  const auto register_piece = [&](const Piece& piece, std::int32_t net, const std::string& layer, Point start,
                                  Point end) {
    pieces.push_back(piece);
    ends[EndKey{net, layer, start.x, start.y}].push_back(End{pieces.size() - 1, true});
    ends[EndKey{net, layer, end.x, end.y}].push_back(End{pieces.size() - 1, false});
  };

  for (const Track& track : board.tracks) {
    const Int128 dx = Int128{track.end.x} - track.start.x;
    const Int128 dy = Int128{track.end.y} - track.start.y;
    // The differences are 128-bit so that neither the subtraction nor the negation can overflow.
    if (dx == 0 || dy == 0 || dx == dy || dx == -dy) ++metrics.octilinear_tracks;
    const double x = static_cast<double>(dx);
    const double y = static_cast<double>(dy);
    const double length = std::hypot(x, y);
    metrics.length_mm += length / 1000000.0;
    // A zero-length track has no direction, so registering it would give its join a meaningless
    // turn.
    if (length != 0.0) register_piece(Piece{x, y, x, y, 0.0}, track.net, track.layer, track.start, track.end);
  }

  for (const TrackArc& arc : board.track_arcs) {
    const std::optional<ArcCircleGeometry> circle = ArcCircleOf(arc.start, arc.mid, arc.end);
    if (!circle || !(circle->radius > 0.0)) continue;
    const double radius = circle->radius;
    const double sweep = circle->sweep;
    const bool counter_clockwise = circle->counter_clockwise;
    metrics.length_mm += sweep * radius / 1000000.0;
    metrics.arc_length_mm += sweep * radius / 1000000.0;
    const double radius_mm = radius / 1000000.0;
    // Zero stands for no arc yet, so the first radius must replace it; a plain minimum would stay
    // at 0.
    metrics.smallest_arc_radius_mm =
        metrics.smallest_arc_radius_mm == 0.0 ? radius_mm : std::min(metrics.smallest_arc_radius_mm, radius_mm);
    const auto [start_tangent, end_tangent] = geometry::ArcEndpointTangents(arc.start, arc.mid, arc.end);
    register_piece(Piece{static_cast<double>(start_tangent.x), static_cast<double>(start_tangent.y),
                         static_cast<double>(end_tangent.x), static_cast<double>(end_tangent.y),
                         (counter_clockwise ? 1.0 : -1.0) / radius_mm},
                   arc.net, arc.layer, arc.start, arc.end);
  }

  // Keyed without a layer, so a pad centre excludes a join of its net at that point on every
  // layer.
  std::set<std::tuple<std::int32_t, std::int64_t, std::int64_t>> contacts;
  for (const Via& via : board.vias) contacts.emplace(via.net, via.position.x, via.position.y);
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      const Point centre = board.PadBoardPosition(footprint, pad);
      contacts.emplace(pad.net, centre.x, centre.y);
    }
  }

  for (const auto& [key, list] : ends) {
    // One end is a loose end, and three or more are a branch with no single way through.
    if (list.size() != 2) continue;
    const auto& [net, layer, x, y] = key;
    if (contacts.contains({net, x, y})) continue;
    ++metrics.joins;
    const Travel in = Incoming(pieces[list[0].piece], list[0]);
    const Travel out = Outgoing(pieces[list[1].piece], list[1]);
    // Cross over dot gives the signed angle whatever the vector lengths: in (1,0) and out (1,1)
    // turn by about 0.785 rad. Swapping the two ends changes only the sign, so their order in the
    // list does not matter.
    const double turn = std::atan2(in.x * out.y - in.y * out.x, in.x * out.x + in.y * out.y);
    if (std::abs(turn) > thresholds.g1_radians) {
      ++metrics.g1_breaks;
      // A corner is counted once, as a G1 break; its curvature jump stays out of the maximum and
      // the total.
      continue;
    }
    // Signs matter here: a track meeting a 0.5 mm arc jumps by 2 per mm, and so do two 1 mm arcs
    // bending opposite ways.
    const double jump = std::abs(in.curvature - out.curvature);
    metrics.largest_curvature_jump_per_mm = std::max(metrics.largest_curvature_jump_per_mm, jump);
    metrics.total_curvature_jump_per_mm += jump;
    if (jump > thresholds.g2_per_mm) ++metrics.g2_breaks;
  }
  return metrics;
}

ClearanceMargins MeasureClearanceMargins(const Board& board, const RoutingConfig& config, std::int64_t maximum_nm) {
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  std::vector<std::int64_t> margins;

  // The margin of one piece, by bisection on the widening of its reach.
  const auto margin_of = [&](const auto& legal_at) -> std::int64_t {
    // From here on, low is legal, high is refused and span is high minus low, which relies on a
    // wider envelope never becoming legal again. With a maximum of 8000 and a true limit of 2500,
    // it tries 4000 (refused), 2000 (legal) and 3000 (refused), then returns 2000, a widening that
    // was itself tested.
    if (!legal_at(0)) return 0;
    if (legal_at(maximum_nm)) return maximum_nm;
    if (maximum_nm <= kMarginResolution) return 0;
    std::int64_t low = 0;
    std::int64_t high = maximum_nm;
    std::int64_t span = maximum_nm;
    while (true) {
      const std::int64_t half = span / 2;
      const std::int64_t candidate = low + half;
      if (legal_at(candidate)) {
        low = candidate;
        span = high - candidate;
        if (span <= kMarginResolution) break;
      } else {
        high = candidate;
        if (half <= kMarginResolution) break;
        span = half;
      }
    }
    return low;
  };

  for (const Track& track : board.tracks) {
    if (track.start == track.end) continue;
    const std::optional<RoutingLayer> layer = config.stackup.Find(track.layer);
    if (!layer) continue;
    // Half the width rounds up, so an odd width is never judged narrower than it is: 250001 gives
    // 125001.
    const std::int64_t base = (track.width + 1) / 2 + config.clearance;
    margins.push_back(margin_of([&](std::int64_t widening) {
      return ClassifyRoutingSegment(geometry, track.start, track.end, *layer, track.net, base + widening,
                                    AnglePolicy::AnyAngle)
          .Legal();
    }));
  }
  for (const TrackArc& arc : board.track_arcs) {
    const std::optional<RoutingLayer> layer = config.stackup.Find(arc.layer);
    if (!layer) continue;
    const std::int64_t base = (arc.width + 1) / 2 + config.clearance;
    margins.push_back(margin_of([&](std::int64_t widening) {
      return IsRoutingArcLegal(geometry, arc.start, arc.mid, arc.end, *layer, arc.net, base + widening);
    }));
  }

  ClearanceMargins result;
  // With nothing measured, the zero margins mean no data, which only the measured count tells
  // apart from pieces without room.
  if (margins.empty()) return result;
  std::sort(margins.begin(), margins.end());
  result.measured = margins.size();
  result.smallest = margins.front();
  result.median = margins[margins.size() / 2];
  // Already illegal pieces count here through their margin of 0. If the maximum is itself below
  // 1000 nm, pieces that fit at the maximum count too.
  result.at_limit = static_cast<std::uint64_t>(
      std::count_if(margins.begin(), margins.end(), [](std::int64_t margin) { return margin < kMarginResolution; }));
  return result;
}

}  // namespace router::routing
