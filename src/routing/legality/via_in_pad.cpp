/*
 * Decides whether a via may touch component pads, and lists and describes the vias that do. Both
 * CheckViaOnPads overloads run the same check. While vias in pads are disabled it refuses any
 * overlap; once enabled, it collects the touched pads with PadsUnderVia and puts each through net,
 * permission, centring, size and drill tests in turn. PadMayHostVia holds the permission rule,
 * choosing a policy switch by pad size first and package family second. ViasInPads walks the vias
 * already on the board with the same touch test, and its list is what ViaInPadFabNote turns into
 * text.
 */
#include "routing/legality/via_in_pad.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/package_shape.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

std::string PadLabel(const Footprint& footprint, const Pad& pad) { return footprint.reference + ":" + pad.number; }

// Compared with the number of stored pad outlines to decide whether those can stand in for
// computed corners.
std::uint64_t BoardPadCount(const Board& board) {
  std::uint64_t count = 0;
  for (const Footprint& footprint : board.footprints) count += footprint.pads.size();
  return count;
}

// The centre lies in the corners' box grown by `radius`, edges included. A
// negative radius grows nothing: such a disc touches only when its centre is
// on the pad, which lies inside the plain box anyway.
bool CentreInGrownCornerBox(const std::array<Point, 4>& corners, Point centre, std::int64_t radius) {
  // Held in 128 bits so that widening the box by the radius cannot overflow near the ends of the
  // coordinate range.
  Int128 min_x = corners[0].x;
  Int128 max_x = corners[0].x;
  Int128 min_y = corners[0].y;
  Int128 max_y = corners[0].y;
  for (const Point& corner : corners) {
    min_x = std::min<Int128>(min_x, corner.x);
    max_x = std::max<Int128>(max_x, corner.x);
    min_y = std::min<Int128>(min_y, corner.y);
    max_y = std::max<Int128>(max_y, corner.y);
  }
  const Int128 grow = std::max<std::int64_t>(radius, 0);
  return min_x - grow <= centre.x && centre.x <= max_x + grow && min_y - grow <= centre.y && centre.y <= max_y + grow;
}

// Width times height of a pad with both sides positive; below 2^126, so four
// times it still fits an unsigned 128-bit value.
UInt128 PositiveArea(const Pad& pad) { return static_cast<UInt128>(pad.size.x) * static_cast<UInt128>(pad.size.y); }

// Also guards PositiveArea, whose casts to unsigned would turn a negative side into a huge one.
bool CountsForMedian(const Pad& pad) { return pad.type == "smd" && pad.size.x > 0 && pad.size.y > 0; }

// A pad of at least four times the median area of the footprint's surface
// pads, when there are five or more of them to take a median from.
bool IsLargePad(const Footprint& footprint, const Pad& pad) {
  std::vector<UInt128> areas;
  for (const Pad& other : footprint.pads) {
    if (CountsForMedian(other)) areas.push_back(PositiveArea(other));
  }
  if (areas.size() < 5) return false;
  // Equal areas are interchangeable, so a plain sort is deterministic here.
  std::sort(areas.begin(), areas.end());
  // An even count takes the upper of the two middle areas: with six areas this is index 3, the
  // fourth smallest.
  const UInt128 median = areas[areas.size() / 2];
  // A pad without positive sides has no positive area and never reaches it.
  if (pad.size.x <= 0 || pad.size.y <= 0) return false;
  // Exactly four times counts as large: among areas 1, 1, 1, 1, 4 the median is 1 and the last pad
  // qualifies.
  return PositiveArea(pad) >= 4 * median;
}

ViaInPadCheck Refusal(std::string code, std::string pad) {
  return ViaInPadCheck{false, std::move(code), std::move(pad), 0};
}

}  // namespace

// Either setting opens the gate, but neither permits a given pad: PadMayHostVia still asks the
// policy.
bool ViaInPadEnabled(const RoutingConfig& config) { return config.allow_vias_on_pads || config.via_in_pad.mode == 1; }

// Radius of the largest disc centred on the pad that fits its copper, rounded down: a 1000 by 600
// rect gives 300. A shape not named here gives 0, which PadMayHostVia takes as unable to host a
// via.
std::int64_t InscribedRadius(const Pad& pad) {
  if (pad.shape == "circle") return pad.size.x / 2;
  if (pad.shape == "rect" || pad.shape == "oval" || pad.shape == "roundrect") {
    return std::min(pad.size.x, pad.size.y) / 2;
  }
  return 0;
}

// Returns (footprint, pad) index pairs in board order, whatever the pads' nets; callers rely on
// that order for which pad they report.
std::vector<std::pair<std::uint64_t, std::uint64_t>> PadsUnderVia(const Board& board, Point centre,
                                                                  std::int64_t radius_nm) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> touched;
  const bool outlines_current = board.pad_outlines.size() == BoardPadCount(board);
  std::uint64_t ordinal = 0;
  for (std::size_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    for (std::size_t p = 0; p < footprint.pads.size(); ++p) {
      // Advanced before any pad is skipped, since it must stay in step with the position in
      // `pad_outlines`.
      const std::uint64_t this_pad = ordinal++;
      const std::array<Point, 4> corners =
          outlines_current ? board.pad_outlines[this_pad].corners : board.PadBoardCorners(footprint, footprint.pads[p]);
      // A cheap rejection ahead of the exact outline test.
      if (!CentreInGrownCornerBox(corners, centre, radius_nm)) continue;
      if (DiscTouchesPadOutline(corners, centre, radius_nm)) touched.emplace_back(f, p);
    }
  }
  return touched;
}

bool PadMayHostVia(const Board& board, const RoutingConfig& config, std::uint64_t footprint_index,
                   std::uint64_t pad_index) {
  if (!ViaInPadEnabled(config)) return false;
  if (footprint_index >= board.footprints.size()) return false;
  const Footprint& footprint = board.footprints[footprint_index];
  if (pad_index >= footprint.pads.size()) return false;
  const Pad& pad = footprint.pads[pad_index];
  // Pads without a net never host a via.
  if (pad.type != "smd" || pad.net <= 0 || InscribedRadius(pad) <= 0) return false;

  const ViaInPadPolicy& policy = config.via_in_pad;
  // Asked before the package family, so a large pad in a quad package follows `exposed_pads` and
  // not `leaded_and_no_lead`.
  if (IsLargePad(footprint, pad)) return policy.exposed_pads;
  switch (ClassifyPackage(footprint).family) {
    case PackageFamily::Chip:
      return policy.chips;
    case PackageFamily::SmallOutline:
    case PackageFamily::QuadFlat:
    case PackageFamily::QuadNoLead:
      return policy.leaded_and_no_lead;
    case PackageFamily::GridArray:
      return policy.grid_arrays;
    default:
      return false;
  }
}

namespace {

// `rectangles` may be null and is read only while vias in pads are disabled; the enabled path
// finds its pads through PadsUnderVia.
ViaInPadCheck CheckViaOnPadsWith(const Board& board, const PadRectangles* rectangles, const RoutingConfig& config,
                                 Point centre, std::int64_t diameter_nm, std::int64_t drill_nm, std::int32_t net) {
  LAPWATCH_ZONE("CheckViaOnPads");
  const std::int64_t radius = diameter_nm / 2;
  if (!ViaInPadEnabled(config)) {
    std::optional<std::string> overlapped = rectangles != nullptr
                                                ? ViaOverlappingPad(board, *rectangles, centre, radius)
                                                : ViaOverlappingPad(board, centre, radius);
    if (overlapped) return Refusal("ROUTING_VIA_PAD_OVERLAP", std::move(*overlapped));
    return ViaInPadCheck{};
  }

  const std::vector<std::pair<std::uint64_t, std::uint64_t>> touched = PadsUnderVia(board, centre, radius);
  if (touched.empty()) return ViaInPadCheck{};
  const auto label_of = [&](const std::pair<std::uint64_t, std::uint64_t>& at) {
    const Footprint& footprint = board.footprints[at.first];
    return PadLabel(footprint, footprint.pads[at.second]);
  };
  // Without this, a via of net 0 would match a pad of net 0 below and be refused as not permitted
  // instead of as an overlap.
  if (net < 1) return Refusal("ROUTING_VIA_PAD_OVERLAP", label_of(touched.front()));

  const ViaInPadPolicy& policy = config.via_in_pad;
  const bool range_declared = policy.fill_drill_max > 0;
  // Every touched pad must pass, and the first failure in board order is the one reported. The
  // order of the tests fixes the code: a pad of another net is an overlap even if it could not
  // host a via anyway.
  for (const auto& at : touched) {
    const Footprint& footprint = board.footprints[at.first];
    const Pad& pad = footprint.pads[at.second];
    if (pad.net != net) return Refusal("ROUTING_VIA_PAD_OVERLAP", label_of(at));
    if (!PadMayHostVia(board, config, at.first, at.second)) {
      return Refusal("ROUTING_VIA_IN_PAD_NOT_PERMITTED", label_of(at));
    }
    // Exact equality: a via one unit off the pad's position is refused.
    if (!(board.PadBoardPosition(footprint, pad) == centre)) {
      return Refusal("ROUTING_VIA_IN_PAD_OFF_CENTRE", label_of(at));
    }
    // Equality passes: on a 1000 by 600 rect, a diameter of 600 gives 300 and is accepted, while
    // 602 gives 301 and is refused.
    if (radius > InscribedRadius(pad)) return Refusal("ROUTING_VIA_IN_PAD_PARTIAL", label_of(at));
    // Both ends of the range are allowed; with no maximum above 0 the drill is not tested.
    if (range_declared && (drill_nm < policy.fill_drill_min || drill_nm > policy.fill_drill_max)) {
      return Refusal("ROUTING_VIA_NOT_FILLABLE", label_of(at));
    }
  }
  // The count exceeds one only when several pads share the via's exact centre, as each had to pass
  // the centring test.
  return ViaInPadCheck{true, {}, {}, touched.size()};
}

}  // namespace

ViaInPadCheck CheckViaOnPads(const Board& board, const RoutingConfig& config, Point centre, std::int64_t diameter_nm,
                             std::int64_t drill_nm, std::int32_t net) {
  return CheckViaOnPadsWith(board, nullptr, config, centre, diameter_nm, drill_nm, net);
}

ViaInPadCheck CheckViaOnPads(const Board& board, const PadRectangles& rectangles, const RoutingConfig& config,
                             Point centre, std::int64_t diameter_nm, std::int64_t drill_nm, std::int32_t net) {
  return CheckViaOnPadsWith(board, &rectangles, config, centre, diameter_nm, drill_nm, net);
}

// Lists by touch and net alone, without repeating the permission, centring or drill tests, so a
// via that CheckViaOnPads would refuse can still appear.
std::vector<ViaInPad> ViasInPads(const Board& board, const RoutingConfig& config) {
  std::vector<ViaInPad> listed;
  if (!ViaInPadEnabled(config)) return listed;
  for (std::size_t v = 0; v < board.vias.size(); ++v) {
    const Via& via = board.vias[v];
    for (const auto& [f, p] : PadsUnderVia(board, via.position, via.diameter / 2)) {
      const Footprint& footprint = board.footprints[f];
      const Pad& pad = footprint.pads[p];
      // Passes over a foreign pad but keeps looking, as a later touched pad may share the via's
      // net.
      if (pad.net != via.net) continue;
      listed.push_back(ViaInPad{v, PadLabel(footprint, pad), via.drill});
      // One entry per via, under its first matching pad, so the note's total counts vias and not
      // pads.
      break;
    }
  }
  return listed;
}

std::string ViaInPadFabNote(const std::vector<ViaInPad>& vias, const RoutingConfig& config) {
  if (vias.empty()) return {};
  std::string note = std::to_string(vias.size());
  note +=
      " via(s) are placed inside component pads. They must be filled, planarized and plated over (capped), planar "
      "and solderable, with the fill material stated on the fabrication drawing. This requirement is not carried by "
      "the DSN/SES or KiCad track data.";
  const ViaInPadPolicy& policy = config.via_in_pad;
  // The same condition under which CheckViaOnPadsWith enforces the range, so the note states a
  // range only where one is applied.
  if (policy.fill_drill_max >= 1) {
    note += " Declared fillable drill range: " + std::to_string(policy.fill_drill_min) + "-" +
            std::to_string(policy.fill_drill_max) + " nm.";
  } else {
    note += " The board declares no fillable drill range: confirm the fab can fill these drills.";
  }
  note += "\nVias in pads:";
  for (const ViaInPad& via : vias) note += "\n  " + via.pad + " drill " + std::to_string(via.drill) + " nm";
  return note;
}

}  // namespace router::routing
