#pragma once

// The identifier texts that trace events use to name the objects they are
// about. The same object gets the same text in every event, run and trace
// file, so that two traces of one board can be compared object by object.
// Every builder returns an owned text, keeps no state and may be called from
// any thread. Texts are joined with no blanks and no quoting; argument texts
// are copied as they are.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/board_model.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

// Shortest decimal text, "-" in front of a negative value; the most negative
// value is written in full.
[[nodiscard]] std::string Decimal(std::int64_t value);

// The shared 64-bit FNV-1a of the text's bytes as 16 lower-case hexadecimal
// digits; the empty text digests to "cbf29ce484222325".
[[nodiscard]] std::string ContentDigest(std::string_view text);

// "net:12" — kind "net".
[[nodiscard]] std::string TraceNetId(std::int32_t net);

// "keepout#0" — kind "obstacle".
[[nodiscard]] std::string TraceObstacleOrdinalId(std::string_view kind_word, std::uint64_t ordinal);

// "net:3/edge:0" — kind "branch".
[[nodiscard]] std::string TraceBranchId(std::int32_t net, std::uint64_t edge_index);

// "1:B.Cu": the layer index and the stackup's name for it, empty past the
// stackup's end ("5:") — kinds "layer", "from_layer", "to_layer",
// "refusing_layer".
[[nodiscard]] std::string TraceLayerId(const RoutingStackup& stackup, RoutingLayer layer);

// "state:0,0@0#1->step#2" — kind "transition".
[[nodiscard]] std::string TraceTransitionId(std::string_view from, std::string_view to, std::uint64_t number);

// "grid_search/candidate:7"; a stage outside the table is written "run" —
// kind "candidate".
[[nodiscard]] std::string TraceCandidateId(TraceStage stage, std::uint64_t number);

// "net:5/U1.A3" — kind "terminal".
[[nodiscard]] std::string TraceTerminalId(std::int32_t net, std::string_view reference, std::string_view pad_number);

// "net:5/section:2-9:" + ContentDigest(text) — kind "section".
[[nodiscard]] std::string TraceSectionId(std::int32_t net, std::uint64_t first, std::uint64_t second,
                                         std::string_view text);

// "state:-100,250@0#4" — kind "search_state".
[[nodiscard]] std::string TraceSearchStateId(Point point_nm, RoutingLayer layer, std::uint64_t number);

// "r" + first + "#" + second + ":" + ContentDigest(text).
[[nodiscard]] std::string TracePreviewObjectId(std::uint64_t first, std::uint64_t second, std::string_view text);

// "rule:maximum_vias", or "rule:NAME/QUALIFIER" when a qualifier is given —
// kind "rule".
[[nodiscard]] std::string TraceRuleId(std::string_view rule_name, std::string_view qualifier);

// "pedge:4-9" for either order of the two vertices — kind "partition_edge".
[[nodiscard]] std::string TracePartitionEdgeId(std::uint64_t first_vertex, std::uint64_t second_vertex);

}  // namespace router::routing
