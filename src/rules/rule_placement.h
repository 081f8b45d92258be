#pragma once

// The placement permissions of a run as eight weighted rule records of the
// placement zone, and back. Rule scripts change a permission by declaring
// its id again; DerivePlacementRules reads what the registry then holds,
// for one board or none, and CheckPlacementRecords notes on the records the
// entries a board cannot satisfy.
//
// Three record lists hold short entry texts with a grammar of their own:
// part caps "U4=0.3" (millimetres), equivalent groups "R3,R7" and pin groups
// "J1:2,3,4". Blanks (the space character only) are not significant when an
// entry is read; no entry can carry a comma inside a name, an equals sign in
// a part cap's reference or a colon in a pin group's part.
//
// Pure functions of their arguments; no state, no locks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/congestion/placement_rules.h"
#include "rules/rule_registry.h"

namespace router::rules {

// "placement.nudge", "placement.rotate", "placement.flip", "placement.swap",
// "placement.reassign", "placement.lock", "placement.equivalent",
// "placement.swappable_pins", always all eight in this order, each with
// `source`. Part caps are written in byte order of their references.
[[nodiscard]] std::vector<RuleRecord> PlacementRecords(const routing::PlacementRules& rules, std::string_view source);

// The blank-free, non-empty pieces between separators, in order.
[[nodiscard]] std::vector<std::string> Split(std::string_view text, char separator);
// The items with the separator between them; an empty item adds no leading
// separator ("", "b" gives "b") but does add one after text ("a", "", "b"
// gives "a,,b").
[[nodiscard]] std::string Joined(const std::vector<std::string>& items, char separator);

// The reference and nanometres of a part cap entry: at most six digits on
// either side of an optional point, 1 nm at the least. Nothing for any other
// text ("U4=0", "U4=1234567", "U4,U5=1").
[[nodiscard]] std::optional<std::pair<std::string, std::int64_t>> PartCap(std::string_view text);
// The part and its two or more pins of a pin group entry, or nothing.
[[nodiscard]] std::optional<routing::SwappablePins> PinGroup(std::string_view text);

// The first footprint, in board order, whose reference is `reference` byte
// for byte, or null.
[[nodiscard]] const Footprint* PartNamed(const Board& board, std::string_view reference);

// The placement rules the active placement records state, from the defaults
// (every move off, rotation step 90). With a board, parts, pins and groups
// the board lacks are left out; unreadable entries are passed over silently.
[[nodiscard]] routing::PlacementRules DerivePlacementRules(const Registry& registry, const Board* board);

// Notes "refused: " + reason on the active placement records for each entry
// the board cannot satisfy or that cannot be read, each equivalent group of
// fewer than two parts and a rotation step that is none of "45", "90",
// "any". Changes no status; returns the number of notes written.
std::uint64_t CheckPlacementRecords(Registry& registry, const Board& board);

}  // namespace router::rules
