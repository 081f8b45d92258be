#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "app/options/cli_exit.h"
#include "app/options/cli_words.h"

namespace router::app {

// The trace verbs read routing trace files that earlier runs wrote.
enum class TraceVerb : std::int32_t {
  None = 0,      // the first word is no trace verb
  Validate = 1,  // "--trace-validate TRACE"
  Inspect = 2,   // "--trace-inspect TRACE"
  Summary = 3,   // "--trace-summary TRACE [--output FILE.json]"
  Compare = 4,   // "--trace-compare A B [--allow-incompatible]"
  Replay = 5,    // "--trace-replay TRACE [--at SEQUENCE]"
};

// A trace command as read. A refusal leaves the verb set, ok false and a
// code and sentence for the run step to print.
struct TraceCliOptions {
  TraceVerb verb = TraceVerb::None;
  std::filesystem::path trace;
  std::filesystem::path second_trace;  // Compare only
  std::filesystem::path output;        // Summary only
  std::optional<std::uint64_t> at;     // Replay only
  bool allow_incompatible = false;     // Compare only
  bool ok = true;
  std::string error_code;
  std::string error_message;
};

// Reads a trace command; never prints and never looks at the file system.
[[nodiscard]] TraceCliOptions ParseTraceCommand(const CliWords& words);
// Runs it: report lines on `out`, "error: " lines on `err`.
[[nodiscard]] CliExit RunTraceCommand(const TraceCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::app
