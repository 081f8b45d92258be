#pragma once

// What one cluster route job gives back: the copper its route added, the
// two numbers by which searches rank boards, and whether it was stopped.

#include <cstdint>
#include <string>

namespace router::app {

struct RouteJobResult {
  int status = 0;               // 0 routed; 1 arguments or options refused; 2 the board could not be read
  std::string message;          // empty when routed, else the reason
  std::string copper;           // canonical copper relative to the board file as read
  std::uint64_t connections_left = 0;
  std::uint64_t hard_findings = 0;
  bool stopped = false;         // the job's control asked to cancel by the time the route ended
};

}  // namespace router::app
