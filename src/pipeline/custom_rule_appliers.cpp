/*
 * Writes one custom design rule at a time into the rule set the router works with, by one of three
 * ways: onto single nets, onto an area of the board, or between two net classes. Each way starts
 * from an outcome marked as applied, translates the constraints it has a place for, and collects
 * the kinds it has none for. One such kind makes the whole rule unsupported, but what stays in the
 * set then differs: the net way keeps the constraints it wrote, the area way keeps its keepouts
 * alone, and the pair way adds nothing. The set is changed in place, so the order in which rules
 * are applied can matter.
 */
#include "pipeline/custom_rule_appliers.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace router::pipeline {
namespace {

using Status = CustomRuleOutcome::Status;
using routing::NetRule;

// The words of a reason: parts joined by blanks after a lead text.
std::string Sentence(std::string lead, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    lead += ' ';
    lead += part;
  }
  return lead;
}

// An unsupported rule that still wrote some of its constraints says both:
// what it could not model, and what stays in force.
std::string NotModelledReason(std::string_view by, const std::vector<std::string>& not_modelled,
                              const std::string& applied) {
  std::string reason = Sentence("constraint(s) not modelled " + std::string(by) + ":", not_modelled);
  if (!applied.empty()) reason += "; applied: " + applied;
  return reason;
}

// The status starts as applied, so each refusal below has to set it as well as the reason.
CustomRuleOutcome StartOutcome(const kicad::CustomRule& rule) {
  CustomRuleOutcome outcome;
  outcome.name = rule.name;
  outcome.status = Status::Applied;
  return outcome;
}

// One per-net length a constraint kind sets.
struct NetField {
  std::string_view kind;
  std::int64_t NetRule::*field;
  std::int64_t RuleDefaults::*fallback;  // null: no bounded value (clearance)
  bool blocked_by_via;                   // not modelled when the condition holds A.Type == 'Via'
  std::string_view part;
};

// A further per-net constraint needs just a row here, as ApplyToNets reaches the rule's field and
// its default through the member pointers.
constexpr NetField kNetFields[] = {
    {"track_width", &NetRule::width, &RuleDefaults::trace_width, true, "width"},
    {"clearance", &NetRule::clearance, nullptr, true, "clearance"},
    {"via_diameter", &NetRule::via_diameter, &RuleDefaults::via_diameter, false, "via"},
    {"hole_size", &NetRule::via_drill, &RuleDefaults::via_drill, false, "drill"},
};

const NetField* FindNetField(std::string_view kind) {
  for (const NetField& field : kNetFields) {
    if (field.kind == kind) return &field;
  }
  return nullptr;
}

// A net's value under min and max: its own when set, else the default; below
// min it becomes min, then above max it becomes max.
std::int64_t Bounded(std::int64_t current, std::int64_t fallback, const kicad::CustomRuleConstraint& constraint) {
  std::int64_t value = current > 0 ? current : fallback;
  if (constraint.min && value < *constraint.min) value = *constraint.min;
  if (constraint.max && value > *constraint.max) value = *constraint.max;
  return value;
}

}  // namespace

// Writes to the set constraint by constraint, so a rule that ends as unsupported may still have
// changed its nets; the reason then lists what was applied.
CustomRuleOutcome ApplyToNets(const kicad::CustomRule& rule, std::span<const std::int32_t> nets,
                              std::string_view description, const Selection& selection,
                              const RuleDefaults& defaults, BoardRuleSet& set) {
  CustomRuleOutcome outcome = StartOutcome(rule);
  // This must come before the search for the largest net, which has nothing to point at in an
  // empty list.
  if (nets.empty()) {
    outcome.status = Status::Inert;
    outcome.reason = std::string(description) + " matches no net";
    return outcome;
  }
  const std::string counted = std::to_string(nets.size()) + " net(s) in " + std::string(description);
  // The entries written below hold one number per net for all layers, so a condition on a layer is
  // refused before anything is changed.
  if (selection.layer_term) {
    outcome.status = Status::Unsupported;
    outcome.reason = "per-layer numbers are not modelled (" + counted + ")";
    return outcome;
  }

  // The rules are indexed by net number, so the list must reach the largest one: with 10 entries
  // and nets 3 and 12 it grows to 13. It never shrinks, so entries from earlier rules stay.
  const std::int32_t largest = *std::max_element(nets.begin(), nets.end());
  if (largest >= 0 && static_cast<std::size_t>(largest) >= set.net_rules.size()) {
    set.net_rules.resize(static_cast<std::size_t>(largest) + 1);
  }
  // Checked apart from the resize above, because the origins can be the shorter list even when the
  // rules already reach far enough.
  if (set.net_origins.size() < set.net_rules.size()) set.net_origins.resize(set.net_rules.size());
  const std::string origin = "kicad_dru:" + rule.name;

  std::vector<std::string> parts;
  std::vector<std::string> not_modelled;
  for (const kicad::CustomRuleConstraint& constraint : rule.constraints) {
    const NetField* field = FindNetField(constraint.kind);
    // A width or clearance is refused when the condition selects vias, and a via diameter or drill
    // when it selects tracks.
    const bool blocked = field != nullptr && (field->blocked_by_via ? selection.a_is_via : selection.a_is_track);
    // A clearance has no default to bound, so it needs an opt or a min to take its value from; a
    // max alone is not enough.
    const bool clearance_without_value =
        field != nullptr && field->fallback == nullptr && !constraint.opt && !constraint.min;
    if (field == nullptr || blocked || clearance_without_value) {
      not_modelled.push_back(constraint.kind);
      continue;
    }
    std::int64_t shown = 0;
    for (const std::int32_t net : nets) {
      // Negative numbers have no entry, and the cast to an unsigned index would turn them into a
      // huge one.
      if (net < 0) continue;
      NetRule& entry = set.net_rules[static_cast<std::size_t>(net)];
      std::int64_t& value = entry.*(field->field);
      // An opt value replaces the net's own outright, and min and max are then not looked at.
      // Without it the bounds work on the value the net has now, including one that an earlier
      // rule wrote.
      if (constraint.opt) {
        value = *constraint.opt;
      } else if (field->fallback == nullptr) {
        value = *constraint.min;
      } else {
        value = Bounded(value, defaults.*(field->fallback), constraint);
      }
      shown = value;
      // The origin is kept per net and not per field, so it names the last rule that wrote any of
      // the net's values.
      set.net_origins[static_cast<std::size_t>(net)] = origin;
    }
    parts.push_back(std::string(field->part) + " " + Nanometres(shown));
  }

  const std::string applied = Sentence(counted + ":", parts);
  if (!not_modelled.empty()) {
    outcome.status = Status::Unsupported;
    outcome.reason = NotModelledReason("by net", not_modelled, parts.empty() ? std::string() : applied);
    return outcome;
  }
  outcome.reason = applied;
  return outcome;
}

namespace {

// The area's outline and copper layers, when the board holds it.
struct FoundArea {
  std::vector<Point> polygon;
  std::vector<std::string> layers;
};

std::vector<std::string> CopperLayerNames(const Board& board) {
  std::vector<std::string> names;
  for (const Layer& layer : board.layers) {
    if (layer.copper) names.push_back(layer.name);
  }
  return names;
}

// Takes the first footprint or keepout that matches. One with fewer than three points encloses no
// area and counts as not found.
std::optional<FoundArea> FindArea(const Board& board, const Selection& selection) {
  if (selection.courtyard) {
    const auto footprint = std::find_if(board.footprints.begin(), board.footprints.end(),
                                        [&](const Footprint& f) { return f.reference == selection.area; });
    if (footprint == board.footprints.end() || footprint->courtyard.size() < 3) return std::nullopt;
    FoundArea area;
    for (const Point point : footprint->courtyard) {
      // Courtyard points are stored relative to the footprint, so each is carried over to its
      // place on the board.
      area.polygon.push_back(board.FootprintBoardPosition(*footprint, point));
    }
    area.layers = CopperLayerNames(board);
    return area;
  }
  const auto keepout = std::find_if(board.keepouts.begin(), board.keepouts.end(),
                                    [&](const Keepout& k) { return k.name == selection.area; });
  if (keepout == board.keepouts.end() || keepout->outline.size() < 3) return std::nullopt;
  FoundArea area{keepout->outline, keepout->layers};
  // A keepout that lists no layers is taken to cover every copper layer.
  if (area.layers.empty()) area.layers = CopperLayerNames(board);
  return area;
}

// A disallow constraint as a keepout; `items` gets the items text.
Keepout DisallowKeepout(const kicad::CustomRule& rule, const kicad::CustomRuleConstraint& constraint,
                        const FoundArea& area, std::string& items) {
  Keepout keepout;
  keepout.layers = area.layers;
  keepout.outline = area.polygon;
  keepout.label = "rule " + rule.name;
  keepout.name = rule.name;
  // All three are cleared first, so what the keepout forbids comes from the listed items and not
  // from the defaults of the type.
  keepout.no_tracks = false;
  keepout.no_vias = false;
  keepout.no_footprints = false;
  for (std::size_t i = 0; i < constraint.items.size(); ++i) {
    const std::string& item = constraint.items[i];
    if (item == "track") keepout.no_tracks = true;
    // One flag stands for all vias, so forbidding micro or buried vias forbids every via in the
    // area.
    if (item == "via" || item == "micro_via" || item == "buried_via") keepout.no_vias = true;
    if (i > 0) items += ',';
    items += item;
  }
  return keepout;
}

}  // namespace

// The clearance, width and via limits are gathered in a local area rule and stored at the end,
// while keepouts go into the set as they are met. A constraint that cannot be modelled therefore
// drops the limits but not the keepouts.
CustomRuleOutcome ApplyToArea(const kicad::CustomRule& rule, const Board& board, const Selection& selection,
                              BoardRuleSet& set) {
  CustomRuleOutcome outcome = StartOutcome(rule);
  const std::optional<FoundArea> area = FindArea(board, selection);
  if (!area) {
    outcome.status = Status::Unsupported;
    outcome.reason = (selection.courtyard ? "courtyard of " : "rule area ") + selection.area + " not found";
    return outcome;
  }
  routing::AreaRule area_rule;
  area_rule.name = rule.name;
  area_rule.polygon = area->polygon;

  std::vector<std::string> parts;
  std::vector<std::string> kept_parts;  // those of keepouts, which stay even when the rule is unsupported
  std::vector<std::string> not_modelled;
  for (const kicad::CustomRuleConstraint& constraint : rule.constraints) {
    const std::string& kind = constraint.kind;
    // The preferred value wins over the minimum. If a rule names the same kind twice, the later
    // constraint overwrites the earlier.
    if (kind == "clearance" && !selection.a_is_via && (constraint.opt || constraint.min)) {
      area_rule.clearance = constraint.opt ? *constraint.opt : *constraint.min;
      parts.push_back("clearance " + Nanometres(*area_rule.clearance));
    } else if (kind == "track_width" && !selection.a_is_via && constraint.min && !constraint.opt &&
               !constraint.max) {
      area_rule.track_width_min = *constraint.min;
      parts.push_back("width at least " + Nanometres(*constraint.min));
    } else if (kind == "via_diameter" && !selection.a_is_track && constraint.max && !constraint.min &&
               !constraint.opt) {
      area_rule.via_diameter_max = *constraint.max;
      parts.push_back("via at most " + Nanometres(*constraint.max));
    } else if (kind == "disallow") {
      // DisallowKeepout appends to this text, so each constraint needs a fresh one. Items "track"
      // and "via" come out as "no track,via inside".
      std::string items;
      Keepout keepout = DisallowKeepout(rule, constraint, *area, items);
      const std::string part = "no " + items + " inside";
      // The keepout is stored if it forbids tracks or vias, the two kinds of copper its items can
      // switch on.
      if (keepout.no_tracks || keepout.no_vias) {
        set.keepouts.push_back(std::move(keepout));
        kept_parts.push_back(part);
      }
      parts.push_back(part);
    } else {
      not_modelled.push_back(kind);
    }
  }

  const std::string lead = (selection.courtyard ? "inside the courtyard of " : "inside ") + selection.area + ":";
  // Reports the keepout parts alone, because the limits in `parts` are discarded with the local
  // area rule.
  if (!not_modelled.empty()) {
    outcome.status = Status::Unsupported;
    outcome.reason =
        NotModelledReason("by area", not_modelled, kept_parts.empty() ? std::string() : Sentence(lead, kept_parts));
    return outcome;
  }
  // A rule made of disallow constraints alone leaves all three limits unset, and no empty area
  // rule is stored for it.
  if (area_rule.clearance || area_rule.track_width_min || area_rule.via_diameter_max) {
    set.area_rules.push_back(std::move(area_rule));
  }
  outcome.reason = Sentence(lead, parts);
  // The exemption is mentioned in the reason alone; the stored area rule is the same with or
  // without it.
  for (const std::string& reference : selection.excluded_footprints) {
    outcome.reason += "; " + reference + "'s own copper exempt, none of which this router lays";
  }
  return outcome;
}

namespace {

// Net 0 and nets without a name are left out. The sort makes the result independent of the order
// of the board's net list.
std::vector<std::int32_t> NetsOfClass(const Board& board, const kicad::ProjectRules& project,
                                      std::string_view netclass) {
  std::vector<std::int32_t> nets;
  for (const Net& net : board.nets) {
    if (net.number > 0 && !net.name.empty() && kicad::ResolveNetClass(project, net.name) == netclass) {
      nets.push_back(net.number);
    }
  }
  std::sort(nets.begin(), nets.end());
  return nets;
}

}  // namespace

// The pair is built locally and stored as the last step, so every refusal leaves the set as it
// was. A class without nets is not refused; the reason then shows 0 net(s) for it.
CustomRuleOutcome ApplyToPair(const kicad::CustomRule& rule, const Board& board, const kicad::ProjectRules& project,
                              const Selection& selection, BoardRuleSet& set) {
  CustomRuleOutcome outcome = StartOutcome(rule);
  routing::NetPairClearance pair;
  pair.name = rule.name;
  pair.first = NetsOfClass(board, project, selection.class_a);
  pair.second = NetsOfClass(board, project, selection.class_b);

  std::vector<std::string> not_modelled;
  for (const kicad::CustomRuleConstraint& constraint : rule.constraints) {
    if (constraint.kind == "clearance" && (constraint.opt || constraint.min)) {
      pair.clearance = constraint.opt ? *constraint.opt : *constraint.min;
    } else {
      not_modelled.push_back(constraint.kind);
    }
  }
  // One constraint of another kind refuses the whole rule, even beside a usable clearance, and so
  // does a clearance of 0 or less.
  if (!not_modelled.empty() || pair.clearance <= 0) {
    outcome.status = Status::Unsupported;
    outcome.reason = Sentence("constraint(s) not modelled between two classes:", not_modelled);
    return outcome;
  }
  // Counts the pairs already in the set, so once it is full further rules are refused and the
  // stored ones stay. The reason spells the limit out as text and must be changed together with
  // the constant.
  if (set.pair_clearances.size() >= kMaxPairClearances) {
    outcome.status = Status::Unsupported;
    outcome.reason = "more than 64 rules between classes are not modelled";
    return outcome;
  }
  // The reason reads the sizes of both net lists, so it must be built before the pair is moved
  // into the set.
  outcome.reason = "between class " + selection.class_a + " (" + std::to_string(pair.first.size()) +
                   " net(s)) and class " + selection.class_b + " (" + std::to_string(pair.second.size()) +
                   " net(s)): clearance " + Nanometres(pair.clearance);
  set.pair_clearances.push_back(std::move(pair));
  return outcome;
}

}  // namespace router::pipeline
