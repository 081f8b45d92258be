/*
 * Turns the words of a board command into one option set, or into a refusal with a code and a
 * message. Parsing starts from the default settings, looks up the verb in the first word, then
 * applies the other words from left to right, so a switch acts on what the defaults and earlier
 * words left behind. When the words were read without a refusal or a help request, the whole
 * command is checked, and the first refusal ends the checking. Those checks run after the reading
 * because they compare options that may be typed in either order. The recorded option positions
 * let them tell a flag that was typed from a setting that came with the defaults.
 */
#include "app/options/board_options.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "app/settings/app_config.h"
#include "app/options/board_option_values.h"
#include "app/options/board_output_paths.h"
#include "app/settings/routing_settings.h"
#include "core/platform.h"
#include "routing/shape/finishing.h"

namespace router::app {

namespace {

// A plain cast would turn -1 into 18446744073709551615, in effect no limit at all, so a negative
// count becomes 0.
std::uint64_t NotNegative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

// Both spellings of optimise lead to the same verb, so the checks need one case for them.
// ParseBoardCommand keeps the typed spelling in verb_word for messages. The keys are views of
// string literals and stay valid for the whole run.
const std::map<std::string_view, BoardVerb>& Verbs() {
  static const std::map<std::string_view, BoardVerb> verbs = {
      {"--route-board", BoardVerb::RouteBoard},
      {"--route-combined", BoardVerb::RouteCombined},
      {"--route-topological", BoardVerb::RouteTopological},
      {"--check-board", BoardVerb::CheckBoard},
      {"--optimise-board", BoardVerb::OptimiseBoard},
      {"--optimize-board", BoardVerb::OptimiseBoard},
      {"--mitigate-board", BoardVerb::MitigateBoard},
      {"--render-svg", BoardVerb::RenderSvg},
      {"--finish-board", BoardVerb::FinishBoard},
      {"--session-add", BoardVerb::SessionAdd},
      {"--session-list", BoardVerb::SessionList},
      {"--session-export", BoardVerb::SessionExport},
      {"--package-report", BoardVerb::PackageReport},
      {"--route-beam", BoardVerb::RouteBeam},
      {"--cluster-worker", BoardVerb::ClusterWorker},
  };
  return verbs;
}

// Cuts the text at each separator and passes the non-empty pieces to `read`, dropping those it
// returns nothing for. With ',' and DigitsValue, "5,,x,7" gives 5 and 7. The order of the pieces
// is kept and duplicates stay.
template <typename Piece>
std::vector<Piece> SplitNonEmpty(std::string_view text, char separator,
                                 const std::function<std::optional<Piece>(std::string_view)>& read) {
  std::vector<Piece> pieces;
  std::size_t start = 0;
  // The bound is <= so that a start equal to the size is still handled: an empty text or a
  // trailing separator gives one empty piece, which is skipped. The last piece sets end to the
  // size, so start becomes size + 1 and the loop stops.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      if (std::optional<Piece> value = read(piece)) pieces.push_back(std::move(*value));
    }
    start = end + 1;
  }
  return pieces;
}

using Switch = std::function<void(BoardCliOptions&)>;

// Builds a switch that writes the same value to one or more bool fields. The member pointers are
// captured by value, because the returned function outlives this call.
template <typename... Fields>
Switch Set(bool value, bool BoardCliOptions::*first, Fields... more) {
  return [=](BoardCliOptions& o) {
    o.*first = value;
    ((o.*more = value), ...);
  };
}

// The switches: one pair per switch row of the settings table, then those
// of the run that no setting holds.
const std::map<std::string_view, Switch>& Switches() {
  using O = BoardCliOptions;
  // The table is built once, on the first call, by the lambda invoked at the end of this
  // initialiser; later calls share it.
  static const std::map<std::string_view, Switch> switches = [] {
    std::map<std::string_view, Switch> table;
    for (const RoutingSetting& row : RoutingSettings()) {
      if (row.form != SettingForm::Switch) continue;
      // The stored functions keep this pointer after the loop, and the map keys are views, so the
      // rows behind RoutingSettings() must stay in place for as long as the switches are used.
      const RoutingSetting* at = &row;
      // Turning a row on also turns on the switches named in `also`. The off flag below works from
      // its own list, `off_also`, so off need not undo everything that on did.
      table[row.flag] = [at](O& o) {
        at->set(o.settings, 1);
        SetSwitches(o.settings, at->also, true);
      };
      // A row without an off flag gets no entry for one; otherwise an empty word would become a
      // switch.
      if (!row.off_flag.empty()) {
        table[row.off_flag] = [at](O& o) {
          at->set(o.settings, 0);
          SetSwitches(o.settings, at->off_also, false);
        };
      }
    }
    // The second spelling copies the finished switch, so this has to come after the loop. `at`
    // throws std::out_of_range if the settings table lacks the row, which makes renaming that flag
    // there break the first use of this table.
    table["--minimize-vias"] = table.at("--minimise-vias");
    table["--no-minimize-vias"] = table.at("--no-minimise-vias");
    table["--explain-unrouted"] = Set(true, &O::explain_unrouted);
    table["--progress"] = Set(true, &O::progress);
    table["--poured-from-zones"] = Set(true, &O::poured_from_zones);
    table["--no-poured-from-zones"] = Set(false, &O::poured_from_zones);
    table["--variants"] = Set(true, &O::variants);
    table["--ignore-net-classes"] = [](O& o) { o.settings.ignore_net_classes = true; };
    table["--ignore-custom-rules"] = [](O& o) { o.settings.ignore_custom_rules = true; };
    table["--mitigate"] = Set(true, &O::mitigate);
    table["--diagnose-coupled-realisation"] = Set(true, &O::diagnose_coupled_realisation);
    // The two narrower diagnoses also set the coupled one, so code that tests for the coupled
    // diagnosis sees them as well.
    table["--diagnose-layer-feedback"] = Set(true, &O::diagnose_coupled_realisation, &O::diagnose_layer_feedback);
    table["--diagnose-via-relaxation"] = Set(true, &O::diagnose_coupled_realisation, &O::diagnose_via_relaxation);
    // Takes effect at its place in the command: it overwrites what earlier words set for shove,
    // length_report and rip_up, and a later word may change them again. The target net it depends
    // on may follow it, so that is checked after reading.
    table["--rip-up-only"] = [](O& o) {
      o.rip_up_only = true;
      o.settings.shove = false;
      o.settings.length_report = false;
      o.settings.rip_up = true;
    };
    table["--curvature-comb"] = Set(true, &O::curvature_comb);
    table["--allow-incomplete"] = Set(true, &O::allow_incomplete);
    table["--allow-acute-corners"] = Set(true, &O::allow_acute_corners);
    table["--via-frontier"] = Set(true, &O::via_frontier);
    // Besides setting the flag it records its own name, which lets CheckTrace name the option in a
    // refusal when the verb keeps no trace or no trace output was given.
    table["--trace-required"] = [](O& o) {
      o.trace_required = true;
      o.trace_options_named.emplace_back("--trace-required");
    };
    return table;
  }();
  return switches;
}

// These words are in the shared switch table, but ReadArguments accepts them with the optimise
// verb alone. With another verb they fall through to the unknown-option refusal.
bool OnlyForOptimise(std::string_view word) {
  return word == "--allow-incomplete" || word == "--allow-acute-corners" || word == "--via-frontier";
}

// The comparison is exact and case-sensitive: "a.KICAD_PCB" does not match ".kicad_pcb". An empty
// path has an empty extension and so fails, as does a file named just ".kicad_pcb", whose leading
// dot starts the name and not an extension.
bool Extension(const std::filesystem::path& path, std::string_view extension) {
  return path.extension().string() == extension;
}

bool OneOf(BoardVerb verb, std::initializer_list<BoardVerb> verbs) {
  return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
}

// Whether the finishing style list names only styles this build has.
bool KnownStyles(std::string_view styles) {
  // The styles are built with a default policy and thrown away; an empty result is what counts as
  // unknown.
  return !routing::MakeFinishingStyles(styles, routing::FinishingPolicy{}).empty();
}

// Returns false so that a check can record its refusal and fail in one statement.
bool Refuse(BoardCliOptions& options, std::string code, std::string message) {
  RefuseOptions(options, std::move(code), std::move(message));
  return false;
}

// The verb-independent switch checks and the refusals of the mitigate and
// rip-up-only switches.
bool CheckSwitches(BoardCliOptions& o) {
  // The rip-up and shove checks below look for typed flags, not for the settings they change. A
  // default that turns shove on must not make a verb that never shoves refuse to run.
  const bool route_verb = OneOf(o.verb, {BoardVerb::RouteBoard, BoardVerb::RouteCombined, BoardVerb::RouteBeam});
  // These fields can be tested directly, because the parser starts them apart from the product
  // settings that the defaults fill.
  if ((o.diagnose_coupled_realisation || o.diagnose_layer_feedback || o.diagnose_via_relaxation) &&
      o.verb != BoardVerb::RouteTopological) {
    return Refuse(o, "CLI_COUPLED_DIAG_REQUIRES_TOPOLOGICAL",
                  "--diagnose-coupled-realisation is available only with --route-topological");
  }
  if ((Typed(o, "--rip-up-completion") || Typed(o, "--no-rip-up-completion")) && !route_verb) {
    return Refuse(o, "CLI_RIP_UP_REQUIRES_COMBINED",
                  "--rip-up-completion is available only with --route-combined and --route-board");
  }
  if ((Typed(o, "--skip-shove") || Typed(o, "--shove")) && !route_verb) {
    return Refuse(o, "CLI_SKIP_SHOVE_REQUIRES_COMBINED",
                  "--skip-shove and --shove are available only with --route-combined and --route-board");
  }
  if ((Typed(o, "--shove-fixed-vias") || Typed(o, "--shove-moves-vias")) &&
      !OneOf(o.verb, {BoardVerb::RouteCombined, BoardVerb::RouteBeam})) {
    return Refuse(o, "CLI_SHOVE_FIXED_VIAS_REQUIRES_COMBINED",
                  "--shove-fixed-vias is available only with --route-combined");
  }
  return true;
}

bool CheckMitigateAndRipUpOnly(BoardCliOptions& o) {
  if (o.mitigate) {
    return Refuse(o, "CLI_MITIGATE_NOT_IN_A_ROUTE",
                  "--mitigate is not built into a route; route, then run --mitigate-board on the routed board");
  }
  // A target net of 0 counts as none named.
  if (o.rip_up_only && o.rip_up_target_net == 0) {
    return Refuse(o, "CLI_RIP_UP_ONLY_NEEDS_TARGET", "--rip-up-only requires --rip-up-target-net <id>");
  }
  return true;
}

// The missing output is tested before its extension, since an empty path would fail the extension
// test too and be refused with the less helpful code.
bool CheckRouteBoard(BoardCliOptions& o) {
  if (!CheckMitigateAndRipUpOnly(o)) return false;
  if (o.output.empty()) return Refuse(o, "CLI_MISSING_OUTPUT", "--route-board requires --output <routed.kicad_pcb>");
  // FinishStyleWord turns an empty style into "off", so an unset style and a typed "off" both skip
  // the lookup.
  if (FinishStyleWord(o.settings) != "off" && !KnownStyles(o.settings.finish_style)) {
    return Refuse(o, "CLI_UNKNOWN_STYLE",
                  "--style names no finishing style this build has (or off): " + o.settings.finish_style);
  }
  if (!Extension(o.output, ".kicad_pcb")) {
    return Refuse(o, "CLI_OUTPUT_EXTENSION", "the output path must end in .kicad_pcb");
  }
  // The paths are compared through the platform layer and not as text, as two different spellings
  // can name one file.
  if (platform::SamePath(o.output, o.input)) {
    return Refuse(o, "CLI_OUTPUT_IS_INPUT", "the routed copy may not replace its own source");
  }
  return true;
}

bool CheckOptimiseBoard(BoardCliOptions& o) {
  if (o.source.empty())
    return Refuse(o, "CLI_MISSING_SOURCE", "--optimise-board requires --source <unrouted.kicad_pcb>");
  if (o.output.empty())
    return Refuse(o, "CLI_MISSING_OUTPUT", "--optimise-board requires --output <optimised.kicad_pcb>");
  if (!Extension(o.source, ".kicad_pcb") || !Extension(o.output, ".kicad_pcb")) {
    return Refuse(o, "CLI_OUTPUT_EXTENSION", "--source and --output must end in .kicad_pcb");
  }
  // Neither board that is read may be overwritten by the result, so the output is held against
  // both.
  if (platform::SamePath(o.output, o.input) || platform::SamePath(o.output, o.source)) {
    return Refuse(o, "CLI_OUTPUT_IS_INPUT", "the optimised copy may replace neither routed input nor source");
  }
  // Asking for the frontier without an output path for it is accepted; a path without
  // --via-frontier is refused. A given path must then differ from the input, the source and the
  // optimised copy, three files this command already uses.
  if (o.frontier_output.empty()) {
    // nothing more of the frontier to check
  } else if (!o.via_frontier) {
    return Refuse(o, "CLI_FRONTIER_NOT_TRACED", "--frontier-output needs --via-frontier");
  } else if (!Extension(o.frontier_output, ".kicad_pcb")) {
    return Refuse(o, "CLI_OUTPUT_EXTENSION", "--frontier-output must end in .kicad_pcb");
  } else if (platform::SamePath(o.frontier_output, o.input) || platform::SamePath(o.frontier_output, o.source) ||
             platform::SamePath(o.frontier_output, o.output)) {
    return Refuse(o, "CLI_OUTPUT_IS_INPUT",
                  "the frontier copy may replace neither input, source nor the optimised copy");
  }
  if (!o.optimise_report.empty() && !Extension(o.optimise_report, ".json")) {
    return Refuse(o, "CLI_OUTPUT_EXTENSION", "--optimise-report must end in .json");
  }
  return true;
}

// Applies the rules of one verb. --route-board leaves at once with its own checks, so what follows
// can refuse the placement options for the remaining verbs without naming them.
bool CheckVerb(BoardCliOptions& o) {
  if (o.verb == BoardVerb::RouteBoard) return CheckRouteBoard(o);
  // The first two options count when typed, so a default cannot cause this refusal; the others
  // count as soon as they hold something.
  if (Typed(o, "--relax") || Typed(o, "--place-at-dead-end") || !o.play.empty() || !o.record_out.empty() ||
      !o.placement_changes.empty() || !o.hotspots.empty() || !o.density_map.empty()) {
    return Refuse(o, "CLI_PLACEMENT_REQUIRES_ROUTE_BOARD",
                  "--relax, --place-at-dead-end, --play, --record-out, --placement-changes, --hotspots and "
                  "--density-map are available only with --route-board");
  }
  if (!CheckMitigateAndRipUpOnly(o)) return false;
  switch (o.verb) {
    case BoardVerb::RouteCombined:
    case BoardVerb::RouteTopological:
    case BoardVerb::RouteBeam:
      // The output is optional for these three verbs, so its extension matters only when one is
      // given.
      if (!o.output.empty() && !Extension(o.output, ".kicad_pcb")) {
        return Refuse(o, "CLI_OUTPUT_EXTENSION", "the output path must end in .kicad_pcb");
      }
      // This looks at the setting in force, not at a typed flag, so rip-up that comes from the
      // defaults needs the source as well. Without an output no board is written and no source is
      // asked for.
      if (o.verb == BoardVerb::RouteCombined && o.settings.rip_up && !o.output.empty() && o.source.empty()) {
        return Refuse(o, "CLI_MISSING_SOURCE",
                      "writing a rip-up result requires --source <unrouted.kicad_pcb> because existing copper was "
                      "removed");
      }
      // Both halves are needed: a curve mode from the defaults is let through, and so is a typed
      // --curves that leaves the mode Off.
      if (o.settings.curves.mode != routing::CurveMode::Off && Typed(o, "--curves")) {
        return Refuse(o, "CLI_CURVES_NOT_AVAILABLE", "--route-topological does not run the curve pass");
      }
      // The combined route finishes its copper as the route-board verb does,
      // so its style is held to the same names.
      if (o.verb == BoardVerb::RouteCombined && FinishStyleWord(o.settings) != "off" &&
          !KnownStyles(o.settings.finish_style)) {
        return Refuse(o, "CLI_UNKNOWN_STYLE",
                      "--style names no finishing style this build has (or off): " + o.settings.finish_style);
      }
      return true;
    case BoardVerb::CheckBoard:
      if (!o.output.empty())
        return Refuse(o, "CLI_UNEXPECTED_OUTPUT", "--check-board writes no board; --output is not accepted");
      return true;
    case BoardVerb::OptimiseBoard:
      return CheckOptimiseBoard(o);
    case BoardVerb::MitigateBoard:
      if (o.source.empty())
        return Refuse(o, "CLI_MISSING_SOURCE", "--mitigate-board requires --source <unrouted.kicad_pcb>");
      if (o.output.empty())
        return Refuse(o, "CLI_MISSING_OUTPUT", "--mitigate-board requires --output <mitigated.kicad_pcb>");
      return true;
    case BoardVerb::RenderSvg:
      // A missing output is caught here too, because an empty path has no .svg extension.
      if (!Extension(o.output, ".svg"))
        return Refuse(o, "CLI_OUTPUT_EXTENSION", "--render-svg requires --output <picture.svg>");
      if (!o.compare.empty() && !Extension(o.compare, ".kicad_pcb")) {
        return Refuse(o, "CLI_INPUT_EXTENSION", "--compare requires a .kicad_pcb path");
      }
      return true;
    case BoardVerb::FinishBoard:
      if (o.source.empty() || o.output.empty()) {
        return Refuse(o, "CLI_MISSING_SOURCE", "--finish-board requires --source <unrouted.kicad_pcb> and --output");
      }
      if (platform::SamePath(o.output, o.input) || platform::SamePath(o.output, o.source)) {
        return Refuse(o, "CLI_OUTPUT_IS_INPUT", "the finished copy may replace neither routed input nor source");
      }
      // Unlike the routes, this verb gives "off" no exemption: an unset style reaches the lookup
      // as "off" and passes or fails there like another name.
      if (!KnownStyles(FinishStyleWord(o.settings))) {
        return Refuse(o, "CLI_UNKNOWN_STYLE",
                      "--style names no finishing style this build has: " + FinishStyleWord(o.settings));
      }
      return true;
    case BoardVerb::SessionAdd:
    case BoardVerb::SessionList:
    case BoardVerb::SessionExport:
      if (o.session.empty()) return Refuse(o, "CLI_MISSING_SESSION", "the session commands need --session <file>");
      return true;
    // --package-report and --cluster-worker end here, with no demands beyond the shared ones
    // above.
    default:
      return true;
  }
}

bool CheckTrace(BoardCliOptions& o) {
  // Runs before the early return below, so the radii are compared even when no trace option was
  // named. Equal radii pass.
  if (o.settings.curves.minimum_radius > o.settings.curves.target_radius) {
    return Refuse(o, "CLI_BAD_CURVE_RADIUS", "--curve-min-radius may not exceed --curve-radius");
  }
  // From here on at least one trace option was named, which is what makes front() valid on the
  // next line.
  if (o.trace_options_named.empty()) return true;
  const std::string& first = o.trace_options_named.front();
  if (!OneOf(o.verb, {BoardVerb::RouteBoard, BoardVerb::RouteCombined, BoardVerb::RouteTopological})) {
    return Refuse(o, "CLI_TRACE_NOT_RECORDED",
                  first + ": " + o.verb_word +
                      " records no trace; --route-board, --route-combined, --route-topological and --route-dsn do");
  }
  if (o.trace.empty()) return Refuse(o, "CLI_TRACE_OUTPUT_MISSING", first + " needs --trace-output <run.rtrace.jsonl>");
  return true;
}

// Tries each word as help, value option, switch, unknown option and input path, in that order. The
// order matters: a word that reached the last step too early would be taken for the board path.
void ReadArguments(const CliWords& words, BoardCliOptions& options) {
  const auto& switches = Switches();
  const auto& verbs = Verbs();
  // Starts at 1 because word 0 is the verb.
  for (std::size_t index = 1; index < words.size() && options.accepted; ++index) {
    const std::string_view word = words[index];
    // ReadValueOption moves `index` on to the value, so the place of the option word itself is
    // saved first. For "--output x.kicad_pcb" at words 3 and 4, position 3 is recorded and the
    // loop goes on at 5.
    const std::size_t at = index;
    // Help ends the reading, so words after it are not examined and the whole-command checks are
    // skipped. An unknown option before it is still refused first.
    if (word == "--help" || word == "-h") {
      options.help = true;
      options.option_positions.push_back(at);
      return;
    }
    const OptionRead read = ReadValueOption(words, index, options);
    if (read == OptionRead::Refused) {
      options.option_positions.push_back(at);
      return;
    }
    if (read == OptionRead::Read) {
      options.option_positions.push_back(at);
      continue;
    }
    const auto found = switches.find(word);
    if (found != switches.end() && (!OnlyForOptimise(word) || options.verb == BoardVerb::OptimiseBoard)) {
      found->second(options);
      options.option_positions.push_back(at);
      continue;
    }
    // Words with two leading dashes stop here and never become the input path. A word with one
    // dash, other than -h, goes on and may be taken as a path.
    if (word.starts_with("--") || verbs.contains(word)) {
      RefuseOptions(options, "CLI_UNKNOWN_OPTION", "unrecognized option " + std::string(word));
      return;
    }
    // The position, not the text, marks the input as given. An empty word therefore takes the
    // place, a second path is still refused as unexpected, and CheckWhole refuses the empty input.
    if (!options.input_position) {
      options.input = std::string(word);
      options.input_position = index;
      continue;
    }
    RefuseOptions(options, "CLI_UNEXPECTED_ARGUMENT", "unexpected argument " + std::string(word));
    return;
  }
}

void CheckWhole(BoardCliOptions& o) {
  if (!o.input_position || o.input.empty()) {
    Refuse(o, "CLI_MISSING_INPUT", "an explicit .kicad_pcb input path is required");
    return;
  }
  // The cluster worker must name an input as well, but it may have another extension.
  if (o.verb != BoardVerb::ClusterWorker && !Extension(o.input, ".kicad_pcb")) {
    Refuse(o, "CLI_INPUT_EXTENSION", "the input path must end in .kicad_pcb");
    return;
  }
  // Each check runs only if the one before it passed, so a command gets one refusal from this
  // chain. The output paths come last, when the verb's own demands are known to be met.
  if (!CheckSwitches(o) || !CheckVerb(o) || !CheckTrace(o)) return;
  (void)CheckOutputPaths(o);
}

}  // namespace

BoardCliOptions OptionsFromDefaults(const ProductSettings& s) {
  BoardCliOptions o;
  // The whole settings are copied first and the fields below cleared after; the other way round
  // the copy would bring the configured values back.
  o.settings = s;
  // The board verbs take these from their own flags only, never from the
  // configuration.
  o.settings.ignore_net_classes = false;
  o.settings.ignore_custom_rules = false;
  o.settings.fabrication_preset.clear();
  o.rule_scripts = SettingRuleScripts(s);
  // The settings text is trusted to hold numbers; a piece that is none is
  // passed over rather than refusing every board command.
  o.variant_via_costs = SplitNonEmpty<std::uint64_t>(s.variant_via_costs, ',', DigitsValue);
  return o;
}

std::vector<std::filesystem::path> SettingRuleScripts(const ProductSettings& s) {
  // The reader accepts whatever it is given, so only empty pieces are dropped: "a;;b" gives a and
  // b. Spaces are not trimmed and become part of the path.
  return SplitNonEmpty<std::filesystem::path>(s.rule_scripts, ';', [](std::string_view piece) {
    return std::optional<std::filesystem::path>(std::string(piece));
  });
}

// These six add no clamp of their own, unlike the counts below, which pass through NotNegative.
std::int64_t TraceWidthNm(const ProductSettings& s) { return SettingNanometres(s.trace_width_mm); }
std::int64_t ClearanceNm(const ProductSettings& s) { return SettingNanometres(s.clearance_mm); }
std::int64_t ViaDiameterNm(const ProductSettings& s) { return SettingNanometres(s.via_diameter_mm); }
std::int64_t ViaDrillNm(const ProductSettings& s) { return SettingNanometres(s.via_drill_mm); }
std::int64_t GridStepNm(const ProductSettings& s) { return SettingNanometres(s.grid_step_mm); }
std::int64_t ViaCostNm(const ProductSettings& s) { return SettingNanometres(s.via_cost_mm); }
// Gives callers one word to compare with, whether the style was left empty or set to "off".
std::string FinishStyleWord(const ProductSettings& s) { return s.finish_style.empty() ? "off" : s.finish_style; }
std::uint64_t TraceMaxEvents(const ProductSettings& s) { return NotNegative(s.trace_max_events); }
std::uint64_t TraceMaxBytes(const ProductSettings& s) { return NotNegative(s.trace_max_bytes); }
std::uint64_t AccessRings(const ProductSettings& s) { return NotNegative(s.maximum_access_rings); }
std::uint64_t FineGridRetries(const ProductSettings& s) { return NotNegative(s.fine_grid_retries); }

// Returns an option set in every case; a caller has to look at `accepted` and `help` before acting
// on it. An empty defaults text selects the built-in settings.
BoardCliOptions ParseBoardCommand(const CliWords& words, std::string_view routing_defaults) {
  BoardCliOptions options = OptionsFromDefaults(
      routing_defaults.empty() ? BuiltInProductSettings() : ProductSettingsFromDefaults(routing_defaults));
  if (words.empty()) return options;
  // Each word is copied, the verb included, so that an index into `words` is also an index into
  // `typed`. Typed depends on that match.
  for (const std::string_view word : words) options.typed.emplace_back(word);
  const auto verb = Verbs().find(words.front());
  // A first word that is no board verb is not refused here: the defaults come back with the verb
  // unset by this call.
  if (verb == Verbs().end()) return options;
  options.verb = verb->second;
  options.verb_word = std::string(words.front());
  // Set after the defaults and before the words are read, so it replaces a configured angle policy
  // but not one that an option sets later.
  if (OneOf(options.verb, {BoardVerb::RouteTopological, BoardVerb::OptimiseBoard, BoardVerb::FinishBoard})) {
    options.settings.angle_policy = routing::AnglePolicy::AnyAngle;
  }
  ReadArguments(words, options);
  if (options.accepted && !options.help) CheckWhole(options);
  return options;
}

// Looks at recorded option positions alone, so a value or path that happens to read like a flag
// does not count. The match is on the exact spelling: a typed --minimize-vias is not found as
// --minimise-vias, and the verb is not found because its position is not recorded.
bool Typed(const BoardCliOptions& options, std::string_view text) {
  return std::any_of(options.option_positions.begin(), options.option_positions.end(),
                     [&](std::size_t at) { return at < options.typed.size() && options.typed[at] == text; });
}

// Answers from flags set for each size, whichever option spelling set them. A name other than
// these four gives false.
bool SizeTyped(const BoardCliOptions& options, std::string_view setting) {
  if (setting == "trace_width") return options.trace_width_given;
  if (setting == "clearance") return options.clearance_given;
  if (setting == "via_diameter") return options.via_diameter_given;
  return setting == "via_drill" && options.via_drill_given;
}

}  // namespace router::app
