/*
 * Picks the curving passes by policy: either the fillet pass alone on the input, or tangent
 * realisation first, whose output preview the fillet pass then takes as its input.
 */
#include "routing/shape/curve_strategy.h"

#include <utility>

#include "routing/shape/tangent_realisation.h"

namespace router::routing {

CurveRealisationResult RealiseCurves(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                     const RoutePreview& preview, const CurvePolicy& policy,
                                     const RoutingTraceContext& trace) {
  if (policy.strategy != CurveStrategy::Tangent || policy.mode == CurveMode::Off) {
    return FilletRoute(board, scope, config, preview, policy, trace);
  }
  CurveRealisationResult tangent =
      RealiseTangentRoute(board, scope, config, preview, policy, TangentRealisationOptions{}, trace);
  CurveRealisationResult result = FilletRoute(board, scope, config, tangent.preview, policy, trace);
  // The fillet pass starts from copper the tangent pass has changed, so the count before comes
  // from the first pass.
  result.sharp_joins_before = tangent.sharp_joins_before;
  result.tangent = std::move(tangent.tangent);
  return result;
}

}  // namespace router::routing
