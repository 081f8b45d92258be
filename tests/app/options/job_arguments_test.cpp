/*
 * Follows the options of a routing command on their way to a worker. JobArguments reduces a parsed
 * command to the words that travel, CheckRouteArguments says whether such words are acceptable,
 * and ParseJobCommand reads them together with the sender's defaults into settings. The last two
 * report a refusal as text, so an empty string means accepted.
 */
#include "app/options/job_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace router::app {
namespace {

using Words = std::vector<std::string>;

// Runs the real parser because JobArguments depends on which word the parser took as the board.
BoardCliOptions Parsed(std::vector<std::string_view> words) {
  return ParseBoardCommand(CliWords(words.begin(), words.end()), {});
}

TEST(JobArguments, KeepsOnlyWhatAWorkerRoutesBy) {
  struct Case {
    std::vector<std::string_view> typed;
    Words expected;
  };
  // An option that is dropped takes its value along: --output goes with o.kicad_pcb and --stage
  // with grid, while --trace-required goes alone and the --seed after it stays. A bare --note at
  // the end is dropped, but --note=x travels as one word.
  const std::vector<Case> cases = {
      {{"--route-combined", "b.kicad_pcb", "--output", "o.kicad_pcb", "--grid-step", "100000", "--trace-required",
        "--seed", "4"},
       {"--grid-step", "100000", "--seed", "4"}},
      {{"--route-combined", "b.kicad_pcb", "--passes", "3", "--note"}, {"--passes", "3"}},
      {{"--route-combined", "b.kicad_pcb"}, {}},
      {{"--route-combined", "b.kicad_pcb", "--note=x", "--stage", "grid"}, {"--note=x"}},
      // The board need not stand second: the word the parser took as the
      // board is left out wherever it stands, and the options before it
      // travel.
      {{"--route-combined", "--seed", "4", "b.kicad_pcb", "--output", "o.kicad_pcb"}, {"--seed", "4"}},
  };
  for (const Case& c : cases) {
    const BoardCliOptions parsed = Parsed(c.typed);
    EXPECT_EQ(JobArguments(parsed), c.expected) << c.typed.size();
  }
}

TEST(JobArguments, ARecordThatWasNotParsedKeepsTheUsageForm) {
  BoardCliOptions options;
  // Only typed is filled in, so no parser has marked the board; the verb and the word after it are
  // left out.
  options.typed = {"--route-combined", "b.kicad_pcb", "--seed", "4"};
  EXPECT_EQ(JobArguments(options), (Words{"--seed", "4"}));
}

TEST(CheckRouteArguments, AcceptsRoutingOptionsAndRefusesTracesAndStrangers) {
  EXPECT_EQ(CheckRouteArguments("b.kicad_pcb", {}), "");
  EXPECT_EQ(CheckRouteArguments("b.pcb", {}), "the input path must end in .kicad_pcb");
  EXPECT_EQ(CheckRouteArguments("b.kicad_pcb", {"--trace", "t.jsonl"}), "--trace: a routing job writes no trace");
  EXPECT_EQ(CheckRouteArguments("b.kicad_pcb", {"--wobble"}), "unrecognized option --wobble");
  EXPECT_EQ(CheckRouteArguments("b.kicad_pcb", {"--grid-step", "100000", "--seed", "4"}), "");
}

TEST(ParseJobCommand, TheSendersDefaultsApplyButNameNoFileOfThisMachine) {
  // The sender's seed stands; its rule scripts, files of its own machine, do not.
  const JobCommand command =
      ParseJobCommand("b.kicad_pcb", {"--passes", "2"}, "seed = 7\nrule_scripts = scripts/evil.lua\n");
  EXPECT_EQ(command.refusal, "");
  EXPECT_EQ(command.options.settings.seed, 7U);
  EXPECT_TRUE(command.options.rule_scripts.empty());
  EXPECT_EQ(RemoteRoutingDefaults(""), "");

  // A file named among the job's own words refuses the whole job, unlike rule_scripts in the
  // defaults above, which is dropped while the refusal stays empty.
  EXPECT_EQ(ParseJobCommand("b.kicad_pcb", {"--session", "s.sqlite"}, "").refusal,
            "the job names a file it does not send: --session");
  EXPECT_EQ(ParseJobCommand("b.kicad_pcb", {"--trace", "t.jsonl"}, "").refusal, "--trace: a job writes no trace");
  EXPECT_EQ(ParseJobCommand("b.kicad_pcb", {"--wobble"}, "").refusal, "unrecognized option --wobble");
}

}  // namespace
}  // namespace router::app
