/*
 * Turns the words of a board command into one BoardCliOptions value that is either ready to run or
 * marked as refused. ParseBoardCommand starts from the product settings, looks up the first word
 * as the verb, lets ReadArguments apply the remaining words from left to right, and then has
 * CheckWhole test the result as a whole. Everything passes through that single options object: the
 * readers write to it, the checks read it, and a refusal is recorded in it. Settings and typed
 * words end up in the same fields, so checks that concern only what the user wrote ask Typed,
 * which relies on the word list and positions gathered during parsing.
 */
#include "app/board_options.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "app/app_config.h"
#include "app/board_option_values.h"
#include "app/board_output_paths.h"
#include "core/platform.h"
#include "routing/shape/finishing.h"

namespace router::app {

namespace {

// The keys are views of string literals, so they stay valid for the whole run and a lookup by
// string_view needs no copy. Both spellings of optimise lead to the same verb, so later checks
// compare the enum and never the word.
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

// Millimetres to whole nanometres, halves away from zero.
std::int64_t Nanometres(double millimetres) { return std::llround(millimetres * 1000000.0); }

// Brings a signed setting into an unsigned option: -5 becomes 0, where a plain cast would wrap to
// a huge count.
std::uint64_t NotNegative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

// Cuts text at each separator and hands the non-empty pieces to read, in order. A piece for which
// read returns nothing is dropped silently. Callers have to name Piece themselves, because it
// cannot be deduced from a lambda or function passed as a std::function.
template <typename Piece>
std::vector<Piece> SplitNonEmpty(std::string_view text, char separator,
                                 const std::function<std::optional<Piece>(std::string_view)>& read) {
  std::vector<Piece> pieces;
  std::size_t start = 0;
  // The bound is inclusive so that text ending in a separator is handled: for "a;" start reaches
  // 2, the size, and substr(2, 0) is a valid empty piece that is skipped. After the last piece end
  // equals the size, so start becomes size + 1 and the loop ends. "a;;b" yields a and b.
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

// Builds a switch that writes the same value to one or more fields, so an option can bring along
// the options it depends on. Naming first separately forces at least one field.
template <typename... Fields>
Switch Set(bool value, bool BoardCliOptions::*first, Fields... more) {
  // Captures by copy, because the returned function is kept in the static table long after the
  // arguments of Set are gone.
  return [=](BoardCliOptions& o) {
    o.*first = value;
    ((o.*more = value), ...);
  };
}

// Maps each word without a value to the change it makes. Words apply in typed order, so the later
// of two opposing words wins. A negative word clears only the fields listed for it:
// --rip-up-cut-runs followed by --no-rip-up-cut-runs still leaves rip_up_local_runs and rip_up on.
// Some fields have a negative sense, so --shove sets skip_shove to false and --legality-cache sets
// no_legality_cache to false.
const std::map<std::string_view, Switch>& Switches() {
  using O = BoardCliOptions;
  static const std::map<std::string_view, Switch> switches = {
      {"--relax", Set(true, &O::relax)},
      {"--no-relax", Set(false, &O::relax)},
      {"--place-at-dead-end", Set(true, &O::place_at_dead_end)},
      {"--no-place-at-dead-end", Set(false, &O::place_at_dead_end)},
      {"--hand-over-residue", Set(true, &O::hand_over_residue)},
      {"--no-hand-over-residue", Set(false, &O::hand_over_residue)},
      {"--explain-unrouted", Set(true, &O::explain_unrouted)},
      {"--use-board-rules", Set(true, &O::use_board_rules)},
      {"--ignore-board-rules", Set(false, &O::use_board_rules)},
      {"--progress", Set(true, &O::progress)},
      {"--poured-from-zones", Set(true, &O::poured_from_zones)},
      {"--no-poured-from-zones", Set(false, &O::poured_from_zones)},
      {"--pattern-routing", Set(true, &O::pattern_routing)},
      {"--no-pattern-routing", Set(false, &O::pattern_routing)},
      {"--no-diagonal-search", Set(true, &O::no_diagonal_search)},
      {"--diagonal-search", Set(false, &O::no_diagonal_search)},
      {"--variants", Set(true, &O::variants)},
      {"--fewest-vias-first", Set(true, &O::fewest_vias_first)},
      {"--no-fewest-vias-first", Set(false, &O::fewest_vias_first)},
      {"--minimise-vias", Set(true, &O::minimise_vias)},
      {"--minimize-vias", Set(true, &O::minimise_vias)},
      {"--no-minimise-vias", Set(false, &O::minimise_vias)},
      {"--no-minimize-vias", Set(false, &O::minimise_vias)},
      {"--allow-vias-on-pads", Set(true, &O::allow_vias_on_pads)},
      {"--no-vias-on-pads", Set(false, &O::allow_vias_on_pads)},
      {"--fanout-bga", Set(true, &O::fanout_bga)},
      {"--escape-bga", Set(true, &O::fanout_bga, &O::escape_bga)},
      {"--bga-dogbone", Set(true, &O::fanout_bga, &O::bga_dogbone)},
      {"--no-fanout-bga", Set(false, &O::fanout_bga, &O::escape_bga, &O::bga_dogbone)},
      {"--fanout-fine-pitch", Set(true, &O::fanout_fine_pitch)},
      {"--no-fanout-fine-pitch", Set(false, &O::fanout_fine_pitch)},
      {"--no-legality-cache", Set(true, &O::no_legality_cache)},
      {"--legality-cache", Set(false, &O::no_legality_cache)},
      {"--join-package-pins", Set(true, &O::join_package_pins)},
      {"--no-join-package-pins", Set(false, &O::join_package_pins)},
      {"--ignore-net-classes", Set(true, &O::ignore_net_classes)},
      {"--ignore-custom-rules", Set(true, &O::ignore_custom_rules)},
      {"--smd-neck-either-end", Set(true, &O::smd_neck_either_end)},
      {"--smd-neck-outward-only", Set(false, &O::smd_neck_either_end)},
      {"--reserve-last-exits", Set(true, &O::reserve_last_exits)},
      {"--no-reserve-last-exits", Set(false, &O::reserve_last_exits)},
      {"--join-net-copper", Set(true, &O::join_net_copper)},
      {"--no-join-net-copper", Set(false, &O::join_net_copper)},
      {"--commit-with-violations", Set(true, &O::commit_with_violations)},
      {"--mitigate", Set(true, &O::mitigate)},
      {"--cross-surface-pads", Set(true, &O::cross_surface_pads)},
      {"--no-cross-surface-pads", Set(false, &O::cross_surface_pads)},
      {"--gap-capacity-per-layer", Set(true, &O::gap_capacity_per_layer)},
      {"--no-gap-capacity-per-layer", Set(false, &O::gap_capacity_per_layer)},
      {"--diagnose-coupled-realisation", Set(true, &O::diagnose_coupled_realisation)},
      {"--diagnose-layer-feedback", Set(true, &O::diagnose_coupled_realisation, &O::diagnose_layer_feedback)},
      {"--diagnose-via-relaxation", Set(true, &O::diagnose_coupled_realisation, &O::diagnose_via_relaxation)},
      {"--skip-shove", Set(true, &O::skip_shove)},
      {"--shove", Set(false, &O::skip_shove)},
      {"--shove-fixed-vias", Set(true, &O::shove_fixed_vias)},
      {"--shove-moves-vias", Set(false, &O::shove_fixed_vias)},
      {"--skip-ziva", Set(true, &O::skip_ziva)},
      {"--ziva", Set(false, &O::skip_ziva)},
      {"--rip-up-only", Set(true, &O::rip_up_only, &O::skip_shove, &O::skip_ziva, &O::rip_up)},
      {"--rip-up-completion", Set(true, &O::rip_up)},
      {"--no-rip-up-completion", Set(false, &O::rip_up)},
      {"--rip-up-local-runs", Set(true, &O::rip_up_local_runs, &O::rip_up)},
      {"--rip-up-whole-net", Set(false, &O::rip_up_local_runs)},
      {"--rip-up-cut-runs", Set(true, &O::rip_up_cut_runs, &O::rip_up_local_runs, &O::rip_up)},
      {"--no-rip-up-cut-runs", Set(false, &O::rip_up_cut_runs)},
      {"--rip-up-clear-terminals", Set(true, &O::rip_up_clear_terminals, &O::rip_up_local_runs, &O::rip_up)},
      {"--no-rip-up-clear-terminals", Set(false, &O::rip_up_clear_terminals)},
      {"--rip-up-path-cut", Set(true, &O::rip_up_path_cut, &O::rip_up_local_runs, &O::rip_up)},
      {"--no-rip-up-path-cut", Set(false, &O::rip_up_path_cut)},
      {"--rip-up-joint", Set(true, &O::rip_up_joint, &O::rip_up_local_runs, &O::rip_up)},
      {"--no-rip-up-joint", Set(false, &O::rip_up_joint)},
      {"--rip-up-history", Set(true, &O::rip_up_history, &O::rip_up)},
      {"--no-rip-up-history", Set(false, &O::rip_up_history)},
      {"--spread-layer-change-vias", Set(true, &O::spread_layer_change_vias)},
      {"--spread-layer-change-vias-across-portals",
       Set(true, &O::spread_layer_change_vias, &O::spread_vias_across_portals)},
      {"--no-spread-layer-change-vias", Set(false, &O::spread_layer_change_vias, &O::spread_vias_across_portals)},
      {"--widen-via-hops", Set(true, &O::widen_via_hops)},
      {"--no-widen-via-hops", Set(false, &O::widen_via_hops)},
      {"--curvature-comb", Set(true, &O::curvature_comb)},
      {"--tidy", Set(true, &O::tidy)},
      {"--no-tidy", Set(false, &O::tidy)},
      {"--merge", Set(true, &O::merge)},
      {"--no-merge", Set(false, &O::merge)},
      {"--taut", Set(true, &O::taut)},
      {"--no-taut", Set(false, &O::taut)},
      {"--wrap", Set(true, &O::wrap)},
      {"--no-wrap", Set(false, &O::wrap)},
      {"--features", Set(true, &O::features)},
      {"--no-features", Set(false, &O::features)},
      {"--fanout-poured", Set(true, &O::fanout_poured)},
      {"--no-fanout-poured", Set(false, &O::fanout_poured)},
      {"--whole-board-validation", Set(true, &O::whole_board_validation)},
      {"--changed-nets-validation", Set(false, &O::whole_board_validation)},
      {"--check-scoped-validation", Set(true, &O::check_scoped_validation)},
      {"--no-check-scoped-validation", Set(false, &O::check_scoped_validation)},
      {"--per-branch-45-cleanup", Set(true, &O::per_branch_45_cleanup)},
      {"--final-45-pass", Set(false, &O::per_branch_45_cleanup)},
      {"--allow-incomplete", Set(true, &O::allow_incomplete)},
      {"--allow-acute-corners", Set(true, &O::allow_acute_corners)},
      {"--via-frontier", Set(true, &O::via_frontier)},
      {"--trace-required",
       [](BoardCliOptions& o) {
         // Written out instead of using Set because the word must also be added to
         // trace_options_named, which is what makes CheckTrace demand a verb that records a trace
         // and an output for it.
         o.trace_required = true;
         o.trace_options_named.emplace_back("--trace-required");
       }},
  };
  return switches;
}

// These words are in the switch table, yet they count as known only under the optimise verb. With
// another verb ReadArguments falls through to its unknown option refusal.
bool OnlyForOptimise(std::string_view word) {
  return word == "--allow-incomplete" || word == "--allow-acute-corners" || word == "--via-frontier";
}

// The comparison is exact and includes the dot, so "board.KICAD_PCB" does not match ".kicad_pcb".
// An empty path has an empty extension and fails as well, which lets a caller cover a missing path
// with the same test.
bool Extension(const std::filesystem::path& path, std::string_view extension) {
  return path.extension().string() == extension;
}

bool OneOf(BoardVerb verb, std::initializer_list<BoardVerb> verbs) {
  return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
}

// Whether the finishing style list names only styles this build has.
bool KnownStyles(std::string_view styles) {
  // Only whether any style comes out matters here, so a default policy is enough and the styles
  // built are thrown away.
  return !routing::MakeFinishingStyles(styles, routing::FinishingPolicy{}).empty();
}

// Always returns false, so a check can record its refusal and stop in one return statement, and
// the chain of checks in CheckWhole ends there.
bool Refuse(BoardCliOptions& options, std::string code, std::string message) {
  RefuseOptions(options, std::move(code), std::move(message));
  return false;
}

// The verb-independent switch checks and the refusals of the mitigate and
// rip-up-only switches.
bool CheckSwitches(BoardCliOptions& o) {
  const bool route_verb = OneOf(o.verb, {BoardVerb::RouteBoard, BoardVerb::RouteCombined, BoardVerb::RouteBeam});
  // These flags are tested by value, not through Typed, since OptionsFromDefaults copies no
  // setting into them. The two narrower diagnose words also set diagnose_coupled_realisation.
  if ((o.diagnose_coupled_realisation || o.diagnose_layer_feedback || o.diagnose_via_relaxation) &&
      o.verb != BoardVerb::RouteTopological) {
    return Refuse(o, "CLI_COUPLED_DIAG_REQUIRES_TOPOLOGICAL",
                  "--diagnose-coupled-realisation is available only with --route-topological");
  }
  // Asks for the typed word instead of reading o.rip_up, because the settings can turn rip_up on
  // for every verb. Testing the field would refuse a plain --check-board whenever the settings
  // enable rip-up. The shove checks below use Typed for the same reason.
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

// Shared by CheckRouteBoard and CheckVerb, so these two refusals hold for each verb, whichever
// path it takes.
bool CheckMitigateAndRipUpOnly(BoardCliOptions& o) {
  if (o.mitigate) {
    return Refuse(o, "CLI_MITIGATE_NOT_IN_A_ROUTE",
                  "--mitigate is not built into a route; route, then run --mitigate-board on the routed board");
  }
  // Net 0 stands for no target given, so an explicit target of 0 is refused too.
  if (o.rip_up_only && o.rip_up_target_net == 0) {
    return Refuse(o, "CLI_RIP_UP_ONLY_NEEDS_TARGET", "--rip-up-only requires --rip-up-target-net <id>");
  }
  return true;
}

bool CheckRouteBoard(BoardCliOptions& o) {
  if (!CheckMitigateAndRipUpOnly(o)) return false;
  // Tested before the extension so that a missing output gets its own code; an empty path would
  // otherwise be reported as a wrong extension.
  if (o.output.empty()) return Refuse(o, "CLI_MISSING_OUTPUT", "--route-board requires --output <routed.kicad_pcb>");
  // "off" means no finishing and is let through before the style lookup. It is also what
  // OptionsFromDefaults stores when the settings name no style.
  if (o.finish_style != "off" && !KnownStyles(o.finish_style)) {
    return Refuse(o, "CLI_UNKNOWN_STYLE",
                  "--style names no finishing style this build has (or off): " + o.finish_style);
  }
  if (!Extension(o.output, ".kicad_pcb")) {
    return Refuse(o, "CLI_OUTPUT_EXTENSION", "the output path must end in .kicad_pcb");
  }
  if (platform::SamePath(o.output, o.input)) {
    return Refuse(o, "CLI_OUTPUT_IS_INPUT", "the routed copy may not replace its own source");
  }
  return true;
}

// Works with up to four board paths: the routed input, the unrouted source, the optimised output
// and an optional frontier copy. A path that is written must differ from those that are read, and
// the two written copies must differ from each other.
bool CheckOptimiseBoard(BoardCliOptions& o) {
  if (o.source.empty())
    return Refuse(o, "CLI_MISSING_SOURCE", "--optimise-board requires --source <unrouted.kicad_pcb>");
  if (o.output.empty())
    return Refuse(o, "CLI_MISSING_OUTPUT", "--optimise-board requires --output <optimised.kicad_pcb>");
  if (!Extension(o.source, ".kicad_pcb") || !Extension(o.output, ".kicad_pcb")) {
    return Refuse(o, "CLI_OUTPUT_EXTENSION", "--source and --output must end in .kicad_pcb");
  }
  if (platform::SamePath(o.output, o.input) || platform::SamePath(o.output, o.source)) {
    return Refuse(o, "CLI_OUTPUT_IS_INPUT", "the optimised copy may replace neither routed input nor source");
  }
  // The frontier path is optional, and the empty case comes first so that the remaining branches
  // can assume a path. --via-frontier without --frontier-output passes; the reverse is refused.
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

// Route-board leaves at the top because it alone may use the placement options. For every other
// verb those options are refused before the checks of that verb run.
bool CheckVerb(BoardCliOptions& o) {
  if (o.verb == BoardVerb::RouteBoard) return CheckRouteBoard(o);
  // relax and place_at_dead_end can be switched on by the settings, so only their typed words
  // count here. The other fields are not filled from settings by OptionsFromDefaults, so a value
  // in them is enough to refuse.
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
      // For these verbs the output is optional, so its extension matters only when a path was
      // given.
      if (!o.output.empty() && !Extension(o.output, ".kicad_pcb")) {
        return Refuse(o, "CLI_OUTPUT_EXTENSION", "the output path must end in .kicad_pcb");
      }
      // rip_up is read by value here, so rip-up that comes from the settings needs a source as
      // much as a typed one does. With no output nothing is written and the source may be left
      // out.
      if (o.verb == BoardVerb::RouteCombined && o.rip_up && !o.output.empty() && o.source.empty()) {
        return Refuse(o, "CLI_MISSING_SOURCE",
                      "writing a rip-up result requires --source <unrouted.kicad_pcb> because existing copper was "
                      "removed");
      }
      if (o.curves.mode != routing::CurveMode::Off && Typed(o, "--curves")) {
        return Refuse(o, "CLI_CURVES_NOT_AVAILABLE", "--route-topological does not run the curve pass");
      }
      // The combined route finishes its copper as the route-board verb does,
      // so its style is held to the same names.
      if (o.verb == BoardVerb::RouteCombined && o.finish_style != "off" && !KnownStyles(o.finish_style)) {
        return Refuse(o, "CLI_UNKNOWN_STYLE",
                      "--style names no finishing style this build has (or off): " + o.finish_style);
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
      // This also catches a missing output, because an empty path has no extension.
      if (!Extension(o.output, ".svg"))
        return Refuse(o, "CLI_OUTPUT_EXTENSION", "--render-svg requires --output <picture.svg>");
      if (!o.compare.empty() && !Extension(o.compare, ".kicad_pcb")) {
        return Refuse(o, "CLI_INPUT_EXTENSION", "--compare requires a .kicad_pcb path");
      }
      return true;
    case BoardVerb::FinishBoard:
      // A missing source and a missing output share one code, and the message names both.
      if (o.source.empty() || o.output.empty()) {
        return Refuse(o, "CLI_MISSING_SOURCE", "--finish-board requires --source <unrouted.kicad_pcb> and --output");
      }
      if (platform::SamePath(o.output, o.input) || platform::SamePath(o.output, o.source)) {
        return Refuse(o, "CLI_OUTPUT_IS_INPUT", "the finished copy may replace neither routed input nor source");
      }
      // "off" gets no exemption here as it does for the route verbs; the list goes to KnownStyles
      // whatever it says.
      if (!KnownStyles(o.finish_style)) {
        return Refuse(o, "CLI_UNKNOWN_STYLE", "--style names no finishing style this build has: " + o.finish_style);
      }
      return true;
    case BoardVerb::SessionAdd:
    case BoardVerb::SessionList:
    case BoardVerb::SessionExport:
      if (o.session.empty()) return Refuse(o, "CLI_MISSING_SESSION", "the session commands need --session <file>");
      return true;
    // Reached by the package report and cluster worker verbs, which have no rules of their own in
    // this switch.
    default:
      return true;
  }
}

bool CheckTrace(BoardCliOptions& o) {
  // Runs before the early return below, so the radii are compared for every verb, traced or not.
  // Equal radii pass; a minimum of 300000 with a target of 200000 is refused.
  if (o.curves.minimum_radius > o.curves.target_radius) {
    return Refuse(o, "CLI_BAD_CURVE_RADIUS", "--curve-min-radius may not exceed --curve-radius");
  }
  // The list holds the trace options that were named, in order. With none named there is nothing
  // to demand; otherwise the first one is quoted in the message, so the user sees a word they
  // typed.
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

// Sorts each word into one of four cases, tried in order: an option with a value, a switch, an
// unknown option, or the input path. It stops at the first refusal, so later words are neither
// applied nor reported.
void ReadArguments(const CliWords& words, BoardCliOptions& options) {
  const auto& switches = Switches();
  const auto& verbs = Verbs();
  // Word 0 is the verb, which ParseBoardCommand has already read.
  for (std::size_t index = 1; index < words.size() && options.accepted; ++index) {
    const std::string_view word = words[index];
    // Taken before ReadValueOption is handed index, so that option_positions records the place of
    // the option word itself, which is what Typed compares.
    const std::size_t at = index;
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
    // Only a double dash marks an option, so a word such as "-x" gets past this test and is taken
    // as the input path. A second verb is refused here as well.
    if (word.starts_with("--") || verbs.contains(word)) {
      RefuseOptions(options, "CLI_UNKNOWN_OPTION", "unrecognized option " + std::string(word));
      return;
    }
    // The first bare word becomes the input and the next one is refused. Presence is tracked by
    // position and not by text, so an empty word still uses up the place and is then refused by
    // CheckWhole.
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
  // The cluster worker is the one verb whose input may have another extension.
  if (o.verb != BoardVerb::ClusterWorker && !Extension(o.input, ".kicad_pcb")) {
    Refuse(o, "CLI_INPUT_EXTENSION", "the input path must end in .kicad_pcb");
    return;
  }
  // The order matters for what the user sees: evaluation stops at the first check that fails, so
  // one refusal is recorded. Output paths are compared last, once the rules of the verb have
  // passed. The final result is discarded because the outcome is carried in o.
  if (!CheckSwitches(o) || !CheckVerb(o) || !CheckTrace(o)) return;
  (void)CheckOutputPaths(o);
}

}  // namespace

BoardCliOptions OptionsFromDefaults(const ProductSettings& s) {
  BoardCliOptions o;
  o.settings = s;
  o.trace_width = Nanometres(s.trace_width_mm);
  o.clearance = Nanometres(s.clearance_mm);
  o.via_diameter = Nanometres(s.via_diameter_mm);
  o.via_drill = Nanometres(s.via_drill_mm);
  o.grid_step = Nanometres(s.grid_step_mm);
  o.relax = s.relax;
  o.place_at_dead_end = s.place_at_dead_end;
  o.density_cell = s.density_cell_nm;
  o.maximum_expansions = s.maximum_expansions;
  o.access_rings = NotNegative(s.maximum_access_rings);
  o.routing_passes = s.routing_passes;
  o.attempt_workers = s.attempt_workers;
  o.net_workers = s.net_workers;
  o.search_box_margin = NotNegative(s.search_box_margin_nm);
  o.broad_phase = s.broad_phase;
  o.hand_over_residue = s.hand_over_residue;
  o.use_board_rules = s.use_board_rules;
  o.angle_policy = s.angle_policy;
  o.pattern_routing = s.pattern_routing;
  // The setting is positive and the option negative, so the value is inverted. The same holds for
  // no_legality_cache, skip_shove, shove_fixed_vias, skip_ziva and per_branch_45_cleanup; copying
  // one of them straight across would reverse the default.
  o.no_diagonal_search = !s.diagonal_search;
  o.fine_grid_retries = NotNegative(s.fine_grid_retries);
  o.fine_grid_retry_expansions = s.fine_grid_retry_expansions;
  o.fewest_vias_first = s.fewest_vias_first;
  o.minimise_vias = s.minimise_vias;
  o.allow_vias_on_pads = s.allow_vias_on_pads;
  o.via_in_pad = s.via_in_pad;
  o.fanout_bga = s.fanout_bga;
  o.escape_bga = s.escape_bga;
  o.bga_dogbone = s.bga_dogbone;
  o.fanout_fine_pitch = s.fanout_fine_pitch;
  o.no_legality_cache = !s.legality_cache;
  o.join_package_pins = s.join_package_pins;
  o.smd_neck_either_end = s.smd_neck_either_end;
  o.reserve_last_exits = s.reserve_last_exits;
  o.via_cost = Nanometres(s.via_cost_mm);
  // Zero or a negative number means not set, and the option keeps the default from its own
  // declaration. The escape via cost and the whole-net limit follow the same rule.
  if (s.history_cost_nm > 0) o.history_cost = s.history_cost_nm;
  if (s.escape_via_cost_nm > 0) o.escape_via_cost = s.escape_via_cost_nm;
  o.join_net_copper = s.join_net_copper;
  o.exact_obstacle_shapes = s.exact_obstacle_shapes;
  o.commit_with_violations = s.commit_with_violations;
  o.budget_retry = NotNegative(s.budget_retry);
  o.cross_surface_pads = s.cross_surface_pads;
  o.gap_capacity_per_layer = s.gap_capacity_per_layer;
  o.topological_crossing_cost = s.topological_crossing_cost_nm;
  o.skip_shove = !s.shove;
  o.shove_fixed_vias = !s.shove_moves_vias;
  o.skip_ziva = !s.length_report;
  o.rip_up = s.rip_up;
  o.rip_up_local_runs = s.rip_up_local_runs;
  if (s.rip_up_whole_net_limit > 0) o.rip_up_whole_net_limit = static_cast<std::uint64_t>(s.rip_up_whole_net_limit);
  o.rip_up_cut_runs = s.rip_up_cut_runs;
  o.rip_up_clear_terminals = s.rip_up_clear_terminals;
  o.rip_up_path_cut = s.rip_up_path_cut;
  o.rip_up_joint = s.rip_up_joint;
  o.rip_up_blocker_rank = NotNegative(s.rip_up_blocker_rank);
  o.rip_up_victim_count = NotNegative(s.rip_up_victim_count);
  o.rip_up_queue_depth = NotNegative(s.rip_up_queue_depth);
  o.rip_up_queue_branching = NotNegative(s.rip_up_queue_branching);
  o.rip_up_queue_capacity = NotNegative(s.rip_up_queue_capacity);
  o.rip_up_workers = NotNegative(s.rip_up_workers);
  o.rip_up_deepening = NotNegative(s.rip_up_deepening);
  o.rip_up_history = s.rip_up_history;
  o.spread_layer_change_vias = s.spread_layer_change_vias;
  o.spread_vias_across_portals = s.spread_vias_across_portals;
  o.widen_via_hops = s.widen_via_hops;
  o.topological_iterations = s.topological_iterations;
  // Paths are separated by semicolons and empty pieces are skipped, so "a;;b" gives two scripts
  // and an empty setting gives none.
  o.rule_scripts = SplitNonEmpty<std::filesystem::path>(s.rule_scripts, ';', [](std::string_view piece) {
    return std::optional<std::filesystem::path>(std::string(piece));
  });
  // An empty style becomes the word "off" that the route checks look for; left empty, it would be
  // sent to the style lookup.
  o.finish_style = s.finish_style.empty() ? "off" : s.finish_style;
  o.tidy = s.finish_tidy;
  o.merge = s.finish_merge;
  o.taut = s.finish_taut;
  o.wrap = s.finish_wrap;
  o.features = s.finish_features;
  o.write_arcs_as_segments = s.finish_segments;
  o.chord_error = s.finish_chord_error_nm;
  o.hole_clearance = s.hole_clearance_nm;
  o.edge_clearance = s.edge_clearance_nm;
  o.fanout_poured = s.fanout_poured;
  o.whole_board_validation = s.whole_board_validation;
  o.check_scoped_validation = s.check_scoped_validation;
  o.fit_tolerance = s.finish_fit_tolerance_nm;
  o.per_branch_45_cleanup = !s.final_45_pass;
  o.net_order = s.net_order;
  o.tree_gamma = s.prim_dijkstra_gamma;
  o.seed = s.seed;
  o.curves = s.curves;
  o.trace_max_events = NotNegative(s.trace_max_events);
  o.trace_max_bytes = NotNegative(s.trace_max_bytes);
  // The settings text is trusted to hold numbers; a piece that is none is
  // passed over rather than refusing every board command.
  o.variant_via_costs = SplitNonEmpty<std::uint64_t>(s.variant_via_costs, ',', DigitsValue);
  return o;
}

// Each early return hands back the defaults with whatever was read so far. The caller learns of a
// refusal from the returned options.
BoardCliOptions ParseBoardCommand(const CliWords& words, std::string_view routing_defaults) {
  BoardCliOptions options = OptionsFromDefaults(
      routing_defaults.empty() ? BuiltInProductSettings() : ProductSettingsFromDefaults(routing_defaults));
  if (words.empty()) return options;
  // Must copy every word, verb included, because option_positions holds indices into words and
  // Typed uses them on this list. It must also happen before CheckWhole, whose checks call Typed.
  for (const std::string_view word : words) options.typed.emplace_back(word);
  const auto verb = Verbs().find(words.front());
  // An unknown first word is not refused here: verb and verb_word keep their initial values and
  // the remaining words are not read.
  if (verb == Verbs().end()) return options;
  options.verb = verb->second;
  options.verb_word = std::string(words.front());
  // These verbs replace the angle policy from the settings. It is done before the words are read,
  // so that nothing set by a typed word is overwritten.
  if (OneOf(options.verb, {BoardVerb::RouteTopological, BoardVerb::OptimiseBoard, BoardVerb::FinishBoard})) {
    options.angle_policy = routing::AnglePolicy::AnyAngle;
  }
  ReadArguments(words, options);
  // Skipped after a refusal while reading, so the first message stands and half-read options are
  // not checked.
  if (options.accepted) CheckWhole(options);
  return options;
}

// Looks only at words that were read as options, so an input path or an option's value spelled
// like text does not count. For --route-board a.kicad_pcb --relax the recorded position is 2, and
// typed[2] matches "--relax". The match is on exact spelling: --minimise-vias does not answer for
// --minimize-vias. The verb at position 0 is never recorded.
bool Typed(const BoardCliOptions& options, std::string_view text) {
  return std::any_of(options.option_positions.begin(), options.option_positions.end(),
                     [&](std::size_t at) { return at < options.typed.size() && options.typed[at] == text; });
}

}  // namespace router::app
