#pragma once

// "--cluster-fetch HOST:PORT JOB --source BOARD --output FILE": the routed
// copper of a finished route job laid on the board it was routed from and
// written as a new file. A --source that is not that board (its SHA-256
// differs from the result's "board_sha256") is refused; the output never
// replaces an existing file.

#include <ostream>

#include "app/options/cli_words.h"

namespace router::cluster {

[[nodiscard]] int RunFetch(const app::CliWords& words, std::ostream& out, std::ostream& err);

}  // namespace router::cluster
