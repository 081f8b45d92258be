/*
 * Turns a job's JSON payload into one route or one rip-up transaction run on this agent, and the
 * result back into a job outcome. Both paths first check the payload, then fetch the board, then
 * do the work, so a malformed payload costs no download. A route runs on the calling thread while
 * a second thread passes on stops and progress through a shared routing control, and that thread
 * is joined before the outcome is returned. A transaction runs without such a thread. Exceptions
 * of the work itself are caught here and become worker failures.
 */
#include "cluster/jobs/route_executor.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/settings/product_settings_store.h"
#include "cluster/client/client_token.h"
#include "cluster/jobs/board_files.h"
#include "cluster/runners/job_answers.h"
#include "cluster/runners/job_payload.h"
#include "cluster/runners/server_runner.h"
#include "cluster/worker/worker_files.h"
#include "core/json.h"
#include "core/run_guarded.h"
#include "core/sha256.h"

namespace router::cluster {

namespace {

using cluster::FailureKind;
using cluster::JobContext;
using cluster::JobOutcome;

constexpr const char* kRoutePayloadRefusal = "the route job's payload lacks mode, arguments or board, or names a path";
constexpr const char* kTransactionPayloadRefusal = "the transaction job's payload lacks a field, or names a path";
// Also bounds how late a stop reaches the route: one asked for 10 ms after a tick is passed on
// about 490 ms later, at the next tick.
constexpr std::chrono::milliseconds kTick{500};

// The failure an exception of the work itself makes: another agent may do
// better, so it is the worker's.
JobOutcome Escaped(const std::string& what) {
  return FailedJob(FailureKind::Worker, "an exception escaped the job: " + what);
}

// Progress while the route runs: one tick at once, then one every 500 ms
// until a stop is asked for (which also cuts a tick's wait short). The
// job's stop flag reaches the route through its control.
void Watch(const std::stop_token& stop, const JobContext& context, routing::RoutingControl& control) {
  // The mutex guards no data; the wait merely needs a lock. Nobody notifies the condition either:
  // the predicate stays false, so a wait ends by timeout or by the stop token, and spurious
  // wakeups do not shorten a tick.
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    (void)PassOnStopAndProgress(context, control);
    std::unique_lock lock(mutex);
    (void)wake.wait_for(lock, stop, kTick, [] { return false; });
  }
}

std::string RouteResultJson(const std::string& mode, std::uint64_t variant, const std::string& board_sha256,
                            const RouteJobResult& result) {
  // Numbers go in as raw decimal digits made from the integers, so a large variant keeps every
  // digit.
  json::ObjectWriter writer;
  writer.Text("mode", mode)
      .Raw("variant", std::to_string(variant))
      .Raw("connections_left", std::to_string(result.connections_left))
      .Raw("hard_findings", std::to_string(result.hard_findings))
      .Text("board_sha256", board_sha256)
      .Text("copper_sha256", Sha256Hexadecimal(result.copper))
      .Text("copper", result.copper);
  // Readers must treat this key as optional: it is left out, not written empty, when the route
  // made no copy.
  if (!result.copy_copper.empty()) writer.Text("copy_copper", result.copy_copper);
  writer.Flag("stopped", result.stopped);
  return writer.Str();
}

JobOutcome RunRoute(const RouteJobFunction& route, const JobContext& context) {
  const json::Members* payload = cluster::ObjectMembersOf(context.payload);
  // A payload that is not an object gives a null pointer, which makes each of these fields empty.
  // The one check below then refuses it, and the later uses of *payload rely on that check.
  const std::optional<std::string> mode = payload ? json::TextField(*payload, "mode") : std::nullopt;
  std::optional<std::vector<std::string>> arguments =
      payload ? json::TextsField(*payload, "arguments") : std::nullopt;
  const std::optional<BoardEntry> board = payload ? PayloadBoard(*payload) : std::nullopt;
  if (!mode || (*mode != "full" && *mode != "grid") || !arguments || !board) {
    return FailedJob(FailureKind::Input, kRoutePayloadRefusal);
  }
  // A variant number comes from another process: a negative one is no
  // variant, not a huge one.
  const json::Value* variant_value = json::Find(*payload, "variant");
  // A missing variant, or one that is not an integer, such as the text "3", runs as variant 0.
  std::uint64_t variant = 0;
  if (variant_value != nullptr && variant_value->Index() == json::kIntegerIndex) {
    const std::int64_t number = std::get<json::kIntegerIndex>(variant_value->data);
    if (number < 0) return FailedJob(FailureKind::Input, kRoutePayloadRefusal);
    // The sign has to be tested before this cast: -1 would turn into 18446744073709551615.
    variant = static_cast<std::uint64_t>(number);
  }

  const FetchedBoard fetched = FetchBoardFiles(context, *payload, board->name, board->sha256);
  if (fetched.failure) return *fetched.failure;

  cluster::ClusterJob job;
  job.source_sha256 = board->sha256;
  // The arguments are moved out and must not be read again; the mode is copied because the result
  // names it too.
  job.args = std::move(*arguments);
  job.mode = *mode;
  job.variant = variant;
  job.copper = json::TextField(*payload, "start_copper").value_or("");
  const std::string defaults = json::TextField(*payload, "routing_defaults").value_or("");
  // The defaults travel wrapped in the job's own payload, and the function in RouteJobExecutor
  // unwraps them. Missing and empty defaults are treated alike.
  if (!defaults.empty()) job.payload = cluster::FormatRouteJobPayload(defaults);
  const std::string server = context.server ? context.server->Str() : std::string();

  // Declared before the watcher, which holds a reference to it: locals are destroyed in reverse
  // order, so the thread is joined before the control goes away, even when an exception passes
  // through.
  routing::RoutingControl control;
  // A stop asked for before the route starts reaches it before it starts.
  if (context.cancel.load()) control.Cancel();
  // An exception leaving a thread's function would terminate the whole process, hence the guard
  // around the loop.
  std::jthread watcher(
      [&](const std::stop_token& stop) { (void)RunGuarded([&] { Watch(stop, context, control); }); });

  JobOutcome outcome;
  try {
    const RouteJobResult result = route(job, fetched.board, &control, server, context.job_id, context.attempt);
    // Ends the ticks before the copper is hashed and written out. The request after the handlers
    // serves the exception paths; asking twice does nothing more.
    watcher.request_stop();
    if (result.status == 0) {
      // A cancelled route that returns status 0 also counts as succeeded, with the copper it had
      // and "stopped" set to true.
      outcome = SucceededJob(RouteResultJson(*mode, variant, board->sha256, result));
    } else {
      // A refused argument list or a board that does not read is the job's
      // own; any other status is this agent's.
      const bool job_fault = result.status == 1 || result.status == 2;
      outcome = FailedJob(job_fault ? FailureKind::Input : FailureKind::Worker, result.message);
    }
  } catch (const std::exception& error) {
    outcome = Escaped(error.what());
  } catch (...) {
    outcome = Escaped(kUnknownExceptionText);
  }
  watcher.request_stop();
  // Waits for a report already under way, so this job's watcher sends no progress after the
  // outcome is returned.
  watcher.join();
  return outcome;
}

JobOutcome RunTransaction(const JobContext& context) {
  const json::Members* payload = cluster::ObjectMembersOf(context.payload);
  const std::optional<BoardEntry> board = payload ? PayloadBoard(*payload) : std::nullopt;
  std::optional<std::vector<std::string>> arguments =
      payload ? json::TextsField(*payload, "arguments") : std::nullopt;
  // Unlike a route job's starting copper, a missing root copper is refused, not taken as empty.
  std::optional<std::string> root_copper = payload ? json::TextField(*payload, "root_copper") : std::nullopt;
  std::optional<std::string> fingerprint = payload ? json::TextField(*payload, "fingerprint") : std::nullopt;
  std::optional<std::string> question = payload ? json::TextField(*payload, "question") : std::nullopt;
  if (!board || !arguments || !root_copper || !fingerprint || !question) {
    return FailedJob(FailureKind::Input, kTransactionPayloadRefusal);
  }

  const FetchedBoard fetched = FetchBoardFiles(context, *payload, board->name, board->sha256);
  if (fetched.failure) {
    // The board's own failure stands; whatever went wrong with a project
    // file beside it is this agent's, so that another agent may try.
    if (fetched.board.empty()) return *fetched.failure;
    return FailedJob(FailureKind::Worker, "a project file could not be fetched");
  }

  cluster::TransactionQuestion asked;
  asked.args = std::move(*arguments);
  // Only the routing defaults and the join flag may be missing; they fall back to empty text and
  // false.
  asked.routing_defaults = json::TextField(*payload, "routing_defaults").value_or("");
  asked.root_copper = std::move(*root_copper);
  asked.fingerprint = std::move(*fingerprint);
  asked.join_net_copper = json::FlagField(*payload, "join_net_copper").value_or(false);
  asked.question = std::move(*question);
  try {
    const std::string answer = cluster::RunTransactionJob(fetched.board, asked);
    json::ObjectWriter writer;
    writer.Text("answer", answer);
    return SucceededJob(writer.Str());
  } catch (const std::exception& error) {
    return Escaped(error.what());
  } catch (...) {
    return Escaped(kUnknownExceptionText);
  }
}

}  // namespace

// The executor owns one copy of the function and every job calls that same copy, so state kept
// inside it is shared between jobs running at once.
cluster::JobExecutor RouteJobExecutorWith(RouteJobFunction route) {
  return [route = std::move(route)](const JobContext& context) { return RunRoute(route, context); };
}

cluster::JobExecutor TransactionJobExecutor() {
  return [](const JobContext& context) { return RunTransaction(context); };
}

cluster::JobExecutor RouteJobExecutor() {
  return RouteJobExecutorWith([](const cluster::ClusterJob& job, const std::filesystem::path& board,
                                 routing::RoutingControl* control, const std::string& server,
                                 std::int64_t parent_job_id, std::int64_t parent_attempt) {
    const std::optional<std::string> defaults = cluster::ParseRouteJobPayload(job.payload);
    if (!defaults) {
      RouteJobResult refused;
      // RunRoute turns status 1 into an input failure, so unreadable defaults are blamed on the
      // job, not on this agent.
      refused.status = 1;
      refused.message = "the job's routing defaults do not read";
      return refused;
    }
    RouteJobServer to;
    to.endpoint = server;
    // Transactions go back to the server only signed with the cluster's
    // token; without one the agent answers them all itself.
    to.token = cluster::LoadClientToken(app::DefaultSettingsFolder()).token;
    to.parent_job_id = parent_job_id;
    to.parent_attempt = parent_attempt;
    // Captures nothing, since the request brings all it needs. RunRouteJob calls it only once the
    // endpoint has parsed and the board upload has succeeded; the options pointer refers to a
    // local of that call and must not be kept beyond it.
    to.make_runner = [](const ServerRunnerRequest& request, const pipeline::CombinedRoutingOptions* options) {
      cluster::ServerRunnerSettings settings;
      settings.client = request.client;
      settings.board = request.board;
      settings.arguments = request.arguments;
      settings.routing_defaults = request.routing_defaults;
      settings.parent_job_id = request.parent_job_id;
      settings.parent_attempt = request.parent_attempt;
      return cluster::MakeServerTransactionRunner(std::move(settings), options);
    };
    // The empty fingerprint switches off the configuration comparison in RunRouteJob.
    return RunRouteJob(job, board, RouteJobSender{*defaults, {}}, control, to);
  });
}

}  // namespace router::cluster
