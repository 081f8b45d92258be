#pragma once

// The option list of a Specctra verb, as `--help <verb>` and `<verb> --help`
// print it: the verb's own options and, for the route, the routing flags it
// takes, each with its value, its default and one line.

#include <optional>
#include <string>
#include <string_view>

#include "app/settings/product_settings.h"

namespace router::app {

// The list for "--inspect-dsn", "--route-dsn" or "--check-session" with the
// defaults of `settings` (those of the configuration in use); nothing for
// any other word.
[[nodiscard]] std::optional<std::string> DsnVerbHelp(std::string_view verb, const ProductSettings& settings);

}  // namespace router::app
