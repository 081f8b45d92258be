#include "cluster/verbs/worker_verb.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "app/options/cli_exit.h"
#include "app/records/log_file.h"
#include "app/settings/product_settings_store.h"
#include "cluster/jobs/agent_benchmark.h"
#include "cluster/jobs/agent_executors.h"
#include "cluster/client/client_token.h"
#include "cluster/exec/exec_job.h"
#include "cluster/host/core_placement.h"
#include "cluster/lan/datagram_exchange.h"
#include "cluster/protocol/log_stamp.h"
#include "cluster/update/https_client.h"
#include "cluster/update/internet_update.h"
#include "cluster/update/release_feed.h"
#include "cluster/verbs/beacon_answers.h"
#include "cluster/verbs/parent_watch.h"
#include "cluster/verbs/verb_arguments.h"
#include "cluster/verbs/verb_output.h"
#include "cluster/worker/worker_files.h"
#include "core/interrupts.h"
#include "core/platform_folders.h"
#include "core/run_guarded.h"
#include "core/thread_placement.h"
#include "net/endpoint.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

constexpr std::int64_t kMegabytesPerJob = 512;
constexpr std::int64_t kLastPort = 65535;

// A count of minutes or seconds typed by a user, in milliseconds; a count
// too large for that stays at the largest.
std::int64_t Milliseconds(std::int64_t count, std::int64_t per_unit) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(count, per_unit, &product)) return std::numeric_limits<std::int64_t>::max();
  return product;
}

// One option loop over the words after the server argument; `error` holds
// the first problem, after which nothing more is read.
class OptionReader {
 public:
  OptionReader(const app::CliWords& words, WorkerVerbSettings& verb) : args_{words, 2}, verb_(verb) {}

  std::string Read() {
    while (error_.empty() && args_.More()) Option(args_.Take());
    return error_;
  }

 private:
  void Option(std::string_view name) {
    WorkerSettings& worker = verb_.worker;
    if (Flag(name)) return;
    if (name == "--name") {
      Text(name, worker.name);
    } else if (name == "--cluster") {
      Text(name, worker.cluster);
    } else if (name == "--update-feed") {
      Text(name, verb_.update_feed);
    } else if (name == "--feature") {
      if (const auto word = args_.Value(name, error_)) worker.features.emplace_back(*word);
    } else if (name == "--state-dir") {
      if (const auto word = args_.Value(name, error_)) worker.state_dir = std::filesystem::path(std::string(*word));
    } else if (name == "--threads") {
      if (const auto n = args_.Integer(name, error_)) worker.threads = *n;
    } else if (name == "--max-jobs") {
      if (const auto n = args_.Integer(name, error_)) worker.max_jobs = *n;
    } else if (name == "--exit-with-parent") {
      if (const auto n = args_.Integer(name, error_)) verb_.parent_pid = *n;
    } else if (name == "--update-interval-min") {
      if (const auto n = args_.Integer(name, error_)) {
        worker.update_interval_ms = Milliseconds(std::max<std::int64_t>(*n, 1), 60000);
      }
    } else if (name == "--exit-when-idle") {
      if (const auto n = args_.Integer(name, error_)) worker.exit_when_idle_ms = Milliseconds(*n, 1000);
    } else if (name == "--jobs") {
      Jobs(name);
    } else if (name == "--log-level") {
      if (const auto word = args_.Value(name, error_)) {
        if (const std::optional<LogLevel> level = LogLevelFromName(*word)) {
          worker.log_level = *level;
        } else {
          error_ = "--log-level is error, warn, info or debug";
        }
      }
    } else if (name == "--beacon-port") {
      if (const auto n = args_.Integer(name, error_)) {
        if (*n > kLastPort) {
          error_ = "--beacon-port takes a UDP port, 0 for none";
        } else {
          verb_.beacon_port = static_cast<std::uint16_t>(*n);
        }
      }
    } else if (name == "--discovery-port") {
      if (const auto n = args_.Integer(name, error_)) {
        if (*n == 0 || *n > kLastPort) {
          error_ = "--discovery-port takes a UDP port";
        } else {
          worker.discovery_port = static_cast<std::uint16_t>(*n);
        }
      }
    } else if (name == "--listen") {
      if (const auto word = args_.Value(name, error_)) {
        worker.listen = net::ParseEndpoint(*word, "0.0.0.0");
        if (!worker.listen) error_ = "--listen takes [HOST:]PORT";
      }
    } else {
      error_ = "unknown --server option " + std::string(name);
    }
  }

  // The options without a word of their own, and what each sets.
  bool Flag(std::string_view name) {
    WorkerSettings& worker = verb_.worker;
    const struct {
      std::string_view name;
      bool* field;
      bool value;
    } flags[] = {
        {"--auto-update", &worker.auto_update, true},
        {"--ephemeral", &worker.ephemeral, true},
        {"--reset-identity", &worker.reset_identity, true},
        {"--pin-cores", &verb_.pin_cores, true},
        {"--leave-first-core", &verb_.leave_first_core, true},
        {"--allow-pinned-builds", &verb_.allow_pinned_builds, true},
        {"--no-benchmark", &verb_.benchmark, false},
        {"--no-internet-updates", &verb_.internet_updates, false},
        {"--no-nested-rounds", &worker.nested_rounds, false},
    };
    for (const auto& flag : flags) {
      if (name == flag.name) {
        *flag.field = flag.value;
        return true;
      }
    }
    return false;
  }

  void Text(std::string_view name, std::string& field) {
    if (const auto word = args_.Value(name, error_)) field = std::string(*word);
  }

  void Jobs(std::string_view name) {
    const auto word = args_.Value(name, error_);
    if (!word) return;
    if (*word == "auto") {
      verb_.jobs = 0;
      return;
    }
    const std::optional<std::int64_t> count = Number(*word);
    if (!count || *count < 1) {
      error_ = "--jobs takes a count of 1 or more, or auto";
      return;
    }
    verb_.jobs = *count;
  }

  Arguments args_;
  WorkerVerbSettings& verb_;
  std::string error_;
};

// The ports of sub-workers count up from the one given; a port of 0 asks
// each for a free port of its own.
std::string ListenRoomError(const WorkerSettings& settings, std::int64_t jobs) {
  if (!settings.listen || settings.listen->port == 0 || jobs <= 1) return {};
  if (static_cast<std::int64_t>(settings.listen->port) + jobs - 1 <= kLastPort) return {};
  return "--listen port " + std::to_string(settings.listen->port) + " leaves no room for " + std::to_string(jobs) +
         " workers (the last port would be past 65535)";
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The job types this agent answers: the agent's own table and the command
// lines other programs send with their files.
ExecutorTable WorkerExecutors() {
  ExecutorTable executors = AgentExecutors();
  executors.emplace("exec", ExecJobExecutor());
  return executors;
}

// Runs a worker on the calling thread, placed on its core when there is one.
int RunPlaced(Worker& worker, const CoreList& cores, std::uint64_t index) {
  const ThreadPlacementPtr placement = AgentPlacement(cores, index);
  if (!placement) return worker.Run();
  if (placement->on_thread_start) placement->on_thread_start();
  const ScopedThreadPlacement scope(placement);
  return worker.Run();
}

// A worker of a server on loopback answers the beacon on loopback alone:
// a cluster kept on one machine is not listed to, or taken from, the LAN.
std::string BeaconHost(const WorkerSettings& settings) {
  return settings.discover ? std::string("0.0.0.0") : BeaconHostFor(settings.server.host);
}

int RunOne(const WorkerSettings& settings, const ExecutorTable& executors, const CoreList& cores,
           std::uint16_t beacon_port, std::ostream& out) {
  Worker worker(settings, executors);
  AgentBeacon beacon;
  static_cast<void>(StartWorkerBeacon(beacon, BeaconHost(settings), beacon_port, {&worker}, out));
  const int code = RunPlaced(worker, cores, 0);
  beacon.Stop();
  return code;
}

int RunSeveral(const std::vector<WorkerSettings>& settings, const ExecutorTable& executors, const CoreList& cores,
               std::uint16_t beacon_port, std::atomic<std::int32_t>& interrupts, std::ostream& out) {
  std::vector<std::unique_ptr<Worker>> workers;
  WorkerList list;
  // One cache for all: a request one sub-worker took is a replay to the
  // others. It lives in the first one's folder, which holds the others'.
  const std::shared_ptr<NonceCache> nonces =
      settings.empty() ? nullptr : WorkerNonces(settings.front().state_dir, settings.front().ephemeral);
  for (WorkerSettings one : settings) {
    one.request_nonces = nonces;
    workers.push_back(std::make_unique<Worker>(std::move(one), executors));
    list.push_back(workers.back().get());
  }
  AgentBeacon beacon;
  static_cast<void>(StartWorkerBeacon(beacon, settings.empty() ? "0.0.0.0" : BeaconHost(settings.front()), beacon_port,
                                      list, out));
  std::vector<int> codes(workers.size(), 0);
  std::vector<std::thread> threads;
  threads.reserve(workers.size());
  for (std::size_t k = 0; k < workers.size(); ++k) {
    threads.emplace_back([&, k] {
      const GuardedOutcome outcome = RunGuarded([&] { codes[k] = RunPlaced(*workers[k], cores, k); });
      if (outcome.failed) {
        PrintLine(out, Stamped("[Worker] sub-worker " + std::to_string(k + 1) + " failed: " + outcome.message));
        codes[k] = static_cast<int>(app::CliExit::INTERNAL_ERROR);
      }
      std::int32_t none = 0;
      // Only the first failure while nothing else asked to stop speaks;
      // 1 lets the others finish the job in hand.
      if (codes[k] != 0 && interrupts.compare_exchange_strong(none, 1)) {
        PrintLine(out, Stamped("[Worker] sub-worker " + std::to_string(k + 1) + " stopped with code " +
                               std::to_string(codes[k]) + "; the others drain"));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  beacon.Stop();
  return CombinedExitCode(codes);
}

}  // namespace

WorkerOptionsRead ReadWorkerOptions(const app::CliWords& words, const std::filesystem::path& state_dir) {
  WorkerOptionsRead read;
  WorkerVerbSettings verb;
  verb.worker.state_dir = state_dir;
  verb.update_feed = std::string(update::kDefaultFeedTemplate);
  const std::string_view server = words.size() > 1 ? words[1] : std::string_view();
  if (server == "discover") {
    verb.worker.discover = true;
  } else if (const std::optional<net::Endpoint> endpoint = net::ParseEndpoint(server, "")) {
    verb.worker.server = *endpoint;
  } else {
    read.refusal = "error: CLI_BAD_ENDPOINT: --server takes HOST:PORT or discover, not " + std::string(server);
    return read;
  }
  std::string error = OptionReader(words, verb).Read();
  if (error.empty() && verb.jobs > 0) error = ListenRoomError(verb.worker, verb.jobs);
  if (!error.empty()) {
    read.refusal = "error: CLI_USAGE: " + error;
    return read;
  }
  read.settings = std::move(verb);
  return read;
}

Capacity CapacityFor(std::int64_t threads_setting, std::size_t pinned_cores, const MachineCapacityFacts& facts) {
  Capacity capacity;
  if (threads_setting > 0) {
    capacity.threads = threads_setting;
  } else if (pinned_cores > 0) {
    capacity.threads = static_cast<std::int64_t>(pinned_cores);
  } else {
    capacity.threads = static_cast<std::int64_t>(facts.logical_threads);
  }
  capacity.jobs = capacity.threads;
  if (facts.memory_mb > 0) {
    const auto by_memory = static_cast<std::int64_t>(
        std::min<std::uint64_t>(facts.memory_mb / kMegabytesPerJob, std::numeric_limits<std::int64_t>::max()));
    capacity.jobs = std::min(by_memory, capacity.threads);
  }
  capacity.jobs = std::max<std::int64_t>(capacity.jobs, 1);
  capacity.gigabytes = facts.memory_mb / 1024;
  return capacity;
}

std::string CapacityLine(const Capacity& capacity) {
  return "[Worker] capacity " + std::to_string(capacity.jobs) + " job(s) at once (" +
         std::to_string(capacity.threads) + " threads, " + std::to_string(capacity.gigabytes) +
         " GB); --jobs N to override";
}

std::vector<WorkerSettings> SubWorkerSettings(const WorkerSettings& settings, std::int64_t count,
                                              std::uint32_t logical_threads) {
  const std::int64_t threads = settings.threads > 0 ? settings.threads : static_cast<std::int64_t>(logical_threads);
  const std::int64_t share = std::max<std::int64_t>(threads / std::max<std::int64_t>(count, 1), 1);
  const std::string name = settings.name.empty() ? std::string("worker") : settings.name;
  std::vector<WorkerSettings> subs;
  for (std::int64_t i = 1; i <= count; ++i) {
    WorkerSettings sub = settings;
    if (i > 1) sub.state_dir = settings.state_dir / std::to_string(i);
    sub.name = name + "-" + std::to_string(i);
    sub.auto_update = i == 1 && settings.auto_update;
    sub.threads = share;
    // The reader refused ports that would run past 65535.
    if (sub.listen && sub.listen->port != 0) sub.listen->port = static_cast<std::uint16_t>(sub.listen->port + (i - 1));
    subs.push_back(std::move(sub));
  }
  return subs;
}

int CombinedExitCode(const std::vector<int>& codes) {
  if (std::find(codes.begin(), codes.end(), kWorkerUpdateReady) != codes.end()) return kWorkerUpdateReady;
  for (const int code : codes) {
    if (code != 0) return code;
  }
  return 0;
}

int RunWorker(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  WorkerOptionsRead read = ReadWorkerOptions(words, DefaultStateFolder(Environment));
  if (!read.settings) {
    err << read.refusal << '\n';
    return static_cast<int>(app::CliExit::USAGE);
  }
  WorkerVerbSettings& verb = *read.settings;
  WorkerSettings& settings = verb.worker;
  // A host or orchestrator that starts this agent hands its cluster token
  // over in the environment, never on the command line; a user gives it
  // as to a client, in the environment or in "cluster.token".
  const std::filesystem::path settings_folder = app::DefaultSettingsFolder();
  settings.cluster_token = LoadClientToken(settings_folder).token;
  settings.token_source = TokenSource(settings_folder);
  // The worker reads "cluster.token" as a client does, so it warns as one
  // does when others can read that file.
  if (const std::string warning = ReadableTokenWarning(settings_folder); !warning.empty()) err << warning << '\n';
  // A build without a release key could verify nothing a feed offers, so
  // it asks none.
  if (verb.internet_updates && update::HttpsAvailable() && !update::ReleasePublicKey().empty()) {
    settings.internet_updater =
        update::MakeInternetUpdater(verb.update_feed, std::string(update::ReleasePublicKey()));
  }
  std::optional<app::LogFile> log_file;
  if (!settings.ephemeral) {
    // Made here, before the log opens in it: the state folder holds the
    // token, lease tokens and jobs' files, and is its user's alone.
    static_cast<void>(platform::MakeOwnFolders(settings.state_dir / "logs"));  // a failure shows at the lock
    log_file.emplace(settings.state_dir / "logs" / "worker.log", false);
  }
  settings.log_sink = [&out](const std::string& line) {
    PrintLine(out, line);
    app::LogInfo(line);
  };
  const platform::CountedInterrupts handlers;
  std::atomic<std::int32_t>& interrupts = platform::InterruptCounter();
  settings.interrupts = &interrupts;
  std::optional<ParentWatch> watch;
  if (verb.parent_pid > 0) {
    watch.emplace(verb.parent_pid, interrupts);
    PrintLine(out, Stamped("[Worker] ends with process " + std::to_string(verb.parent_pid)));
  }
  const ExecutorTable executors = WorkerExecutors();
  CoreList cores;
  if (verb.pin_cores) {
    cores = AgentCores(verb.leave_first_core);
    if (cores.empty()) {
      PrintLine(out, Stamped("[Worker] --pin-cores: this system gives no cores to pin to; not pinned"));
    }
  }
  std::int64_t jobs = verb.jobs;
  if (jobs == 0) {
    const Capacity capacity =
        CapacityFor(settings.threads, cores.size(), {net::LogicalThreads(), net::MemoryMegabytes()});
    jobs = capacity.jobs;
    PrintLine(out, Stamped(CapacityLine(capacity)));
    if (const std::string error = ListenRoomError(settings, jobs); !error.empty()) {
      err << "error: CLI_USAGE: " << error << '\n';
      return static_cast<int>(app::CliExit::USAGE);
    }
  }
  if (verb.benchmark) settings.benchmark = AgentBenchmarkRunner();
  settings.pinned_builds = verb.allow_pinned_builds;
  int code = 0;
  if (jobs == 1) {
    code = RunOne(settings, executors, cores, verb.beacon_port, out);
  } else {
    code = RunSeveral(SubWorkerSettings(settings, jobs, net::LogicalThreads()), executors, cores, verb.beacon_port,
                      interrupts, out);
  }
  watch.reset();
  log_file.reset();
  return code;
}

}  // namespace router::cluster
