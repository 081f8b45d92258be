#include "app/settings/product_settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace router::app {
namespace {

// --- Value forms --------------------------------------------------------------

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool ReadBool(std::string_view value, bool& out) {
  if (value == "yes" || value == "true" || value == "1") {
    out = true;
    return true;
  }
  if (value == "no" || value == "false" || value == "0") {
    out = false;
    return true;
  }
  return false;
}

// One decimal integer with an optional sign, nothing after it, fitting T.
template <class T>
bool ReadInteger(std::string_view value, T& out) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || !(value.front() == '-' || (value.front() >= '0' && value.front() <= '9'))) return false;
  T read{};
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read, 10);
  if (error != std::errc{} || end != value.data() + value.size()) return false;
  out = read;
  return true;
}

// A decimal number: optional sign, digits with an optional point, optional
// exponent, nothing after it. Never "inf" or "nan", never a locale's comma.
bool ReadDouble(std::string_view value, double& out) {
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty() || !(value.front() == '.' || (value.front() >= '0' && value.front() <= '9'))) return false;
  double read = 0;
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), read, std::chars_format::general);
  if (error != std::errc{} || end != value.data() + value.size()) return false;
  out = negative ? -read : read;
  return true;
}

// "%g": six significant digits, trailing zeros dropped, a point whatever the
// locale.
std::string NumberText(double value) {
  std::array<char, 64> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
  return std::string(buffer.data(), result.ptr);
}

// A text value cannot carry a line end or another control byte: the line
// form has no escape, and a line feed would add a line of its own.
void AppendText(std::string_view value, std::string& out) {
  for (const char c : value) {
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
}

// A text value as read: without the control bytes the writer would drop,
// then trimmed, as the written line would read again. Kept, such a byte
// would make a value that reads back as another (a lone NUL as the server
// is saved empty, which reads as "discover").
std::string TextValue(std::string_view value) {
  std::string text;
  AppendText(value, text);
  return std::string(Trimmed(text));
}

// --- The key table --------------------------------------------------------------

using Writer = void (*)(const ProductSettings&, std::string&);
using Reader = bool (*)(std::string_view, ProductSettings&);

struct SettingKey {
  std::string_view key;
  Writer write;
  Reader read;
};

// `Field` is a generic lambda that returns the member of a record it is given.
template <auto Field>
SettingKey YesNo(std::string_view key) {
  return {key, [](const ProductSettings& s, std::string& out) { out += Field(s) ? "yes" : "no"; },
          [](std::string_view v, ProductSettings& s) { return ReadBool(v, Field(s)); }};
}

template <auto Field>
SettingKey Decimal(std::string_view key) {
  return {key, [](const ProductSettings& s, std::string& out) { out += std::to_string(Field(s)); },
          [](std::string_view v, ProductSettings& s) { return ReadInteger(v, Field(s)); }};
}

template <auto Field>
SettingKey NonNegative(std::string_view key) {
  return {key, [](const ProductSettings& s, std::string& out) { out += std::to_string(Field(s)); },
          [](std::string_view v, ProductSettings& s) {
            std::int64_t read = 0;
            if (!ReadInteger(v, read) || read < 0) return false;
            Field(s) = read;
            return true;
          }};
}

template <auto Field>
SettingKey Number(std::string_view key) {
  return {key, [](const ProductSettings& s, std::string& out) { out += NumberText(static_cast<double>(Field(s))); },
          [](std::string_view v, ProductSettings& s) {
            double read = 0;
            if (!ReadDouble(v, read)) return false;
            using Member = std::remove_reference_t<decltype(Field(s))>;
            // A double beyond the member's range has no value of its type
            // (converting it is undefined), so it does not fit the key.
            if (!(std::fabs(read) <= static_cast<double>(std::numeric_limits<Member>::max()))) return false;
            Field(s) = static_cast<Member>(read);
            return true;
          }};
}

template <auto Field>
SettingKey Text(std::string_view key) {
  return {key, [](const ProductSettings& s, std::string& out) { AppendText(Field(s), out); },
          [](std::string_view v, ProductSettings& s) {
            Field(s) = TextValue(v);
            return true;
          }};
}

// A word per value; `Words` lists them in value order.
template <auto Field, auto Words>
SettingKey Word(std::string_view key) {
  return {key,
          [](const ProductSettings& s, std::string& out) {
            const auto value = static_cast<std::size_t>(Field(s));
            constexpr auto& words = Words();
            out += value < words.size() ? words[value] : words[words.fallback];
          },
          [](std::string_view v, ProductSettings& s) {
            constexpr auto& words = Words();
            for (std::size_t i = 0; i < words.size(); ++i) {
              if (words[i] == v) {
                Field(s) = static_cast<std::remove_reference_t<decltype(Field(s))>>(i);
                return true;
              }
            }
            return false;
          }};
}

template <std::size_t N>
struct WordList {
  std::array<std::string_view, N> words;
  std::size_t fallback;  // written for a value past the list
  [[nodiscard]] constexpr std::size_t size() const { return N; }
  constexpr std::string_view operator[](std::size_t i) const { return words[i]; }
};

constexpr WordList<3> kAngleWords{{"orthogonal", "octilinear", "any"}, 0};
constexpr WordList<7> kNetOrderWords{{"ascending-id", "descending-id", "most-terminals-first", "fewest-terminals-first",
                                      "bounding-box-rules", "shortest-first", "seeded-shuffle"},
                                     2};
constexpr WordList<2> kViaInPadWords{{"none", "filled-capped"}, 0};
constexpr WordList<3> kCurveModeWords{{"off", "prefer", "require"}, 0};
constexpr WordList<2> kCurveStrategyWords{{"fillet", "tangent"}, 0};

#define QUORVEL_FIELD(member) [](auto& s) -> auto& { return s.member; }
#define QUORVEL_WORDS(list) []() -> const auto& { return list; }

SettingKey BroadPhase() {
  return {"broad_phase", [](const ProductSettings& s, std::string& out) { AppendText(s.broad_phase, out); },
          [](std::string_view v, ProductSettings& s) {
            if (v != "off" && v != "cpu" && v != "opencl") return false;
            s.broad_phase = std::string(v);
            return true;
          }};
}

SettingKey TopologicalIterations() {
  return {"topological_iterations",
          [](const ProductSettings& s, std::string& out) { out += std::to_string(s.topological_iterations); },
          [](std::string_view v, ProductSettings& s) {
            std::uint64_t read = 0;
            if (!ReadInteger(v, read) || read < 1 || read > 64) return false;
            s.topological_iterations = read;
            return true;
          }};
}

SettingKey ClusterServer() {
  return {"cluster_server", [](const ProductSettings& s, std::string& out) { AppendText(s.cluster.server, out); },
          [](std::string_view v, ProductSettings& s) {
            std::string server = TextValue(v);
            s.cluster.server = server.empty() ? std::string("discover") : std::move(server);
            return true;
          }};
}

constexpr std::array<std::string_view, 4> kFamilyNames = {"grid", "exposed", "leaded", "chips"};

std::array<bool*, 4> FamilyFlags(routing::ViaInPadPolicy& policy) {
  return {&policy.grid_arrays, &policy.exposed_pads, &policy.leaded_and_no_lead, &policy.chips};
}

// The list form of the via-in-pad family flags.
std::string ViaInPadFamilies(const routing::ViaInPadPolicy& policy) {
  const std::array<bool, 4> on = {policy.grid_arrays, policy.exposed_pads, policy.leaded_and_no_lead, policy.chips};
  std::string text;
  for (std::size_t i = 0; i < on.size(); ++i) {
    if (!on[i]) continue;
    if (!text.empty()) text += ',';
    text += kFamilyNames[i];
  }
  return text;
}

SettingKey Families() {
  return {"via_in_pad_families",
          [](const ProductSettings& s, std::string& out) { out += ViaInPadFamilies(s.via_in_pad); },
          [](std::string_view v, ProductSettings& s) {
            std::array<bool, 4> on{};
            while (true) {
              const std::size_t comma = v.find(',');
              const std::string_view piece = Trimmed(v.substr(0, comma));
              if (!piece.empty()) {
                std::size_t i = 0;
                while (i < kFamilyNames.size() && kFamilyNames[i] != piece) ++i;
                if (i == kFamilyNames.size()) return false;
                on[i] = true;
              }
              if (comma == std::string_view::npos) break;
              v.remove_prefix(comma + 1);
            }
            const std::array<bool*, 4> flags = FamilyFlags(s.via_in_pad);
            for (std::size_t i = 0; i < flags.size(); ++i) *flags[i] = on[i];
            return true;
          }};
}

// Every key after "defaults_version", in the writer's order.
const std::vector<SettingKey>& Keys() {
  static const std::vector<SettingKey> keys = {
      Number<QUORVEL_FIELD(trace_width_mm)>("trace_width_mm"),
      Number<QUORVEL_FIELD(clearance_mm)>("clearance_mm"),
      Number<QUORVEL_FIELD(via_diameter_mm)>("via_diameter_mm"),
      Number<QUORVEL_FIELD(via_drill_mm)>("via_drill_mm"),
      Number<QUORVEL_FIELD(grid_step_mm)>("grid_step_mm"),
      Number<QUORVEL_FIELD(via_cost_mm)>("via_cost_mm"),
      Decimal<QUORVEL_FIELD(maximum_expansions)>("maximum_expansions"),
      Decimal<QUORVEL_FIELD(maximum_access_rings)>("maximum_access_rings"),
      Decimal<QUORVEL_FIELD(routing_passes)>("routing_passes"),
      Decimal<QUORVEL_FIELD(attempt_workers)>("attempt_workers"),
      Decimal<QUORVEL_FIELD(net_workers)>("net_workers"),
      Decimal<QUORVEL_FIELD(fine_grid_retries)>("fine_grid_retries"),
      Word<QUORVEL_FIELD(angle_policy), QUORVEL_WORDS(kAngleWords)>("angle_policy"),
      Word<QUORVEL_FIELD(net_order), QUORVEL_WORDS(kNetOrderWords)>("net_order"),
      YesNo<QUORVEL_FIELD(pattern_routing)>("pattern_routing"),
      YesNo<QUORVEL_FIELD(cluster.enabled)>("cluster_enabled"),
      ClusterServer(),
      Text<QUORVEL_FIELD(cluster.name)>("cluster_name"),
      Decimal<QUORVEL_FIELD(cluster.host_port)>("cluster_host_port"),
      YesNo<QUORVEL_FIELD(cluster.host_pairing)>("cluster_host_pairing"),
      YesNo<QUORVEL_FIELD(cluster.host_paired_only)>("cluster_host_paired_only"),
      YesNo<QUORVEL_FIELD(cluster.host_publish)>("cluster_host_publish"),
      YesNo<QUORVEL_FIELD(cluster.host_on_start)>("cluster_host_on_start"),
      YesNo<QUORVEL_FIELD(cluster.host_local_agents)>("cluster_host_local_agents"),
      YesNo<QUORVEL_FIELD(cluster.host_pin_agents)>("cluster_host_pin_agents"),
      Decimal<QUORVEL_FIELD(cluster.variants)>("cluster_variants"),
      Decimal<QUORVEL_FIELD(cluster.keep)>("cluster_keep"),
      Decimal<QUORVEL_FIELD(cluster.rounds)>("cluster_rounds"),
      Decimal<QUORVEL_FIELD(cluster.continuations)>("cluster_continuations"),
      Decimal<QUORVEL_FIELD(cluster.budget_minutes)>("cluster_budget_minutes"),
      YesNo<QUORVEL_FIELD(cluster.rip_up)>("cluster_rip_up"),
      Decimal<QUORVEL_FIELD(cluster.rip_up_depth)>("cluster_rip_up_depth"),
      Decimal<QUORVEL_FIELD(cluster.rip_up_branching)>("cluster_rip_up_branching"),
      Decimal<QUORVEL_FIELD(cluster.rip_up_capacity)>("cluster_rip_up_capacity"),
      YesNo<QUORVEL_FIELD(cluster.bga_escape)>("cluster_bga_escape"),
      YesNo<QUORVEL_FIELD(diagonal_search)>("diagonal_search"),
      YesNo<QUORVEL_FIELD(minimise_vias)>("minimise_vias"),
      YesNo<QUORVEL_FIELD(allow_vias_on_pads)>("allow_vias_on_pads"),
      YesNo<QUORVEL_FIELD(smd_neck_either_end)>("smd_neck_either_end"),
      YesNo<QUORVEL_FIELD(ignore_net_classes)>("ignore_net_classes"),
      YesNo<QUORVEL_FIELD(ignore_custom_rules)>("ignore_custom_rules"),
      YesNo<QUORVEL_FIELD(exact_obstacle_shapes)>("exact_obstacle_shapes"),
      YesNo<QUORVEL_FIELD(hand_over_residue)>("hand_over_residue"),
      TopologicalIterations(),
      YesNo<QUORVEL_FIELD(relax)>("relax"),
      YesNo<QUORVEL_FIELD(place_at_dead_end)>("place_at_dead_end"),
      YesNo<QUORVEL_FIELD(shove)>("shove"),
      BroadPhase(),
      YesNo<QUORVEL_FIELD(profile_runs)>("profile_runs"),
      NonNegative<QUORVEL_FIELD(hole_clearance_nm)>("hole_clearance_nm"),
      NonNegative<QUORVEL_FIELD(edge_clearance_nm)>("edge_clearance_nm"),
      NonNegative<QUORVEL_FIELD(escape_via_cost_nm)>("escape_via_cost_nm"),
      NonNegative<QUORVEL_FIELD(history_cost_nm)>("history_cost_nm"),
      YesNo<QUORVEL_FIELD(join_net_copper)>("join_net_copper"),
      YesNo<QUORVEL_FIELD(join_package_pins)>("join_package_pins"),
      YesNo<QUORVEL_FIELD(legality_cache)>("legality_cache"),
      NonNegative<QUORVEL_FIELD(fine_grid_retry_expansions)>("fine_grid_retry_expansions"),
      NonNegative<QUORVEL_FIELD(topological_crossing_cost_nm)>("topological_crossing_cost_nm"),
      YesNo<QUORVEL_FIELD(cross_surface_pads)>("cross_surface_pads"),
      YesNo<QUORVEL_FIELD(gap_capacity_per_layer)>("gap_capacity_per_layer"),
      YesNo<QUORVEL_FIELD(fewest_vias_first)>("fewest_vias_first"),
      YesNo<QUORVEL_FIELD(spread_layer_change_vias)>("spread_layer_change_vias"),
      YesNo<QUORVEL_FIELD(spread_vias_across_portals)>("spread_vias_across_portals"),
      YesNo<QUORVEL_FIELD(widen_via_hops)>("widen_via_hops"),
      YesNo<QUORVEL_FIELD(shove_moves_vias)>("shove_moves_vias"),
      YesNo<QUORVEL_FIELD(length_report)>("length_report"),
      YesNo<QUORVEL_FIELD(whole_board_validation)>("whole_board_validation"),
      YesNo<QUORVEL_FIELD(check_scoped_validation)>("check_scoped_validation"),
      YesNo<QUORVEL_FIELD(rip_up_local_runs)>("rip_up_local_runs"),
      NonNegative<QUORVEL_FIELD(rip_up_whole_net_limit)>("rip_up_whole_net_limit"),
      YesNo<QUORVEL_FIELD(rip_up_cut_runs)>("rip_up_cut_runs"),
      YesNo<QUORVEL_FIELD(rip_up_clear_terminals)>("rip_up_clear_terminals"),
      YesNo<QUORVEL_FIELD(rip_up_path_cut)>("rip_up_path_cut"),
      YesNo<QUORVEL_FIELD(rip_up_joint)>("rip_up_joint"),
      NonNegative<QUORVEL_FIELD(rip_up_blocker_rank)>("rip_up_blocker_rank"),
      NonNegative<QUORVEL_FIELD(rip_up_victim_count)>("rip_up_victim_count"),
      NonNegative<QUORVEL_FIELD(rip_up_queue_depth)>("rip_up_queue_depth"),
      NonNegative<QUORVEL_FIELD(rip_up_queue_branching)>("rip_up_queue_branching"),
      NonNegative<QUORVEL_FIELD(rip_up_queue_capacity)>("rip_up_queue_capacity"),
      NonNegative<QUORVEL_FIELD(rip_up_workers)>("rip_up_workers"),
      NonNegative<QUORVEL_FIELD(rip_up_deepening)>("rip_up_deepening"),
      YesNo<QUORVEL_FIELD(rip_up_history)>("rip_up_history"),
      YesNo<QUORVEL_FIELD(finish_tidy)>("finish_tidy"),
      YesNo<QUORVEL_FIELD(finish_merge)>("finish_merge"),
      YesNo<QUORVEL_FIELD(finish_wrap)>("finish_wrap"),
      YesNo<QUORVEL_FIELD(finish_segments)>("finish_segments"),
      NonNegative<QUORVEL_FIELD(finish_chord_error_nm)>("finish_chord_error_nm"),
      NonNegative<QUORVEL_FIELD(finish_fit_tolerance_nm)>("finish_fit_tolerance_nm"),
      NonNegative<QUORVEL_FIELD(density_cell_nm)>("density_cell_nm"),
      Text<QUORVEL_FIELD(variant_via_costs)>("variant_via_costs"),
      NonNegative<QUORVEL_FIELD(trace_max_events)>("trace_max_events"),
      NonNegative<QUORVEL_FIELD(trace_max_bytes)>("trace_max_bytes"),
      YesNo<QUORVEL_FIELD(use_board_rules)>("use_board_rules"),
      Text<QUORVEL_FIELD(rule_scripts)>("rule_scripts"),
      YesNo<QUORVEL_FIELD(fanout_poured)>("fanout_poured"),
      YesNo<QUORVEL_FIELD(fanout_bga)>("fanout_bga"),
      YesNo<QUORVEL_FIELD(escape_bga)>("escape_bga"),
      YesNo<QUORVEL_FIELD(bga_dogbone)>("bga_dogbone"),
      YesNo<QUORVEL_FIELD(fanout_fine_pitch)>("fanout_fine_pitch"),
      Word<QUORVEL_FIELD(via_in_pad.mode), QUORVEL_WORDS(kViaInPadWords)>("via_in_pad"),
      Families(),
      NonNegative<QUORVEL_FIELD(via_in_pad.fill_drill_min)>("via_fill_drill_min_nm"),
      NonNegative<QUORVEL_FIELD(via_in_pad.fill_drill_max)>("via_fill_drill_max_nm"),
      YesNo<QUORVEL_FIELD(rip_up)>("rip_up"),
      YesNo<QUORVEL_FIELD(final_45_pass)>("final_45_pass"),
      Text<QUORVEL_FIELD(fabrication_preset)>("fabrication_preset"),
      Decimal<QUORVEL_FIELD(prim_dijkstra_gamma)>("prim_dijkstra_gamma"),
      Decimal<QUORVEL_FIELD(seed)>("seed"),
      Word<QUORVEL_FIELD(curves.mode), QUORVEL_WORDS(kCurveModeWords)>("curve_mode"),
      Word<QUORVEL_FIELD(curves.strategy), QUORVEL_WORDS(kCurveStrategyWords)>("curve_strategy"),
      Decimal<QUORVEL_FIELD(curves.target_radius)>("curve_target_radius_nm"),
      Decimal<QUORVEL_FIELD(curves.minimum_radius)>("curve_minimum_radius_nm"),
      Text<QUORVEL_FIELD(finish_style)>("finish_style"),
      YesNo<QUORVEL_FIELD(finish_taut)>("finish_taut"),
      YesNo<QUORVEL_FIELD(finish_features)>("finish_features"),
      YesNo<QUORVEL_FIELD(reserve_last_exits)>("reserve_last_exits"),
      Number<QUORVEL_FIELD(view.inspector_width)>("view_inspector_width"),
      Text<QUORVEL_FIELD(view.layer)>("view_layer"),
      YesNo<QUORVEL_FIELD(view.show_airwires)>("view_show_airwires"),
      YesNo<QUORVEL_FIELD(view.show_keepouts)>("view_show_keepouts"),
      YesNo<QUORVEL_FIELD(view.show_density)>("view_show_density"),
      YesNo<QUORVEL_FIELD(view.show_routed)>("view_show_routed"),
      YesNo<QUORVEL_FIELD(view.trace_log)>("view_trace_log"),
      Decimal<QUORVEL_FIELD(view.trace_level)>("view_trace_level"),
      YesNo<QUORVEL_FIELD(view.keep_trying)>("view_keep_trying"),
      Decimal<QUORVEL_FIELD(view.agent_filter)>("view_agent_filter"),
      Decimal<QUORVEL_FIELD(view.window_x)>("view_window_x"),
      Decimal<QUORVEL_FIELD(view.window_y)>("view_window_y"),
      Decimal<QUORVEL_FIELD(view.window_width)>("view_window_width"),
      Decimal<QUORVEL_FIELD(view.window_height)>("view_window_height"),
      YesNo<QUORVEL_FIELD(view.window_maximised)>("view_window_maximised"),
      Text<QUORVEL_FIELD(view.open_folder)>("view_open_folder"),
      Decimal<QUORVEL_FIELD(view.rules_zone)>("view_rules_zone"),
      Text<QUORVEL_FIELD(view.rules_source)>("view_rules_source"),
  };
  return keys;
}

#undef QUORVEL_FIELD
#undef QUORVEL_WORDS

// By key: a text of many lines (a configuration's routing section holds
// whatever keys its file has) is read in time linear in its lines.
const SettingKey* FindKey(std::string_view key) {
  static const std::unordered_map<std::string_view, const SettingKey*> by_key = [] {
    std::unordered_map<std::string_view, const SettingKey*> keys;
    for (const SettingKey& entry : Keys()) keys.emplace(entry.key, &entry);
    return keys;
  }();
  const auto found = by_key.find(key);
  return found == by_key.end() ? nullptr : found->second;
}

bool IsPathValued(std::string_view key) {
  for (const std::string_view path_key : PathValuedSettingsKeys()) {
    if (path_key == key) return true;
  }
  return false;
}

// The built-in defaults of texts of version 2 or lower.
constexpr std::string_view kPreviousDefaults =
    "trace_width_mm = 0.25\n"
    "clearance_mm = 0.25\n"
    "via_diameter_mm = 0.8\n"
    "via_drill_mm = 0.4\n"
    "grid_step_mm = 0.5\n"
    "via_cost_mm = 10\n"
    "maximum_expansions = 250000\n"
    "maximum_access_rings = 4\n"
    "routing_passes = 1\n"
    "attempt_workers = 0\n"
    "net_workers = 0\n"
    "fine_grid_retries = 2\n"
    "angle_policy = orthogonal\n"
    "net_order = most-terminals-first\n"
    "pattern_routing = no\n"
    "diagonal_search = yes\n"
    "minimise_vias = yes\n"
    "allow_vias_on_pads = no\n"
    "smd_neck_either_end = yes\n"
    "exact_obstacle_shapes = yes\n"
    "reserve_last_exits = yes\n"
    "final_45_pass = yes\n"
    "prim_dijkstra_gamma = 0\n"
    "seed = 0\n"
    "hand_over_residue = no\n"
    "curve_mode = off\n"
    "curve_strategy = fillet\n"
    "curve_target_radius_nm = 500000\n"
    "curve_minimum_radius_nm = 100000\n"
    "finish_style = clothoid,fillet\n"
    "finish_taut = yes\n"
    "finish_features = yes\n";

// Splits at line feeds; a last line without one counts, an empty text has none.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct ReadState {
  std::int32_t version = 1;
  std::vector<std::pair<std::string, std::string>> pairs;
  bool minimise_vias_said_no = false;
};

void ReadLines(std::istream& in, ProductSettings& settings, SettingsLoadReport& report, TextOrigin origin,
               ReadState& state) {
  for (std::string raw; std::getline(in, raw);) {
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      report.unreadable_lines.emplace_back(line);
      continue;
    }
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    if (origin == TextOrigin::Remote && IsPathValued(key)) continue;
    state.pairs.emplace_back(key, value);
    bool readable = true;
    if (key == "defaults_version") {
      readable = ReadInteger(value, state.version);
    } else if (const SettingKey* entry = FindKey(key)) {
      readable = entry->read(value, settings);
    }
    if (!readable) report.unreadable_lines.emplace_back(line);
    if (key == "minimise_vias") state.minimise_vias_said_no = readable && !settings.minimise_vias;
  }
}

// A text written for older built-in defaults: a line that merely repeats an
// old default gives way to the current one; every other line keeps its effect.
void Migrate(const ProductSettings& base, const ReadState& state, TextOrigin origin, ProductSettings& settings) {
  std::string text = "defaults_version = " + std::to_string(ProductSettingsDefaultsVersion()) + "\n";
  for (const auto& [key, value] : state.pairs) {
    if (key == "defaults_version") continue;
    const std::optional<std::string> previous = SettingValueIn(kPreviousDefaults, key);
    if (!previous || !SameSettingValue(*previous, value)) text += key + " = " + value + "\n";
  }
  ProductSettings migrated = base;
  SettingsLoadReport dropped;
  std::istringstream in(text);
  ReadState again;
  ReadLines(in, migrated, dropped, origin, again);
  migrated.cluster = std::move(settings.cluster);
  migrated.view = std::move(settings.view);
  settings = std::move(migrated);
  // Texts of version 1 could not turn via minimisation off.
  if (state.version != 2 && state.minimise_vias_said_no) settings.minimise_vias = true;
}

}  // namespace

const std::vector<std::string_view>& PathValuedSettingsKeys() {
  static const std::vector<std::string_view> keys = {"rule_scripts", "view_open_folder"};
  return keys;
}

std::string ProductSettingsText(const ProductSettings& settings) {
  std::string text =
      "# Routing settings for the KiCad autorouter.\n"
      "# Written by the application. Safe to edit or delete: anything\n"
      "# missing or unreadable falls back to the built-in default.\n"
      "\n"
      "defaults_version = " +
      std::to_string(ProductSettingsDefaultsVersion()) + "\n";
  for (const SettingKey& entry : Keys()) {
    text += entry.key;
    text += " = ";
    entry.write(settings, text);
    text += '\n';
  }
  return text;
}

void ReadSettingsLines(std::istream& in, ProductSettings& settings, SettingsLoadReport& report, TextOrigin origin) {
  const ProductSettings base = settings;
  ReadState state;
  ReadLines(in, settings, report, origin, state);
  if (state.version <= 2) Migrate(base, state, origin, settings);
}

SettingsLoadReport ReadProductSettingsText(const std::string& text, ProductSettings& settings, TextOrigin origin) {
  SettingsLoadReport report;
  std::istringstream in(text);
  ReadSettingsLines(in, settings, report, origin);
  return report;
}

std::string WithoutDefaults(const std::string& text, std::string_view defaults) {
  if (defaults.empty()) return text;
  // The value of each key as SettingValueIn finds it, gathered in one pass:
  // the defaults may be a configuration's routing section of any length.
  std::unordered_map<std::string_view, std::string_view> standing_values;
  for (const std::string_view line : Lines(defaults)) {
    const std::size_t equals = line.find('=');
    if (line.empty() || equals == std::string_view::npos) continue;
    standing_values.emplace(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
  }
  std::string kept;
  for (const std::string_view line : Lines(text)) {
    const std::size_t equals = line.find('=');
    bool keep = line.empty() || line.front() == '#' || equals == std::string_view::npos;
    if (!keep) {
      const std::string_view key = Trimmed(line.substr(0, equals));
      const auto standing = standing_values.find(key);
      keep = key == "defaults_version" || standing == standing_values.end() ||
             !SameSettingValue(standing->second, Trimmed(line.substr(equals + 1)));
    }
    if (keep) {
      kept += line;
      kept += '\n';
    }
  }
  return kept;
}

bool SameSettingValue(std::string_view a, std::string_view b) {
  if (a == b) return true;
  bool first = false;
  bool second = false;
  if (ReadBool(a, first) && ReadBool(b, second)) return first == second;
  double x = 0;
  double y = 0;
  return ReadDouble(a, x) && ReadDouble(b, y) && x == y;
}

std::vector<std::pair<std::string, std::string>> SettingsPairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string_view line : Lines(text)) {
    const std::size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    pairs.emplace_back(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
  }
  return pairs;
}

std::optional<std::string> SettingValueIn(std::string_view text, std::string_view key) {
  for (const std::string_view line : Lines(text)) {
    const std::size_t equals = line.find('=');
    if (line.empty() || equals == std::string_view::npos) continue;
    if (Trimmed(line.substr(0, equals)) == key) return std::string(Trimmed(line.substr(equals + 1)));
  }
  return std::nullopt;
}

}  // namespace router::app
