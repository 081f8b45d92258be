#pragma once

// The rip-up transaction runner of a cluster server: each batch becomes one
// "transaction" job per transaction on the server, and a transaction that
// no agent has taken by the time its turn comes (still queued, failed,
// cancelled, or never submitted) is answered in the calling thread. A wait
// ends: on the run's cancel (the outstanding jobs are cancelled on the
// server), at the round's deadline, when the server no longer knows a job
// (answered here), and after `silence` of polls the server left unanswered
// (every open transaction is answered here and `warn` says what went
// silent). A running job whose agent died goes back to the queue by the
// server's lease and is then taken back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/client/cluster_client.h"
#include "pipeline/combined_routing.h"

namespace router::cluster {

struct ServerRunnerSettings {
  std::shared_ptr<ClusterClient> client;  // uploaded the board before the first call, or will at it
  std::filesystem::path board;            // the unrouted board whose upload the jobs name
  std::vector<std::string> arguments;     // every job's arguments
  std::string routing_defaults;           // the sender's routing-defaults text
  std::int64_t parent_job_id = 0;         // 0 or less: none
  std::int64_t parent_attempt = 0;
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds silence{30000};
  std::function<void(const std::string& line)> warn;  // may be empty
};

// The payload of one transaction job, a JSON object: "arguments", "board"
// and "companions" (the client's upload records), "root_copper",
// "fingerprint", "join_net_copper", "question" and "routing_defaults".
[[nodiscard]] std::string ServerTransactionPayload(const ServerRunnerSettings& settings, std::string_view root_copper,
                                                   std::string_view fingerprint, bool join_net_copper,
                                                   std::string_view question);

// What a completed transaction job answered: its result's "answer" read as
// an outcome on `board`; nothing for a refusal line ("… configuration
// differs" among them), an answer that does not read, or no answer.
[[nodiscard]] std::optional<pipeline::RipUpTransactionOutcome> CompletedTransactionAnswer(const JobView& view,
                                                                                          const Board& board);

// Copies share one round counter and one legality cache. `combined` gives
// the options of local answers and must outlive the runner.
[[nodiscard]] pipeline::TransactionRunner MakeServerTransactionRunner(ServerRunnerSettings settings,
                                                                      const pipeline::CombinedRoutingOptions* combined);

}  // namespace router::cluster
