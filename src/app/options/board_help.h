#pragma once

// The option list of a board verb, as `--help <verb>` and `<verb> --help`
// print it: the verb's own options, then the routing settings it reads,
// each with its value, its default and one line.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/product_settings.h"

namespace router::app {

// The list for `verb` ("--route-board", "--check-board", ...) with the
// defaults of `settings` (those of the configuration in use); nothing when
// `verb` is no board verb with options of its own.
[[nodiscard]] std::optional<std::string> BoardVerbHelp(std::string_view verb, const ProductSettings& settings);

// One option of a list: "  NAME VALUE  [default: FALLBACK]", then the
// meaning indented below it.
void AppendHelpLine(std::string& out, std::string_view name, std::string_view value, std::string_view fallback,
                    std::string_view meaning);

// BoardVerbHelp's lines for a verb that takes a chosen set of the board
// verbs' flags (the Specctra route): the run options and the routing
// settings whose flag, or whose off flag, `takes` accepts.
struct BoardFlagLines {
  std::string options;
  std::string settings;
};
[[nodiscard]] BoardFlagLines BoardFlagHelp(const ProductSettings& settings,
                                           const std::function<bool(std::string_view)>& takes);

}  // namespace router::app
