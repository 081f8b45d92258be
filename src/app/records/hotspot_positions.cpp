/*
 * Writes hotspots as line-based text: comment lines starting with a semicolon, then the box,
 * layers, tight gaps, parts and open connections. The locks are worked out once for all hotspots,
 * and each hotspot then gathers the parts that meet its box and groups its turned-back searches by
 * connection. A hotspot holds positions into the map's gaps and refusals, so it must be passed
 * with the map it belongs to. Footprints are likewise known by their index on the board, which the
 * locks share.
 */
#include "app/records/hotspot_positions.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "app/records/move_record.h"
#include "geometry/placement_geometry.h"

namespace router::app {

namespace {

// A name as one word: unchanged when it needs nothing, else inside double
// quotes. Inside quotes a backslash, a double quote and the line breaks are
// escaped, so a name can neither end the quotes nor start a line of its own.
std::string Word(std::string_view name) {
  constexpr std::string_view kQuoted = "\t \";\n\r";
  if (!name.empty() && name.find_first_of(kQuoted) == std::string_view::npos) return std::string(name);
  std::string word = "\"";
  for (const char byte : name) {
    switch (byte) {
      case '"':
        word += "\\\"";
        break;
      case '\\':
        word += "\\\\";
        break;
      case '\n':
        word += "\\n";
        break;
      case '\r':
        word += "\\r";
        break;
      default:
        word += byte;
    }
  }
  word += '"';
  return word;
}

std::string NetName(const Board& board, std::int32_t net) {
  for (const Net& candidate : board.nets) {
    if (candidate.number == net) return candidate.name;
  }
  // A number the board does not list still gets a usable name: 7 becomes "net7".
  return "net" + std::to_string(net);
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ',';
    text += name;
  }
  return text;
}

// The ending of a part's PART line: its lock and the moves it may make.
std::string Freedom(const Board& board, std::uint64_t footprint, const routing::PlacementRules& rules,
                    const std::vector<routing::FootprintLock>& locks) {
  const std::string& reference = board.footprints[footprint].reference;
  // Locks refer to footprints by index, not by reference, so they must come from this same board.
  const auto lock = std::find_if(locks.begin(), locks.end(),
                                 [&](const routing::FootprintLock& held) { return held.footprint == footprint; });
  std::string text;
  std::vector<std::string> moves;
  bool designer_copper = false;
  if (lock != locks.end()) {
    text = " locked";
    for (const routing::LockReason reason : lock->reasons) {
      text += " " + std::string(routing::LockReasonName(reason));
      // Remembered for the pin moves below, which this one reason rules out.
      designer_copper = designer_copper || reason == routing::LockReason::DesignerCopper;
    }
  } else {
    if (rules.nudge) moves.emplace_back("nudge");
    if (rules.rotate) moves.emplace_back("rotate");
    if (rules.swap) {
      // A set, as a part may stand in several groups: R1 in {R1, R2, R3} and {R1, R3, R4} gives
      // "swap:R2,R3,R4", each partner once and in text order.
      std::set<std::string> partners;
      for (const std::vector<std::string>& group : rules.equivalent_groups) {
        if (std::find(group.begin(), group.end(), reference) == group.end()) continue;
        for (const std::string& member : group) {
          if (member != reference) partners.insert(member);
        }
      }
      if (!partners.empty()) moves.push_back("swap:" + Joined({partners.begin(), partners.end()}));
    }
  }
  // Outside the lock's branch on purpose of the rule it keeps: a locked part may still exchange
  // pins, since that does not move it, unless the designer's copper holds it.
  if (rules.reassign && !designer_copper) {
    for (const routing::SwappablePins& group : rules.swappable_pins) {
      if (group.reference == reference) moves.push_back("reassign:" + Joined(group.pins));
    }
  }
  text += " moves";
  if (moves.empty()) return text + " none";
  for (const std::string& move : moves) text += " " + move;
  return text;
}

// Edges count: a box ending at x 5 meets one starting at x 5. An invalid box meets nothing.
bool Meets(const Bounds& a, const Bounds& b) {
  return a.valid && b.valid && a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y &&
         b.min_y <= a.max_y;
}

// The footprints whose envelope box (or position) meets the hotspot's box,
// by reference.
std::vector<std::uint64_t> PartsIn(const Board& board, const Bounds& box) {
  std::vector<std::uint64_t> parts;
  for (std::uint64_t index = 0; index < board.footprints.size(); ++index) {
    Bounds part;
    if (const auto envelope = placement::BuildFootprintEnvelope(board, index)) {
      part = envelope->bounds;
    } else {
      // Without an envelope the part is tested as a box of one point, its position.
      part.Include(board.footprints[index].position);
    }
    if (Meets(part, box)) parts.push_back(index);
  }
  // References compare as text, so R10 comes before R2; parts with equal references keep the
  // board's order.
  std::stable_sort(parts.begin(), parts.end(), [&](std::uint64_t a, std::uint64_t b) {
    return board.footprints[a].reference < board.footprints[b].reference;
  });
  return parts;
}

}  // namespace

std::string HotspotPosition(const Board& board, const routing::DensityMap& map, const routing::Hotspot& hotspot,
                            const routing::PlacementRules& rules, const std::vector<routing::FootprintLock>& locks,
                            std::uint64_t index, std::uint64_t count, std::string_view board_name) {
  const std::vector<std::uint64_t> parts = PartsIn(board, hotspot.box);

  // Open connections in order of first appearance, each with its blockers.
  using Key = std::tuple<std::int32_t, std::string, std::string>;
  std::vector<Key> open;
  std::map<Key, std::set<std::string>> blockers;
  for (const std::uint64_t position : hotspot.refusals) {
    const routing::DensityMap::Refusal& refusal = map.refusals[position];
    Key key{refusal.net_id, refusal.from, refusal.to};
    // Adds an empty set only for a new key, and `added` tells a first sight. Two refusals of one
    // connection, blocked by U1 and by U2, thus end as one OPEN line naming both.
    auto [entry, added] = blockers.try_emplace(key);
    if (added) open.push_back(key);
    if (!refusal.blocking_name.empty()) {
      entry->second.insert(refusal.blocking_name);
    } else if (refusal.blocking_net > 0) {
      entry->second.insert(NetName(board, refusal.blocking_net));
    }
  }

  std::string text = "; hotspot " + std::to_string(index) + " of " + std::to_string(count) + " on " +
                     std::string(board_name) + "\n";
  text += "; " + std::to_string(hotspot.open_connections) + " open connections, " +
          std::to_string(hotspot.closed_gaps) + " closed gaps, " + std::to_string(hotspot.tight_gaps.size()) +
          " tight gaps, " + std::to_string(parts.size()) + " parts\n";
  const Bounds& box = hotspot.box;
  text += "BOX X" + MillimetreText(box.min_x) + " Y" + MillimetreText(box.min_y) + " TO X" +
          MillimetreText(box.max_x) + " Y" + MillimetreText(box.max_y) + "\n";
  text += "LAYERS";
  bool any_layer = false;
  for (const std::string& layer : map.layers) {
    // Goes through the map's layers, not the gaps, so the names come in the map's order and once
    // each, however many tight gaps share a layer.
    const bool used = std::any_of(hotspot.tight_gaps.begin(), hotspot.tight_gaps.end(),
                                  [&](std::uint64_t gap) { return map.gaps[gap].layer == layer; });
    if (!used) continue;
    text += " " + Word(layer);
    any_layer = true;
  }
  text += any_layer ? "\n" : " none\n";
  for (const std::uint64_t position : hotspot.tight_gaps) {
    const routing::PadGap& gap = map.gaps[position];
    text += "GAP " + Word(gap.first_reference) + ":" + Word(gap.first_pad_number) + " " +
            Word(gap.second_reference) + ":" + Word(gap.second_pad_number) + " " + Word(gap.layer) + " room " +
            MillimetreText(gap.gap_nm) + " traces " + std::to_string(gap.traces) + "\n";
  }
  for (const std::uint64_t part : parts) {
    const Footprint& footprint = board.footprints[part];
    text += "PART " + Word(footprint.reference) + " " + Word(footprint.name) + " X" +
            MillimetreText(footprint.position.x) + " Y" + MillimetreText(footprint.position.y) + " A" +
            DegreeText(footprint.rotation) + " " + Word(footprint.layer) + " pads " +
            std::to_string(footprint.pads.size()) + Freedom(board, part, rules, locks) + "\n";
  }
  for (const Key& key : open) {
    text += "OPEN " + Word(NetName(board, std::get<0>(key))) + " " + Word(std::get<1>(key)) + " " +
            Word(std::get<2>(key));
    // Each key in `open` was put in the map at the same time, so this lookup finds its set and
    // adds nothing.
    const std::set<std::string>& names = blockers[key];
    if (!names.empty()) {
      text += " blocked";
      for (const std::string& name : names) text += " " + Word(name);
    }
    text += "\n";
  }
  return text;
}

std::string HotspotPositions(const Board& board, const routing::DensityMap& map,
                             const std::vector<routing::Hotspot>& hotspots, const routing::PlacementRules& rules,
                             std::uint64_t top, std::string_view board_name) {
  // Still a comment line, so the text is not empty when there is nothing to show.
  if (hotspots.empty()) return "; no hotspot on " + std::string(board_name) + ": no search was turned back\n";
  const std::vector<routing::FootprintLock> locks = routing::FootprintLocks(board, rules);
  // `top` limits what is shown, not the total told: 3 of 10 hotspots are headed "1 of 10" to "3 of
  // 10". A `top` of zero gives empty text.
  const std::uint64_t shown = std::min<std::uint64_t>(top, hotspots.size());
  std::string text;
  for (std::uint64_t i = 0; i < shown; ++i) {
    if (i > 0) text += "\n";
    text += HotspotPosition(board, map, hotspots[i], rules, locks, i + 1, hotspots.size(), board_name);
  }
  return text;
}

}  // namespace router::app
