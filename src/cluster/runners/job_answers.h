#pragma once

// The answering side of the jobs a board command hands out: one rip-up
// transaction answered from its question, one claimed job of a shared job
// folder answered whatever its kind, and the route step that "grid" and
// "full" jobs run. Every answer starts from what the sender had: the
// unrouted source board, the job's copper and the job's arguments parsed
// over the sender's routing defaults, with the project rules and rule
// scripts found beside the board the answer is given for.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/board_options.h"
#include "app/options/job_arguments.h"
#include "app/runs/beam_step.h"
#include "cluster/folder/cluster_job.h"
#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "routing/model/routing_control.h"

namespace router::cluster {

// The refusal lines a transaction may be answered with instead of an outcome.
inline constexpr std::string_view kRefusedPrefix = "router-rip-up-refused ";
inline constexpr std::string_view kRefusedUnreadable = "router-rip-up-refused unreadable job\n";
inline constexpr std::string_view kRefusedConfiguration = "router-rip-up-refused this worker's configuration differs\n";

// A job's arguments as the answering side reads them, and the sender's
// routing defaults in their remote form: the application's, shared with
// the cluster's route jobs.
using app::JobCommand;
using app::ParseJobCommand;
using app::RemoteRoutingDefaults;

// One rip-up transaction question, as a folder job or a cluster job carries it.
struct TransactionQuestion {
  std::vector<std::string> args;  // the sender's job arguments
  std::string routing_defaults;   // the sender's routing-defaults text
  std::string root_copper;        // ordered copper of the board the transaction starts from
  std::string fingerprint;        // the sender's routing-configuration fingerprint
  bool join_net_copper = false;
  std::string question;  // a "router-rip-up-input 1" text
};

// The answer text: a "router-rip-up-outcome 1" text, or one refusal line
// ("router-rip-up-refused the board could not be read: …", "… unreadable
// job: …", "… unreadable job", "… this worker's configuration differs").
// Reads the board file afresh. Prints nothing; exceptions of the route pass.
[[nodiscard]] std::string RunTransactionJob(const std::filesystem::path& board, const TransactionQuestion& question);
// The same from the board file as the caller read it (`file_board`, its
// derived data built); the path still finds the project files beside it.
// The transaction's searches follow `control` (may be null); what a
// cancelled one answers is cut short, and is no answer to give.
[[nodiscard]] std::string RunTransactionJob(const std::filesystem::path& board, const Board& file_board,
                                            const TransactionQuestion& question,
                                            routing::RoutingControl* control = nullptr);

// One step of a search over routing variants: the application's, so that
// a variant routed anywhere is the same copper.
using app::BeamStep;

// Answers one claimed job: true when its answer was written. A job whose id
// is no plain file name is never answered, nor any file of that name
// touched. A job made from another board than `source_path`, or whose
// arguments are refused, is given back to "jobs" with its "error: " line
// on `err`. A transaction that cannot be answered is answered with its
// refusal line. Every answer echoes the job's digest (EchoAnswer).
// `source_board` is the source file read once by the caller,
// its derived data built. While the job runs its claim is kept fresh, and
// a transaction that its producer withdraws (by answering it in the folder
// meanwhile) stops, writes nothing and counts as answered; `withdrawn`, when
// given, says whether it was.
[[nodiscard]] bool ExecuteClusterJob(const ClusterJob& job, const std::filesystem::path& folder,
                                     const std::filesystem::path& source_path, const Board& source_board,
                                     std::ostream& err, bool* withdrawn = nullptr);

}  // namespace router::cluster
