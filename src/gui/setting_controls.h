#pragma once

// How the settings panel draws a routing setting: each row of the settings
// table (app/settings/routing_settings.h) says its place, label, tooltip
// and kind of control, and the functions here draw it from that alone, so
// the panel's tables are loops over the rows. The two inputs the panel
// also uses for settings that are no row are here too.
//
// Every control writes its field on the frame the widget reports a
// change, held to its row's bounds; nothing else marks the settings as
// changed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/routing_settings.h"

namespace router::gui {

// A length in millimetres of a nanometre field, "%.4f", without step
// buttons. A change stores the typed number × 1,000,000 rounded to the
// nearest nanometre (halves away from zero), held to 0 and the longest
// setting length. `tooltip` (none when null) explains it. True when it
// stored. A row's lengths are held to the row's own bounds.
bool MillimetreInput(const char* label, std::int64_t& length_nm, const char* tooltip);

// A whole number with step buttons (1, fast 100) on 64 bits, showing the
// field held to the bounds; a change stores the typed number raised to
// `lowest`, then lowered to `highest`. The field keeps a value beyond the
// bounds (read from settings.txt) until the user edits it. True when it
// stored.
bool ClampedIntegerInput(const char* label, std::int64_t& field, std::int64_t lowest, std::int64_t highest,
                         const char* tooltip);

// A combo of `entries` showing entry `shown` (the first when `shown` is past
// them); the entry chosen this frame, if any.
[[nodiscard]] std::optional<std::size_t> ChoiceCombo(const char* label, std::span<const std::string> entries,
                                                     std::size_t shown);

// The rows of a section in their panel places, without the rows a group's
// combo draws.
[[nodiscard]] const std::vector<const app::RoutingSetting*>& PanelRowsOf(app::PanelSection section);

// Draws one row as its panel entry says, unless it is not shown now (its
// `shown` test, or hidden on a Specctra design when `dsn`). True when it
// changed the settings.
bool DrawSettingRow(const app::RoutingSetting& row, app::ProductSettings& settings, bool dsn);

// The width of the panel's inputs in the room left: the room less the
// widest label drawn beside an input (the rows' and `own_labels`), so that
// every label shows whole, but never below a least width that keeps a
// number readable in a narrow inspector. The labels are measured at the
// first call for each font size: `own_labels` must be the same each time.
[[nodiscard]] float PanelInputWidth(float room, std::span<const char* const> own_labels);

// One of the panel's own controls in a section: a setting that is no row,
// drawn in its place among the rows.
struct OwnControl {
  std::uint32_t place = 0;
  std::function<void()> draw;
};

// Draws a section: its rows and `own` in the order of their places; calls
// `changed` with each row that changed the settings.
void DrawSettingSection(app::PanelSection section, app::ProductSettings& settings, bool dsn,
                        std::span<const OwnControl> own,
                        const std::function<void(const app::RoutingSetting&)>& changed);

}  // namespace router::gui
