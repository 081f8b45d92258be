/*
 * Copies the rip-up settings out of the stage's options and builds the two callbacks a transaction
 * is judged with. One turns a board into the text that names its position; the other weighs a
 * candidate against the root it came from and words the refusal. Neither callback keeps state
 * between calls.
 */
#include "pipeline/rip_up_judge.h"

#include "pipeline/copper_text.h"
#include "pipeline/hard_findings.h"
#include "pipeline/session_grid.h"

namespace router::pipeline {

routing::RipUpSearch RipUpSearchOf(const CombinedRoutingOptions& options) {
  return {.blocker_rank = options.blocker_rank,
          .victim_count = options.victim_count,
          .queue_branching = options.queue_branching,
          .deepening = options.deepening,
          .local_runs = options.local_runs,
          .whole_net_limit = options.whole_net_limit,
          .cut_runs = options.cut_runs,
          .clear_terminals = options.clear_terminals,
          .path_cut = options.path_cut,
          .joint = options.joint,
          .joint_nodes = options.joint_nodes,
          .stop_hopeless_reroutes = options.stop_hopeless_reroutes,
          .check_hopeless_reroutes = options.check_hopeless_reroutes};
}

routing::TransactionJudge RipUpJudge(const CombinedRoutingOptions& options, const routing::RoutingConfig& grid) {
  routing::TransactionJudge judge;
  judge.position = [](const Board& board) { return CanonicalCopper(board, Board{}); };
  // The captures refer to the caller's own objects, so a change to them shows in later judgements.
  judge.judge = [&options, &grid](const Board& root, const Board& candidate) {
    ScopedValidationTally tally;
    const CandidateVerdict verdict =
        JudgeCandidate(root, BaselineCounts(root, grid, options), candidate, grid, options, tally);
    // Reads the tally, so it must stay after JudgeCandidate, which is handed it.
    routing::CandidateJudgement judgement{
        .kept = verdict.Kept(), .refusal = {}, .checks = tally.checks, .disagreements = tally.disagreements};
    if (judgement.kept) return judgement;
    // Only an added finding passes on the verdict's detail; a kept board has already returned with
    // an empty refusal.
    judgement.refusal = verdict.fault == CandidateFault::AddsFindings
                            ? "the transaction leaves the board less legal than it found it: " + verdict.detail
                            : SessionRefusal(grid);
    return judgement;
  };
  return judge;
}

}  // namespace router::pipeline
