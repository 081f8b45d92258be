#include "cluster/runners/beam_verb.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/options/job_arguments.h"
#include "app/records/routing_session.h"
#include "app/records/session_source.h"
#include "app/runs/board_checks.h"
#include "app/runs/combined_options.h"
#include "app/runs/session_cli.h"
#include "app/runs/session_cli_copper.h"
#include "app/settings/app_config.h"
#include "app/verbs/combined_route_run.h"
#include "app/verbs/session_verbs.h"
#include "cluster/folder/job_folder.h"
#include "cluster/runners/cluster_worker.h"
#include "cluster/runners/job_answers.h"
#include "cluster/runners/job_payload.h"
#include "pipeline/copper_text.h"

namespace router::cluster {
namespace {

constexpr std::string_view kClusterRunsKey = "cluster_runs";
constexpr std::string_view kSourceKey = "source_sha256";

struct Branch {
  std::int64_t id = 0;
  std::int64_t connections_left = 0;
  std::int64_t hard_findings = 0;
};

// Fewer hard findings, then fewer open connections, then the older state.
bool BranchBefore(const Branch& a, const Branch& b) {
  return std::tie(a.hard_findings, a.connections_left, a.id) < std::tie(b.hard_findings, b.connections_left, b.id);
}

// What the verb keeps for the length of one run.
struct BeamRun {
  const app::BoardCliOptions& cli;
  std::ostream& out;
  std::ostream& err;
  Board source;
  Board start;
  std::string start_copper;
  std::unique_ptr<app::RoutingSession> session;
  pipeline::CombinedRoutingOptions options;
  // With a job folder only.
  std::string prefix;  // the run's job ids begin with it
  std::string digest;  // of the --source file
};

// The exit of a run that must end; none to go on.
using Stop = std::optional<app::CliExit>;

// Runs `phase`, whose only throwing calls are the session store's: a
// failure of the store ends the run as a state not written. Routing
// happens outside these phases, so its exceptions are never taken for the
// store's.
template <typename Phase>
Stop Stored(BeamRun& run, Phase&& phase) {
  try {
    return phase();
  } catch (const std::exception& failure) {
    return app::SessionStoreFailed(failure.what(), run.err);
  }
}

Board WithDerivedData(Board board) {
  board.RebuildDerivedData();
  return board;
}

Board OnSource(const BeamRun& run, std::string_view copper) {
  return pipeline::BoardFromCopper(run.source, copper);
}

// Boards, session and the options of the run.
Stop SetUp(BeamRun& run, Board& input) {
  const app::BoardCliOptions& cli = run.cli;
  std::optional<Board> read = app::ReadKicadBoard(cli.input, run.err);
  if (!read) return app::CliExit::INPUT_OR_PARSE;
  input = WithDerivedData(std::move(*read));
  std::optional<Board> source = app::ReadKicadBoard(cli.source, run.err);
  if (!source) return app::CliExit::INPUT_OR_PARSE;
  run.source = WithDerivedData(std::move(*source));
  run.session = app::OpenSession(cli, run.err);
  if (!run.session) return app::CliExit::INPUT_OR_PARSE;
  if (!app::SessionMatchesSource(*run.session, cli.source, run.err)) return app::CliExit::INPUT_OR_PARSE;
  if (!app::SessionMatchesRules(*run.session, input, cli, run.err)) return app::CliExit::INPUT_OR_PARSE;
  return std::nullopt;
}

// The number of the run ending in `stored`'s leading digits, plus one;
// nothing when they give no number that fits.
std::optional<std::uint64_t> NextRun(const std::optional<std::string>& stored) {
  if (!stored) return 1;
  std::uint64_t runs = 0;
  const auto [end, error] = std::from_chars(stored->data(), stored->data() + stored->size(), runs);
  if (error != std::errc() || end == stored->data() || runs == UINT64_MAX) return std::nullopt;
  return runs + 1;
}

// The folder made ready and this run numbered, before any job is written,
// so that two runs on one session never share job ids.
Stop NumberFolderRun(BeamRun& run) {
  const app::BoardCliOptions& cli = run.cli;
  if (const JobFolderRefusal refusal = PrepareJobFolder(cli.cluster_folder); refusal.Refused()) {
    run.err << "error: " << refusal.code << ": " << refusal.message << '\n';
    return app::CliExit::INPUT_OR_PARSE;
  }
  std::optional<std::string> digest = app::FileDigest(cli.source);
  if (!digest) {
    run.err << "error: CLUSTER_SOURCE_UNREADABLE: " << cli.source.string() << '\n';
    return app::CliExit::INPUT_OR_PARSE;
  }
  run.digest = std::move(*digest);
  const std::optional<std::uint64_t> number = NextRun(run.session->Meta(kClusterRunsKey));
  if (!number) {
    run.err << "error: SESSION_CLUSTER_RUNS_INVALID: the session's count of cluster runs is not a number\n";
    return app::CliExit::INPUT_OR_PARSE;
  }
  run.session->SetMeta(kClusterRunsKey, std::to_string(*number));
  run.prefix = run.session->Meta(kSourceKey).value_or(std::string()).substr(0, 8) + "-r" + std::to_string(*number) + "-";
  return std::nullopt;
}

ClusterJob RouteJob(const BeamRun& run, std::string id, std::string mode, std::uint64_t variant, std::string copper) {
  ClusterJob job;
  job.id = std::move(id);
  job.source_sha256 = run.digest;
  job.args = app::JobArguments(run.cli);
  job.mode = std::move(mode);
  job.variant = variant;
  job.copper = std::move(copper);
  // The sender's routing defaults travel, so a worker routes under them.
  job.payload = FormatRouteJobPayload(app::CurrentAppConfig().routing);
  return job;
}

// One step of the beam in this process.
Board StepHere(const BeamRun& run, const Board& board, bool grid_only, std::uint64_t variant,
               const pipeline::StageCheckpoint& record) {
  return BeamStep(run.options, board, grid_only, variant, run.cli.settings.seed, record).route.board;
}

Stop WriteJob(const BeamRun& run, const ClusterJob& job) {
  if (WriteClusterJob(run.cli.cluster_folder, job)) return std::nullopt;
  run.err << "error: CLUSTER_WRITE_FAILED: " << run.cli.cluster_folder.string() << '\n';
  return app::CliExit::OUTPUT_FAILURE;
}

// The routed board of each written job once every one has an answer. An
// answer in the folder that is not this job's (left by an earlier job of
// the id) is never taken: that job is routed here instead.
Stop AnswersOf(const BeamRun& run, const std::vector<ClusterJob>& jobs, std::vector<Board>& boards) {
  std::vector<std::string> ids;
  for (const ClusterJob& job : jobs) ids.push_back(job.id);
  if (!WorkUntilDone(ids, run.prefix, run.cli.cluster_folder, run.cli.source, run.source, run.out, run.err)) {
    return app::CliExit::INPUT_OR_PARSE;
  }
  for (const ClusterJob& job : jobs) {
    const std::optional<std::string> text = ReadClusterResult(run.cli.cluster_folder, job.id);
    const std::optional<std::string> copper = EchoedAnswer(JobDigest(job), text.value_or(std::string()));
    if (copper) {
      boards.push_back(WithDerivedData(OnSource(run, *copper)));
      continue;
    }
    run.err << "warning: CLUSTER_ANSWER_FOREIGN: the answer of job " << job.id
            << " answers another job; routed here\n";
    boards.push_back(StepHere(run, WithDerivedData(OnSource(run, job.copper)), job.mode == "grid", job.variant, {}));
  }
  return std::nullopt;
}

Stop GridVariants(BeamRun& run, std::vector<Board>& variants) {
  const std::uint64_t count = run.cli.beam_variants;
  if (run.cli.cluster_folder.empty()) {
    for (std::uint64_t j = 0; j < count; ++j) variants.push_back(StepHere(run, run.start, true, j, {}));
    return std::nullopt;
  }
  std::vector<ClusterJob> jobs;
  for (std::uint64_t j = 0; j < count; ++j) {
    jobs.push_back(RouteJob(run, run.prefix + "g" + std::to_string(j), "grid", j, run.start_copper));
    if (const Stop stop = WriteJob(run, jobs.back())) return stop;
  }
  return AnswersOf(run, jobs, variants);
}

// The distinct variant states in branch order, the first `--beam-width`.
std::vector<Branch> RecordVariants(BeamRun& run, const std::vector<Board>& variants) {
  std::vector<Branch> branches;
  for (std::size_t j = 0; j < variants.size(); ++j) {
    std::optional<std::int64_t> parent = run.cli.parent_state;
    const std::int64_t id = app::RecordSessionState(*run.session, variants[j], run.source, run.cli,
                                                    "beam-grid-" + std::to_string(j), parent, run.out);
    if (std::any_of(branches.begin(), branches.end(), [id](const Branch& b) { return b.id == id; })) continue;
    Branch branch{id, 0, 0};
    if (const std::optional<app::SessionState> state = run.session->State(id)) {
      branch.connections_left = state->connections_left;
      branch.hard_findings = state->hard_findings;
    }
    branches.push_back(branch);
  }
  std::sort(branches.begin(), branches.end(), BranchBefore);
  branches.resize(std::min<std::size_t>(branches.size(), run.cli.beam_width));
  return branches;
}

void PrintBranch(const BeamRun& run, const Branch& branch) {
  run.out << "beam_continue: " << branch.id << " left=" << branch.connections_left
          << " hard=" << branch.hard_findings << '\n';
}

// The copper of each branch's state (empty when the session has none).
Stop BranchCopper(BeamRun& run, const std::vector<Branch>& branches, std::vector<std::string>& copper) {
  return Stored(run, [&] {
    for (const Branch& branch : branches) copper.push_back(run.session->Copper(branch.id).value_or(std::string()));
    return Stop{};
  });
}

// Each branch through the whole pipeline here, its stages recorded on the way.
Stop CarryHere(BeamRun& run, const std::vector<Branch>& branches) {
  std::vector<std::string> copper;
  if (const Stop stop = BranchCopper(run, branches, copper)) return stop;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const Branch& branch = branches[i];
    PrintBranch(run, branch);
    const Board board = WithDerivedData(OnSource(run, copper[i]));
    app::SessionRecording recording{run.session.get(), &run.source, &run.cli, &run.out, branch.id, {}};
    const Board routed = StepHere(run, board, false, 0, app::StateRecorder(recording));
    if (!app::RecordStage(recording, "final", routed)) return app::SessionStoreFailed(recording.failure, run.err);
  }
  return std::nullopt;
}

Stop CarryInFolder(BeamRun& run, const std::vector<Branch>& branches) {
  std::vector<std::string> copper;
  if (const Stop stop = BranchCopper(run, branches, copper)) return stop;
  std::vector<ClusterJob> jobs;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    PrintBranch(run, branches[i]);
    jobs.push_back(RouteJob(run, run.prefix + "c" + std::to_string(branches[i].id), "full", 0, copper[i]));
    if (const Stop stop = WriteJob(run, jobs.back())) return stop;
  }
  std::vector<Board> finals;
  if (const Stop stop = AnswersOf(run, jobs, finals)) return stop;
  return Stored(run, [&] {
    for (std::size_t i = 0; i < branches.size(); ++i) {
      std::optional<std::int64_t> parent = branches[i].id;
      (void)app::RecordSessionState(*run.session, finals[i], run.source, run.cli, "final", parent, run.out);
    }
    return Stop{};
  });
}

app::CliExit Finish(BeamRun& run) {
  const std::optional<app::SessionState> best = run.session->Best();
  if (!best) {
    run.err << "error: SESSION_NO_BEST: no state without a hard finding\n";
    return app::CliExit::ROUTE_INCOMPLETE;
  }
  run.out << "beam_best: " << best->id << " left=" << best->connections_left << " hard=" << best->hard_findings
          << '\n';
  if (!run.cli.output.empty()) {
    app::BoardCliOptions exporting = run.cli;
    exporting.input = run.cli.source;
    exporting.state = std::to_string(best->id);
    const app::CliExit exported = app::RunSessionExport(exporting, run.out, run.err);
    if (exported != app::CliExit::SUCCESS) return exported;
  }
  return best->connections_left > 0 ? app::CliExit::ROUTE_INCOMPLETE : app::CliExit::SUCCESS;
}

app::CliExit Run(BeamRun& run) {
  const app::BoardCliOptions& cli = run.cli;
  Board input;
  if (const Stop stop = Stored(run, [&] { return SetUp(run, input); })) return *stop;
  std::optional<pipeline::CombinedRoutingOptions> options = app::CombinedOptionsFor(cli, input, run.out, run.err);
  if (!options) return app::CliExit::USAGE;
  run.options = std::move(*options);
  run.start_copper = pipeline::CanonicalCopper(input, run.source);
  run.start = WithDerivedData(OnSource(run, run.start_copper));
  const bool folder = !cli.cluster_folder.empty();
  if (folder) {
    if (const Stop stop = Stored(run, [&] { return NumberFolderRun(run); })) return *stop;
  }

  std::vector<Board> variants;
  if (const Stop stop = GridVariants(run, variants)) return *stop;
  std::vector<Branch> branches;
  if (const Stop stop = Stored(run, [&] {
        branches = RecordVariants(run, variants);
        return Stop{};
      })) {
    return *stop;
  }
  // The recorder of the branches carried here keeps the store's failures
  // itself; the folder's branches read and record only between routes.
  if (!folder) {
    if (const Stop stop = CarryHere(run, branches)) return *stop;
  } else {
    if (const Stop stop = CarryInFolder(run, branches)) return *stop;
  }
  app::CliExit code = app::CliExit::INTERNAL_ERROR;
  if (const Stop stop = Stored(run, [&] {
        code = Finish(run);
        return Stop{};
      })) {
    return *stop;
  }
  return code;
}

}  // namespace

app::CliExit RunBeam(const app::BoardCliOptions& cli, std::ostream& out, std::ostream& err) {
  if (cli.session.empty() || cli.source.empty()) {
    err << "error: CLI_MISSING_SESSION: --route-beam needs --session <file> and --source <unrouted.kicad_pcb>\n";
    return app::CliExit::USAGE;
  }
  BeamRun run{cli, out, err, {}, {}, {}, nullptr, {}, {}, {}};
  return Run(run);
}

}  // namespace router::cluster
