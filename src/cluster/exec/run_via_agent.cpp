#include "cluster/exec/run_via_agent.h"

namespace router::app {

std::optional<int> RunViaAgent(const CliWords& words, const std::filesystem::path& program, std::ostream& out,
                               std::ostream& err) {
  (void)words;
  (void)program;
  (void)out;
  err << "note: run here, not on an agent: this program cannot run commands on agents yet\n";
  return std::nullopt;
}

}  // namespace router::app
