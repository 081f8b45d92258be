#pragma once

// The window's routes, steps and via-cost variants runs of its open board,
// sent as "product" jobs to the orchestrator the window hosts and watched
// until they end: the board and its companions uploaded, the payload
// posted, the job's state asked for every poll, its progress and live
// copper mirrored into the run's control, and its result read back.
//
// Every call blocks its thread until the job ends, and every way of ending
// is a text, never an exception: a job no agent takes is cancelled, a
// cancelled control asks the agent once to finish with what it has (and
// still waits for that), and an orchestrator that stops answering ends the
// watch after a run of unanswered polls.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/product/product_job.h"
#include "app/product/product_state.h"
#include "app/product/routing_steps.h"
#include "core/json.h"
#include "net/endpoint.h"
#include "routing/model/routing_control.h"

namespace router::cluster {

inline constexpr std::string_view kNoAgentTookTheJob = "no agent took the job";
inline constexpr std::string_view kOrchestratorStoppedAnswering = "the orchestrator stopped answering";

// The orchestrator a product job goes to, and the waits of watching it.
// The defaults are the window's; tests shorten or drive them.
struct AgentJobRoad {
  net::Endpoint endpoint;
  std::string token;  // the orchestrator's cluster token; every request is signed with it
  std::int64_t poll_ms = 250;
  // Consecutive polls without an answer for this long end the watch.
  std::int64_t unanswered_limit_ms = 30000;
  // 0 or less: the application configuration's values.
  std::int64_t longest_queued_ms = 0;
  std::int64_t checkpoint_ms = 0;
  // The steady clock in milliseconds, and the pause between polls; empty:
  // the system's.
  std::function<std::int64_t()> clock_ms;
  std::function<void(std::int64_t ms)> pause;
  // Why the agent the job went to can answer no more (its process ended);
  // empty while it may. Asked at every poll of a job that has not ended;
  // none: only the orchestrator's answers end the watch.
  std::function<std::string()> agent_gone;
};

// What watching one job yields: its result when it completed, else why not.
struct WatchedJob {
  std::optional<json::Value> result;
  std::string error;
};

// The common machinery: upload, submit with `extra_members` (each
// beginning with a comma) before the payload's closing brace, watch. With
// `mirror` the whole progress record replaces the control's; otherwise only
// its stage, counts and detail are published.
[[nodiscard]] WatchedJob SubmitAndWatch(const AgentJobRoad& road, const app::ProductState& state,
                                        std::string_view extra_members, routing::RoutingControl& control, bool mirror);

// The trace and profile an agent wrote come back as blobs and are published
// where the window's settings name them, never over a file: a name that is
// taken gets "-2", "-3", ... before its extension (".rtrace.jsonl" for a
// trace). The route's `trace_published` is where its trace landed.
[[nodiscard]] app::AgentRouteResult RunProductRoute(const AgentJobRoad& road, const app::ProductState& state,
                                                    routing::RoutingControl& control);
// `record` is the placement record the "Playing a record" step plays;
// empty for the other steps.
[[nodiscard]] app::AgentStepResult RunProductStep(const AgentJobRoad& road, const app::ProductState& state,
                                                  app::RoutingStep step, routing::RoutingControl& control,
                                                  std::string_view record);
[[nodiscard]] app::VariantTable RunProductVariants(const AgentJobRoad& road, const app::ProductState& state,
                                                   routing::RoutingControl& control);

}  // namespace router::cluster
