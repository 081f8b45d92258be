#pragma once

// The settings of a product run and of the desktop program, and their line
// form: the settings text of settings.txt, of the configuration's routing
// section and of a product job's payload.

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/tree_policy.h"
#include "routing/shape/curve_realisation.h"

namespace router::rules {
struct DeclarationSet;
struct Registry;
}  // namespace router::rules

namespace router::routing {
struct DensityMap;
struct ReliefResult;
class RoutingTraceSink;
class RoutingControl;
}  // namespace router::routing

namespace router::compute {
class BroadPhaseBackend;
}  // namespace router::compute

namespace router::app {

// Cluster options; each member is its key without the "cluster_" prefix.
struct ClusterSettings {
  bool enabled = false;
  std::string server = "discover";  // "discover" or HOST:PORT
  std::string name;
  std::int32_t host_port = 8888;
  bool host_pairing = false;
  bool host_paired_only = false;
  bool host_publish = false;
  bool host_on_start = false;
  bool host_local_agents = true;
  bool host_pin_agents = false;
  std::int32_t variants = 0;
  std::int32_t keep = 2;
  std::int32_t rounds = 1;
  std::int32_t continuations = 0;
  std::int32_t budget_minutes = 0;
  bool rip_up = true;
  std::int32_t rip_up_depth = 2;
  std::int32_t rip_up_branching = 2;
  std::int32_t rip_up_capacity = 4;
  bool bga_escape = false;
};

// The window's view state; each member is its key without the "view_" prefix.
struct ViewSettings {
  float inspector_width = 340.0F;
  std::string layer;
  bool show_airwires = true;
  bool show_keepouts = true;
  bool show_density = false;
  bool show_routed = true;
  bool trace_log = true;
  std::int32_t trace_level = 1;
  bool keep_trying = false;
  std::int32_t agent_filter = 0;
  std::int32_t window_x = 0;
  std::int32_t window_y = 0;
  std::int32_t window_width = 0;
  std::int32_t window_height = 0;
  bool window_maximised = false;
  std::string open_folder;
  std::int32_t rules_zone = 0;
  std::string rules_source;
};

// Curves off, fillets of 0.5 mm and at least 0.1 mm, and the realisation's
// own limits.
[[nodiscard]] inline routing::CurvePolicy ProductCurveDefaults() {
  routing::CurvePolicy curves;
  curves.mode = routing::CurveMode::Off;
  curves.strategy = routing::CurveStrategy::Fillet;
  curves.target_radius = 500000;
  curves.minimum_radius = 100000;
  curves.minimum_arc_length = 20000;
  curves.maximum_tangent_error_ppm = 10000;
  curves.cover_target_error = 1000;
  curves.maximum_corners = 4096;
  return curves;
}

// Everything a user can set for a run. Members with a key in the settings
// text bear its name; the shared handles, the byte lists and the three
// pointers are never written to any text and are set by a run's owner.
struct ProductSettings {
  ClusterSettings cluster;
  ViewSettings view;
  std::shared_ptr<const rules::DeclarationSet> declarations;
  std::shared_ptr<const rules::Registry> rule_registry;
  std::shared_ptr<const routing::DensityMap> density_map;
  std::shared_ptr<const routing::ReliefResult> relief;
  double trace_width_mm = 0.25;
  double clearance_mm = 0.25;
  double via_diameter_mm = 0.8;
  double via_drill_mm = 0.4;
  double grid_step_mm = 0.5;
  std::int32_t maximum_expansions = 250000;
  double via_cost_mm = 10;
  std::int32_t maximum_access_rings = 4;
  std::int32_t routing_passes = 1;
  std::int32_t attempt_workers = 0;
  std::int32_t net_workers = 0;
  std::int64_t search_box_margin_nm = 0;
  routing::AnglePolicy angle_policy = routing::AnglePolicy::Orthogonal;
  bool pattern_routing = false;
  bool diagonal_search = true;
  std::int32_t fine_grid_retries = 2;
  std::string fabrication_preset;
  bool minimise_vias = true;
  bool allow_vias_on_pads = false;
  bool reserve_last_exits = true;
  bool smd_neck_either_end = true;
  bool ignore_net_classes = false;
  bool ignore_custom_rules = false;
  bool exact_obstacle_shapes = routing::RoutingConfig{}.exact_obstacle_shapes;
  bool commit_with_violations = false;
  std::int64_t budget_retry = 1;
  bool hand_over_residue = true;
  std::uint64_t topological_iterations = 12;
  bool shove = true;
  bool rip_up = false;
  bool relax = false;
  bool place_at_dead_end = false;
  bool fanout_poured = false;
  bool fanout_bga = false;
  bool escape_bga = false;
  bool bga_dogbone = false;
  bool fanout_fine_pitch = false;
  routing::ViaInPadPolicy via_in_pad;
  std::string broad_phase = "cpu";
  std::int64_t hole_clearance_nm = 0;
  std::int64_t edge_clearance_nm = 0;
  std::int64_t escape_via_cost_nm = 0;
  std::int64_t history_cost_nm = 0;
  bool join_net_copper = false;
  bool join_package_pins = false;
  bool legality_cache = true;
  std::int64_t fine_grid_retry_expansions = 0;
  std::int64_t topological_crossing_cost_nm = 50000000;
  bool cross_surface_pads = false;
  bool gap_capacity_per_layer = false;
  bool fewest_vias_first = false;
  bool spread_layer_change_vias = false;
  bool spread_vias_across_portals = false;
  bool widen_via_hops = false;
  bool shove_moves_vias = true;
  bool length_report = false;
  bool whole_board_validation = false;
  bool check_scoped_validation = false;
  bool rip_up_local_runs = false;
  std::int64_t rip_up_whole_net_limit = 0;
  bool rip_up_cut_runs = false;
  bool rip_up_clear_terminals = false;
  bool rip_up_path_cut = false;
  bool rip_up_joint = false;
  std::int64_t rip_up_blocker_rank = 1;
  std::int64_t rip_up_victim_count = 1;
  std::int64_t rip_up_queue_depth = 1;
  std::int64_t rip_up_queue_branching = 1;
  std::int64_t rip_up_queue_capacity = 1;
  std::int64_t rip_up_workers = 0;
  std::int64_t rip_up_deepening = 0;
  bool rip_up_history = true;
  bool finish_tidy = true;
  bool finish_merge = true;
  bool finish_wrap = true;
  bool finish_segments = false;
  std::int64_t finish_chord_error_nm = 2000;
  std::int64_t finish_fit_tolerance_nm = 1000;
  std::int64_t density_cell_nm = 0;
  std::string variant_via_costs;
  std::int64_t trace_max_events = 1000000;
  std::int64_t trace_max_bytes = 0;
  bool use_board_rules = true;
  std::string rule_scripts;  // more rule scripts, paths separated by ';'
  std::string trace_file;
  std::uint32_t trace_level = 0;
  bool profile_runs = false;
  bool final_45_pass = true;
  routing::TreeNetOrder net_order = routing::TreeNetOrder::MostTerminalsFirst;
  std::uint32_t prim_dijkstra_gamma = 0;
  std::uint64_t seed = 0;
  std::vector<std::uint8_t> route_layers;  // per copper layer in board order: routing may use it
  std::vector<std::uint8_t> poured_nets;   // per net in board order: declared poured, not routed
  routing::CurvePolicy curves = ProductCurveDefaults();
  std::string finish_style = "clothoid,fillet";
  bool finish_taut = true;
  bool finish_features = true;
  routing::RoutingTraceSink* trace_sink = nullptr;
  routing::RoutingControl* control = nullptr;
  compute::BroadPhaseBackend* broad_phase_backend = nullptr;

};

// The version of the built-in defaults this build writes first in every
// settings text; texts of a lower version are migrated when read.
[[nodiscard]] constexpr std::int32_t ProductSettingsDefaultsVersion() { return 3; }

// What reading a settings text or settings.txt found.
struct SettingsLoadReport {
  bool found = false;                         // a settings file existed at the path read
  std::vector<std::string> unreadable_lines;  // trimmed, in the order of the text
  std::string error;                          // why the settings file could not be read
};

// Where a text comes from. A text from another process (a job's payload)
// may not name files of this machine: its path-valued keys are passed over.
enum class TextOrigin { Local, Remote };

// The keys whose values name files or folders of the machine that wrote them.
[[nodiscard]] const std::vector<std::string_view>& PathValuedSettingsKeys();

// The settings text of a record: three comment lines, an empty line and one
// "key = value" line per key in a fixed order, 139 lines in all. Text values
// lose their control bytes, so no value can add a line.
[[nodiscard]] std::string ProductSettingsText(const ProductSettings& settings);

// Reads `text` over `settings`; never fails as a whole.
SettingsLoadReport ReadProductSettingsText(const std::string& text, ProductSettings& settings,
                                           TextOrigin origin = TextOrigin::Local);

// The line reader behind the text form and the file: reads `in` to its end
// over `settings`, appending what it cannot use to `report`.
void ReadSettingsLines(std::istream& in, ProductSettings& settings, SettingsLoadReport& report,
                       TextOrigin origin = TextOrigin::Local);

// `text` without the lines that repeat a value of `defaults` (comments,
// lines without '=' and the version line stay).
[[nodiscard]] std::string WithoutDefaults(const std::string& text, std::string_view defaults);

// Whether two setting values mean the same: equal bytes, the same boolean
// word, or the same number.
[[nodiscard]] bool SameSettingValue(std::string_view a, std::string_view b);

// The "key = value" pairs of a settings text in order, trimmed; empty lines,
// comment lines and lines without '=' fall away.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> SettingsPairs(std::string_view text);

// The trimmed value of the first "key = value" line of `text` with `key`.
[[nodiscard]] std::optional<std::string> SettingValueIn(std::string_view text, std::string_view key);

}  // namespace router::app
