#pragma once

// The job types an agent runs for others and the executor of each: the
// table a worker is made with, so that every agent announces and answers
// the same kinds of jobs.

#include "cluster/worker/worker.h"

namespace router::cluster {

// "probe" (the cluster's own check that a worker runs jobs), "product"
// (the window's route, routing step or via-cost variants run) and
// "transaction" (a rip-up transaction another process offered).
[[nodiscard]] cluster::ExecutorTable AgentExecutors();

}  // namespace router::cluster
