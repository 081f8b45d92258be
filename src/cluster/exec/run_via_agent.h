#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

#include "app/options/cli_words.h"

namespace router::app {

// Runs the command on an agent of this machine. Not built yet: it always
// declines with a "note: run here, not on an agent: " line, and the caller
// runs the command itself.
[[nodiscard]] std::optional<int> RunViaAgent(const CliWords& words, const std::filesystem::path& program,
                                             std::ostream& out, std::ostream& err);

}  // namespace router::app
