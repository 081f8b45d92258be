#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

#include "app/options/cli_words.h"

namespace router::app {

// Whether the command starts with a routing verb, which travels to an agent
// unless --here is given. Not built yet: no command travels, so no verb is
// a routing verb for now.
[[nodiscard]] bool IsRoutingVerb(const CliWords& words);

// Runs the command on an agent of this machine. Not built yet: it always
// declines with a "note: run here, not on an agent: " line, and the caller
// runs the command itself.
[[nodiscard]] std::optional<int> RunViaAgent(const CliWords& words, const std::filesystem::path& program,
                                             std::ostream& out, std::ostream& err);

}  // namespace router::app
