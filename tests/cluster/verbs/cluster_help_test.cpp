// The help of the cluster verbs: every verb has one, however it is asked
// for, and every option it names is one the verb reads.

#include "cluster/verbs/cluster_help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <sstream>
#include <string>
#include <vector>

#include "cluster/verbs/cluster_verbs.h"
#include "cluster/verbs/serve_options.h"
#include "cluster/verbs/worker_verb.h"

namespace router::cluster {
namespace {

// An empty code means RunClusterCommand did not take the words as its own; 0 means it answered
// them.
struct Ran {
  std::optional<int> code;
  std::string out;
  std::string err;
};

// Keeps the two streams apart, so a test can tell help printed to out from a complaint printed to
// err.
Ran RunCluster(const std::vector<std::string>& words) {
  std::ostringstream out;
  std::ostringstream err;
  const app::CliWords typed(words.begin(), words.end());
  Ran ran;
  ran.code = RunClusterCommand(typed, out, err);
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

TEST(ClusterHelp, EveryVerbAnswersHelpHoweverItIsAskedFor) {
  for (const ClusterVerbHelp& help : ClusterVerbHelps()) {
    SCOPED_TRACE(help.verb);
    const std::string verb(help.verb);
    const std::string text = *ClusterHelpText(verb);
    // Only the first line is pinned to the verb's usage; the rest of the text may change freely.
    EXPECT_TRUE(text.starts_with("usage: quorvel_cli " + std::string(help.usage) + "\n")) << text;
    // The last form puts -h behind two operands: help has to win before the verb acts on the
    // endpoint or the file, neither of which needs to exist here.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--help", verb}, {"-h", verb}, {verb, "--help"}, {verb, "127.0.0.1:1", "board.kicad_pcb", "-h"}}) {
      const Ran ran = RunCluster(words);
      EXPECT_EQ(ran.code, 0) << ran.err;
      EXPECT_EQ(ran.out, text);
      EXPECT_EQ(ran.err, "");
    }
  }
  // A word that is no cluster verb is left to the other families.
  EXPECT_FALSE(RunCluster({"--help", "--route-board"}).code);
  // Asking for the text directly agrees with the dispatcher: a foreign verb gives an empty
  // optional, not an empty text.
  EXPECT_FALSE(ClusterHelpText("--route-board"));
}

// What the server and the worker read, their help names: no option is
// found only in the code, and none the help names is refused.
TEST(ClusterHelp, TheServerAndWorkerOptionsTheHelpNamesAreRead) {
  // Turns an option of the help into words that can be typed: the name alone when it takes no
  // value, else the name and a value that fits its placeholder. A value of MS gives NAME 100, one
  // of X gives NAME 1.5.
  const auto sample = [](const ClusterOption& option) -> std::vector<std::string> {
    const std::string name(option.name);
    if (option.value.empty()) return {name};
    if (option.value == "N|auto" || option.value == "N" || option.value == "MS" || option.value == "M" ||
        option.value == "SECONDS" || option.value == "PID" || option.value == "PORT") {
      return {name, "100"};
    }
    if (option.value == "X") return {name, "1.5"};
    if (option.value == "x.y.z") return {name, "1.2.3"};
    if (option.value == "HOST:PORT" || option.value == "[HOST:]PORT") return {name, "127.0.0.1:7000"};
    if (option.value == "error|warn|info|debug") return {name, "debug"};
    // Any other placeholder gets a plain word. A new placeholder whose reader is stricter needs a
    // branch above, or the checks below report its option as refused.
    return {name, "value"};
  };
  // Collected because the loop alone cannot notice an option missing from the help: it would
  // simply not be tried.
  std::vector<std::string> serve_names;
  std::vector<std::string> server_names;
  for (const ClusterVerbHelp& help : ClusterVerbHelps()) {
    for (const ClusterOption& option : help.options) {
      // These two options are not tried, so nothing here shows that --serve reads them.
      if (help.verb == "--serve" && option.name != "--client-package" && option.name != "--client-version") {
        // Each option is read on its own behind a valid verb and endpoint, so a refusal can only
        // concern that option or its sample value.
        std::vector<std::string> words = {"--serve", "127.0.0.1:0"};
        for (std::string& word : sample(option)) words.push_back(std::move(word));
        const ServeOptionsRead read = ReadServeOptions(app::CliWords(words.begin(), words.end()));
        EXPECT_TRUE(read.settings.has_value()) << option.name << ": " << read.refusal;
        serve_names.emplace_back(option.name);
      }
      if (help.verb == "--server") {
        std::vector<std::string> words = {"--server", "127.0.0.1:1"};
        for (std::string& word : sample(option)) words.push_back(std::move(word));
        const WorkerOptionsRead read = ReadWorkerOptions(app::CliWords(words.begin(), words.end()), "state");
        EXPECT_TRUE(read.settings.has_value()) << option.name << ": " << read.refusal;
        server_names.emplace_back(option.name);
      }
    }
  }
  // The options that are easy to miss are there.
  for (const char* name : {"--discovery-port", "--max-attempts", "--backup-factor", "--no-backups", "--paired-only"}) {
    EXPECT_NE(std::find(serve_names.begin(), serve_names.end(), name), serve_names.end()) << name;
  }
  // This also fails if the help stops listing the verb --server, since the list would then be
  // empty.
  for (const char* name : {"--no-benchmark", "--ephemeral", "--exit-when-idle", "--allow-pinned-builds"}) {
    EXPECT_NE(std::find(server_names.begin(), server_names.end(), name), server_names.end()) << name;
  }
}

}  // namespace
}  // namespace router::cluster
