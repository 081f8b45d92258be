#include "app/dsn_cli.h"

namespace router::app {

DsnCliOptions ParseDsnCommand(const CliWords& words, std::string_view routing_defaults) {
  (void)routing_defaults;
  DsnCliOptions options;
  if (words.empty()) return options;
  const std::string_view verb = words.front();
  if (verb == "--inspect-dsn") {
    options.mode = DsnMode::Inspect;
  } else if (verb == "--route-dsn") {
    options.mode = DsnMode::Route;
  } else if (verb == "--check-session") {
    options.mode = DsnMode::CheckSession;
  } else {
    return options;
  }
  options.verb_word = std::string(verb);
  return options;
}

CliExit RunDsnCommand(const DsnCliOptions& options, std::ostream& out, std::ostream& err) {
  (void)out;
  if (options.mode == DsnMode::None) return CliExit::USAGE;
  return RefuseNotBuilt(options.verb_word, err);
}

}  // namespace router::app
