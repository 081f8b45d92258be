// The open board's rule scripts, the window's own script written beside the
// board, and the built-in settings put in place of the user's.

#include <map>
#include <random>
#include <sstream>
#include <utility>

#include "app/settings/app_config.h"
#include "app/product/product_state.h"
#include "app/product/product_state_parts.h"
#include "core/aggregate_fields.h"
#include "core/platform.h"
#include "rules/rule_lua_text.h"
#include "rules/rule_scripts.h"

namespace router::app {

namespace {

std::filesystem::path BoardScriptPath(const std::filesystem::path& board_path) {
  std::filesystem::path script = board_path;
  script.replace_extension(".rules.lua");
  return script;
}

// The script's text, or an empty text when it cannot be read. Only a
// regular file is opened: a pipe in the script's place would hold the
// window until something wrote to it.
std::string ScriptText(const std::filesystem::path& script) {
  platform::ReadResult read = platform::ReadRegularFileUpTo(script, rules::kMaxRuleScriptBytes);
  return read.Read() ? std::move(read.bytes) : std::string();
}

// A temporary of this writer alone beside the script: two windows saving
// the same board never write into one file.
std::filesystem::path SavingTemporary(const std::filesystem::path& script) {
  std::random_device random;
  std::ostringstream unique;
  unique << std::hex << random() << random();
  std::filesystem::path temporary = script;
  temporary += "." + unique.str() + ".saving";
  return temporary;
}

// Key to value text of a settings text, the first value of a key kept.
std::map<std::string, std::string> SettingsMap(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 3 || line.front() == '#') continue;
    const std::size_t separator = line.find(" = ");
    if (separator == std::string::npos) continue;
    values.emplace(line.substr(0, separator), line.substr(separator + 3));
  }
  return values;
}

}  // namespace

void ProductState::LoadBoardRuleScript() {
  settings.declarations.reset();
  rule_script_error.clear();
  rule_script_path.clear();
  rule_script_is_the_windows = false;
  if (!board || source != BoardSource::Kicad || path.empty()) return;

  std::vector<std::filesystem::path> scripts;
  const std::filesystem::path script = BoardScriptPath(path);
  if (settings.use_board_rules && platform::EntryExists(script)) {
    rule_script_path = script;
    rule_script_is_the_windows = rules::WrittenByTheWindow(ScriptText(script));
    scripts.push_back(script);
  }
  std::size_t start = 0;
  while (start <= settings.rule_scripts.size()) {
    const std::size_t end = std::min(settings.rule_scripts.find(';', start), settings.rule_scripts.size());
    if (end > start) scripts.emplace_back(settings.rule_scripts.substr(start, end - start));
    start = end + 1;
  }
  if (scripts.empty()) return;

  std::string load_error;
  std::shared_ptr<rules::DeclarationSet> loaded =
      rules::LoadRuleScripts(scripts, settings.seed, load_error, product::ScriptLimits());
  if (!loaded) {
    rule_script_error = load_error.empty() ? std::string("the script does not load") : load_error;
    return;
  }
  if (board_rules.project && !settings.ignore_net_classes) {
    for (const Net& net : board->nets) {
      if (net.number > 0) loaded->net_classes[net.name] = kicad::ResolveNetClass(*board_rules.project, net.name);
    }
  }
  settings.declarations = std::move(loaded);
}

bool ProductState::SaveWindowRuleScript(const std::vector<rules::Declaration>& declarations, std::string& status) {
  if (!board || source != BoardSource::Kicad || path.empty()) {
    status = "open a .kicad_pcb board first";
    return false;
  }
  const std::filesystem::path script = BoardScriptPath(path);
  const std::string script_name = script.filename().string();
  if (platform::EntryExists(script) && !rules::WrittenByTheWindow(ScriptText(script))) {
    status = script_name + " was written by hand; the window does not overwrite it";
    return false;
  }
  if (declarations.empty()) {
    if (!platform::RemoveEntry(script).removed) {
      status = "could not remove " + script_name;
      return false;
    }
    status = "no changes; the window's script removed";
  } else {
    const std::string text = rules::WindowRuleScript(path.filename().string(), declarations);
    const std::filesystem::path temporary = SavingTemporary(script);
    if (!platform::WriteNewFile(temporary, text).written) {
      status = "could not write " + temporary.filename().string();
      return false;
    }
    // Synced, then renamed over the old script; a failed rename removes the
    // temporary and leaves the old script as it was.
    if (!platform::PublishReplacing(temporary, script).Published()) {
      status = "could not write " + script_name;
      return false;
    }
    status = "saved " + script_name;
  }
  LoadBoardRuleScript();
  return rule_script_error.empty();
}

std::vector<std::string> ProductState::ApplyBestSettings() {
  // A member added to the settings is a routing setting (its row gives it the
  // built-in value) or it belongs here.
  static_assert(AggregateFieldCount<ProductSettings>() == 106, "every member of the settings is placed");
  ProductSettings best = BuiltInProductSettings();
  // What belongs to the machine, the window and the board stays.
  best.cluster = settings.cluster;
  best.view = settings.view;
  best.trace_width_mm = settings.trace_width_mm;
  best.clearance_mm = settings.clearance_mm;
  best.via_diameter_mm = settings.via_diameter_mm;
  best.via_drill_mm = settings.via_drill_mm;
  best.fabrication_preset = settings.fabrication_preset;
  best.route_layers = settings.route_layers;
  best.poured_nets = settings.poured_nets;
  best.declarations = settings.declarations;
  best.rule_registry = settings.rule_registry;
  best.density_map = settings.density_map;
  best.relief = settings.relief;
  best.trace_file = settings.trace_file;
  best.trace_level = settings.trace_level;
  best.trace_sink = settings.trace_sink;
  best.control = settings.control;
  best.broad_phase_backend = settings.broad_phase_backend;

  const std::map<std::string, std::string> current = SettingsMap(ProductSettingsText(settings));
  std::vector<std::string> lines;
  for (const auto& [key, value] : SettingsMap(ProductSettingsText(best))) {
    const auto found = current.find(key);
    if (found != current.end() && found->second != value) lines.push_back(key + ": " + found->second + " -> " + value);
  }
  settings = std::move(best);
  return lines;
}

}  // namespace router::app
