#pragma once

// Whether the design rules leave room to route a dense package, before any
// copper is laid: the copper margins of a dogbone via and of a via in a ball
// of a grid array, how many traces pass between two balls or two fanout vias,
// how many pass between neighbouring pins of a row package, the angles at
// which tracks enter rectangular pads, and the board's pin density. Pure
// functions of the board, a package's classification and the rule values.
// Packages are measured in the footprint's own frame (pad centres as stored,
// sizes not turned by the footprint's rotation). Lengths in nanometres,
// angles in degrees; a margin is room left, negative when the feature does
// not fit.

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "routing/model/package_shape.h"

namespace router::routing {

struct PackageThresholds {
  double oblique_degrees = 80;  // an entry under this angle is oblique
  double acute_degrees = 45;    // an entry under this angle is listed as acute
  double warning_pins_per_square_inch = 100;
  // A pad reaching this multiple of the median pad area is an exposed pad,
  // left out of row and ball measures.
  std::int64_t area_multiple = 4;
};

struct PackageRuleInputs {
  std::int64_t trace_width = 0;
  std::int64_t clearance = 0;
  std::int64_t via_diameter = 0;
  std::int64_t via_drill = 0;
  std::int64_t hole_clearance = 0;
  PackageThresholds thresholds;
};

struct GridArrayRoom {
  std::uint64_t footprint = 0;  // index in the board's footprint list
  std::int64_t pitch = 0;
  std::int64_t ball = 0;                   // median of the balls' smaller sides
  std::int64_t dogbone_copper = 0;         // dogbone via land to ball copper, after the clearance
  std::int64_t dogbone_hole = 0;           // dogbone drill to ball copper, after the hole clearance
  std::int64_t dogbone_via = 0;            // land to land of two dogbone vias one pitch apart
  std::int64_t land_in_ball = 0;           // how much wider the ball is than the via land
  std::int64_t in_pad_copper = 0;          // via in a ball (or the ball) to the next ball's copper
  std::int64_t in_pad_hole = 0;            // drill of a via in a ball to the next ball's copper
  std::int64_t in_pad_via = 0;             // land to land of vias in neighbouring balls
  std::uint64_t mount_channel_traces = 0;  // between two balls on the mount layer
  std::uint64_t via_channel_traces = 0;    // between two fanout vias on the other layers
};

struct ChannelRoom {
  std::uint64_t footprint = 0;
  std::int64_t pitch = 0;  // 0 when the package does not qualify
  std::int64_t gap = 0;    // narrowest copper gap between neighbouring pins of a line
  std::uint64_t traces = 0;
};

struct AcutePadEntry {
  std::uint64_t footprint = 0;
  std::uint64_t pad = 0;  // index in the footprint's pad list
  double degrees = 0;
};

struct PadEntryReport {
  std::uint64_t entries = 0;
  std::uint64_t oblique = 0;
  std::vector<AcutePadEntry> acute;  // in the order found
};

struct BoardDensity {
  std::uint64_t pins = 0;
  double square_inches = 0;  // 0 when the board has no outline
  double pins_per_square_inch = 0;
};

// How many traces of `width` fit through `gap` with `clearance` on both sides
// of each: n traces need n widths and n + 1 clearances. 0 when width plus
// clearance is 0 or less.
[[nodiscard]] std::int64_t TracesThroughGap(std::int64_t gap, std::int64_t width, std::int64_t clearance);

// Does not check the family; a pitch of 0 or less, or no ball, leaves every
// measure 0.
[[nodiscard]] GridArrayRoom EvaluateGridArray(const Board& board, std::uint64_t footprint_index,
                                              const PackageShape& shape, const PackageRuleInputs& inputs);

// Small-outline, quad-flat, quad-no-lead and through-hole inline packages
// with a pitch only; anything else comes back with pitch 0.
[[nodiscard]] ChannelRoom EvaluateChannels(const Board& board, std::uint64_t footprint_index, const PackageShape& shape,
                                           const PackageRuleInputs& inputs);

// Tracks entering "rect" and "roundrect" copper pads of their net on the
// track's own layer, with exactly one end inside the pad.
[[nodiscard]] PadEntryReport MeasurePadEntries(const Board& board, const PackageThresholds& thresholds);

[[nodiscard]] BoardDensity MeasureBoardDensity(const Board& board);

}  // namespace router::routing
