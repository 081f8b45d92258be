/*
 * Runs batches of rip-up transactions on a cluster server and answers locally what the server does
 * not. The runner's closure holds one ServerState; each call builds a Round on it, which submits
 * one job per input and then passes over the open slots until all are done, the run is cancelled
 * or the deadline is reached. Results keep the order of the inputs, and an empty one means that no
 * outcome was obtained. Local answers block the calling thread, so polling stands still meanwhile.
 */
#include "cluster/runners/server_runner.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "cluster/runners/local_answer.h"
#include "core/json.h"
#include "pipeline/copper_text.h"
#include "pipeline/rip_up_texts.h"

namespace router::cluster {
namespace {

// Lives as long as any copy of the runner. Nothing locks it, so calls of the runner and its copies
// must not overlap.
struct ServerState {
  ServerRunnerSettings settings;
  const pipeline::CombinedRoutingOptions* combined = nullptr;
  std::uint64_t round = 0;
  LocalAnswers local;
};

// Belongs to the input of the same index. A slot can be done while its result is empty, so the end
// of a round is judged by done and not by the results.
struct Slot {
  std::optional<std::int64_t> job;  // none: not submitted, answered here
  bool done = false;
};

// A non-empty board_json marks the upload as made, so later rounds reuse it; while it stays empty,
// each round with inputs tries again.
bool Uploaded(ServerState& state) {
  ClusterClient& client = *state.settings.client;
  if (!client.board_json.empty()) return true;
  std::ostringstream ignored;
  return client.UploadBoard(state.settings.board, ignored);
}

using RoundResults = std::vector<std::optional<pipeline::RipUpTransactionOutcome>>;

// One round of transactions: each submitted as a job, then polled until
// it is answered, by the server or here. A job that failed, was forgotten
// or is still queued is answered here; so is every open one once the
// server has not answered for the silence.
class Round {
 public:
  Round(ServerState& state, const Board& board, const std::vector<pipeline::RipUpTransactionInput>& inputs,
        const routing::RoutingConfig& config, const pipeline::RunnerLimits& limits)
      : state_(state),
        client_(*state.settings.client),
        board_(board),
        inputs_(inputs),
        config_(config),
        limits_(limits),
        round_(++state.round),
        results_(inputs.size()),
        slots_(inputs.size()) {}

  RoundResults Run() {
    if (inputs_.empty()) return results_;
    Submit();
    // Answer would make the cache on first need as well; here the jobs are already submitted, so
    // agents can take them while it is built.
    state_.local.Prepare(config_);
    for (;;) {
      if (AllDone()) return results_;
      // Tested after AllDone, so a finished round returns without cancelling anything. Answers
      // gathered so far are kept and the open slots stay empty.
      if (routing::CancelRequested(limits_.control) || std::chrono::steady_clock::now() >= limits_.deadline) {
        CancelOpen();
        return results_;
      }
      bool progressed = false;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].done && Poll(i)) progressed = true;
      }
      // Skips the sleep, since the next pass answers each open slot here without polling.
      if (FellSilent()) continue;
      // Sleeps only after a pass that closed no slot; after a local answer, which may have taken
      // long, the other jobs are looked at again at once.
      if (!progressed) std::this_thread::sleep_for(state_.settings.poll);
    }
  }

 private:
  void Submit() {
    const std::string copper = pipeline::OrderedCopper(board_);
    const std::string fingerprint = pipeline::RoutingConfigFingerprint(config_);
    // Without an upload no slot gets a job id, and Poll then answers them all here.
    if (!Uploaded(state_)) return;
    const ServerRunnerSettings& settings = state_.settings;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const std::string payload = ServerTransactionPayload(settings, copper, fingerprint, config_.join_net_copper,
                                                           pipeline::SerialiseRipUpInput(inputs_[i]));
      const std::string note = "round " + std::to_string(round_) + " slot " + std::to_string(i);
      slots_[i].job = client_.SubmitJob("transaction", payload, note, settings.parent_job_id, settings.parent_attempt);
    }
  }

  [[nodiscard]] bool AllDone() const {
    return std::all_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.done; });
  }

  void CancelOpen() const {
    for (const Slot& slot : slots_) {
      if (!slot.done && slot.job) static_cast<void>(client_.CancelJob(*slot.job));
    }
  }

  void AnswerHere(std::size_t i) {
    results_[i] = state_.local.Answer(board_, inputs_[i], config_, *state_.combined, limits_.control);
    slots_[i].done = true;
  }

  // One open slot looked at; true when it was answered.
  bool Poll(std::size_t i) {
    Slot& slot = slots_[i];
    if (!slot.job || silent_) {
      AnswerHere(i);
      return true;
    }
    CallFailure failure;
    const std::optional<JobView> view = client_.JobState(*slot.job, &failure);
    if (!view) {
      // A server that no longer knows the job will never answer it.
      if (failure.status == 404) {
        AnswerHere(i);
        return true;
      }
      // Any failure but a 404 counts as an unanswered poll. Only the first in a row sets the time,
      // as later ones would push it forward and the silence would never be reached.
      if (!unanswered_) {
        unanswered_ = true;
        unanswered_since_ = std::chrono::steady_clock::now();
      }
      return false;
    }
    unanswered_ = false;
    if (view->state == "completed") {
      // A completed job is never answered again here, whatever it said.
      results_[i] = CompletedTransactionAnswer(*view, board_);
      // Done even when the answer did not read, which leaves the result empty; otherwise the slot
      // would be polled until the deadline.
      slot.done = true;
      return true;
    }
    // A queued job is answered here only once its cancel succeeds; if it does not, the slot stays
    // open for the next pass. Slots are visited in order, so while slot 0 is answered here, agents
    // can still take the jobs of slots 1 and 2. A running job is waited for.
    const bool here = view->state == "failed" || view->state == "cancelled" ||
                      (view->state == "queued" && client_.CancelJob(*slot.job));
    if (here) AnswerHere(i);
    return here;
  }

  // True once, when the polls have gone unanswered for the silence: the
  // open transactions are answered here from then on.
  bool FellSilent() {
    const ServerRunnerSettings& settings = state_.settings;
    // With a silence of 30000 ms and the first unanswered poll at second 100, this holds until
    // second 130. Once set, silent_ lasts for the rest of the round; the next round starts by
    // polling again.
    if (silent_ || !unanswered_ || std::chrono::steady_clock::now() - unanswered_since_ < settings.silence) {
      return false;
    }
    silent_ = true;
    if (settings.warn) {
      settings.warn("warning: CLUSTER_SILENT: the cluster server " + client_.server.host + ":" +
                    std::to_string(client_.server.port) + " answered no poll for " +
                    std::to_string(settings.silence.count() / 1000) + " s; the open transactions of round " +
                    std::to_string(round_) + " are answered here");
    }
    return true;
  }

  ServerState& state_;
  const ClusterClient& client_;
  const Board& board_;
  const std::vector<pipeline::RipUpTransactionInput>& inputs_;
  const routing::RoutingConfig& config_;
  const pipeline::RunnerLimits& limits_;
  const std::uint64_t round_;
  RoundResults results_;
  std::vector<Slot> slots_;
  // Since when the polls have gone unanswered, one after another.
  bool unanswered_ = false;
  std::chrono::steady_clock::time_point unanswered_since_ = std::chrono::steady_clock::now();
  bool silent_ = false;
};

RoundResults RunRound(ServerState& state, const Board& board,
                      const std::vector<pipeline::RipUpTransactionInput>& inputs, const routing::RoutingConfig& config,
                      const pipeline::RunnerLimits& limits) {
  return Round(state, board, inputs, config, limits).Run();
}

}  // namespace

std::optional<pipeline::RipUpTransactionOutcome> CompletedTransactionAnswer(const JobView& view, const Board& board) {
  // The index is tested before std::get, which throws on another alternative, and the pointer
  // before it is dereferenced below.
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
  // A record the client does not have is written as null, or as an empty list for the companions,
  // so both keys still carry a JSON value.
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
