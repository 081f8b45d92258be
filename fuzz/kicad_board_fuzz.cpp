// The KiCad board reader under arbitrary bytes, followed by what every verb
// does next with a board it read: the derived data rebuilt and the routing
// geometry built for the board's own copper layers.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/board_model.h"
#include "kicad/kicad_reader.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  router::Board board;
  try {
    board = router::kicad::KicadReader{}.Parse(text);
  } catch (const router::kicad::ParseError&) {
    return 0;
  }
  board.RebuildDerivedData();

  router::routing::RoutingConfig config;
  config.stackup = router::routing::RoutingStackupForBoard(board);
  if (!config.stackup.Valid()) return 0;
  config.keepouts = board.keepouts;
  (void)router::routing::BuildRoutingGeometry(board, config);
  return 0;
}
