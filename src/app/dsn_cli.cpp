#include "app/dsn_cli.h"

namespace router::app {

DsnCliOptions ParseDsnCommand(const CliWords& words, std::string_view routing_defaults) {
  (void)words;
  (void)routing_defaults;
  return {};
}

}  // namespace router::app
