/*
 * Runs a rip-up transaction in the calling thread, lending the search a legality cache that
 * outlives the single call.
 */
#include "cluster/runners/local_answer.h"

#include "pipeline/rip_up_judge.h"
#include "routing/transaction/rip_up_transaction.h"

namespace router::cluster {

void LocalAnswers::Prepare(const routing::RoutingConfig& config) {
  if (!cache_) cache_ = std::make_unique<routing::LegalityCache>(config);
}

pipeline::RipUpTransactionOutcome LocalAnswers::Answer(const Board& board, const pipeline::RipUpTransactionInput& input,
                                                       const routing::RoutingConfig& config,
                                                       const pipeline::CombinedRoutingOptions& combined,
                                                       routing::RoutingControl* control) {
  Prepare(config);
  routing::RoutingConfig search_config = config;
  // Only the search's copy of the configuration points at the cache; the judge and the transaction
  // get the caller's own. The pointer is borrowed, so cache_ must stay in place until the run
  // returns.
  if (config.use_legality_cache) search_config.legality_cache = cache_.get();
  const routing::TransactionJudge judge = pipeline::RipUpJudge(combined, config);
  return routing::RunRipUpTransaction(board, input, pipeline::RipUpSearchOf(combined), config, search_config, judge,
                                      nullptr, control);
}

}  // namespace router::cluster
