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

#include <cstdint>

#include "cluster/worker/worker.h"

namespace router::cluster {

// How often the live copper of a job is stored at most: the payload's
// "checkpoint_ms" for a server on this machine (2000 ms when it names none),
// where a store is cheap; for a server elsewhere never more often than every
// 5000 ms, since a remote job must not make an agent send large copper
// across the network often.
inline constexpr std::int64_t kLocalCopperPeriodMs = 2000;
inline constexpr std::int64_t kRemoteCopperFloorMs = 5000;
[[nodiscard]] std::int64_t LiveCopperPeriodMs(bool server_on_this_machine, std::int64_t payload_ms);

// Captures nothing; calls on several job threads at once are independent.
[[nodiscard]] cluster::JobExecutor ProductJobExecutor();

}  // namespace router::cluster
