#pragma once

// Copper of a route preview taken apart and put together by net.

#include <cstdint>
#include <functional>

#include "routing/model/routing_model.h"

namespace router::routing {

// The copper of `preview` whose net `keep` accepts, each list in order.
[[nodiscard]] RoutePreview CopperOfNets(const RoutePreview& preview, const std::function<bool(std::int32_t)>& keep);

// Appends each list of `more` to the same list of `copper`, in order.
void AppendCopper(RoutePreview& copper, const RoutePreview& more);

}  // namespace router::routing
