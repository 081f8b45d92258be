/*
 * Parses and runs the plain verbs that take a board, or a net name and a board, and holds the
 * usage text of the whole program. RunLegacyCommand answers help requests, then turns the words
 * into a LegacyForm or explains why they fit none. RunLegacyForm reads the board and prints its
 * summary, and RunVerb passes it to the runner of the verb, which prints "key: value" lines and
 * returns an exit code. The codes are shared by these steps: 0 for complete, 1 for an exception, 2
 * for a usage error, 3 for an incomplete result and 4 for a board with error findings.
 */
#include "app/verbs/legacy_cli.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/app_config.h"
#include "app/options/board_help.h"
#include "app/options/board_options.h"
#include "app/settings/product_settings.h"
#include "app/verbs/rule_tools.h"
#include "core/board_model.h"
#include "geometry/placement_geometry.h"
#include "geometry/placement_metrics.h"
#include "kicad/kicad_reader.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/topology_router.h"
#include "app/verbs/board_challenge.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/maze_tree_router.h"
#include "routing/tree/tree_cleanup_experiment.h"
#include "routing/tree/tree_route_optimizer.h"

namespace router::app {
namespace {

using routing::MazeRouteResult;
using routing::MazeTreeRouteResult;
using routing::RouteRunStatus;
using routing::RoutingIssue;

// Summary is the verb of a command that is just a board path, so it has no word in kLegacyVerbs. A
// new verb needs a row in that table and a case in RunVerb.
enum class LegacyVerb {
  Summary,
  Route,
  Topology,
  Compare,
  Challenge,
  TreeChallenge,
  OptimizeTree,
  CleanupTree,
};

// Holds views, not copies: the text behind the command's words must outlive the form. The net name
// stays empty except for verbs of three words.
struct LegacyForm {
  LegacyVerb verb = LegacyVerb::Summary;
  std::string_view net_name;
  std::string_view board_path;
};

// Besides being returned, this value is compared in RunLegacyForm, where it takes precedence over
// kBoardErrorExit; another failure that returned 2 would gain that precedence too.
constexpr int kUsageExit = 2;
// Exit code of a legacy verb whose board carries a reader finding of
// severity error: the report printed an "error: " line, so the command did
// not succeed, whatever the verb itself made of the board.
constexpr int kBoardErrorExit = 4;

// A word that begins with "-" is an option or a verb, never a board: a verb
// typed without its board, or a misspelt option, gets the usage text instead
// of an attempt to open a file of that name ("./-name" reaches such a file).
bool LooksLikeOption(std::string_view word) { return word.starts_with('-'); }

// True only when the help word stands alone. Help followed by a verb is handled separately in
// RunLegacyCommand.
bool AsksForHelp(const CliWords& words) { return words.size() == 1 && (words[0] == "--help" || words[0] == "-h"); }

// Each verb with the number of its command's words, the verb included: a
// board after it, or a net name and a board.
struct LegacyVerbForm {
  std::string_view word;
  LegacyVerb verb;
  std::size_t words;
};

// The word count also tells the parser what the words mean: 3 marks a verb with a net name, both
// in ParseLegacyFormWords and in LegacyRefusal. A verb with another layout needs a change in both,
// not just a row here.
constexpr LegacyVerbForm kLegacyVerbs[] = {
    {"--challenge", LegacyVerb::Challenge, 2},   {"--tree-challenge", LegacyVerb::TreeChallenge, 2},
    {"--optimize-tree", LegacyVerb::OptimizeTree, 2}, {"--cleanup-tree", LegacyVerb::CleanupTree, 2},
    {"--route", LegacyVerb::Route, 3},           {"--topology", LegacyVerb::Topology, 3},
    {"--compare", LegacyVerb::Compare, 3},
};

// Verb texts match exactly, case included.
const LegacyVerbForm* LegacyVerbOf(std::string_view word) {
  // The result points into the constant table, so it stays valid for the whole run; null means the
  // word is no legacy verb.
  for (const LegacyVerbForm& form : kLegacyVerbs) {
    if (form.word == word) return &form;
  }
  return nullptr;
}

// Net names are free: "-5V" is a name a board may use.
std::optional<LegacyForm> ParseLegacyFormWords(const CliWords& words) {
  // A single word is taken as a board path whatever it looks like, even "--route"; ParseLegacyForm
  // then turns away a path that begins with "-".
  if (words.size() == 1) return LegacyForm{LegacyVerb::Summary, {}, words[0]};
  const LegacyVerbForm* verb = words.empty() ? nullptr : LegacyVerbOf(words[0]);
  // The number of words must match exactly. An empty command has a null verb and ends here, so
  // words[0] is not read for it.
  if (verb == nullptr || verb->words != words.size()) return std::nullopt;
  // The board is the last word. "--route -5V a.kicad_pcb" gives Route, net "-5V" and that board;
  // "--challenge a.kicad_pcb" gives Challenge with an empty net name.
  return LegacyForm{verb->verb, words.size() == 3 ? words[1] : std::string_view(), words.back()};
}

std::optional<LegacyForm> ParseLegacyForm(const CliWords& words) {
  std::optional<LegacyForm> form = ParseLegacyFormWords(words);
  // Only the board path is tested for a leading "-". Testing the net name as well would shut out
  // nets such as "-5V".
  if (form && LooksLikeOption(form->board_path)) return std::nullopt;
  return form;
}

// The words named here are valid in another position, so the message says where they belong
// instead of calling them unknown. Help words reach this point only beside other words, hence
// "stands alone".
CliRefusal OptionRefused(std::string_view word) {
  const std::string typed(word);
  if (word == "--here" || word == "--via-agent") {
    return {"CLI_UNKNOWN_OPTION", typed + " stands first, before the command"};
  }
  if (word == "--help" || word == "-h") return {"CLI_UNKNOWN_OPTION", typed + " stands alone"};
  return {"CLI_UNKNOWN_OPTION", "unrecognized option " + typed};
}

// Why a command line fits no form, naming the word at fault. Nothing for an
// empty line: it only asks for the usage.
std::optional<CliRefusal> LegacyRefusal(const CliWords& words) {
  if (words.empty()) return std::nullopt;
  // The rule tools get the first say, so their more exact message wins over the general ones
  // below.
  if (std::optional<CliRefusal> refusal = RuleToolRefusal(words)) return refusal;
  const std::string verb(words[0]);
  const LegacyVerbForm* form = LegacyVerbOf(verb);
  if (form == nullptr) {
    // RunLegacyCommand asks for a refusal only after parsing failed, so a lone word that is no
    // verb must begin with "-": any other lone word would have been accepted as a board.
    if (words.size() == 1 || (LooksLikeOption(verb) && verb != "--help" && verb != "-h")) {
      return OptionRefused(verb);
    }
    // What remains is "--help" or a board with more words after it.
    const std::string extra(words[1]);
    // At least two words are left here. "a.kicad_pcb --route" has the verb in second place, and
    // the message points out the order; "a.kicad_pcb b.kicad_pcb" only gets the second word named.
    if (LegacyVerbOf(extra) != nullptr) {
      return CliRefusal{"CLI_UNEXPECTED_ARGUMENT", "unexpected argument " + extra + "; a verb comes before its board"};
    }
    return CliRefusal{"CLI_UNEXPECTED_ARGUMENT", "unexpected argument " + extra};
  }
  const std::size_t wanted = form->words;
  // "--route GND" has 2 of the 3 words wanted and is told that a net name and a board are
  // required, although it cannot be known which of them is missing.
  if (words.size() < wanted) {
    return CliRefusal{"CLI_MISSING_INPUT",
                      verb + (wanted == 3 ? " requires a net name and a board" : " requires a board")};
  }
  // A net name is free ("-5V"); every other word after the verb is the board
  // or one too many.
  for (std::size_t i = wanted == 3 ? 2 : 1; i < words.size(); ++i) {
    // The options are looked for before the surplus is reported, so "--challenge a.kicad_pcb
    // --fast" is refused as an unrecognized option rather than as an unexpected argument.
    if (LooksLikeOption(words[i])) return OptionRefused(words[i]);
  }
  if (words.size() == wanted) return std::nullopt;  // the form fits
  // Index `wanted` is the first word too many: for "--challenge a.kicad_pcb b.kicad_pcb" it is 2,
  // the second board.
  return CliRefusal{"CLI_UNEXPECTED_ARGUMENT", "unexpected argument " + std::string(words[wanted])};
}

// The legacy verbs route with the engine's own defaults: a user who changed
// config.yml's routing values is told which of them this run leaves aside,
// so its figures are not taken for those of the file.
void NoteRoutingValuesLeftAside(std::ostream& err) {
  const AppConfig config = CurrentAppConfig();
  // Both sides go through the same text form and the same splitting, so a difference between them
  // comes from a value and not from the way it is written.
  const auto current = SettingsPairs(ProductSettingsText(DefaultProductSettings(config)));
  const auto builtin = SettingsPairs(ProductSettingsText(BuiltInProductSettings()));
  std::string changed;
  // The pairs are matched by position, which relies on both texts listing the settings in one
  // order; the shorter list bounds the loop. Only the names of changed settings are collected,
  // separated by commas.
  for (std::size_t i = 0; i < current.size() && i < builtin.size(); ++i) {
    if (current[i] == builtin[i]) continue;
    if (!changed.empty()) changed += ", ";
    changed += current[i].first;
  }
  // With nothing changed there is nothing to tell, and the error stream stays empty.
  if (changed.empty()) return;
  // A configuration without a path has no file to name, so a general phrase takes its place.
  const std::string file = config.path.empty() ? std::string("the configuration") : config.path.string();
  err << "config: the legacy verbs route with the engine's defaults; the routing values of " << file
      << " are not applied: " << changed << '\n';
}

// The run status names, with "unknown" for a value outside them.
std::string_view StatusName(RouteRunStatus status) {
  // The comparison relies on Cancelled being the last status. A status added after it would print
  // as "unknown" until the bound is moved. The unsigned cast turns a negative value into a large
  // one, which lands outside the range too.
  return static_cast<std::uint32_t>(status) <= static_cast<std::uint32_t>(RouteRunStatus::Cancelled)
             ? routing::RouteRunStatusName(status)
             : "unknown";
}

// Severity 2 is the same number HasErrorFinding tests, so an "error: " line from the board's
// findings and exit 4 go together.
std::string_view SeverityName(std::int32_t severity) {
  switch (severity) {
    case 0:
      return "info";
    case 1:
      return "warning";
    case 2:
      return "error";
    default:
      return "unknown";
  }
}

// An empty detail leaves out its separator as well, so the line ends with the code and not with a
// dangling colon.
void PrintIssues(std::ostream& out, std::string_view prefix, const std::vector<RoutingIssue>& issues) {
  for (const RoutingIssue& issue : issues) {
    out << prefix << ": " << issue.code;
    if (!issue.detail.empty()) out << ": " << issue.detail;
    out << '\n';
  }
}

// The second number is the total, not the unrouted part: 3 routed and 1 unrouted give "3/4", and
// nothing to route gives "0/0".
std::string Fraction(std::uint64_t routed, std::uint64_t unrouted) {
  return std::to_string(routed) + "/" + std::to_string(routed + unrouted);
}

// Printed for every legacy verb ahead of its own lines, so the track and via counts are those of
// the board as read, not of the route that follows.
void PrintSummary(const Board& board, std::string_view path, std::ostream& out) {
  // Pads are stored per footprint, so the total has to be summed.
  std::uint64_t pads = 0;
  for (const Footprint& footprint : board.footprints) pads += footprint.pads.size();
  out << "file: " << path << '\n'
      << "format_version: " << board.version << '\n'
      << "generator: " << board.generator << '\n'
      << "layers: " << board.layers.size() << '\n'
      << "copper_layers: " << board.CopperLayerCount() << '\n'
      << "nets: " << board.nets.size() << '\n'
      << "footprints: " << board.footprints.size() << '\n'
      << "pads: " << pads << '\n'
      << "tracks: " << board.tracks.size() << '\n'
      << "track_arcs: " << board.track_arcs.size() << '\n'
      << "vias: " << board.vias.size() << '\n'
      << "airwires: " << board.airwires.size() << '\n';

  const placement::PlacementGeometryReport bounds = placement::ValidatePlacementBounds(board);
  std::uint64_t courtyards = 0;
  for (const placement::FootprintEnvelope& envelope : bounds.envelopes) {
    // Counts the envelopes taken from a courtyard; the difference to placement_envelopes is the
    // number that came from another source.
    if (envelope.source == placement::EnvelopeSource::courtyard) ++courtyards;
  }
  out << "placement_envelopes: " << bounds.envelopes.size() << '\n'
      << "courtyard_envelopes: " << courtyards << '\n'
      << "placement_bounds_issues: " << bounds.issues.size() << '\n';
  for (const placement::PlacementGeometryIssue& issue : bounds.issues) {
    out << "placement: " << issue.code;
    for (const std::uint64_t footprint : issue.footprints) {
      // The issue names footprints by index. An index beyond the board prints an empty reference
      // instead of reading past the end of the vector.
      out << ": " << (footprint < board.footprints.size() ? board.footprints[footprint].reference : std::string());
    }
    out << '\n';
  }

  const placement::PlacementMetricsReport metrics =
      placement::CalculatePlacementMetrics(board, std::chrono::nanoseconds{0});
  out << "placement_invalidities: " << metrics.invalidities << '\n'
      << "placement_overlaps: " << metrics.overlaps << '\n'
      << "placement_hpwl_nm: " << metrics.hpwl_nm << '\n'
      << "placement_ratsnest_nm: " << metrics.ratsnest_nm << '\n'
      << "placement_occupied_area_nm2: " << metrics.occupied_area_nm2 << '\n';
  for (const std::string& text : metrics.issues) out << "metric: " << text << '\n';

  // These are the reader's findings, with the severity as the key of the line. They go to the same
  // stream as the figures, not to the error stream.
  for (const CapabilityIssue& issue : board.issues) {
    out << SeverityName(issue.severity) << ": " << issue.code << ": " << issue.message << '\n';
  }
}

// Why a requested net name did not resolve, naming it: the routers only
// say that the scope is unresolved.
std::string ScopeIssueText(const RoutingIssue& issue) {
  // For the three known codes the detail is the net name itself, which is why it is quoted. For
  // any other code it is passed on as it stands and may be empty, in which case the caller prints
  // the code alone.
  const std::string quoted = "\"" + issue.detail + "\"";
  if (issue.code == "ROUTING_SELECTION_STALE") return "the board has no net named " + quoted;
  if (issue.code == "ROUTING_SELECTION_AMBIGUOUS") return "no single routable net is named " + quoted;
  if (issue.code == "ROUTING_SELECTION_DUPLICATE") return quoted + " is named twice";
  return issue.detail;
}

// A scope with issues is still returned and still handed to the routers; NetVerbExit later turns
// the same issues into the usage exit.
routing::RoutingScope ResolveAndPrintScope(const Board& board, std::string_view net, std::ostream& out) {
  routing::RoutingScope scope = routing::ResolveRoutingScope(board, {net});
  for (const RoutingIssue& issue : scope.issues) {
    out << "scope: " << issue.code;
    if (const std::string text = ScopeIssueText(issue); !text.empty()) out << ": " << text;
    out << '\n';
  }
  return scope;
}

// One finding of severity 2 is enough; information and warnings leave the exit code alone.
bool HasErrorFinding(const Board& board) {
  for (const CapabilityIssue& issue : board.issues) {
    if (issue.severity == 2) return true;
  }
  return false;
}

// The lines are printed for a partial route too; only the exit code separates it from a complete
// one.
int RunRoute(const Board& board, const routing::RoutingConfig& config, const routing::RoutingScope& scope,
             std::ostream& out) {
  const MazeRouteResult result = routing::RouteSelectedNets(board, scope, config);
  out << "route_status: " << StatusName(result.status) << '\n'
      << "route_routed_connections: " << result.routed_connections << '\n'
      << "route_unrouted_connections: " << result.unrouted_connections << '\n'
      << "route_length_nm: " << result.route_length_nm << '\n'
      << "route_vias: " << result.via_count << '\n'
      << "route_expansions: " << result.expansions << '\n'
      << "route_segments: " << result.preview.segments.size() << '\n'
      << "route_runtime_ns: " << result.runtime << '\n';
  PrintIssues(out, "route", result.issues);
  return LegacyRouteExitCode(result);
}

// Returns the whole result instead of an exit code, because RunCompare has to judge it together
// with the maze result, while the topology verb asks only whether it is complete.
routing::TopologyRouteResult RunTopologyLines(const Board& board, const routing::RoutingConfig& config,
                                              const routing::RoutingScope& scope, std::ostream& out) {
  routing::TopologyRouteResult result =
      routing::RouteTopologyTwoTerminalNet(board, scope, config, routing::RoutingTraceContext{});
  out << "topology_status: " << StatusName(result.status) << '\n'
      << "topology_routed_connections: " << result.routed_connections << '\n'
      << "topology_unrouted_connections: " << result.unrouted_connections << '\n'
      << "topology_length_nm: " << result.length_nm << '\n'
      << "topology_vias: " << result.vias << '\n'
      << "topology_segments: " << result.preview.segments.size() << '\n'
      << "topology_intent_anchors: " << result.anchors.size() << '\n'
      << "topology_graph_nodes: " << result.graph_nodes << '\n'
      << "topology_links_evaluated: " << result.links_evaluated << '\n'
      << "topology_expansions: " << result.expansions << '\n'
      << "topology_runtime_ns: " << result.runtime_ns << '\n';
  PrintIssues(out, "topology", result.issues);
  return result;
}

// Both routers get the same board, scope and configuration, and the board is constant, so the maze
// route does not meet copper left by the topology route. The full topology lines come first, then
// the maze figures under their own prefix.
int RunCompare(const Board& board, const routing::RoutingConfig& config, const routing::RoutingScope& scope,
               std::ostream& out) {
  const routing::TopologyRouteResult topology = RunTopologyLines(board, config, scope, out);
  const MazeRouteResult maze = routing::RouteSelectedNets(board, scope, config);
  out << "comparison_maze_status: " << StatusName(maze.status) << '\n'
      << "comparison_maze_length_nm: " << maze.route_length_nm << '\n'
      << "comparison_maze_vias: " << maze.via_count << '\n'
      << "comparison_maze_segments: " << maze.preview.segments.size() << '\n'
      << "comparison_maze_expansions: " << maze.expansions << '\n'
      << "comparison_maze_runtime_ns: " << maze.runtime << '\n';
  return LegacyCompareExitCode(topology, maze);
}

// The challenge picks the nets itself. Skipped nets are listed with their terminal count as well,
// so the totals of both routers can be read against the nets they were given.
int RunChallenge(const Board& board, const routing::RoutingConfig& config, std::ostream& out) {
  const SmallBoardChallengeResult result = RunSmallBoardChallenge(board, config);
  out << "challenge_selected_nets: " << result.SelectedNetCount() << '\n'
      << "challenge_skipped_nets: " << result.SkippedNetCount() << '\n';
  for (const SmallBoardChallengeNet& net : result.nets) {
    // Whatever is not Selected prints the same skip word, so a further ChallengeSkip reason would
    // need a word of its own here.
    out << "challenge_net: " << net.net << ": " << net.name << ": terminals=" << net.terminals << ": "
        << (net.skip == ChallengeSkip::Selected ? "selected" : "skipped_unsupported_terminal_count")
        << '\n';
  }
  const MazeRouteResult& maze = result.maze;
  out << "challenge_maze_status: " << StatusName(maze.status) << '\n'
      << "challenge_maze_routed: " << maze.routed_connections << '\n'
      << "challenge_maze_unrouted: " << maze.unrouted_connections << '\n'
      << "challenge_maze_length_nm: " << maze.route_length_nm << '\n'
      << "challenge_maze_vias: " << maze.via_count << '\n'
      << "challenge_maze_segments: " << maze.preview.segments.size() << '\n'
      << "challenge_maze_expansions: " << maze.expansions << '\n'
      << "challenge_maze_runtime_ns: " << maze.runtime << '\n'
      << "challenge_maze_validation_issues: " << result.maze_validation.findings.size() << '\n';
  const routing::TopologyBatchResult& topology = result.topology;
  out << "challenge_topology_status: " << StatusName(topology.status) << '\n'
      << "challenge_topology_routed: " << topology.routed_connections << '\n'
      << "challenge_topology_unrouted: " << topology.unrouted_connections << '\n'
      << "challenge_topology_length_nm: " << topology.length_nm << '\n'
      << "challenge_topology_vias: " << topology.vias << '\n'
      << "challenge_topology_segments: " << topology.preview.segments.size() << '\n'
      << "challenge_topology_intents: " << topology.intents.size() << '\n'
      << "challenge_topology_graph_nodes: " << topology.graph_nodes << '\n'
      << "challenge_topology_links_evaluated: " << topology.links_evaluated << '\n'
      << "challenge_topology_expansions: " << topology.expansions << '\n'
      << "challenge_topology_runtime_ns: " << topology.runtime_ns << '\n'
      << "challenge_topology_validation_issues: " << result.topology_validation.findings.size() << '\n';
  // The issues follow both blocks of figures; the prefix tells which router raised them.
  PrintIssues(out, "challenge_maze", maze.issues);
  PrintIssues(out, "challenge_topology", topology.issues);
  return LegacyChallengeExitCode(result);
}

// Routes all nets as trees under the default policy. Vias and segments are counted from the
// preview, while length, expansions and runtime come from the summed branch metrics.
int RunTreeChallenge(const Board& board, const routing::RoutingConfig& config, std::ostream& out) {
  const MazeTreeRouteResult result = routing::RouteAllNetTrees(board, config, routing::TreeRoutingPolicy{},
                                                               routing::RoutingTraceContext{}, nullptr);
  out << "tree_status: " << StatusName(result.status) << '\n'
      << "tree_routed_nets: " << result.routed_nets << '\n'
      << "tree_unrouted_nets: " << result.unrouted_nets << '\n'
      << "tree_routed_branches: " << result.branch_metrics.routed_connections << '\n'
      << "tree_unrouted_branches: " << result.branch_metrics.unrouted_connections << '\n'
      << "tree_length_nm: " << result.branch_metrics.route_length_nm << '\n'
      << "tree_vias: " << result.preview.vias.size() << '\n'
      << "tree_segments: " << result.preview.segments.size() << '\n'
      << "tree_expansions: " << result.branch_metrics.expansions << '\n'
      << "tree_runtime_ns: " << result.branch_metrics.runtime.count() << '\n'
      << "tree_validation_issues: " << result.validation.findings.size() << '\n';
  PrintIssues(out, "tree_issue", result.issues);
  // A net with 2 routed branches and 1 unrouted prints "branches=2/3"; its connected flag comes
  // from the record and is not worked out from that fraction. The issues of the net follow
  // directly below its line.
  for (const routing::NetTreeRouteRecord& net : result.nets) {
    out << "tree_net: " << net.intent.net_id << ": terminals=" << net.intent.terminals.size()
        << ": branches=" << Fraction(net.routed_branches, net.unrouted_branches)
        << ": connected=" << (net.connected ? "yes" : "no") << '\n';
    PrintIssues(out, "tree_net_issue", net.issues);
  }
  return result.Complete() ? 0 : 3;
}

// Prints every net order that was tried, one line each, so the choice can be compared with its
// rivals.
int RunOptimizeTree(const Board& board, const routing::RoutingConfig& config, std::ostream& out) {
  const routing::OptimizedTreeRouteResult result = routing::OptimizeTreeNetOrder(board, config);
  for (std::size_t i = 0; i < result.candidates.size(); ++i) {
    const routing::TreeOrderCandidate& candidate = result.candidates[i];
    const MazeTreeRouteResult& tree = candidate.result;
    out << "tree_candidate: " << routing::TreeNetOrderName(candidate.order)
        << ": selected=" << (i == result.selected ? "yes" : "no") << ": status=" << StatusName(tree.status)
        << ": nets=" << Fraction(tree.routed_nets, tree.unrouted_nets)
        << ": branches=" << Fraction(tree.branch_metrics.routed_connections, tree.branch_metrics.unrouted_connections)
        << ": validation_issues=" << tree.validation.findings.size() << ": vias=" << tree.preview.vias.size()
        << ": length_nm=" << tree.branch_metrics.route_length_nm << ": segments=" << tree.preview.segments.size()
        << ": expansions=" << tree.branch_metrics.expansions << ": runtime_ns=" << tree.branch_metrics.runtime.count()
        << '\n';
  }
  out << "tree_optimization_runtime_ns: " << result.runtime.count() << '\n';
  // Only the chosen candidate decides the exit: another order that stayed incomplete does not make
  // the command fail.
  return result.Selected().result.Complete() ? 0 : 3;
}

// The caller's prefix becomes part of each key, as in "cleanup_baseline_status". Baseline and
// candidate thus print the same keys in the same order and can be compared line by line.
void PrintTreeBlock(const MazeTreeRouteResult& tree, std::string_view prefix, std::ostream& out) {
  out << prefix << "_status: " << StatusName(tree.status) << '\n'
      << prefix << "_nets: " << Fraction(tree.routed_nets, tree.unrouted_nets) << '\n'
      << prefix << "_branches: "
      << Fraction(tree.branch_metrics.routed_connections, tree.branch_metrics.unrouted_connections) << '\n'
      << prefix << "_validation_issues: " << tree.validation.findings.size() << '\n'
      << prefix << "_length_nm: " << tree.branch_metrics.route_length_nm << '\n'
      << prefix << "_segments: " << tree.preview.segments.size() << '\n'
      << prefix << "_vias: " << tree.preview.vias.size() << '\n'
      << prefix << "_expansions: " << tree.branch_metrics.expansions << '\n'
      << prefix << "_runtime_ns: " << tree.branch_metrics.runtime.count() << '\n';
}

int RunCleanupTree(const Board& board, const routing::RoutingConfig& config, std::ostream& out) {
  // The net order is fixed to MostTerminalsFirst, so both trees differ by the cleanup and not by
  // the order of routing.
  const routing::TreeCleanupComparison comparison =
      routing::CompareTree45Cleanup(board, config, routing::RoutingTraceContext{}, nullptr, 1,
                                    routing::TreeNetOrder::MostTerminalsFirst, 0, false, false, 0);
  PrintTreeBlock(comparison.baseline, "cleanup_baseline", out);
  PrintTreeBlock(comparison.cleaned_candidate, "cleanup_candidate", out);
  // The shortcut figures belong to the cleaned candidate and are printed even when it was not
  // accepted.
  const routing::RouteCleanupMetrics& cleanup = comparison.cleaned_candidate.cleanup_metrics;
  out << "cleanup_accepted: " << (comparison.accepted ? "yes" : "no") << '\n'
      << "cleanup_shortcuts_evaluated: " << cleanup.shortcuts_evaluated << '\n'
      << "cleanup_shortcuts_accepted: " << cleanup.shortcuts_accepted << '\n'
      << "cleanup_runtime_ns: " << comparison.runtime.count() << '\n';
  // Turning the candidate down is not a failure by itself; what counts is whether the tree that
  // was selected is complete.
  return comparison.Selected().Complete() ? 0 : 3;
}

// A net verb still prints what the routers made of a name the board does
// not resolve, but the command named something that is not there: a usage
// error, not an incomplete route.
int NetVerbExit(const routing::RoutingScope& scope, int code) { return scope.issues.empty() ? code : kUsageExit; }

int RunNetVerb(const LegacyForm& form, const Board& board, const routing::RoutingConfig& config, std::ostream& out) {
  // The scope lines come before the figures of the router, so the reason for an unresolved name is
  // read first.
  const routing::RoutingScope scope = ResolveAndPrintScope(board, form.net_name, out);
  switch (form.verb) {
    case LegacyVerb::Route:
      // The runner is called first, as an argument, so its lines appear even when the name did not
      // resolve; NetVerbExit then replaces its code. A complete route keeps 0, an unresolved net
      // gives 2 either way.
      return NetVerbExit(scope, RunRoute(board, config, scope, out));
    case LegacyVerb::Topology:
      return NetVerbExit(scope, RunTopologyLines(board, config, scope, out).Complete() ? 0 : 3);
    // Compare is the only other verb RunVerb sends here. A new net verb needs its own case, or it
    // would run as a comparison.
    default:
      return NetVerbExit(scope, RunCompare(board, config, scope, out));
  }
}

int RunVerb(const LegacyForm& form, const Board& board, std::ostream& out) {
  // Everything except the stackup keeps the engine's defaults; these are the values
  // NoteRoutingValuesLeftAside warns about.
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(board);
  switch (form.verb) {
    // Nothing is left to do: RunLegacyForm has already printed the summary.
    case LegacyVerb::Summary:
      return 0;
    case LegacyVerb::Route:
    case LegacyVerb::Topology:
    case LegacyVerb::Compare:
      return RunNetVerb(form, board, config, out);
    case LegacyVerb::Challenge:
      return RunChallenge(board, config, out);
    case LegacyVerb::TreeChallenge:
      return RunTreeChallenge(board, config, out);
    case LegacyVerb::OptimizeTree:
      return RunOptimizeTree(board, config, out);
    case LegacyVerb::CleanupTree:
      return RunCleanupTree(board, config, out);
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so a
  // compiler can warn about a verb without a case.
  return 0;
}

int RunLegacyForm(const LegacyForm& form, std::ostream& out) {
  // What the reader or a router throws is not handled here but in RunLegacyCommand, which turns it
  // into exit 1.
  const Board board = kicad::KicadReader{}.Read(std::string(form.board_path));
  PrintSummary(board, form.board_path, out);
  // The verb runs even on a board with error findings, and the findings are weighed afterwards:
  // its 0 or 3 then becomes 4, while a usage error stays 2.
  const int code = RunVerb(form, board, out);
  // A command line at fault is told first: mending the board would not
  // mend it.
  return code != kUsageExit && HasErrorFinding(board) ? kBoardErrorExit : code;
}

}  // namespace

// The view refers to a string literal and stays valid for the life of the program. The text is
// written by hand and not built from kLegacyVerbs, so a verb added or renamed there must be
// changed here too.
std::string_view LegacyUsageText() {
  static constexpr std::string_view kUsage =
      "usage: quorvel_cli <board.kicad_pcb>\n"
      "       quorvel_cli [--config <config.yml>] [--here | --via-agent] <command> ...\n"
      "                  (--config may stand anywhere in the command; a routing verb runs\n"
      "                  on an agent of this machine unless --here comes first, and\n"
      "                  --via-agent sends any command there)\n"
      "       quorvel_cli --route-board <board.kicad_pcb> --output <routed.kicad_pcb> [options]\n"
      "       quorvel_cli --help\n"
      "       quorvel_cli --help <verb>  (or <verb> --help: a board, Specctra or cluster verb's options, values and\n"
      "                  defaults)\n"
      "       quorvel_cli --check-board <routed.kicad_pcb> [options]\n"
      "       quorvel_cli --route-combined <board.kicad_pcb> [--source <unrouted.kicad_pcb>] [--session <file>]\n"
      "                  [--output <routed.kicad_pcb>] [options]\n"
      "       quorvel_cli --route-topological <board.kicad_pcb> [--output <routed.kicad_pcb>] [options]\n"
      "       quorvel_cli --package-report <board.kicad_pcb> [rule options]\n"
      "       quorvel_cli --render-svg <board.kicad_pcb> --output <picture.svg> [--compare <other.kicad_pcb>]\n"
      "                  [--region x0,y0,x1,y1] [--curvature-comb]\n"
      "       quorvel_cli --finish-board <routed.kicad_pcb> --source <unrouted.kicad_pcb>\n"
      "                  --output <finished.kicad_pcb> [--style <styles>] [--finish-report <joins.csv>]\n"
      "       quorvel_cli --optimise-board <routed.kicad_pcb> --source <unrouted.kicad_pcb>\n"
      "                  --output <optimised.kicad_pcb> [--optimise-report <run.json>] [options]\n"
      "       quorvel_cli --mitigate-board <routed.kicad_pcb> --source <unrouted.kicad_pcb>\n"
      "                  --output <mitigated.kicad_pcb> [options]\n"
      "       quorvel_cli --session-add <routed.kicad_pcb> --source <unrouted.kicad_pcb> --session <file>\n"
      "                  [--stage <name>] [--parent <id>] [--note <text>]\n"
      "       quorvel_cli --session-list <board.kicad_pcb> --session <file>\n"
      "       quorvel_cli --session-export <unrouted.kicad_pcb> --session <file> --output <routed.kicad_pcb>\n"
      "                  [--state best|<id>]\n"
      "       quorvel_cli --route-beam <board.kicad_pcb> --source <unrouted.kicad_pcb> --session <file>\n"
      "                  [--beam-variants <n>] [--beam-width <k>] [--seed <s>] [--parent <id>] [--note <text>]\n"
      "                  [--cluster-dir <job folder>] [--output <best.kicad_pcb>] [options]\n"
      "       quorvel_cli --cluster-worker <job folder> --source <unrouted.kicad_pcb> [--cluster-idle <s>]\n"
      "       quorvel_cli --inspect-dsn <board.dsn> [--report <evidence.json>]\n"
      "       quorvel_cli --route-dsn <board.dsn> --output <routed.ses> --via-drill <nm>\n"
      "                  [--report <evidence.json>] [--allow-incomplete] [routing flags]\n"
      "       quorvel_cli --check-session <board.dsn> --session <routed.ses> [--via-drill <nm>]\n"
      "       quorvel_cli --trace-validate|--trace-inspect <run.rtrace.jsonl>\n"
      "       quorvel_cli --trace-summary <run.rtrace.jsonl> [--output <summary.json>]\n"
      "       quorvel_cli --trace-compare <a.rtrace.jsonl> <b.rtrace.jsonl> [--allow-incompatible]\n"
      "       quorvel_cli --trace-replay <run.rtrace.jsonl> [--at <sequence>]\n"
      "       quorvel_cli --rules-grammar\n"
      "       quorvel_cli --write-rule-grammar <rule-grammar.md>\n"
      "       quorvel_cli --write-builtin-rules <folder>\n"
      "       quorvel_cli --rules-check <rules.lua> [<board.kicad_pcb>]\n"
      "       quorvel_cli --rules-from-trace <run.rtrace.jsonl>\n"
      "       quorvel_cli --server <host:port | discover> [--jobs <n | auto>] [--state-dir <folder>]\n"
      "                  [--listen <[host:]port>] [--exit-with-parent <pid>] [--beacon-port <port>] [options]\n"
      "       quorvel_cli --cluster-cancel | --cluster-drain | --cluster-resume | --cluster-forget\n"
      "                  | --cluster-jobs-on | --cluster-jobs-off <host:port> <id>\n"
      "       quorvel_cli --cluster-log <host:port> <agent>    quorvel_cli --cluster-probe <host:port>\n"
      "       quorvel_cli --benchmark    quorvel_cli --execute-job <job folder>\n"
      "       quorvel_cli --release-keygen <key file>\n"
      "       quorvel_cli --release-manifest --key <key file> --platform <p> --version <v> --url <url>\n"
      "                  --file <program> --output <manifest.json>\n"
      "       quorvel_cli --check-update [--update-feed <url>] [--platform <p>]\n"
      "       quorvel_cli --submit <host:port> <board.kicad_pcb> [--variants <n>] [--mode full|grid]\n"
      "                  [--output <file>] [--no-wait] [routing flags]\n"
      "       quorvel_cli --submit-probe <host:port> [--count <n>] [--duration-ms <ms>] [--fail <text>]\n"
      "                  [--no-wait]\n"
      "       quorvel_cli --submit-search <host:port> <board.kicad_pcb> [--variants <n>] [--keep <k>]\n"
      "                  [--rounds <r>] [--continuations <c>] [--budget-min <m>] [--output <file>]\n"
      "                  [--no-wait] [routing flags]\n"
      "       quorvel_cli --cluster-status <host:port>\n"
      "       quorvel_cli --cluster-fetch <host:port> <job> --source <board> --output <file>\n"
      "       quorvel_cli --serve <[host:]port> [--server-dir <folder>] [--lease-ms <ms>] [--heartbeat-ms <ms>]\n"
      "                  [--offline-after-ms <ms>] [--pair] [--client-package <[platform=]file>]\n"
      "                  [--client-version <x.y.z>] [options]\n"
      "       quorvel_cli --route <net-name> <board.kicad_pcb>\n"
      "       quorvel_cli --topology <net-name> <board.kicad_pcb>\n"
      "       quorvel_cli --compare <net-name> <board.kicad_pcb>\n"
      "       quorvel_cli --challenge <board.kicad_pcb>\n"
      "       quorvel_cli --tree-challenge <board.kicad_pcb>\n"
      "       quorvel_cli --optimize-tree <board.kicad_pcb>\n"
      "       quorvel_cli --cleanup-tree <board.kicad_pcb>\n";
  return kUsage;
}

// A cancelled or partial run counts as incomplete, since only the Complete status gives 0.
int LegacyRouteExitCode(const MazeRouteResult& maze) { return maze.status == RouteRunStatus::Complete ? 0 : 3; }

// Both routers must finish. A complete maze route beside an incomplete topology route gives 3, and
// the lengths are not weighed at all.
int LegacyCompareExitCode(const routing::TopologyRouteResult& topology, const MazeRouteResult& maze) {
  return topology.Complete() && maze.Complete() ? 0 : 3;
}

// Routing everything is not enough: both results must also pass validation, so two complete routes
// with one invalid result give 3.
int LegacyChallengeExitCode(const SmallBoardChallengeResult& result) {
  return result.maze.Complete() && result.topology.Complete() && result.maze_validation.Valid() &&
                 result.topology_validation.Valid()
             ? 0
             : 3;
}

int RunLegacyCommand(const CliWords& words, std::ostream& out, std::ostream& err) {
  if (AsksForHelp(words)) {
    // Asked for, the text is the answer: standard output, success.
    out << LegacyUsageText();
    return 0;
  }
  if (words.size() == 2 && (words[0] == "--help" || words[0] == "-h")) {
    // Only the verb word is parsed, with the routing values of the current configuration, so the
    // help shows the defaults a run would start from.
    const BoardCliOptions defaults = ParseBoardCommand(CliWords{words[1]}, CurrentAppConfig().routing);
    // A word without board help falls through to the refusal below. "--help foo" then ends as an
    // unexpected argument, with the usage text and exit 2.
    if (const std::optional<std::string> text = BoardVerbHelp(words[1], defaults.settings)) {
      out << *text;
      return 0;
    }
  }
  const std::optional<LegacyForm> form = ParseLegacyForm(words);
  // An empty command has no refusal to print, but it still gets the usage text on the error stream
  // and exit 2, unlike a request for help.
  if (!form) {
    if (const std::optional<CliRefusal> refusal = LegacyRefusal(words)) {
      err << "error: " << refusal->code << ": " << refusal->message << '\n';
    }
    err << LegacyUsageText();
    return kUsageExit;
  }
  // A summary does no routing, so it has no values to leave aside. The note goes to the error
  // stream and keeps the figures on standard output free of it.
  if (form->verb != LegacyVerb::Summary) NoteRoutingValuesLeftAside(err);
  try {
    return RunLegacyForm(*form, out);
  } catch (const std::exception& error) {
    // Lines already printed stay printed: they describe what was read.
    out.flush();
    err << "error: " << error.what() << '\n';
    // Kept apart from 2, 3 and 4, so a caller can tell a board that could not be processed from
    // one that was processed with a poor result.
    return 1;
  }
}

}  // namespace router::app
