#pragma once

// What route preview validation found, and the nets it may be told to look
// at. Every stage that gates its copper on validation reads the report.
//
// Findings name preview items by zero-based decimal index into the preview's
// segment, arc and via lists. Segment references are bare numbers; whether an
// arc or via index carries "arc " or "via " in front is fixed per code.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

struct RoutingGeometry;

// Board checkers measure an arc through chords laid on it, up to 5 um inside
// the true curve, so copper on the arc's inner side reads that much closer
// than it is: KiCad's DRC flagged fillets laid exactly at the clearance round
// a pad. Arcs keep this much more than the clearance, and the stages that
// bend copper round obstacles lay their curves that much farther out.
inline constexpr std::int64_t kArcClearanceAllowanceNm = 5000;

struct RouteValidationReport {
  // In the order the checks found them; no cap and no de-duplication, so
  // one item may appear under several codes and a code may repeat.
  std::vector<RoutingIssue> findings;

  // True exactly when there is no finding.
  [[nodiscard]] bool Valid() const;
};

struct ValidationFocus {
  std::vector<std::int32_t> nets;  // ascending; the caller sorts, Includes relies on it

  // Binary search over nets; false for an empty list. Callers that read an
  // empty focus as every net test for emptiness first.
  [[nodiscard]] bool Includes(std::int32_t net) const;
};

// The single judge of routed copper: every rule the preview's segments, arcs
// and vias break against the board, the scope and the configuration, as coded
// findings in a fixed phase order. Nothing is repaired or refused here. Items
// whose net is outside a non-empty focus draw no per-item finding, and only
// the scope's nets in the focus are checked for connectivity, pad entry and
// track ends that join nothing ("ROUTING_TRACK_END_DANGLING", last).
// Never throws: a stackup the engine cannot index (more than 256 layers)
// ends the report after the capability findings that name it.
//
// "ROUTING_PREVIEW_ARC_COLLISION" is never raised: arc clashes are reported as
// "ROUTING_PREVIEW_DIFFERENT_NET_COLLISION" with "arc i:j", "arc i:arc j" or
// "arc i:via j", and their conductor references say which items clash.
[[nodiscard]] RouteValidationReport ValidateRoutePreview(const Board& board, const RoutingScope& scope,
                                                         const RoutingConfig& config, const RoutePreview& preview,
                                                         const ValidationFocus& focus);
// The same with an empty focus: the whole preview.
[[nodiscard]] RouteValidationReport ValidateRoutePreview(const Board& board, const RoutingScope& scope,
                                                         const RoutingConfig& config, const RoutePreview& preview);
// The same, judging the items against `geometry` instead of one built from
// the board: for a caller that holds the geometry of a board differing from
// `board` only by pads of the preview's own net (net above 0), which every
// item check passes over, so the verdicts are those of a fresh build. The
// geometry must have been built under `config` and be valid.
[[nodiscard]] RouteValidationReport ValidateRoutePreview(const Board& board, const RoutingScope& scope,
                                                         const RoutingConfig& config, const RoutePreview& preview,
                                                         const RoutingGeometry& geometry);

// How a validation runs. With `beside`, the per-net checks (connectivity,
// then track ends) of nets with much copper each run on a thread of their
// own beside the item checks, and the item checks of a whole board's copper
// go in runs of items on those threads too: for a caller on a thread with
// processors to spare. The report is the same either way.
struct ValidationRun {
  bool beside = false;
};

// Beside when the run has helper threads to spare.
[[nodiscard]] ValidationRun ValidationRunFor(const RoutingConfig& config);

[[nodiscard]] RouteValidationReport ValidateRoutePreview(const Board& board, const RoutingScope& scope,
                                                         const RoutingConfig& config, const RoutePreview& preview,
                                                         const RoutingGeometry& geometry, const ValidationRun& run);
// The same with the geometry built from the board.
[[nodiscard]] RouteValidationReport ValidateRoutePreview(const Board& board, const RoutingScope& scope,
                                                         const RoutingConfig& config, const RoutePreview& preview,
                                                         const ValidationRun& run);

// How often each code occurs among the findings, by code in byte order.
using FindingCounts = std::map<std::string, std::uint64_t>;

[[nodiscard]] FindingCounts CountFindingsByCode(const std::vector<RoutingIssue>& findings);

// A code that occurs more often after a change than before it.
struct RaisedFindingCount {
  std::string code;
  std::uint64_t added = 0;  // how many more
};

// The first code, in byte order, whose count in `after` exceeds its count in
// `before`; empty when no count rose. Stages that keep a change of copper
// only when it brings no more findings of any code judge by this, so a change
// that adds a second finding of a code already present is refused, and one
// that clears the last finding of a code is not.
[[nodiscard]] std::optional<RaisedFindingCount> FirstRaisedFindingCount(const FindingCounts& before,
                                                                        const FindingCounts& after);

// One "validation finding" event per finding, then "validation ended" with
// the count and whether the report is valid.
void EmitValidationEvents(const RoutingTraceContext& trace, const RouteValidationReport& report);

// A width below the net's expected track width is allowed where the run
// from a to b touches an area rule whose minimum track width is not above it.
[[nodiscard]] bool NeckWidthAllowed(const RoutingConfig& config, int net, std::int64_t width, Point a, Point b);

}  // namespace router::routing
