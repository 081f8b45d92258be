/*
 * Proposes small changes of placement that could widen tight pad gaps, applies them to a copy of
 * the board, and judges and describes them. The path runs from TargetGaps, which picks and orders
 * the gaps, through EnumerateCandidates, which turns each gap into moves without judging them, to
 * ApplyMove and then MoveRefusal, which compares the boards before and after. A move names
 * footprints by index, so it has meaning only for a board with the same footprint order as the one
 * it was made from. No state is kept between calls.
 */
#include "routing/congestion/placement_moves.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/board_outline.h"
#include "geometry/partition_constraints.h"
#include "geometry/placement_geometry.h"

namespace router::routing {
namespace {

// The one turn every footprint uses, with the board's own rounding.
Point Turn(const Board& board, Point vector, std::int64_t angle) {
  // A temporary footprint with only its rotation set lends its frame, so vectors turn exactly as
  // pads do and no second rounding rule can creep in.
  Footprint frame;
  frame.rotation = angle;
  return board.FootprintBoardPosition(frame, vector);
}

// The smallest 64-bit value has no 64-bit negative; going through 128 bits and clamping turns it
// into the largest value instead of overflowing.
std::int64_t Negated(std::int64_t value) { return ClampToInt64(-Int128{value}); }

Point Difference(Point a, Point b) { return {ClampToInt64(Int128{a.x} - b.x), ClampToInt64(Int128{a.y} - b.y)}; }

Point Sum(Point a, Point b) { return {SaturatingAdd(a.x, b.x), SaturatingAdd(a.y, b.y)}; }

// Keepouts a footprint owns go where it goes: every point keeps its place
// in the footprint's frame. Holes move with the outline, or a frame-shaped
// keepout would be torn apart.
void CarryKeepouts(const Board& source, Board& board, const std::string& reference, Point from, std::int64_t from_angle,
                   Point to, std::int64_t to_angle) {
  // Without this return, a part with no reference would carry along every keepout whose reference
  // is empty too.
  if (reference.empty()) return;
  const auto carry = [&](Point& point) {
    // Read from the inside out: offset from the old origin, turned back into the footprint's
    // frame, turned to the new angle, set down at the new origin. Example with both angles 0:
    // point (300, 100), moved from (200, 100) to (500, 100), has the offset (100, 0) and lands on
    // (600, 100).
    point = Sum(to, Turn(source, Turn(source, Difference(point, from), Negated(from_angle)), to_angle));
  };
  for (Keepout& keepout : board.keepouts) {
    if (keepout.reference != reference) continue;
    for (Point& point : keepout.outline) carry(point);
    for (std::vector<Point>& hole : keepout.holes) {
      for (Point& point : hole) carry(point);
    }
  }
}

// The cap on travel comes from the part's own entry, else from the run-wide value when that is
// above 0, else from the part's body length on the initial board. An entry of the part's own
// counts even when it is 0.
std::int64_t CapOf(const Board& initial, std::uint64_t footprint, const PlacementRules& rules) {
  const Footprint& part = initial.footprints[footprint];
  const auto own = rules.part_caps.find(part.reference);
  if (own != rules.part_caps.end()) return own->second;
  if (rules.cap_nm > 0) return rules.cap_nm;
  return BodyLength(initial, part);
}

bool Contains(const geometry::BoardOutline& outline, const placement::FootprintEnvelope& envelope) {
  return geometry::PolygonContainsPolygon(outline.points, envelope.points, outline.approximation_margin_nm);
}

bool ClosedPolygonEdgesCross(const std::vector<Point>& a, const std::vector<Point>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Point a0 = a[i];
    // The modulo joins the last point to the first, so the closing edge is tested as well.
    const Point a1 = a[(i + 1) % a.size()];
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (geometry::ProperlyCrosses(a0, a1, b[j], b[(j + 1) % b.size()])) return true;
    }
  }
  return false;
}

// The envelope enters the keepout's area when it touches or overlaps it: a
// vertex of either lies in or on the other, or two edges cross. The area is
// the outline less its holes, so a part standing in the hole of a frame is
// outside the keepout.
bool EntersKeepout(const std::vector<Point>& envelope, const Keepout& keepout) {
  for (const Point& vertex : envelope) {
    if (geometry::PointInOrOnArea(vertex, keepout.outline, keepout.holes)) return true;
  }
  // The rings are pointers into the keepout and valid only as long as it is. Holes with fewer than
  // three points enclose nothing and are left out.
  std::vector<const std::vector<Point>*> rings = {&keepout.outline};
  for (const std::vector<Point>& hole : keepout.holes) {
    if (hole.size() >= 3) rings.push_back(&hole);
  }
  for (const std::vector<Point>* ring : rings) {
    // Catches a keepout that lies wholly inside the envelope, where no envelope vertex would be
    // found in the keepout.
    for (const Point& vertex : *ring) {
      if (geometry::PointInOrOnPolygon(vertex, envelope)) return true;
    }
    // Two bars crossing like a plus sign have no vertex inside one another, so only their edges
    // reveal the overlap.
    if (ClosedPolygonEdgesCross(envelope, *ring)) return true;
  }
  return false;
}

// Judges one moved part and returns the first reason found, in the order cap, envelope, outline,
// other parts, keepouts. No value means that none of these tests objects.
std::optional<std::string> PlaceRefusal(const Board& initial, const Board& before, const Board& after,
                                        const PlacementMove& move, const PlacementRules& rules,
                                        const std::vector<std::uint64_t>& moved, const geometry::BoardOutline& outline,
                                        std::uint64_t index) {
  if (move.move_class != MoveClass::Swap || rules.swap_capped) {
    // Travel is measured from the initial board and not from the one before this move, so a row of
    // small moves cannot add up past the cap. With a cap of 2000000, a second step of 1500000 in
    // the same direction is refused at 3000000. Centres are compared because a turn about the
    // centre shifts the origin without carrying the part away.
    const Point from = PartCentre(initial, index);
    const Point to = PartCentre(after, index);
    const double distance =
        std::hypot(static_cast<double>(Int128{to.x} - from.x), static_cast<double>(Int128{to.y} - from.y));
    if (distance > static_cast<double>(CapOf(initial, index, rules))) return "beyond the cap";
  }
  const std::optional<placement::FootprintEnvelope> envelope = placement::BuildFootprintEnvelope(after, index);
  if (!envelope) return "no envelope";
  const std::optional<placement::FootprintEnvelope> earlier = placement::BuildFootprintEnvelope(before, index);
  // Only leaving the board is refused: a part that already stuck out before the move may still
  // stick out after it. If no earlier envelope can be built, the part is treated as having been
  // inside.
  if (outline.Valid() && !Contains(outline, *envelope) && (!earlier || Contains(outline, *earlier))) {
    return "off the board";
  }
  const Footprint& part = after.footprints[index];
  for (std::uint64_t k = 0; k < after.footprints.size(); ++k) {
    const Footprint& other = after.footprints[k];
    // The moved list holds this part as well, which would otherwise overlap its own envelope.
    // Parts on different layers do not block each other.
    if (std::find(moved.begin(), moved.end(), k) != moved.end() || other.layer != part.layer) continue;
    const std::optional<placement::FootprintEnvelope> there = placement::BuildFootprintEnvelope(after, k);
    if (!there || !placement::EnvelopesOverlapInterior(*envelope, *there)) continue;
    // An overlap that existed before the move is tolerated, so a part on a crowded board can still
    // be moved; only a new overlap counts.
    if (earlier && k < before.footprints.size()) {
      const std::optional<placement::FootprintEnvelope> was = placement::BuildFootprintEnvelope(before, k);
      if (was && placement::EnvelopesOverlapInterior(*earlier, *was)) continue;
    }
    return "overlaps " + other.reference;
  }
  // Unlike the two tests before it, this one does not look at the earlier board: a part that ends
  // in a keepout is refused even if it stood there already.
  for (const Keepout& keepout : after.keepouts) {
    // An empty layer list makes the keepout apply on every layer.
    if (!keepout.layers.empty() &&
        std::find(keepout.layers.begin(), keepout.layers.end(), part.layer) == keepout.layers.end()) {
      continue;
    }
    // A keepout owned by the part travels with it in ApplyMove, so it must not block its own part.
    if (!keepout.no_footprints || keepout.reference == part.reference) continue;
    if (envelope->points.size() < 3 || keepout.outline.size() < 3) continue;
    if (EntersKeepout(envelope->points, keepout)) return "in " + keepout.label;
  }
  return std::nullopt;
}

// Cuts a text to its first `limit` bytes without splitting a UTF-8 sequence.
std::string CutTo(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[size] is the first byte to be dropped. While it is a continuation byte, the cut moves
  // back to the start of that character. Example: two ASCII letters followed by a two-byte
  // character, with limit 3, are cut to 2 bytes.
  std::size_t size = limit;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  text.resize(size);
  return text;
}

// The pointer refers into the board and lasts only while its footprints stay in place. An index
// past the end gives null, which DescribeMove prints as a question mark.
const std::string* ReferenceAt(const Board& board, std::uint64_t footprint) {
  return footprint < board.footprints.size() ? &board.footprints[footprint].reference : nullptr;
}

// Builds the move that shifts one part straight away from the other, just far enough for one trace
// more than fits now.
PlacementMove NudgeAway(const Board& board, const RoutingConfig& config, const PadGap& gap, std::uint64_t part,
                        std::uint64_t pad, std::uint64_t other_part, std::uint64_t other_pad) {
  const Footprint& footprint = board.footprints[part];
  const Point here = board.PadBoardPosition(footprint, footprint.pads[pad]);
  const Point there =
      board.PadBoardPosition(board.footprints[other_part], board.footprints[other_part].pads[other_pad]);
  const bool along_x = Int128{gap.corridor.max_x} - gap.corridor.min_x == gap.gap_nm;
  // Away means towards larger coordinates when this pad is level with the other or beyond it,
  // otherwise towards smaller ones; the sign of the step follows from this.
  const bool away_up = along_x ? here.x >= there.x : here.y >= there.y;
  // The width one more trace than now would need, rounded up to whole micrometres.
  const Int128 traces = gap.traces;
  // Example: width 200000, clearance 150000 and a gap of 599600 that holds 1 trace. Two traces
  // need 850000, so the shortfall is 250400 and the distance becomes 251000. Rounding down would
  // leave the gap too narrow.
  const Int128 shortfall = (traces + 1) * config.trace_width + (traces + 2) * config.clearance - gap.gap_nm;
  const Int128 distance = (shortfall + 999) / 1000 * 1000;
  const std::int64_t step = ClampToInt64(away_up ? distance : -distance);
  PlacementMove move;
  move.move_class = MoveClass::Nudge;
  move.footprint = part;
  move.to_x_nm = along_x ? SaturatingAdd(footprint.position.x, step) : footprint.position.x;
  move.to_y_nm = along_x ? footprint.position.y : SaturatingAdd(footprint.position.y, step);
  move.to_angle_millidegrees = footprint.rotation;
  move.gap = gap;
  return move;
}

// Each angle comes with its opposite, so both directions are tried. A step not named here falls
// back to quarter turns.
std::vector<std::int64_t> Turns(RotationStep step) {
  switch (step) {
    case RotationStep::Degrees45:
      return {45000, -45000};
    case RotationStep::AnyAngle:
      return {45000, -45000, 90000, -90000};
    default:
      return {90000, -90000};
  }
}

void AppendSwaps(const Board& board, const PlacementRules& rules, const PadGap& gap, std::uint64_t part,
                 std::vector<PlacementMove>& moves) {
  const Footprint& footprint = board.footprints[part];
  for (const std::vector<std::string>& group : rules.equivalent_groups) {
    if (std::find(group.begin(), group.end(), footprint.reference) == group.end()) continue;
    for (const std::string& member : group) {
      if (member == footprint.reference) continue;
      // A reference is resolved to the first footprint that bears it. Members that are not on the
      // board or lie on another layer are passed over, since a swap exchanges position and
      // rotation but no layer.
      const auto partner = std::find_if(board.footprints.begin(), board.footprints.end(),
                                        [&](const Footprint& candidate) { return candidate.reference == member; });
      if (partner == board.footprints.end() || partner->layer != footprint.layer) continue;
      PlacementMove move;
      move.move_class = MoveClass::Swap;
      move.footprint = part;
      // The move records only where the part goes, which is the partner's place. ApplyMove reads
      // the partner's new place from the board.
      move.to_x_nm = partner->position.x;
      move.to_y_nm = partner->position.y;
      move.to_angle_millidegrees = partner->rotation;
      move.partner = static_cast<std::uint64_t>(partner - board.footprints.begin());
      move.gap = gap;
      moves.push_back(std::move(move));
    }
  }
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::string_view MoveClassName(MoveClass move_class) {
  switch (move_class) {
    case MoveClass::Rotate:
      return "rotate";
    case MoveClass::Flip:
      return "flip";
    case MoveClass::Swap:
      return "swap";
    default:
      return "nudge";
  }
}

std::int64_t NormalisedAngle(std::int64_t angle_millidegrees) {
  // The remainder keeps the sign of the angle, so a full turn is added and the remainder taken
  // again: -45000 becomes 315000, and 360000 becomes 0.
  return ((angle_millidegrees % 360000) + 360000) % 360000;
}

// The centre is that of the envelope's bounding box, not the footprint's origin. Without a usable
// envelope the origin stands in for it, and an index past the end gives a default point.
Point PartCentre(const Board& board, std::uint64_t footprint) {
  if (footprint >= board.footprints.size()) return {};
  const std::optional<placement::FootprintEnvelope> envelope = placement::BuildFootprintEnvelope(board, footprint);
  if (!envelope || !envelope->bounds.valid) return board.footprints[footprint].position;
  const Bounds& box = envelope->bounds;
  // Adding half the extent to the lower edge, with the extent in 128 bits, avoids the overflow
  // that summing both edges could cause.
  return {ClampToInt64(box.min_x + (Int128{box.max_x} - box.min_x) / 2),
          ClampToInt64(box.min_y + (Int128{box.max_y} - box.min_y) / 2)};
}

// Gives the origin a part needs at the new angle for its centre to stay where it is. Example:
// origin (0, 0), rotation 0 and centre (100, 0), turned by 180000: the offset becomes (-100, 0),
// so the origin moves to (200, 0).
Point TurnedOrigin(const Board& board, std::uint64_t footprint, std::int64_t angle_millidegrees) {
  if (footprint >= board.footprints.size()) return {};
  const Footprint& part = board.footprints[footprint];
  const Point centre = PartCentre(board, footprint);
  const Point local = Turn(board, Difference(centre, part.position), Negated(part.rotation));
  return Difference(centre, Turn(board, local, angle_millidegrees));
}

Board ApplyMove(const Board& board, const PlacementMove& move) {
  // Changes go into the copy while old places are read from the untouched input. A swap depends on
  // this, because each part needs the place the other had before. An index past the end returns
  // the copy unchanged.
  Board moved = board;
  if (move.footprint >= board.footprints.size()) return moved;
  const Footprint& original = board.footprints[move.footprint];
  if (move.move_class == MoveClass::Swap && move.partner && *move.partner < board.footprints.size()) {
    const Footprint& partner = board.footprints[*move.partner];
    moved.footprints[*move.partner].position = original.position;
    moved.footprints[*move.partner].rotation = original.rotation;
    // Uses the partner's old and new place, so that its keepouts make the same journey as the
    // partner.
    CarryKeepouts(board, moved, partner.reference, partner.position, partner.rotation, original.position,
                  original.rotation);
  }
  const Point target{move.to_x_nm, move.to_y_nm};
  moved.footprints[move.footprint].position = target;
  moved.footprints[move.footprint].rotation = move.to_angle_millidegrees;
  CarryKeepouts(board, moved, original.reference, original.position, original.rotation, target,
                move.to_angle_millidegrees);
  // Has to come last, once all positions, rotations and keepouts are final, so that the derived
  // data matches them.
  moved.RebuildDerivedData();
  return moved;
}

std::optional<std::string> MoveRefusal(const Board& initial, const Board& before, const Board& after,
                                       const PlacementMove& move, const PlacementRules& rules,
                                       const std::vector<FootprintLock>& locks) {
  // For a swap both parts are judged, and a refusal of either one refuses the whole move.
  std::vector<std::uint64_t> moved = {move.footprint};
  if (move.partner) moved.push_back(*move.partner);
  for (const std::uint64_t index : moved) {
    // A move made for another board has nothing to judge here.
    if (index >= initial.footprints.size() || index >= before.footprints.size() || index >= after.footprints.size()) {
      return "no envelope";
    }
  }
  // Locks are checked for all moved parts before any geometry is built, so a locked part is
  // reported as locked even if its new place would be refused too.
  for (const std::uint64_t index : moved) {
    const auto lock =
        std::find_if(locks.begin(), locks.end(), [&](const FootprintLock& entry) { return entry.footprint == index; });
    if (lock == locks.end()) continue;
    // A lock without reasons is reported under Rules, which also avoids reading the front of an
    // empty list.
    const LockReason reason = lock->reasons.empty() ? LockReason::Rules : lock->reasons.front();
    return "locked (" + std::string(LockReasonName(reason)) + ")";
  }
  // Built once and shared by all moved parts.
  const geometry::BoardOutline outline = geometry::BuildBoardOutline(after, 10000);
  for (const std::uint64_t index : moved) {
    std::optional<std::string> refusal = PlaceRefusal(initial, before, after, move, rules, moved, outline, index);
    if (refusal) return refusal;
  }
  return std::nullopt;
}

// The two pad names are put in text order, so the name does not depend on which pad came first:
// U2:1 and R1:3 give R1:3-U2:1.
std::string GapName(const PadGap& gap) {
  std::string first = gap.first_reference + ":" + gap.first_pad_number;
  std::string second = gap.second_reference + ":" + gap.second_pad_number;
  if (second < first) std::swap(first, second);
  return first + "-" + second;
}

// Expects the board as it was before the move. A nudge is printed as target minus current
// position, which would come out as zero on the moved board.
std::string DescribeMove(const Board& board, const PlacementMove& move) {
  const std::string* reference = ReferenceAt(board, move.footprint);
  const std::string part = reference != nullptr ? *reference : "?";
  std::string text;
  switch (move.move_class) {
    case MoveClass::Rotate:
      text = fmt::format("rotate {} to {:.1f} deg", part, static_cast<double>(move.to_angle_millidegrees) / 1000.0);
      break;
    case MoveClass::Flip:
      text = fmt::format("flip {}", part);
      break;
    case MoveClass::Swap: {
      const std::string* partner = move.partner ? ReferenceAt(board, *move.partner) : nullptr;
      text = fmt::format("swap {} and {}", part, partner != nullptr ? *partner : "?");
      break;
    }
    default: {
      const Point from = reference != nullptr ? board.footprints[move.footprint].position : Point{};
      // Nanometres are divided down to millimetres, so a shift of 250000 prints as 0.250.
      text = fmt::format("nudge {} by ({:.3f}, {:.3f}) mm", part,
                         static_cast<double>(Int128{move.to_x_nm} - from.x) / 1000000.0,
                         static_cast<double>(Int128{move.to_y_nm} - from.y) / 1000000.0);
      break;
    }
  }
  // The class text keeps to one report line: at most 159 bytes.
  return CutTo(std::move(text), 159) + " for " + GapName(move.gap) + " (" + std::to_string(move.gap.traces) +
         (move.gap.traces == 1 ? " trace)" : " traces)");
}

std::vector<PadGap> TargetGaps(const std::vector<PadGap>& gaps) {
  std::vector<std::pair<std::string, PadGap>> named;
  for (const PadGap& gap : gaps) {
    // Gaps between pads of one footprint are dropped because moving or turning that part does not
    // change them. Gaps that already pass two or more traces are no targets.
    if (gap.traces <= 1 && gap.first_footprint_index != gap.second_footprint_index) {
      named.emplace_back(GapName(gap), gap);
    }
  }
  // Closed gaps come first, then narrower ones, then the name. Each name is built once beforehand
  // because the sort may compare a gap many times.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
    if (a.second.traces != b.second.traces) return a.second.traces < b.second.traces;
    if (a.second.gap_nm != b.second.gap_nm) return a.second.gap_nm < b.second.gap_nm;
    return a.first < b.first;
  });
  std::vector<PadGap> targets;
  targets.reserve(named.size());
  for (auto& [name, gap] : named) targets.push_back(std::move(gap));
  return targets;
}

// The order of the result is fixed: gap by gap as given, then side by side, and for each side the
// nudge, the turns and the swaps, as far as the rules enable them.
std::vector<PlacementMove> EnumerateCandidates(const Board& board, const RoutingConfig& config,
                                               const PlacementRules& rules, const std::vector<PadGap>& targets) {
  std::vector<PlacementMove> moves;
  const auto valid = [&](std::uint64_t footprint, std::uint64_t pad) {
    return footprint < board.footprints.size() && pad < board.footprints[footprint].pads.size();
  };
  for (const PadGap& gap : targets) {
    // Targets whose indices do not fit this board are skipped, since everything below indexes
    // footprints and pads without further checks.
    if (!valid(gap.first_footprint_index, gap.first_pad_index) ||
        !valid(gap.second_footprint_index, gap.second_pad_index)) {
      continue;
    }
    // The same gap seen from one of its pads: part is the footprint to move, other_part the one it
    // faces.
    struct Side {
      std::uint64_t part;
      std::uint64_t pad;
      std::uint64_t other_part;
      std::uint64_t other_pad;
    };
    std::array<Side, 2> sides = {
        Side{gap.first_footprint_index, gap.first_pad_index, gap.second_footprint_index, gap.second_pad_index},
        Side{gap.second_footprint_index, gap.second_pad_index, gap.first_footprint_index, gap.first_pad_index}};
    // Sides are ordered by reference and not by board index, so listing the footprints in another
    // order does not change which side is tried first.
    if (board.footprints[sides[1].part].reference < board.footprints[sides[0].part].reference) {
      std::swap(sides[0], sides[1]);
    }
    for (const Side& side : sides) {
      const Footprint& footprint = board.footprints[side.part];
      if (rules.nudge)
        moves.push_back(NudgeAway(board, config, gap, side.part, side.pad, side.other_part, side.other_pad));
      if (rules.rotate) {
        for (const std::int64_t turn : Turns(rules.rotation_step)) {
          PlacementMove move;
          move.move_class = MoveClass::Rotate;
          move.footprint = side.part;
          // The angle is set before the origin is worked out from it. From 315000, a turn of 90000
          // gives 405000, which is stored as 45000.
          move.to_angle_millidegrees = NormalisedAngle(SaturatingAdd(footprint.rotation, turn));
          const Point origin = TurnedOrigin(board, side.part, move.to_angle_millidegrees);
          move.to_x_nm = origin.x;
          move.to_y_nm = origin.y;
          move.gap = gap;
          moves.push_back(std::move(move));
        }
      }
      if (rules.swap) AppendSwaps(board, rules, gap, side.part, moves);
    }
  }
  return moves;
}

}  // namespace router::routing
