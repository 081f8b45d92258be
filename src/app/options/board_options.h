#pragma once

// The option set of the board verbs and its parser: every board verb reads
// the same command-line form, the verb first and options in any order.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/cli_words.h"
#include "app/settings/product_settings.h"
#include "core/board_model.h"

namespace router::app {

// The board verbs, by the number they keep in every record that names one.
enum class BoardVerb : std::uint32_t {
  None = 0,
  RouteBoard = 1,
  RouteCombined = 2,
  RouteTopological = 3,
  CheckBoard = 4,
  OptimiseBoard = 5,
  MitigateBoard = 6,
  RenderSvg = 7,
  FinishBoard = 8,
  SessionAdd = 9,
  SessionList = 10,
  SessionExport = 11,
  PackageReport = 12,
  RouteBeam = 13,
  ClusterWorker = 14,
};

// Everything a board verb was asked to do. Every routing setting a flag
// sets is written straight into `settings` (the rows of routing_settings.h);
// the fields here are what no setting holds: files, lists, run switches and
// the outcome of parsing. Lengths are nanometres.
struct BoardCliOptions {
  // Verb, files of the route and the settings of the run.
  BoardVerb verb = BoardVerb::None;
  std::string verb_word;  // the verb as typed ("--optimize-board" and "--optimise-board" are one verb)
  std::filesystem::path input;
  std::filesystem::path output;
  std::filesystem::path placement_changes;
  std::filesystem::path play;
  std::filesystem::path record_out;
  std::filesystem::path hotspots;
  std::filesystem::path density_map;
  ProductSettings settings;

  // Run switches, nets and layers.
  bool explain_unrouted = false;
  bool trace_width_given = false;
  bool clearance_given = false;
  bool via_diameter_given = false;
  bool via_drill_given = false;
  bool progress = false;
  std::vector<std::string> poured_nets;
  bool poured_from_zones = true;
  std::vector<std::string> layers_not_routed;
  std::vector<std::uint64_t> variant_via_costs;  // the setting's prices, then each --variant-via-costs
  bool variants = false;
  bool mitigate = false;
  bool diagnose_coupled_realisation = false;
  bool diagnose_layer_feedback = false;
  bool diagnose_via_relaxation = false;
  bool rip_up_only = false;
  std::uint32_t rip_up_target_net = 0;  // 0: none

  // Source, rules, region, sessions, cluster and beam.
  std::filesystem::path source;
  std::vector<std::filesystem::path> rule_scripts;  // the setting's scripts, then each --rules
  std::optional<Bounds> region;
  std::filesystem::path compare;
  bool curvature_comb = false;
  std::filesystem::path session;
  std::string stage = "manual";
  std::optional<std::int64_t> parent_state;
  std::string note;
  std::string state = "best";
  std::string resume;
  std::filesystem::path profile_base;
  std::filesystem::path cluster_folder;
  std::string cluster_server;  // HOST:PORT
  std::int64_t cluster_idle = 30;  // seconds
  std::vector<std::string> typed;  // every argument as given, the verb first
  std::uint64_t beam_variants = 4;
  std::uint64_t beam_width = 2;
  std::filesystem::path finish_report;

  // Optimisation, traces and the outcome.
  bool allow_incomplete = false;
  bool allow_acute_corners = false;
  bool via_frontier = false;
  std::filesystem::path frontier_output;
  std::filesystem::path optimise_report;
  std::filesystem::path trace;
  std::uint32_t trace_level = 3;  // 0 off, 1 summary, 2 iterations, 3 decisions, 4 full geometry
  bool trace_required = false;
  std::vector<std::string> trace_options_named;  // in the order given
  bool help = false;  // "--help" among the options: the verb's option list is the answer
  bool accepted = true;
  std::string refusal_code;
  std::string refusal_message;

  // Where the parser read the words of `typed`: the positions it read as
  // options (values of options are not among them), and the position of the
  // word it took as the input board. Rules about which options were typed,
  // and what a job sends on, go by these positions, never by the words alone.
  std::vector<std::size_t> option_positions;
  std::optional<std::size_t> input_position;
};

// The settings' lengths and counts as the verbs take them: millimetre
// settings in nanometres, "off" for an empty finishing style, the trace
// limits unsigned.
[[nodiscard]] std::int64_t TraceWidthNm(const ProductSettings& settings);
[[nodiscard]] std::int64_t ClearanceNm(const ProductSettings& settings);
[[nodiscard]] std::int64_t ViaDiameterNm(const ProductSettings& settings);
[[nodiscard]] std::int64_t ViaDrillNm(const ProductSettings& settings);
[[nodiscard]] std::int64_t GridStepNm(const ProductSettings& settings);  // 0: chosen automatically
[[nodiscard]] std::int64_t ViaCostNm(const ProductSettings& settings);
[[nodiscard]] std::string FinishStyleWord(const ProductSettings& settings);
[[nodiscard]] std::uint64_t TraceMaxEvents(const ProductSettings& settings);
[[nodiscard]] std::uint64_t TraceMaxBytes(const ProductSettings& settings);  // 0: no bound
[[nodiscard]] std::uint64_t AccessRings(const ProductSettings& settings);
[[nodiscard]] std::uint64_t FineGridRetries(const ProductSettings& settings);

// The option set of `settings` before any argument is read.
[[nodiscard]] BoardCliOptions OptionsFromDefaults(const ProductSettings& settings);

// The rule scripts the setting names (the first of a command's scripts,
// before each of its --rules).
[[nodiscard]] std::vector<std::filesystem::path> SettingRuleScripts(const ProductSettings& settings);

// Reads a board command (the verb first, without the program name) over the
// settings of `routing_defaults` (settings text of the configuration's
// routing section; empty for the built-in one). Never throws for bad input
// and never prints: a refusal is kept in the option set, and a first word
// that is no board verb gives the verb None, accepted.
[[nodiscard]] BoardCliOptions ParseBoardCommand(const CliWords& words, std::string_view routing_defaults);

// The shared reader of nanometre values: `index` stands at the option and is
// advanced past its value, which must lie from `lowest` to `highest`. A
// refusal is recorded in `options`; false then. `bad`, when given, is the
// sentence for a value that is no number.
[[nodiscard]] bool TakeNanometres(const CliWords& words, std::size_t& index, std::string_view option,
                                  BoardCliOptions& options, std::int64_t& field, std::int64_t lowest = 0,
                                  std::int64_t highest = std::numeric_limits<std::int64_t>::max(),
                                  std::string_view bad = {});

// Records a refusal: accepted false, the code and the sentence.
void RefuseOptions(BoardCliOptions& options, std::string code, std::string message);

// Whether `text` was read as an option of the command (a value that happens
// to spell an option does not count).
[[nodiscard]] bool Typed(const BoardCliOptions& options, std::string_view text);

// Whether the size named as the settings name it ("trace_width",
// "clearance", "via_diameter", "via_drill") was typed on the command line.
[[nodiscard]] bool SizeTyped(const BoardCliOptions& options, std::string_view setting);

}  // namespace router::app
