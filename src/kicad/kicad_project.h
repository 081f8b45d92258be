#pragma once

// The design rules a KiCad project keeps beside its board: the board
// minimums and net classes of the .kicad_pro file, the custom rules of the
// .kicad_dru file, and the answer to "which class does this net belong to".
// The reader decides nothing about routing; it reports what was missing,
// malformed, raised or not honoured as coded findings.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kicad/custom_rules.h"
#include "routing/model/routing_model.h"

namespace router::kicad {

// One named entry of the project's net classes. Lengths in nanometres.
struct NetClass {
  std::string name;
  std::optional<std::int64_t> track_width;
  std::optional<std::int64_t> clearance;
  std::optional<std::int64_t> via_diameter;
  std::optional<std::int64_t> via_drill;

  friend bool operator==(const NetClass&, const NetClass&) = default;
};

// A wildcard text or a regular expression (the matcher tries both) that puts
// the nets it matches into the class `netclass`.
struct NetClassPattern {
  std::string pattern;
  std::string netclass;

  friend bool operator==(const NetClassPattern&, const NetClassPattern&) = default;
};

// Regular expressions of net-class patterns, compiled once and shared by the
// copies of one ProjectRules; safe to use from many threads at once.
class NetClassPatternCache;
[[nodiscard]] std::shared_ptr<NetClassPatternCache> MakeNetClassPatternCache();

// A length the project states that the router cannot route at (0 or below,
// of the wrong kind, or longer than any board), so the run does not take
// it: where the file states it and what it says, for the run to name it
// with what it uses instead.
struct ProjectValueNotTaken {
  std::string code;     // PROJECT_VALUE_NOT_A_NUMBER, PROJECT_VALUE_NOT_POSITIVE or PROJECT_VALUE_TOO_LARGE
  std::string key;      // "net_settings.classes[Default].track_width", "board.design_settings.rules.min_track_width"
  std::string value;    // the value as JSON text, shortened past 40 bytes: "wide" (quoted), [1,2], {}
  std::string why;      // "not a number of millimetres", "not above 0", "longer than any board (...)"
  std::string setting;  // the run's size it stands for: trace_width, clearance, via_diameter, via_drill;
                        // empty for a board-setup minimum, which the run then does not hold to
  std::string label;    // "track width", "minimum track width"

  friend bool operator==(const ProjectValueNotTaken&, const ProjectValueNotTaken&) = default;
};

struct ProjectRules {
  // The default net class's values (nm).
  std::optional<std::int64_t> track_width;
  std::optional<std::int64_t> clearance;
  std::optional<std::int64_t> via_diameter;
  std::optional<std::int64_t> via_drill;
  // Board minimums (nm).
  std::optional<std::int64_t> min_hole_to_hole;
  std::optional<std::int64_t> min_clearance;
  std::optional<std::int64_t> min_track_width;
  std::optional<std::int64_t> min_via_diameter;
  // PROJECT_MINIMUM_RAISED findings.
  std::vector<routing::RoutingIssue> adjustments;
  std::optional<std::int64_t> min_hole_clearance;
  std::optional<std::int64_t> min_copper_edge_clearance;
  // The name of the class whose values are the defaults; may be empty.
  std::string default_class;
  // Project rules the router does not honour.
  std::vector<routing::RoutingIssue> unsupported;
  // In file order, the default class included.
  std::vector<NetClass> net_classes;
  std::vector<NetClassPattern> netclass_patterns;
  // (net name, class name), in file order.
  std::vector<std::pair<std::string, std::string>> netclass_assignments;
  std::vector<CustomRule> custom_rules;
  // The custom-rule file's name without its folder, UTF-8.
  std::string custom_rules_file;

  // Used by ResolveNetClass. Keyed by pattern text, so a copy whose patterns
  // are edited still gets the right expressions; a null cache compiles anew
  // on every call.
  std::shared_ptr<NetClassPatternCache> pattern_cache = MakeNetClassPatternCache();

  // True when a default-class value, min_hole_to_hole or min_clearance is
  // present; the other minimums do not count.
  [[nodiscard]] bool Any() const;
};

struct ProjectReadResult {
  std::optional<ProjectRules> rules;  // present exactly when usable rules were found
  std::filesystem::path project;      // the project file read; empty when none was found
  // Why no rules were found, plus the custom-rule note in that case.
  std::vector<routing::RoutingIssue> issues;
  // Every length the file states that is not taken, in file order (the
  // board setup's minimums first), whether or not rules were found.
  std::vector<ProjectValueNotTaken> values_not_taken;

  [[nodiscard]] bool Found() const { return rules.has_value(); }
  // A project file is there but could not be read or is no project
  // (PROJECT_UNREADABLE, PROJECT_MALFORMED): its rules are unknown, which
  // is not the same as a board without rules.
  [[nodiscard]] bool Unreadable() const;
};

// Reads the .kicad_pro (and .kicad_dru) beside a board file. Missing,
// unreadable and malformed files are findings; never throws for them.
[[nodiscard]] ProjectReadResult ReadProjectRules(const std::filesystem::path& board_path);

// Reads a project file's text; `project_path` only names it in the result.
[[nodiscard]] ProjectReadResult ParseProjectRules(std::string_view text,
                                                  const std::filesystem::path& project_path);

// Whether a net-class pattern covers a net name: first as a wildcard text
// ('?' one byte, '*' any run), then as a regular expression over the whole
// name. An invalid or too costly expression, or one with a back-reference,
// matches nothing; never throws.
// Compiles the expression on every call that needs it.
[[nodiscard]] bool NetClassPatternMatches(std::string_view pattern, std::string_view name);

// The class of a net: its first assignment, else the first matching pattern,
// else "Default". The name is not checked against `net_classes`.
[[nodiscard]] std::string ResolveNetClass(const ProjectRules& rules, std::string_view net_name);

}  // namespace router::kicad
