#pragma once

// The --server verb: this process becomes a cluster agent. It reads the
// server argument and the options into the workers' settings, opens the
// agent's log, decides how many jobs run at once, runs one worker on the
// calling thread or one thread per sub-worker, answers the agent beacon
// while they run, watches its parent when asked, and returns the workers'
// exit code.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/options/cli_words.h"
#include "cluster/lan/lan_agent.h"
#include "cluster/worker/worker.h"

namespace router::cluster {

// What the verb keeps for itself beside the workers' settings.
struct WorkerVerbSettings {
  WorkerSettings worker;
  std::uint16_t beacon_port = kDefaultBeaconPort;  // 0: no beacon
  std::int64_t jobs = 0;                           // 0: the capacity rule decides
  bool pin_cores = false;
  bool leave_first_core = false;
  bool benchmark = true;
  bool internet_updates = true;
  // Jobs pinned to other builds run only when the operator allows them;
  // the worker then takes only the builds listed in its trusted builds.
  bool allow_pinned_builds = false;
  std::int64_t parent_pid = 0;  // 0: no parent to end with
  std::string update_feed;      // URL template; "{platform}" is filled in
};

// The words read, or the line (without its line end) the verb refuses them
// with: "error: CLI_BAD_ENDPOINT: ..." for the server argument, else
// "error: CLI_USAGE: " and the first problem of the options.
struct WorkerOptionsRead {
  std::optional<WorkerVerbSettings> settings;
  std::string refusal;
};

// Reads "--server", the server argument ("discover" or HOST:PORT) and the
// options left to right, stopping at the first problem; `state_dir` is the
// state folder used unless --state-dir names another. Nothing is opened.
[[nodiscard]] WorkerOptionsRead ReadWorkerOptions(const app::CliWords& words, const std::filesystem::path& state_dir);

// The facts of this machine that the capacity rule weighs.
struct MachineCapacityFacts {
  std::uint32_t logical_threads = 1;
  std::uint64_t memory_mb = 0;  // 0: unknown
};

struct Capacity {
  std::int64_t jobs = 1;
  std::int64_t threads = 1;      // the threads the rule weighed
  std::uint64_t gigabytes = 0;   // whole GiB of memory, for the line
};

// How many jobs run at once when --jobs is "auto": one per thread (the
// --threads value, else the cores to pin to, else the logical processors),
// at most one per 512 MiB of memory when the memory is known, at least 1.
[[nodiscard]] Capacity CapacityFor(std::int64_t threads_setting, std::size_t pinned_cores,
                                   const MachineCapacityFacts& facts);

// "[Worker] capacity N job(s) at once (T threads, G GB); --jobs N to
// override", without its time stamp.
[[nodiscard]] std::string CapacityLine(const Capacity& capacity);

// The settings of sub-workers 1 to `count`: the first keeps the state
// folder, the others take its subfolders "2", "3", ...; each is named after
// the verb's name (or "worker") with "-" and its number; only the first
// keeps auto_update; each gets an equal share of the threads (of the
// --threads value, else `logical_threads`), at least 1; a listen port
// other than 0 counts up from the given one.
[[nodiscard]] std::vector<WorkerSettings> SubWorkerSettings(const WorkerSettings& settings, std::int64_t count,
                                                            std::uint32_t logical_threads);

// The verb's exit code from its workers' codes in worker order: 75 when
// any staged an update, else the first that is not 0, else 0.
[[nodiscard]] int CombinedExitCode(const std::vector<int>& codes);

// The verb: the words from "--server" on. Refusals go to `err` with 2;
// every other line, the workers' included, to `out`.
[[nodiscard]] int RunWorker(const app::CliWords& words, std::ostream& out, std::ostream& err);

}  // namespace router::cluster
