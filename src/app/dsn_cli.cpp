/*
 * Turns away each parsed Specctra verb through RefuseNotBuilt; None ends silently with USAGE.
 */
#include "app/dsn_cli.h"

namespace router::app {

CliExit RunDsnCommand(const DsnCliOptions& options, std::ostream& out, std::ostream& err) {
  (void)out;
  if (options.mode == DsnMode::None) return CliExit::USAGE;
  return RefuseNotBuilt(options.verb_word, err);
}

}  // namespace router::app
