#pragma once

// The worker and the coordinator of a shared job folder on the command
// line: "--cluster-worker DIR --source BOARD" answers jobs from the folder
// until it has been idle for a while, and a coordinator answers its own
// jobs while it waits for them.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"
#include "core/board_model.h"

namespace router::cluster {

// The --cluster-worker verb: the folder is the verb's word, the source
// board "--source", the idle time "--cluster-idle" seconds (with no job
// running). It answers as many transactions at once as it has processors,
// and one route job at a time. Prints
// "cluster_job: ID done" per answered job, "cluster_job: ID withdrawn" per
// transaction its producer withdrew while it ran, and "cluster_jobs_done: N"
// once idle; USAGE without --source; INPUT_OR_PARSE for an unusable folder, an
// unreadable source board, or a job it gave back (another board's, one it
// cannot parse) or whose answer it could not write.
[[nodiscard]] app::CliExit RunClusterWorker(const app::BoardCliOptions& options, std::ostream& out, std::ostream& err);

// Claims and answers the coordinator's own jobs (those whose ids begin with
// `prefix`) until every one of `ids` has an answer; "cluster_job: ID done
// here" per job answered here. False when a job it took could not be
// answered.
[[nodiscard]] bool WorkUntilDone(const std::vector<std::string>& ids, const std::string& prefix,
                                 const std::filesystem::path& folder, const std::filesystem::path& source_path,
                                 const Board& source_board, std::ostream& out, std::ostream& err);

}  // namespace router::cluster
