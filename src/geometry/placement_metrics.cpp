/*
 * Runs the placement check once and uses its result twice: the issues give the counts, and the
 * envelopes give the occupied box. In between, pad positions are grouped by net and each net with
 * two or more pads adds its lengths to the running totals. Lengths and areas are unsigned 64-bit
 * integers, and a step that overflows records one shared issue instead of stopping the
 * calculation.
 */
#include "geometry/placement_metrics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/int128.h"
#include "geometry/placement_geometry.h"

namespace router::placement {
namespace {

constexpr const char* kOverflow = "PLACEMENT_METRIC_OVERFLOW";
// Must match the code that ValidatePlacementBounds writes, since overlaps are counted by comparing
// this text.
constexpr const char* kOverlap = "PLACEMENT_ENVELOPE_OVERLAP";

void AddIssueOnce(PlacementMetricsReport& report, std::string code) {
  if (std::find(report.issues.begin(), report.issues.end(), code) == report.issues.end()) {
    report.issues.push_back(std::move(code));
  }
}

// |a - b|, exact for any two 64-bit values.
std::uint64_t Distance(std::int64_t a, std::int64_t b) {
  // Converting before subtracting avoids signed overflow, and the wrap cancels out: 5 and -3 give
  // 8.
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// The nearest integer to the square root: the integer root r, plus one when
// s - r^2 > r (no half can occur). The floating estimate is corrected
// exactly, so the answer holds up to 2^64 - 1.
std::uint64_t RoundedSquareRoot(std::uint64_t s) {
  // Near 2^64 the conversion to double can round up and give r = 2^32, whose square would wrap to
  // 0 in 64 bits; hence the 128-bit products in the corrections.
  std::uint64_t r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(s)));
  while (static_cast<UInt128>(r) * r > s) --r;
  while (static_cast<UInt128>(r + 1) * (r + 1) <= s) ++r;
  // (r + 1/2)^2 is r^2 + r + 1/4, so 6 rounds to 2 (2 > 2 fails) and 7 rounds to 3.
  return s - r * r > r ? r + 1 : r;
}

// Pad positions per net, ascending by net number, in board order within
// a net; pads without a net are left out.
std::map<std::int32_t, std::vector<Point>> PadsByNet(const Board& board) {
  std::map<std::int32_t, std::vector<Point>> nets;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net > 0) nets[pad.net].push_back(board.PadBoardPosition(footprint, pad));
    }
  }
  return nets;
}

void AddBoxTerm(PlacementMetricsReport& report, const std::vector<Point>& pads) {
  Bounds box;
  for (const Point& p : pads) box.Include(p);
  std::uint64_t half_perimeter = 0;
  std::uint64_t sum = 0;
  // The new total goes into a local first, because the builtin stores a wrapped value on overflow.
  // Pads (0,0), (3,4), (6,0) add 6 + 4 = 10.
  if (__builtin_add_overflow(Distance(box.max_x, box.min_x), Distance(box.max_y, box.min_y), &half_perimeter) ||
      __builtin_add_overflow(report.hpwl_nm, half_perimeter, &sum)) {
    AddIssueOnce(report, kOverflow);
    return;
  }
  report.hpwl_nm = sum;
}

void AddStarTerms(PlacementMetricsReport& report, const std::vector<Point>& pads) {
  // The star's centre is the net's first pad in board order, so reordering footprints can change
  // this length. Pads (0,0), (3,4), (6,0) add 5 + 6 = 11.
  const Point first = pads.front();
  for (std::size_t i = 1; i < pads.size(); ++i) {
    const std::uint64_t dx = Distance(pads[i].x, first.x);
    const std::uint64_t dy = Distance(pads[i].y, first.y);
    std::uint64_t dx2 = 0;
    std::uint64_t dy2 = 0;
    std::uint64_t squared = 0;
    std::uint64_t sum = 0;
    // A distance of 2^32 nm or more along one axis already overflows its square. Just that pad's
    // term is dropped; the net's others still count.
    if (__builtin_mul_overflow(dx, dx, &dx2) || __builtin_mul_overflow(dy, dy, &dy2) ||
        __builtin_add_overflow(dx2, dy2, &squared) ||
        __builtin_add_overflow(report.ratsnest_nm, RoundedSquareRoot(squared), &sum)) {
      AddIssueOnce(report, kOverflow);
      continue;
    }
    report.ratsnest_nm = sum;
  }
}

}  // namespace

PlacementMetricsReport CalculatePlacementMetrics(const Board& board, std::chrono::nanoseconds duration) {
  PlacementMetricsReport report;
  report.duration = duration;

  const PlacementGeometryReport validation = ValidatePlacementBounds(board);
  report.invalidities = validation.issues.size();
  report.overlaps = static_cast<std::uint64_t>(
      std::count_if(validation.issues.begin(), validation.issues.end(),
                    [](const PlacementGeometryIssue& issue) { return issue.code == kOverlap; }));

  for (const auto& [net, pads] : PadsByNet(board)) {
    if (pads.size() < 2) continue;
    AddBoxTerm(report, pads);
    AddStarTerms(report, pads);
  }

  Bounds occupied;
  for (const FootprintEnvelope& envelope : validation.envelopes) {
    if (!envelope.bounds.valid) continue;
    // Two opposite corners are enough to extend the box by a whole envelope.
    occupied.Include(Point{envelope.bounds.min_x, envelope.bounds.min_y});
    occupied.Include(Point{envelope.bounds.max_x, envelope.bounds.max_y});
  }
  if (occupied.valid && __builtin_mul_overflow(Distance(occupied.max_x, occupied.min_x),
                                               Distance(occupied.max_y, occupied.min_y), &report.occupied_area_nm2)) {
    // Here the builtin has written the wrapped product straight into the report, so it is cleared.
    report.occupied_area_nm2 = 0;
    AddIssueOnce(report, kOverflow);
  }
  return report;
}

}  // namespace router::placement
