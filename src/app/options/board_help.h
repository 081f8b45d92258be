#pragma once

// The option list of a board verb, as `--help <verb>` and `<verb> --help`
// print it: the verb's own options, then the routing settings it reads,
// each with its value, its default and one line.

#include <optional>
#include <string>
#include <string_view>

#include "app/settings/product_settings.h"

namespace router::app {

// The list for `verb` ("--route-board", "--check-board", ...) with the
// defaults of `settings` (those of the configuration in use); nothing when
// `verb` is no board verb with options of its own.
[[nodiscard]] std::optional<std::string> BoardVerbHelp(std::string_view verb, const ProductSettings& settings);

}  // namespace router::app
