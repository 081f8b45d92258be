#pragma once

// Report helpers of the Specctra verbs: what each stage of a combined route
// did, the nets a route left open, the length of routed copper, and reading
// a whole input file.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "routing/model/routing_model.h"

namespace router::app {

// The "combined_" lines: wanted, grid, hand-over, topological, shove,
// rip-up and final counts, the notes, the dead terminals and certificates
// when the route is not complete, and the stage times.
void ReportCombinedStages(std::ostream& out, const pipeline::CombinedRoutingResult& result);

// "NAME (R of T connection(s) routed)" per net with airwires left on
// `routed`, by name; T is the larger of the two boards' counts.
[[nodiscard]] std::vector<std::string> OpenNetLines(const Board& before, const Board& routed);

// Segments and arcs (a collinear arc as its chord), rounded half away from
// zero; a segment repeated on its net, layer and width counts once; vias
// measure nothing.
[[nodiscard]] std::int64_t RouteLengthNm(const routing::RoutePreview& route);

// Drops every segment that repeats an earlier one on its net, layer and
// width, either way round, and returns how many it dropped: the same copper
// judged again says nothing new, and each repeat would be judged against
// every other.
std::uint64_t DropRepeatedSegments(routing::RoutePreview& route);

// Every byte of the file, or an empty text when it cannot be read.
[[nodiscard]] std::string ReadFileOrEmpty(const std::filesystem::path& path);

}  // namespace router::app
