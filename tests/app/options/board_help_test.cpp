#include "app/options/board_help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/dispatch/board_cli.h"
#include "app/options/board_options.h"
#include "app/verbs/legacy_cli.h"

namespace router::app {
namespace {

struct Answer {
  int code = -1;
  std::string out;
  std::string err;
};

Answer Legacy(const CliWords& words) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunLegacyCommand(words, out, err);
  return {code, out.str(), err.str()};
}

Answer Board(const CliWords& words) {
  std::ostringstream out;
  std::ostringstream err;
  const CliExit code = RunBoardCommandBody(ParseBoardCommand(words, ""), out, err);
  return {static_cast<int>(code), out.str(), err.str()};
}

// Both ways of asking give the verb's list on standard output, exit 0: its
// usage, its own options and the routing settings with value, default and
// meaning.
TEST(BoardVerbHelp, BothFormsListTheVerbsOptionsWithValuesAndDefaults) {
  const Answer before = Legacy({"--help", "--route-board"});
  const Answer after = Board({"--route-board", "--help"});
  const Answer with_board = Board({"--route-board", "b.kicad_pcb", "--help"});
  for (const Answer& answer : {before, after, with_board}) {
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.err, "");
    EXPECT_TRUE(answer.out.starts_with("usage: quorvel_cli --route-board <board.kicad_pcb> --output")) << answer.out;
    for (const std::string_view line :
         {"  --output <path>  [default: none]\n", "  --style <styles>|off  [default: clothoid,fillet]\n",
          "  --grid-step <nm>|auto  [default: 500000]\n",
          "  --max-expansions 1..2147483647  [default: 250000]\n",
          "  --pattern-routing | --no-pattern-routing  [default: off]\n",
          "  --rip-up-workers 0..64  [default: 0]\n"
          "      rip-up transactions searched at once; 0 is automatic: one per helper thread of the machine, at most "
          "eight (config.yml: rip_up_workers)\n",
          // A default the flag itself refuses says so.
          "  --rip-up-deepening 1..8  [default: 0]\n"
          "      the queue is deepened this many times when nothing gains; config.yml's 0 is never deepened, the flag "
          "takes 1 or more (config.yml: rip_up_deepening)\n"}) {
      EXPECT_NE(answer.out.find(line), std::string::npos) << line;
    }
  }
  EXPECT_EQ(before.out, after.out);
}

// Each verb lists what it reads: the checking verb no stage of a route, the
// combined route no placement switch; a word that is no board verb gets no
// list.
TEST(BoardVerbHelp, EachVerbListsWhatItReads) {
  const std::string check = *BoardVerbHelp("--check-board", ProductSettings{});
  EXPECT_NE(check.find("  --grid-step "), std::string::npos);
  EXPECT_EQ(check.find("--rip-up-workers"), std::string::npos);
  EXPECT_EQ(check.find("--output"), std::string::npos);
  const std::string combined = *BoardVerbHelp("--route-combined", ProductSettings{});
  EXPECT_EQ(combined.find("--relax"), std::string::npos);
  EXPECT_NE(combined.find("--shove-moves-vias | --shove-fixed-vias"), std::string::npos);
  EXPECT_FALSE(BoardVerbHelp("--route-dsn", ProductSettings{}).has_value());
  EXPECT_FALSE(BoardVerbHelp("b.kicad_pcb", ProductSettings{}).has_value());
  EXPECT_EQ(Legacy({"--help", "b.kicad_pcb"}).code, 2);
}

}  // namespace
}  // namespace router::app
