#include "app/options/dsn_help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch/verb_dispatch.h"
#include "app/options/dsn_command.h"

namespace router::app {
namespace {

struct Answer {
  int code = -1;
  std::string out;
  std::string err;
};

Answer Dispatch(std::vector<std::string_view> words) {
  std::ostringstream out;
  std::ostringstream err;
  CliEntryPoints entries = ProductEntryPoints();
  entries.routing_defaults = "";
  const std::optional<CliExit> code = DispatchProductCommand(CliWords(words.begin(), words.end()), out, err, entries);
  return {code ? static_cast<int>(*code) : -1, out.str(), err.str()};
}

bool Lists(const std::string& text, std::string_view option) {
  return text.find("\n  " + std::string(option) + " ") != std::string::npos ||
         text.find("\n  " + std::string(option) + "  [default") != std::string::npos;
}

// Whether the text names the flag as a word of its own.
bool Names(const std::string& text, std::string_view flag) {
  for (std::size_t at = text.find(flag); at != std::string::npos; at = text.find(flag, at + 1)) {
    const char next = at + flag.size() < text.size() ? text[at + flag.size()] : ' ';
    if (next != '-' && (next < 'a' || next > 'z')) return true;
  }
  return false;
}

// Each Specctra verb answers both ways of asking with its usage and its own
// options on standard output, exit 0; the route lists the routing flags it
// takes, with their defaults, and none it refuses.
TEST(DsnVerbHelp, EachVerbListsItsOptionsBothWaysOfAsking) {
  struct Case {
    std::string_view verb;
    std::vector<std::string_view> own;
    std::vector<std::string_view> absent;
  };
  const std::vector<Case> cases = {
      {"--inspect-dsn", {"--report"}, {"--output", "--session", "--grid-step"}},
      {"--route-dsn",
       {"--output", "--via-drill", "--report", "--allow-incomplete", "--create-output-directory", "--finish-style",
        "--no-taut", "--no-features", "--grid-step", "--rip-up-completion", "--poured", "--seed", "--trace-output"},
       {"--session", "--trace-width", "--clearance", "--via-diameter", "--style", "--rules", "--fab"}},
      {"--check-session", {"--session", "--via-drill", "--poured", "--edge-clearance", "--report"},
       {"--output", "--grid-step", "--rip-up-completion"}},
  };
  for (const Case& c : cases) {
    const Answer before = Dispatch({"--help", c.verb});
    const Answer after = Dispatch({c.verb, "--help"});
    const Answer with_design = Dispatch({c.verb, "b.dsn", "--bogus", "-h"});
    for (const Answer& answer : {before, after, with_design}) {
      EXPECT_EQ(answer.code, 0) << c.verb << "\n" << answer.err;
      EXPECT_EQ(answer.err, "") << c.verb;
      EXPECT_TRUE(answer.out.starts_with("usage: quorvel_cli " + std::string(c.verb) + " <board.dsn>"))
          << answer.out;
    }
    EXPECT_EQ(before.out, after.out) << c.verb;
    EXPECT_EQ(before.out, with_design.out) << c.verb;
    for (const std::string_view option : c.own) EXPECT_TRUE(Lists(before.out, option)) << c.verb << " " << option;
    for (const std::string_view option : c.absent) EXPECT_FALSE(Lists(before.out, option)) << c.verb << " " << option;
  }
  // Every routing flag the route takes is named (the two other spellings
  // aside), and a value line carries the default of the settings in use.
  const std::string route = *DsnVerbHelp("--route-dsn", ProductSettings{});
  for (const std::string_view flag : DsnRouteFlags()) {
    if (flag == "--minimize-vias" || flag == "--trace") continue;
    EXPECT_TRUE(Names(route, flag)) << flag;
  }
  EXPECT_NE(route.find("  --grid-step <nm>|auto  [default: 500000]\n"), std::string::npos) << route;
  EXPECT_FALSE(DsnVerbHelp("--route-board", ProductSettings{}).has_value());
}

}  // namespace
}  // namespace router::app
