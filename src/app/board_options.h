#pragma once

// The option set of the board verbs and its parser: every board verb reads
// the same command-line form, the verb first and options in any order.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli_words.h"
#include "app/product_settings.h"
#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/tree_policy.h"
#include "routing/shape/curve_realisation.h"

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

// Everything a board verb was asked to do. Lengths are nanometres.
struct BoardCliOptions {
  // Verb, files of the route and the grid search.
  BoardVerb verb = BoardVerb::None;
  std::string verb_word;  // the verb as typed ("--optimize-board" and "--optimise-board" are one verb)
  std::filesystem::path input;
  std::filesystem::path output;
  std::int64_t trace_width = 0;
  std::int64_t clearance = 0;
  std::int64_t via_diameter = 0;
  std::int64_t via_drill = 0;
  std::int64_t grid_step = 0;  // 0: chosen automatically
  bool relax = false;
  bool place_at_dead_end = false;
  std::filesystem::path placement_changes;
  std::filesystem::path play;
  std::filesystem::path record_out;
  std::filesystem::path hotspots;
  std::filesystem::path density_map;
  std::int64_t density_cell = 0;  // 0: the grid step
  std::int32_t maximum_expansions = 0;
  std::uint64_t access_rings = 0;
  std::int32_t routing_passes = 1;
  std::int32_t attempt_workers = 0;     // 0: as many as the machine has
  std::int32_t net_workers = 0;         // 0: the machine's own count
  std::uint64_t search_box_margin = 0;  // 0: unbounded
  std::string broad_phase = "cpu";      // "off", "cpu" or "opencl"
  bool hand_over_residue = true;
  ProductSettings settings;

  // Run switches, nets, layers and the grid router's rules.
  bool explain_unrouted = false;
  bool trace_width_given = false;
  bool clearance_given = false;
  bool via_diameter_given = false;
  bool via_drill_given = false;
  bool use_board_rules = true;
  bool progress = false;
  std::vector<std::string> poured_nets;
  bool poured_from_zones = true;
  std::vector<std::string> layers_not_routed;
  routing::AnglePolicy angle_policy = routing::AnglePolicy::Orthogonal;
  bool pattern_routing = false;
  bool no_diagonal_search = false;
  std::uint64_t fine_grid_retries = 0;
  std::int64_t fine_grid_retry_expansions = 0;  // 0: the search's own budget
  std::vector<std::uint64_t> variant_via_costs;
  bool variants = false;
  std::string fabrication_preset;
  bool fewest_vias_first = false;
  bool minimise_vias = true;
  bool allow_vias_on_pads = false;
  routing::ViaInPadPolicy via_in_pad;
  bool fanout_bga = false;
  bool escape_bga = false;
  bool bga_dogbone = false;
  bool fanout_fine_pitch = false;
  bool no_legality_cache = false;
  bool join_package_pins = false;
  bool ignore_net_classes = false;
  bool ignore_custom_rules = false;
  bool smd_neck_either_end = true;
  bool reserve_last_exits = true;
  std::optional<std::int64_t> via_cost;
  std::optional<std::int64_t> history_cost;
  std::optional<std::int64_t> escape_via_cost;
  bool join_net_copper = false;
  std::optional<bool> exact_obstacle_shapes;
  bool commit_with_violations = false;
  std::uint64_t budget_retry = 1;
  bool mitigate = false;
  bool cross_surface_pads = false;
  bool gap_capacity_per_layer = false;
  std::int64_t topological_crossing_cost = 0;
  bool diagnose_coupled_realisation = false;
  bool diagnose_layer_feedback = false;
  bool diagnose_via_relaxation = false;

  // Stages after the engines and the topological hand-off.
  bool skip_shove = false;
  bool shove_fixed_vias = false;
  bool skip_ziva = true;
  bool rip_up_only = false;
  bool rip_up = false;
  bool rip_up_local_runs = false;
  std::optional<std::uint64_t> rip_up_whole_net_limit;
  bool rip_up_cut_runs = false;
  bool rip_up_clear_terminals = false;
  bool rip_up_path_cut = false;
  bool rip_up_joint = false;
  std::uint32_t rip_up_target_net = 0;  // 0: none
  std::uint64_t rip_up_blocker_rank = 1;
  std::uint64_t rip_up_victim_count = 1;
  std::uint64_t rip_up_queue_depth = 1;
  std::uint64_t rip_up_queue_branching = 1;
  std::uint64_t rip_up_queue_capacity = 1;
  std::uint64_t rip_up_workers = 0;  // 0: one
  std::uint64_t rip_up_deepening = 0;
  bool rip_up_history = true;
  bool spread_layer_change_vias = false;
  bool spread_vias_across_portals = false;
  bool widen_via_hops = false;
  std::uint64_t topological_iterations = 12;

  // Source, rules, region, finishing, sessions, cluster and beam.
  std::filesystem::path source;
  std::vector<std::filesystem::path> rule_scripts;
  std::optional<Bounds> region;
  std::filesystem::path compare;
  bool curvature_comb = false;
  std::string finish_style = "off";  // style names separated by commas, or "off"
  bool tidy = true;
  bool merge = true;
  bool taut = true;
  bool wrap = true;
  bool features = true;
  bool write_arcs_as_segments = false;
  std::int64_t chord_error = 2000;
  std::int64_t hole_clearance = 0;  // 0: the board project's
  std::int64_t edge_clearance = 0;  // 0: the board project's
  std::filesystem::path session;
  std::string stage = "manual";
  std::optional<std::int64_t> parent_state;
  std::string note;
  std::string state = "best";
  std::string resume;
  std::filesystem::path profile_base;
  bool fanout_poured = false;
  std::filesystem::path cluster_folder;
  std::string cluster_server;  // HOST:PORT
  bool whole_board_validation = false;
  bool check_scoped_validation = false;
  std::int64_t cluster_idle = 30;  // seconds
  std::vector<std::string> typed;  // every argument as given, the verb first
  std::uint64_t beam_variants = 4;
  std::uint64_t beam_width = 2;
  std::int64_t fit_tolerance = 1000;
  std::filesystem::path finish_report;

  // Optimisation, search order, curves, traces and the outcome.
  bool per_branch_45_cleanup = false;
  bool allow_incomplete = false;
  bool allow_acute_corners = false;
  bool via_frontier = false;
  std::filesystem::path frontier_output;
  std::filesystem::path optimise_report;
  routing::TreeNetOrder net_order = routing::TreeNetOrder::MostTerminalsFirst;
  std::uint32_t tree_gamma = 0;  // 0 spanning tree to 1000 shortest-path tree
  std::uint64_t seed = 0;
  routing::CurvePolicy curves = ProductCurveDefaults();
  std::filesystem::path trace;
  std::uint32_t trace_level = 3;  // 0 off, 1 summary, 2 iterations, 3 decisions, 4 full geometry
  std::uint64_t trace_max_events = 0;
  std::uint64_t trace_max_bytes = 0;  // 0: no bound
  bool trace_required = false;
  std::vector<std::string> trace_options_named;  // in the order given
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

// The option set of `settings` before any argument is read.
[[nodiscard]] BoardCliOptions OptionsFromDefaults(const ProductSettings& settings);

// Reads a board command (the verb first, without the program name) over the
// settings of `routing_defaults` (settings text of the configuration's
// routing section; empty for the built-in one). Never throws for bad input
// and never prints: a refusal is kept in the option set, and a first word
// that is no board verb gives the verb None, accepted.
[[nodiscard]] BoardCliOptions ParseBoardCommand(const CliWords& words, std::string_view routing_defaults);

// The shared reader of nanometre values: `index` stands at the option and is
// advanced past its value. A refusal is recorded in `options`; false then.
[[nodiscard]] bool TakeNanometres(const CliWords& words, std::size_t& index, std::string_view option,
                                  BoardCliOptions& options, std::int64_t& field);

// Records a refusal: accepted false, the code and the sentence.
void RefuseOptions(BoardCliOptions& options, std::string code, std::string message);

// Whether `text` was read as an option of the command (a value that happens
// to spell an option does not count).
[[nodiscard]] bool Typed(const BoardCliOptions& options, std::string_view text);

}  // namespace router::app
