#include "cluster/runners/cluster_worker.h"

#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "cluster/folder/job_folder.h"
#include "cluster/runners/job_answers.h"
#include "kicad/kicad_reader.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdlePoll = 500ms;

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
  Board source;
  try {
    source = kicad::KicadReader{}.Read(options.source);
  } catch (const std::exception& failure) {
    err << "error: KICAD_READ_FAILED: " << failure.what() << '\n';
    return app::CliExit::INPUT_OR_PARSE;
  }
  source.RebuildDerivedData();
  auto idle_since = std::chrono::steady_clock::now();
  std::uint64_t done = 0;
  for (;;) {
    if (const std::optional<ClusterJob> job = ClaimClusterJob(folder, "")) {
      if (!ExecuteClusterJob(*job, folder, options.source, source, err)) return app::CliExit::INPUT_OR_PARSE;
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
    std::this_thread::sleep_for(kIdlePoll);
  }
}

bool WorkUntilDone(const std::vector<std::string>& ids, const std::string& prefix, const std::filesystem::path& folder,
                   const std::filesystem::path& source_path, const Board& source_board, std::ostream& out,
                   std::ostream& err) {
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
      std::this_thread::sleep_for(kIdlePoll);
      continue;
    }
    if (!ExecuteClusterJob(*job, folder, source_path, source_board, err)) return false;
    out << "cluster_job: " << job->id << " done here\n";
  }
}

}  // namespace router::cluster
