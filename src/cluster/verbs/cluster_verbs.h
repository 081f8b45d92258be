#pragma once

// The cluster family of the command-line dispatcher: the server and worker,
// submissions, status and fetch, agent administration, pinned jobs, the
// release verbs and the benchmark. The program plugs it into the
// dispatcher's entry table (app::CliEntryPoints::cluster).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "app/options/cli_words.h"
#include "cluster/worker/worker_files.h"

namespace router::cluster {

// Runs the command when its first word is exactly a cluster verb (no
// abbreviation, no "=value") and returns the verb's exit code; nothing, and
// nothing printed, for any other command. The checks common to a group of
// verbs come first: a verb that talks to a server needs a word after it
// ("error: CLI_USAGE: " the verb " needs HOST:PORT"), "--cluster-log" two
// and "--execute-job" and "--release-keygen" exactly one, each refused with
// its usage line and 2. "--help VERB", or a verb with "--help" among its
// words, prints the verb's help (cluster_help.h) and answers 0.
// "--server" runs the worker verb (worker_verb.h);
// verbs not built yet then end with
// "error: CLI_NOT_BUILT: " and the verb, and 2.
[[nodiscard]] std::optional<int> RunClusterCommand(const app::CliWords& words, std::ostream& out,
                                                   std::ostream& err);

// The path of a job's resource on a cluster server: "/v1/jobs/" and the id.
[[nodiscard]] std::string JobsPath(std::int64_t job_id);

// ReadFile, every byte of a file or nothing, is the worker's
// (cluster/worker/worker_files.h): one definition for every program that
// links both.

}  // namespace router::cluster
