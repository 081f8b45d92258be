/*
 * Gives exit codes their printed names and writes the line for a verb that is not built.
 */
#include "app/options/cli_exit.h"

namespace router::app {

std::string_view CliExitName(CliExit code) {
  // As unsigned, a negative value becomes a large one and falls to the default, as 1 and 10 do.
  switch (static_cast<std::uint32_t>(code)) {
    case 0: return "SUCCESS";
    case 2: return "USAGE";
    case 3: return "INPUT_OR_PARSE";
    case 4: return "CAPABILITY_BLOCKED";
    case 5: return "ROUTE_INCOMPLETE";
    case 6: return "INTERNAL_INVALID";
    case 7: return "OUTPUT_CONFLICT";
    case 8: return "OUTPUT_FAILURE";
    case 9: return "TRACE_UNPUBLISHED";
    default: return "INTERNAL_ERROR";
  }
}

CliExit RefuseNotBuilt(std::string_view verb, std::ostream& err) {
  err << "error: CLI_NOT_BUILT: " << verb << '\n';
  return CliExit::USAGE;
}

}  // namespace router::app
