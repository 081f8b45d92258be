/*
 * Checks how the pairing file, which holds the cluster's id, its token and the paired agents, is
 * read from and written to JSON, searched, saved and loaded. Text tests work in memory; saving and
 * loading tests use a scratch folder and look at the real file's bytes, mode and neighbours. One
 * sample with awkward values goes through most of them, so a field lost on the way shows up as an
 * inequality. Failed saves are provoked with a hook that makes a chosen system call report an
 * error.
 */
#include "cluster/pairing/pairing_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../net/scratch_folder.h"
#include "core/platform.h"

namespace router::cluster {
namespace {

using net::test::ReadText;
using net::test::ScratchFolder;
using net::test::WriteText;

PairingFile SampleFile() {
  PairingFile pairing;
  pairing.cluster_id = "c0ffee00-1111-4222-8333-444455556666";
  // A quote, a backslash and a line feed must be escaped in JSON, so a writer that copied the
  // token as it stands would fail the round trip.
  pairing.token = "to\"ken\\with\nodd bytes";
  PairedAgent first;
  first.agent_id = 7;
  first.machine_id = "machine-a";
  first.name = "bench \xc3\xa9";
  first.hostname = "host-a";
  first.platform = "linux-x64";
  first.host = "10.0.0.5";
  // The highest port that fits in 16 bits, to catch a limit set one too low.
  first.port = 65535;
  first.server_address = "10.0.0.1:8890";
  first.capabilities.architecture = "x86_64";
  first.capabilities.logical_threads = 16;
  first.capabilities.memory_mb = 32768;
  first.capabilities.routing_engines = {"grid"};
  first.capabilities.features = {"a", "b"};
  first.capabilities.job_types = {"route"};
  first.capabilities.benchmark_score = 1200;
  first.capabilities.benchmark_ms = 950;
  first.capabilities.benchmark_digest = "abc";
  first.paired_ms = 1700000000123;
  // The second agent leaves most fields at their defaults, so the round trip covers those as well
  // as filled ones.
  PairedAgent second;
  second.machine_id = "machine-a";  // a repeated id is kept, in order
  second.name = "second";
  pairing.agents = {first, second};
  return pairing;
}

TEST(PairingFileReader, RefusesWithTheFirstProblem) {
  // Ends just after "agents":, so each case adds the array and the closing brace.
  const std::string ok_head = R"({"format":1,"cluster_id":"c","token":"t","agents":)";
  struct Case {
    std::string text;
    std::string error;  // exact, or a prefix when `prefix_only`
    bool prefix_only = false;
  };
  // A text that doesn't parse has the parser's message after the prefix, which is why those cases
  // compare the beginning only. "[]" parses well but is no object, so nothing follows the prefix
  // and the match is exact. In the agents array one bad element refuses the whole file, even after
  // a good one.
  const std::vector<Case> cases = {
      {"[]", "not a JSON object: "},
      {"", "not a JSON object: ", true},
      {"{\"cluster_id\":", "not a JSON object: ", true},
      // The reader refuses a repeated key outright, so an integer token
      // followed by a text one never counts as present.
      {R"({"cluster_id":"c","token":1,"token":"t"})", "not a JSON object: ", true},
      {R"({"cluster_id":1,"token":"t"})", "cluster_id and token must be present"},
      {R"({"cluster_id":"c"})", "cluster_id and token must be present"},
      {R"({"cluster_id":"c","token":""})", "cluster_id and token must be present"},
      {ok_head + "[1]}", "agents must be objects"},
      {ok_head + R"([{"machine_id":"m"},"x"]})", "agents must be objects"},
      {ok_head + R"([{"name":"n"}]})", "a paired agent needs a machine_id"},
      {ok_head + R"([{"machine_id":""}]})", "a paired agent needs a machine_id"},
      {ok_head + R"([{"machine_id":5}]})", "a paired agent needs a machine_id"},
      {ok_head + R"([{"machine_id":"m","capabilities":{"logical_threads":"8"}}]})",
       "field logical_threads is not an integer"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(PairingFileFromJson(c.text, error).has_value()) << c.text;
    if (c.prefix_only) {
      // rfind with position 0 can match only at the start, so it tests for a prefix.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
      EXPECT_GT(error.size(), c.error.size()) << "the parser's message is missing for " << c.text;
    } else {
      EXPECT_EQ(error, c.error) << c.text;
    }
  }
}

// Shows where the reader is forgiving: an agents member that is no array counts as no agents, an
// unusable port becomes 0, and capabilities that are no object keep their defaults. The id and the
// token have no such fallback, as the refusals above show.
TEST(PairingFileReader, ReadsLenientMembersWithTheirDefaults) {
  struct Case {
    std::string agents_member;  // the text after "agents": (empty: no member)
    std::size_t agent_count;
    std::uint16_t port;  // of the first agent, when there is one
  };
  // The port -1 is the telling one: cut to 16 bits it would turn into 65535, so a result of 0
  // shows a range check. 65536 would become 0 either way.
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"null", 0, 0},
      {R"({"machine_id":"m"})", 0, 0},
      {R"("text")", 0, 0},
      {"[]", 0, 0},
      {R"([{"machine_id":"m","port":0}])", 1, 0},
      {R"([{"machine_id":"m","port":-1}])", 1, 0},
      {R"([{"machine_id":"m","port":65536}])", 1, 0},
      {R"([{"machine_id":"m","port":"8891"}])", 1, 0},
      {R"([{"machine_id":"m","port":65535}])", 1, 65535},
      {R"([{"machine_id":"m","port":1,"capabilities":[1,2]}])", 1, 1},
  };
  // Another format number, a text in its place and no format at all are read alike. Each value
  // carries its own trailing comma, so the empty one still leaves valid JSON.
  for (const std::string format : {R"("format":2,)", R"("format":"one",)", ""}) {
    for (const Case& c : cases) {
      std::string text = "{" + format + R"("cluster_id":"c","token":"t","extra":{"x":1})";
      if (!c.agents_member.empty()) text += ",\"agents\":" + c.agents_member;
      text += "}";
      // A successful read must not write to the error, so a caller can't take a leftover text
      // there for the result of this call.
      std::string error = "untouched";
      const std::optional<PairingFile> pairing = PairingFileFromJson(text, error);
      ASSERT_TRUE(pairing.has_value()) << text << ": " << error;
      EXPECT_EQ(error, "untouched");
      EXPECT_EQ(pairing->cluster_id, "c");
      EXPECT_EQ(pairing->token, "t");
      ASSERT_EQ(pairing->agents.size(), c.agent_count) << text;
      if (c.agent_count == 0) continue;
      // Compares the whole agent, so a stray value in a field that the text doesn't mention fails
      // too.
      PairedAgent expected;  // every field at its default but these
      expected.machine_id = "m";
      expected.port = c.port;
      EXPECT_EQ(pairing->agents[0], expected) << text;
    }
  }
}

TEST(PairingFileText, RoundTripsEveryFieldAndKeepsTheAgentsOrder) {
  const PairingFile pairing = SampleFile();
  const std::string text = ToJson(pairing);
  EXPECT_EQ(text.rfind(R"({"format":1,"cluster_id":"c0ffee00-1111-4222-8333-444455556666","token":)", 0), 0u);
  std::string error;
  const std::optional<PairingFile> read = PairingFileFromJson(text, error);
  ASSERT_TRUE(read.has_value()) << error;
  EXPECT_EQ(*read, pairing);
  // Writing again what was read gives the same bytes, so loading and saving without a change
  // leaves the text as it was.
  EXPECT_EQ(ToJson(*read), text);

  PairingFile empty;
  empty.cluster_id = "c";
  empty.token = "t";
  EXPECT_EQ(ToJson(empty), R"({"format":1,"cluster_id":"c","token":"t","agents":[]})");
}

// Both sample agents have the id "machine-a", so comparing addresses tells which one was found.
// The pointer leads into the agents vector itself, and stops being valid when that vector
// reallocates. Letter case and a trailing space count.
TEST(PairingFileFind, ReturnsTheFirstExactMatch) {
  PairingFile pairing = SampleFile();
  ASSERT_NE(pairing.Find("machine-a"), nullptr);
  EXPECT_EQ(pairing.Find("machine-a"), &pairing.agents[0]);
  EXPECT_EQ(pairing.Find("Machine-A"), nullptr);
  EXPECT_EQ(pairing.Find("machine-a "), nullptr);
  const PairingFile& constant = pairing;
  EXPECT_EQ(constant.Find("machine-a"), &pairing.agents[0]);
}

TEST(NewPairingFile, MakesTwoIndependentUuids) {
  const PairingFile first = NewPairingFile();
  const PairingFile second = NewPairingFile();
  // A UUID's text is 32 hex digits and 4 hyphens, 36 characters.
  EXPECT_EQ(first.cluster_id.size(), 36u);
  EXPECT_EQ(first.token.size(), 36u);
  EXPECT_NE(first.cluster_id, first.token);
  EXPECT_NE(first.token, second.token);
  EXPECT_TRUE(first.agents.empty());
}

// Sorted because a directory iterator promises no order.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PairingFileSaving, WritesAnOwnerOnlyFileEndingInOneLineFeed) {
  ScratchFolder scratch;
  // Neither "state" nor "deeper" exists yet, so saving has to create the folders on the way.
  const std::filesystem::path path = scratch.path / "state" / "deeper" / "pairing.json";
  // However permissive the umask, the token is readable by its owner only.
  const mode_t old_mask = ::umask(0);
  std::string error;
  // The result is kept and asserted later: a failed ASSERT returns at once and would leave the
  // whole process with a umask of 0.
  const bool saved = SavePairingFile(path, SampleFile(), error);
  ::umask(old_mask);
  ASSERT_TRUE(saved) << error;
  EXPECT_TRUE(error.empty());

  const std::string text = ReadText(path);
  EXPECT_EQ(text, ToJson(SampleFile()) + "\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask 07777 drops the file type from st_mode and keeps the permission and special bits, so
  // a set-user-id bit would be noticed too.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // The finished file stands alone: no temporary is left beside it.
  EXPECT_EQ(FolderEntries(path.parent_path()), std::vector<std::string>{"pairing.json"});

  const std::optional<PairingFile> loaded = LoadPairingFile(path, error);
  ASSERT_TRUE(loaded.has_value()) << error;
  EXPECT_EQ(*loaded, SampleFile());
  EXPECT_TRUE(error.empty());
}

// Fails the open, the write and the rename in turn. After each, the destination must still hold
// its old text and the folder nothing else, which depends on writing to a temporary first and
// removing it on failure.
TEST(PairingFileSaving, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "pairing.json";
  WriteText(path, "old content\n");
  PairingFile replacement = SampleFile();
  struct Case {
    platform::SystemCall step;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {platform::SystemCall::Open, "cannot write "},
      {platform::SystemCall::Write, "cannot write "},
      {platform::SystemCall::Rename, "cannot replace "},
  };
  for (const Case& c : cases) {
    std::filesystem::path failed_on;
    // Returning 0 lets a call go ahead; another value is the errno it fails with. The path is
    // noted so the checks below can tell which file the call was for. The hook lives for one round
    // of the loop, so the cases don't mix.
    platform::ScopedFailureHook hook([&](platform::SystemCall step, const std::filesystem::path& at) {
      if (step != c.step) return 0;
      failed_on = at;
      return ENOSPC;
    });
    std::string error;
    EXPECT_FALSE(SavePairingFile(path, replacement, error));
    // Without this, a save that failed for some other reason, before the chosen call, could pass
    // for the intended failure.
    ASSERT_FALSE(failed_on.empty());
    // The temporary lies beside the destination, named after it.
    EXPECT_EQ(failed_on.parent_path(), path.parent_path());
    EXPECT_EQ(failed_on.filename().string().rfind("pairing.json.", 0), 0u) << failed_on;
    // A failed rename names the destination and the system's reason; a failed open or write names
    // the temporary, without a reason.
    if (c.step == platform::SystemCall::Rename) {
      EXPECT_EQ(error, "cannot replace " + path.string() + ": " + std::strerror(ENOSPC));
    } else {
      EXPECT_EQ(error, "cannot write " + failed_on.string());
    }
    EXPECT_EQ(ReadText(path), "old content\n");
    EXPECT_EQ(FolderEntries(scratch.path), std::vector<std::string>{"pairing.json"});
  }
}

// The file holds the cluster's token: one that others may read is made its
// owner's alone as it is read, and the note says what was done.
TEST(PairingFileLoading, AFileOthersMayReadIsMadeItsOwnersAloneAndSaysSo) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "pairing.json";
  std::string error;
  ASSERT_TRUE(SavePairingFile(path, SampleFile(), error)) << error;
  // Read access for group and others, for the group alone, and for others alone: either one is
  // enough to trigger the repair.
  for (const unsigned mode : {0644u, 0640u, 0604u}) {
    // Set anew in each round, because the load before it has already brought the file back to
    // 0600.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    std::string note;
    const std::optional<PairingFile> loaded = LoadPairingFile(path, error, &note);
    ASSERT_TRUE(loaded.has_value()) << error;
    EXPECT_EQ(*loaded, SampleFile());
    EXPECT_EQ(note, path.string() + " could be read by other users, who may have taken the cluster's token from it; "
                                    "it is its owner's alone now") << mode;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << mode;
  }
  // The last round left the mode at 0600, so there is nothing to repair, and the note must be
  // emptied instead of keeping the caller's old text.
  std::string note = "left over";
  ASSERT_TRUE(LoadPairingFile(path, error, &note).has_value());
  EXPECT_EQ(note, "");
}

TEST(PairingFileLoading, NamesAPathItCannotRead) {
  ScratchFolder scratch;
  const std::filesystem::path missing = scratch.path / "missing.json";
  std::string error;
  EXPECT_FALSE(LoadPairingFile(missing, error).has_value());
  EXPECT_EQ(error, "cannot read " + missing.string());
  EXPECT_FALSE(LoadPairingFile(scratch.path, error).has_value());  // a folder
  EXPECT_EQ(error, "cannot read " + scratch.path.string());

  const std::filesystem::path damaged = scratch.path / "damaged.json";
  WriteText(damaged, "[]");
  EXPECT_FALSE(LoadPairingFile(damaged, error).has_value());
  // The reader's message is passed on as it is, without the path, unlike the two failures to read
  // above.
  EXPECT_EQ(error, "not a JSON object: ");
}

}  // namespace
}  // namespace router::cluster
