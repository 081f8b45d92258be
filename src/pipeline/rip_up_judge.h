#pragma once

// How the rip-up stage runs and judges its transactions, for whoever runs
// one on the stage's terms: the stage itself, and a process answering a
// transaction that another handed out.

#include "pipeline/combined_routing.h"
#include "routing/model/routing_config.h"
#include "routing/transaction/rip_up_transaction.h"

namespace router::pipeline {

// The rip-up search a transaction reads, from the stage's options.
[[nodiscard]] routing::RipUpSearch RipUpSearchOf(const CombinedRoutingOptions& options);

// The rip-up stage's judge of its transactions: positions named by their
// canonical copper, and a board kept by JudgeCandidate under `grid` and the
// options' scoped validation (its refusal "the transaction leaves the board
// less legal than it found it: ..." for an added finding, the session grid's
// refusal otherwise). Both arguments must outlive the judge.
[[nodiscard]] routing::TransactionJudge RipUpJudge(const CombinedRoutingOptions& options,
                                                   const routing::RoutingConfig& grid);

}  // namespace router::pipeline
