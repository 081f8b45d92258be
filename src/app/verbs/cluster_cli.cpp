/*
 * Recognises a fixed set of verbs by exact match on the first word and refuses them through
 * RefuseNotBuilt, leaving other commands to the caller.
 */
#include "app/verbs/cluster_cli.h"

#include <set>
#include <string_view>

#include "app/options/cli_exit.h"

namespace router::app {

std::optional<int> RunClusterCommand(const CliWords& words, std::ostream& out, std::ostream& err) {
  (void)out;
  static const std::set<std::string_view> verbs = {
      "--execute-job",   "--check-update",   "--release-manifest", "--release-keygen", "--benchmark",
      "--serve",         "--server",         "--submit",           "--submit-search",  "--cluster-fetch",
      "--cluster-drain", "--submit-probe",   "--cluster-status",   "--cluster-cancel", "--cluster-resume",
      "--cluster-forget", "--cluster-jobs-on", "--cluster-jobs-off", "--cluster-probe", "--cluster-log",
  };
  // The empty test has to come first, since front() needs at least one word.
  if (words.empty() || !verbs.contains(words.front())) return std::nullopt;
  return static_cast<int>(RefuseNotBuilt(words.front(), err));
}

}  // namespace router::app
