// The main area's Rules tab: every rule record that governs a route of the
// open KiCad board (from the settings, the project and the rule scripts),
// filtered by zone and source, one selected and read in the editor below
// the table, where the parameters of a weighted rule are changed. Changes
// are kept in the window as declarations until "Save rules" writes them as
// the board's own rule script, which the next route reads; a script the
// user wrote by hand is listed and never changed.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/row_selectable.h"
#include "gui/item_notes.h"
#include "gui/widgets.h"
#include "gui/words.h"
#include "pipeline/rule_sources.h"

namespace router::gui {

namespace {

// The order matters: settings.view.rules_zone holds a position in this list plus one, so moving an
// entry changes which zone a held number selects.
constexpr std::array<rules::RuleZone, 8> kRuleZones = {
    rules::RuleZone::geometry, rules::RuleZone::connectivity, rules::RuleZone::package, rules::RuleZone::fabrication,
    rules::RuleZone::policy,   rules::RuleZone::style,        rules::RuleZone::report,  rules::RuleZone::placement};

// Holds views and pointers, not copies of the text, so entries must refer to strings that outlive
// the table, as the literals in NameChoices do.
struct FixedChoices {
  std::string_view rule;
  std::string_view parameter;
  std::vector<const char*> choices;
};

// Built once, on the first call, and not changed afterwards, which keeps the pointers that
// ChoicesFor hands out valid.
const std::vector<FixedChoices>& NameChoices() {
  static const std::vector<FixedChoices> choices = {
      {"placement.rotate", "step", {"45", "90", "any"}},
      {"policy.realisation_order", "order", {"longest_corridor_first", "fewest_vias_first"}},
      {"policy.grid_stage",
       "net_order",
       {"most-terminals-first", "fewest-terminals-first", "shortest-first", "bounding-box-rules", "ascending-id",
        "descending-id", "seeded-shuffle"}},
      {"style.curve", "mode", {"off", "prefer", "require"}},
  };
  return choices;
}

// Both names must match exactly. Null means the parameter has no fixed list, and DrawRuleEditor
// then offers a free text field instead of a combo.
const std::vector<const char*>* ChoicesFor(std::string_view rule, std::string_view parameter) {
  for (const FixedChoices& fixed : NameChoices()) {
    if (fixed.rule == rule && fixed.parameter == parameter) return &fixed.choices;
  }
  return nullptr;
}

// The part of a source up to its first colon ("netclass:Power" is netclass).
std::string SourceGroup(const std::string& source) { return source.substr(0, source.find(':')); }

// The id after its first dot: "geometry.clearance" is "clearance".
std::string ShortName(const std::string& id) {
  // Only the first dot counts, so an id with two keeps the rest: "a.b.c" gives "b.c". An id
  // without a dot comes back whole.
  const std::size_t dot = id.find('.');
  return dot == std::string::npos ? id : id.substr(dot + 1);
}

// Picks the statuses the table paints amber. The kind is tested first, so a weighted rule that is
// unsupported or refused stays in the normal colour.
bool Troubled(const rules::RuleEntry& rule) {
  return rule.kind == rules::RuleKind::hard &&
         (rule.status == rules::RuleStatus::unsupported || rule.status == rules::RuleStatus::refused ||
          rule.status == rules::RuleStatus::violated);
}

// Joins the parameters as name=value pairs with two spaces between them and none at the ends; a
// rule without parameters gives an empty cell.
std::string ValuesText(const rules::Parameters& parameters) {
  std::string text;
  for (const auto& [name, value] : parameters) {
    if (!text.empty()) text += "  ";
    text += name + "=" + rules::ParameterText(value);
  }
  return text;
}

// ImGui's TextDisabled does not wrap by itself, so the disabled colour is pushed round
// TextWrapped. The text goes through "%s" so that a percent sign in it is not read as a format.
void DisabledWrapped(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

std::string FileName(const std::filesystem::path& path) { return path.filename().string(); }

}  // namespace

// Runs top to bottom each time the tab is drawn: bring the registry up to date, filter it, draw
// the table, then the editor, then the save buttons. Pending changes live in rule_edits and are
// not merged into the registry, so the table's Values column shows the registry's value while the
// editor shows the pending one.
void BoardCanvas::DrawRulesTab() {
  if (!HasBoard()) {
    ImGui::TextDisabled("Open a .kicad_pcb board to see its rules.");
    return;
  }
  if (product_state.Source() != app::BoardSource::Kicad) {
    ImGui::TextDisabled("A DSN board's rules are its design file's.");
    return;
  }
  app::ProductSettings& settings = Settings();
  const bool hand_written = !product_state.RuleScriptPath().empty() && !product_state.RuleScriptIsTheWindows();
  const std::string& script_error = product_state.RuleScriptError();

  // Every setting the settings file carries, the board and each load of
  // the rule scripts; the registry is kept while none of them changes.
  const std::string key =
      app::ProductSettingsText(settings) + Path().string() + "|" + std::to_string(rule_script_loads);
  // A built key holds at least the "|", so the empty key that ResetRuleEdits leaves can never
  // match and forces a rebuild. The rebuild comes before anything below takes pointers into the
  // entries, which replacing the registry would leave dangling.
  if (key != rules_tab_registry_key) {
    pipeline::RuleAttribution attribution;
    rules_tab_registry = product_state.RuleRegistry(attribution);
    rules_tab_registry_key = key;
  }
  const rules::Registry& registry = rules_tab_registry;

  if (!script_error.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::kStatusRed);
    ImGui::TextWrapped("%s: %s", FileName(product_state.RuleScriptPath()).c_str(), script_error.c_str());
    ImGui::TextUnformatted("Routing is blocked until the script loads.");
    ImGui::PopStyleColor();
  } else if (hand_written) {
    ImGui::TextDisabled("%s is a hand-written script: listed here, not changed.",
                        FileName(product_state.RuleScriptPath()).c_str());
  } else {
    std::filesystem::path script = Path();
    // Changes the local copy of the path, for the message only: "board.kicad_pcb" is shown as
    // "board.rules.lua".
    script.replace_extension(".rules.lua");
    ImGui::TextDisabled("Changes are saved to %s; the next route uses them.", FileName(script).c_str());
  }

  // Filters.
  std::int32_t& zone = settings.view.rules_zone;
  // Zero means all zones and 1 to 8 stand for kRuleZones[0] to [7], so 3 is package. The clamp
  // keeps the lookups below inside the array: a held 12 becomes 8, placement.
  zone = std::clamp(zone, 0, static_cast<std::int32_t>(kRuleZones.size()));
  const float combo_width = 10.0F * ImGui::GetFontSize();
  ImGui::SetNextItemWidth(combo_width);
  const std::string zone_preview =
      zone == 0 ? std::string("All zones") : std::string(rules::RuleZoneName(kRuleZones[static_cast<std::size_t>(zone - 1)]));
  if (ui::BeginCombo("##rules-zone", zone_preview.c_str())) {
    if (ui::Selectable("All zones", zone == 0)) zone = 0;
    for (std::size_t i = 0; i < kRuleZones.size(); ++i) {
      const std::string name(rules::RuleZoneName(kRuleZones[i]));
      if (ui::Selectable(name.c_str(), zone == static_cast<std::int32_t>(i + 1))) zone = static_cast<std::int32_t>(i + 1);
    }
    ImGui::EndCombo();
  }
  Help("Show one zone.");
  ImGui::SameLine();
  std::string& source = settings.view.rules_source;
  ImGui::SetNextItemWidth(combo_width);
  if (ui::BeginCombo("##rules-source", source.empty() ? "All sources" : source.c_str())) {
    if (ui::Selectable("All sources", source.empty())) source.clear();
    // The set sorts the groups and drops repeats, so "netclass:Power" and "netclass:Signal" give
    // one "netclass" entry. It is filled from the whole registry, so the choices do not shrink
    // with the zone filter.
    std::set<std::string> groups;
    for (const rules::RuleEntry& rule : registry.entries) groups.insert(SourceGroup(rule.source));
    for (const std::string& group : groups) {
      if (ui::Selectable(group.c_str(), group == source)) source = group;
    }
    ImGui::EndCombo();
  }
  Help("Show one source.");

  // Pointers into registry.entries, good for this pass only. A rule must pass both filters to be
  // listed.
  std::vector<const rules::RuleEntry*> shown;
  for (const rules::RuleEntry& rule : registry.entries) {
    if (zone != 0 && rule.zone != kRuleZones[static_cast<std::size_t>(zone - 1)]) continue;
    if (!source.empty() && SourceGroup(rule.source) != source) continue;
    shown.push_back(&rule);
  }
  ImGui::SameLine();
  ImGui::TextDisabled("%zu of %zu rules; %zu unsupported hard", shown.size(), registry.entries.size(),
                      static_cast<std::size_t>(rules::CountUnsupportedHard(registry)));

  // The table.
  const float height =
      std::max(120.0F, ImGui::GetContentRegionAvail().y - 12.0F * ImGui::GetTextLineHeightWithSpacing());
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuter |
                                ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY |
                                ImGuiTableFlags_SizingStretchProp;
  // Width 0 takes the space available. The height leaves about twelve text lines below for the
  // editor and the buttons, but does not fall under 120 pixels in a short window.
  if (ImGui::BeginTable("rules-table", 7, flags, ImVec2(0, height))) {
    // Freezes no columns and one row, so the headers stay in view while the rules scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    const std::array<std::pair<const char*, float>, 7> columns = {
        {{"Rule", 2.2F}, {"Zone", 1.0F}, {"Kind", 0.8F}, {"Weight", 0.6F}, {"Source", 1.6F}, {"Status", 1.0F}, {"Values", 3.0F}}};
    for (const auto& [name, weight] : columns) ImGui::TableSetupColumn(name, ImGuiTableColumnFlags_WidthStretch, weight);
    ImGui::TableHeadersRow();
    for (const rules::RuleEntry* rule : shown) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      // ImGui shows only what stands before "##" but hashes the whole label, so two rules with the
      // same short name stay separate items. An edited "geometry.clearance" reads "clearance *"
      // from the label "clearance *##geometry.clearance".
      const std::string label = ShortName(rule->id) + (rule_edits.count(rule->id) != 0 ? " *" : "") + "##" + rule->id;
      if (RowSelectable(label.c_str(), rule->id == selected_rule)) {
        selected_rule = rule->id;
      }
      // Must follow the row's selectable directly, before the next cell submits its text, because
      // the hover test is about the item just drawn. That selectable spans all columns, so the
      // tooltip answers anywhere on the row.
      if ((!rule->status_text.empty() || !rule->notes.empty()) && compat::ItemHoveredFor(compat::kShortHoverDelaySeconds)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(30.0F * ImGui::GetFontSize());
        ImGui::TextUnformatted(rule->status_text.c_str());
        for (const std::string& note : rule->notes) ImGui::TextDisabled("%s", note.c_str());
        ImGui::PopTextWrapPos();
        ui::EndTooltip();
      }
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(std::string(rules::RuleZoneName(rule->zone)).c_str());
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(std::string(rules::RuleKindName(rule->kind)).c_str());
      ImGui::TableNextColumn();
      // The weight is optional; a rule without one still takes its column, with the cell left
      // empty.
      if (rule->weight) ImGui::TextUnformatted(rules::WeightText(*rule->weight).c_str());
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(rule->source.c_str());
      ImGui::TableNextColumn();
      const std::string status(rules::RuleStatusName(rule->status));
      if (Troubled(*rule)) {
        ImGui::TextColored(ui::kStatusAmber, "%s", status.c_str());
      } else {
        ImGui::TextUnformatted(status.c_str());
      }
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(ValuesText(rule->parameters).c_str());
    }
    ImGui::EndTable();
  }

  // The selected rule's editor.
  const rules::RuleEntry* selected = selected_rule.empty() ? nullptr : registry.Find(selected_rule);
  if (selected == nullptr) {
    ImGui::TextDisabled("Select a rule to see it; a weighted one can be changed.");
  } else {
    DrawRuleEditor(*selected, !hand_written && script_error.empty());
  }
  ImGui::Separator();

  // Saving and discarding.
  ImGui::BeginDisabled(hand_written || product_state.Running());
  if (ui::Button("Save rules")) {
    // Copies the declarations out first, since ResetRuleEdits clears rule_edits. The reset has to
    // come after the save, because it refills the edits from the declarations the settings then
    // hold.
    std::vector<rules::Declaration> declarations;
    declarations.reserve(rule_edits.size());
    for (const auto& [id, declaration] : rule_edits) declarations.push_back(declaration);
    (void)product_state.SaveWindowRuleScript(declarations, rule_edits_status);
    ++rule_script_loads;
    ResetRuleEdits();
  }
  Help("Save to the board's rule script.");
  ImGui::SameLine();
  if (ui::Button("Discard")) {
    product_state.LoadBoardRuleScript();
    // The load count is part of the registry key, so raising it makes the next draw read the rules
    // afresh even when no setting changed.
    ++rule_script_loads;
    ResetRuleEdits();
    rule_edits_status = "changes discarded";
  }
  Help("Back to the saved script.");
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Counts rules with a declaration, not single parameters. Declarations that ResetRuleEdits took
  // from the window's own script count too, so the number need not be zero just after a save.
  ImGui::TextDisabled("%zu change(s)%s", rule_edits.size(), rule_edits_status.empty() ? "" : ";");
  if (!rule_edits_status.empty()) {
    ImGui::SameLine();
    ImGui::TextDisabled("%s", rule_edits_status.c_str());
  }
}

// Draws one input per parameter of a weighted rule and writes what is entered to rule_edits,
// leaving the registry's entry untouched. A hard rule ends after its text. With editable false the
// same fields appear greyed out.
void BoardCanvas::DrawRuleEditor(const rules::RuleEntry& rule, bool editable) {
  compat::SeparatorText(rule.id.c_str());
  ImGui::TextWrapped("%s", rule.description.c_str());
  if (!rule.reference.empty()) DisabledWrapped(rule.reference);
  if (rule.kind != rules::RuleKind::weighted) {
    ImGui::TextDisabled("A hard rule: set by the board and its project, not here.");
    return;
  }
  // Looked up once for all the fields below. For a rule with no change yet it stays at the end
  // even after record adds one, so the new value appears on the next draw.
  const auto held = rule_edits.find(rule.id);
  const bool switched_off = held != rule_edits.end() && held->second.disable;
  // Creates the rule's declaration on first use, which is why the id is set each time. Values
  // already entered for other parameters are kept, and a second entry for the same name replaces
  // the first.
  const auto record = [&](const std::string& name, rules::ParameterValue value) {
    rules::Declaration& edit = rule_edits[rule.id];
    edit.id = rule.id;
    edit.disable = false;
    edit.parameters.insert_or_assign(name, std::move(value));
  };

  ImGui::BeginDisabled(switched_off || !editable);
  for (const auto& [name, own] : rule.parameters) {
    // Starts from the registry's value and lets a pending change for the same name override it.
    rules::ParameterValue value = own;
    if (held != rule_edits.end()) {
      const auto changed = held->second.parameters.find(name);
      if (changed != held->second.parameters.end()) value = changed->second;
    }
    // Null when the value holds another type; the length and count fields then start from zero.
    const std::int64_t* integer = std::get_if<std::int64_t>(&value.value);
    ImGui::SetNextItemWidth(12.0F * ImGui::GetFontSize());
    switch (value.unit) {
      case rules::ParameterUnit::length: {
        // Lengths are held in nanometres and shown in millimetres: 200000 appears as 0.2000 mm,
        // and entering 0.25 records 250000.
        double millimetres = integer != nullptr ? static_cast<double>(*integer) / 1e6 : 0.0;
        const bool entered = ImGui::InputDouble(name.c_str(), &millimetres, 0.0, 0.0, "%.4f mm",
                                                ImGuiInputTextFlags_EnterReturnsTrue);
        NoteItem(name);
        // The limit keeps the conversion inside 64 bits: 9e12 mm is 9e18 nm, just under the
        // largest signed value of about 9.22e18. Infinities and NaN are dropped, and the old value
        // stays.
        if (entered && std::isfinite(millimetres) && std::fabs(millimetres) < 9e12) {
          record(name, rules::LengthValue(std::llround(millimetres * 1e6)));
        }
        Help("Millimetres; Enter to set.");
        break;
      }
      case rules::ParameterUnit::count: {
        std::int64_t count = integer != nullptr ? *integer : 0;
        const bool entered = ImGui::InputScalar(name.c_str(), ImGuiDataType_S64, &count, nullptr, nullptr, "%lld",
                                                ImGuiInputTextFlags_EnterReturnsTrue);
        NoteItem(name);
        if (entered) record(name, rules::CountValue(count));
        Help("A whole number; Enter to set.");
        break;
      }
      case rules::ParameterUnit::flag: {
        const bool* flag = std::get_if<bool>(&value.value);
        bool on = flag != nullptr && *flag;
        if (ui::Checkbox(name.c_str(), &on)) record(name, rules::FlagValue(on));
        break;
      }
      case rules::ParameterUnit::name: {
        const std::string* text = std::get_if<std::string>(&value.value);
        const std::string current = text != nullptr ? *text : std::string();
        if (const std::vector<const char*>* choices = ChoicesFor(rule.id, name)) {
          if (ui::BeginCombo(name.c_str(), current.c_str())) {
            for (const char* choice : *choices) {
              if (ui::Selectable(choice, current == choice)) record(name, rules::NameValue(choice));
            }
            ImGui::EndCombo();
          }
        } else {
          // The buffer starts zeroed and at most 127 bytes are copied, so the text is always
          // terminated; a longer name is shown cut to that length.
          std::array<char, 128> buffer{};
          std::strncpy(buffer.data(), current.c_str(), buffer.size() - 1);
          if (ui::InputText(name.c_str(), buffer.data(), buffer.size(),
                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
            record(name, rules::NameValue(std::string(buffer.data())));
          }
          Help("Enter to set.");
        }
        break;
      }
      // These two units are shown as text and have no input here.
      case rules::ParameterUnit::coords:
      case rules::ParameterUnit::names:
        ImGui::TextDisabled("%s = %s", name.c_str(), rules::ParameterText(value).c_str());
        break;
    }
  }
  ImGui::EndDisabled();

  ImGui::BeginDisabled(!editable);
  if (ui::Button("Use the default")) {
    // Replaces the whole declaration, so values entered before are dropped with it. The fields
    // then stay disabled until the declaration is removed with "Undo change".
    rules::Declaration off;
    off.id = rule.id;
    off.disable = true;
    rule_edits.insert_or_assign(rule.id, std::move(off));
  }
  Help("Router's default value.");
  ImGui::SameLine();
  // Also drops a declaration that came from the saved script, so the next save passes a list
  // without it. Erasing an id that has no change does nothing.
  if (ui::Button("Undo change")) rule_edits.erase(rule.id);
  Help("Drop this rule's change.");
  ImGui::EndDisabled();
  // Searched again because the buttons above may have added, replaced or erased the entry since
  // held was taken.
  const auto now = rule_edits.find(rule.id);
  if (now != rule_edits.end() && now->second.disable) {
    ImGui::SameLine();
    ImGui::TextDisabled("switched off: the router's default applies");
  }
}

// Makes rule_edits match the declarations in the settings, and drops the selection and the
// registry key. The edits stay empty when there are no declarations or the script is not the
// window's own.
void BoardCanvas::ResetRuleEdits() {
  rule_edits.clear();
  selected_rule.clear();
  rules_tab_registry_key.clear();
  const std::shared_ptr<const rules::DeclarationSet>& set = Settings().declarations;
  if (!set || !product_state.RuleScriptIsTheWindows()) return;
  for (const rules::Declaration& declaration : set->declarations) {
    rules::Declaration copy = declaration;
    copy.source.clear();
    // Several declarations may name one rule, and they fold into one entry in order. For
    // "style.curve", mode off, then a disable, then mode require ends enabled with mode require.
    auto held = rule_edits.find(copy.id);
    if (held == rule_edits.end()) {
      rule_edits.emplace(copy.id, std::move(copy));
    } else if (copy.disable) {
      // A disable takes the place of the entry, so parameters gathered from earlier declarations
      // do not come back if a later one enables the rule again.
      held->second = std::move(copy);
    } else {
      // Merges by name: a later value wins, and parameters it does not mention keep their earlier
      // one. The doc and ref are taken from the later declaration even when they are empty.
      for (auto& [name, value] : copy.parameters) held->second.parameters.insert_or_assign(name, std::move(value));
      held->second.doc = std::move(copy.doc);
      held->second.ref = std::move(copy.ref);
      held->second.disable = false;
      held->second.source.clear();
    }
  }
}

}  // namespace router::gui
