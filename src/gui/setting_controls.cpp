#include "gui/setting_controls.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/widgets.h"
#include "gui/words.h"

namespace router::gui {

namespace {

using app::PanelControl;
using app::RoutingSetting;

constexpr std::int64_t kInt64Highest = std::numeric_limits<std::int64_t>::max();

// A row's panel texts as Dear ImGui takes them, made once: the table's texts
// live as long as the program.
struct RowTexts {
  std::string label;
  std::string help;
  std::string note;
  std::string dsn_note;
  std::string format;
  std::vector<std::string> entries;
  // A group combo's rows: the head, then each row it draws, in table order.
  std::vector<const RoutingSetting*> group;
};

std::size_t RowIndex(const RoutingSetting& row) {
  return static_cast<std::size_t>(&row - app::RoutingSettings().data());
}

const std::vector<RowTexts>& AllRowTexts() {
  static const std::vector<RowTexts> texts = [] {
    const std::span<const RoutingSetting> rows = app::RoutingSettings();
    std::vector<RowTexts> made(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const app::SettingPanel& panel = rows[i].panel;
      RowTexts& t = made[i];
      t.label = panel.label;
      t.help = panel.help;
      t.note = panel.note;
      t.dsn_note = panel.dsn_note;
      if (!panel.format.empty()) {
        t.format = panel.format;
      } else {
        t.format = panel.control == PanelControl::Nanometres ? "%.4f" : "%.3f";
      }
      t.entries.assign(panel.entries.begin(), panel.entries.end());
      if (panel.control != PanelControl::GroupCombo) continue;
      t.group.push_back(&rows[i]);
      for (const RoutingSetting& member : rows) {
        if (member.panel.control == PanelControl::InGroup && member.panel.section == panel.section &&
            member.panel.place == panel.place) {
          t.group.push_back(&member);
        }
      }
    }
    return made;
  }();
  return texts;
}

const char* HelpOf(const RowTexts& texts) { return texts.help.empty() ? nullptr : texts.help.c_str(); }

void HelpIfAny(const char* tooltip) {
  if (tooltip != nullptr) Help(tooltip);
}

// Millimetres as whole nanometres, halves away from zero, held to 64 bits;
// nothing for a number that is not finite.
std::optional<std::int64_t> NanometresOf(double millimetres) {
  if (!std::isfinite(millimetres)) return std::nullopt;
  // 2^63 exactly: every double below it converts.
  constexpr double kBeyond = 9223372036854775808.0;
  const double nanometres = millimetres * 1000000.0;
  if (nanometres >= kBeyond) return kInt64Highest;
  if (nanometres <= -kBeyond) return std::numeric_limits<std::int64_t>::min();
  return app::SettingNanometres(millimetres);
}

// The member as it stands, held to 64 signed bits (a seed beyond them shows
// at the top of its bounds all the same).
std::int64_t ExactValue(const RoutingSetting& row, const app::ProductSettings& settings) {
  const Int128 exact = row.exact(settings);
  if (exact > static_cast<Int128>(kInt64Highest)) return kInt64Highest;
  if (exact < static_cast<Int128>(std::numeric_limits<std::int64_t>::min())) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(exact);
}

// The bounds a typed value is held to before it is stored, in the member's
// own terms (a millimetre member in whole nanometres): the row's (a
// clamped row's panel bound in place of its own), and for the curve radii,
// whose settings text reads negative lengths, the same length below 0 as
// above it. Stored out of bounds, a value reached both files and blocked
// every route of the window and of the command line.
struct Bounds {
  std::int64_t lowest = 0;
  std::int64_t highest = 0;
};

Bounds BoundsOf(const RoutingSetting& row) {
  const std::uint64_t highest = row.panel.highest > 0 ? row.panel.highest : row.highest;
  Bounds bounds;
  bounds.highest = static_cast<std::int64_t>(std::min<std::uint64_t>(highest, kInt64Highest));
  bounds.lowest = row.text == app::SettingText::AnySign
                      ? -bounds.highest
                      : static_cast<std::int64_t>(std::min<std::uint64_t>(row.lowest, kInt64Highest));
  return bounds;
}

// A length field in millimetres, held to `bounds` in whole nanometres.
bool LengthInput(const char* label, std::int64_t& length_nm, const char* format, const Bounds& bounds) {
  double millimetres = app::SettingMillimetres(length_nm);
  if (!ui::InputDouble(label, &millimetres, format)) return false;
  const std::optional<std::int64_t> typed = NanometresOf(millimetres);
  if (!typed) return false;
  length_nm = std::clamp(*typed, bounds.lowest, bounds.highest);
  return true;
}

// A whole number with step buttons on 64 bits, showing the field held to
// `bounds` and storing the typed number held to them; the field keeps a
// value beyond them (read from settings.txt) until the user edits it.
bool HeldIntegerInput(const char* label, std::int64_t& field, const Bounds& bounds, std::int64_t step,
                      std::int64_t fast_step) {
  std::int64_t shown = std::clamp(field, bounds.lowest, bounds.highest);
  if (!ui::InputInt64(label, &shown, step, fast_step)) return false;
  field = std::clamp(shown, bounds.lowest, bounds.highest);
  return true;
}

bool DrawCheckbox(const RoutingSetting& row, const RowTexts& texts, app::ProductSettings& settings) {
  bool on = row.get(settings) != 0;
  const bool changed = ui::Checkbox(texts.label.c_str(), &on);
  HelpIfAny(HelpOf(texts));
  if (changed) row.set(settings, on ? 1 : 0);
  return changed;
}

bool DrawCombo(const RoutingSetting& row, const RowTexts& texts, app::ProductSettings& settings) {
  const std::optional<std::size_t> chosen = ChoiceCombo(texts.label.c_str(), texts.entries, row.get(settings));
  HelpIfAny(HelpOf(texts));
  if (!chosen) return false;
  row.set(settings, *chosen);
  return true;
}

// Entry 0 is none of the group; entry k the group's k-th row, shown when it
// is the last row of the group that is on, and chosen by setting the head
// and that row and clearing the others.
bool DrawGroupCombo(const RowTexts& texts, app::ProductSettings& settings) {
  std::size_t shown = 0;
  for (std::size_t k = 0; k < texts.group.size(); ++k) {
    if (texts.group[k]->get(settings) != 0) shown = k + 1;
  }
  const std::optional<std::size_t> chosen = ChoiceCombo(texts.label.c_str(), texts.entries, shown);
  HelpIfAny(HelpOf(texts));
  if (!chosen) return false;
  texts.group.front()->set(settings, *chosen > 0 ? 1 : 0);
  for (std::size_t k = 1; k < texts.group.size(); ++k) texts.group[k]->set(settings, *chosen == k + 1 ? 1 : 0);
  return true;
}

// A whole number with the row's step buttons (a clamped row's are 1 and
// 100), held to the row's bounds.
bool DrawInteger(const RoutingSetting& row, const RowTexts& texts, app::ProductSettings& settings) {
  const bool clamped = row.panel.control == PanelControl::Clamped;
  std::int64_t field = ExactValue(row, settings);
  const bool changed = HeldIntegerInput(texts.label.c_str(), field, BoundsOf(row), clamped ? 1 : row.panel.step,
                                        clamped ? 100 : row.panel.fast_step);
  HelpIfAny(HelpOf(texts));
  if (changed) app::SetExact(row, settings, field);
  return changed;
}

bool DrawLength(const RoutingSetting& row, const RowTexts& texts, app::ProductSettings& settings) {
  std::int64_t length_nm = ExactValue(row, settings);
  const char* format = row.panel.control == PanelControl::Nanometres ? "%.4f" : texts.format.c_str();
  const bool changed = LengthInput(texts.label.c_str(), length_nm, format, BoundsOf(row));
  HelpIfAny(HelpOf(texts));
  if (changed) app::SetExact(row, settings, length_nm);
  return changed;
}

}  // namespace

bool MillimetreInput(const char* label, std::int64_t& length_nm, const char* tooltip) {
  const bool changed =
      LengthInput(label, length_nm, "%.4f", Bounds{0, static_cast<std::int64_t>(app::kLongestSettingNanometres)});
  HelpIfAny(tooltip);
  return changed;
}

bool ClampedIntegerInput(const char* label, std::int64_t& field, std::int64_t lowest, std::int64_t highest,
                         const char* tooltip) {
  const bool changed = HeldIntegerInput(label, field, Bounds{lowest, std::max(lowest, highest)}, 1, 100);
  HelpIfAny(tooltip);
  return changed;
}

std::optional<std::size_t> ChoiceCombo(const char* label, std::span<const std::string> entries, std::size_t shown) {
  if (entries.empty()) return std::nullopt;
  if (shown >= entries.size()) shown = 0;
  std::optional<std::size_t> chosen;
  if (ui::BeginCombo(label, entries[shown].c_str())) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (ui::Selectable(entries[i].c_str(), i == shown)) chosen = i;
      if (i == shown) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return chosen;
}

float PanelInputWidth(float room, std::span<const char* const> own_labels) {
  constexpr float kLeastInputWidth = 90.0F;
  // The labels are the program's own and the font is set once at start:
  // measured once per font size, not every frame.
  static float measured_at = 0.0F;
  static float widest = 0.0F;
  if (measured_at != ImGui::GetFontSize()) {
    measured_at = ImGui::GetFontSize();
    widest = 0.0F;
    for (const RoutingSetting& row : app::RoutingSettings()) {
      const PanelControl control = row.panel.control;
      if (row.panel.label.empty() || control == PanelControl::Checkbox || control == PanelControl::InGroup) continue;
      const std::string& label = AllRowTexts()[RowIndex(row)].label;
      widest = std::max(widest, ImGui::CalcTextSize(label.c_str(), nullptr, true).x);
    }
    for (const char* label : own_labels) widest = std::max(widest, ImGui::CalcTextSize(label, nullptr, true).x);
  }
  return std::max(kLeastInputWidth, room - widest - ImGui::GetStyle().ItemInnerSpacing.x);
}

const std::vector<const RoutingSetting*>& PanelRowsOf(app::PanelSection section) {
  static const std::vector<std::vector<const RoutingSetting*>> sections = [] {
    std::vector<std::vector<const RoutingSetting*>> made(static_cast<std::size_t>(app::PanelSection::Runs) + 1);
    for (const RoutingSetting& row : app::RoutingSettings()) {
      if (row.panel.control == PanelControl::InGroup) continue;
      made[static_cast<std::size_t>(row.panel.section)].push_back(&row);
    }
    for (std::vector<const RoutingSetting*>& rows : made) {
      // Places are distinct within a section (the table's tests).
      std::sort(rows.begin(), rows.end(),
                [](const RoutingSetting* a, const RoutingSetting* b) { return a->panel.place < b->panel.place; });
    }
    return made;
  }();
  const auto index = static_cast<std::size_t>(section);
  static const std::vector<const RoutingSetting*> none;
  return index < sections.size() ? sections[index] : none;
}

bool DrawSettingRow(const RoutingSetting& row, app::ProductSettings& settings, bool dsn) {
  const app::SettingPanel& panel = row.panel;
  if (panel.section == app::PanelSection::None || panel.section == app::PanelSection::Unstated) return false;
  if (panel.shown != nullptr && !panel.shown(settings)) return false;
  if (dsn && panel.on_dsn == app::PanelOnDsn::Hidden) return false;
  const RowTexts& texts = AllRowTexts()[RowIndex(row)];
  ImGui::PushID(static_cast<int>(RowIndex(row)));
  ImGui::BeginDisabled(dsn && panel.on_dsn == app::PanelOnDsn::Disabled);
  bool changed = false;
  switch (panel.control) {
    case PanelControl::Checkbox:
      changed = DrawCheckbox(row, texts, settings);
      break;
    case PanelControl::Combo:
      changed = DrawCombo(row, texts, settings);
      break;
    case PanelControl::GroupCombo:
      changed = DrawGroupCombo(texts, settings);
      break;
    case PanelControl::Integer:
    case PanelControl::Clamped:
      changed = DrawInteger(row, texts, settings);
      break;
    case PanelControl::Millimetres:
    case PanelControl::Nanometres:
    case PanelControl::SignedNanometres:
      changed = DrawLength(row, texts, settings);
      break;
    case PanelControl::InGroup:
      break;
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  const std::string& note = dsn && !texts.dsn_note.empty() ? texts.dsn_note : texts.note;
  if (!note.empty()) ImGui::TextDisabled("%s", note.c_str());
  return changed;
}

void DrawSettingSection(app::PanelSection section, app::ProductSettings& settings, bool dsn,
                        std::span<const OwnControl> own,
                        const std::function<void(const app::RoutingSetting&)>& changed) {
  const std::vector<const RoutingSetting*>& rows = PanelRowsOf(section);
  std::size_t next_row = 0;
  std::size_t next_own = 0;
  // Both lists run in place order; the panel's own controls take places no
  // row takes.
  while (next_row < rows.size() || next_own < own.size()) {
    const bool row_first =
        next_own >= own.size() || (next_row < rows.size() && rows[next_row]->panel.place < own[next_own].place);
    if (row_first) {
      const RoutingSetting& row = *rows[next_row++];
      if (DrawSettingRow(row, settings, dsn) && changed) changed(row);
    } else {
      own[next_own++].draw();
    }
  }
}

}  // namespace router::gui
