/*
 * Carries the command's search and stage flags into the options of a combined route, resolving
 * poured nets and layer names against the board.
 */
#include "app/runs/combined_flags.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/product/product_state.h"
#include "app/settings/routing_settings.h"

namespace router::app {
namespace {

std::vector<std::string> PouredNets(const BoardCliOptions& cli, const Board& board) {
  std::vector<std::string> poured = cli.poured_nets;
  if (!cli.poured_from_zones) return poured;
  for (std::string& name : NetsWithFilledZones(board)) {
    // Typed names keep their place at the front, and a zone net already listed is skipped: GND
    // typed, with zones on GND and VCC, gives GND, VCC.
    if (std::find(poured.begin(), poured.end(), name) == poured.end()) poured.push_back(std::move(name));
  }
  return poured;
}

}  // namespace

bool ApplySearchAndStageFlags(const BoardCliOptions& cli, const Board& board,
                              pipeline::CombinedRoutingOptions& combined, std::ostream& err) {
  ApplyGridSettings(cli.settings, combined);
  combined.rip_up_target_net = static_cast<std::int32_t>(cli.rip_up_target_net);
  combined.poured_nets = PouredNets(cli, board);
  if (!cli.layers_not_routed.empty()) {
    std::optional<std::vector<std::uint8_t>> layers = RoutableLayerFlags(cli, board, err);
    // The error line is already on `err`. By now `combined` is partly filled, so the caller must
    // not route with it after false.
    if (!layers) return false;
    combined.layers = std::move(*layers);
  }
  ApplyStageSettings(cli.settings, combined);
  combined.rip_up_only = cli.rip_up_only;
  return true;
}

}  // namespace router::app
