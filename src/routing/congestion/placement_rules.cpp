/*
 * Decides which footprints a run must leave where they are, measures how long a part is, and gives
 * rotation steps and lock reasons their text. FootprintLocks walks the board once and gathers up
 * to three reasons per part; for designer copper it goes pad by pad through tracks, arcs, vias and
 * zone fills, stopping at the first piece that reaches. The helpers only read the board and keep
 * no state between calls, so the answer holds for the copper on the board at the time of the call.
 */
#include "routing/congestion/placement_rules.h"

#include <algorithm>
#include <array>

#include "core/int128.h"
#include "core/saturating.h"

namespace router::routing {
namespace {

// Unlike the router's own layer test, "F&B.Cu" counts here for both outer
// layers: a lock must not miss copper a board file names that way.
bool PadOnNamedLayer(const Footprint& footprint, const Pad& pad, std::string_view layer) {
  // A pad that lists no layers counts as being on its footprint's own side only.
  if (pad.layers.empty()) return footprint.layer == layer;
  return std::any_of(pad.layers.begin(), pad.layers.end(), [&](const std::string& name) {
    return name == layer || name == "*.Cu" || (name == "F&B.Cu" && (layer == "F.Cu" || layer == "B.Cu"));
  });
}

// An end exactly on the pad centre counts without asking the board about the pad's copper.
bool EndReachesPad(const Board& board, const Footprint& footprint, const Pad& pad, Point centre, Point end) {
  return end == centre || board.PadCopperJoins(footprint, pad, end);
}

// A track or track arc of the pad's net on one of the pad's layers, one of
// whose ends is the pad centre or lies in its copper.
template <typename Piece>
bool PieceReachesPad(const Board& board, const std::vector<Piece>& pieces, const Footprint& footprint, const Pad& pad,
                     Point centre) {
  return std::any_of(pieces.begin(), pieces.end(), [&](const Piece& piece) {
    return piece.net == pad.net && PadOnNamedLayer(footprint, pad, piece.layer) &&
           (EndReachesPad(board, footprint, pad, centre, piece.start) ||
            EndReachesPad(board, footprint, pad, centre, piece.end));
  });
}

bool ZoneReachesPad(const Board& board, const Zone& zone, const Footprint& footprint, const Pad& pad) {
  if (zone.net != pad.net) return false;
  for (std::size_t f = 0; f < zone.fills.size(); ++f) {
    // Fill layers pair with fills by index, but the list may be shorter or hold blanks. With two
    // fills and one named layer, fill 1 falls back to the zone's whole layer list.
    const bool own_layer = f < zone.fill_layers.size() && !zone.fill_layers[f].empty();
    const bool on_layer =
        own_layer ? PadOnNamedLayer(footprint, pad, zone.fill_layers[f])
                  : std::any_of(zone.layers.begin(), zone.layers.end(),
                                [&](const std::string& layer) { return PadOnNamedLayer(footprint, pad, layer); });
    // The layer test comes first, so the fill's points are sorted only for fills that can matter.
    if (on_layer && board.FillReachesPad(zone.fills[f], SortedByX(zone.fills[f]), footprint, pad)) return true;
  }
  return false;
}

bool DesignerCopperReaches(const Board& board, const Footprint& footprint) {
  for (const Pad& pad : footprint.pads) {
    // Without this skip, a pad with no net would match stray copper that also carries net 0, and
    // its part would be locked.
    if (pad.net <= 0) continue;
    const Point centre = board.PadBoardPosition(footprint, pad);
    if (PieceReachesPad(board, board.tracks, footprint, pad, centre)) return true;
    if (PieceReachesPad(board, board.track_arcs, footprint, pad, centre)) return true;
    for (const Via& via : board.vias) {
      if (via.net == pad.net && EndReachesPad(board, footprint, pad, centre, via.position)) return true;
    }
    for (const Zone& zone : board.zones) {
      if (ZoneReachesPad(board, zone, footprint, pad)) return true;
    }
  }
  return false;
}

}  // namespace

std::string_view RotationStepName(RotationStep step) {
  switch (step) {
    case RotationStep::Degrees45:
      return "45";
    case RotationStep::AnyAngle:
      return "any";
    default:
      return "90";
  }
}

// Reads back the three texts RotationStepName gives; an unknown text stays distinguishable here,
// whereas an unknown step there reads "90".
std::optional<RotationStep> RotationStepFromName(std::string_view name) {
  if (name == "45") return RotationStep::Degrees45;
  if (name == "90") return RotationStep::Degrees90;
  if (name == "any") return RotationStep::AnyAngle;
  return std::nullopt;
}

std::string_view LockReasonName(LockReason reason) {
  switch (reason) {
    case LockReason::Kicad:
      return "kicad";
    case LockReason::DesignerCopper:
      return "designer_copper";
    default:
      return "rules";
  }
}

std::vector<FootprintLock> FootprintLocks(const Board& board, const PlacementRules& rules) {
  std::vector<FootprintLock> locks;
  for (std::uint64_t i = 0; i < board.footprints.size(); ++i) {
    const Footprint& footprint = board.footprints[i];
    // Reasons are pushed in enumerator order, which FootprintLock promises; a new check belongs at
    // the matching place.
    FootprintLock lock{i, {}};
    if (footprint.locked) lock.reasons.push_back(LockReason::Kicad);
    if (DesignerCopperReaches(board, footprint)) lock.reasons.push_back(LockReason::DesignerCopper);
    // The reference must match exactly, and every footprint carrying that reference is locked.
    if (std::find(rules.locked_parts.begin(), rules.locked_parts.end(), footprint.reference) !=
        rules.locked_parts.end()) {
      lock.reasons.push_back(LockReason::Rules);
    }
    if (!lock.reasons.empty()) locks.push_back(std::move(lock));
  }
  return locks;
}

std::int64_t BodyLength(const Board& board, const Footprint& footprint) {
  Bounds box;
  if (footprint.has_courtyard && !footprint.courtyard.empty()) {
    for (const Point& point : footprint.courtyard) box.Include(board.FootprintBoardPosition(footprint, point));
  } else {
    for (const Pad& pad : footprint.pads) {
      for (const Point& corner : board.PadBoardCorners(footprint, pad)) box.Include(corner);
    }
  }
  if (!box.valid) return 0;
  // The subtraction is done in 128 bits because two far-apart 64-bit coordinates could overflow. A
  // box 3000000 wide and 1000000 high gives 3000000.
  return ClampToInt64(std::max(Int128{box.max_x} - box.min_x, Int128{box.max_y} - box.min_y));
}

}  // namespace router::routing
