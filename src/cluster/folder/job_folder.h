#pragma once

// The shared-folder job queue: jobs pass between processes, on this machine
// or on others that see the folder, through nothing but files. A producer
// writes one file per job into "jobs"; a worker claims a job by moving its
// file into "claimed", runs it and writes the answer into "results"; the
// producer polls for the answers. There is no server and no lock: a file is
// published whole under a temporary name and moved into place, and of
// several processes moving one file exactly one succeeds.
//
// The folder is a trust boundary between processes of one user: it is made
// mode 0700, and one that another user owns or that others may write is
// refused by every call (nothing is written, claimed or read there).
//
// Every call works only on the paths it is given and keeps no state, so any
// number of threads and processes may use one folder at once. Nothing here
// deletes a job or an answer.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/folder/cluster_job.h"

namespace router::cluster {

// How long a claim lives without its claimant refreshing it: a claimed job
// left that long unanswered (its claimant killed, its machine gone) waits
// in "jobs" again for the next claim.
inline constexpr std::chrono::milliseconds kClaimLease{10 * 60 * 1000};

// How long a process waiting on a folder (for a job to claim, for the
// answers of its own) sleeps before it looks again, after `waited` of
// waiting: a sixteenth of that, at least 5 ms and at most `most`. A rip-up
// round's jobs and answers come a second or less apart, so a wait just begun
// looks often; a long idle wait lists the folder no more often than `most`.
[[nodiscard]] std::chrono::milliseconds FolderPoll(std::chrono::steady_clock::duration waited,
                                                   std::chrono::milliseconds most);

// Why a folder cannot serve as a job queue; an empty code when it can.
struct JobFolderRefusal {
  std::string code;  // "CLUSTER_DIR_UNSAFE" (another owner, others may write, no folder) or "CLUSTER_DIR_IO"
  std::string message;

  [[nodiscard]] bool Refused() const { return !code.empty(); }
};

// Makes the queue folder and its "jobs", "claimed" and "results" folders
// (mode 0700) where they are missing, and tells whether the folder may be
// used: one owned by another user or that its group or others may write is
// refused, as is one that cannot be made.
[[nodiscard]] JobFolderRefusal PrepareJobFolder(const std::filesystem::path& folder);

// Publishes "jobs"/(id ".job"), replacing a job of that id still waiting.
// False when the id is refused (ValidClusterJobId), a field would break the
// file's lines, the folder is refused or the file could not be put in place.
[[nodiscard]] bool WriteClusterJob(const std::filesystem::path& folder, const ClusterJob& job);

// Claims the first waiting job, by file name byte-wise, whose name begins
// with `prefix` (empty: every job): moves its file into "claimed" and
// returns the job read from it. A file that is being written (".partial")
// or whose name is no job id's is never taken; one that is no job, or whose
// id differs from its name, is never run and stays in "claimed". When
// nothing is waiting, claims of that prefix older than `lease` whose job
// has no answer go back to "jobs" first; a job file's time is its claim's.
// A claim never replaces a file in "claimed": a job written again under an
// id whose claim is still there (answered, say) waits unclaimed, so ids
// are best used once. Nothing when no job could be claimed.
[[nodiscard]] std::optional<ClusterJob> ClaimClusterJob(const std::filesystem::path& folder, std::string_view prefix,
                                                        std::chrono::milliseconds lease = kClaimLease);

// Whether the job waits in "jobs", unclaimed. False when the id or the
// folder is refused.
[[nodiscard]] bool ClusterJobWaiting(const std::filesystem::path& folder, std::string_view id);

// Renews the claim of a job this process is running, so that it outlives
// the lease. False when the claim is gone (it ran out and went back), the
// id is refused or the folder is refused.
[[nodiscard]] bool RefreshClusterClaim(const std::filesystem::path& folder, std::string_view id);

// Gives a claimed job back to "jobs" for another worker (this one cannot
// run it). Nothing happens when the id is refused, the job is not claimed
// or a job of that id waits already.
void ReleaseClusterJob(const std::filesystem::path& folder, std::string_view id);

// Publishes the answer "results"/(id ".copper") exactly as given,
// replacing an earlier answer. False as WriteClusterJob.
[[nodiscard]] bool WriteClusterResult(const std::filesystem::path& folder, std::string_view id, std::string_view text);

// The whole answer of the job, left where it is; nothing while it is not
// there (or only being written), or when the id or folder is refused.
[[nodiscard]] std::optional<std::string> ReadClusterResult(const std::filesystem::path& folder, std::string_view id);

}  // namespace router::cluster
