/*
 * Chooses how rip-up transactions are answered and passes that choice to the application's board
 * command through a set of hooks. The install step checks the source file first, then sets up
 * either a server client or a job folder, and as its last act stores a runner in the caller's
 * routing options. An empty result means the runner is in place; an exit code means the run stops,
 * with the reason already on `err` and the options unchanged.
 */
#include "cluster/runners/board_verbs.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "app/options/job_arguments.h"
#include "app/records/session_source.h"
#include "app/settings/app_config.h"
#include "app/settings/product_settings_store.h"
#include "cluster/client/client_token.h"
#include "cluster/folder/job_folder.h"
#include "cluster/runners/beam_verb.h"
#include "cluster/runners/cluster_worker.h"
#include "cluster/runners/folder_runner.h"
#include "cluster/runners/server_runner.h"
#include "core/thread_placement.h"
#include "net/endpoint.h"

namespace router::cluster {
namespace {

// The rip-up stage's own bound on its automatic worker count: each holds a
// legality cache of its own.
constexpr std::uint64_t kFolderLocalThreads = 8;

std::optional<app::CliExit> InstallServerRunner(const app::BoardCliOptions& cli,
                                                pipeline::CombinedRoutingOptions& options, std::ostream& err) {
  const std::optional<net::Endpoint> endpoint = net::ParseEndpoint(cli.cluster_server, "");
  // An address that parses but carries port 0 is refused too, since no connection can be made to
  // port 0.
  if (!endpoint || endpoint->port == 0) {
    err << "error: CLI_USAGE: --cluster-server needs HOST:PORT, not " << cli.cluster_server << '\n';
    return app::CliExit::USAGE;
  }
  const ClientToken token = LoadClientToken(app::DefaultSettingsFolder());
  // Printed ahead of the empty-token check, so the warning appears even when the run ends just
  // below; by itself it does not end the run.
  if (const std::string warning = ReadableTokenWarning(app::DefaultSettingsFolder()); !warning.empty()) {
    err << warning << '\n';
  }
  if (token.token.empty()) {
    err << "error: CLUSTER_TOKEN: " << token.error << '\n';
    return app::CliExit::USAGE;
  }
  ServerRunnerSettings settings;
  settings.client = std::make_shared<ClusterClient>(*endpoint, token.token);
  settings.board = cli.source;
  settings.arguments = app::JobArguments(cli);
  settings.routing_defaults = app::CurrentAppConfig().routing;
  // The route thread warns while the verb's thread may print progress.
  auto lines = std::make_shared<std::mutex>();
  // The mutex is held through a shared pointer because a mutex cannot be copied: copies of this
  // callback share the one lock, which outlives this function. `err` is held by reference and must
  // outlive the runner.
  settings.warn = [&err, lines](const std::string& line) {
    const std::lock_guard lock(*lines);
    err << line << '\n' << std::flush;
  };
  std::ostringstream upload;
  if (!settings.client->UploadBoard(cli.source, upload)) {
    // Trailing newlines come off so that the reason fits inside the parentheses of a one-line
    // note: "refused\n" becomes "refused". The empty check comes first because back() on an empty
    // string is undefined.
    std::string why = upload.str();
    while (!why.empty() && why.back() == '\n') why.pop_back();
    err << "note: the board is not on the cluster server yet (" << why
        << "); its transactions are answered here until it is\n";
  }
  // The settings are moved last, since the upload above still needs settings.client. The runner
  // receives the address of the options it is stored in, so a copy of them would carry a runner
  // built with the original's address.
  options.transaction_runner = MakeServerTransactionRunner(std::move(settings), &options);
  return std::nullopt;
}

std::optional<app::CliExit> InstallFolderRunner(const app::BoardCliOptions& cli,
                                                pipeline::CombinedRoutingOptions& options, std::ostream& err,
                                                std::string digest) {
  if (const JobFolderRefusal refusal = PrepareJobFolder(cli.cluster_folder); refusal.Refused()) {
    err << "error: " << refusal.code << ": " << refusal.message << '\n';
    return app::CliExit::INPUT_OR_PARSE;
  }
  FolderRunnerSettings settings;
  settings.folder = cli.cluster_folder;
  settings.source_digest = std::move(digest);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  settings.run_tag = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  settings.arguments = app::JobArguments(cli);
  settings.routing_defaults = app::CurrentAppConfig().routing;
  // This process answers on as many threads as the stage would run
  // transactions on, and the folder's workers add theirs: a round is every
  // member left, answered in order up to the first kept, so it needs no
  // width that would have to know how many help.
  settings.local_threads = options.rip_up_workers != 0 ? CapHelperThreads(options.rip_up_workers)
                                                       : std::min<std::uint64_t>(HelperThreads(), kFolderLocalThreads);
  // With rip_up_workers at 0 and 32 helper threads, local_threads is min(32, 8) = 8; a nonzero
  // request goes through CapHelperThreads instead and is not held to 8 here.
  options.transaction_runner = MakeFolderTransactionRunner(std::move(settings), &options);
  options.transaction_runner_in_order = true;
  return std::nullopt;
}

}  // namespace

std::optional<app::CliExit> InstallTransactionRunner(const app::BoardCliOptions& cli,
                                                     pipeline::CombinedRoutingOptions& options, std::ostream& err) {
  if (cli.source.empty()) {
    err << "error: CLI_MISSING_SOURCE: --cluster-dir and --cluster-server need --source <unrouted.kicad_pcb>\n";
    return app::CliExit::USAGE;
  }
  // Taken for both runners: the folder runner keeps the digest, while for the server it serves
  // just as an early check that the source can be read.
  std::optional<std::string> digest = app::FileDigest(cli.source);
  if (!digest) {
    err << "error: CLUSTER_SOURCE_UNREADABLE: " << cli.source.string() << '\n';
    return app::CliExit::INPUT_OR_PARSE;
  }
  if (!cli.cluster_server.empty()) return InstallServerRunner(cli, options, err);
  return InstallFolderRunner(cli, options, err, std::move(*digest));
}

app::BoardVerbHooks ClusterBoardHooks() {
  app::BoardVerbHooks hooks;
  hooks.transaction_runners = InstallTransactionRunner;
  hooks.cluster_worker = RunClusterWorker;
  hooks.route_beam = RunBeam;
  return hooks;
}

app::CliExit RunBoardVerbs(const app::BoardCliOptions& options, std::ostream& out, std::ostream& err) {
  return app::RunBoardCommand(options, out, err, ClusterBoardHooks());
}

}  // namespace router::cluster
