/*
 * Runs whole command lines through RunClusterCommand with string streams in place of the console,
 * and checks the exit code and the exact text of both streams. A usage error has to end with code
 * 2 and one line on err, while words of another family give no code and print nothing. The last
 * test covers two helpers, the path of a job and the reading of a file.
 */
#include "cluster/verbs/cluster_verbs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../../net/scratch_folder.h"

namespace router::cluster {
namespace {

struct Outcome {
  std::optional<int> code;
  std::string out;
  std::string err;
};

// The streams are read only after the command has returned, so the outcome holds all it printed.
Outcome Dispatch(const app::CliWords& words) {
  std::ostringstream out, err;
  const std::optional<int> code = RunClusterCommand(words, out, err);
  return {code, out.str(), err.str()};
}

TEST(ClusterDispatch, CommonChecksComeBeforeTheVerb) {
  const struct {
    app::CliWords words;
    std::string err;
  } cases[] = {
      {{"--serve"}, "error: CLI_USAGE: --serve needs HOST:PORT\n"},
      {{"--submit-search"}, "error: CLI_USAGE: --submit-search needs HOST:PORT\n"},
      {{"--cluster-log"}, "error: CLI_USAGE: --cluster-log needs HOST:PORT\n"},
      {{"--cluster-log", "127.0.0.1:7000"}, "error: CLI_USAGE: --cluster-log HOST:PORT AGENT\n"},
      {{"--cluster-log", "127.0.0.1:7000", "a", "b"}, "error: CLI_USAGE: --cluster-log HOST:PORT AGENT\n"},
      {{"--execute-job"}, "error: CLI_USAGE: --execute-job DIR\n"},
      {{"--execute-job", "a", "b"}, "error: CLI_USAGE: --execute-job DIR\n"},
      {{"--release-keygen"}, "error: CLI_USAGE: --release-keygen KEYFILE\n"},
      // Past them, the verb's own usage checks.
      {{"--serve", "70000"}, "error: CLI_BAD_ENDPOINT: --serve takes [HOST:]PORT, not 70000\n"},
      {{"--cluster-log", "127.0.0.1:7000", "agent-1"}, "error: CLI_USAGE: --cluster-log HOST:PORT AGENT\n"},
      {{"--cluster-cancel", "h:1", "4x"}, "error: CLI_USAGE: --cluster-cancel HOST:PORT ID\n"},
      {{"--check-update", "--platform"},
       "error: CLI_USAGE: --check-update [--update-feed URL] [--platform P]: --platform needs a value\n"},
  };
  // The whole of err is compared, so a second message after the expected one fails too.
  for (const auto& c : cases) {
    const Outcome outcome = Dispatch(c.words);
    EXPECT_EQ(outcome.code, 2) << c.words[0];
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(ClusterDispatch, WordsThatAreNoClusterVerbAreLeftAlone) {
  // Near misses: no words at all, wrong case, a value joined with =, a shortened verb, and a real
  // verb that is not the first word.
  for (const app::CliWords& words : std::vector<app::CliWords>{
           {}, {"--Serve", "1"}, {"--serve=8888"}, {"--serv", "1"}, {"--cluster"}, {"--route-board", "--serve"}}) {
    const Outcome outcome = Dispatch(words);
    EXPECT_FALSE(outcome.code.has_value()) << (words.empty() ? "" : words[0]);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(ClusterDispatch, JobsPathAndReadFile) {
  EXPECT_EQ(JobsPath(42), "/v1/jobs/42");
  net::test::ScratchFolder scratch;
  // Opening the stream creates the file; nothing is written to it.
  std::ofstream(scratch.path / "empty").flush();
  // An empty file is an empty string, not an empty optional, which is kept for files that cannot
  // be read.
  EXPECT_EQ(ReadFile(scratch.path / "empty"), std::optional<std::string>(""));
  // The length 5 is needed: without it the string would end at the NUL and hold only the first 3
  // bytes. Reading must keep both the \r\n and the NUL.
  net::test::WriteText(scratch.path / "bytes", std::string("a\r\n\0b", 5));
  EXPECT_EQ(ReadFile(scratch.path / "bytes"), std::string("a\r\n\0b", 5));
  EXPECT_FALSE(ReadFile(scratch.path / "missing").has_value());
  // A folder exists but has no text to read, so it counts as a failure like the missing file.
  EXPECT_FALSE(ReadFile(scratch.path).has_value());
}

}  // namespace
}  // namespace router::cluster
