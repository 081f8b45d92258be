#include "app/runs/board_project_check.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "kicad/kicad_project.h"

namespace router::app {

namespace {

// The verbs that take no rules from a project: the picture draws the board
// as it is, and the cluster worker reads no board at all.
bool ReadsProject(BoardVerb verb) { return verb != BoardVerb::RenderSvg && verb != BoardVerb::ClusterWorker; }

}  // namespace

std::optional<CliExit> RefuseUnreadableProject(const BoardCliOptions& options, std::ostream& err) {
  if (!ReadsProject(options.verb) || !options.settings.use_board_rules) return std::nullopt;
  std::vector<std::filesystem::path> boards{options.input};
  if (!options.source.empty()) boards.push_back(options.source);
  for (const std::filesystem::path& board : boards) {
    if (board.empty()) continue;
    const kicad::ProjectReadResult project = kicad::ReadProjectRules(board);
    if (!project.Unreadable()) continue;
    const auto issue = std::find_if(project.issues.begin(), project.issues.end(), [](const routing::RoutingIssue& i) {
      return i.code == "PROJECT_UNREADABLE" || i.code == "PROJECT_MALFORMED";
    });
    err << "error: " << issue->code << ": " << project.project.string() << ": " << issue->detail
        << "; mend or remove it, or give --ignore-board-rules to run under the built-in values\n";
    return CliExit::INPUT_OR_PARSE;
  }
  return std::nullopt;
}

}  // namespace router::app
