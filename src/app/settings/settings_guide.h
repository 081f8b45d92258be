#pragma once

// The reference of the routing settings that docs/user-guide.md carries:
// made from the settings table, so the guide names every setting the window
// draws and the command line takes, in the window's sections and order.

#include <string>
#include <string_view>

#include "app/settings/routing_settings.h"

namespace router::app {

// The window's name of a section of its settings panel ("Routing setup",
// "Shove and rip-up", ...); "Not in the window" for the rows it does not draw.
[[nodiscard]] std::string_view PanelSectionTitle(PanelSection section);

// The guide's reference part, in Markdown: one table per section of the
// settings panel (then the settings the window does not draw), a row per
// setting with its label, its config.yml and settings.txt key, its flag,
// its built-in value and what it does.
[[nodiscard]] std::string SettingsGuideMarkdown();

}  // namespace router::app
