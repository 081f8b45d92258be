#include "cluster/runners/cluster_worker.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "app/records/session_source.h"
#include "cluster/folder/job_folder.h"
#include "cluster/runners/job_answers.h"
#include "kicad/kicad_reader.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdlePoll = 500ms;

// How many times the source is read again when it changed while read.
constexpr int kSourceReads = 3;

// The source as the worker holds it between jobs: read once, and again
// only when a job names another digest (the file was saved since). The
// digest is taken before and after the read, so the board held is the
// one the digest names.
struct HeldSource {
  std::string digest;
  Board board;
};

std::optional<HeldSource> ReadHeldSource(const std::filesystem::path& path, std::ostream& err) {
  for (int read = 0; read < kSourceReads; ++read) {
    HeldSource held;
    const std::optional<std::string> before = app::FileDigest(path);
    try {
      held.board = kicad::KicadReader{}.Read(path);
    } catch (const std::exception& failure) {
      err << "error: KICAD_READ_FAILED: " << failure.what() << '\n';
      return std::nullopt;
    }
    if (before && before == app::FileDigest(path)) {
      held.digest = *before;
      held.board.RebuildDerivedData();
      return held;
    }
  }
  err << "error: KICAD_READ_FAILED: " << path.string() << ": the file kept changing while it was read\n";
  return std::nullopt;
}

}  // namespace

app::CliExit RunClusterWorker(const app::BoardCliOptions& options, std::ostream& out, std::ostream& err) {
  if (options.source.empty()) {
    err << "error: CLI_MISSING_SOURCE: --cluster-worker needs --source <unrouted.kicad_pcb>\n";
    return app::CliExit::USAGE;
  }
  const std::filesystem::path& folder = options.input;
  if (const JobFolderRefusal refusal = PrepareJobFolder(folder); refusal.Refused()) {
    err << "error: " << refusal.code << ": " << refusal.message << '\n';
    return app::CliExit::INPUT_OR_PARSE;
  }
  std::optional<HeldSource> source = ReadHeldSource(options.source, err);
  if (!source) return app::CliExit::INPUT_OR_PARSE;
  auto idle_since = std::chrono::steady_clock::now();
  std::uint64_t done = 0;
  for (;;) {
    if (const std::optional<ClusterJob> job = ClaimClusterJob(folder, "")) {
      // A job of the file as saved since the worker read it is answered
      // from the file as it is now; a job of another board is given back by
      // the job's own digest check.
      if (job->source_sha256 != source->digest && app::FileDigest(options.source) == job->source_sha256) {
        source = ReadHeldSource(options.source, err);
        if (!source) {
          ReleaseClusterJob(folder, job->id);
          return app::CliExit::INPUT_OR_PARSE;
        }
      }
      if (!ExecuteClusterJob(*job, folder, options.source, source->board, err)) return app::CliExit::INPUT_OR_PARSE;
      out << "cluster_job: " << job->id << " done\n" << std::flush;
      ++done;
      idle_since = std::chrono::steady_clock::now();
      continue;
    }
    // Counted in seconds: an idle time near the largest a user may type
    // would overflow the clock's own unit.
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - idle_since);
    if (idle.count() >= options.cluster_idle) {
      out << "cluster_jobs_done: " << done << '\n';
      return app::CliExit::SUCCESS;
    }
    std::this_thread::sleep_for(FolderPoll(std::chrono::steady_clock::now() - idle_since, kIdlePoll));
  }
}

bool WorkUntilDone(const std::vector<std::string>& ids, const std::string& prefix, const std::filesystem::path& folder,
                   const std::filesystem::path& source_path, const Board& source_board, std::ostream& out,
                   std::ostream& err) {
  auto idle_since = std::chrono::steady_clock::now();
  for (;;) {
    bool answered = true;
    for (const std::string& id : ids) {
      if (!ReadClusterResult(folder, id)) {
        answered = false;
        break;
      }
    }
    if (answered) return true;
    // A job claimed elsewhere whose claimant died comes back here once its
    // lease runs out, so this wait ends.
    const std::optional<ClusterJob> job = ClaimClusterJob(folder, prefix);
    if (!job) {
      std::this_thread::sleep_for(FolderPoll(std::chrono::steady_clock::now() - idle_since, kIdlePoll));
      continue;
    }
    if (!ExecuteClusterJob(*job, folder, source_path, source_board, err)) return false;
    idle_since = std::chrono::steady_clock::now();
    out << "cluster_job: " << job->id << " done here\n";
  }
}

}  // namespace router::cluster
