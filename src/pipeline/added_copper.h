#pragma once

// The copper a routed board holds beyond its source board, handed back in
// the engine's terms, and the source copper the routed board lost.

#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"

namespace router::pipeline {

struct AddedCopperResult {
  routing::RoutePreview preview;              // the added segments, arcs and vias
  std::vector<routing::RoutingIssue> issues;  // missing source items and unknown layers, in the order found
};

// Matches items exactly and as multisets (each routed item answers at most
// one source item; net names take no part), tracks, then arcs, then vias.
// An unmatched source item is reported ("OPTIMISATION_SOURCE_TRACK_MISSING",
// "..._ARC_MISSING" with its layer, "..._VIA_MISSING" with its net); an
// unmatched routed track or arc on a layer the stackup lacks is reported
// ("OPTIMISATION_TRACK_LAYER_UNKNOWN", "OPTIMISATION_ARC_LAYER_UNKNOWN") and
// left out; every added via spans the whole stackup. The routed board comes
// first: swapped arguments report every routed item as missing.
[[nodiscard]] AddedCopperResult AddedCopper(const Board& routed, const Board& base,
                                            const routing::RoutingStackup& stackup);

}  // namespace router::pipeline
