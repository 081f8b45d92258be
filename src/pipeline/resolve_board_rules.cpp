// Resolving a project's rules: the net classes, the hole-to-hole minimum and,
// in file order, each custom rule read into a selection and handed to the
// applier that fits what its condition selects.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/board_rules.h"
#include "pipeline/board_routing.h"
#include "pipeline/custom_rule_appliers.h"

namespace router::pipeline {
namespace {

using kicad::RuleCondition;
using kicad::RuleConditionKind;
using Status = CustomRuleOutcome::Status;

// Guards the class lookups below: a net numbered 0 or less, or one without a name, is never
// counted in a class or selected by a rule.
bool Named(const Net& net) { return net.number > 0 && !net.name.empty(); }

// The classes a condition requires: NetClass == terms reached through "&&" alone.
void RequiredClasses(const RuleCondition& condition, std::vector<std::string>& classes) {
  // Operands of "||" and "!" are not entered, since a rule can still hold when a class named there
  // has no nets.
  if (condition.kind == RuleConditionKind::And) {
    for (const RuleCondition& operand : condition.operands) RequiredClasses(operand, classes);
  } else if (condition.kind == RuleConditionKind::NetClass && !condition.negated) {
    classes.push_back(condition.value);
  }
}

// The terms of a plain "&&" chain; false for "||" or an unread condition anywhere.
bool FlattenConjunction(const RuleCondition& condition, std::vector<const RuleCondition*>& terms) {
  // An empty condition adds no term and succeeds, which later reads as every net. A "!" is kept
  // whole as one term, for TermReader to judge.
  switch (condition.kind) {
    case RuleConditionKind::Empty:
      return true;
    case RuleConditionKind::And:
      for (const RuleCondition& operand : condition.operands) {
        if (!FlattenConjunction(operand, terms)) return false;
      }
      return true;
    case RuleConditionKind::Or:
    case RuleConditionKind::Unsupported:
      return false;
    default:
      terms.push_back(&condition);
      return true;
  }
}

// Reads one term into the selection; false (with the reason set) when it
// cannot be modelled.
struct TermReader {
  Selection& selection;
  const std::string& text;
  std::uint64_t footprints_a = 0;
  std::uint64_t footprints_b = 0;
  // Cleared by the first term of another kind; a footprint-to-footprint rule needs it still true
  // at the end.
  bool only_footprint_terms = true;

  // Sets the reason and leaves the kind alone, so a refusal relies on the kind starting out as
  // NotModelled. It returns false so that Read can pass the result straight on.
  bool NotModelled(std::string reason) {
    selection.reason = std::move(reason);
    return false;
  }
  bool NotModelled() { return NotModelled("condition not modelled: " + text); }

  bool Read(const RuleCondition& term) {
    // Any side other than "A" is handled as B.
    const bool on_a = term.side == "A";
    if (term.kind != RuleConditionKind::MemberOfFootprint) only_footprint_terms = false;
    switch (term.kind) {
      case RuleConditionKind::NetClass: {
        std::string& target = on_a ? selection.class_a : selection.class_b;
        // Each side holds one class. In "A.NetClass == 'HV' && A.NetClass == 'LV'" the second term
        // is refused instead of overwriting the first.
        if (term.negated || !target.empty()) return NotModelled();
        target = term.value;
        return true;
      }
      case RuleConditionKind::Layer:
        if (!on_a || term.negated) return NotModelled();
        // Only the presence of a layer term is recorded here, not which layer it names.
        selection.layer_term = true;
        return true;
      case RuleConditionKind::Type:
        if (term.negated) return NotModelled();
        if (!on_a) {
          if (term.value != "Via") return NotModelled();
          selection.b_is_via = true;
          return true;
        }
        if (term.value == "Via") {
          selection.a_is_via = true;
        } else if (term.value == "Track") {
          selection.a_is_track = true;
        } else {
          return NotModelled("condition not modelled (A.Type == '" + term.value + "'): " + text);
        }
        return true;
      case RuleConditionKind::InsideArea:
      case RuleConditionKind::InsideCourtyard:
        // Areas and courtyards share one slot, so a second such term is refused.
        if (!on_a || !selection.area.empty()) return NotModelled();
        selection.area = term.value;
        selection.courtyard = term.kind == RuleConditionKind::InsideCourtyard;
        return true;
      case RuleConditionKind::MemberOfFootprint:
        // DecideKind needs only to know which sides have a footprint term, so the footprint's name
        // is not kept.
        ++(on_a ? footprints_a : footprints_b);
        return true;
      // The conditional selects the member itself, so exactly one of the two flags is set and the
      // other keeps its value.
      case RuleConditionKind::SameNet:
        (term.negated ? selection.different_nets : selection.same_net) = true;
        return true;
      case RuleConditionKind::Not: {
        // The one negation accepted is a single footprint membership on side A; the names add up
        // when several such terms are joined by "&&".
        const bool own_footprint = term.operands.size() == 1 &&
                                   term.operands[0].kind == RuleConditionKind::MemberOfFootprint &&
                                   term.operands[0].side == "A";
        if (!own_footprint) return NotModelled();
        selection.excluded_footprints.push_back(term.operands[0].value);
        return true;
      }
      default:
        return NotModelled();
    }
  }

  // The kind, once every term was read.
  void DecideKind(bool any_terms) {
    // The order of the branches matters, as each relies on the earlier ones having ruled something
    // out. For "A.NetClass == 'HV' && B.NetClass == 'LV'" the via and net flags are unset and
    // class_b is filled, so the kind is ClassPair. With the A term alone, class_b is empty and the
    // kind is OneClass.
    Selection& s = selection;
    const bool no_footprints = footprints_a == 0 && footprints_b == 0;
    if (!any_terms) {
      s.kind = Selection::Kind::EveryNet;
    } else if (s.b_is_via || s.same_net || s.different_nets) {
      // A via on side B or a net relation is accepted only without classes, areas, footprints or
      // layers. The flags stay in the selection, and Dispatch decides which constraints may use
      // them.
      const bool plain = s.class_a.empty() && s.class_b.empty() && s.area.empty() && no_footprints && !s.layer_term;
      if (plain) s.kind = Selection::Kind::EveryNet;
      else NotModelled();
    } else if (!s.class_b.empty()) {
      // Both classes are needed: a class on side B alone is refused here.
      const bool pair = !s.class_a.empty() && no_footprints && s.area.empty() && !s.layer_term && !s.a_is_via &&
                        !s.a_is_track && s.excluded_footprints.empty();
      if (pair) s.kind = Selection::Kind::ClassPair;
      else NotModelled();
    } else if (no_footprints && s.area.empty()) {
      // A layer term, a type of A or excluded footprints may still be set at this point; they do
      // not change the kind and travel on in the selection.
      s.kind = s.class_a.empty() ? Selection::Kind::EveryNet : Selection::Kind::OneClass;
    } else if (no_footprints) {
      if (s.class_a.empty() && !s.layer_term) s.kind = Selection::Kind::InArea;
      else NotModelled("condition not modelled (an area with a class or layer): " + text);
    } else if (footprints_a > 0 && footprints_b > 0 && only_footprint_terms) {
      s.kind = Selection::Kind::FootprintToFootprint;
    } else {
      NotModelled();
    }
  }
};

Selection ReadSelection(const kicad::CustomRule& rule) {
  Selection selection;
  std::vector<const RuleCondition*> terms;
  // One "||" or unread term fails the whole condition, and the terms gathered so far are dropped.
  // The pointers in the list refer into the rule, which must outlive this call.
  if (!FlattenConjunction(rule.condition, terms)) {
    selection.reason = "condition not read: " + rule.condition_text;
    return selection;
  }
  TermReader reader{selection, rule.condition_text};
  for (const RuleCondition* term : terms) {
    if (!reader.Read(*term)) return selection;
  }
  reader.DecideKind(!terms.empty());
  return selection;
}

// The test for an empty list matters: all_of is true for no elements, and a rule without
// constraints would then be recorded as a spacing of 0. A rule that mixes hole_to_hole with other
// constraints gives false.
bool OnlyHoleToHole(const kicad::CustomRule& rule) {
  return !rule.constraints.empty() &&
         std::all_of(rule.constraints.begin(), rule.constraints.end(),
                     [](const kicad::CustomRuleConstraint& c) { return c.kind == "hole_to_hole"; });
}

CustomRuleOutcome ApplyHoleSpacing(const kicad::CustomRule& rule, const Selection& selection, BoardRuleSet& set) {
  CustomRuleOutcome outcome{rule.name, Status::Unsupported, ""};
  // A spacing carries a single via flag for both holes, so either both sides are vias or neither
  // is; "A.Type == 'Via'" alone does not fit.
  const bool fits = selection.kind == Selection::Kind::EveryNet && !selection.a_is_track && !selection.same_net &&
                    selection.a_is_via == selection.b_is_via;
  if (!fits) {
    outcome.reason = "hole spacing not modelled for: " + rule.condition_text;
    return outcome;
  }
  std::int64_t distance = 0;
  for (const kicad::CustomRuleConstraint& constraint : rule.constraints) {
    // Returns before anything is stored, so one constraint without a minimum leaves the set
    // untouched.
    if (!constraint.min) {
      outcome.reason = "hole_to_hole without a minimum";
      return outcome;
    }
    // The strictest minimum wins: 200000 and 250000 give 250000.
    distance = std::max(distance, *constraint.min);
  }
  set.hole_spacings.push_back({selection.a_is_via, selection.different_nets, distance});
  outcome.status = Status::Applied;
  // The engine holds a spacing between the edges of two holes, as KiCad
  // measures hole_to_hole, so the sentence says so.
  outcome.reason = std::string(selection.a_is_via ? "via holes" : "holes") +
                   (selection.different_nets ? " of different nets" : "") + " at least " + Nanometres(distance) +
                   " apart, edge to edge";
  return outcome;
}

std::vector<std::int32_t> SelectedNets(const Board& board, const kicad::ProjectRules& project,
                                       const Selection& selection) {
  std::vector<std::int32_t> nets;
  for (const Net& net : board.nets) {
    if (!Named(net)) continue;
    // The class filter applies to OneClass alone; for any other kind all named nets are selected,
    // in board order.
    if (selection.kind == Selection::Kind::OneClass && kicad::ResolveNetClass(project, net.name) != selection.class_a) {
      continue;
    }
    nets.push_back(net.number);
  }
  return nets;
}

// The first required class without a net on the board, if any.
const std::string* ClassWithoutNets(const Board& board, const kicad::ProjectRules& project,
                                    const std::vector<std::string>& classes) {
  for (const std::string& name : classes) {
    const bool present = std::any_of(board.nets.begin(), board.nets.end(), [&](const Net& net) {
      return Named(net) && kicad::ResolveNetClass(project, net.name) == name;
    });
    // Points into the caller's list, so it is valid only while that list lives and is unchanged.
    if (!present) return &name;
  }
  return nullptr;
}

// Holds the inputs common to all custom rules and a reference to the set they write into, so each
// rule acts on what the earlier ones left there.
struct Resolver {
  const Board& board;
  const kicad::ProjectRules& project;
  const RuleDefaults& defaults;
  bool ignore_net_classes;
  BoardRuleSet& set;

  CustomRuleOutcome Dispatch(const kicad::CustomRule& rule, const Selection& selection) {
    if (selection.kind == Selection::Kind::NotModelled) {
      return {rule.name, Status::Unsupported, selection.reason};
    }
    // Must come before the next test: ApplyHoleSpacing accepts vias on both sides, which that test
    // refuses for other constraints.
    if (OnlyHoleToHole(rule)) return ApplyHoleSpacing(rule, selection, set);
    if (selection.b_is_via || selection.same_net) {
      return {rule.name, Status::Unsupported, "condition not modelled: " + rule.condition_text};
    }
    if (!rule.layer.empty()) {
      return {rule.name, Status::Unsupported, "rule scoped to layer " + rule.layer + " is not modelled"};
    }
    if (selection.kind == Selection::Kind::FootprintToFootprint) {
      return {rule.name, Status::Inert, "between a footprint's own copper, none of which this router lays"};
    }
    if (selection.kind == Selection::Kind::InArea) return ApplyToArea(rule, board, selection, set);
    return ApplyToNetsOrPair(rule, selection);
  }

  // Rules on nets and between classes write what the net classes would; with
  // the classes ignored, such a rule is dropped and whatever it wrote is
  // withdrawn, also when it ended unsupported after writing some values.
  CustomRuleOutcome ApplyToNetsOrPair(const kicad::CustomRule& rule, const Selection& selection) {
    // Full copies, because a rule may change entries in place. For the pairs a count is enough,
    // which relies on the applier only appending to that list.
    const std::vector<routing::NetRule> net_rules = set.net_rules;
    const std::vector<std::string> net_origins = set.net_origins;
    const std::size_t pairs = set.pair_clearances.size();
    CustomRuleOutcome outcome;
    if (selection.kind == Selection::Kind::ClassPair) {
      outcome = ApplyToPair(rule, board, project, selection, set);
    } else {
      const std::vector<std::int32_t> nets = SelectedNets(board, project, selection);
      const std::string description =
          selection.kind == Selection::Kind::OneClass ? "class " + selection.class_a : "every net";
      outcome = ApplyToNets(rule, nets, description, selection, defaults, set);
    }
    if (!ignore_net_classes) return outcome;
    // Compared by content, so a rule that failed after writing some values is still noticed.
    const bool wrote =
        set.net_rules != net_rules || set.net_origins != net_origins || set.pair_clearances.size() != pairs;
    // A rule that neither applied nor wrote anything keeps its own status and reason, which say
    // more than the message about dropped classes.
    if (outcome.status != Status::Applied && !wrote) return outcome;
    set.net_rules = net_rules;
    set.net_origins = net_origins;
    // Cuts off the pairs this rule appended; those from earlier steps stay.
    set.pair_clearances.resize(pairs);
    return {rule.name, Status::Unsupported, "dropped with the net classes (--ignore-net-classes)"};
  }

  // The classes are checked before the condition is read, so a rule requiring a class without nets
  // is reported as inert even when its condition could not be modelled.
  CustomRuleOutcome Resolve(const kicad::CustomRule& rule) {
    std::vector<std::string> classes;
    RequiredClasses(rule.condition, classes);
    if (const std::string* missing = ClassWithoutNets(board, project, classes)) {
      return {rule.name, Status::Inert, "class " + *missing + " matches no net"};
    }
    return Dispatch(rule, ReadSelection(rule));
  }
};

void NetClassRules(const Board& board, const kicad::ProjectRules& project, BoardRuleSet& set) {
  set.net_rules = NetRulesFromClasses(board, project);
  // Kept the same length as net_rules, since both are indexed by net number.
  set.net_origins.assign(set.net_rules.size(), std::string());
  for (const Net& net : board.nets) {
    // A net numbered past the end of the rules has no entry and is skipped.
    if (!Named(net) || static_cast<std::size_t>(net.number) >= set.net_rules.size()) continue;
    // A net whose class sets nothing keeps an empty origin.
    if (set.net_rules[static_cast<std::size_t>(net.number)] == routing::NetRule{}) continue;
    set.net_origins[static_cast<std::size_t>(net.number)] = "netclass:" + kicad::ResolveNetClass(project, net.name);
  }
}

}  // namespace

// The order counts: net class values are written first, then the custom rules work on top of them
// in file order. With the classes ignored, the custom rules still run, but those on nets or class
// pairs are withdrawn again.
BoardRuleSet ResolveBoardRules(const Board& board, const kicad::ProjectRules& project, const RuleDefaults& defaults,
                               bool ignore_net_classes, bool ignore_custom_rules) {
  BoardRuleSet set;
  if (!ignore_net_classes) NetClassRules(board, project, set);
  // An absent, zero or negative minimum adds no spacing. The two false flags mean that the spacing
  // is limited neither to vias nor to different nets.
  if (project.min_hole_to_hole && *project.min_hole_to_hole > 0) {
    set.hole_spacings.push_back({false, false, *project.min_hole_to_hole});
  }
  // The project's hole-to-hole minimum is already in the set, so it holds even when custom rules
  // are ignored.
  if (ignore_custom_rules) return set;
  Resolver resolver{board, project, defaults, ignore_net_classes, set};
  // Each rule adds one outcome, applied or not, so the outcomes line up with the project's rules
  // by index.
  for (const kicad::CustomRule& rule : project.custom_rules) set.outcomes.push_back(resolver.Resolve(rule));
  return set;
}

}  // namespace router::pipeline
