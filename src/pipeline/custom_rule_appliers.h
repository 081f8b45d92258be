#pragma once

// How one custom rule of the project becomes rules of a board rule set: the
// reading of its condition (what it selects) and the three appliers, for
// rules on nets, rules inside an area and clearances between two classes.
// Each applier writes into the set and returns the rule's outcome.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "kicad/custom_rules.h"
#include "kicad/kicad_project.h"
#include "pipeline/board_rules.h"

namespace router::pipeline {

// What a custom rule's condition selects (object letters A and B as in KiCad).
struct Selection {
  enum class Kind : std::uint8_t {
    EveryNet = 0,              // no class, area or footprint term
    OneClass = 1,              // the nets of class_a
    InArea = 2,                // inside `area`
    FootprintToFootprint = 3,  // only memberOfFootprint terms, on A and on B
    ClassPair = 4,             // between the nets of class_a and of class_b
    NotModelled = 5,           // `reason` says why
  };

  Kind kind = Kind::NotModelled;
  std::string class_a;
  std::string class_b;
  std::string area;        // A.insideArea('name') or A.insideCourtyard('name')
  bool courtyard = false;  // the area term was insideCourtyard
  bool a_is_via = false;
  bool a_is_track = false;
  bool b_is_via = false;
  bool different_nets = false;
  bool same_net = false;
  bool layer_term = false;                       // an A.Layer == 'name' term (the name is not kept)
  std::vector<std::string> excluded_footprints;  // !A.memberOfFootprint('ref'), in condition order
  std::string reason;                            // only for NotModelled
};

// Sets, raises or lowers the per-net values of `nets` (board order) by the
// rule's track width, clearance, via diameter and hole size constraints.
// `description` names the nets in the reason ("every net", "class Power").
// Every net it writes is marked as the rule's in the set's net origins.
[[nodiscard]] CustomRuleOutcome ApplyToNets(const kicad::CustomRule& rule, std::span<const std::int32_t> nets,
                                            std::string_view description, const Selection& selection,
                                            const RuleDefaults& defaults, BoardRuleSet& set);

// A rule inside a rule area or a footprint's courtyard: one area rule
// (clearance, least width, largest via) and a keepout per disallow of
// tracks or vias.
[[nodiscard]] CustomRuleOutcome ApplyToArea(const kicad::CustomRule& rule, const Board& board,
                                            const Selection& selection, BoardRuleSet& set);

// A clearance between the nets of two classes; at most 64 such entries.
[[nodiscard]] CustomRuleOutcome ApplyToPair(const kicad::CustomRule& rule, const Board& board,
                                            const kicad::ProjectRules& project, const Selection& selection,
                                            BoardRuleSet& set);

// The most clearances between classes a set holds.
inline constexpr std::size_t kMaxPairClearances = 64;

}  // namespace router::pipeline
