#pragma once

// The machine-readable report of one route optimisation run
// ("quorvel-route-optimisation/v1"): the optimiser's result, the rules it
// ran under and what the optimise verb adds (file names, digests, connection
// counts, what it wrote). Every number is taken as it stands; nothing is
// derived here.

#include <cstdint>
#include <string>

#include "routing/model/routing_config.h"
#include "routing/optimise/route_optimisation.h"

namespace router::app {

struct OptimisationReportContext {
  std::string input_name;    // the routed board that was optimised
  std::string input_sha256;  // lower-case hexadecimal
  std::string source_name;   // the board it was routed from
  std::string source_sha256;
  std::int64_t input_connections_left = 0;
  bool acute_corner_floor = false;
  bool output_written = false;
  std::string output_name;
  std::int64_t output_connections_left = 0;
  bool frontier_output_written = false;
  std::string frontier_output_name;
};

// One compact JSON object followed by one line feed. Writing it to a file
// is the caller's.
[[nodiscard]] std::string OptimisationReportJson(const routing::RouteOptimisationResult& result,
                                                 const routing::RoutingConfig& config,
                                                 const OptimisationReportContext& context);

}  // namespace router::app
