/*
 * Answers both agent questions with fixed results: no verb counts as routing, and the empty result
 * leaves the command to the caller.
 */
#include "app/dispatch/exec_job.h"

namespace router::app {

bool IsRoutingVerb(const CliWords& words) {
  (void)words;
  return false;
}

std::optional<int> RunViaAgent(const CliWords& words, const std::filesystem::path& program, std::ostream& out,
                               std::ostream& err) {
  (void)words;
  (void)program;
  (void)out;
  err << "note: run here, not on an agent: this program cannot run commands on agents yet\n";
  return std::nullopt;
}

}  // namespace router::app
