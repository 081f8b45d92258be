#include "cluster/jobs/route_job.h"

#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/options/job_arguments.h"
#include "app/product/product_state.h"
#include "app/records/copy_connections.h"
#include "app/runs/beam_step.h"
#include "app/runs/combined_options.h"
#include "app/runs/route_board_reports.h"
#include "app/runs/session_cli_copper.h"
#include "kicad/kicad_reader.h"
#include "net/endpoint.h"
#include "pipeline/board_routing.h"
#include "pipeline/copper_text.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"
#include "pipeline/rip_up_texts.h"

namespace router::cluster {
namespace {

RouteJobResult Refused(std::int32_t status, std::string message) {
  RouteJobResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

// The runner that offers the job's transactions to its server; empty when
// there is no server to offer them to.
pipeline::TransactionRunner ServerRunner(const cluster::ClusterJob& job, const std::filesystem::path& board_path,
                                         const RouteJobSender& sender, const RouteJobServer& server,
                                         const pipeline::CombinedRoutingOptions* options) {
  if (server.endpoint.empty() || !server.make_runner) return {};
  const std::optional<net::Endpoint> endpoint = net::ParseEndpoint(server.endpoint, "");
  if (!endpoint) return {};
  auto client = std::make_shared<cluster::ClusterClient>(*endpoint, server.token);
  std::ostringstream dropped;
  if (!client->UploadBoard(board_path, dropped)) return {};
  const ServerRunnerRequest request{std::move(client), board_path,           job.args,
                                    sender.routing_defaults, server.parent_job_id, server.parent_attempt};
  return server.make_runner(request, options);
}

// The job's routed copy as --route-board's road makes and judges it.
struct JobCopy {
  std::vector<std::string> blocked;  // the verb's "blocked: " lines: the board cannot be routed as it is
  std::string copper;                // empty: the route made no copy
  std::optional<std::uint64_t> connections_left;
};

// The board file with the job's starting copper as the open board, the
// route kept and finished as the job's settings say: the copper in the
// order the copy writes it, so that a copy written from it is the verb's,
// byte for byte, and the connections it leaves open, counted as the verb
// counts them.
JobCopy CopyOfJob(const cluster::ClusterJob& job, const std::filesystem::path& board_path, const Board& file_board,
                  const app::BoardCliOptions& command, pipeline::RoutedBoard routed,
                  const pipeline::CombinedRoutingOptions& options) {
  app::ProductState state;
  state.Settings() = command.settings;
  state.LoadNative(file_board, board_path);
  state.Settings().declarations = options.declarations;
  (void)state.SetWorkingCopper(job.copper);
  const app::ProductRun run =
      state.RunOfRoute(std::make_shared<const pipeline::RoutedBoard>(std::move(routed)), options);
  JobCopy made;
  if (!run.blocking_codes.empty()) {
    made.blocked = app::BlockedLines(state.BoardData(), run.config, run.blocking_codes);
    return made;
  }
  if (!run.Routed() || run.Copper() == nullptr) return made;
  made.connections_left = app::CountCopyConnections(state.BoardData(), run, *run.Copper()).open;
  std::uint64_t cleared = 0;
  const routing::RoutePreview copper = state.CopyCopper(run, cleared);
  Board copy = pipeline::BareBoard(file_board);
  pipeline::ApplyRouteToBoard(copy, copper, run.config.stackup);
  made.copper = pipeline::OrderedCopper(copy);
  return made;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

RouteJobResult RunRouteJob(const cluster::ClusterJob& job, const std::filesystem::path& board_path,
                           const RouteJobSender& sender, routing::RoutingControl* control,
                           const RouteJobServer& server) {
  Board file_board;
  try {
    file_board = kicad::KicadReader{}.Read(board_path);
  } catch (const std::exception& failure) {
    return Refused(2, std::string("the board could not be read: ") + failure.what());
  }
  file_board.RebuildDerivedData();

  const app::JobCommand command = app::ParseJobCommand(board_path, job.args, sender.routing_defaults);
  if (!command.refusal.empty()) return Refused(1, command.refusal);

  // Copper from another process is taken whole or not at all: a job whose
  // start lost a line would be routed from another board than its sender's.
  std::uint64_t skipped = 0;
  Board start = pipeline::BoardFromCopper(file_board, job.copper, &skipped);
  if (skipped != 0) return Refused(1, "the job's starting copper does not read");
  start.RebuildDerivedData();

  std::ostringstream report;
  std::ostringstream errors;
  std::optional<pipeline::CombinedRoutingOptions> options =
      app::CombinedOptionsFor(command.options, start, report, errors);
  if (!options) return Refused(1, errors.str());
  if (!sender.fingerprint.empty() &&
      pipeline::RoutingConfigFingerprint(pipeline::BuildNativeRoutingConfig(start, *options)) != sender.fingerprint) {
    return Refused(1, "this worker's configuration differs");
  }
  options->control = control;
  options->transaction_runner = ServerRunner(job, board_path, sender, server, &*options);

  const bool grid_only = job.mode == "grid";
  const std::uint64_t seed = command.options.settings.seed;
  pipeline::RoutedBoard route = app::BeamStep(*options, start, grid_only, job.variant, seed, {});
  Board routed = route.route.board;
  routed.RebuildDerivedData();

  const bool stopped = routing::CancelRequested(control);
  JobCopy copy = CopyOfJob(job, board_path, file_board, command.options, std::move(route),
                           app::BeamStepOptions(*options, grid_only, job.variant, seed, {}));
  // A board the verb would not route (no outline, say) is refused with the
  // verb's own lines, not answered with an empty copy.
  if (!copy.blocked.empty()) return Refused(1, Joined(copy.blocked));

  RouteJobResult result;
  result.stopped = stopped;
  result.copper = pipeline::CanonicalCopper(routed, file_board);
  // The copy's count, as --route-board reports it for the same board; the
  // routed board's own where the route made no copy.
  result.connections_left = copy.connections_left.value_or(routed.airwires.size());
  result.hard_findings =
      static_cast<std::uint64_t>(app::HardFindings(app::CheckCopper(routed, command.options).report));
  result.copy_copper = std::move(copy.copper);
  return result;
}

}  // namespace router::cluster
