#pragma once

// The fabrication side of a run as hard rule records, for rule listings: what
// the board house states it will make, the hole-to-hole distance it needs and
// whether vias in pads are filled and capped. Nothing reads them back into a
// routing configuration; their statuses say how the run treats them.

#include "routing/model/fabrication_rules.h"
#include "routing/model/routing_config.h"
#include "rules/rule_registry.h"

namespace router::rules {

// Adds "fabrication.process" and "fabrication.hole_to_hole" (source
// "builtin:fabrication:" + the process name; every minimum as stated, 0
// included), marks the hole-to-hole rule unsupported since routing does not
// model it, then adds the via-fill record as AddViaFillRecord does.
void AddFabricationRecords(Registry& registry, const routing::FabricationRules& process,
                           const routing::RoutingConfig& config);

// Adds "fabrication.via_fill" (source "builtin:fabrication"), marked inert
// when the configuration puts no via in a pad.
void AddViaFillRecord(Registry& registry, const routing::RoutingConfig& config);

}  // namespace router::rules
