#pragma once

// "--cluster-status HOST:PORT": the server's status document as a few
// lines: job counts by state, the queued jobs nobody connected can run,
// one line per known agent and one per paired agent. Remote texts are
// printed terminal-safe.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/cli_words.h"

namespace router::cluster {

[[nodiscard]] int RunStatus(const app::CliWords& words, std::ostream& out, std::ostream& err);

// The lines for a status document's text; the text itself, as one line,
// when it is not a JSON object.
[[nodiscard]] std::vector<std::string> StatusLines(std::string_view body);

}  // namespace router::cluster
