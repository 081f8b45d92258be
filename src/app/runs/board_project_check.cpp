/*
 * Refuses a run when the KiCad project beside one of its boards is there but cannot be read.
 * RefuseUnreadableProject gathers the boards, reads each one's project and lets
 * UnreadableProjectRefusal word the error.
 */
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

std::optional<std::string> UnreadableProjectRefusal(const std::filesystem::path& project,
                                                    const std::vector<routing::RoutingIssue>& issues) {
  // The first matching issue decides the wording; issues with other codes never cause a refusal
  // here.
  const auto issue = std::find_if(issues.begin(), issues.end(), [](const routing::RoutingIssue& i) {
    return i.code == "PROJECT_UNREADABLE" || i.code == "PROJECT_MALFORMED";
  });
  if (issue == issues.end()) return std::nullopt;
  return issue->code + ": " + project.string() + ": " + issue->detail;
}

std::optional<CliExit> RefuseUnreadableProject(const BoardCliOptions& options, std::ostream& err) {
  if (!ReadsProject(options.verb) || !options.settings.use_board_rules) return std::nullopt;
  // The input board is checked before the source board, and the first bad project ends the loop,
  // so at most one error line is printed.
  std::vector<std::filesystem::path> boards{options.input};
  if (!options.source.empty()) boards.push_back(options.source);
  for (const std::filesystem::path& board : boards) {
    // An empty input path is possible and has no project to look for.
    if (board.empty()) continue;
    const kicad::ProjectReadResult project = kicad::ReadProjectRules(board);
    const std::optional<std::string> refusal = UnreadableProjectRefusal(project.project, project.issues);
    if (!refusal) continue;
    err << "error: " << *refusal << "; mend or remove it, or give --ignore-board-rules to run under the built-in values\n";
    return CliExit::INPUT_OR_PARSE;
  }
  return std::nullopt;
}

}  // namespace router::app
