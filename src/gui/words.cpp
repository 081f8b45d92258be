/*
 * Turns codes and keepout records into short English text and draws some of it with ImGui. A code
 * is looked up first among the refusals, then among the validation findings, and gives an empty
 * view when neither has it; DrawFinding takes that empty view as the sign to show the raw code
 * instead. A keepout label is built from left to right: a base name, what is forbidden, then the
 * layers where they add something. The tables hold views of string literals, so words taken from
 * them stay valid for the whole run.
 */
#include "gui/words.h"

#include <imgui.h>

#include <algorithm>
#include <array>

#include "gui/compat.h"
#include "gui/item_notes.h"
#include "gui/widgets.h"

namespace router::gui {

namespace {

// Validation findings that have words of their own.
constexpr std::array<RefusalWords, 10> kFindingWords{{
    {"ROUTING_SEGMENT_COLLISION", "a track runs within clearance of copper that is not its own"},
    {"ROUTING_VIA_COLLISION", "a via sits within clearance of copper that is not its own"},
    {"ROUTING_SMD_PAD_ENTRY",
     "a trace turns inside a surface pad or does not leave along its outward principal axis"},
    {"ROUTING_VIA_BORDER_OVERLAP", "two via barrels interpenetrate instead of merely touching at their outer borders"},
    {"ROUTING_VIA_DISCONNECTED", "a via has copper on only one of the layers it joins"},
    {"ROUTING_SEGMENT_UNSUPPORTED_ANGLE", "a track runs at an angle the chosen policy does not allow"},
    {"ROUTING_SMD_PAD_LAYER_MISMATCH",
     "a trace ends beneath a surface pad on a layer the pad does not occupy, without a via"},
    {"ROUTING_VIA_OFF_CENTRE_CONTACT",
     "same-net trace copper touches a via without its centreline crossing the barrel centre"},
    {"ROUTING_VIA_PAD_OVERLAP", "a via overlaps pad copper while the default no-via-in-pad policy is active"},
    {"ROUTING_SEGMENT_OFF_BOARD", "a track leaves the board outline"},
}};

constexpr std::string_view kRuleAreaIn = "rule area in ";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The first source that applies wins: the rule's name, the keepout's own name, then its label. The
// label is consulted only for a nameless keepout that does not come from a rule.
std::string KeepoutBase(const Keepout& keepout, bool from_rules) {
  if (from_rules) return "Rule " + keepout.name;
  if (!keepout.name.empty()) return keepout.name + " keepout";
  const std::string_view origin = keepout.label;
  // "rule area in U3" gives "U3 keepout". The size test keeps out a label that ends right after
  // the prefix, which would leave an empty name; it falls through to plain "Keepout" below.
  if (StartsWith(origin, kRuleAreaIn) && origin.size() > kRuleAreaIn.size()) {
    return std::string(origin.substr(kRuleAreaIn.size())) + " keepout";
  }
  // Must follow the test above: the shorter prefix "rule area" also matches "rule area in U3" and
  // would lose the "U3".
  if (origin.empty() || StartsWith(origin, "rule area") || StartsWith(origin, "structure ")) return "Keepout";
  return std::string(origin) + " keepout";
}

// Each result begins with ": " so that it can be appended straight to the base name. The case of
// both flags comes first, since either single test would hide the other prohibition.
std::string_view Prohibitions(const Keepout& keepout) {
  if (keepout.no_tracks && keepout.no_vias) return ": no tracks, vias";
  if (keepout.no_tracks) return ": no tracks";
  if (keepout.no_vias) return ": no vias";
  return ": tracks, vias allowed";
}

bool CoversEveryLayer(const Keepout& keepout, const std::vector<std::string>& layer_names) {
  // all_of is true for an empty range, so without this line an unknown layer list would count as
  // full cover and the label would drop its layers.
  if (layer_names.empty()) return false;
  return std::all_of(layer_names.begin(), layer_names.end(), [&](const std::string& name) {
    return std::find(keepout.layers.begin(), keepout.layers.end(), name) != keepout.layers.end();
  });
}

}  // namespace

const std::vector<RefusalWords>& RefusalAdviceTable() {
  // A function-local static: its construction is safe against a first use
  // from two threads at once.
  static const std::vector<RefusalWords> table{
      {"ROUTING_TERMINAL_ACCESS_BLOCKED", "a pad could not be reached from the routing grid"},
      {"ROUTING_LAYER_NOT_ENABLED", "a pad is on a layer routing was not allowed to use"},
      {"ROUTING_EXPANSION_BUDGET_EXHAUSTED", "the search ran out of budget before finding a way"},
      {"ROUTING_NO_PATH", "copper already laid leaves no legal route"},
      {"ROUTING_TERMINALS_DISCONNECTED", "a net was left with pads not joined"},
      {"ROUTING_CANCELLED", "the run was stopped before these were attempted"},
      {"ROUTING_BRANCH_NOT_TWO_TERMINALS", "a connection was not a two-pad branch the router could take"},
  };
  return table;
}

std::string_view RefusalInWords(std::string_view code) {
  if (code.empty()) return {};
  for (const RefusalWords& row : RefusalAdviceTable()) {
    if (row.code == code) return row.words;
  }
  for (const RefusalWords& row : kFindingWords) {
    if (row.code == code) return row.words;
  }
  return {};
}

void DrawFinding(std::string_view code, std::string_view message) {
  const std::string_view words = RefusalInWords(code);
  // Copied into a string because c_str() ends in a zero byte, which a string_view does not
  // promise. The text goes through "%s" so that a percent sign in it is printed and not read as a
  // format.
  const std::string first(words.empty() ? code : words);
  ImGui::TextWrapped("%s", first.c_str());
  std::string second(code);
  if (!message.empty()) {
    second += " - ";
    second += message;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", second.c_str());
  ImGui::PopStyleColor();
}

void Help(const char* text) {
  // Runs on every call, before the hover test, so the text is passed on even when no tooltip
  // opens.
  NoteTooltip(text);
  if (!compat::ItemHoveredFor(compat::kShortHoverDelaySeconds)) return;
  ImGui::BeginTooltip();
  // Pushed after BeginTooltip so that it applies to the tooltip's window, and popped before that
  // window ends. With a font size of 13 the text wraps at 338 pixels.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 26.0F);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ui::EndTooltip();
}

std::string KeepoutLabel(const Keepout& keepout, bool from_rules, const std::vector<std::string>& layer_names) {
  std::string label = KeepoutBase(keepout, from_rules);
  label += Prohibitions(keepout);
  // A keepout without layers ends here too, so " on " is never left without a name after it. A
  // partial one reads like "U3 keepout: no vias on F.Cu, In1.Cu".
  if (keepout.layers.empty() || CoversEveryLayer(keepout, layer_names)) return label;
  label += " on ";
  for (std::size_t i = 0; i < keepout.layers.size(); ++i) {
    if (i > 0) label += ", ";
    label += keepout.layers[i];
  }
  return label;
}

}  // namespace router::gui
