// The worker's records on disk, written and read back, and the readers'
// answers to what other runs and programs may leave.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "cluster/worker/worker.h"
#include "cluster/worker/worker_files.h"

namespace router::cluster {
namespace {

// What a worker keeps (pending results hold lease tokens) is its user's
// alone, whatever the umask: missing folders 0700, files 0600.
TEST(WorkerFiles, KeptFilesAreTheirUsersAlone) {
  // The process id in the name keeps test runs that overlap on one machine in separate folders.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("quorvel-worker-files-" + std::to_string(::getpid()));
  // A folder left over under the same process id would keep its old modes, and the test is about
  // folders the write has to create.
  std::filesystem::remove_all(root);
  // With 022 alone new folders would come out 0755 and new files 0644, so the 0700 and 0600
  // expected below can only come from the writer itself.
  const mode_t umask_before = ::umask(022);
  ASSERT_TRUE(WriteFileAtomically(root / "state" / "pending" / "7-1.json", "{}"));
  ::umask(umask_before);
  // The mask keeps the nine read, write and execute bits, so a set-group-id bit taken over from
  // the parent folder does not spoil the comparison.
  const auto mode = [](const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777u;
  };
  EXPECT_EQ(mode(root), 0700u);
  EXPECT_EQ(mode(root / "state" / "pending"), 0700u);
  EXPECT_EQ(mode(root / "state" / "pending" / "7-1.json"), 0600u);
  std::filesystem::remove_all(root);
}

TEST(WorkerFiles, IdentityRoundTripsAndOmitsWhatIsUnset) {
  // The server is no member of Identity: it is passed beside it and written between agent_id and
  // cluster_id.
  const Identity paired{"m-1", 7, "c-9", "t-9", "lab"};
  EXPECT_EQ(IdentityText(paired, {"10.0.0.5", 8888}),
            R"({"machine_id":"m-1","agent_id":7,"server":"10.0.0.5:8888","cluster_id":"c-9","token":"t-9","cluster":"lab"})"
            "\n");
  // The server member is still in this text, and the reader has to pass over it for the identity
  // to come back equal.
  EXPECT_EQ(IdentityFromText(IdentityText(paired, {})), paired);
  // Unset members are left out, but the server is written even for a default endpoint: no host and
  // port 0 give ":0".
  const Identity bare{"m-2", std::nullopt, "", "", ""};
  EXPECT_EQ(IdentityText(bare, {}), R"({"machine_id":"m-2","server":":0"})"
                                    "\n");
  struct Case {
    const char* text;
    Identity expected;
  };
  // Members are read one by one: one of the wrong type counts as unset and is not converted ("12"
  // is no agent id), while its neighbours are kept. Text that is no JSON object gives an empty
  // identity, not an error.
  const Case cases[] = {
      {R"({"machine_id":"m-3","agent_id":"12"})", {"m-3", std::nullopt, "", "", ""}},
      {R"([1,2])", {}},
      {"not json", {}},
      {R"({"machine_id":5,"token":"t"})", {"", std::nullopt, "", "t", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(IdentityFromText(c.text), c.expected) << c.text;
}

TEST(WorkerFiles, PendingRecordsRoundTripAndRefuseWhatCannotBeSent) {
  const PendingRecord record{"failure", 12, R"({"job_id":12,"attempt":3,"lease_token":"x"})", "127.0.0.1:9", "c"};
  EXPECT_EQ(PendingRecordFromText(PendingRecordText(record)), record);
  // Unlike an identity, a pending record is read whole or not at all. The texts lack a body, name
  // an unknown kind, give job_id as text, give a body that is no object, hold an array, or hold
  // nothing.
  for (const char* bad : {R"({"kind":"result","job_id":1})", R"({"kind":"other","job_id":1,"body":{}})",
                          R"({"kind":"result","job_id":"1","body":{}})", R"({"kind":"result","job_id":1,"body":3})",
                          "[]", ""}) {
    EXPECT_FALSE(PendingRecordFromText(bad)) << bad;
  }
}

TEST(WorkerFiles, PinnedBuildFilesReadAsTheChildMeantThem) {
  struct Progress {
    const char* text;
    std::int64_t permille;
    const char* detail;
  };
  // The number stands before the tab and the detail after it. Reading stops at the first character
  // that is no digit (12ab gives 12), a number that is missing or too large for 64 bits gives 0,
  // and a negative one is passed on unclamped.
  const Progress progress[] = {{"250\tgrid", 250, "grid"}, {"-3", -3, ""}, {"x\tdone", 0, "done"},
                               {"12ab", 12, ""},          {"", 0, ""},    {"99999999999999999999\tbig", 0, "big"}};
  for (const Progress& p : progress) {
    const PinnedProgress read = PinnedProgressFromText(p.text);
    EXPECT_EQ(read.permille, p.permille) << p.text;
    EXPECT_EQ(read.detail, p.detail) << p.text;
  }
  // A bare ok is enough: the kind falls back to Worker and the result to an empty object.
  const std::optional<PinnedResult> ok = PinnedResultFromText(R"({"ok":true})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->kind, FailureKind::Worker);
  EXPECT_EQ(ok->result, "{}");
  const std::optional<PinnedResult> failed =
      PinnedResultFromText(R"({"ok":false,"kind":"routing","error":"no path","result":{"left":2}})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, FailureKind::Routing);
  EXPECT_EQ(failed->error, "no path");
  EXPECT_EQ(failed->result, R"({"left":2})");
  // An unknown kind also falls back to Worker, and the missing ok does not make the reader refuse
  // the text.
  EXPECT_EQ(PinnedResultFromText(R"({"kind":"strange"})")->kind, FailureKind::Worker);
  EXPECT_FALSE(PinnedResultFromText("[1]"));
  EXPECT_FALSE(PinnedResultFromText("\"text\""));
}

TEST(WorkerFiles, TrustedBuildsAreWholeDigestLines) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  // Blanks and the carriage return around b are trimmed and the order is kept. The line of capital
  // A has the right length but is dropped, not turned into small letters.
  EXPECT_EQ(TrustedBuildsFromText("# operator's list\n" + a + "\n  " + b + " \r\n" + std::string(64, 'A') + "\nshort\n"),
            (std::vector<std::string>{a, b}));
}

TEST(WorkerFiles, TheDefaultStateFolderFollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::filesystem::path expected;
  };
  // Each row lacks the variable that decided the row before, which shows the order of preference;
  // with none set, the folder lies under the current directory.
  const Case cases[] = {
      {{{"LOCALAPPDATA", "/l"}, {"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}}, "/l/quorvel/agent"},
      {{{"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}}, "/x/quorvel/agent"},
      {{{"HOME", "/h"}}, "/h/.local/state/quorvel/agent"},
      {{}, std::filesystem::current_path() / "quorvel-agent"},
  };
  for (const Case& c : cases) {
    // The lookup is handed in as a function, so the test leaves the process's own environment
    // alone. An unset variable is answered with an empty string.
    const auto variable = [&](const char* name) {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? std::string() : found->second;
    };
    EXPECT_EQ(DefaultStateFolder(variable), c.expected);
  }
}

TEST(WorkerFiles, LogLevelNames) {
  EXPECT_EQ(LogLevelFromName("error"), LogLevel::Error);
  EXPECT_EQ(LogLevelFromName("warn"), LogLevel::Warning);
  EXPECT_EQ(LogLevelFromName("warning"), LogLevel::Warning);
  EXPECT_EQ(LogLevelFromName("info"), LogLevel::Info);
  EXPECT_EQ(LogLevelFromName("debug"), LogLevel::Debug);
  // Names are matched in small letters only, and an unknown name gives no level instead of a
  // default.
  EXPECT_FALSE(LogLevelFromName("INFO"));
  EXPECT_FALSE(LogLevelFromName(""));
}

}  // namespace
}  // namespace router::cluster
