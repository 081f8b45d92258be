/*
 * Translates what the router may do to part placement into eight rule records and back, and
 * reports entries that do not fit a board. List parameters travel as short texts, which
 * PartCapEntry, PinGroupEntry and Joined write and PartCap, PinGroup and Split read, so each pair
 * must change together. DerivePlacementRules silently drops entries it cannot use;
 * CheckPlacementRecords walks the same lists with the same parsers and leaves a note on the record
 * for what it finds. Both read through Permissions, which sees active records only.
 */
#include "rules/rule_placement.h"

#include <algorithm>
#include <string>
#include <utility>

namespace router::rules {
namespace {

using routing::PlacementRules;
using routing::SwappablePins;

// Also the value of one unit in the sixth decimal place reversed: six decimals of a millimetre
// reach down to exactly 1 nm.
constexpr std::int64_t kNanometresPerMillimetre = 1000000;
// Six digits either side of the point keep every cap below 10^12 nm exact.
constexpr std::size_t kMostCapDigits = 6;

// The reference returned points into the list and holds only until the list has to grow;
// PlacementRecords reserves room for that reason.
RuleRecord& Placement(std::vector<RuleRecord>& out, std::string id, std::string kernel, std::string description,
                      std::string_view source) {
  return out.emplace_back(WeightedRecord(std::move(id), RuleZone::placement, std::move(kernel), std::move(description),
                                         source, "Feature 027, F27-FR-010 to F27-FR-014"));
}

// Gives the form that PartCap reads: U4 with 300000 nm becomes U4=0.3.
std::string PartCapEntry(const std::string& reference, std::int64_t cap_nm) {
  return reference + "=" + ExactMillimetres(cap_nm);
}

std::string PinGroupEntry(const SwappablePins& group) { return group.reference + ":" + Joined(group.pins, ','); }

// True for an empty text, so PartCap tests for a missing number on its own.
bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and has no overflow check of its own; PartCap sees to both by calling
// AllDigits and limiting each part to six digits. An empty text gives 0.
std::int64_t Digits(std::string_view text) {
  std::int64_t value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

// Pad numbers are compared as text, so 1 and 01 are different pins.
bool HasPad(const Footprint& footprint, std::string_view number) {
  return std::any_of(footprint.pads.begin(), footprint.pads.end(),
                     [number](const Pad& pad) { return pad.number == number; });
}

// For the wording of notes only: nothing inside the text is escaped.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reading back: a parameter of an active record, by the kind it must hold.
class Permissions {
 public:
  // Keeps a reference, so the registry must outlive this object.
  explicit Permissions(const Registry& registry) : registry_(registry) {}

  // A present parameter of another kind reads false, a missing one too.
  bool Flag(std::string_view id, std::string_view name) const {
    const bool* flag = Holding<bool>(ActiveParameter(registry_, id, name));
    return flag != nullptr && *flag;
  }

  // Null when the parameter is missing, inactive or of another kind. The pointer leads to the
  // registry's own list, so it must not be used after a change that could move that list.
  const std::vector<std::string>* Names(std::string_view id, std::string_view name) const {
    return Holding<std::vector<std::string>>(ActiveParameter(registry_, id, name));
  }

  // Nothing when the step is missing; an empty text when it holds another kind.
  std::optional<std::string> Step() const {
    // Missing and wrong kind are kept apart so that CheckPlacementRecords can stay silent on the
    // first and note the second, whose empty text names no step.
    const ParameterValue* step = ActiveParameter(registry_, "placement.rotate", "step");
    if (step == nullptr) return std::nullopt;
    const std::string* text = Holding<std::string>(step);
    return text != nullptr ? *text : std::string();
  }

 private:
  const Registry& registry_;
};

}  // namespace

std::vector<RuleRecord> PlacementRecords(const PlacementRules& rules, std::string_view source) {
  std::vector<RuleRecord> out;
  // One place for each record added below, so the references nudge, rotate and swap are not left
  // dangling by a reallocation.
  out.reserve(8);

  std::vector<std::string> caps;
  for (const auto& [reference, cap_nm] : rules.part_caps) caps.push_back(PartCapEntry(reference, cap_nm));
  RuleRecord& nudge =
      Placement(out, "placement.nudge", "placement_nudge",
                "The router may move an unlocked part within the cap; a cap of 0 is one body length (the longer side "
                "of its courtyard, or of its pads without one). part_caps gives single parts their own, in "
                "millimetres: \"U4=0.3\".",
                source);
  // The flag and the cap are separate: a cap of 0 still allows moves, by one body length, and only
  // enabled turns them off.
  nudge.parameters["enabled"] = FlagValue(rules.nudge);
  nudge.parameters["cap"] = LengthValue(rules.cap_nm);
  nudge.parameters["part_caps"] = NamesValue(std::move(caps));

  RuleRecord& rotate = Placement(out, "placement.rotate", "placement_rotate",
                                 "The router may rotate an unlocked part about its centre in steps of 45 or 90 "
                                 "degrees, or by any angle.",
                                 source);
  rotate.parameters["enabled"] = FlagValue(rules.rotate);
  // Stored by name and not as a number, because one of the steps is any angle;
  // DerivePlacementRules turns the name back.
  rotate.parameters["step"] = NameValue(std::string(routing::RotationStepName(rules.rotation_step)));

  Placement(out, "placement.flip", "placement_flip",
            "The router may move an unlocked part to the other side of the board.", source)
      .parameters["enabled"] = FlagValue(rules.flip);

  RuleRecord& swap = Placement(out, "placement.swap", "placement_swap",
                               "The router may exchange the places of two parts declared equal "
                               "(placement.equivalent); capped: whether the swap is held to placement.nudge's cap. "
                               "Overlap, the outline and keepouts judge it either way.",
                               source);
  swap.parameters["enabled"] = FlagValue(rules.swap);
  swap.parameters["capped"] = FlagValue(rules.swap_capped);

  Placement(out, "placement.reassign", "placement_reassign",
            "The router may exchange nets among pins declared swappable (placement.swappable_pins); the board is "
            "then ahead of its schematic until the change list is applied.",
            source)
      .parameters["enabled"] = FlagValue(rules.reassign);

  Placement(out, "placement.lock", "placement_lock",
            "Parts the router never moves, by reference, besides those KiCad locks and those the designer's copper "
            "reaches.",
            source)
      .parameters["parts"] = NamesValue(rules.locked_parts);

  std::vector<std::string> groups;
  // Each group becomes one text, such as R3,R7, so a list of lists fits into a parameter that
  // holds a flat list of texts.
  for (const std::vector<std::string>& group : rules.equivalent_groups) groups.push_back(Joined(group, ','));
  Placement(out, "placement.equivalent", "placement_equivalent",
            "Parts the designer declares equal, one group to an entry: \"R3,R7\". The router never decides it.", source)
      .parameters["groups"] = NamesValue(std::move(groups));

  std::vector<std::string> pins;
  for (const SwappablePins& group : rules.swappable_pins) pins.push_back(PinGroupEntry(group));
  Placement(out, "placement.swappable_pins", "placement_swappable_pins",
            "Pins of one part among which nets may be exchanged, one group to an entry: \"J1:2,3,4\". The router "
            "never decides it.",
            source)
      .parameters["groups"] = NamesValue(std::move(pins));
  return out;
}

// Drops blanks wherever they stand, even inside a piece, and leaves out empty pieces: "R3, ,R7,"
// gives R3 and R7. Only the space character counts as a blank; a tab stays in its piece.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t position = 0;
  // The last piece sets end to the text's size and position to one past it, which ends the loop.
  // An empty text makes one pass and yields nothing.
  while (position <= text.size()) {
    std::size_t end = text.find(separator, position);
    if (end == std::string_view::npos) end = text.size();
    std::string piece;
    for (const char c : text.substr(position, end - position)) {
      if (c != ' ') piece += c;
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    position = end + 1;
  }
  return pieces;
}

// Split undoes this as long as no item is empty or contains a blank or the separator.
std::string Joined(const std::vector<std::string>& items, char separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// Reads the decimal text with integers alone, so no rounding enters. For U4=0.3 the whole part is
// 0, the fraction 3 is padded to 300000, and the cap is 300000 nm. A sign, an exponent or a second
// equals sign fails the digit test.
std::optional<std::pair<std::string, std::int64_t>> PartCap(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::vector<std::string> reference = Split(text.substr(0, equals), ',');
  const std::vector<std::string> value = Split(text.substr(equals + 1), ',');
  // Split at commas to insist on exactly one part and one number: "U4,U5=0.3" and "U4=" are both
  // refused. Blanks around either side do no harm.
  if (reference.size() != 1 || value.size() != 1) return std::nullopt;

  const std::string_view number = value.front();
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  // One side of the point may be empty, so .5 reads as 500000 nm and 5. as 5000000 nm; a lone
  // point is refused.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!AllDigits(whole) || !AllDigits(fraction)) return std::nullopt;
  // Refuses a seventh decimal rather than cutting it off, and keeps the sum within 999999999999
  // nm, far from 64-bit overflow.
  if (whole.size() > kMostCapDigits || fraction.size() > kMostCapDigits) return std::nullopt;

  std::string padded(fraction);
  // Zeros on the right turn the fraction into nanometres: 25 becomes 250000, while 000025 stays
  // 25.
  padded.resize(kMostCapDigits, '0');
  const std::int64_t cap = Digits(whole) * kNanometresPerMillimetre + Digits(padded);
  // A cap of 0 is refused here, although placement.nudge's own cap gives 0 a meaning.
  if (cap < 1) return std::nullopt;
  return std::make_pair(std::move(reference.front()), cap);
}

// J1:2,3,4 gives the part J1 with the pins 2, 3 and 4. J1:2 is refused, since a single pin has
// nothing to exchange with. Of several names before the colon the first is taken.
std::optional<SwappablePins> PinGroup(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::vector<std::string> head = Split(text.substr(0, colon), ',');
  SwappablePins group;
  if (!head.empty()) group.reference = std::move(head.front());
  group.pins = Split(text.substr(colon + 1), ',');
  if (group.reference.empty() || group.pins.size() < 2) return std::nullopt;
  return group;
}

// The first footprint with that exact reference. The pointer leads into the board and lasts only
// as long as its footprint list is left unchanged.
const Footprint* PartNamed(const Board& board, std::string_view reference) {
  for (const Footprint& footprint : board.footprints) {
    if (footprint.reference == reference) return &footprint;
  }
  return nullptr;
}

// With a board, parts and pins it lacks are dropped; with a null board nothing is filtered by
// presence, and only the form of the entries counts.
PlacementRules DerivePlacementRules(const Registry& registry, const Board* board) {
  PlacementRules rules;
  const Permissions read(registry);
  const auto on_board = [board](std::string_view reference) {
    return board == nullptr || PartNamed(*board, reference) != nullptr;
  };

  // These flags are assigned whatever the registry holds, so a missing or inactive record
  // withholds the permission even if the struct starts out otherwise.
  rules.nudge = read.Flag("placement.nudge", "enabled");
  rules.rotate = read.Flag("placement.rotate", "enabled");
  rules.flip = read.Flag("placement.flip", "enabled");
  rules.swap = read.Flag("placement.swap", "enabled");
  rules.reassign = read.Flag("placement.reassign", "enabled");

  // Unlike the flags, a missing cap keeps the struct's initial value. A negative one becomes 0,
  // which means one body length.
  if (const auto* cap = Holding<std::int64_t>(ActiveParameter(registry, "placement.nudge", "cap"))) {
    rules.cap_nm = std::max<std::int64_t>(*cap, 0);
  }
  rules.swap_capped = read.Flag("placement.swap", "capped");

  if (const auto* caps = read.Names("placement.nudge", "part_caps")) {
    for (const std::string& entry : *caps) {
      std::optional<std::pair<std::string, std::int64_t>> cap = PartCap(entry);
      if (!cap || !on_board(cap->first)) continue;
      // When a part is listed twice, the later entry wins.
      rules.part_caps[cap->first] = cap->second;
    }
  }

  if (const std::optional<std::string> step = read.Step()) {
    // An unknown step name leaves the struct's initial step in place.
    if (const auto named = routing::RotationStepFromName(*step)) rules.rotation_step = *named;
  }

  if (const auto* parts = read.Names("placement.lock", "parts")) {
    for (const std::string& part : *parts) {
      // Taken as written, without Split, so a blank inside an entry counts as part of the
      // reference.
      if (on_board(part)) rules.locked_parts.push_back(part);
    }
  }

  if (const auto* groups = read.Names("placement.equivalent", "groups")) {
    for (const std::string& entry : *groups) {
      std::vector<std::string> group = Split(entry, ',');
      std::erase_if(group, [&on_board](const std::string& part) { return !on_board(part); });
      // The size is tested after absent parts are removed: of R3,R7,R9 without R9 on the board R3
      // and R7 remain equal, while R3,R9 is dropped whole.
      if (group.size() >= 2) rules.equivalent_groups.push_back(std::move(group));
    }
  }

  if (const auto* groups = read.Names("placement.swappable_pins", "groups")) {
    for (const std::string& entry : *groups) {
      std::optional<SwappablePins> group = PinGroup(entry);
      if (!group) continue;
      if (board != nullptr) {
        const Footprint* part = PartNamed(*board, group->reference);
        if (part == nullptr) continue;
        // Pins are judged by the pads of the named part only, so the part has to be found first.
        std::erase_if(group->pins, [part](const std::string& pin) { return !HasPad(*part, pin); });
      }
      // PinGroup already asked for two pins, but removing absent ones may have left fewer.
      if (group->pins.size() >= 2) rules.swappable_pins.push_back(std::move(*group));
    }
  }
  return rules;
}

// Changes no parameter itself; it only adds notes. The result counts notes, not records or
// entries: one entry with two absent parts adds two.
std::uint64_t CheckPlacementRecords(Registry& registry, const Board& board) {
  // Gathered first and written after: a note must not move the lists read.
  std::vector<std::pair<std::string, std::string>> notes;  // record id, reason
  const Permissions read(registry);
  const auto missing = [&board](std::string_view part) { return PartNamed(board, part) == nullptr; };
  const auto no_part = [](std::string_view part) { return "no part " + std::string(part) + " on this board"; };

  if (const auto* parts = read.Names("placement.lock", "parts")) {
    for (const std::string& part : *parts) {
      if (missing(part)) notes.emplace_back("placement.lock", no_part(part));
    }
  }

  if (const auto* caps = read.Names("placement.nudge", "part_caps")) {
    for (const std::string& entry : *caps) {
      const std::optional<std::pair<std::string, std::int64_t>> cap = PartCap(entry);
      if (!cap) {
        notes.emplace_back("placement.nudge", "not a part and a cap in millimetres: " + Quoted(entry));
      } else if (missing(cap->first)) {
        notes.emplace_back("placement.nudge", no_part(cap->first));
      }
    }
  }

  if (const auto* groups = read.Names("placement.equivalent", "groups")) {
    for (const std::string& entry : *groups) {
      const std::vector<std::string> group = Split(entry, ',');
      for (const std::string& part : group) {
        // The whole entry is added to the reason because a group names several parts and the
        // reference alone would not show which group is meant.
        if (missing(part)) notes.emplace_back("placement.equivalent", no_part(part) + " (group " + entry + ")");
      }
      // Counts the parts as written, absent ones included: R3,R9 without R9 on the board gets the
      // note about the missing part but not this one.
      if (group.size() < 2) {
        notes.emplace_back("placement.equivalent", "a group of fewer than two parts: " + Quoted(entry));
      }
    }
  }

  if (const auto* groups = read.Names("placement.swappable_pins", "groups")) {
    for (const std::string& entry : *groups) {
      const std::optional<SwappablePins> group = PinGroup(entry);
      if (!group) {
        notes.emplace_back("placement.swappable_pins", "not a part and two pins or more: " + Quoted(entry));
        // Without a parsed group there is no reference to look up, so the later tests are passed
        // over.
        continue;
      }
      const Footprint* part = PartNamed(board, group->reference);
      if (part == nullptr) {
        notes.emplace_back("placement.swappable_pins", no_part(group->reference));
        continue;
      }
      for (const std::string& pin : group->pins) {
        if (!HasPad(*part, pin)) {
          notes.emplace_back("placement.swappable_pins", "no pin " + group->reference + ":" + pin + " on this board");
        }
      }
    }
  }

  // A missing step draws no note. The 90 in the message has to match the initial step of
  // PlacementRules, which is what DerivePlacementRules leaves in place for an unknown name.
  if (const std::optional<std::string> step = read.Step(); step && !routing::RotationStepFromName(*step)) {
    notes.emplace_back("placement.rotate", "step " + *step + " is none of 45, 90, any; 90 applies");
  }

  // The lists read above are no longer used from here on. Moving the reasons out leaves the number
  // of notes unchanged for the return.
  for (auto& [id, reason] : notes) registry.Note(id, "refused: " + std::move(reason));
  return notes.size();
}

}  // namespace router::rules
