#include "cluster/runners/server_runner.h"

#include <optional>
#include <sstream>
#include <thread>

#include "cluster/runners/local_answer.h"
#include "core/json.h"
#include "pipeline/copper_text.h"
#include "pipeline/rip_up_texts.h"

namespace router::cluster {
namespace {

struct ServerState {
  ServerRunnerSettings settings;
  const pipeline::CombinedRoutingOptions* combined = nullptr;
  std::uint64_t round = 0;
  LocalAnswers local;
};

struct Slot {
  std::optional<std::int64_t> job;  // none: not submitted, answered here
  bool done = false;
};

bool Uploaded(ServerState& state) {
  ClusterClient& client = *state.settings.client;
  if (!client.board_json.empty()) return true;
  std::ostringstream ignored;
  return client.UploadBoard(state.settings.board, ignored);
}

std::vector<std::optional<pipeline::RipUpTransactionOutcome>> RunRound(
    ServerState& state, const Board& board, const std::vector<pipeline::RipUpTransactionInput>& inputs,
    const routing::RoutingConfig& config, const pipeline::RunnerLimits& limits) {
  const ServerRunnerSettings& settings = state.settings;
  const ClusterClient& client = *settings.client;
  const std::uint64_t round = ++state.round;
  const std::size_t n = inputs.size();
  std::vector<std::optional<pipeline::RipUpTransactionOutcome>> results(n);
  if (n == 0) return results;
  const std::string copper = pipeline::OrderedCopper(board);
  const std::string fingerprint = pipeline::RoutingConfigFingerprint(config);
  std::vector<Slot> slots(n);
  if (Uploaded(state)) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::string payload = ServerTransactionPayload(settings, copper, fingerprint, config.join_net_copper,
                                                           pipeline::SerialiseRipUpInput(inputs[i]));
      const std::string note = "round " + std::to_string(round) + " slot " + std::to_string(i);
      slots[i].job = client.SubmitJob("transaction", payload, note, settings.parent_job_id, settings.parent_attempt);
    }
  }
  state.local.Prepare(config);
  const auto answer_here = [&](std::size_t i) {
    results[i] = state.local.Answer(board, inputs[i], config, *state.combined, limits.control);
    slots[i].done = true;
  };

  // Since when the polls have gone unanswered, one after another.
  bool unanswered = false;
  auto unanswered_since = std::chrono::steady_clock::now();
  bool silent = false;
  for (;;) {
    bool all_done = true;
    for (const Slot& slot : slots) all_done = all_done && slot.done;
    if (all_done) return results;
    if (routing::CancelRequested(limits.control) || std::chrono::steady_clock::now() >= limits.deadline) {
      for (const Slot& slot : slots) {
        if (!slot.done && slot.job) static_cast<void>(client.CancelJob(*slot.job));
      }
      return results;
    }
    bool progressed = false;
    for (std::size_t i = 0; i < n; ++i) {
      Slot& slot = slots[i];
      if (slot.done) continue;
      if (!slot.job || silent) {
        answer_here(i);
        progressed = true;
        continue;
      }
      CallFailure failure;
      const std::optional<JobView> view = client.JobState(*slot.job, &failure);
      if (!view) {
        // A server that no longer knows the job will never answer it.
        if (failure.status == 404) {
          answer_here(i);
          progressed = true;
        } else if (!unanswered) {
          unanswered = true;
          unanswered_since = std::chrono::steady_clock::now();
        }
        continue;
      }
      unanswered = false;
      if (view->state == "completed") {
        // A completed job is never answered again here, whatever it said.
        results[i] = CompletedTransactionAnswer(*view, board);
        slot.done = true;
        progressed = true;
      } else if (view->state == "failed" || view->state == "cancelled") {
        answer_here(i);
        progressed = true;
      } else if (view->state == "queued") {
        if (client.CancelJob(*slot.job)) {
          answer_here(i);
          progressed = true;
        }
      }
    }
    if (!silent && unanswered && std::chrono::steady_clock::now() - unanswered_since >= settings.silence) {
      silent = true;
      if (settings.warn) {
        settings.warn("warning: CLUSTER_SILENT: the cluster server " + client.server.host + ":" +
                      std::to_string(client.server.port) + " answered no poll for " +
                      std::to_string(settings.silence.count() / 1000) + " s; the open transactions of round " +
                      std::to_string(round) + " are answered here");
      }
      continue;
    }
    if (!progressed) std::this_thread::sleep_for(settings.poll);
  }
}

}  // namespace

std::optional<pipeline::RipUpTransactionOutcome> CompletedTransactionAnswer(const JobView& view, const Board& board) {
  if (view.result.Index() != json::kObjectIndex || !std::get<json::kObjectIndex>(view.result.data)) {
    return std::nullopt;
  }
  const std::optional<std::string> answer = json::TextField(*std::get<json::kObjectIndex>(view.result.data), "answer");
  if (!answer) return std::nullopt;
  return pipeline::ParseRipUpOutcome(*answer, board);
}

std::string ServerTransactionPayload(const ServerRunnerSettings& settings, std::string_view root_copper,
                                     std::string_view fingerprint, bool join_net_copper, std::string_view question) {
  const ClusterClient& client = *settings.client;
  const std::string_view board = client.board_json.empty() ? std::string_view("null") : client.board_json;
  const std::string_view companions = client.companions_json.empty() ? std::string_view("[]") : client.companions_json;
  json::ObjectWriter payload;
  payload.Texts("arguments", settings.arguments)
      .Raw("board", board)
      .Raw("companions", companions)
      .Text("root_copper", root_copper)
      .Text("fingerprint", fingerprint)
      .Flag("join_net_copper", join_net_copper)
      .Text("question", question)
      .Text("routing_defaults", settings.routing_defaults);
  return payload.Str();
}

pipeline::TransactionRunner MakeServerTransactionRunner(ServerRunnerSettings settings,
                                                        const pipeline::CombinedRoutingOptions* combined) {
  auto state = std::make_shared<ServerState>();
  state->settings = std::move(settings);
  state->combined = combined;
  return [state](const Board& board, const std::vector<pipeline::RipUpTransactionInput>& inputs,
                 const routing::RoutingConfig& config,
                 const pipeline::RunnerLimits& limits) { return RunRound(*state, board, inputs, config, limits); };
}

}  // namespace router::cluster
