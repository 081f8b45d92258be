#include "cluster/runners/folder_runner.h"

#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "cluster/runners/claim_keeper.h"
#include "cluster/runners/job_payload.h"
#include "cluster/runners/local_answer.h"
#include "pipeline/copper_text.h"
#include "pipeline/rip_up_texts.h"

namespace router::cluster {
namespace {

struct FolderState {
  FolderRunnerSettings settings;
  const pipeline::CombinedRoutingOptions* combined = nullptr;
  std::uint64_t round = 0;
  LocalAnswers local;
};

// The slot a claimed id of the round names: the decimal after the prefix.
std::optional<std::size_t> SlotOf(std::string_view id, std::string_view prefix, std::size_t slots) {
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = id.substr(prefix.size());
  std::size_t slot = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), slot);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || slot >= slots) {
    return std::nullopt;
  }
  return slot;
}

bool Stopped(const pipeline::RunnerLimits& limits) {
  return routing::CancelRequested(limits.control) || std::chrono::steady_clock::now() >= limits.deadline;
}

std::vector<std::optional<pipeline::RipUpTransactionOutcome>> RunRound(
    FolderState& state, const Board& board, const std::vector<pipeline::RipUpTransactionInput>& inputs,
    const routing::RoutingConfig& config, const pipeline::RunnerLimits& limits) {
  const FolderRunnerSettings& settings = state.settings;
  const std::size_t n = inputs.size();
  const std::string prefix = FolderRoundPrefix(settings, ++state.round);
  std::vector<std::optional<pipeline::RipUpTransactionOutcome>> slots(n);
  if (n == 0) return slots;
  const std::string copper = pipeline::OrderedCopper(board);
  const std::string fingerprint = pipeline::RoutingConfigFingerprint(config);
  std::vector<std::string> ids;
  std::vector<std::string> digests;
  for (std::size_t i = 0; i < n; ++i) {
    ClusterJob job;
    job.id = prefix + std::to_string(i);
    job.source_sha256 = settings.source_digest;
    job.mode = "transaction";
    job.args = settings.arguments;
    job.copper = copper;
    const std::optional<std::string> payload = FormatTransactionPayload(
        {fingerprint, config.join_net_copper, settings.routing_defaults, pipeline::SerialiseRipUpInput(inputs[i])});
    if (!payload) return slots;
    job.payload = *payload;
    if (!WriteClusterJob(settings.folder, job)) return slots;
    ids.push_back(job.id);
    digests.push_back(JobDigest(job));
  }
  state.local.Prepare(config);

  std::map<std::size_t, std::string> made_here;
  // A result file that answers another question (one left by an earlier
  // job of the id, one put there by hand) ends the wait with no answer.
  const auto answer_of = [&](std::size_t slot) -> std::optional<std::string> {
    if (const auto here = made_here.find(slot); here != made_here.end()) return here->second;
    const std::optional<std::string> text = ReadClusterResult(settings.folder, ids[slot]);
    if (!text) return std::nullopt;
    return EchoedAnswer(digests[slot], *text).value_or(std::string());
  };
  // Answers that came are not read again at every look: a slot whose
  // answer has come is complete from then on.
  std::size_t answered = 0;
  auto waiting_since = std::chrono::steady_clock::now();
  for (;;) {
    while (answered < n && answer_of(answered).has_value()) ++answered;
    if (answered == n || Stopped(limits)) break;
    const std::optional<ClusterJob> job = ClaimClusterJob(settings.folder, prefix, settings.lease);
    if (!job) {
      std::this_thread::sleep_for(FolderPoll(std::chrono::steady_clock::now() - waiting_since, settings.poll));
      continue;
    }
    waiting_since = std::chrono::steady_clock::now();
    const std::optional<std::size_t> slot = SlotOf(job->id, prefix, n);
    // No file of this round names another slot; one that does is left
    // claimed and never answered.
    if (!slot) continue;
    const ClaimKeeper keeper(settings.folder, job->id);
    std::string text = pipeline::SerialiseRipUpOutcome(
        state.local.Answer(board, inputs[*slot], config, *state.combined, limits.control), board);
    static_cast<void>(WriteClusterResult(settings.folder, job->id, EchoAnswer(digests[*slot], text)));
    made_here[*slot] = std::move(text);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (const std::optional<std::string> text = answer_of(i)) slots[i] = pipeline::ParseRipUpOutcome(*text, board);
  }
  return slots;
}

}  // namespace

std::string FolderRoundPrefix(const FolderRunnerSettings& settings, std::uint64_t round) {
  return settings.source_digest.substr(0, 8) + "-t" + settings.run_tag + "-" + std::to_string(round) + "-";
}

pipeline::TransactionRunner MakeFolderTransactionRunner(FolderRunnerSettings settings,
                                                        const pipeline::CombinedRoutingOptions* combined) {
  auto state = std::make_shared<FolderState>();
  state->settings = std::move(settings);
  state->combined = combined;
  return [state](const Board& board, const std::vector<pipeline::RipUpTransactionInput>& inputs,
                 const routing::RoutingConfig& config,
                 const pipeline::RunnerLimits& limits) { return RunRound(*state, board, inputs, config, limits); };
}

}  // namespace router::cluster
