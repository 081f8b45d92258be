#pragma once

// The "exec" job: one command line of the command-line program carried to
// an agent with its input files, run there in the agent's own process, and
// answered with its exit code, its two texts and the files it wrote. The
// payload and result formats live here so that the sender writes and reads
// exactly what the agent reads and writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/worker/worker.h"
#include "core/json.h"

namespace router::cluster {

// A file that travels as a blob: its plain name and the lower-case
// hexadecimal SHA-256 of its bytes.
struct ExecFile {
  std::string name;
  std::string sha256;
  friend bool operator==(const ExecFile&, const ExecFile&) = default;
};

// An argument that names a file sent along, and the files that must lie
// beside it (a board's project, design rules and rule script).
struct ExecInput {
  std::uint64_t index = 0;  // into the arguments; 0 is the verb
  ExecFile file;
  std::vector<ExecFile> companions;
  friend bool operator==(const ExecInput&, const ExecInput&) = default;
};

// An argument that names a file the command writes.
struct ExecOutput {
  std::uint64_t index = 0;
  std::string name;  // the plain name it is written under
  friend bool operator==(const ExecOutput&, const ExecOutput&) = default;
};

struct ExecPayload {
  std::vector<std::string> arguments;  // the verb first, without the program name; never empty
  std::vector<ExecInput> inputs;
  std::vector<ExecOutput> outputs;
  std::optional<std::string> config;  // the sender's configuration as YAML text
  friend bool operator==(const ExecPayload&, const ExecPayload&) = default;
};

// The payload's JSON text: "arguments", "inputs", "outputs" and, when
// present, "config", in this order; every input with its "companions".
[[nodiscard]] std::string WriteExecPayload(const ExecPayload& payload);

// The payload read as the agent accepts it: the shape, plain names
// (ExecNameIsPlain) and indices inside the arguments. A failure holds the
// failure kind and text the job ends with.
struct ExecPayloadRead {
  std::optional<ExecPayload> payload;
  cluster::FailureKind kind = cluster::FailureKind::Input;
  std::string error;
};
[[nodiscard]] ExecPayloadRead ReadExecPayload(const json::Value& payload);

// A name a payload may give a file: one path component, not empty, not "."
// or "..", with no "/", "\", ":" or NUL, so that joined to a folder it
// stays in that folder.
[[nodiscard]] bool ExecNameIsPlain(std::string_view name);

// Why the agent will not run these arguments, or nothing: only the board,
// Specctra and trace verbs and the older command line's routing verbs
// (which read a board and write nothing) run, and no argument may be "--serve",
// "--server", "--execute-job", "--rules-from-trace" or begin "--release-",
// "--write-" or "--cluster-". The text names the word.
[[nodiscard]] std::optional<std::string> ExecCommandRefusal(const std::vector<std::string>& arguments);

// What the agent would refuse about a command before it is sent: its verb
// or words (ExecCommandRefusal), or a file it names that is neither one of
// the arguments at `inputs` nor at `outputs` (a board that is not there,
// say). The text is the agent's own; nothing when the agent would run it.
[[nodiscard]] std::optional<std::string> ExecRefusalBeforeSending(const std::vector<std::string>& arguments,
                                                                  const std::vector<std::uint64_t>& inputs,
                                                                  const std::vector<std::uint64_t>& outputs,
                                                                  const std::string& routing_defaults);

// An output file the agent stored as a blob, and the project files the
// command wrote beside it (a routed copy's ".kicad_pro" and ".kicad_dru"),
// which must come back beside it too: without them the copy opens under
// default rules.
struct ExecOutputBlob {
  std::uint64_t index = 0;
  std::string sha256;
  std::vector<ExecFile> companions;
  friend bool operator==(const ExecOutputBlob&, const ExecOutputBlob&) = default;
};

// The names a command may write beside an output of this name, in order:
// the name with its extension replaced by ".kicad_pro", then ".kicad_dru",
// as a routed copy's project files are named. Only these come back.
[[nodiscard]] std::vector<std::string> ExecOutputCompanionNames(std::string_view output_name);

struct ExecResult {
  std::int32_t exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
  std::vector<ExecOutputBlob> outputs;  // in payload order
  friend bool operator==(const ExecResult&, const ExecResult&) = default;
};

// The exit code a result without a usable "exit_code" answers.
inline constexpr std::int32_t kExecNoExitCode = 10;

// The result's JSON text: "exit_code", "stdout", "stderr", "outputs"; an
// output with companions carries them as "companions" after its "sha256".
[[nodiscard]] std::string WriteExecResult(const ExecResult& result);

// A result as the sender takes it: nothing when it is no object; a missing
// or out-of-range "exit_code" reads as kExecNoExitCode, missing texts as
// empty; an "outputs" element that is no object, lacks an integer "index"
// of 0 or more or a "sha256" of 64 lower-case hexadecimal digits, or
// repeats an earlier element's index, is left out.
[[nodiscard]] std::optional<ExecResult> ReadExecResult(const json::Value& result);

// The executor of "exec" jobs. It keeps no state: one callable serves any
// number of jobs, one after another or at once.
[[nodiscard]] cluster::JobExecutor ExecJobExecutor();

}  // namespace router::cluster
