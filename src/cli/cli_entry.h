#pragma once

#include <ostream>

#include "app/dispatch/verb_dispatch.h"
#include "app/options/cli_words.h"

namespace router::cli {

// The dispatcher's entry table of this program: the application layer's
// verbs and the cluster verbs.
[[nodiscard]] app::CliEntryPoints ProgramEntryPoints();

// The whole of quorvel_cli after the process arguments became words:
// program options, configuration, where the command runs, rule tools,
// verbs and the legacy fallback. Returns the process exit code.
[[nodiscard]] int RunCommandLine(app::CliWords words, std::ostream& out, std::ostream& err);

}  // namespace router::cli
