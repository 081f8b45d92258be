#pragma once

#include <optional>
#include <ostream>

#include "app/options/cli_words.h"

namespace router::app {

// The cluster verbs (server, worker, submissions, status, fetch,
// administration, releases). Not built yet: a command whose first word is
// exactly one of them ends with "error: CLI_NOT_BUILT: " and the verb, and
// 2; any other command gives nothing and prints nothing.
[[nodiscard]] std::optional<int> RunClusterCommand(const CliWords& words, std::ostream& out, std::ostream& err);

}  // namespace router::app
