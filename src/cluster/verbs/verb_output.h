#pragma once

// Lines of the cluster verbs, which the server's and worker's threads write
// beside the verb's own: one process-wide mutex keeps every line whole.

#include <ostream>
#include <string_view>

namespace router::cluster {

// Writes `text` and a line end to `out` and flushes, all under one mutex
// shared by every caller in the process, so two threads' lines never mix.
// Throws std::system_error, writing nothing, when the mutex cannot be
// locked.
void PrintLine(std::ostream& out, std::string_view text);

}  // namespace router::cluster
