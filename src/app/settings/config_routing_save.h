#pragma once

// Saving the routing values a user set into config.yml, in place: only the
// lines of changed keys are rewritten or added, so comments, order and the
// other sections stay as they were.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/app_config.h"
#include "app/settings/product_settings.h"

namespace router::app {

// (key, value in settings-text form), in the settings text's key order.
using RoutingChangeList = std::vector<std::pair<std::string, std::string>>;

// Writes the routing values of `settings` that differ from the current
// configuration into its file, then loads the file again and installs it.
// True when the file holds the values afterwards (also when nothing had to
// change); otherwise `error` says why and the file and the current
// configuration are as they were.
[[nodiscard]] bool SaveRoutingToConfig(const ProductSettings& settings, std::string& error);

// The routing values of `settings` that differ from `config` and that the
// file may hold: keys of the built-in copy's routing section, never the
// board's own dimensions.
[[nodiscard]] RoutingChangeList RoutingChanges(const ProductSettings& settings, const AppConfig& config);

// Rewrites the routing section of the file at `path` with `changes`. The new
// text is checked to read back with every change before it replaces the
// file.
[[nodiscard]] bool WriteRoutingValues(const std::filesystem::path& path, const RoutingChangeList& changes,
                                      std::string& error);

// The YAML scalar written for a settings value: switches as true or false,
// plain words and numbers as they are, anything else double-quoted.
[[nodiscard]] std::string YamlValue(std::string_view value);

}  // namespace router::app
