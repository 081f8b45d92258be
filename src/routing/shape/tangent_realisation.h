#pragma once

// Tangent realisation: runs of straight segments of a routed net become the
// taut path a string pulled tight around the grown obstacles would take,
// straight tangents and circular arcs. Run by run, the obstacles near the run
// become discs grown by clearance, a margin and half the track width; a chain
// search finds the discs the taut path must wrap, each on the side on which
// the run passes it; the path is quantised into integer segments and arcs;
// and the replacement is kept only when it is at least 1000 nm shorter, has
// no more sharp joins than the run has bends, and validation of the run's net
// finds no code more often than before. A refused run stays as it was.
//
// The path geometry is IEEE double; copper coordinates are rounded to the
// nearest nanometre, halves away from zero. Nothing here keeps state between
// calls or starts a thread; the input board and preview are never changed.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/shape/curve_realisation.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

struct TangentRealisationOptions {
  std::int64_t margin_nm = 2000;  // base growth of every obstacle; half of it is the chain search's tolerance
  // Margins tried for a run, in order: margin_nm times each entry. Only a
  // refusal by validation moves on to the next one. An empty list is read
  // as the single entry 1.
  std::vector<std::int64_t> margin_multipliers{1, 4, 16};
  std::uint64_t iteration_budget = 256;  // chain changes of one chain search
  std::uint64_t maximum_runs = 4096;     // runs considered in one call

  friend bool operator==(const TangentRealisationOptions&, const TangentRealisationOptions&) = default;
};

// A maximal chain of segments of one net, layer and width between fixed
// points: the finishing's contacts (pad centres, vias, and every point where
// the copper joins more than the pieces meeting there), arc ends, branch
// points, free ends, and the ends of segments that cannot take part.
struct TangentRun {
  std::int32_t net = 0;
  RoutingLayer layer = 0;  // of its lowest-indexed segment
  std::int64_t width = 0;  // of its lowest-indexed segment
  std::vector<std::uint64_t> segments;  // into the preview's segments, in walking order
  std::vector<Point> points;            // one more than segments; first and last are the fixed ends
};

// A point of the floating-point path geometry, nm.
struct TangentPoint {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const TangentPoint&, const TangentPoint&) = default;
};

// One disc of a chain. Side +1 keeps the disc on the path's left (the path
// turns counter-clockwise around it), -1 on its right.
struct TangentDisc {
  TangentPoint centre;
  double radius = 0.0;
  std::int32_t side = 1;
};

// One obstacle near a run as the discs whose hull is the obstacle grown by
// the clearance, the margin and half the track width: the track's centre
// line may touch a disc but not enter it.
struct ModelObstacle {
  std::vector<TangentDisc> discs;  // side +1
  Point anchor;                    // a point that stands for the obstacle
  std::string name;                // the obstacle's source in the routing geometry
};

// One disc of a chain: disc `disc` of obstacle `obstacle`, passed on `side`.
struct ChainMember {
  std::uint64_t obstacle = 0;
  std::uint64_t disc = 0;
  std::int32_t side = 1;

  friend bool operator==(const ChainMember&, const ChainMember&) = default;
};

struct TangentPiece {
  bool is_arc = false;
  TangentPoint from;
  TangentPoint to;
  std::uint64_t disc = 0;  // into the disc list; 0 for straight pieces
  double sweep = 0.0;      // radians in [0, 2π); 0 for straight pieces
};

// A taut path through n discs: 2n + 1 pieces, straight and arc in turn.
struct TangentPath {
  std::vector<TangentPiece> pieces;
  // Empty, "TANGENT_DEGENERATE", "TANGENT_END_INSIDE_OBSTACLE" or
  // "TANGENT_NO_ROOM_BETWEEN".
  std::string code;
  std::uint64_t drop_disc = 0;
  bool drop_requested = false;  // the chain holds a disc (drop_disc) the path cannot wrap
  double length_nm = 0.0;       // straight lengths plus radius times sweep

  [[nodiscard]] bool Usable() const { return code.empty() && !drop_requested; }
};

// A path turned into copper on one layer.
struct Quantised {
  std::vector<RouteSegment> segments;
  std::vector<RouteArc> arcs;
  std::uint64_t sharp_joins = 0;  // dropped arcs and joins beyond the tangent bound
  std::int64_t worst_tangent_error_ppm = 0;
  std::int64_t smallest_radius_nm = 0;  // 0 when no arc was made
  double length_nm = 0.0;
  std::string code;  // empty, or "TANGENT_ARC_CONSTRUCTION": then the result must be discarded
};

// A run prepared for the chain search.
struct AdmittedRun {
  std::vector<Point> points;
  std::vector<double> cumulative_nm;  // 0 first; the last entry is the run's length
};

struct ChainSearch {
  std::vector<ChainMember> members;  // the last chain tried, in order along the path
  TangentPath path;                  // set only on success
  // Empty on success, else "TANGENT_BUDGET_SPENT", "TANGENT_CHAIN_REPEATED"
  // or a code of TangentPathThrough.
  std::string code;
  std::uint64_t iterations = 0;  // chain changes made
};

// Replaces runs of the preview's segments by taut tangent paths; see the top
// of this file. Mode off returns a copy of the input; an angle policy other
// than any-angle counts "TANGENT_NEEDS_ANY_ANGLE" once and changes nothing.
// The result's `tangent` statistics are always present; of the other fields
// only the preview and the sharp-join counts are written.
[[nodiscard]] CurveRealisationResult RealiseTangentRoute(const Board& board, const RoutingScope& scope,
                                                         const RoutingConfig& config, const RoutePreview& preview,
                                                         const CurvePolicy& policy,
                                                         const TangentRealisationOptions& options,
                                                         const RoutingTraceContext& trace);

// ---------------------------------------------------------------------------
// Building blocks of tangent realisation.

// The runs of the preview, by ascending net and, within a net, by the lowest
// segment index of each chain. Segments of nets outside the scope, of zero
// length, ending at a surface pad of their net, or with another point of
// their net inside them (a contact, or a segment or arc end) take no part.
[[nodiscard]] std::vector<TangentRun> FindRuns(const Board& board, const RoutingScope& scope,
                                               const RoutePreview& preview, const RoutingStackup& stackup);

// The obstacles of other nets (and keepouts) on the run's layer near the
// run's box, as grown discs: a box by its four corners, a track by its two
// ends, a circle by its centre, a polygon by its vertices. Obstacles that
// stop only vias are left out.
[[nodiscard]] std::vector<ModelObstacle> ModelObstacles(const RoutingGeometry& geometry, const RoutingConfig& config,
                                                        const TangentRun& run, std::int64_t margin_nm);

// The discs of a chain, each on its member's side. Members naming no disc
// are left out.
[[nodiscard]] std::vector<TangentDisc> DiscsOf(const std::vector<ChainMember>& chain,
                                               const std::vector<ModelObstacle>& obstacles);

// The taut path from start to end wrapping every disc in order on its side,
// or why it cannot be built: a code, or a disc to drop (one nested in its
// neighbour on the same side, or one the path would wrap more than half-way).
[[nodiscard]] TangentPath TangentPathThrough(Point start, Point end, const std::vector<TangentDisc>& discs);

// The path as integer copper from `start` to `end` (the run's ends): arcs the
// policy finds too small become sharp corners, arcs are split into pieces of
// at most a quarter turn, and every join is measured against the policy's
// tangent bound from the directions of the copper actually emitted.
[[nodiscard]] Quantised Quantise(const TangentPath& path, const std::vector<TangentDisc>& discs, Point start,
                                 Point end, RoutingLayer layer, std::int64_t width, std::int32_t net,
                                 const CurvePolicy& policy);

[[nodiscard]] AdmittedRun AdmitRun(const TangentRun& run);

// Finds the chain of discs the taut path between the run's ends must wrap:
// starting from the straight line, it drops the members the path asks to
// drop and inserts a disc of the first obstacle along the path that the path
// comes too close to (by more than `tolerance_nm`) or passes on the other
// side than the run does. Each obstacle keeps the side on which the run
// passes it. Ends on a clear path, a path code, a repeated chain, or after
// `budget` changes.
[[nodiscard]] ChainSearch SearchChain(const AdmittedRun& run, const std::vector<ModelObstacle>& obstacles,
                                      std::uint64_t budget, double tolerance_nm);

}  // namespace router::routing
