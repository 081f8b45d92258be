#include "outside_judge.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace router::test_support {
namespace {

// Started only by the tests below, in a process of their own: each needs a
// judge that is not there, one not installed, one installed and broken.
TEST(OutsideJudgeRole, DISABLED_NeedsAJudgeThatIsNotInstalled) {
  QUORVEL_NEED_JUDGE(ProgramJudgeAbsent("quorvel-no-such-judge", {"--version"}, "quorvel-judges"));
  ADD_FAILURE() << "the judge was found";
}

TEST(OutsideJudgeRole, DISABLED_NeedsAJudgeThatDoesNotRun) {
  QUORVEL_NEED_JUDGE(ProgramJudgeAbsent("false", {"--version"}, "coreutils"));
  ADD_FAILURE() << "the judge ran";
}

std::string OwnProgram() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// This process's environment without the marker, and with it when asked.
std::vector<std::string> Environment(bool judges_required) {
  std::vector<std::string> environment;
  const std::string marker = std::string(kJudgesRequiredVariable) + "=";
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with(marker)) environment.emplace_back(*variable);
  }
  if (judges_required) environment.push_back(marker + "1");
  return environment;
}

// A judge not installed, or installed and broken, fails its test where
// every judge must be here and skips it, naming what is missing, elsewhere.
TEST(OutsideJudge, AMissingOrBrokenJudgeFailsWhereJudgesAreRequiredAndSkipsElsewhere) {
  struct Case {
    std::string role;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"DISABLED_NeedsAJudgeThatIsNotInstalled",
       "quorvel-no-such-judge is not installed (tools/deps.sh installs quorvel-judges)"},
      {"DISABLED_NeedsAJudgeThatDoesNotRun", "false does not run here ("},
  };
  const std::string program = OwnProgram();
  ASSERT_FALSE(program.empty());
  for (const Case& c : cases) {
    for (const bool required : {false, true}) {
      const std::vector<std::string> environment = Environment(required);
      const RunResult run = RunProgram(
          {program, "--gtest_also_run_disabled_tests", "--gtest_filter=OutsideJudgeRole." + c.role}, &environment);
      const std::string said = c.role + (required ? " with the marker\n" : " without it\n") + run.output;
      EXPECT_NE(run.output.find(c.reason), std::string::npos) << said;
      if (required) {
        EXPECT_NE(run.exit_code, 0) << said;
        EXPECT_NE(run.output.find("[  FAILED  ] OutsideJudgeRole." + c.role), std::string::npos) << said;
        EXPECT_NE(run.output.find("every judge must be here"), std::string::npos) << said;
      } else {
        EXPECT_EQ(run.exit_code, 0) << said;
        EXPECT_NE(run.output.find("[  SKIPPED ] OutsideJudgeRole." + c.role), std::string::npos) << said;
        EXPECT_EQ(run.output.find("[  FAILED  ]"), std::string::npos) << said;
      }
    }
  }
}

}  // namespace
}  // namespace router::test_support
