/*
 * Feeds word lists to ParseDsnCommand through Parse and inspects the DsnCliOptions that come back.
 * An accepted command has ok set and an empty code; a refused one carries a code for programs and
 * a message for people. Words meant for the board parser gather in route_flags in the order typed,
 * and ParseDsnRoutingFlags turns them into settings as a second step. The table pins the refusals
 * and their precedence, and the last test pins the values of accepted commands.
 */
#include "app/options/dsn_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace router::app {
namespace {

// The vector dies with the call, but its elements are views of string literals in every test here,
// so their characters outlive the result.
DsnCliOptions Parse(std::vector<std::string_view> words) {
  return ParseDsnCommand(CliWords(words.begin(), words.end()), "");
}

TEST(DsnCommand, ARouteCollectsItsBoardFlagsUpToTheDesign) {
  const DsnCliOptions route = Parse({"--route-dsn", "--grid-step", "100000", "board.dsn", "--output", "r.ses"});
  ASSERT_TRUE(route.ok) << route.message;
  // The verb, the design and --output with its value are taken out; --grid-step and its value stay
  // as two separate words.
  EXPECT_EQ(route.route_flags, (std::vector<std::string>{"--grid-step", "100000"}));
  EXPECT_EQ(route.input, "board.dsn");
  EXPECT_EQ(route.output, "r.ses");
  // The kept words are still text at this point; only this call reads "100000" as a grid step in
  // nanometres.
  EXPECT_EQ(GridStepNm(ParseDsnRoutingFlags(route).settings), 100000);

  // Once the design is known a later ".dsn" word is a value like any other,
  // and the board parser refuses it in its own words.
  const DsnCliOptions stray = Parse({"--route-dsn", "board.dsn", "--output", "r.ses", "--seed", "5", "extra.dsn"});
  // The refusal already shows in the result of Parse, without a call to ParseDsnRoutingFlags, and
  // the refused word is still kept in route_flags.
  EXPECT_EQ(stray.code, "CLI_UNEXPECTED_ARGUMENT");
  EXPECT_EQ(stray.message, "unexpected argument extra.dsn");
  EXPECT_EQ(stray.route_flags, (std::vector<std::string>{"--seed", "5", "extra.dsn"}));
}

// Some commands break two rules, and the rows pin which one is reported. With --wobble and no
// --output, --route-dsn complains of the missing output; once r.ses is given, the same --wobble is
// refused as CLI_NOT_FOR_DSN. An option that needs a value takes the next word even if it looks
// like a flag: in "--output --report" the path is "--report", which fails on its extension.
TEST(DsnCommand, RefusesOrAcceptsEachCommand) {
  struct Case {
    std::vector<std::string_view> words;
    // Empty means that the command must be accepted.
    std::string code;
    // Empty means that the wording is not compared, not that the message must be empty.
    std::string message;
  };
  // The number rows sit on the edges of the integer types. For --seed, 18446744073709551615 is
  // 2^64 - 1 and passes, while one more is refused; 18446744073709551619 would wrap to 3 if
  // overflow went unnoticed, and 18446744073709551609 has as many digits but fits. For
  // --edge-clearance the last good value is 2^63 - 1. The path rows show that "./b.dsn" and
  // "b.dsn" count as the same file, so a comparison of the raw text would not be enough.
  // Extensions are matched with case: "a.DSN" and "s.SES" are refused.
  const std::vector<Case> cases = {
      {{"--route-board", "b.kicad_pcb"}, "", ""},
      {{}, "", ""},
      {{"--route-dsn", "b.dsn", "--output", "r.ses", "--clearance", "100"},
       "CLI_DSN_STATES_THIS",
       "--clearance is the DSN's to state: change the net class in KiCad and export the DSN again"},
      {{"--route-dsn", "b.dsn", "--output", "r.ses", "--session", "s.ses"},
       "CLI_NOT_FOR_DSN",
       "--session is not a flag the DSN route takes"},
      {{"--route-dsn", "b.dsn", "--output", "r.ses", "--wobble"},
       "CLI_NOT_FOR_DSN",
       "--wobble is not a flag the DSN route takes"},
      {{"--inspect-dsn", "b.dsn", "--wobble"}, "CLI_UNKNOWN_OPTION", "unrecognized option --wobble"},
      {{"--route-dsn", "b.dsn", "--wobble"}, "CLI_MISSING_OUTPUT", "--route-dsn requires --output <result.ses>"},
      {{"--route-dsn", "b.dsn", "--output", "r.txt"}, "CLI_OUTPUT_EXTENSION", "the output path must end in .ses"},
      {{"--route-dsn", "b.dsn", "--output", "r.ses", "--output", "q.ses"},
       "CLI_REPEATED_OPTION",
       "--output was given more than once"},
      {{"--inspect-dsn", "b.dsn", "--output"}, "CLI_MISSING_VALUE", "--output requires a value"},
      {{"--route-dsn", "b.dsn", "--output", "--report"}, "CLI_OUTPUT_EXTENSION", ""},
      {{"--check-session", "b.dsn", "--session", "s.ses", "--output", "o.ses"},
       "CLI_UNEXPECTED_OUTPUT",
       "--check-session writes no session; --output is not accepted"},
      {{"--check-session", "b.dsn"}, "CLI_MISSING_SESSION", "--check-session requires --session <routed.ses>"},
      {{"--check-session", "b.dsn", "--session", "s.SES"}, "CLI_SESSION_EXTENSION", ""},
      {{"--inspect-dsn", "b.dsn", "--output", "o.ses"}, "CLI_UNEXPECTED_OUTPUT", ""},
      {{"--inspect-dsn", "a.dsn", "b.dsn"}, "CLI_UNEXPECTED_ARGUMENT", "unexpected argument b.dsn"},
      {{"--inspect-dsn", "a.DSN"}, "CLI_INPUT_EXTENSION", "the input path must end in .dsn"},
      {{"--inspect-dsn"}, "CLI_MISSING_INPUT", "an explicit .dsn input path is required"},
      {{"--inspect-dsn", "a.dsn", "--seed", "18446744073709551615"}, "", ""},
      {{"--inspect-dsn", "a.dsn", "--seed", "18446744073709551616"},
       "CLI_BAD_NUMBER",
       "--seed requires a non-negative integer, not '18446744073709551616'"},
      {{"--inspect-dsn", "a.dsn", "--seed", "18446744073709551619"}, "CLI_BAD_NUMBER", ""},
      {{"--inspect-dsn", "a.dsn", "--seed", "18446744073709551609"}, "", ""},
      {{"--inspect-dsn", "a.dsn", "--seed", "99999999999999999999"}, "CLI_BAD_NUMBER", ""},
      {{"--inspect-dsn", "a.dsn", "--seed", "-1"}, "CLI_BAD_NUMBER", ""},
      {{"--inspect-dsn", "a.dsn", "--seed", "1e3"}, "CLI_BAD_NUMBER", ""},
      {{"--inspect-dsn", "a.dsn", "--seed", ""}, "CLI_MISSING_VALUE", "--seed requires a non-negative integer"},
      {{"--inspect-dsn", "a.dsn", "--edge-clearance", "9223372036854775808"}, "CLI_BAD_NUMBER", ""},
      {{"--inspect-dsn", "a.dsn", "--edge-clearance", "9223372036854775807"}, "", ""},
      {{"--inspect-dsn", "a.dsn", "--via-drill", "0.2"},
       "CLI_BAD_VIA_DRILL",
       "--via-drill requires a positive integer of nanometres"},
      {{"--inspect-dsn", "a.dsn", "--angle-policy", "Any"}, "CLI_BAD_ANGLE_POLICY", ""},
      {{"--inspect-dsn", "a.dsn", "--net-order", "Ascending-id"}, "CLI_BAD_NET_ORDER", ""},
      {{"--inspect-dsn", "a.dsn", "--poured", ""}, "CLI_BAD_POURED_NET", ""},
      {{"--inspect-dsn", "a.dsn", "--finish-style", ""}, "CLI_MISSING_VALUE", ""},
      {{"--route-dsn", "b.dsn", "--output", "r.ses", "--trace-output", "./b.dsn"},
       "TRACE_WRITE_SAME_PATH",
       "the trace may not be written over the design, the session or the report"},
      {{"--route-dsn", "b.dsn", "--output", "r.ses", "--report", "r.txt", "--trace-output", "r.txt"},
       "TRACE_WRITE_SAME_PATH",
       ""},
      {{"--route-dsn", "b.dsn", "--output", "r.ses", "--report", "./r.ses"}, "CLI_OUTPUT_IS_INPUT", ""},
      {{"--inspect-dsn", "b.dsn", "--report", "b.dsn"}, "CLI_OUTPUT_IS_INPUT", ""},
      {{"--route-dsn", "b.dsn", "--output", "r.ses", "--trace-output", "t.jsonl", "--seed", "3"}, "", ""},
  };
  for (const Case& c : cases) {
    std::string command;
    // The brackets keep an empty word visible in a failure, as "[]", and show where each word
    // ends.
    for (const std::string_view word : c.words) command += "[" + std::string(word) + "] ";
    const DsnCliOptions options = Parse(c.words);
    EXPECT_EQ(options.ok, c.code.empty()) << command << options.message;
    EXPECT_EQ(options.code, c.code) << command << options.message;
    if (!c.message.empty()) {
      EXPECT_EQ(options.message, c.message) << command;
    }
  }
}

// The inspection and the check take the search flags as a route would and
// keep only what they read: the drill, the poured nets, the edge clearance
// and the finishing.
TEST(DsnCommand, ValuesLandInTheirFields) {
  // --passes, --grid-step, --angle-policy and --smd-neck-outward-only have no expectation below:
  // they are here to show that an inspection accepts them.
  const DsnCliOptions o =
      Parse({"--inspect-dsn", "a.dsn", "--passes", "0", "--grid-step", "auto", "--angle-policy", "any", "--via-drill",
             "0", "--smd-neck-outward-only", "--no-taut", "--poured", "GND", "--edge-clearance", "5"});
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.via_drill_nm, 0);
  EXPECT_FALSE(o.taut);
  EXPECT_EQ(o.poured_nets, (std::vector<std::string>{"GND"}));
  EXPECT_EQ(o.edge_clearance_nm, 5);
  // "any-angle" is a second accepted spelling beside the "any" above, whereas the table has "Any"
  // refused, so the case of the letters counts.
  EXPECT_TRUE(Parse({"--inspect-dsn", "a.dsn", "--angle-policy", "any-angle"}).ok);
  EXPECT_EQ(Parse({"--inspect-dsn", "a.dsn", "--via-drill", "300000"}).via_drill_nm, 300000);
}

}  // namespace
}  // namespace router::app
