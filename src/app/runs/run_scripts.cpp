/*
 * Collects the script paths of a command, loads them as one declaration set and fills that set's
 * net-class table from the board's project. The table is written while the set is still mutable;
 * only then does it go into the result, which holds it as const.
 */
#include "app/runs/run_scripts.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/product/product_state_parts.h"
#include "core/platform.h"
#include "kicad/kicad_project.h"
#include "rules/rule_scripts.h"

namespace router::app {

namespace {

// Appends the script beside `board_file` when one is there and the list
// does not hold that path as written already.
void AddBesideScript(const std::filesystem::path& board_file, std::vector<std::filesystem::path>& scripts) {
  if (board_file.empty()) return;
  std::filesystem::path script = board_file;
  // Only the last extension is swapped: "demo.v2.kicad_pcb" gives "demo.v2.rules.lua".
  script.replace_extension(".rules.lua");
  if (!platform::EntryExists(script)) return;
  if (std::find(scripts.begin(), scripts.end(), script) != scripts.end()) return;
  scripts.push_back(std::move(script));
}

}  // namespace

RunScripts LoadRunScripts(const BoardCliOptions& options, const Board& board) {
  std::vector<std::filesystem::path> scripts = options.rule_scripts;
  if (options.settings.use_board_rules) {
    AddBesideScript(options.input, scripts);
    AddBesideScript(options.source, scripts);
  }
  RunScripts run;
  if (scripts.empty()) return run;

  std::shared_ptr<rules::DeclarationSet> loaded =
      rules::LoadRuleScripts(scripts, options.settings.seed, run.error_text, product::ScriptLimits());
  if (!loaded) {
    // Without a text, a failed load would look the same as a command with no scripts, where both
    // members are empty.
    if (run.error_text.empty()) run.error_text = "the rule scripts do not load";
    return run;
  }
  // The scripts' net-class scopes find their nets through this table.
  if (options.settings.use_board_rules && !options.settings.ignore_net_classes) {
    const kicad::ProjectReadResult project = kicad::ReadProjectRules(options.input);
    if (project.Found()) {
      for (const Net& net : board.nets) {
        if (net.number > 0) loaded->net_classes[net.name] = kicad::ResolveNetClass(*project.rules, net.name);
      }
    }
  }
  run.declarations = std::move(loaded);
  // Callers may take a non-empty text as failure, so nothing the loader left there survives a
  // successful load.
  run.error_text.clear();
  return run;
}

}  // namespace router::app
