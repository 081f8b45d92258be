#include "gui/blocked_run.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/runs/route_board_reports.h"
#include "app/settings/routing_settings.h"

namespace router::gui {

namespace {

constexpr std::string_view kBlocked = "blocked: ";
constexpr std::string_view kConfigInvalid = "ROUTING_CONFIG_INVALID: ";

// A value of the refusal of an invalid configuration: the words that name
// it there, the settings row that gives it, and the name under which the
// board's project takes it in place of the setting (none when no board
// states it).
struct Quantity {
  std::string_view words;
  std::string_view key;
  std::string_view taken_as;
};
constexpr std::array<Quantity, 7> kQuantities = {{
    {"track width", "trace_width_mm", "trace_width"},
    {"clearance", "clearance_mm", "clearance"},
    {"via diameter", "via_diameter_mm", "via_diameter"},
    {"via drill", "via_drill_mm", "via_drill"},
    {"grid step", "grid_step_mm", ""},
    {"via cost", "via_cost_mm", ""},
    {"expansion budget", "maximum_expansions", ""},
}};

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : " and ") + parts[i];
  return text;
}

// The quantities a refusal's detail names: the one it begins with, and the
// drill that a via smaller than its drill is compared with.
std::vector<const Quantity*> NamedQuantities(std::string_view detail) {
  std::vector<const Quantity*> named;
  for (const Quantity& quantity : kQuantities) {
    const bool first = detail.substr(0, quantity.words.size() + 1) == std::string(quantity.words) + " ";
    const bool compared = quantity.key == "via_drill_mm" && detail.find("its drill of") != std::string_view::npos;
    if (first || compared) named.push_back(&quantity);
  }
  return named;
}

// Where each value of an invalid configuration comes from, appended to its
// line: the board's own file, or the setting the user can mend.
std::string WhereFrom(const app::ProductState& state, std::string_view detail) {
  const app::BoardRulesOrigin& rules = state.BoardRules();
  const bool design = state.Source() == app::BoardSource::Dsn;
  std::vector<std::string> settings;
  std::vector<std::string> board;
  for (const Quantity* quantity : NamedQuantities(detail)) {
    const bool from_design = design && quantity->taken_as != "via_drill" && !quantity->taken_as.empty();
    const bool from_project = !quantity->taken_as.empty() &&
                              std::find(rules.taken_settings.begin(), rules.taken_settings.end(),
                                        quantity->taken_as) != rules.taken_settings.end();
    if (from_design || from_project) {
      const std::filesystem::path file = from_design ? state.Path() : rules.project_path;
      board.push_back("the " + std::string(quantity->words) + " of " + file.filename().string());
      continue;
    }
    const app::RoutingSetting* row = app::RoutingSettingByKey(quantity->key);
    if (row == nullptr) continue;
    settings.push_back(std::string(row->panel.label) + " (" + std::string(quantity->key) + ")");
  }
  std::vector<std::string> parts;
  if (!settings.empty()) {
    parts.push_back((settings.size() == 1 ? "the setting " : "the settings ") + Joined(settings) +
                    " of the Routing tab");
  }
  parts.insert(parts.end(), board.begin(), board.end());
  if (parts.empty()) return {};
  return (settings.size() + board.size() == 1 ? "; it is " : "; they are ") + Joined(parts);
}

}  // namespace

std::vector<std::string> BlockedRunLines(const app::ProductState& state, const app::ProductRun& run) {
  std::vector<std::string> lines;
  if (run.blocking_codes.empty() || !state.HasBoard()) return run.blocking_codes;
  for (std::string line : app::BlockedLines(state.BoardData(), run.config, run.blocking_codes)) {
    if (line.rfind(kBlocked, 0) == 0) line.erase(0, kBlocked.size());
    if (line.rfind(kConfigInvalid, 0) == 0) line += WhereFrom(state, std::string_view(line).substr(kConfigInvalid.size()));
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace router::gui
