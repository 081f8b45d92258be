#pragma once

// A command of the command-line program run on an agent of this machine
// instead of in the calling process: a private orchestrator of its own (a
// cluster host on loopback, in a temporary folder) with a local agent
// started from the command-line program, the command's input files sent as
// blobs, one "exec" job, the agent's standard error relayed while it runs,
// the output files brought back and published, the agent's exit code.
//
// When the command cannot or should not travel, the answer is nothing,
// after a line that begins "note: run here, not on an agent: ", and the
// caller runs the command itself; also when the agent went away, stopped
// answering or never took the job, so that no command is lost to the road.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

#include "app/options/cli_words.h"

namespace router::cluster {

inline constexpr std::string_view kRunHereNote = "note: run here, not on an agent: ";

// Where the time of one travelling command went, in milliseconds; what is
// left of the wall time is the command itself on the agent.
struct AgentRoadTimes {
  std::int64_t host_ms = 0;    // the orchestrator and its local agent started
  std::int64_t upload_ms = 0;  // the input files sent
  std::int64_t queued_ms = 0;  // from the submission until the agent took the job
  std::int64_t run_ms = 0;     // from the agent taking the job until its result was read
  std::int64_t fetch_ms = 0;   // the output files brought back and published
  std::int64_t stop_ms = 0;    // the orchestrator stopped and its folder removed
};

// What tests and the benchmark change of the road; the defaults are the
// program's.
struct AgentRoadOptions {
  std::int64_t poll_ms = 50;
  // Consecutive polls without an answer for this long end the wait.
  std::int64_t unanswered_limit_ms = 30000;
  // A job still queued this long after it was submitted (or after it came
  // back to the queue) ends the wait; 0 or less: the configuration's
  // longest_queued_ms.
  std::int64_t longest_queued_ms = 0;
  // The steady clock in milliseconds; empty: the system's.
  std::function<std::int64_t()> clock_ms;
  AgentRoadTimes* times = nullptr;
  // Told the local agent's process id once the agent has taken the job
  // (the benchmark's crash runs kill it there).
  std::function<void(std::int64_t agent_pid)> on_job_running;
};

// Runs the command (the verb first, without the program name) on a local
// agent started from `program`. The command's standard output goes to
// `out`, its standard error and this road's notes and errors to `err`.
// Present: the exit code of the command as it ran on the agent (8 when an
// output could not be brought back). Absent: run the command here.
[[nodiscard]] std::optional<int> RunViaAgent(const app::CliWords& words, const std::filesystem::path& program,
                                             std::ostream& out, std::ostream& err,
                                             const AgentRoadOptions& options = {});

}  // namespace router::cluster
