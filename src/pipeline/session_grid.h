#pragma once

// The session grid: a Specctra session states every coordinate on its
// resolution grid (the configuration's output quantum) and an arc by its
// ends and centre. Snapping moves a route onto that grid and judges the
// moved copper against the copper it came from; the later stages of a
// combined route admit a changed board only when its copper still holds on
// the grid.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"

namespace router::pipeline {

struct SessionSnap {
  bool fits = false;
  routing::RoutePreview route;               // on the grid; empty when it does not fit
  std::vector<routing::RoutingIssue> notes;  // what snapping changed; empty when it does not fit
  std::uint64_t new_findings = 0;            // set only when refused for findings
  std::uint64_t opened_connections = 0;      // set only when refused for connections
  // When refused: the first finding of the snapped copper that the given
  // copper does not have, by code and detail, or for connections only the
  // first net the snap parted (as "ROUTING_TERMINALS_DISCONNECTED").
  std::optional<routing::RoutingIssue> broken;
};

// Turns arcs that cannot be written exactly into chords, splits traces where
// another trace of their net ends on them and rounds every point to the
// output quantum (0 or less counts as 1; halves away from zero). When that
// changed anything, the snapped route is judged against the given one under
// the any-angle policy: it fits unless it has more findings (open
// connections not counted) or leaves more airwires on `board`, which is the
// board without the route's copper. Notes, in order and each only when its
// count is above 0: "SESSION_ARCS_EXACT", "SESSION_JUNCTIONS_SPLIT",
// "SESSION_ARCS_CHAMFERED", "SESSION_QUANTIZED". A refusal names what broke.
[[nodiscard]] SessionSnap SnapForSession(const Board& board, const routing::RoutingScope& scope,
                                         const routing::RoutingConfig& config, const routing::RoutePreview& route);

// True when the board's copper holds on the grid of the configuration's
// output quantum; always true below 2 nm.
[[nodiscard]] bool SessionCanHold(const Board& board, const routing::RoutingConfig& config);

// "the copper cannot be put on the session's Q nm grid without breaking a
// rule or parting a connection".
[[nodiscard]] std::string SessionRefusal(const routing::RoutingConfig& config);

}  // namespace router::pipeline
