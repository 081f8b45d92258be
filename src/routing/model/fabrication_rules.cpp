/*
 * Measures a board and its routing configuration against the minimums of a fabrication process.
 * CheckFabricationRules first reduces configuration and copper to one smallest value per size,
 * then CheckMinimum turns each into a finding, an unchecked entry or nothing. Hole spacing takes
 * another path: it is measured between the holes actually on the board. Lengths are integer
 * nanometres throughout and become millimetres only in message text. The presets live in one table
 * that callers share by reference or pointer.
 */
#include "routing/model/fabrication_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <limits>
#include <optional>

#include "core/saturating.h"

namespace router::routing {

namespace {

// The numbers in a row are matched to the fields of FabricationRules by position alone. They are
// all plain lengths, so two swapped values would still compile. The first row holds only zeros,
// which makes Any() false and leaves its report without findings.
std::vector<FabricationRules> MakePresets() {
  const std::string published = "published standard process, read 2026-09-17";
  return {
      {"Manual", "nothing is checked; state your own minimums", 0, 0, 0, 0, 0, 0, 0},
      {"JLCPCB 1-2 layer", published, 127000, 127000, 450000, 300000, 130000, 500000, 200000},
      {"JLCPCB 4-6 layer", published, 90000, 90000, 450000, 300000, 130000, 500000, 200000},
      {"PCBWay standard", published, 100000, 100000, 450000, 300000, 150000, 500000, 200000},
      {"OSH Park 2 layer", published, 152400, 152400, 660400, 330200, 152400, 381000, 381000},
      {"Conservative", "a margin over every common process; a board that passes this passes most", 200000,
       200000, 600000, 300000, 150000, 600000, 500000},
  };
}

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// Whole millimetres, a point and three digits of micrometres, " mm"; what
// lies below a micrometre is cut off, not rounded. Formatted with integers
// only, so no locale can change the point.
std::string Millimetres(std::int64_t length_nm) {
  const bool negative = length_nm < 0;
  // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose positive
  // counterpart does not fit in a signed integer.
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(length_nm) : static_cast<std::uint64_t>(length_nm);
  char text[48];
  // 152400 prints as "0.152 mm" and -1500 as "-0.001 mm". The sign is written separately, so it
  // survives even when the digits are all zero.
  std::snprintf(text, sizeof text, "%s%llu.%03llu mm", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 1000000),
                static_cast<unsigned long long>((magnitude % 1000000) / 1000));
  return text;
}

// A minimum below 1 means the process states none, so the subject is listed as unchecked instead
// of passing silently. A value equal to the minimum passes. A track width of 100000 against 127000
// gives "the track width is 0.100 mm; this process needs 0.127 mm".
void CheckMinimum(FabricationReport& report, std::string_view code, std::string_view subject, std::int64_t value,
                  std::int64_t minimum) {
  if (minimum < 1) {
    report.unchecked.emplace_back(subject);
    return;
  }
  if (value >= minimum) return;
  std::string message(subject);
  message += " is " + Millimetres(value) + "; this process needs " + Millimetres(minimum);
  report.findings.push_back({std::string(code), std::move(message), value, minimum});
}

// The copper left on each side of the hole: 600000 with a 300000 drill leaves 150000. The
// subtraction is done in 128 bits so extreme inputs cannot overflow, and a drill wider than the
// via gives a negative ring, which fails any stated minimum.
std::int64_t AnnularRing(std::int64_t diameter_nm, std::int64_t drill_nm) {
  return ClampToInt64((Int128{diameter_nm} - drill_nm) / 2);
}

// The smallest value of each checked size that the run can produce or has
// produced. A default alone is not enough: a net class or an area rule may
// ask for thinner copper, and copper already on the board was laid by
// whatever rules held then.
struct SmallestSizes {
  std::int64_t track_width = 0;
  std::int64_t clearance = 0;
  std::int64_t via_diameter = 0;
  std::int64_t via_drill = 0;
  std::int64_t annular_ring = 0;
};

void Lower(std::int64_t& smallest, std::int64_t value) { smallest = std::min(smallest, value); }

SmallestSizes SmallestSizesOf(const Board& board, const RoutingConfig& config) {
  // The configuration's defaults are the starting point, and every later step can only lower them.
  SmallestSizes s{config.trace_width, config.clearance, config.via_diameter, config.via_drill,
                  AnnularRing(config.via_diameter, config.via_drill)};

  // Net 0 and values of 0 or less take the defaults, as `ForNet` and
  // `ClearanceBetween` apply them.
  for (std::size_t net = 1; net < config.net_rules.size(); ++net) {
    const NetRule& rule = config.net_rules[net];
    if (rule.width > 0) Lower(s.track_width, rule.width);
    if (rule.clearance > 0) Lower(s.clearance, rule.clearance);
    // A rule may set only one of the two via sizes, so the other is filled in from the defaults
    // before the ring is computed. With a rule diameter of 500000 and a default drill of 300000
    // the ring is 100000.
    const std::int64_t diameter = rule.via_diameter > 0 ? rule.via_diameter : config.via_diameter;
    const std::int64_t drill = rule.via_drill > 0 ? rule.via_drill : config.via_drill;
    Lower(s.via_diameter, diameter);
    Lower(s.via_drill, drill);
    Lower(s.annular_ring, AnnularRing(diameter, drill));
  }

  // An area's track minimum permits tracks that thin inside it, and its via
  // maximum forces vias that small.
  for (const AreaRule& area : config.area_rules) {
    if (area.track_width_min && *area.track_width_min > 0) Lower(s.track_width, *area.track_width_min);
    if (area.clearance && *area.clearance > 0) Lower(s.clearance, *area.clearance);
    if (area.via_diameter_max && *area.via_diameter_max > 0) Lower(s.via_diameter, *area.via_diameter_max);
  }

  for (const Track& track : board.tracks) Lower(s.track_width, track.width);
  for (const TrackArc& arc : board.track_arcs) Lower(s.track_width, arc.width);
  for (const Via& via : board.vias) {
    Lower(s.via_diameter, via.diameter);
    if (via.drill <= 0) continue;  // no drill recorded: no hole to measure
    Lower(s.via_drill, via.drill);
    // The ring is taken from each via's own pair of sizes. Subtracting the smallest drill from the
    // smallest diameter could describe a via that does not exist.
    Lower(s.annular_ring, AnnularRing(via.diameter, via.drill));
  }
  return s;
}

struct Hole {
  Point centre;
  std::int64_t size = 0;
  std::string label;
};

// Vias come first, then pads in footprint order; this order decides which pair is named when gaps
// tie. Pads without a drill have no hole and are left out.
std::vector<Hole> DrilledHoles(const Board& board) {
  std::vector<Hole> holes;
  for (const Via& via : board.vias) {
    if (via.drill > 0) holes.push_back({via.position, via.drill, "a via"});
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.drill <= 0) continue;
      holes.push_back(
          {board.PadBoardPosition(footprint, pad), pad.drill, "pad " + footprint.reference + ":" + pad.number});
    }
  }
  return holes;
}

// Edge-to-edge gap in double precision, halves rounded away from zero,
// clamped so that far-apart coordinates cannot overflow the conversion.
std::int64_t HoleGap(const Hole& a, const Hole& b) {
  const double dx = static_cast<double>(a.centre.x) - static_cast<double>(b.centre.x);
  const double dy = static_cast<double>(a.centre.y) - static_cast<double>(b.centre.y);
  // Centre distance less both radii, so overlapping holes give a negative gap. Centres 300000 and
  // 400000 apart on the two axes are 500000 apart, and two 300000 holes there leave 200000.
  const double gap = std::sqrt(dx * dx + dy * dy) - (static_cast<double>(a.size) + static_cast<double>(b.size)) / 2.0;
  constexpr double kLimit = 9.2e18;  // inside the int64 range
  if (!(gap < kLimit)) return std::numeric_limits<std::int64_t>::max();
  if (!(gap > -kLimit)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::llround(gap));
}

// Every pair is compared once, so the work grows with the square of the hole count: 1000 holes
// mean 499500 gaps. At most one finding results, for the closest pair, however many pairs are too
// close.
void CheckHoleSpacing(FabricationReport& report, const Board& board, std::int64_t hole_to_hole) {
  const std::vector<Hole> holes = DrilledHoles(board);
  std::optional<std::int64_t> closest;
  std::size_t first = 0;
  std::size_t second = 0;
  for (std::size_t i = 0; i < holes.size(); ++i) {
    for (std::size_t j = i + 1; j < holes.size(); ++j) {
      const std::int64_t gap = HoleGap(holes[i], holes[j]);
      // Strictly smaller only, so ties keep the pair met first.
      if (closest && gap >= *closest) continue;
      closest = gap;
      first = i;
      second = j;
    }
  }
  // With fewer than two holes no gap was ever measured and there is nothing to report; a gap
  // exactly at the minimum passes.
  if (!closest || *closest >= hole_to_hole) return;
  std::string message = "the closest two holes are " + Millimetres(*closest) + " apart (" + holes[first].label +
                        " and " + holes[second].label + "); this process needs " + Millimetres(hole_to_hole) +
                        ". The router keeps hole-to-hole while routing only as far as the configuration's "
                        "hole-spacing rules ask, so the finished board is measured here";
  report.findings.push_back({"FAB_HOLES_TOO_CLOSE", std::move(message), *closest, hole_to_hole});
}

}  // namespace

// Negative values count as unset, in line with CheckMinimum, which treats everything below 1 as no
// minimum.
bool FabricationRules::Any() const {
  return minimum_track_width > 0 || minimum_clearance > 0 || minimum_via_diameter > 0 || minimum_via_drill > 0 ||
         minimum_annular_ring > 0 || hole_to_hole > 0 || minimum_edge_clearance > 0;
}

const std::vector<FabricationRules>& FabricationPresets() {
  // Built on the first call and kept until the program ends, so pointers into it stay valid. The
  // language guarantees that concurrent first calls build it only once.
  static const std::vector<FabricationRules> presets = MakePresets();
  return presets;
}

// Matching ignores letter case but otherwise needs the whole name. An empty or unknown name gives
// null; any other result points into the shared table and must not be freed.
const FabricationRules* FabricationPresetNamed(std::string_view name) {
  if (name.empty()) return nullptr;
  const std::string wanted = LowerAscii(name);
  for (const FabricationRules& preset : FabricationPresets()) {
    if (LowerAscii(preset.name) == wanted) return &preset;
  }
  return nullptr;
}

FabricationReport CheckFabricationRules(const Board& board, const RoutingConfig& config,
                                        const FabricationRules& rules) {
  FabricationReport report;
  report.name = rules.name;
  // Without this return, a rule set with no minimums would list all five sizes as unchecked;
  // instead the report carries only the name.
  if (!rules.Any()) return report;

  const SmallestSizes s = SmallestSizesOf(board, config);
  CheckMinimum(report, "FAB_TRACK_TOO_THIN", "the track width", s.track_width, rules.minimum_track_width);
  CheckMinimum(report, "FAB_CLEARANCE_TOO_SMALL", "the clearance", s.clearance, rules.minimum_clearance);
  CheckMinimum(report, "FAB_VIA_TOO_SMALL", "the via diameter", s.via_diameter, rules.minimum_via_diameter);
  CheckMinimum(report, "FAB_DRILL_TOO_SMALL", "the via drill", s.via_drill, rules.minimum_via_drill);
  CheckMinimum(report, "FAB_ANNULAR_RING_TOO_THIN", "the via's annular ring", s.annular_ring,
               rules.minimum_annular_ring);
  // Skipping an unset spacing also avoids the walk over all pairs of holes.
  if (rules.hole_to_hole > 0) CheckHoleSpacing(report, board, rules.hole_to_hole);
  return report;
}

}  // namespace router::routing
