#pragma once

// The executor of "product" jobs: the window's route, routing step or
// via-cost variants run of its open board, carried out on an agent. It
// reads the payload, fetches the board and its project files, runs the
// product workflow's agent side and answers with its result object; a
// checkpoint thread beside the work reports progress every 500 ms and
// uploads the live copper as it changes.
//
// Bad payloads fail as input, files that cannot be fetched and exceptions
// of the work itself as worker (another agent may do better). The trace
// and profile a route asks for are written in the job's folder under their
// plain names and travel back as blobs ("trace_sha256",
// "profile_txt_sha256", "profile_csv_sha256").

#include "cluster/worker/worker.h"

namespace router::app {

// Captures nothing; calls on several job threads at once are independent.
[[nodiscard]] cluster::JobExecutor ProductJobExecutor();

}  // namespace router::app
