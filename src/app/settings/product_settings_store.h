#pragma once

// settings.txt: the desktop program's settings from one run to the next, in
// the settings folder of the whole system.

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "app/settings/product_settings.h"

namespace router::app {

// The settings folder: APPDATA when set and not empty, else XDG_CONFIG_HOME,
// else HOME/.config, each followed by "Quorvel"; empty when none is set.
[[nodiscard]] std::filesystem::path DefaultSettingsFolder();

// settings.txt in the settings folder; empty when no folder is known.
[[nodiscard]] std::filesystem::path DefaultSettingsPath();

// Reads the file at `path` over `settings`. A missing file is no error; a
// file that cannot be read leaves the record as it was and says so.
SettingsLoadReport LoadProductSettings(const std::filesystem::path& path, ProductSettings& settings);

// Writes the settings text of `settings` less the lines equal to `defaults`
// to `path`, creating its folder, through a temporary that replaces the old
// file. Whether the file now holds it.
[[nodiscard]] bool SaveProductSettings(const std::filesystem::path& path, const ProductSettings& settings,
                                       std::string_view defaults);

// Removes from `folder` what a writer of one of `names` left behind when
// its process ended before its temporary was renamed or removed (a kill at
// the rename): "<name>.<pid>.<16 hex digits>.partial", the form every
// written-again file's temporary takes, whose pid names no live process.
// Another running program's temporary is never touched. The paths removed.
std::vector<std::filesystem::path> RemoveLeftTemporaries(const std::filesystem::path& folder,
                                                         std::initializer_list<std::string_view> names);

}  // namespace router::app
