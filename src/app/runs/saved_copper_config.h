#pragma once

// The routing configuration under which the verbs that work on copper
// already saved onto a board (optimise, finish) judge and process it: the
// command's options and the KiCad project of the unrouted source board, and
// no rule script, so that the same copper is always judged the same way
// whatever scripts lie beside a copy.

#include "app/options/board_options.h"
#include "core/board_model.h"
#include "routing/model/routing_config.h"

namespace router::app {

// The configuration of saved copper on the unrouted `source` board: its
// stackup; the six lengths (the project's beside "--source" where the board's
// rules are in use and the command did not type its own; a hole or edge
// clearance of 0 counts as not given); the project's rule lists; the
// command's angle policy, pad-via and SMD-neck switches and obstacle model
// when it holds one. Every other field keeps its default. Never fails: a
// missing or unreadable project means no board rules.
[[nodiscard]] routing::RoutingConfig ConfigForSavedCopper(const BoardCliOptions& cli, const Board& source);

}  // namespace router::app
