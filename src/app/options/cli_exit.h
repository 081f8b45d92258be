#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace router::app {

// Exit code of every typed command-line verb; the value is the process exit
// status. There is deliberately no member with the value 1.
enum class CliExit : std::int32_t {
  SUCCESS = 0,
  USAGE = 2,
  INPUT_OR_PARSE = 3,
  CAPABILITY_BLOCKED = 4,
  ROUTE_INCOMPLETE = 5,
  INTERNAL_INVALID = 6,
  OUTPUT_CONFLICT = 7,
  OUTPUT_FAILURE = 8,
  TRACE_UNPUBLISHED = 9,
  INTERNAL_ERROR = 10,  // routing produced no copper at all
};

// The upper-case name of a code; every value without a name of its own
// (1, 10, negative values, anything else) is "INTERNAL_ERROR".
std::string_view CliExitName(CliExit code);

// How a verb of a family that is not built yet ends: the line
// "error: CLI_NOT_BUILT: " and the verb as typed, and USAGE, as for any
// command this program cannot run; the line tells a verb still to come from
// a mistyped one.
CliExit RefuseNotBuilt(std::string_view verb, std::ostream& err);

}  // namespace router::app
