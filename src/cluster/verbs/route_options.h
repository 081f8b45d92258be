#pragma once

// The options that --submit and --submit-search share: where the jobs may
// run, the routed copy, waiting, and the routing flags they pass on.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/client/cluster_client.h"
#include "cluster/verbs/verb_arguments.h"

namespace router::cluster {

struct RouteJobOptions {
  std::int64_t min_memory_mb = 0;
  std::int64_t max_attempts = 0;
  // --require texts and --build requirements, in command-line order.
  std::vector<std::string> requirements;
  std::optional<std::string> output;
  bool no_wait = false;
};

// Reads the shared option `name` (already taken from `args`) into
// `options`; false when `name` is none of them. A --build is uploaded at
// once; when that fails `error` becomes "the build could not be sent".
[[nodiscard]] bool ReadRouteJobOption(std::string_view name, Arguments& args, std::string& error,
                                      const ClusterClient& client, RouteJobOptions& options, std::ostream& err);

// The exit code, with its error line on `err`, of an --output the routed
// copy could not be written to (7 when it exists, 8 for a folder that takes
// no file), found before anything travels as --route-board finds it before
// it routes; nothing when it can be written or no copy will be.
[[nodiscard]] std::optional<int> RefusedOutput(const RouteJobOptions& options, std::ostream& err);

}  // namespace router::cluster
