/*
 * Builds the help text of the board verbs from two sources: fixed tables of verbs and run options
 * in this code, and the rows of RoutingSettings(). BoardVerbHelp finds the verb's bit and keeps
 * the options whose mask holds it, then the settings that Serves accepts for it. BoardFlagHelp
 * walks the same options and settings but lets the caller's predicate choose. Both format through
 * AppendHelpLine and take defaults from the settings passed in, so the help shows the
 * configuration in use. Nothing here parses a command line.
 */
#include "app/options/board_help.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "app/settings/routing_settings.h"

namespace router::app {
namespace {

// Which verbs an option serves.
enum Verbs : std::uint32_t {
  // One bit for each verb, so that an option can name several verbs in one mask. Serves compares
  // some of these with ==, so it has to be given a single bit and not a union.
  kRouteBoard = 1U << 0,
  kRouteCombined = 1U << 1,
  kRouteTopological = 1U << 2,
  kCheckBoard = 1U << 3,
  kOptimise = 1U << 4,
  kMitigate = 1U << 5,
  kRenderSvg = 1U << 6,
  kFinish = 1U << 7,
  kSessionAdd = 1U << 8,
  kSessionList = 1U << 9,
  kSessionExport = 1U << 10,
  kPackageReport = 1U << 11,
};

constexpr std::uint32_t kRoutes = kRouteBoard | kRouteCombined | kRouteTopological;
// The verbs that take the switches for ignoring net classes and custom rules. Rendering and the
// three session verbs are left out.
constexpr std::uint32_t kBoardRules = kRoutes | kCheckBoard | kOptimise | kMitigate | kFinish | kPackageReport;
// Twelve set bits, one for each verb above. A thirteenth verb needs a wider mask here, or the
// options marked kEvery will be missing from its help.
constexpr std::uint32_t kEvery = 0xFFFU;

// Ties the typed spelling to its bit. Two spellings may share a bit and then list the same
// options, as --optimise-board and --optimize-board do, each with its own usage line.
struct VerbForm {
  std::string_view verb;
  std::uint32_t bit;
  std::string_view usage;
};

// The size has to match the number of rows. Too many rows do not compile, but too few leave blank
// entries at the end, and BoardVerbHelp would match those with an empty verb.
constexpr std::array<VerbForm, 13> kVerbs = {{
    {"--route-board", kRouteBoard, "--route-board <board.kicad_pcb> --output <routed.kicad_pcb> [options]"},
    {"--route-combined", kRouteCombined, "--route-combined <board.kicad_pcb> [--output <routed.kicad_pcb>] [options]"},
    {"--route-topological", kRouteTopological,
     "--route-topological <board.kicad_pcb> [--output <routed.kicad_pcb>] [options]"},
    {"--check-board", kCheckBoard, "--check-board <routed.kicad_pcb> [options]"},
    {"--optimise-board", kOptimise,
     "--optimise-board <routed.kicad_pcb> --source <unrouted.kicad_pcb> --output <optimised.kicad_pcb> [options]"},
    {"--optimize-board", kOptimise,
     "--optimize-board <routed.kicad_pcb> --source <unrouted.kicad_pcb> --output <optimised.kicad_pcb> [options]"},
    {"--mitigate-board", kMitigate,
     "--mitigate-board <routed.kicad_pcb> --source <unrouted.kicad_pcb> --output <mitigated.kicad_pcb> [options]"},
    {"--render-svg", kRenderSvg, "--render-svg <board.kicad_pcb> --output <picture.svg> [options]"},
    {"--finish-board", kFinish,
     "--finish-board <routed.kicad_pcb> --source <unrouted.kicad_pcb> --output <finished.kicad_pcb> [options]"},
    {"--session-add", kSessionAdd,
     "--session-add <routed.kicad_pcb> --source <unrouted.kicad_pcb> --session <file> [options]"},
    {"--session-list", kSessionList, "--session-list <board.kicad_pcb> --session <file>"},
    {"--session-export", kSessionExport,
     "--session-export <unrouted.kicad_pcb> --session <file> --output <routed.kicad_pcb> [options]"},
    {"--package-report", kPackageReport, "--package-report <board.kicad_pcb> [options]"},
}};

// The options that no routing setting holds.
struct RunOption {
  std::string_view name;
  // Empty for a switch; AppendHelpLine then prints the name alone.
  std::string_view value;
  // For --style, --rules, --broad-phase and --variant-via-costs this holds the name of a setting
  // and is not printed: RunOptionDefault puts the setting's present value in its place.
  std::string_view fallback;  // the default
  std::string_view meaning;
  std::uint32_t verbs;
};

// The rows are printed in this order. A row only describes an option: adding one here does not
// make the command line accept it, and changing a range or a limit in its text does not change
// what the reader of that option checks.
constexpr std::array<RunOption, 38> kRunOptions = {{
    {"--output", "<path>", "none", "the file written; it must not exist and may not be the input",
     kRoutes | kOptimise | kMitigate | kRenderSvg | kFinish | kSessionExport},
    {"--source", "<unrouted.kicad_pcb>", "none", "the unrouted board the copper belongs to",
     kRouteCombined | kOptimise | kMitigate | kFinish | kSessionAdd},
    {"--session", "<file>", "none", "the routing session file", kRouteCombined | kSessionAdd | kSessionList |
                                                                   kSessionExport},
    {"--stage", "<name>", "manual", "the stage the state is recorded under", kSessionAdd},
    {"--parent", "<id>", "none", "the state this one continues", kSessionAdd},
    {"--note", "<text>", "none", "a note kept with the state", kSessionAdd},
    {"--state", "best|<id>", "best", "the state written", kSessionExport},
    {"--style", "<styles>|off", "finish_style", "finishing styles, comma separated",
     kRouteBoard | kRouteCombined | kFinish},
    {"--finish-report", "<joins.csv>", "none", "a report of the finished joins", kFinish},
    {"--compare", "<other.kicad_pcb>", "none", "a second board drawn beside the first", kRenderSvg},
    {"--region", "x0,y0,x1,y1", "the whole board", "the part drawn, in millimetres", kRenderSvg},
    {"--curvature-comb", "", "off", "curvature combs on the curves", kRenderSvg},
    {"--optimise-report", "<run.json>", "none", "a report of the optimisation", kOptimise},
    {"--via-frontier", "", "off", "trace the via frontier", kOptimise},
    {"--frontier-output", "<path.kicad_pcb>", "none", "the frontier's copy (with --via-frontier)", kOptimise},
    {"--allow-incomplete", "", "off", "an incomplete board may be optimised", kOptimise},
    {"--allow-acute-corners", "", "off", "acute corners are kept", kOptimise},
    {"--explain-unrouted", "", "off", "say why each open connection stayed open", kRouteBoard | kRouteCombined},
    {"--progress", "", "off", "progress lines while routing", kRouteBoard | kRouteCombined},
    {"--poured", "<net>", "none", "a net poured, not routed (repeatable)", kRoutes},
    {"--no-poured-from-zones", "", "off", "nets with a filled zone are routed too", kRoutes},
    {"--no-route-layer", "<layer>", "none", "a copper layer not routed (repeatable)", kRouteBoard | kRouteCombined},
    {"--rules", "<script.lua>", "rule_scripts", "a further rule script (repeatable)",
     kRoutes | kCheckBoard | kFinish},
    {"--ignore-net-classes", "", "off", "every net at the board's default sizes", kBoardRules},
    {"--ignore-custom-rules", "", "off", "the .kicad_dru rules are not applied", kBoardRules},
    {"--fab", "<preset>", "none", "the fabricator process the copy is checked against", kRouteBoard},
    {"--broad-phase", "off|cpu|opencl", "broad_phase", "the broad phase of the legality checks",
     kRoutes},
    {"--variants", "", "off", "route the via-cost variants and keep the best", kRouteBoard},
    {"--variant-via-costs", "<nm,nm,...>", "variant_via_costs", "the variants' via costs, at most 16",
     kRouteBoard},
    {"--placement-changes", "<path>", "none", "the placement changes made, as a file", kRouteBoard},
    {"--play", "<record>", "none", "a move record played before the route", kRouteBoard},
    {"--record-out", "<record>", "none", "the moves made, as a record", kRouteBoard},
    {"--hotspots", "<path>", "none", "the congestion hotspots, as a file", kRouteBoard},
    {"--density-map", "<path>", "none", "the density map, as a file", kRouteBoard},
    {"--rip-up-only", "", "off", "continue the board's own copper by the rip-up alone (with --rip-up-target-net)",
     kRouteCombined},
    {"--rip-up-target-net", "1..1024", "none", "the net a rip-up is aimed at", kRouteCombined},
    {"--trace-output", "<run.rtrace.jsonl>", "none",
     "a routing trace (with --trace-level, --trace-max-events, --trace-max-bytes, --trace-required)", kRoutes},
    {"--profile", "<base>", "none", "a profile of the run, <base>.txt and <base>.csv", kEvery},
}};

// Used only to decide which verbs list a setting; the groups are not printed.
enum class Group { BoardSizes, Search, Stages, Finishing, Placement };

bool IsOneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (const std::string_view one : keys) {
    if (one == key) return true;
  }
  return false;
}

// The first test that matches wins. A row whose key starts with "curve_" or "finish_" counts as
// Finishing even if its stage is set, and a new key that matches no test lands in Stages or Search
// by its stage alone.
Group GroupOf(const RoutingSetting& row) {
  if (IsOneOf(row.key, {"trace_width_mm", "clearance_mm", "via_diameter_mm", "via_drill_mm", "hole_clearance_nm",
                        "edge_clearance_nm", "use_board_rules"})) {
    return Group::BoardSizes;
  }
  if (IsOneOf(row.key, {"relax", "place_at_dead_end"})) return Group::Placement;
  if (row.key.starts_with("curve_") || row.key.starts_with("finish_")) return Group::Finishing;
  return row.stage ? Group::Stages : Group::Search;
}

// Expects exactly one verb bit. The render and session verbs reach the last return, so no setting
// is listed for them.
bool Serves(const RoutingSetting& row, std::uint32_t verb) {
  const Group group = GroupOf(row);
  if (verb == kRouteBoard) return row.flag != "--shove-moves-vias";
  if (verb == kRouteCombined) return group != Group::Placement && row.key != "density_cell_nm";
  if (verb == kRouteTopological) {
    // The topological route leaves out the Stages group, so its own iteration setting is admitted
    // by key, whichever group that row falls in.
    return group == Group::BoardSizes || group == Group::Search || row.key == "topological_iterations";
  }
  if (verb == kFinish) return group == Group::BoardSizes || group == Group::Finishing;
  if (verb & (kCheckBoard | kOptimise | kMitigate | kPackageReport)) {
    return group == Group::BoardSizes || group == Group::Search;
  }
  return false;
}

std::string ValueForm(const RoutingSetting& row) {
  switch (row.form) {
    case SettingForm::Switch:
      return "";
    case SettingForm::Word: {
      std::string words;
      for (const std::string_view word : row.words) {
        // The separator goes before every word but the first, so the words a, b and c give
        // "a|b|c".
        if (!words.empty()) words += '|';
        words += word;
      }
      return words;
    }
    case SettingForm::Nanometres:
      // SettingReader takes the word "auto" for this flag alone, so the help offers it only here.
      return row.flag == "--grid-step" ? "<nm>|auto" : "<nm>";
    default:
      // The larger of the two lower bounds is the one RowNumber enforces for a typed value. With
      // lowest 0, typed_lowest 1 and highest 64 the help shows "1..64".
      return std::to_string(std::max(row.lowest, row.typed_lowest)) + ".." + std::to_string(row.highest);
  }
}

std::string DefaultText(const RoutingSetting& row, const ProductSettings& settings) {
  // Settings of every form are read as one unsigned number; the form decides whether it is shown
  // as on or off, as a word or as digits.
  const std::uint64_t value = row.get(settings);
  if (row.form == SettingForm::Switch) return value != 0 ? "on" : "off";
  if (row.form == SettingForm::Word) return FlagValueText(row, value);
  return std::to_string(value);
}

// The default of a run option: those whose default is a text setting show
// its value.
std::string RunOptionDefault(const RunOption& option, const ProductSettings& settings) {
  const auto or_none = [](const std::string& text, std::string_view none) {
    return text.empty() ? std::string(none) : text;
  };
  // An empty text in these settings has a meaning of its own, so it is put into words instead of
  // leaving an empty pair of brackets.
  if (option.name == "--style") return or_none(settings.finish_style, "off");
  if (option.name == "--broad-phase") return settings.broad_phase;
  if (option.name == "--rules") return or_none(settings.rule_scripts, "none");
  if (option.name == "--variant-via-costs") return or_none(settings.variant_via_costs, "the built-in ladder");
  return std::string(option.fallback);
}

// The lines of the routing settings whose rows `serves` accepts.
template <typename Serves>
std::string SettingLines(const ProductSettings& settings, Serves serves) {
  std::string rows;
  for (const RoutingSetting& row : RoutingSettings()) {
    // A row without a flag can be set in the configuration but not typed, so it has no place in a
    // list of options.
    if (row.flag.empty() || !serves(row)) continue;
    std::string name(row.flag);
    if (!row.off_flag.empty()) name += " | " + std::string(row.off_flag);
    std::string meaning(row.meaning);
    // A row can give 0 a special meaning and still refuse it on the command line. With
    // typed_lowest 1 the line says that the flag takes 1 or more; with typed_lowest 0 the shorter
    // form below is used.
    if (!row.zero.empty() && row.typed_lowest > 0) {
      // The setting's 0 is config.yml's alone: the flag refuses it.
      meaning += "; config.yml's 0 is " + std::string(row.zero) + ", the flag takes " +
                 std::to_string(row.typed_lowest) + " or more";
    } else if (!row.zero.empty()) {
      meaning += "; 0 is " + std::string(row.zero);
    }
    if (!row.key.empty()) meaning += " (config.yml: " + std::string(row.key) + ")";
    AppendHelpLine(rows, name, ValueForm(row), DefaultText(row, settings), meaning);
  }
  return rows;
}

}  // namespace

// Appends to `out` and keeps what is there, so a list is built by repeated calls. "--state",
// "best|<id>" and "best" give "  --state best|<id>  [default: best]", with the meaning on the next
// line, indented by six blanks.
void AppendHelpLine(std::string& out, std::string_view name, std::string_view value, std::string_view fallback,
                    std::string_view meaning) {
  std::string head = "  " + std::string(name);
  if (!value.empty()) head += " " + std::string(value);
  out += head;
  out += "  [default: " + std::string(fallback) + "]\n";
  out += "      " + std::string(meaning) + "\n";
}

std::optional<std::string> BoardVerbHelp(std::string_view verb, const ProductSettings& settings) {
  const VerbForm* form = nullptr;
  for (const VerbForm& one : kVerbs) {
    // The loop runs on after a match, which changes nothing while each spelling stands in the
    // table once; with a duplicate the last row would win.
    if (one.verb == verb) form = &one;
  }
  if (form == nullptr) return std::nullopt;
  std::string out = "usage: quorvel_cli " + std::string(form->usage) + "\n\noptions:\n";
  for (const RunOption& option : kRunOptions) {
    // One shared bit is enough: --source carries five verb bits and is listed for each of those
    // verbs.
    if ((option.verbs & form->bit) != 0) {
      AppendHelpLine(out, option.name, option.value, RunOptionDefault(option, settings), option.meaning);
    }
  }
  const std::string rows = SettingLines(settings, [&](const RoutingSetting& row) { return Serves(row, form->bit); });
  // The heading is added only when there are rows below it. For --session-list the text ends after
  // the two run options it has, --session and --profile.
  if (!rows.empty()) {
    out += "\nrouting settings (defaults from config.yml; lengths and prices in nanometres):\n";
    out += rows;
  }
  return out;
}

// The masks of the options are ignored here; `takes` alone decides. It has to hold a callable,
// because calling an empty std::function throws.
BoardFlagLines BoardFlagHelp(const ProductSettings& settings, const std::function<bool(std::string_view)>& takes) {
  BoardFlagLines lines;
  for (const RunOption& option : kRunOptions) {
    if (takes(option.name)) {
      AppendHelpLine(lines.options, option.name, option.value, RunOptionDefault(option, settings), option.meaning);
    }
  }
  lines.settings = SettingLines(settings, [&](const RoutingSetting& row) {
    // An accepted off flag is enough to list the row, and the line then shows both spellings. The
    // empty test keeps `takes` from being asked about a flag that does not exist.
    return takes(row.flag) || (!row.off_flag.empty() && takes(row.off_flag));
  });
  return lines;
}

}  // namespace router::app
