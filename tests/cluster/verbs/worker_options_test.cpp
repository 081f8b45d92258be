// The worker verb's words, capacity, sub-workers and exit code, read
// without starting anything.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "cluster/verbs/worker_verb.h"

namespace router::cluster {
namespace {

// Puts --server and its address in front, so a case lists just the options it is about, and these
// begin at the third word.
app::CliWords Words(std::vector<std::string_view> options, std::string_view server = "127.0.0.1:8888") {
  app::CliWords words = {"--server", server};
  words.insert(words.end(), options.begin(), options.end());
  return words;
}

// For words that must be accepted. A refusal fails the test with its text, and default settings
// are returned so that the caller's checks can still run.
WorkerVerbSettings Read(const app::CliWords& words) {
  WorkerOptionsRead read = ReadWorkerOptions(words, "/state");
  EXPECT_TRUE(read.settings) << read.refusal;
  return read.settings.value_or(WorkerVerbSettings{});
}

// ReadWorkerOptions returns either settings or a single refusal line without a newline. The
// spelling of "discover" and of option names is case-sensitive. Port 0 is accepted for
// --beacon-port, where it means none, but refused for --discovery-port. In the last row three
// workers would need ports 65534, 65535 and 65536, one past the end.
TEST(WorkerOptions, RefusalsNameTheFirstProblem) {
  const struct {
    app::CliWords words;
    std::string refusal;
  } cases[] = {
      {Words({}, "8888"), "error: CLI_BAD_ENDPOINT: --server takes HOST:PORT or discover, not 8888"},
      {Words({}, "host:65536"), "error: CLI_BAD_ENDPOINT: --server takes HOST:PORT or discover, not host:65536"},
      {Words({}, "Discover"), "error: CLI_BAD_ENDPOINT: --server takes HOST:PORT or discover, not Discover"},
      {Words({"--jobs", "0"}), "error: CLI_USAGE: --jobs takes a count of 1 or more, or auto"},
      {Words({"--jobs", "-2"}), "error: CLI_USAGE: --jobs takes a count of 1 or more, or auto"},
      {Words({"--jobs", "many"}), "error: CLI_USAGE: --jobs takes a count of 1 or more, or auto"},
      {Words({"--jobs"}), "error: CLI_USAGE: --jobs needs a value"},
      {Words({"--threads", "-1"}), "error: CLI_USAGE: --threads needs a whole number, not -1"},
      {Words({"--exit-with-parent", "x"}), "error: CLI_USAGE: --exit-with-parent needs a whole number, not x"},
      {Words({"--log-level", "Warning"}), "error: CLI_USAGE: --log-level is error, warn, info or debug"},
      {Words({"--beacon-port", "65536"}), "error: CLI_USAGE: --beacon-port takes a UDP port, 0 for none"},
      {Words({"--discovery-port", "0"}), "error: CLI_USAGE: --discovery-port takes a UDP port"},
      {Words({"--discovery-port", "70000"}), "error: CLI_USAGE: --discovery-port takes a UDP port"},
      {Words({"--listen", "host:"}), "error: CLI_USAGE: --listen takes [HOST:]PORT"},
      {Words({"--name"}), "error: CLI_USAGE: --name needs a value"},
      {Words({"--pin-cores", "stray"}), "error: CLI_USAGE: unknown --server option stray"},
      {Words({"--Name", "box"}), "error: CLI_USAGE: unknown --server option --Name"},
      // Reading stops at the first problem, whatever follows.
      {Words({"--jobs", "0", "--bogus"}), "error: CLI_USAGE: --jobs takes a count of 1 or more, or auto"},
      // Sub-workers listen on the given port and the ones after it.
      {Words({"--listen", "65534", "--jobs", "3"}),
       "error: CLI_USAGE: --listen port 65534 leaves no room for 3 workers (the last port would be past 65535)"},
  };
  for (const auto& c : cases) {
    const WorkerOptionsRead read = ReadWorkerOptions(c.words, "/state");
    // A refusal must come without settings, so that a caller cannot start a worker from options
    // read halfway.
    EXPECT_FALSE(read.settings) << c.refusal;
    EXPECT_EQ(read.refusal, c.refusal);
  }
}

// Each row checks the fields its words are about, and the first, given no options, also pins the
// defaults.
TEST(WorkerOptions, EachOptionSetsItsField) {
  using Check = std::function<void(const WorkerVerbSettings&)>;
  const struct {
    app::CliWords words;
    Check check;
  } cases[] = {
      {Words({}, "discover"),
       [](const WorkerVerbSettings& s) {
         EXPECT_TRUE(s.worker.discover);
         // With discover no address is known yet, so the server field stays a default endpoint.
         EXPECT_EQ(s.worker.server, net::Endpoint{});
         EXPECT_EQ(s.worker.discovery_port, 8890);
         EXPECT_EQ(s.beacon_port, 8891);
         // 0 stands for auto: a later "--jobs auto" brings an earlier count of 3 back to this
         // value.
         EXPECT_EQ(s.jobs, 0);
         EXPECT_EQ(s.worker.state_dir, "/state");
         EXPECT_TRUE(s.benchmark);
         EXPECT_TRUE(s.internet_updates);
         EXPECT_FALSE(s.allow_pinned_builds);
         // The {platform} mark is still in the text at this point, so reading the options must not
         // replace it.
         EXPECT_TRUE(s.update_feed.ends_with("/downloads/tamsket/latest-{platform}.json"));
         EXPECT_TRUE(s.update_feed.starts_with("https://"));
       }},
      {Words({}), [](const WorkerVerbSettings& s) {
         EXPECT_FALSE(s.worker.discover);
         EXPECT_EQ(s.worker.server, (net::Endpoint{"127.0.0.1", 8888}));
       }},
      {Words({"--name", "a", "--name", "box", "--feature", "gpu", "--feature", "big"}),
       [](const WorkerVerbSettings& s) {
         EXPECT_EQ(s.worker.name, "box");
         // Repeated options differ: the last --name replaces the one before, while each --feature
         // is added to the list in the order given.
         EXPECT_EQ(s.worker.features, (std::vector<std::string>{"gpu", "big"}));
       }},
      {Words({"--threads", "6", "--jobs", "2", "--max-jobs", "9", "--cluster", "lab", "--state-dir", "/other"}),
       [](const WorkerVerbSettings& s) {
         EXPECT_EQ(s.worker.threads, 6);
         EXPECT_EQ(s.jobs, 2);
         EXPECT_EQ(s.worker.max_jobs, 9);
         EXPECT_EQ(s.worker.cluster, "lab");
         // The folder passed to ReadWorkerOptions is a default, and --state-dir replaces it.
         EXPECT_EQ(s.worker.state_dir, "/other");
       }},
      {Words({"--jobs", "3", "--jobs", "auto"}), [](const WorkerVerbSettings& s) { EXPECT_EQ(s.jobs, 0); }},
      {Words({"--log-level", "warning"}),
       [](const WorkerVerbSettings& s) { EXPECT_EQ(s.worker.log_level, LogLevel::Warning); }},
      {Words({"--log-level", "debug"}),
       [](const WorkerVerbSettings& s) { EXPECT_EQ(s.worker.log_level, LogLevel::Debug); }},
      {Words({"--beacon-port", "0", "--discovery-port", "9000"}),
       [](const WorkerVerbSettings& s) {
         EXPECT_EQ(s.beacon_port, 0);
         EXPECT_EQ(s.worker.discovery_port, 9000);
       }},
      {Words({"--update-interval-min", "0", "--exit-when-idle", "0"}),
       [](const WorkerVerbSettings& s) {
         // The interval is given in minutes and is at least one, so 0 becomes 60000 ms. An idle
         // limit of 0 is kept as 0.
         EXPECT_EQ(s.worker.update_interval_ms, 60000);
         EXPECT_EQ(s.worker.exit_when_idle_ms, 0);
       }},
      {Words({"--update-interval-min", "9223372036854775807", "--exit-when-idle", "9223372036854775807"}),
       [](const WorkerVerbSettings& s) {
         // Too large to count in milliseconds: as long as can be, not wrapped.
         EXPECT_EQ(s.worker.update_interval_ms, std::numeric_limits<std::int64_t>::max());
         EXPECT_EQ(s.worker.exit_when_idle_ms, std::numeric_limits<std::int64_t>::max());
       }},
      {Words({"--listen", "7000"}),
       [](const WorkerVerbSettings& s) { EXPECT_EQ(s.worker.listen, (net::Endpoint{"0.0.0.0", 7000})); }},
      {Words({"--listen", "127.0.0.1:0", "--jobs", "3"}),
       [](const WorkerVerbSettings& s) { EXPECT_EQ(s.worker.listen, (net::Endpoint{"127.0.0.1", 0})); }},
      {Words({"--listen", "65533", "--jobs", "3"}),
       [](const WorkerVerbSettings& s) { EXPECT_EQ(s.worker.listen, (net::Endpoint{"0.0.0.0", 65533})); }},
      {Words({"--exit-with-parent", "-0"}), [](const WorkerVerbSettings& s) { EXPECT_EQ(s.parent_pid, 0); }},
      {Words({"--exit-with-parent", "4242", "--update-feed", "https://mirror/{platform}.json"}),
       [](const WorkerVerbSettings& s) {
         EXPECT_EQ(s.parent_pid, 4242);
         EXPECT_EQ(s.update_feed, "https://mirror/{platform}.json");
       }},
      {Words({"--no-benchmark", "--no-internet-updates", "--no-nested-rounds", "--auto-update", "--ephemeral",
              "--reset-identity", "--pin-cores", "--leave-first-core", "--allow-pinned-builds"}),
       [](const WorkerVerbSettings& s) {
         // Options that begin with --no- clear a field that is otherwise on, and the others here
         // set one.
         EXPECT_FALSE(s.benchmark);
         EXPECT_FALSE(s.internet_updates);
         EXPECT_FALSE(s.worker.nested_rounds);
         EXPECT_TRUE(s.worker.auto_update);
         EXPECT_TRUE(s.worker.ephemeral);
         EXPECT_TRUE(s.worker.reset_identity);
         EXPECT_TRUE(s.pin_cores);
         EXPECT_TRUE(s.leave_first_core);
         EXPECT_TRUE(s.allow_pinned_builds);
       }},
  };
  for (const auto& c : cases) {
    // The third word is the first option, which tells the rows apart in a failure. Rows without
    // options have just two words, hence the size check before the index.
    SCOPED_TRACE(testing::Message() << c.words.size() << " words, the third "
                                    << (c.words.size() > 2 ? c.words[2] : ""));
    c.check(Read(c.words));
  }
}

// Jobs are the smaller of the threads and the memory divided by 512 MB, but at least one. With 8
// threads, 16384 MB would allow 32 jobs and gives 8, 2048 MB gives 4, and 300 MB gives 0, raised
// to 1. A memory of 0 sets no limit, so the threads alone decide. Gigabytes are cut to whole ones,
// which turns 300 MB into 0.
TEST(WorkerCapacity, OneJobPerThreadAndPer512MegabytesAtLeastOne) {
  const struct {
    std::int64_t threads_setting;
    std::size_t cores;
    MachineCapacityFacts facts;
    Capacity capacity;
  } cases[] = {
      {0, 0, {8, 16384}, {8, 8, 16}},
      {0, 0, {8, 2048}, {4, 8, 2}},
      {0, 0, {8, 0}, {8, 8, 0}},
      {0, 0, {8, 300}, {1, 8, 0}},
      {3, 0, {8, 16384}, {3, 3, 16}},   // --threads wins over the machine
      {0, 2, {8, 16384}, {2, 2, 16}},   // then the cores to pin to
      {5, 2, {8, 16384}, {5, 5, 16}},
  };
  for (const auto& c : cases) {
    const Capacity capacity = CapacityFor(c.threads_setting, c.cores, c.facts);
    EXPECT_EQ(capacity.jobs, c.capacity.jobs) << c.facts.memory_mb;
    EXPECT_EQ(capacity.threads, c.capacity.threads) << c.facts.memory_mb;
    EXPECT_EQ(capacity.gigabytes, c.capacity.gigabytes) << c.facts.memory_mb;
  }
  EXPECT_EQ(CapacityLine({8, 8, 16}), "[Worker] capacity 8 job(s) at once (8 threads, 16 GB); --jobs N to override");
}

// The first sub-worker keeps the given folder, port and updater. Each later one gets a folder
// named by its number and the next port, and does not update.
TEST(WorkerSubWorkers, NumberedNamesFoldersPortsAndOneUpdater) {
  WorkerSettings settings;
  settings.state_dir = "/s";
  settings.auto_update = true;
  settings.listen = net::Endpoint{"0.0.0.0", 7000};
  // No thread count is set here, so the 8 passed in is shared out: 8 / 2 gives 4 each.
  const std::vector<WorkerSettings> two = SubWorkerSettings(settings, 2, 8);
  // ASSERT ends the test here if the list is too short, before the lines below index past its end.
  ASSERT_EQ(two.size(), 2U);
  // Without a name of its own the group is called "worker", and numbering starts at 1.
  EXPECT_EQ(two[0].name, "worker-1");
  EXPECT_EQ(two[1].name, "worker-2");
  EXPECT_EQ(two[0].state_dir, "/s");
  EXPECT_EQ(two[1].state_dir, std::filesystem::path("/s") / "2");
  EXPECT_TRUE(two[0].auto_update);
  EXPECT_FALSE(two[1].auto_update);
  EXPECT_EQ(two[0].threads, 4);
  EXPECT_EQ(two[1].listen, (net::Endpoint{"0.0.0.0", 7001}));

  settings.name = "box";
  // A count in the settings wins over the 8 passed in: 8 / 3 would give 2 threads each, not the 1
  // expected below.
  settings.threads = 2;
  settings.listen = net::Endpoint{"127.0.0.1", 0};
  const std::vector<WorkerSettings> three = SubWorkerSettings(settings, 3, 8);
  ASSERT_EQ(three.size(), 3U);
  for (std::size_t i = 0; i < three.size(); ++i) {
    EXPECT_EQ(three[i].name, "box-" + std::to_string(i + 1));
    EXPECT_EQ(three[i].threads, 1);  // 2 / 3, at least 1
    // Port 0 asks the system for any free port, so it is repeated as it is. Counting up from it
    // would give the fixed ports 1 and 2.
    EXPECT_EQ(three[i].listen, (net::Endpoint{"127.0.0.1", 0}));
  }
  EXPECT_EQ(three[2].state_dir, std::filesystem::path("/s") / "3");
}

// A 75 anywhere in the list wins, even behind an earlier failure: 0, 3, 0, 75 gives 75. Without
// one, the first code that is not 0 is returned, so 5, 3 gives 5, and 0 comes out only if all
// workers ended with 0.
TEST(WorkerExitCode, AnUpdateOutranksTheFirstFailure) {
  const struct {
    std::vector<int> codes;
    int code;
  } cases[] = {
      {{0}, 0}, {{0, 0, 0}, 0}, {{0, 3, 0, 75}, 75}, {{0, 3, 0, 0}, 3}, {{5, 3}, 5}, {{2}, 2}, {{75, 3}, 75},
  };
  for (const auto& c : cases) EXPECT_EQ(CombinedExitCode(c.codes), c.code) << ::testing::PrintToString(c.codes);
}

}  // namespace
}  // namespace router::cluster
