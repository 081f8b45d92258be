#include "cluster/folder/job_folder.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "core/platform_folders.h"

namespace router::cluster {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJobs = "jobs";
constexpr std::string_view kClaimed = "claimed";
constexpr std::string_view kResults = "results";
constexpr std::string_view kJobExtension = ".job";
constexpr std::string_view kResultExtension = ".copper";

// A job or answer above this is refused as damaged rather than read into
// memory; a whole board's copper is a small fraction of it.
constexpr std::uint64_t kMaxQueueFileBytes = std::uint64_t{1} << 30;

fs::path Place(const fs::path& folder, std::string_view subfolder, std::string_view name) {
  return folder / std::string(subfolder) / std::string(name);
}

std::string JobFileName(std::string_view id) { return std::string(id) + std::string(kJobExtension); }

// Whether the queue folder and one of its subfolders may be used, making
// both when `make` is set. The subfolder is checked too: a link there
// could lead out of the private folder.
bool Usable(const fs::path& folder, std::string_view subfolder, bool make) {
  const auto check = make ? platform::MakePrivateFolder : platform::CheckPrivateFolder;
  return check(folder).Private() && check(folder / std::string(subfolder)).Private();
}

std::optional<std::string> ReadWhole(const fs::path& path) {
  platform::ReadResult read = platform::ReadRegularFileUpTo(path, kMaxQueueFileBytes);
  if (!read.Read()) return std::nullopt;
  return std::move(read.bytes);
}

// The job in a claimed file, when it is one that may run: a job whose id
// names its own file. A job file renamed by hand, or planted under another
// name, would be answered and given back under a name that is not its own.
std::optional<ClusterJob> ClaimedJob(const fs::path& path, std::string_view file_name) {
  const std::optional<std::string> text = ReadWhole(path);
  if (!text) return std::nullopt;
  std::optional<ClusterJob> job = ParseClusterJob(*text);
  if (!job || !ValidClusterJobId(job->id) || JobFileName(job->id) != file_name) return std::nullopt;
  return job;
}

constexpr std::string_view kAsideExtension = ".expiring";
constexpr std::size_t kAsideRandomDigits = 32;

// The job file name that `name` stands for in a queue folder: the name
// itself for a job file, the claimed file's name for one moved aside while
// its lease was looked at (that name, ".", 32 hexadecimal digits,
// ".expiring"). Empty for a file still being written (".partial"), one
// whose name is no job id's, and anything else, which stays where it is.
std::string JobFileNameOf(std::string_view name) {
  if (name.ends_with(kAsideExtension)) {
    name.remove_suffix(kAsideExtension.size());
    if (name.size() < kAsideRandomDigits + 1) return {};
    const std::string_view random = name.substr(name.size() - kAsideRandomDigits);
    if (random.find_first_not_of("0123456789abcdef") != std::string_view::npos) return {};
    name.remove_suffix(kAsideRandomDigits);
    if (!name.ends_with('.')) return {};
    name.remove_suffix(1);
  }
  if (!name.ends_with(kJobExtension)) return {};
  if (!ValidClusterJobId(name.substr(0, name.size() - kJobExtension.size()))) return {};
  return std::string(name);
}

struct QueueFile {
  std::string name;      // as it stands in the folder
  std::string job_file;  // the job file name it stands for
};

// The files of `subfolder` that stand for job files whose names begin with
// `prefix`, byte-wise ascending by name; with `aside`, files moved aside
// count too.
std::vector<QueueFile> QueueFiles(const fs::path& folder, std::string_view subfolder, std::string_view prefix,
                                  bool aside) {
  std::vector<QueueFile> files;
  std::error_code error;
  fs::directory_iterator entries(folder / std::string(subfolder), error);
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (!aside && !name.ends_with(kJobExtension)) continue;
    std::string job_file = JobFileNameOf(name);
    if (!job_file.empty() && job_file.starts_with(prefix)) files.push_back({std::move(name), std::move(job_file)});
  }
  std::sort(files.begin(), files.end(), [](const QueueFile& a, const QueueFile& b) { return a.name < b.name; });
  return files;
}

std::optional<ClusterJob> ClaimWaiting(const fs::path& folder, std::string_view prefix) {
  for (const QueueFile& file : QueueFiles(folder, kJobs, prefix, false)) {
    const std::string& name = file.name;
    const fs::path waiting = Place(folder, kJobs, name);
    const fs::path claimed = Place(folder, kClaimed, name);
    // A move keeps the file's time, which is the claim's lease: renewed
    // first, so that a job that waited long is not taken for an old claim
    // the moment it arrives.
    std::error_code ignored;
    fs::last_write_time(waiting, fs::file_time_type::clock::now(), ignored);
    if (!platform::MoveNoReplace(waiting, claimed).Published()) continue;
    if (std::optional<ClusterJob> job = ClaimedJob(claimed, name)) return job;
  }
  return std::nullopt;
}

bool Answered(const fs::path& folder, std::string_view job_file_name) {
  const std::string_view id = job_file_name.substr(0, job_file_name.size() - kJobExtension.size());
  return platform::EntryExists(Place(folder, kResults, std::string(id) + std::string(kResultExtension)));
}

bool LeaseOver(const fs::path& path, std::chrono::milliseconds lease) {
  std::error_code error;
  const fs::file_time_type touched = fs::last_write_time(path, error);
  return !error && fs::file_time_type::clock::now() - touched >= lease;
}

// A name beside a claimed file that no claim, listing or other process
// takes while the file is looked at: 128 random bits keep every mover's
// name its own.
fs::path AsideName(const fs::path& claimed, std::random_device& random) {
  char unique[48];
  std::snprintf(unique, sizeof unique, ".%08x%08x%08x%08x", random(), random(), random(), random());
  fs::path aside = claimed;
  aside += unique;
  aside += std::string(kAsideExtension);
  return aside;
}

// Gives the claims of `prefix` whose lease ran out, and whose job has no
// answer, back to "jobs"; returns how many went back. Each is first moved
// aside, so that of several processes returning it one does; a claimant
// that renewed it meanwhile, or answered it, keeps it. A claim left aside
// by a process killed while it looked is taken up like any other, so no
// job is lost there.
int ReturnExpiredClaims(const fs::path& folder, std::string_view prefix, std::chrono::milliseconds lease) {
  int returned = 0;
  std::random_device random;
  for (const QueueFile& file : QueueFiles(folder, kClaimed, prefix, true)) {
    const fs::path found = Place(folder, kClaimed, file.name);
    const fs::path claimed = Place(folder, kClaimed, file.job_file);
    if (!LeaseOver(found, lease) || Answered(folder, file.job_file)) continue;
    const fs::path aside = AsideName(claimed, random);
    if (!platform::MoveNoReplace(found, aside).Published()) continue;
    const bool give_back = LeaseOver(aside, lease) && !Answered(folder, file.job_file) &&
                           ClaimedJob(aside, file.job_file).has_value();
    if (give_back && platform::MoveNoReplace(aside, Place(folder, kJobs, file.job_file)).Published()) {
      ++returned;
      continue;
    }
    static_cast<void>(platform::MoveNoReplace(aside, claimed));
  }
  return returned;
}

}  // namespace

JobFolderRefusal PrepareJobFolder(const fs::path& folder) {
  for (const fs::path& place : {folder, folder / std::string(kJobs), folder / std::string(kClaimed),
                                folder / std::string(kResults)}) {
    const platform::FolderCheck check = platform::MakePrivateFolder(place);
    switch (check.trust) {
      case platform::FolderTrust::Private:
        continue;
      case platform::FolderTrust::OtherOwner:
        return {"CLUSTER_DIR_UNSAFE", place.string() + " belongs to another user"};
      case platform::FolderTrust::OthersMayWrite:
        return {"CLUSTER_DIR_UNSAFE", place.string() + " may be written by other users"};
      case platform::FolderTrust::NotFolder:
        return {"CLUSTER_DIR_UNSAFE", place.string() + " is not a folder"};
      case platform::FolderTrust::Missing:
      case platform::FolderTrust::Failed:
        return {"CLUSTER_DIR_IO", place.string() + ": " + check.reason};
    }
  }
  return {};
}

bool WriteClusterJob(const fs::path& folder, const ClusterJob& job) {
  if (!ValidClusterJobId(job.id)) return false;
  const std::optional<std::string> text = FormatClusterJob(job);
  if (!text || !Usable(folder, kJobs, true)) return false;
  return platform::PublishReplacingFile(Place(folder, kJobs, JobFileName(job.id)), *text).Published();
}

std::chrono::milliseconds FolderPoll(std::chrono::steady_clock::duration waited, std::chrono::milliseconds most) {
  constexpr std::chrono::milliseconds kLeast{5};
  const auto sixteenth = std::chrono::duration_cast<std::chrono::milliseconds>(waited) / 16;
  return std::min(most, std::max(kLeast, sixteenth));
}

std::optional<ClusterJob> ClaimClusterJob(const fs::path& folder, std::string_view prefix,
                                          std::chrono::milliseconds lease) {
  if (!Usable(folder, kJobs, false) || !Usable(folder, kClaimed, true)) return std::nullopt;
  if (std::optional<ClusterJob> job = ClaimWaiting(folder, prefix)) return job;
  if (ReturnExpiredClaims(folder, prefix, lease) == 0) return std::nullopt;
  return ClaimWaiting(folder, prefix);
}

bool ClusterJobWaiting(const fs::path& folder, std::string_view id) {
  if (!ValidClusterJobId(id) || !Usable(folder, kJobs, false)) return false;
  std::error_code error;
  return fs::is_regular_file(Place(folder, kJobs, JobFileName(id)), error);
}

bool RefreshClusterClaim(const fs::path& folder, std::string_view id) {
  if (!ValidClusterJobId(id) || !Usable(folder, kClaimed, false)) return false;
  std::error_code error;
  fs::last_write_time(Place(folder, kClaimed, JobFileName(id)), fs::file_time_type::clock::now(), error);
  return !error;
}

void ReleaseClusterJob(const fs::path& folder, std::string_view id) {
  if (!ValidClusterJobId(id) || !Usable(folder, kClaimed, false) || !Usable(folder, kJobs, true)) return;
  const std::string name = JobFileName(id);
  static_cast<void>(platform::MoveNoReplace(Place(folder, kClaimed, name), Place(folder, kJobs, name)));
}

bool WriteClusterResult(const fs::path& folder, std::string_view id, std::string_view text) {
  if (!ValidClusterJobId(id) || !Usable(folder, kResults, true)) return false;
  const fs::path answer = Place(folder, kResults, std::string(id) + std::string(kResultExtension));
  return platform::PublishReplacingFile(answer, text).Published();
}

std::optional<std::string> ReadClusterResult(const fs::path& folder, std::string_view id) {
  if (!ValidClusterJobId(id) || !Usable(folder, kResults, false)) return std::nullopt;
  return ReadWhole(Place(folder, kResults, std::string(id) + std::string(kResultExtension)));
}

}  // namespace router::cluster
