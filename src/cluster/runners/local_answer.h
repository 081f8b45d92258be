#pragma once

// Rip-up transactions a runner answers in the calling thread: those nobody
// else took. One legality cache, made from the first call's configuration,
// serves every local answer of a runner.

#include <memory>

#include "pipeline/combined_routing.h"
#include "routing/legality/legality_cache.h"

namespace router::cluster {

class LocalAnswers {
 public:
  // Makes the cache when there is none yet.
  void Prepare(const routing::RoutingConfig& config);
  // The transaction run as the rip-up stage runs it, with the positions
  // the stage knew when it asked (the question's digests) for its memory:
  // the stage searches again an outcome that reached one it learnt since.
  [[nodiscard]] pipeline::RipUpTransactionOutcome Answer(const Board& board,
                                                         const pipeline::RipUpTransactionInput& input,
                                                         const routing::RoutingConfig& config,
                                                         const pipeline::CombinedRoutingOptions& combined,
                                                         routing::RoutingControl* control);

 private:
  std::unique_ptr<routing::LegalityCache> cache_;
};

}  // namespace router::cluster
