#pragma once

// A Specctra design's own rules in a run: its default width and clearance,
// its via, its session grid and its net classes replace what the grid router
// would take from the settings, and the run's rule registry says which
// values the design stated.

#include <ostream>

#include "core/board_model.h"
#include "pipeline/board_routing.h"
#include "routing/model/routing_config.h"
#include "rules/rule_registry.h"
#include "specctra/dsn_import.h"

namespace router::app {

// Overwrites the track width, clearance, output quantum (one session step
// when it is a whole number of nanometres, else 0), via diameter and per-net
// rules (from the classes that differ from the defaults; a later class
// naming a net overwrites an earlier one). Every other field stays.
void ApplyDsnRules(const Board& board, const specctra::ImportContext& context, pipeline::BoardRoutingOptions& options);

// The configuration's records; those the design states carry the source
// "dsn:" + design name, per-net records "dsn:" + the class whose values the
// net got, the rest "default".
[[nodiscard]] rules::Registry DsnRuleRegistry(const routing::RoutingConfig& config, const Board& board,
                                              const specctra::ImportContext& context);

// The listing of DsnRuleRegistry, one line each.
void ReportDsnRules(std::ostream& out, const routing::RoutingConfig& config, const Board& board,
                    const specctra::ImportContext& context);

}  // namespace router::app
