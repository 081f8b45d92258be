#pragma once

// The whole of quorvel_agent after the process arguments became words:
// the command line, then the console mode (the supervisor in the
// foreground, stopped by Ctrl+C or SIGTERM), the service's body, or
// installing or removing the service.

#include <ostream>
#include <string>
#include <vector>

#include "agent/agent_service.h"
#include "agent/supervisor.h"

namespace router::agent {

// Exit codes: 2 for a command line that does not parse (the usage text on
// `err`), 3 for a service operation that failed ("error: " and why on
// `err`), 0 after the service ran or was installed or removed, and in the
// console mode what the supervisor returns.
[[nodiscard]] int RunAgent(const std::vector<std::string>& words, std::ostream& out, std::ostream& err,
                           const SupervisorHooks& supervisor_hooks = {}, const ServiceHooks& service_hooks = {});

}  // namespace router::agent
