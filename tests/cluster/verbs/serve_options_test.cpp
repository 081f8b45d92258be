// Reading the --serve verb's endpoint and options, and the refusals that
// end it before anything is written to disk.

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "../../net/scratch_folder.h"
#include "cluster/verbs/serve_options.h"
#include "cluster/verbs/serve_verb.h"

namespace router::cluster {
namespace {

// Puts a valid endpoint in front, so a test reaches the options behind it. The words are views,
// and the caller's strings must outlive their use.
app::CliWords Serve(std::vector<std::string_view> more) {
  app::CliWords words = {"--serve", "127.0.0.1:0"};
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

TEST(ServeOptions, TheEndpointIsReadFirstAndABarePortListensEverywhere) {
  const ServeOptionsRead bare = ReadServeOptions({"--serve", "8888"});
  ASSERT_TRUE(bare.settings) << bare.refusal;
  EXPECT_EQ(bare.settings->endpoint, (net::Endpoint{"0.0.0.0", 8888}));
  EXPECT_EQ(bare.settings->state_dir, "router-server");
  EXPECT_EQ(bare.settings->discovery_port, 8890);
  const ServeOptionsRead chosen = ReadServeOptions({"--serve", "127.0.0.1:0"});
  ASSERT_TRUE(chosen.settings) << chosen.refusal;
  // Port 0 is accepted as an endpoint, which asks the system to choose a free port when listening.
  EXPECT_EQ(chosen.settings->endpoint, (net::Endpoint{"127.0.0.1", 0}));
  // A bad endpoint is reported before any option is looked at.
  for (const std::string_view word : {":8888", "host:", "70000", "12a"}) {
    // The four words lack a host, lack a port, exceed 65535, and carry a letter after the digits.
    // The unknown --pairs behind them would give CLI_USAGE if options were read first.
    const ServeOptionsRead read = ReadServeOptions({"--serve", word, "--pairs"});
    EXPECT_FALSE(read.settings);
    EXPECT_EQ(read.refusal, "error: CLI_BAD_ENDPOINT: --serve takes [HOST:]PORT, not " + std::string(word));
  }
}

TEST(ServeOptions, TheFirstProblemEndsTheReading) {
  // Words are judged from left to right. An unknown --pairs hides the missing value after it, and
  // a bad number hides the --pairs after it. The limits are tried one step outside: 49 below the
  // minimum of 50, 65536 above the highest port.
  const struct {
    std::vector<std::string_view> more;
    std::string problem;
  } cases[] = {
      {{"--lease-ms"}, "--lease-ms needs a value"},
      {{"--pairs", "--lease-ms"}, "unknown --serve option --pairs"},
      {{"--lease-ms", "abc", "--pairs"}, "--lease-ms needs a whole number, not abc"},
      {{"--lease-ms", "49"}, "--lease-ms takes at least 50 ms, not 49"},
      {{"--heartbeat-ms", "0"}, "--heartbeat-ms takes at least 50 ms, not 0"},
      {{"--offline-after-ms", "10"}, "--offline-after-ms takes at least 50 ms, not 10"},
      {{"--discovery-port", "65536"}, "--discovery-port takes a UDP port, 0 for none"},
      {{"--advertise", "host"}, "--advertise takes HOST:PORT"},
      {{"--advertise", ":9000"}, "--advertise takes HOST:PORT"},
      {{"--minimum-client-version", "1.2"}, "--minimum-client-version must be x.y.z"},
      {{"--minimum-client-version"}, "--minimum-client-version needs a value"},
      {{"--server-dir"}, "--server-dir needs a value"},
      {{"--backup-factor"}, "--backup-factor needs a value"},
  };
  for (const auto& c : cases) {
    const ServeOptionsRead read = ReadServeOptions(Serve(c.more));
    // A refusal and settings exclude each other, so a caller can test settings alone.
    EXPECT_FALSE(read.settings) << c.problem;
    // The refusal carries no line end here; RunServe's output, checked in the last test, has one.
    EXPECT_EQ(read.refusal, "error: CLI_USAGE: " + c.problem);
  }
}

TEST(ServeOptions, ValuesReachTheServersSettings) {
  // One command line with many options at once, so a flag without a value, such as --pair, that
  // swallowed the next word would upset what follows. The first --lease-ms is exactly 50, the
  // lowest accepted value.
  const ServeOptionsRead read = ReadServeOptions(Serve({
      "--server-dir", "state",     "--lease-ms", "50",          "--heartbeat-ms", "200",   "--offline-after-ms",
      "1000",         "--max-attempts", "0",     "--stall-min", "3",              "--backup-factor", "2.5x",
      "--no-backups", "--pair",    "--paired-only", "--cluster", "lab",            "--advertise", "10.0.0.1:9000",
      "--discovery-port", "0",     "--pairing-file", "",        "--client-package", "a", "--client-package",
      "linux-x64=b", "--client-version", "1.2.3", "--minimum-client-version", "0.1.0", "--lease-ms", "60",
  }));
  ASSERT_TRUE(read.settings) << read.refusal;
  const ServeSettings& verb = *read.settings;
  const ServerSettings& server = verb.server;
  EXPECT_EQ(verb.state_dir, "state");
  EXPECT_EQ(server.lease_ms, 60);  // a repeated option overrides
  EXPECT_EQ(server.heartbeat_interval_ms, 200);
  EXPECT_EQ(server.offline_after_ms, 1000);
  // The 0 given above is raised to 1, not refused.
  EXPECT_EQ(server.max_attempts, 1);
  // Minutes become milliseconds: 3 * 60 * 1000.
  EXPECT_EQ(server.stall_ms, 180000);
  // Reading stops at the first character that does not belong to the number, so 2.5x counts as
  // 2.5.
  EXPECT_DOUBLE_EQ(server.backup_factor, 2.5);
  EXPECT_FALSE(server.backups);
  EXPECT_TRUE(server.pairing_mode);
  EXPECT_TRUE(server.paired_only);
  EXPECT_EQ(server.cluster, "lab");
  EXPECT_EQ(server.advertise, "10.0.0.1:9000");
  EXPECT_EQ(server.minimum_client_version, "0.1.0");
  EXPECT_EQ(verb.discovery_port, 0);
  // An empty word is still a value, unlike a missing one, which ends the reading.
  EXPECT_TRUE(verb.pairing_file.empty());
  // This option collects where --lease-ms overrides. The order and the PLATFORM= part are kept as
  // typed.
  EXPECT_EQ(verb.client_packages, (std::vector<std::string>{"a", "linux-x64=b"}));
  EXPECT_EQ(verb.client_version, "1.2.3");
}

TEST(ServeOptions, OddNumbersAreTamedNotRefused) {
  // A factor that is no number, negative or nan becomes 0. The other expected values are defaults
  // where the option is absent: 1.5 for the factor and 600000 ms, ten minutes, for the stall. The
  // largest 64-bit count of minutes would overflow when multiplied by 60000, so it stops at the
  // maximum.
  const struct {
    std::vector<std::string_view> more;
    double backup_factor;
    std::int64_t stall_ms;
  } cases[] = {
      {{"--backup-factor", "abc", "--stall-min", "0"}, 0.0, 0},
      {{"--backup-factor", "-1"}, 0.0, 600000},
      {{"--backup-factor", "nan"}, 0.0, 600000},
      {{"--stall-min", "9223372036854775807"}, 1.5, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    const ServeOptionsRead read = ReadServeOptions(Serve(c.more));
    ASSERT_TRUE(read.settings) << read.refusal;
    // The second word is the value under test, and it names the failing case.
    EXPECT_DOUBLE_EQ(read.settings->server.backup_factor, c.backup_factor) << c.more[1];
    EXPECT_EQ(read.settings->server.stall_ms, c.stall_ms) << c.more[1];
  }
}

TEST(ServeOptions, RefusalsLeaveNoTraceOnDisk) {
  net::test::ScratchFolder scratch;
  // Named strings, here and for the package, because the word lists below only hold views of them.
  const std::string state = (scratch.path / "state").string();
  // The package file exists and is readable, so the missing version is the only thing left to
  // refuse.
  net::test::WriteText(scratch.path / "program", "bytes");
  const std::string package = (scratch.path / "program").string();
  const struct {
    std::vector<std::string_view> more;
    std::string err;
  } cases[] = {
      {{"--lease-ms", "1"}, "error: CLI_USAGE: --lease-ms takes at least 50 ms, not 1\n"},
      // A package without a version to go with it.
      {{"--client-package", package},
       "error: CLI_USAGE: --client-package takes [PLATFORM=]FILE, a readable file, with --client-version x.y.z\n"},
  };
  for (const auto& c : cases) {
    // The state folder is named before the faulty option, so the verb already knows where it could
    // write when it meets the problem.
    std::vector<std::string_view> more = {"--server-dir", state};
    more.insert(more.end(), c.more.begin(), c.more.end());
    std::ostringstream out, err;
    EXPECT_EQ(RunServe(Serve(more), out, err), 2);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), "");
    // Checked after each case, since a folder created by the first would otherwise be blamed on
    // the second.
    EXPECT_FALSE(std::filesystem::exists(state));
  }
}

}  // namespace
}  // namespace router::cluster
