#pragma once

// The rip-up transaction runner of a shared job folder: each batch becomes
// one "transaction" job file per transaction, answered by whichever process
// claims it first (folder workers, or this one, which claims and answers
// its own jobs on threads of its own while it waits). The jobs are written
// in the batch's order, a few ahead of the claims, and the batch ends at
// the first answer in that order that keeps a board: the later ones are
// withdrawn, answered in the folder as such so that their claimants stop,
// and left unanswered. An answer that keeps has the jobs after it withdrawn
// as soon as it is in, while the answers ahead of it are still awaited, and
// the round the stage says it would ask next (`RunnerLimits::next_round`)
// is begun in their place: a next call that asks exactly that takes its
// jobs and answers, and any other call has them withdrawn first. A wait ends too: on the run's cancel, at the round's
// deadline, and, for a job whose claimant died, once the claim lease has
// run out and the job comes back to be claimed here. An answer made here is
// used even when it could not be written.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cluster/folder/job_folder.h"
#include "pipeline/combined_routing.h"

namespace router::cluster {

struct FolderRunnerSettings {
  std::filesystem::path folder;
  std::string source_digest;           // SHA-256 of the --source file, lower-case hexadecimal
  std::string run_tag;                 // wall-clock milliseconds when the run began, decimal
  std::vector<std::string> arguments;  // the command's job arguments
  std::string routing_defaults;        // the command's routing-defaults text
  std::chrono::milliseconds lease = kClaimLease;
  std::chrono::milliseconds poll{100};
  std::size_t local_threads = 1;  // threads that answer the round's jobs here
};

// The id prefix of a round: the digest's first 8 characters, "-t", the run
// tag, "-", the round and "-"; a job's id adds its slot number.
[[nodiscard]] std::string FolderRoundPrefix(const FolderRunnerSettings& settings, std::uint64_t round);

// A runner whose copies share one round counter and one legality cache.
// `combined` gives the options of local answers and must outlive it.
[[nodiscard]] pipeline::TransactionRunner MakeFolderTransactionRunner(FolderRunnerSettings settings,
                                                                      const pipeline::CombinedRoutingOptions* combined);

}  // namespace router::cluster
