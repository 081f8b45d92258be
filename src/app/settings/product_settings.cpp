/*
 * Turns a ProductSettings record into "key = value" text and back, through one ordered key table
 * merged from the routing rows and the keys listed here. Writing walks that table in order;
 * reading goes line by line, finds each key through a hash index over the same table and stores
 * the value straight into the caller's record. When the text's version is 2 or lower, or not
 * stated, the lines are replayed over the record as it stood before the read, leaving out those
 * that repeat an older default. The remaining functions work on text alone. The tables are
 * function-local statics that point into one another, so none may change once built.
 */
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

#include "app/settings/routing_settings.h"
#include "app/settings/setting_values.h"
#include "core/aggregate_fields.h"

namespace router::app {
namespace {

// --- The key table --------------------------------------------------------------

using Writer = void (*)(const ProductSettings&, std::string&);
using Reader = bool (*)(std::string_view, ProductSettings&);

// The writer appends the value alone, without key or line end. The reader returns false when the
// text does not fit, which puts the line into the load report. Both are plain function pointers,
// so their lambdas can capture nothing; that is why the templates below take the member as a
// template argument.
struct SettingKey {
  std::string_view key;
  Writer write;
  Reader read;
};

// `Field` is a generic lambda that returns the member of a record it is given.
template <auto Field>
SettingKey YesNo(std::string_view key) {
  return {key, [](const ProductSettings& s, std::string& out) { out += Field(s) ? "yes" : "no"; },
          [](std::string_view v, ProductSettings& s) { return ReadSettingBool(v, Field(s)); }};
}

template <auto Field>
SettingKey Decimal(std::string_view key) {
  return {key, [](const ProductSettings& s, std::string& out) { out += std::to_string(Field(s)); },
          [](std::string_view v, ProductSettings& s) { return ReadSettingInteger(v, Field(s)); }};
}

template <auto Field>
SettingKey NonNegative(std::string_view key) {
  return {key, [](const ProductSettings& s, std::string& out) { out += std::to_string(Field(s)); },
          [](std::string_view v, ProductSettings& s) {
            // Read into a local first, so a refused value leaves the member as it was: "-5"
            // parses, fails the sign check and changes nothing.
            std::int64_t read = 0;
            if (!ReadSettingInteger(v, read) || read < 0) return false;
            Field(s) = read;
            return true;
          }};
}

template <auto Field>
SettingKey Number(std::string_view key) {
  return {key, [](const ProductSettings& s, std::string& out) { out += SettingNumberText(static_cast<double>(Field(s))); },
          [](std::string_view v, ProductSettings& s) {
            // The local keeps the member untouched until the range check has passed. For a float
            // member, 1e39 is refused because the largest float is about 3.4e38. The check is
            // written as a negated <= so that NaN, for which the comparison is false, is refused
            // as well.
            double read = 0;
            if (!ReadSettingDouble(v, read)) return false;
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
  return {key, [](const ProductSettings& s, std::string& out) { AppendSettingText(Field(s), out); },
          [](std::string_view v, ProductSettings& s) {
            // Any text is accepted, so a line with such a key is never reported as unreadable.
            Field(s) = SettingTextValue(v);
            return true;
          }};
}

// `auto&` takes on the constness of the record, so one lambda serves the writer's const record and
// the reader's mutable one. The argument is pasted after `s.`, which is why a nested member such
// as cluster.name works.
#define QUORVEL_FIELD(member) [](auto& s) -> auto& { return s.member; }

SettingKey BroadPhase() {
  return {"broad_phase", [](const ProductSettings& s, std::string& out) { AppendSettingText(s.broad_phase, out); },
          [](std::string_view v, ProductSettings& s) {
            // Only these exact spellings count: "CPU" is refused, the field keeps its value and
            // the line is reported.
            if (v != "off" && v != "cpu" && v != "opencl") return false;
            s.broad_phase = std::string(v);
            return true;
          }};
}

SettingKey ClusterServer() {
  return {"cluster_server", [](const ProductSettings& s, std::string& out) { AppendSettingText(s.cluster.server, out); },
          [](std::string_view v, ProductSettings& s) {
            std::string server = SettingTextValue(v);
            // An empty value is stored as "discover", so reading this key never leaves the server
            // name empty.
            s.cluster.server = server.empty() ? std::string("discover") : std::move(server);
            return true;
          }};
}

// Index i means the same family here, in FamilyFlags and in the array inside ViaInPadFamilies.
// Reorder or extend all three together, or names will switch the wrong flags.
constexpr std::array<std::string_view, 4> kFamilyNames = {"grid", "exposed", "leaded", "chips"};

// The pointers lead into `policy` itself, so they are good only while that record lives.
std::array<bool*, 4> FamilyFlags(routing::ViaInPadPolicy& policy) {
  return {&policy.grid_arrays, &policy.exposed_pads, &policy.leaded_and_no_lead, &policy.chips};
}

// The list form of the via-in-pad family flags.
std::string ViaInPadFamilies(const routing::ViaInPadPolicy& policy) {
  // Grid arrays and chips on gives "grid,chips"; no family on gives an empty text, which Families
  // reads back as all off.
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
            // Flags are gathered here and copied to the policy only after the whole list has been
            // understood. In "grid, chips" the first comma is at 4, so "grid" sets on[0]; the rest
            // has no further comma, is trimmed to "chips", sets on[3] and ends the loop. Empty
            // pieces are skipped, so "grid,,chips" means the same.
            std::array<bool, 4> on{};
            while (true) {
              const std::size_t comma = v.find(',');
              const std::string_view piece = TrimmedSetting(v.substr(0, comma));
              if (!piece.empty()) {
                std::size_t i = 0;
                while (i < kFamilyNames.size() && kFamilyNames[i] != piece) ++i;
                // One unknown word refuses the whole line, and the policy keeps all its flags.
                if (i == kFamilyNames.size()) return false;
                on[i] = true;
              }
              if (comma == std::string_view::npos) break;
              v.remove_prefix(comma + 1);
            }
            // The list replaces the flags instead of adding to them: a family it does not name is
            // switched off.
            const std::array<bool*, 4> flags = FamilyFlags(s.via_in_pad);
            for (std::size_t i = 0; i < flags.size(); ++i) *flags[i] = on[i];
            return true;
          }};
}

// The keys of the settings text that are no row of the routing table, in the
// order they are written: they fill, in turn, the lines no row takes. Every
// member of the cluster's and the window's settings has its key here.
static_assert(AggregateFieldCount<ClusterSettings>() == 20, "every cluster setting has its key below");
// Only the number of members is compared, so a new member stops the build here. Raise the number
// together with adding the member's row to the list below.
static_assert(AggregateFieldCount<ViewSettings>() == 18, "every view setting has its key below");
// The order of this list is part of the written text: Keys() deals these entries out in turn to
// the free lines, so moving one moves its line. TextKey keeps pointers to the elements, so the
// vector must stay as first built.
const std::vector<SettingKey>& OtherKeys() {
  static const std::vector<SettingKey> keys = {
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
      YesNo<QUORVEL_FIELD(ignore_net_classes)>("ignore_net_classes"),
      YesNo<QUORVEL_FIELD(ignore_custom_rules)>("ignore_custom_rules"),
      BroadPhase(),
      YesNo<QUORVEL_FIELD(profile_runs)>("profile_runs"),
      Text<QUORVEL_FIELD(variant_via_costs)>("variant_via_costs"),
      NonNegative<QUORVEL_FIELD(trace_max_events)>("trace_max_events"),
      NonNegative<QUORVEL_FIELD(trace_max_bytes)>("trace_max_bytes"),
      Text<QUORVEL_FIELD(rule_scripts)>("rule_scripts"),
      Families(),
      NonNegative<QUORVEL_FIELD(via_in_pad.fill_drill_min)>("via_fill_drill_min_nm"),
      NonNegative<QUORVEL_FIELD(via_in_pad.fill_drill_max)>("via_fill_drill_max_nm"),
      Text<QUORVEL_FIELD(fabrication_preset)>("fabrication_preset"),
      Text<QUORVEL_FIELD(finish_style)>("finish_style"),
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

// One key of the settings text: a row of the routing table or one of the
// others.
struct TextKey {
  // Exactly one of `row` and `other` is set. Write and Read test `row` alone and otherwise
  // dereference `other` unchecked, so an entry with neither would crash.
  std::string_view key;
  const RoutingSetting* row = nullptr;
  const SettingKey* other = nullptr;

  void Write(const ProductSettings& settings, std::string& out) const {
    if (row != nullptr) {
      row->write(*row, settings, out);
    } else {
      other->write(settings, out);
    }
  }
  [[nodiscard]] bool Read(std::string_view value, ProductSettings& settings) const {
    return row != nullptr ? row->read(*row, value, settings) : other->read(value, settings);
  }
};

// Every key after "defaults_version", in the writer's order: each row on its
// line, the other keys in turn on the lines between. A row whose line is
// taken or past the end still has a place, after the rest (the table's tests
// refuse it).
const std::vector<TextKey>& Keys() {
  static const std::vector<TextKey> keys = [] {
    // Rows without a key have no line in the text and are passed over. The pointers gathered here
    // are used for the rest of the run, so the routing table must last as long.
    std::vector<const RoutingSetting*> rows;
    for (const RoutingSetting& row : RoutingSettings()) {
      if (!row.key.empty()) rows.push_back(&row);
    }
    const std::size_t count = rows.size() + OtherKeys().size();
    std::vector<const RoutingSetting*> at_line(count + 1, nullptr);
    std::vector<const RoutingSetting*> misplaced;
    for (const RoutingSetting* row : rows) {
      // The first row to claim a line keeps it; a later one with the same number goes to the
      // misplaced list, so no key is lost.
      if (row->line >= 1 && row->line <= count && at_line[row->line] == nullptr) {
        at_line[row->line] = row;
      } else {
        misplaced.push_back(row);
      }
    }
    std::vector<TextKey> ordered;
    std::size_t next_other = 0;
    for (std::size_t line = 1; line <= count; ++line) {
      if (const RoutingSetting* row = at_line[line]) {
        ordered.push_back({row->key, row, nullptr});
      } else if (next_other < OtherKeys().size()) {
        // A reference and not a copy, because the address of the list's own element is stored in
        // the next line.
        const SettingKey& other = OtherKeys()[next_other++];
        ordered.push_back({other.key, nullptr, &other});
      }
    }
    for (const RoutingSetting* row : misplaced) ordered.push_back({row->key, row, nullptr});
    return ordered;
  }();
  return keys;
}

#undef QUORVEL_FIELD
#undef QUORVEL_WORDS

// By key: a text of many lines (a configuration's routing section holds
// whatever keys its file has) is read in time linear in its lines.
const TextKey* FindKey(std::string_view key) {
  // The mapped pointers lead into the static vector of Keys(), which does not change after it is
  // built. emplace keeps the first entry should a key occur twice.
  static const std::unordered_map<std::string_view, const TextKey*> by_key = [] {
    std::unordered_map<std::string_view, const TextKey*> keys;
    for (const TextKey& entry : Keys()) keys.emplace(entry.key, &entry);
    return keys;
  }();
  const auto found = by_key.find(key);
  // Null means an unknown key, which ReadLines passes over without reporting it.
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
  // The pieces are views into `text`, so the caller must keep it alive. "a\n\nb" gives "a", "" and
  // "b", while "a\n" gives only "a". A carriage return before the line feed stays in its piece.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// What Migrate needs to replay a text. `version` starts at 1, so a text that states none counts as
// the oldest. `pairs` holds the lines in their order, with repeated, unknown and unreadable ones
// included.
struct ReadState {
  std::int32_t version = 1;
  std::vector<std::pair<std::string, std::string>> pairs;
  bool minimise_vias_said_no = false;
};

void ReadLines(std::istream& in, ProductSettings& settings, SettingsLoadReport& report, TextOrigin origin,
               ReadState& state) {
  for (std::string raw; std::getline(in, raw);) {
    const std::string_view line = TrimmedSetting(raw);
    if (line.empty() || line.front() == '#') continue;
    // The first equals sign divides the line, so a value may contain more of them: "rule_scripts =
    // a=b" has the value "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      report.unreadable_lines.emplace_back(line);
      continue;
    }
    const std::string_view key = TrimmedSetting(line.substr(0, equals));
    const std::string_view value = TrimmedSetting(line.substr(equals + 1));
    // Dropped before it is recorded in `pairs`, so Migrate cannot bring the value back. The line
    // is not reported either.
    if (origin == TextOrigin::Remote && IsPathValued(key)) continue;
    // Copied into strings, because the views point into `raw`, which the next getline overwrites.
    state.pairs.emplace_back(key, value);
    bool readable = true;
    // The version line has no entry in the key table, so it is handled apart from the others.
    if (key == "defaults_version") {
      readable = ReadSettingInteger(value, state.version);
    } else if (const TextKey* entry = FindKey(key)) {
      // A later line with the same key overwrites the earlier one, so in the record the last
      // readable line wins.
      readable = entry->Read(value, settings);
    }
    if (!readable) report.unreadable_lines.emplace_back(line);
    // Judged from the record after the reader has run, so it holds for whatever spelling the
    // reader takes as off. The last such line decides, and an unreadable one clears the flag.
    if (key == "minimise_vias") state.minimise_vias_said_no = readable && !settings.minimise_vias;
  }
}

// A text written for older built-in defaults: a line that merely repeats an
// old default gives way to the current one; every other line keeps its effect.
void Migrate(const ProductSettings& base, const ReadState& state, TextOrigin origin, ProductSettings& settings) {
  // The kept lines are put together as a text and go through ReadLines again. That function never
  // migrates, so the replay cannot recurse.
  std::string text = "defaults_version = " + std::to_string(ProductSettingsDefaultsVersion()) + "\n";
  for (const auto& [key, value] : state.pairs) {
    if (key == "defaults_version") continue;
    // Values are compared by meaning: "via_cost_mm = 10.0" repeats the old 10 and is left out, so
    // the base value stands, while "via_cost_mm = 12" is kept. A key the old defaults do not list
    // is kept too.
    const std::optional<std::string> previous = SettingValueIn(kPreviousDefaults, key);
    if (!previous || !SameSettingValue(*previous, value)) text += key + " = " + value + "\n";
  }
  // Starts from the record before the first read, because `settings` already holds the old
  // defaults that the text repeated.
  ProductSettings migrated = base;
  // Receives the replay's complaints and is thrown away; the first read has already put the same
  // lines into the caller's report.
  SettingsLoadReport dropped;
  std::istringstream in(text);
  ReadState again;
  ReadLines(in, migrated, dropped, origin, again);
  // Cluster and view settings come whole from the first read. None of their keys is among the old
  // defaults, so none has to give way. Both must be moved out before `settings` is overwritten
  // below.
  migrated.cluster = std::move(settings.cluster);
  migrated.view = std::move(settings.view);
  settings = std::move(migrated);
  // Texts of version 1 could not turn via minimisation off.
  if (state.version != 2 && state.minimise_vias_said_no) settings.minimise_vias = true;
}

}  // namespace

// ReadLines drops these keys from a remote text. A new setting that holds a path has to be added
// here for the same to apply to it.
const std::vector<std::string_view>& PathValuedSettingsKeys() {
  static const std::vector<std::string_view> keys = {"rule_scripts", "view_open_folder"};
  return keys;
}

// The version line is written by hand because the key table leaves it out. It states the current
// version, whatever text the settings were once read from.
std::string ProductSettingsText(const ProductSettings& settings) {
  std::string text =
      "# Routing settings for the KiCad autorouter.\n"
      "# Written by the application. Safe to edit or delete: anything\n"
      "# missing or unreadable falls back to the built-in default.\n"
      "\n"
      "defaults_version = " +
      std::to_string(ProductSettingsDefaultsVersion()) + "\n";
  for (const TextKey& entry : Keys()) {
    text += entry.key;
    text += " = ";
    entry.Write(settings, text);
    text += '\n';
  }
  return text;
}

void ReadSettingsLines(std::istream& in, ProductSettings& settings, SettingsLoadReport& report, TextOrigin origin) {
  // Must be copied before ReadLines changes the record, since Migrate builds its result on these
  // values.
  const ProductSettings base = settings;
  ReadState state;
  ReadLines(in, settings, report, origin, state);
  // A text without a version line arrives here as version 1 and is migrated like any old one.
  if (state.version <= 2) Migrate(base, state, origin, settings);
}

// A bad line does not end the read: it goes into the returned report and the lines after it still
// take effect.
SettingsLoadReport ReadProductSettingsText(const std::string& text, ProductSettings& settings, TextOrigin origin) {
  SettingsLoadReport report;
  std::istringstream in(text);
  ReadSettingsLines(in, settings, report, origin);
  return report;
}

std::string WithoutDefaults(const std::string& text, std::string_view defaults) {
  // Returns the text byte for byte. The path below ends each kept line with a line feed, so it
  // adds one to a last line that had none.
  if (defaults.empty()) return text;
  // The value of each key as SettingValueIn finds it, gathered in one pass:
  // the defaults may be a configuration's routing section of any length.
  std::unordered_map<std::string_view, std::string_view> standing_values;
  for (const std::string_view line : Lines(defaults)) {
    const std::size_t equals = line.find('=');
    if (line.empty() || equals == std::string_view::npos) continue;
    // emplace keeps the first value of a repeated key, which matches SettingValueIn. A
    // commented-out default ends up under a key starting with '#', which is never looked up
    // because comment lines of `text` are kept beforehand.
    standing_values.emplace(TrimmedSetting(line.substr(0, equals)), TrimmedSetting(line.substr(equals + 1)));
  }
  std::string kept;
  for (const std::string_view line : Lines(text)) {
    const std::size_t equals = line.find('=');
    bool keep = line.empty() || line.front() == '#' || equals == std::string_view::npos;
    if (!keep) {
      const std::string_view key = TrimmedSetting(line.substr(0, equals));
      const auto standing = standing_values.find(key);
      // The version line stays even when the defaults hold the same one; without it the result
      // would be read as version 1 and migrated. Other lines go only when the value means the
      // same, as "0.80" does against a default of "0.8".
      keep = key == "defaults_version" || standing == standing_values.end() ||
             !SameSettingValue(standing->second, TrimmedSetting(line.substr(equals + 1)));
    }
    if (keep) {
      kept += line;
      kept += '\n';
    }
  }
  return kept;
}

// Tries equal text, then two switches, then two numbers. If both read as switches that answer is
// final. Numbers are compared exactly, without tolerance, and anything else must match as text:
// "grid,chips" and "chips,grid" differ here although they set the same flags.
bool SameSettingValue(std::string_view a, std::string_view b) {
  if (a == b) return true;
  bool first = false;
  bool second = false;
  if (ReadSettingBool(a, first) && ReadSettingBool(b, second)) return first == second;
  double x = 0;
  double y = 0;
  return ReadSettingDouble(a, x) && ReadSettingDouble(b, y) && x == y;
}

// The pairs are copies and outlive `text`. Repeated keys stay in the order of their lines, so the
// caller chooses which one counts; RoutingChanges takes the first.
std::vector<std::pair<std::string, std::string>> SettingsPairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string_view line : Lines(text)) {
    const std::size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    pairs.emplace_back(TrimmedSetting(line.substr(0, equals)), TrimmedSetting(line.substr(equals + 1)));
  }
  return pairs;
}

// The first matching line wins, whereas reading a text into a record lets the last one win. A key
// with nothing after the equals sign gives an empty string, which is distinct from nullopt for an
// absent key.
std::optional<std::string> SettingValueIn(std::string_view text, std::string_view key) {
  for (const std::string_view line : Lines(text)) {
    const std::size_t equals = line.find('=');
    if (line.empty() || equals == std::string_view::npos) continue;
    if (TrimmedSetting(line.substr(0, equals)) == key) return std::string(TrimmedSetting(line.substr(equals + 1)));
  }
  return std::nullopt;
}

}  // namespace router::app
