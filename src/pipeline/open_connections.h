#pragma once

// What stays open after a combined route, and why: every connection the
// final board still lacks, counted by the refusal code the grid stage gave
// it, the dead terminals of nets still open, and the other nets whose copper
// lies across the open connections most often. A report for the designer
// and the benchmarks; it changes nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/combined_routing.h"
#include "routing/escape/unrouted_diagnosis.h"

namespace router::pipeline {

struct OpenConnectionCount {
  std::string code;  // the grid stage's refusal code; ROUTING_NO_PATH when it named none
  std::uint64_t connections = 0;
};

struct OpenConnectionReport {
  std::uint64_t open = 0;                    // airwires of the final board
  std::vector<OpenConnectionCount> by_code;  // most connections first, then by code
  std::uint64_t dead_terminals = 0;          // of nets that are still open
  // Board-wide, most conductors across first; at most the number asked for.
  std::vector<routing::BlockingNet> blockers;
};

// `blockers_kept` bounds the list of blocking nets.
[[nodiscard]] OpenConnectionReport ReportOpenConnections(const CombinedRoutingResult& result,
                                                         std::uint64_t blockers_kept);

// "open: 12", "open_code: ROUTING_TERMINAL_ACCESS_BLOCKED 7", ...,
// "open_dead_terminals: 3", "open_blockers: GND 40, VCC 12"; one line each.
[[nodiscard]] std::vector<std::string> OpenConnectionLines(const OpenConnectionReport& report);

}  // namespace router::pipeline
