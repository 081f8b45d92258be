#include "cluster/verbs/copy_exit.h"

#include "app/options/cli_exit.h"

namespace router::cluster {

int RefusedCopyExit(std::string_view refusal) {
  const std::string_view code = refusal.substr(0, refusal.find(':'));
  if (code == "KICAD_WRITE_EXISTS") return static_cast<int>(app::CliExit::OUTPUT_CONFLICT);
  if (code == "KICAD_WRITE_SAME_PATH") return static_cast<int>(app::CliExit::USAGE);
  if (code == "KICAD_WRITE_IO" || code == "KICAD_WRITE_NO_TEMPORARY") {
    return static_cast<int>(app::CliExit::OUTPUT_FAILURE);
  }
  // An unreadable source, one that is no board, or copper that does not
  // fit the board named as its source.
  return static_cast<int>(app::CliExit::INPUT_OR_PARSE);
}

int RouteResultExit(std::uint64_t connections_left, std::uint64_t hard_findings) {
  if (connections_left > 0) return static_cast<int>(app::CliExit::ROUTE_INCOMPLETE);
  if (hard_findings > 0) return static_cast<int>(app::CliExit::INTERNAL_INVALID);
  return static_cast<int>(app::CliExit::SUCCESS);
}

}  // namespace router::cluster
