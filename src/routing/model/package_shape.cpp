/*
 * Sorts a footprint into a package family by its pad centres, sizes and types, and derives a
 * routing grid step from the footprint of a board that wins on pad count and pitch. Classification
 * keeps the copper pads, takes out a large centre pad, reduces the remaining centres to distinct x
 * and y lines, and then runs a fixed sequence of tests in which the first match decides. The step
 * search classifies each footprint in board order and ignores those left without a pitch. No state
 * outlives a call, and the working lists hold pointers into the footprint's own pads.
 */
#include "core/saturating.h"
#include "routing/model/package_shape.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/int128.h"

namespace router::routing {
namespace {

// Coordinates within this distance of a line's coordinate stand on that line,
// and a gap this small is never a pitch.
constexpr std::int64_t kLineToleranceNm = 1000;

// Coordinate differences of arbitrary pads can exceed 64 bits; every
// difference is formed in 128 bits and saturated only when it becomes a length.

Int128 Diff(std::int64_t a, std::int64_t b) { return static_cast<Int128>(a) - static_cast<Int128>(b); }

Int128 Abs(Int128 value) { return value < 0 ? -value : value; }

bool Within(std::int64_t a, std::int64_t b) { return Abs(Diff(a, b)) <= kLineToleranceNm; }

bool IsCopperLayerName(std::string_view name) { return name.size() >= 4 && name.ends_with(".Cu"); }

bool IsSmd(const Pad& pad) { return pad.type == "smd"; }

// The first factor is widened before the multiplication, so the product is formed in 128 bits.
Int128 Area(const Pad& pad) { return static_cast<Int128>(pad.size.x) * pad.size.y; }

// Each line is represented by its smallest member; membership is measured from
// that member, not from the previous value, so 0, 600, 1200 make two lines.
std::vector<std::int64_t> Lines(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  std::vector<std::int64_t> lines;
  for (const std::int64_t value : values) {
    // Lines kept here are more than 1000 nm apart, so two or more of them always give SmallestGap
    // a nonzero result.
    if (lines.empty() || Diff(value, lines.back()) > kLineToleranceNm) lines.push_back(value);
  }
  return lines;
}

// The smallest gap between neighbouring ascending values that exceeds the
// line tolerance; 0 when there is none.
std::int64_t SmallestGap(const std::vector<std::int64_t>& ascending) {
  std::int64_t best = 0;
  for (std::size_t i = 1; i < ascending.size(); ++i) {
    const Int128 gap = Diff(ascending[i], ascending[i - 1]);
    // Only consecutive values are compared: 0, 600, 1200 gives 0, although its ends are 1200
    // apart. Pads sharing a coordinate are skipped here too.
    if (gap <= kLineToleranceNm) continue;
    const std::int64_t length = ClampToInt64(gap);
    if (best == 0 || length < best) best = length;
  }
  return best;
}

// Along lines of constant y (`along_rows`, pitch measured along x) or of
// constant x. A pad near two neighbouring lines counts on both.
std::int64_t PitchAlongLines(const std::vector<const Pad*>& pads, bool along_rows) {
  const auto line_of = [along_rows](const Pad& pad) { return along_rows ? pad.position.y : pad.position.x; };
  const auto along_of = [along_rows](const Pad& pad) { return along_rows ? pad.position.x : pad.position.y; };
  std::vector<std::int64_t> coordinates;
  coordinates.reserve(pads.size());
  for (const Pad* pad : pads) coordinates.push_back(line_of(*pad));
  std::int64_t best = 0;
  std::vector<std::int64_t> along;
  for (const std::int64_t line : Lines(std::move(coordinates))) {
    along.clear();
    for (const Pad* pad : pads) {
      if (Within(line_of(*pad), line)) along.push_back(along_of(*pad));
    }
    // Pads arrive in footprint order, and SmallestGap needs ascending values.
    std::sort(along.begin(), along.end());
    const std::int64_t gap = SmallestGap(along);
    // A line with a single pad reports 0, which must not win as the smallest pitch.
    if (gap > 0 && (best == 0 || gap < best)) best = gap;
  }
  return best;
}

// Tests that each line lies near a whole number of steps from the first. A remainder just under
// `step` is near the next multiple: with step 500000, an offset of 999600 leaves 499600, which is
// 400 short and passes, while 1250000 leaves 250000 and fails. `step` must not be 0.
bool OnLattice(const std::vector<std::int64_t>& lines, std::int64_t step) {
  for (const std::int64_t value : lines) {
    const Int128 r = Diff(value, lines.front()) % step;
    if (r > kLineToleranceNm && step - r > kLineToleranceNm) return false;
  }
  return true;
}

Int128 LatticeCount(const std::vector<std::int64_t>& lines, std::int64_t step) {
  return (Diff(lines.back(), lines.front()) + step / 2) / step + 1;
}

// A large smd pad in the middle third of the pad box, at least four times the
// median smd area; it and every pad whose centre lies on it leave `pads`.
bool RemoveExposedPad(std::vector<const Pad*>& pads) {
  std::vector<Int128> areas;
  for (const Pad* pad : pads) {
    if (IsSmd(*pad)) areas.push_back(Area(*pad));
  }
  if (areas.size() <= 4) return false;
  std::sort(areas.begin(), areas.end());
  // For an even count this is the upper of the two middle areas; the large pad's own area is part
  // of the list.
  const Int128 median = areas[areas.size() / 2];

  std::int64_t x0 = pads.front()->position.x;
  std::int64_t y0 = pads.front()->position.y;
  std::int64_t x1 = x0;
  std::int64_t y1 = y0;
  for (const Pad* pad : pads) {
    x0 = std::min(x0, pad->position.x);
    y0 = std::min(y0, pad->position.y);
    x1 = std::max(x1, pad->position.x);
    y1 = std::max(y1, pad->position.y);
  }
  const Int128 width = Diff(x1, x0);
  const Int128 height = Diff(y1, y0);
  const auto in_middle_third = [](Int128 offset, Int128 extent) {
    // Multiplying instead of dividing keeps the bounds exact: an extent of 9000 accepts offsets
    // 3000 to 6000. An extent of 0 accepts its only offset, 0, so pads in one line can still
    // qualify.
    return extent <= 3 * offset && 3 * offset <= 2 * extent;
  };

  std::vector<const Pad*> candidates;
  for (const Pad* pad : pads) {
    // area >= 4 * median, put so that it cannot overflow for the largest pads.
    if (!IsSmd(*pad) || Area(*pad) / 4 < median) continue;
    if (in_middle_third(Diff(pad->position.x, x0), width) && in_middle_third(Diff(pad->position.y, y0), height)) {
      candidates.push_back(pad);
    }
  }
  if (candidates.empty()) return false;

  // Pad type is not tested, so through-hole pads standing in the exposed pad leave with it and do
  // not spoil the later all-smd test. Doubling the distance avoids halving odd sizes.
  const auto on_candidate = [&candidates](const Pad* pad) {
    return std::any_of(candidates.begin(), candidates.end(), [pad](const Pad* candidate) {
      return 2 * Abs(Diff(pad->position.x, candidate->position.x)) <= candidate->size.x &&
             2 * Abs(Diff(pad->position.y, candidate->position.y)) <= candidate->size.y;
    });
  };
  std::erase_if(pads, [&](const Pad* pad) {
    return on_candidate(pad) ||
           std::find(candidates.begin(), candidates.end(), pad) != candidates.end();
  });
  return true;
}

PackageFamily InlineFamily(bool all_smd, bool all_through_hole) {
  if (all_through_hole) return PackageFamily::ThroughHoleInline;
  if (all_smd) return PackageFamily::SmallOutline;
  return PackageFamily::Other;
}

}  // namespace

bool IsCopperPad(const Pad& pad) {
  // Positive sizes keep every area in the median comparison at 1 or more.
  if (pad.type == "np_thru_hole" || pad.size.x <= 0 || pad.size.y <= 0) return false;
  return std::any_of(pad.layers.begin(), pad.layers.end(),
                     [](const std::string& layer) { return IsCopperLayerName(layer); });
}

PackageShape ClassifyPackage(const Footprint& footprint) {
  PackageShape shape;
  std::vector<const Pad*> pads;
  for (const Pad& pad : footprint.pads) {
    if (IsCopperPad(pad)) pads.push_back(&pad);
  }
  if (pads.empty()) return shape;

  const auto smd_count = std::count_if(pads.begin(), pads.end(), [](const Pad* pad) { return IsSmd(*pad); });
  // This must precede the line counting: a centre pad between two pad columns would add a third x
  // line, and the package would miss the inline test.
  if (smd_count > 4 && RemoveExposedPad(pads)) {
    shape.exposed_pad = true;
    if (pads.empty()) return shape;
  }

  shape.pads = pads.size();
  const bool all_smd = std::all_of(pads.begin(), pads.end(), [](const Pad* pad) { return IsSmd(*pad); });
  const bool all_through_hole =
      std::all_of(pads.begin(), pads.end(), [](const Pad* pad) { return pad->type == "thru_hole"; });

  if (pads.size() == 1) {
    // A pad left over after the removal was not alone, so it is not Single.
    shape.family = shape.exposed_pad ? PackageFamily::Other : PackageFamily::Single;
    return shape;
  }

  std::vector<std::int64_t> xs;
  std::vector<std::int64_t> ys;
  for (const Pad* pad : pads) {
    xs.push_back(pad->position.x);
    ys.push_back(pad->position.y);
  }
  const std::vector<std::int64_t> x_lines = Lines(std::move(xs));
  const std::vector<std::int64_t> y_lines = Lines(std::move(ys));
  const std::uint64_t cx = x_lines.size();
  const std::uint64_t cy = y_lines.size();

  // Two smd pads of unequal size go on to the inline test instead. The pitch is the larger of the
  // two axis distances, so pads at (0, 0) and (1900000, 0) give 1900000, one row and two columns.
  if (pads.size() == 2 && all_smd && !shape.exposed_pad && pads[0]->size == pads[1]->size) {
    shape.family = PackageFamily::Chip;
    shape.pitch = ClampToInt64(std::max(Diff(x_lines.back(), x_lines.front()), Diff(y_lines.back(), y_lines.front())));
    shape.rows = cy;
    shape.columns = cx;
    return shape;
  }

  // The order of the tests decides: two pad columns are inline however many
  // pads they hold, and a sparse smd lattice falls through to the quad test.
  if (cx <= 2) {
    shape.family = InlineFamily(all_smd, all_through_hole);
    if (shape.family == PackageFamily::Other) return shape;
    // The axis with fewer lines holds the rows of pads. Two columns of four have cx 2 and cy 4, so
    // pitch runs along y; a two by two square ties and is measured along x.
    if (cx < cy) {
      shape.pitch = PitchAlongLines(pads, false);
      shape.rows = cx;
    } else {
      shape.pitch = PitchAlongLines(pads, true);
      shape.rows = cy;
    }
    return shape;
  }
  if (cy <= 2) {
    shape.family = InlineFamily(all_smd, all_through_hole);
    if (shape.family == PackageFamily::Other) return shape;
    // `cx` is at least 3 here, so the y lines are the fewer and need no comparison.
    shape.pitch = PitchAlongLines(pads, true);
    shape.rows = cy;
    return shape;
  }

  // Both axes have at least three lines, so neither gap is 0 and the remainder in OnLattice is
  // defined.
  const std::int64_t gx = SmallestGap(x_lines);
  const std::int64_t gy = SmallestGap(y_lines);
  if (OnLattice(x_lines, gx) && OnLattice(y_lines, gy)) {
    const Int128 columns = LatticeCount(x_lines, gx);
    const Int128 rows = LatticeCount(y_lines, gy);
    // At least half the positions must be filled. A 6 by 6 ring has 20 pads, and 40 >= 36 makes it
    // a grid; a 7 by 7 ring has 24, and 48 < 49 sends it on to the quad test.
    if (2 * static_cast<Int128>(shape.pads) >= columns * rows) {
      if (all_through_hole) {
        shape.family = PackageFamily::ThroughHoleGrid;
      } else if (all_smd) {
        shape.family = PackageFamily::GridArray;
      } else {
        return shape;
      }
      shape.pitch = std::min(gx, gy);
      shape.rows = static_cast<std::uint64_t>(rows);
      shape.columns = static_cast<std::uint64_t>(columns);
      return shape;
    }
  }
  if (!all_smd) return shape;

  const auto on_x_edge = [&](const Pad* pad) {
    return Within(pad->position.x, x_lines.front()) || Within(pad->position.x, x_lines.back());
  };
  const auto on_y_edge = [&](const Pad* pad) {
    return Within(pad->position.y, y_lines.front()) || Within(pad->position.y, y_lines.back());
  };
  // One pad inside the outline rules out a quad; the result stays Other with its pad count set.
  if (!std::all_of(pads.begin(), pads.end(), [&](const Pad* pad) { return on_x_edge(pad) || on_y_edge(pad); })) {
    return shape;
  }
  const auto nx = std::count_if(pads.begin(), pads.end(), on_x_edge);
  const auto ny = std::count_if(pads.begin(), pads.end(), on_y_edge);
  if (nx >= 2 && ny >= 2) {
    shape.family = shape.exposed_pad ? PackageFamily::QuadNoLead : PackageFamily::QuadFlat;
    // A line crossing the body also yields the wide gap between opposite sides, which loses to the
    // finer pitch along a side.
    shape.pitch = std::min(PitchAlongLines(pads, false), PitchAlongLines(pads, true));
    shape.rows = 4;
  }
  return shape;
}

std::string_view PackageFamilyName(PackageFamily family) {
  switch (family) {
    case PackageFamily::Single:
      return "single";
    case PackageFamily::Chip:
      return "chip";
    case PackageFamily::SmallOutline:
      return "small-outline";
    case PackageFamily::QuadFlat:
      return "quad-flat";
    case PackageFamily::QuadNoLead:
      return "quad-no-lead";
    case PackageFamily::GridArray:
      return "grid-array";
    case PackageFamily::ThroughHoleInline:
      return "through-hole-inline";
    case PackageFamily::ThroughHoleGrid:
      return "through-hole-grid";
    case PackageFamily::Other:
      break;
  }
  return "other";
}

PackageGridStep GridStepFromPackages(const Board& board, std::int64_t default_step_nm, std::int64_t minimum_step_nm) {
  PackageGridStep result;
  result.step = default_step_nm;
  for (const Footprint& footprint : board.footprints) {
    const PackageShape shape = ClassifyPackage(footprint);
    // Families that leave the pitch unset cannot decide the step, however many pads they have.
    if (shape.pitch < 1) continue;
    // Both comparisons are strict, so the earlier footprint stays on a full tie.
    const bool better = !result.found || shape.pads > result.pads ||
                        (shape.pads == result.pads && shape.pitch < result.pitch);
    if (!better) continue;
    result.found = true;
    result.reference = footprint.reference;
    result.family = shape.family;
    result.pads = shape.pads;
    result.pitch = shape.pitch;
  }
  // The minimum bounds only a derived step: pitch 650000 gives 162500, raised to 200000 if that is
  // the minimum. The default is returned as given.
  if (result.found) result.step = std::max(minimum_step_nm, result.pitch / 4);
  return result;
}

}  // namespace router::routing
