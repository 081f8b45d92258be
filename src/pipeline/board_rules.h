#pragma once

// A board's KiCad project rules as the routing engine's own rule lists: the
// per-net values of the net classes, clearances between two classes, hole
// spacings, rules inside areas and the keepouts custom rules add, together
// with what became of every custom rule of the project's .kicad_dru file.
// Every length in an outcome's reason is written in nanometres.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "kicad/kicad_project.h"
#include "routing/model/routing_config.h"

namespace router::pipeline {

// What became of one custom rule.
struct CustomRuleOutcome {
  enum class Status : std::uint8_t {
    Applied = 0,      // the rule became rules of the set
    Inert = 1,        // the rule can have no effect on this board
    Unsupported = 2,  // the rule, or a part of it, cannot be modelled
  };

  std::string name;
  Status status = Status::Applied;
  // What was applied, or why not. An unsupported rule that still applied some
  // of its constraints names those too.
  std::string reason;

  friend bool operator==(const CustomRuleOutcome&, const CustomRuleOutcome&) = default;
};

// "applied", "inert", "unsupported" (also for any value off the list).
[[nodiscard]] std::string_view StatusName(CustomRuleOutcome::Status status);

// The run's own board-wide lengths (nm), the fallback of a bounded per-net value.
struct RuleDefaults {
  std::int64_t trace_width = 0;
  std::int64_t clearance = 0;
  std::int64_t via_diameter = 0;
  std::int64_t via_drill = 0;
};

// A run configuration's own track width, clearance, via diameter and drill.
[[nodiscard]] RuleDefaults RuleDefaultsOf(const routing::RoutingConfig& config);

// A size of the run's own that a board setup minimum raised.
struct RaisedSize {
  std::string setting;        // "trace_width", "clearance" or "via_diameter"
  std::int64_t own = 0;       // nm
  std::int64_t minimum = 0;   // nm

  friend bool operator==(const RaisedSize&, const RaisedSize&) = default;
};

// The run's four sizes under a project, and which of them the project
// decides.
struct ProjectSizes {
  RuleDefaults sizes;
  // In the order trace_width, clearance, via_diameter, via_drill: the sizes
  // the project's default class states, and those raised to a minimum.
  std::vector<std::string> taken;
  std::vector<RaisedSize> raised;
};

// A size the project's default class states stands for the run's own (the
// reader raised it to the board setup's minimum already). A size it leaves
// unstated stays the run's own, raised to the board setup's minimum where
// it is below: KiCad's checker holds every track, gap and via to that
// minimum whatever the class says, so a copy under the run's smaller size
// would fail the board's own rules. The via drill has no minimum.
[[nodiscard]] ProjectSizes SizesUnderProject(const kicad::ProjectRules& project, const RuleDefaults& own);

// "the run's own track width 250000 nm is under the board setup's minimum
// 300000 nm and is raised to it", the detail of a PROJECT_MINIMUM_RAISED.
[[nodiscard]] std::string RaisedSizeText(const RaisedSize& raised);

struct BoardRuleSet {
  std::vector<routing::NetRule> net_rules;  // indexed by net number; 0 is not set
  std::vector<routing::NetPairClearance> pair_clearances;
  std::vector<routing::HoleSpacing> hole_spacings;
  std::vector<routing::AreaRule> area_rules;
  std::vector<Keepout> keepouts;
  // One per custom rule, in the order of the rule file; empty when custom
  // rules are ignored.
  std::vector<CustomRuleOutcome> outcomes;
  // Where each net's own values came from, by net number ("netclass:" and the
  // class, or "kicad_dru:" and the custom rule that wrote last); empty where
  // nothing wrote. Net classes and custom rules write the same per-net list,
  // so the list alone cannot say which one a value came from.
  std::vector<std::string> net_origins;

  [[nodiscard]] std::uint64_t UnsupportedCount() const;
  // Replaces the configuration's per-net rules, pair clearances, hole
  // spacings, area rules and keepouts by copies of the set's; every other
  // setting stays as it was.
  void ApplyTo(routing::RoutingConfig& config) const;
};

// "250000 nm", "-1 nm", "0 nm".
[[nodiscard]] std::string Nanometres(std::int64_t value);

// The project's net classes, hole-to-hole minimum and custom rules as a rule
// set. Never fails: a rule that cannot be honoured becomes an outcome saying
// why. Ignored net classes leave no per-net values of the classes, and no
// values of the custom rules on nets or between classes, not even of those
// that end unsupported after writing some; ignored custom rules leave no
// outcomes. The hole-to-hole minimum holds either way.
[[nodiscard]] BoardRuleSet ResolveBoardRules(const Board& board, const kicad::ProjectRules& project,
                                             const RuleDefaults& defaults, bool ignore_net_classes,
                                             bool ignore_custom_rules);

}  // namespace router::pipeline
