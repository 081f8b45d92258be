#include "cli/cli_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/legacy_cli.h"

namespace router::cli {
namespace {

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

// An existing configuration file; its contents do not matter yet.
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
      // --config alone is no option: the one word goes on to the verbs,
      // where a lone word is a board path.
      {{"--config"}, 1, "error: cannot open KiCad board read-only: --config\n"},
      // An existing file and nothing after it: the empty command's usage.
      {{"--config", config}, 2, usage},
      {{"--here"}, 2, usage},
      // --config after --here is an ordinary word, never loaded.
      {{"--here", "--config", "nope.yml", "x"}, 2, usage},
      // --via-agent asks the agent runner first, which declines for now.
      {{"--via-agent", "--rules-grammar", "x", "y"}, 2,
       note + "this program cannot run commands on agents yet\n" + usage},
      // A second --here stays in the list as a word.
      {{"--here", "--here"}, 1, "error: cannot open KiCad board read-only: --here\n"},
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

TEST(CommandLine, UsageFirstLine) {
  const Outcome outcome = RunWords({});
  EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), "usage: quorvel_cli <board.kicad_pcb>");
}

}  // namespace
}  // namespace router::cli
