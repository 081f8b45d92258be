#include "app/board_cli.h"

namespace router::app {

BoardCliOptions ParseBoardCommand(const CliWords& words, std::string_view routing_defaults) {
  (void)words;
  (void)routing_defaults;
  return {};
}

}  // namespace router::app
