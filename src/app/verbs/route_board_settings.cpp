/*
 * Settles the settings of a loaded product state from the command line, in an order that matters.
 * RestoreCommandSettings first copies the command's values over the state but leaves the four
 * sizes alone, and ApplyBoardOwnedSizes then decides each size between project and command.
 * ApplyRouteBoardSettings runs both before it marks the poured nets and routed layers, which it
 * checks against the loaded board.
 */
#include "app/verbs/route_board_settings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/settings/routing_settings.h"
#include "core/aggregate_fields.h"

namespace router::app {

namespace {

bool Applied(const BoardRulesOrigin& origin, std::string_view name) {
  return std::find(origin.taken_settings.begin(), origin.taken_settings.end(), name) != origin.taken_settings.end();
}

bool BoardOwned(std::string_view key) {
  return key == "trace_width_mm" || key == "clearance_mm" || key == "via_diameter_mm" || key == "via_drill_mm";
}

}  // namespace

void RestoreCommandSettings(const ProductSettings& command, ProductSettings& s) {
  // A member added to the settings is a row of the table, or it is named
  // below when the command sets it.
  static_assert(AggregateFieldCount<ProductSettings>() == 106, "every member of the settings is placed");
  for (const RoutingSetting& row : RoutingSettings()) {
    // Skipping these four keys keeps the project's sizes in the state until ApplyBoardOwnedSizes
    // has weighed them; copying them here would lose them.
    if (!BoardOwned(row.key)) row.set(s, row.get(command));
  }
  // The settings the table holds in part, and those it does not.
  s.via_in_pad = command.via_in_pad;
  s.curves = command.curves;
  s.finish_style = command.finish_style;
  s.fabrication_preset = command.fabrication_preset;
  s.ignore_net_classes = command.ignore_net_classes;
  s.ignore_custom_rules = command.ignore_custom_rules;
}

void ApplyBoardOwnedSizes(const BoardCliOptions& options, ProductState& state) {
  const BoardRulesOrigin& origin = state.BoardRules();
  const bool board_rules = options.settings.use_board_rules && origin.project.has_value();
  ProductSettings& s = state.Settings();
  // If the project's trace width of 0.2 was taken and the command holds an untyped default of
  // 0.25, the setting stays 0.2. A typed 0.25 replaces it.
  const auto size = [&](bool typed, double option, double& setting, std::string_view name) {
    if (board_rules && Applied(origin, name) && !typed) return;
    setting = option;
  };
  const ProductSettings& o = options.settings;
  size(options.trace_width_given, o.trace_width_mm, s.trace_width_mm, "trace_width");
  size(options.clearance_given, o.clearance_mm, s.clearance_mm, "clearance");
  size(options.via_diameter_given, o.via_diameter_mm, s.via_diameter_mm, "via_diameter");
  size(options.via_drill_given, o.via_drill_mm, s.via_drill_mm, "via_drill");
}

bool ApplyRouteBoardSettings(const BoardCliOptions& options, ProductState& state, std::ostream& err) {
  ProductSettings& s = state.Settings();
  RestoreCommandSettings(options.settings, s);
  ApplyBoardOwnedSizes(options, state);

  const Board& board = state.BoardData();
  // The flags run parallel to board.nets. Resizing keeps the flags already there and gives added
  // nets 0.
  s.poured_nets.resize(board.nets.size(), 0);
  if (!options.poured_from_zones) std::fill(s.poured_nets.begin(), s.poured_nets.end(), 0);
  for (const std::string& name : options.poured_nets) {
    bool found = false;
    for (std::size_t index = 0; index < board.nets.size(); ++index) {
      // The scan goes on after a match, so nets that share a name are all marked.
      if (board.nets[index].name != name) continue;
      s.poured_nets[index] = 1;
      found = true;
    }
    if (!found) {
      err << "error: CLI_UNKNOWN_POURED_NET: the board carries no net named " << name << '\n';
      return false;
    }
  }

  if (options.layers_not_routed.empty()) return true;
  std::optional<std::vector<std::uint8_t>> layers = RoutableLayerFlags(options, board, err);
  if (!layers) return false;
  s.route_layers = std::move(*layers);
  return true;
}

}  // namespace router::app
