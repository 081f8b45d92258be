#include "app/board_cli.h"

#include <map>

namespace router::app {

BoardCliOptions ParseBoardCommand(const CliWords& words, std::string_view routing_defaults) {
  (void)routing_defaults;
  static const std::map<std::string_view, BoardVerb> verbs = {
      {"--route-board", BoardVerb::RouteBoard},
      {"--route-combined", BoardVerb::RouteCombined},
      {"--route-topological", BoardVerb::RouteTopological},
      {"--check-board", BoardVerb::CheckBoard},
      {"--optimise-board", BoardVerb::OptimiseBoard},
      {"--optimize-board", BoardVerb::OptimiseBoard},
      {"--mitigate-board", BoardVerb::MitigateBoard},
      {"--render-svg", BoardVerb::RenderSvg},
      {"--finish-board", BoardVerb::FinishBoard},
      {"--session-add", BoardVerb::SessionAdd},
      {"--session-list", BoardVerb::SessionList},
      {"--session-export", BoardVerb::SessionExport},
      {"--package-report", BoardVerb::PackageReport},
      {"--route-beam", BoardVerb::RouteBeam},
      {"--cluster-worker", BoardVerb::ClusterWorker},
  };
  BoardCliOptions options;
  if (words.empty()) return options;
  const auto found = verbs.find(words.front());
  if (found == verbs.end()) return options;
  options.verb = found->second;
  options.verb_word = std::string(words.front());
  return options;
}

CliExit RunBoardCommand(const BoardCliOptions& options, std::ostream& out, std::ostream& err) {
  (void)out;
  if (options.verb == BoardVerb::None) return CliExit::USAGE;
  return RefuseNotBuilt(options.verb_word, err);
}

}  // namespace router::app
