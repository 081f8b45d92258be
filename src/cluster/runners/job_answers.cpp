/*
 * Answers jobs by rebuilding the sender's board, options and routing configuration from the job's
 * texts, then running the search or route step they describe. ExecuteClusterJob handles the folder
 * side: it checks the job against the source file, keeps the claim fresh, decodes the payload by
 * mode and writes the answer or gives the job back. For a transaction it hands the question to
 * RunTransactionJob, which touches no job folder and reports a bad question as refusal text. Other
 * jobs route one BeamStep and answer with copper.
 */
#include "cluster/runners/job_answers.h"

#include <exception>
#include <memory>
#include <sstream>
#include <utility>

#include "app/records/session_source.h"
#include "app/runs/combined_options.h"
#include "app/settings/app_config.h"
#include "cluster/folder/job_folder.h"
#include "cluster/runners/claim_keeper.h"
#include "cluster/runners/job_payload.h"
#include "kicad/kicad_reader.h"
#include "pipeline/board_routing.h"
#include "pipeline/combined_route.h"
#include "pipeline/copper_text.h"
#include "pipeline/rip_up_judge.h"
#include "pipeline/rip_up_texts.h"
#include "routing/legality/legality_cache.h"
#include "routing/transaction/rip_up_transaction.h"

namespace router::cluster {
namespace {

// The prefix already ends in a space and the newline closes the line, so "unreadable job: x"
// becomes "router-rip-up-refused unreadable job: x\n".
std::string Refusal(std::string_view why) { return std::string(kRefusedPrefix) + std::string(why) + "\n"; }

}  // namespace

// Only the board read is guarded; what the search throws reaches the caller. No control is passed
// on, so this form cannot be cancelled.
std::string RunTransactionJob(const std::filesystem::path& board_path, const TransactionQuestion& question) {
  Board file_board;
  try {
    file_board = kicad::KicadReader{}.Read(board_path);
  } catch (const std::exception& failure) {
    return Refusal(std::string("the board could not be read: ") + failure.what());
  }
  file_board.RebuildDerivedData();
  return RunTransactionJob(board_path, file_board, question);
}

std::string RunTransactionJob(const std::filesystem::path& board_path, const Board& file_board,
                              const TransactionQuestion& question, routing::RoutingControl* control) {
  const JobCommand command = ParseJobCommand(board_path, question.args, question.routing_defaults);
  if (!command.refusal.empty()) return Refusal("unreadable job: " + command.refusal);

  std::uint64_t skipped = 0;
  // One skipped piece of copper is enough to refuse: the search would otherwise start from a board
  // the sender never had.
  const Board board = pipeline::BoardWithOrderedCopper(file_board, question.root_copper, &skipped);
  if (skipped != 0) return std::string(kRefusedUnreadable);
  // Both streams are discarded, so a failure to build the options shows only as the general
  // unreadable refusal.
  std::ostringstream dropped_report;
  std::ostringstream dropped_errors;
  std::optional<pipeline::CombinedRoutingOptions> options =
      app::CombinedOptionsFor(command.options, board, dropped_report, dropped_errors);
  const std::optional<pipeline::RipUpTransactionInput> input = pipeline::ParseRipUpInput(question.question);
  if (!options || !input) return std::string(kRefusedUnreadable);

  // Set before the configuration is built, so that the fingerprint below is taken with the
  // sender's choice.
  options->join_net_copper = question.join_net_copper;
  const routing::RoutingConfig config = pipeline::BuildNativeRoutingConfig(board, *options);
  // Equal arguments can still give another configuration here, for instance through different
  // project files beside the board. Comparing before the search keeps an answer made under other
  // rules from being sent.
  if (pipeline::RoutingConfigFingerprint(config) != question.fingerprint) return std::string(kRefusedConfiguration);

  // The cache lives for this one call and is attached only to the search's copy of the
  // configuration; the judge is given `config` itself.
  routing::LegalityCache cache(config);
  routing::RoutingConfig search_config = config;
  if (config.use_legality_cache) search_config.legality_cache = &cache;
  const routing::TransactionJudge judge = pipeline::RipUpJudge(*options, config);
  const pipeline::RipUpTransactionOutcome outcome = routing::RunRipUpTransaction(
      board, *input, pipeline::RipUpSearchOf(*options), config, search_config, judge, nullptr, control);
  return pipeline::SerialiseRipUpOutcome(outcome, board);
}

bool ExecuteClusterJob(const ClusterJob& job, const std::filesystem::path& folder,
                       const std::filesystem::path& source_path, const Board& source_board, std::ostream& err,
                       bool* withdrawn) {
  if (withdrawn != nullptr) *withdrawn = false;
  if (!ValidClusterJobId(job.id)) return false;
  const std::optional<std::string> digest = app::FileDigest(source_path);
  if (!digest) {
    err << "error: CLUSTER_SOURCE_UNREADABLE: " << source_path.string() << '\n';
    ReleaseClusterJob(folder, job.id);
    return false;
  }
  if (*digest != job.source_sha256) {
    err << "error: CLUSTER_SOURCE_MISMATCH: job " << job.id << " was made from another board\n";
    ReleaseClusterJob(folder, job.id);
    return false;
  }
  const bool transaction = job.mode == "transaction";
  // Only a transaction is withdrawn: a rip-up round that has what it needs
  // answers the jobs it no longer needs, and their claimants stop.
  routing::RoutingControl control;
  // Declared after `control`, so it is destroyed first and never outlives what it points to. A
  // route job passes null: its claim is kept fresh, but nothing here cancels it.
  const ClaimKeeper keeper(folder, job.id, std::chrono::milliseconds(60 * 1000), transaction ? &control : nullptr);
  std::optional<TransactionPayload> payload;
  std::optional<std::string> defaults;
  if (transaction) {
    payload = ParseTransactionPayload(job.payload);
    if (payload) defaults = payload->routing_defaults;
  } else {
    defaults = ParseRouteJobPayload(job.payload);
  }
  const auto refuse = [&](std::string_view why) {
    err << "error: CLUSTER_BAD_JOB: " << job.id << ": " << why << '\n';
    ReleaseClusterJob(folder, job.id);
    return false;
  };
  if (!defaults) {
    // An unreadable question is answered as such; a route job without its
    // settings cannot be routed as its sender would have.
    if (transaction) return WriteClusterResult(folder, job.id, EchoAnswer(JobDigest(job), kRefusedUnreadable));
    return refuse("the job's payload is unreadable");
  }
  // Parsed here although RunTransactionJob parses the same arguments again: a refusal at this
  // point gives the job back instead of answering it.
  const JobCommand command = ParseJobCommand(source_path, job.args, *defaults);
  if (!command.refusal.empty()) return refuse(command.refusal);

  if (transaction) {
    const TransactionQuestion question{
        job.args,         payload->routing_defaults, job.copper, payload->fingerprint, payload->join_net_copper,
        payload->question};
    const std::string answer = RunTransactionJob(source_path, source_board, question, &control);
    // Checked before writing, because a search cut short still returns text, and writing it would
    // replace the producer's withdrawal in the folder.
    if (control.Cancelled()) {
      if (withdrawn != nullptr) *withdrawn = true;
      return true;
    }
    return WriteClusterResult(folder, job.id, EchoAnswer(JobDigest(job), answer));
  }
  std::uint64_t skipped = 0;
  const Board start = pipeline::BoardFromCopper(source_board, job.copper, &skipped);
  if (skipped != 0) return refuse("the job's copper is unreadable");
  std::ostringstream dropped_report;
  // Unlike in a transaction, errors go to `err` here, so a failure releases the job directly
  // rather than printing a second line through `refuse`.
  const std::optional<pipeline::CombinedRoutingOptions> options =
      app::CombinedOptionsFor(command.options, start, dropped_report, err);
  if (!options) {
    ReleaseClusterJob(folder, job.id);
    return false;
  }
  const Board routed =
      BeamStep(*options, start, job.mode == "grid", job.variant, command.options.settings.seed, {}).route.board;
  return WriteClusterResult(folder, job.id,
                            EchoAnswer(JobDigest(job), pipeline::CanonicalCopper(routed, source_board)));
}

}  // namespace router::cluster
