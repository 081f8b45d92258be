#include "cli/cli_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "app/settings/app_config.h"
#include "app/verbs/legacy_cli.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/update/release_feed.h"
#include "kicad/kicad_reader.h"

namespace router::cli {
namespace {

// The first run of a program writes its config.yml and says so; the tests
// compare the error stream of later runs, so the file is made before any.
class DefaultConfigFile : public ::testing::Environment {
 public:
  void SetUp() override { (void)app::LoadAppConfig(app::DefaultConfigPath(), true); }
};
[[maybe_unused]] ::testing::Environment* const kDefaultConfigFile =
    ::testing::AddGlobalTestEnvironment(new DefaultConfigFile);

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome RunWords(app::CliWords words) {
  std::ostringstream out, err;
  const int code = RunCommandLine(std::move(words), out, err);
  return {code, out.str(), err.str()};
}

// An existing configuration file that lacks every section.
std::string ExistingConfig() {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "quorvel_cli_entry_test.yml";
  std::ofstream(path) << "version: 1\n";
  return path.string();
}

TEST(CommandLine, ProgramOptionsAndFallbacks) {
  const std::string usage(app::LegacyUsageText());
  const std::string config = ExistingConfig();
  const std::string note = "note: run here, not on an agent: ";
  struct Case {
    app::CliWords words;
    int code;
    std::string err;
  };
  const Case cases[] = {
      // Nothing at all ends in the usage text.
      {{}, 2, usage},
      // A missing --config file stops everything with one line.
      {{"--config", "nope.yml", "--route-board", "x"}, 2, "error: CONFIG_NOT_FOUND: nope.yml\n"},
      // --config stands anywhere, after --here and at the end included.
      {{"--here", "--config", "nope.yml", "x"}, 2, "error: CONFIG_NOT_FOUND: nope.yml\n"},
      {{"x", "--config", "nope.yml"}, 2, "error: CONFIG_NOT_FOUND: nope.yml\n"},
      // Without its file, or twice, it is refused before anything is loaded.
      {{"--config"}, 2, "error: CLI_MISSING_VALUE: --config requires a configuration file\n"},
      {{"x", "--config"}, 2, "error: CLI_MISSING_VALUE: --config requires a configuration file\n"},
      {{"--config", config, "--help", "--config", config}, 2,
       "error: CLI_UNEXPECTED_ARGUMENT: --config is given twice\n"},
      // An existing file and nothing after it: the empty command's usage.
      // The keys filled from the built-in copy are not worth a line.
      {{"--config", config}, 2, usage},
      {{"--here"}, 2, usage},
      // --via-agent asks the agent road first, which keeps here what the
      // agent would refuse.
      {{"--via-agent", "--rules-grammar", "x", "y"}, 2,
       note + "the agent would refuse it: the exec job's command is not allowed on an agent: --rules-grammar\n" +
           "error: CLI_UNEXPECTED_ARGUMENT: unexpected argument x\n" + usage},
      // A second --here stays in the list as a word, and is named.
      {{"--here", "--here"}, 2, "error: CLI_UNKNOWN_OPTION: --here stands first, before the command\n" + usage},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunWords(c.words);
    std::string shown;
    for (std::string_view word : c.words) shown += std::string(word) + ' ';
    EXPECT_EQ(outcome.code, c.code) << shown;
    EXPECT_EQ(outcome.err, c.err) << shown;
    EXPECT_EQ(outcome.out, "") << shown;
  }
}

// A folder of inputs a new user might hand the program.
class CommandLineInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvel_cli_inputs_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "folder.kicad_pcb");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string LineStartingWith(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) return line;
  }
  return "";
}

// The folder worker and the combined route's folder runner are the
// program's: a worker on an empty folder ends at once, and a route that
// hands its transactions to a folder needs the unrouted board.
TEST_F(CommandLineInputs, TheFolderWorkerAndTheFolderRunnerRunThroughTheProgram) {
  const std::string board = std::string(QUORVEL_TEST_DATA) + "/two_nets_unrouted_kicad6.kicad_pcb";
  const Outcome idle = RunWords({"--cluster-worker", Path("jobs"), "--source", board, "--cluster-idle", "0"});
  EXPECT_EQ(idle.code, 0) << idle.err;
  EXPECT_EQ(idle.out, "cluster_jobs_done: 0\n");
  const Outcome sourceless =
      RunWords({"--here", "--route-combined", board, "--rip-up-completion", "--cluster-dir", Path("jobs")});
  EXPECT_EQ(sourceless.code, 2);
  EXPECT_EQ(sourceless.err,
            "error: CLI_MISSING_SOURCE: --cluster-dir and --cluster-server need --source <unrouted.kicad_pcb>\n");
}

TEST_F(CommandLineInputs, EveryWrongInputGetsAClearMessageAndAFailingCode) {
  const std::string usage = "usage: quorvel_cli <board.kicad_pcb>";
  const std::string board = std::string(QUORVEL_TEST_DATA) + "/two_nets_unrouted_kicad6.kicad_pcb";
  const std::string folder = Path("folder.kicad_pcb");
  const std::string missing = Path("missing.kicad_pcb");
  const std::string under_a_file = board + "/inner.kicad_pcb";
  const std::string malformed = Write("malformed.kicad_pcb", "(kicad_pcb (version 20211014)");
  const std::string bare = Write("bare.kicad_pcb", "(kicad_pcb)");
  const std::string huge = Path("huge.kicad_pcb");
  std::filesystem::resize_file(Write("huge.kicad_pcb", ""), kicad::kMaxBoardFileBytes + 1);  // sparse
  struct Case {
    app::CliWords words;
    int code;
    std::string out_first;  // first line of standard output
    std::string err_first;  // first line of standard error
    std::string out_line;   // a line standard output must hold, when not empty
  };
  const Case cases[] = {
      // Asked for, the usage text is the answer.
      {{"--help"}, 0, usage, "", ""},
      {{"-h"}, 0, usage, "", ""},
      // A lone option-like word, a verb without its board, or an option in
      // the board's place is a usage error that names the word.
      {{"--tree-challenge"}, 2, "", "error: CLI_MISSING_INPUT: --tree-challenge requires a board", ""},
      {{"--route"}, 2, "", "error: CLI_MISSING_INPUT: --route requires a net name and a board", ""},
      {{"--bogus"}, 2, "", "error: CLI_UNKNOWN_OPTION: unrecognized option --bogus", ""},
      {{"--bogus", board}, 2, "", "error: CLI_UNKNOWN_OPTION: unrecognized option --bogus", ""},
      {{"-"}, 2, "", "error: CLI_UNKNOWN_OPTION: unrecognized option -", ""},
      {{"--challenge", "--help"}, 2, "", "error: CLI_UNKNOWN_OPTION: --help stands alone", ""},
      {{"--route", "GND", "-h"}, 2, "", "error: CLI_UNKNOWN_OPTION: -h stands alone", ""},
      {{"--rules-check"}, 2, "", "error: CLI_MISSING_INPUT: --rules-check requires a rule script", ""},
      // Files that are no readable board: the path and the system's reason.
      {{folder}, 1, "", "error: cannot open KiCad board read-only: " + folder + ": Is a directory", ""},
      {{missing}, 1, "", "error: cannot open KiCad board read-only: " + missing + ": No such file or directory", ""},
      {{under_a_file}, 1, "", "error: cannot open KiCad board read-only: " + under_a_file + ": Not a directory", ""},
      {{huge}, 1, "", "error: KiCad board too large: " + huge + ": more than 1 GiB (1073741824 bytes)", ""},
      // A parse error names the file.
      {{malformed}, 1, "", "error: " + malformed + ": line 1, column 1: unterminated list", ""},
      // A board whose report holds an "error: " finding does not succeed.
      {{bare}, 4, "file: " + bare, "", "error: KICAD_BOARD_OUTLINE_MISSING: no supported Edge.Cuts graphic found"},
      {{"--tree-challenge", bare}, 4, "file: " + bare, "", "tree_status: blocked"},
      // An unknown net is named, and is a mistake of the command line.
      {{"--route", "NOSUCH", board}, 2, "file: " + board, "",
       "scope: ROUTING_SELECTION_STALE: the board has no net named \"NOSUCH\""},
      // One that is no configuration (a board named by mistake) stops the
      // run, and is neither moved nor written.
      {{"--config", board, board}, 2, "", "error: CONFIG_UNREADABLE: " + board + ": not a YAML map", ""},
  };
  for (const Case& c : cases) {
    // The verbs' own answers, here: the agent's road has tests of its own.
    app::CliWords here = {"--here"};
    here.insert(here.end(), c.words.begin(), c.words.end());
    const Outcome outcome = RunWords(here);
    std::string shown;
    for (std::string_view word : c.words) shown += std::string(word) + ' ';
    EXPECT_EQ(outcome.code, c.code) << shown << '\n' << outcome.err;
    EXPECT_EQ(FirstLine(outcome.out), c.out_first) << shown;
    EXPECT_EQ(FirstLine(outcome.err), c.err_first) << shown;
    if (!c.out_line.empty()) {
      EXPECT_EQ(LineStartingWith(outcome.out, c.out_line), c.out_line) << shown;
    }
  }
}

// The version is one line on standard output, exit 0, before any
// configuration is read or written; with more words it is no command.
TEST(CommandLine, VersionIsOneLine) {
  const Outcome version = RunWords({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, cluster::update::VersionLine("quorvel_cli") + "\n");
  EXPECT_TRUE(version.out.starts_with("quorvel_cli " + std::string(cluster::ClientVersion()) + " (")) << version.out;
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(RunWords({"--version", "b.kicad_pcb"}).code, 2);
}

// A --config file is never moved or written, whatever it holds; a damaged
// one ends the run before anything else happens.
TEST_F(CommandLineInputs, DamagedConfigFileIsRefusedAndLeftAsItIs) {
  const std::string broken = Write("broken.yml", "routing: [unclosed\n");
  const Outcome outcome = RunWords({"--config", broken, "--help"});
  EXPECT_EQ(outcome.code, 2);
  EXPECT_TRUE(outcome.err.starts_with("error: CONFIG_UNREADABLE: " + broken + ": yaml-cpp: error at line ")) << outcome.err;
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
  EXPECT_EQ(outcome.out, "");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++entries;
  EXPECT_EQ(entries, 2U);  // the folder.kicad_pcb folder and the file itself
  std::ifstream in(broken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "routing: [unclosed\n");
}

// A --config file the program cannot read is refused by name like one that
// is no configuration: the user asked for it, so the built-in copy must not
// stand in for it unannounced. Nothing is opened that is no regular file:
// a pipe would hold the program waiting for a writer.
TEST_F(CommandLineInputs, UnreadableConfigFileIsRefused) {
  const std::string board = std::string(QUORVEL_TEST_DATA) + "/two_nets_unrouted_kicad6.kicad_pcb";
  const std::string huge = Write("huge.yml", "");
  std::filesystem::resize_file(huge, app::kMaxConfigFileBytes + 1);  // sparse
  const std::string pipe = Path("pipe.yml");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {Path("folder.kicad_pcb"), "Is a directory"},
      {"/dev/zero", "not a regular file"},
      {pipe, "not a regular file"},
      {huge, "more than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunWords({board, "--config", c.file});
    EXPECT_EQ(outcome.code, 2) << c.file;
    EXPECT_EQ(outcome.err, "error: CONFIG_UNREADABLE: " + c.file + ": " + c.reason + "\n");
    EXPECT_EQ(outcome.out, "") << c.file;
  }
}

// The configuration named is the one the command runs under, wherever
// --config stands in it.
TEST_F(CommandLineInputs, ConfigFileNamedAnywhereIsInstalled) {
  const std::string board = std::string(QUORVEL_TEST_DATA) + "/two_nets_unrouted_kicad6.kicad_pcb";
  const std::string config = Write("mine.yml", "cluster:\n  heartbeat_ms: 700\n");
  const std::vector<app::CliWords> commands = {
      {"--config", config, board},
      {board, "--config", config},
      {"--here", board, "--config", config},
  };
  for (const app::CliWords& words : commands) {
    const Outcome outcome = RunWords(words);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(FirstLine(outcome.out), "file: " + board);
    EXPECT_EQ(app::CurrentAppConfig().path, config);
    EXPECT_EQ(app::CurrentAppConfig().heartbeat_ms, 700);
  }
}

// The combined route is dispatched to its verb, which reads the board
// first: a missing one ends the run before any session is made.
TEST(CommandLine, TheCombinedRouteVerbRuns) {
  const Outcome outcome = RunWords({"--here", "--route-combined", "b.kicad_pcb", "--session", "b.session.sqlite"});
  EXPECT_EQ(outcome.code, 3);
  EXPECT_EQ(outcome.err.rfind("error: KICAD_READ_FAILED: ", 0), 0u) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_FALSE(std::filesystem::exists("b.session.sqlite"));
}

TEST(CommandLine, TheTopologicalRouteVerbRuns) {
  const Outcome outcome = RunWords({"--here", "--route-topological", "b.kicad_pcb", "--output", "c.kicad_pcb"});
  EXPECT_EQ(outcome.code, 3);
  EXPECT_EQ(outcome.err.rfind("error: KICAD_READ_FAILED: ", 0), 0u) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_FALSE(std::filesystem::exists("c.kicad_pcb"));
}

// Both spellings of the optimise verb and the mitigate verb reach their
// verbs, which read the routed board first.
TEST(CommandLine, TheOptimiseAndMitigateVerbsRun) {
  for (const char* verb : {"--optimise-board", "--optimize-board", "--mitigate-board"}) {
    const Outcome outcome =
        RunWords({"--here", verb, "b.kicad_pcb", "--source", "s.kicad_pcb", "--output", "o.kicad_pcb"});
    EXPECT_EQ(outcome.code, 3) << verb;
    EXPECT_EQ(outcome.err.rfind("error: KICAD_READ_FAILED: ", 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.out, "") << verb;
  }
}

// The cluster family's own checks run in the program before any verb.
TEST(CommandLine, ClusterVerbsCheckTheirWordsFirst) {
  const Outcome serve = RunWords({"--serve"});
  EXPECT_EQ(serve.code, 2);
  EXPECT_EQ(serve.err, "error: CLI_USAGE: --serve needs HOST:PORT\n");
  const Outcome log = RunWords({"--cluster-log", "127.0.0.1:7000"});
  EXPECT_EQ(log.code, 2);
  EXPECT_EQ(log.err, "error: CLI_USAGE: --cluster-log HOST:PORT AGENT\n");
}

// Without --config the configuration beside the program (in the build tree)
// or in the settings folder is loaded, and written from the built-in copy
// when it is missing.
TEST(CommandLine, DefaultConfigurationFileExistsAfterARun) {
  const std::filesystem::path path = app::DefaultConfigPath();
  ASSERT_FALSE(path.empty());
  const Outcome outcome = RunWords({"--help"});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  EXPECT_EQ(app::CurrentAppConfig().path, path);
}

// A report that cannot be written is a failure, whatever the verb made of it.
TEST(CommandLine, UnwritableOutputFailsTheCommand) {
  std::ostream out(nullptr);  // every write fails
  std::ostringstream err;
  EXPECT_EQ(RunCommandLine({"--help"}, out, err), 8);
  EXPECT_EQ(err.str(), "error: cannot write the report to standard output\n");
}

// Each trace verb reaches its family from the command line, also behind
// --here, and answers with its first report line.
TEST(CommandLine, TraceVerbsRunOnAFixtureTrace) {
  const std::string trace = std::string(QUORVEL_TEST_DATA) + "/two_nets_and_a_refusal.rtrace.jsonl";
  struct Case {
    app::CliWords words;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--trace-validate", trace}, "trace: two_nets_and_a_refusal.rtrace.jsonl"},
      {{"--here", "--trace-inspect", trace}, "trace: two_nets_and_a_refusal.rtrace.jsonl"},
      {{"--trace-summary", trace}, "{"},
      {{"--trace-compare", trace, trace}, "compare_a: two_nets_and_a_refusal.rtrace.jsonl TRACE_VALID decisions "
                                          "27 event(s)"},
      {{"--trace-replay", trace, "--at", "14"}, "replay_trace: two_nets_and_a_refusal.rtrace.jsonl TRACE_VALID "
                                                "decisions"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunWords(c.words);
    EXPECT_EQ(outcome.code, 0) << c.words[0] << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), c.first_line);
  }
}

// The rule tools answer here, before the verbs, by their exact word count.
TEST(CommandLine, RuleTools) {
  const std::string trace = std::string(QUORVEL_TEST_DATA) + "/two_nets_and_a_refusal.rtrace.jsonl";
  // The folder named is a file, so the write fails wherever the tree is.
  const std::string under_a_file = trace + "/grammar.md";
  struct Case {
    app::CliWords words;
    int code;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--rules-grammar"}, 0, "Rule file syntax (EBNF)"},
      {{"--here", "--rules-from-trace", trace}, 0, "trace_rules_outcome: TRACE_VALID"},
      {{"--rules-check", "no_such.rules.lua"}, 3, "rules_check: no_such.rules.lua does not load"},
      {{"--write-rule-grammar", under_a_file}, 8, ""},
      // One word too many: no rule tool, so the verbs' usage.
      {{"--rules-grammar", "x"}, 2, ""},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunWords(c.words);
    EXPECT_EQ(outcome.code, c.code) << c.words[0] << outcome.err;
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), c.first_line) << c.words[0];
  }
}

TEST(CommandLine, UsageFirstLine) {
  const Outcome outcome = RunWords({});
  EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), "usage: quorvel_cli <board.kicad_pcb>");
}

// Every verb the usage text lists as not built is claimed by its family and
// refused by name, so the list and the families cannot drift apart.
TEST(LegacyUsage, KeepsItsLayout) {
  const std::string_view usage = app::LegacyUsageText();
  EXPECT_EQ(usage.substr(0, usage.find('\n')), "usage: quorvel_cli <board.kicad_pcb>");
  EXPECT_EQ(usage.back(), '\n');
  std::size_t start = usage.find('\n') + 1;
  while (start < usage.size()) {
    const std::string_view line = usage.substr(start, usage.find('\n', start) - start);
    start += line.size() + 1;
    const bool synopsis = line.starts_with("       quorvel_cli ");
    const bool continuation = line.starts_with(std::string(18, ' ')) && line[18] != ' ';
    EXPECT_TRUE(synopsis || continuation) << line;
    EXPECT_EQ(line.find("not built yet"), std::string_view::npos) << line;
  }
}

}  // namespace
}  // namespace router::cli
