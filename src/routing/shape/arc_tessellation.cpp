// Arc tessellation: arcs become chains of chords for outputs that should
// carry no arcs, within a chord error and only where the chords are legal.

#include <cmath>
#include <numbers>
#include <vector>

#include "routing/legality/conductor_legality.h"
#include "routing/legality/routing_geometry.h"
#include "routing/shape/finishing_steps.h"
#include "routing/validate/route_quantize.h"

namespace router::routing {
namespace {

constexpr double kToleranceFactors[] = {1.0, 0.25, 0.0625};

// The chords of one chain, or none when a piece is not legal. Pieces that
// round to no length are neither tested nor kept.
std::optional<std::vector<RouteSegment>> LegalChain(const RoutingGeometry& geometry, const std::vector<Point>& chain,
                                                    const RouteArc& arc, std::int64_t reach) {
  std::vector<RouteSegment> pieces;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (chain[i] == chain[i - 1]) continue;
    if (!ClassifyRoutingSegment(geometry, chain[i - 1], chain[i], arc.layer, arc.net, reach, AnglePolicy::AnyAngle)
             .Legal()) {
      return std::nullopt;
    }
    pieces.push_back(RouteSegment{chain[i - 1], chain[i], arc.layer, arc.width, arc.net});
  }
  return pieces;
}

}  // namespace

TessellationStats TessellateArcs(const Board& board, const RoutingConfig& config, RoutePreview& route,
                                 std::int64_t chord_error, std::int64_t exact_grid) {
  TessellationStats stats;
  if (route.arcs.empty()) return stats;
  // One geometry for every arc: chords are tested against the copper as it
  // was on entry.
  const RoutingGeometry geometry = BuildRoutingGeometry(BoardWithRoute(board, config, route), config);
  std::vector<RouteArc> kept;
  std::vector<RouteSegment> chords;
  for (const RouteArc& arc : route.arcs) {
    ++stats.arcs;
    if (exact_grid > 0 && ArcExactOnQuantum(arc, exact_grid)) {
      ++stats.exact_arcs;
      kept.push_back(arc);
      continue;
    }
    const std::optional<ArcCircleGeometry> found = ArcCircleOf(arc.start, arc.mid, arc.end);
    if (!found) {
      chords.push_back(RouteSegment{arc.start, arc.end, arc.layer, arc.width, arc.net});
      ++stats.segments;
      continue;
    }
    const ArcCircleGeometry& circle = *found;
    const double direction = circle.counter_clockwise ? 1.0 : -1.0;
    const std::int64_t reach = (arc.width + 1) / 2 + config.clearance;
    const auto at = [&](double angle, double distance) {
      return Rounded(circle.centre + distance * PlaneVector{std::cos(angle), std::sin(angle)});
    };
    bool replaced = false;
    bool capped = false;
    for (const double factor : kToleranceFactors) {
      const double tolerance = std::max(1.0, static_cast<double>(chord_error) * factor);
      const double per_chord =
          circle.radius <= tolerance ? circle.sweep : 2.0 * std::acos(1.0 - tolerance / circle.radius);
      const double count = std::max(1.0, std::ceil(circle.sweep / per_chord));
      // An arc huge against its tolerance would ask for chords without end;
      // tighter tolerances only ask for more.
      if (!(count <= static_cast<double>(kMostChordsPerArc))) {
        capped = factor == kToleranceFactors[0];
        break;
      }
      const auto n = static_cast<std::uint64_t>(count);
      const double step = circle.sweep / static_cast<double>(n);
      const double signed_step = direction * step;
      std::vector<Point> inscribed{arc.start};
      for (std::uint64_t i = 1; i < n; ++i) {
        inscribed.push_back(at(circle.start_angle + static_cast<double>(i) * signed_step, circle.radius));
      }
      inscribed.push_back(arc.end);
      std::vector<Point> tangent{arc.start};
      for (std::uint64_t i = 0; i < n; ++i) {
        tangent.push_back(at(circle.start_angle + (static_cast<double>(i) + 0.5) * signed_step,
                             circle.radius / std::cos(step / 2.0)));
      }
      tangent.push_back(arc.end);
      for (const std::vector<Point>* chain : {&inscribed, &tangent}) {
        if (std::optional<std::vector<RouteSegment>> pieces = LegalChain(geometry, *chain, arc, reach)) {
          stats.segments += pieces->size();
          chords.insert(chords.end(), pieces->begin(), pieces->end());
          replaced = true;
          break;
        }
      }
      if (replaced) break;
    }
    if (!replaced) {
      ++stats.kept_arcs;
      if (capped) ++stats.too_many_chords;
      kept.push_back(arc);
    }
  }
  route.arcs = std::move(kept);
  route.segments.insert(route.segments.end(), chords.begin(), chords.end());
  return stats;
}

}  // namespace router::routing
