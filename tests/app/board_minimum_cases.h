#pragma once

// Projects of the small two-net board whose board setup states minimums,
// with the sizes a run must take under each and the lines that must say
// where they came from. The run's own sizes are the built-in 0.25 mm track
// and clearance and the 0.8 / 0.4 mm via.

#include <string>
#include <vector>

namespace router::test {

struct BoardMinimumCase {
  const char* name;
  std::string project;             // the .kicad_pro text
  std::vector<std::string> typed;  // words added to the command
  // The rule lines of the four sizes (their sources and values) and the
  // raised lines, each whole and in order.
  std::vector<std::string> lines;
  // The sizes routed with, nm: track width, clearance, via diameter, drill.
  long long trace_width = 0;
  long long clearance = 0;
  long long via_diameter = 0;
  long long via_drill = 0;
  // What standard error says of a typed size under a minimum, after the
  // project's path; empty: nothing.
  std::string warning;
};

// A project whose design rules state `limits` and whose default class states
// `members` (JSON members, millimetres).
inline std::string ProjectWithMinimums(const std::string& limits, const std::string& members) {
  return R"({"board":{"design_settings":{"rules":{)" + limits +
         R"(}}},"meta":{"version":1},"net_settings":{"classes":[{"name":"Default")" +
         (members.empty() ? std::string() : "," + members) +
         R"(}],"meta":{"version":3},"netclass_assignments":null,"netclass_patterns":[]}})";
}

inline std::string SizeRule(const std::string& id, const std::string& source, const std::string& values) {
  return "rule: geometry." + id + " zone=geometry kind=hard source=" + source + " status=applied " + values;
}

inline std::vector<BoardMinimumCase> BoardMinimumCases() {
  const std::string project = "project:amp.kicad_pro";
  const std::string raised = "board_rule_raised: PROJECT_MINIMUM_RAISED: the run's own ";
  return {
      {"a minimum above the run's own size raises it",
       ProjectWithMinimums(R"("min_track_width":0.3,"min_clearance":0.3)", ""),
       {},
       {raised + "track width 250000 nm is under the board setup's minimum 300000 nm and is raised to it",
        raised + "clearance 250000 nm is under the board setup's minimum 300000 nm and is raised to it",
        SizeRule("trace_width", project, "width=300000"), SizeRule("clearance", project, "clearance=300000"),
        SizeRule("via", "default", "diameter=800000 drill=400000")},
       300000, 300000, 800000, 400000, ""},
      {"a minimum below the run's own size leaves it",
       ProjectWithMinimums(R"("min_track_width":0.2,"min_clearance":0.1)", ""),
       {},
       {SizeRule("trace_width", "default", "width=250000"), SizeRule("clearance", "default", "clearance=250000"),
        SizeRule("via", "default", "diameter=800000 drill=400000")},
       250000, 250000, 800000, 400000, ""},
      {"a class value above the minimum stands",
       ProjectWithMinimums(R"("min_track_width":0.3,"min_clearance":0.1)", R"("track_width":0.5)"),
       {},
       {SizeRule("trace_width", project, "width=500000"), SizeRule("clearance", "default", "clearance=250000"),
        SizeRule("via", "default", "diameter=800000 drill=400000")},
       500000, 250000, 800000, 400000, ""},
      {"the via is never below the minimum diameter",
       ProjectWithMinimums(R"("min_via_diameter":0.9,"min_clearance":0.1)", R"("via_drill":0.5)"),
       {},
       {raised + "via diameter 800000 nm is under the board setup's minimum 900000 nm and is raised to it",
        SizeRule("trace_width", "default", "width=250000"), SizeRule("clearance", "default", "clearance=250000"),
        SizeRule("via", project, "diameter=900000 drill=500000")},
       250000, 250000, 900000, 500000, ""},
      {"a size typed on the command line is the command's",
       ProjectWithMinimums(R"("min_track_width":0.3,"min_clearance":0.1)", ""),
       {"--trace-width", "200000"},
       {SizeRule("trace_width", "flag:--trace-width", "width=200000"),
        SizeRule("clearance", "default", "clearance=250000"),
        SizeRule("via", "default", "diameter=800000 drill=400000")},
       200000, 250000, 800000, 400000,
       "--trace-width 0.2 mm is under the board setup's minimum track width, 0.3 mm; KiCad's checker fails the "
       "copper laid at it"},
  };
}

// What a case says of a typed size, as `err` holds it: the warning after
// "warning: SIZE_UNDER_BOARD_MINIMUM: <project>: ", or empty.
inline std::string TypedSizeWarning(const std::string& err) {
  const std::string head = "warning: SIZE_UNDER_BOARD_MINIMUM: ";
  const std::size_t at = err.find(head);
  if (at == std::string::npos) return {};
  const std::size_t text = err.find(".kicad_pro: ", at);
  const std::size_t end = err.find('\n', at);
  if (text == std::string::npos || text > end) return err.substr(at, end - at);
  return err.substr(text + 12, end - text - 12);
}

// The lines of `text` that a case's lines are made of, in order: the rule
// lines of the four sizes and the raised lines.
inline std::vector<std::string> SizeLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    for (const char* head : {"board_rule_raised: PROJECT_MINIMUM_RAISED: the run's own ",
                             "rule: geometry.trace_width ", "rule: geometry.clearance ", "rule: geometry.via "}) {
      if (line.starts_with(head)) lines.push_back(line);
    }
    start = end + 1;
  }
  return lines;
}

}  // namespace router::test
