/*
 * Builds a Markdown reference of the routing settings, walking kGuideOrder and writing one table
 * for each section that has rows. RowsOf picks and orders a section's rows from the settings
 * table, and SettingsGuideMarkdown turns each row into five cells with the small formatters above
 * it. Built-in values come from running each row's own writer on one shared ProductSettings. A
 * section that is not listed in kGuideOrder gets no table.
 */
#include "app/settings/settings_guide.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "app/settings/app_config.h"

namespace router::app {

namespace {

// The sections in the order the panel draws them, then the rows it does not.
constexpr std::array<PanelSection, 10> kGuideOrder = {
    PanelSection::BoardValues,        PanelSection::Finishing,   PanelSection::RoutingSetup,
    PanelSection::Fanout,             PanelSection::AdvancedSearch, PanelSection::TopologicalHandOff,
    PanelSection::ShoveAndRipUp,      PanelSection::FinishingDetails, PanelSection::Runs,
    PanelSection::None,
};

// A table cell holds one line and no column bar.
std::string Cell(std::string_view text) {
  std::string cell;
  for (const char c : text) {
    if (c == '|') {
      // A bare bar would end the cell and shift the columns after it; "a|b" becomes "a\|b".
      cell += "\\|";
    } else if (c == '\n') {
      cell += ' ';
    } else {
      cell += c;
    }
  }
  return cell;
}

std::string Code(std::string_view text) { return text.empty() ? std::string("-") : "`" + std::string(text) + "`"; }

// The row's value in the settings text of the built-in settings, as
// config.yml's built-in copy states it.
std::string BuiltInValue(const RoutingSetting& row, const ProductSettings& built_in) {
  // A row without a writer has no value to show, and the empty text ends up as "-" in the table.
  if (row.write == nullptr) return {};
  std::string line;
  row.write(row, built_in, line);
  const std::size_t equals = line.find(" = ");
  // Skips the three characters of " = ", so "key = 5\n" leaves "5" once the line end is cut.
  // Searching for the first match keeps a value that itself holds " = " whole.
  std::string value = equals == std::string::npos ? line : line.substr(equals + 3);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

std::string Flags(const RoutingSetting& row) {
  std::string flags = Code(row.flag);
  if (!row.off_flag.empty()) flags += ", " + Code(row.off_flag);
  return flags;
}

std::string WhatItDoes(const RoutingSetting& row) {
  std::string text(!row.meaning.empty() ? row.meaning : row.panel.help);
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  if (!text.empty()) text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
  if (!text.empty() && text.back() != '.') text += '.';
  // A row may give 0 a meaning of its own: the text "limit" with zero "none" reads "Limit. 0:
  // none."
  if (!row.zero.empty()) text += " 0: " + std::string(row.zero) + ".";
  return Cell(text);
}

std::vector<const RoutingSetting*> RowsOf(PanelSection section) {
  std::vector<const RoutingSetting*> rows;
  for (const RoutingSetting& row : RoutingSettings()) {
    // Keeps pointers to the table's rows, so the storage behind RoutingSettings() must outlive the
    // returned vector. A row with neither key nor flag is left out.
    if (row.panel.section == section && (!row.key.empty() || !row.flag.empty())) rows.push_back(&row);
  }
  // The panel's order; the rows it does not draw in the table's own.
  if (section != PanelSection::None) {
    // Stable, so rows that share a place stay in table order.
    std::stable_sort(rows.begin(), rows.end(), [](const RoutingSetting* a, const RoutingSetting* b) {
      return a->panel.place < b->panel.place;
    });
  }
  return rows;
}

}  // namespace

std::string_view PanelSectionTitle(PanelSection section) {
  switch (section) {
    case PanelSection::BoardValues: return "Board values";
    case PanelSection::Finishing: return "Finishing";
    case PanelSection::RoutingSetup: return "Routing setup";
    case PanelSection::Fanout: return "Fanout";
    case PanelSection::AdvancedSearch: return "Advanced search";
    case PanelSection::TopologicalHandOff: return "Topological hand-off";
    case PanelSection::ShoveAndRipUp: return "Shove and rip-up";
    case PanelSection::FinishingDetails: return "Finishing details";
    case PanelSection::Runs: return "Runs";
    case PanelSection::None:
    case PanelSection::Unstated: break;
  }
  // Reached by None, Unstated and values outside the enum. With no default label, a compiler that
  // checks switches can point out a newly added section.
  return "Not in the window";
}

std::string SettingsGuideMarkdown() {
  const ProductSettings built_in = BuiltInProductSettings();
  std::string text;
  for (const PanelSection section : kGuideOrder) {
    const std::vector<const RoutingSetting*> rows = RowsOf(section);
    if (rows.empty()) continue;
    text += "### " + std::string(PanelSectionTitle(section)) + "\n\n";
    text += "| setting | key | flag | built-in | what it does |\n";
    text += "| --- | --- | --- | --- | --- |\n";
    for (const RoutingSetting* row : rows) {
      const std::string label = row->panel.label.empty() ? std::string(row->key) : std::string(row->panel.label);
      const std::string value = BuiltInValue(*row, built_in);
      // Cell runs before Code so that a bar inside the value is escaped within the backticks too.
      text += "| " + Cell(label) + " | " + Code(row->key) + " | " + Flags(*row) + " | " +
              (value.empty() ? std::string("-") : Code(Cell(value))) + " | " + WhatItDoes(*row) + " |\n";
    }
    text += '\n';
  }
  return text;
}

}  // namespace router::app
