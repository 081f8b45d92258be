/*
 * Checks who answers a command line and what the old usage text looks like. DispatchProductCommand
 * offers the words to a table of entry points, and an empty optional means that none of them
 * claimed the words.
 */
#include "app/trace_cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/legacy_cli.h"

namespace router::app {
namespace {

TEST(Dispatch, EmptyWordListIsClaimedByNoFamily) {
  std::ostringstream out, err;
  const CliEntryPoints entries = ProductEntryPoints();
  EXPECT_FALSE(DispatchProductCommand({}, out, err, entries).has_value());
  EXPECT_TRUE(out.str().empty());
  EXPECT_TRUE(err.str().empty());
}

TEST(Dispatch, TableWithEmptyCallablesClaimsNothing) {
  std::ostringstream out, err;
  // No entry is set in a default table, so even a complete routing command has to come back
  // unclaimed.
  const CliEntryPoints entries;
  const CliWords words = {"--route-board", "board.kicad_pcb", "--output", "out.kicad_pcb"};
  EXPECT_FALSE(DispatchProductCommand(words, out, err, entries).has_value());
  EXPECT_TRUE(err.str().empty());
}

TEST(Dispatch, ClusterFamilyAnswerIsReturnedAsItStands) {
  std::ostringstream out, err;
  CliEntryPoints entries;
  int calls = 0;
  entries.cluster = [&](const CliWords& words, std::ostream&, std::ostream&) -> std::optional<int> {
    ++calls;
    if (!words.empty() && words[0] == "--serve") return 75;
    return std::nullopt;
  };
  // The entry's plain int comes back as a CliExit with its number unchanged, hence the cast back
  // to compare it with 75.
  const std::optional<CliExit> served = DispatchProductCommand({"--serve", "8888"}, out, err, entries);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(static_cast<int>(*served), 75);
  // The cluster entry is asked about these words too and declines, which makes the second call
  // counted below.
  EXPECT_FALSE(DispatchProductCommand({"--route", "GND", "b.kicad_pcb"}, out, err, entries).has_value());
  EXPECT_EQ(calls, 2);
}

TEST(LegacyUsage, HasFiftyOneLinesAndTheFixedFirstLine) {
  const std::string_view usage = LegacyUsageText();
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 51);
  EXPECT_EQ(usage.substr(0, usage.find('\n')), "usage: quorvel_cli <board.kicad_pcb>");
  EXPECT_EQ(usage.back(), '\n');
  // Walks the lines after the first, stepping over each newline with the + 1.
  std::size_t start = usage.find('\n') + 1;
  while (start < usage.size()) {
    const std::string_view line = usage.substr(start, usage.find('\n', start) - start);
    const bool synopsis = line.starts_with("       quorvel_cli ");
    // Exactly 18 spaces: a 19th makes the line fail.
    const bool continuation = line.starts_with(std::string(18, ' ')) && line[18] != ' ';
    EXPECT_TRUE(synopsis || continuation) << line;
    start += line.size() + 1;
  }
}

}  // namespace
}  // namespace router::app
