#include "app/board_cli.h"

namespace router::app {

CliExit RunBoardCommand(const BoardCliOptions& options, std::ostream& out, std::ostream& err) {
  (void)out;
  if (options.verb == BoardVerb::None) return CliExit::USAGE;
  return RefuseNotBuilt(options.verb_word, err);
}

}  // namespace router::app
