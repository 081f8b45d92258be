/*
 * Maps each job type's name to a newly made executor; a type has to be entered here for workers
 * made with this table to run it.
 */
#include "cluster/jobs/agent_executors.h"

#include "cluster/jobs/product_executor.h"
#include "cluster/jobs/route_executor.h"

namespace router::cluster {

cluster::ExecutorTable AgentExecutors() {
  return cluster::ExecutorTable{
      {"probe", cluster::ProbeExecutor()},
      {"product", ProductJobExecutor()},
      {"route", RouteJobExecutor()},
      {"transaction", TransactionJobExecutor()},
  };
}

}  // namespace router::cluster
