#pragma once

// The curving strategy of routed copper: which passes curve a route, the
// fillets alone or tangent realisation first. Above both passes, so that
// neither knows the other's strategy.

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/shape/curve_realisation.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

// Curves routed copper by the policy's strategy: under tangent (and a mode
// other than off) tangent realisation with its default options and then
// fillets of what corners remain; otherwise fillets alone.
[[nodiscard]] CurveRealisationResult RealiseCurves(const Board& board, const RoutingScope& scope,
                                                   const RoutingConfig& config, const RoutePreview& preview,
                                                   const CurvePolicy& policy, const RoutingTraceContext& trace);

}  // namespace router::routing
