#pragma once

// The rule scripts of one board command: those the settings and the command
// line name, and those beside its boards, loaded into one declaration set
// that knows the board's net classes.

#include <memory>
#include <string>

#include "app/options/board_options.h"
#include "core/board_model.h"
#include "rules/rule_declaration.h"

namespace router::app {

// Both empty: the command has no scripts. Nobody changes the set once it is
// loaded; it may be shared on (a registry, combined options, a run).
struct RunScripts {
  std::shared_ptr<const rules::DeclarationSet> declarations;
  std::string error_text;  // the loader's message when a script failed
};

// The settings' scripts and the "--rules" files in their order (repeats
// kept), then, when the board's rules are in use, "<stem>.rules.lua" beside
// the board and beside "--source" when something is there and the list does
// not name that path yet. Loads them all under the board command's limits;
// the first script that cannot be read or fails empties the set and names
// itself in the error text. Writes nothing to any stream.
[[nodiscard]] RunScripts LoadRunScripts(const BoardCliOptions& options, const Board& board);

}  // namespace router::app
