#pragma once

// Footprint envelopes and the placement check: each footprint reduced to a
// convex, conservative envelope (the hull of its courtyard, or of its pad
// corners when it has no courtyard), an exact test for two envelopes
// overlapping with a positive area, and the validation of a whole board's
// placement against its outline and between footprints on one layer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"

namespace router::placement {

enum class EnvelopeSource : std::int32_t {
  courtyard = 0,  // the hull of the footprint's courtyard points
  pads = 1,       // the hull of its pads' corner points
};

inline constexpr const char* kCourtyardEnvelopeDescription =
    "convex conservative envelope of admitted explicit courtyard geometry";
inline constexpr const char* kPadsEnvelopeDescription =
    "explicit courtyard absent; convex conservative envelope of transformed pad geometry";

struct FootprintEnvelope {
  std::uint64_t footprint = 0;  // index in the board's footprint list
  Bounds bounds;                // of `points`; not valid when they are empty
  // The convex hull, counter-clockwise (every three consecutive vertices
  // turn with a positive cross product), starting at the smallest x and then
  // y, without collinear vertices; one or two points when it collapses.
  std::vector<Point> points;
  EnvelopeSource source = EnvelopeSource::courtyard;
  std::string description;
};

struct PlacementGeometryIssue {
  std::string code;  // "PLACEMENT_..."
  // None for outline issues, one for a footprint's own issue, two (lower
  // list position first) for an overlap.
  std::vector<std::uint64_t> footprints;
};

struct PlacementGeometryReport {
  std::vector<FootprintEnvelope> envelopes;    // footprint order, every one that could be built
  std::vector<PlacementGeometryIssue> issues;  // in the order found

  [[nodiscard]] bool Valid() const { return issues.empty(); }
};

// None for an index out of range, an unusable, empty or too small
// (fewer than three points) courtyard, or a footprint without courtyard
// and without pads.
[[nodiscard]] std::optional<FootprintEnvelope> BuildFootprintEnvelope(const Board& board, std::uint64_t footprint);

// True only when the two envelopes overlap with a positive area; touching
// envelopes, and envelopes of one or two points, never do. Exact for every
// 64-bit coordinate.
[[nodiscard]] bool EnvelopesOverlapInterior(const FootprintEnvelope& a, const FootprintEnvelope& b);

// Both valid, and inner within outer; sharing an edge counts as contained.
[[nodiscard]] bool BoundsContain(const Bounds& outer, const Bounds& inner);

// Both valid and overlapping with a positive area; touching does not count.
[[nodiscard]] bool BoundsOverlapInterior(const Bounds& a, const Bounds& b);

// The bounds of the board outline's vertices; when the outline cannot be
// built, of every point stored in the "Edge.Cuts" drawings; not valid when
// there are none.
[[nodiscard]] Bounds BoardOutlineBounds(const Board& board);

// One simple closed outline, every envelope inside it (by the outline's
// approximation margin), no two envelopes on the same layer overlapping.
// Every finding is an issue; nothing throws.
[[nodiscard]] PlacementGeometryReport ValidatePlacementBounds(const Board& board);

}  // namespace router::placement
