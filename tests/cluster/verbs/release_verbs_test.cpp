// The release verbs: key files that are secrets and never overwritten,
// manifests written only when this build would accept them, and the feed
// check that reports whatever the feed did.

#include "cluster/verbs/release_verbs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "../../net/scratch_folder.h"
#include "../../net/unused_ports.h"
#include "cluster/protocol/capabilities.h"
#include "cluster/update/release_feed.h"
#include "cluster/verbs/cluster_verbs.h"
#include "core/platform.h"
#include "core/sha256.h"
#include "outside_judge.h"

namespace router::cluster {
namespace {

using net::test::ReadText;
using net::test::WriteText;

// The tests expect exit codes 0, 2 or 3, so the initial -1 cannot pass for a result. The two
// streams stay apart so a refusal can be held to an empty out.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// The repository's test pair: "seed <hex>" and "public <hex>" lines.
struct TestKey {
  // Both fields hold the text after the line's prefix, undecoded; a field stays empty when its
  // line is absent.
  std::string seed;
  std::string public_key;
};

// Other lines in the file are skipped and a repeated prefix lets the last line win. Nothing is
// validated here; the ReleaseManifest fixture checks the seed's length itself.
TestKey RepositoryTestKey() {
  std::istringstream lines(ReadText(std::filesystem::path(QUORVEL_TEST_DATA) / "update" / "test_release_key.txt"));
  TestKey key;
  for (std::string line; std::getline(lines, line);) {
    // Comparing rfind from position 0 with 0 is a test for a prefix, and 5 is the length of "seed
    // " with its space: "seed ab12" gives "ab12".
    if (line.rfind("seed ", 0) == 0) key.seed = line.substr(5);
    if (line.rfind("public ", 0) == 0) key.public_key = line.substr(7);
  }
  return key;
}

// Takes anything callable with words and two streams: a verb function as it is, or the lambda in
// ReleaseManifest::Words that binds a fourth argument.
template <typename Verb>
Outcome Call(Verb verb, const app::CliWords& words) {
  std::ostringstream out, err;
  Outcome outcome;
  outcome.code = verb(words, out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

Outcome Keygen(const std::filesystem::path& path) {
  // A named string keeps the characters alive for the whole call, which matters if the word list
  // only views them.
  const std::string text = path.string();
  return Call(RunReleaseKeygen, {"--release-keygen", text});
}

// The public key of a seed as PyNaCl derives it; empty when it cannot.
std::string NaclPublicKey(const std::string& seed, std::string& why_not) {
  // The seed arrives in Python as sys.argv[1]. Sending stderr into the pipe as well lets why_not
  // quote the Python error instead of losing it on the terminal.
  const std::string command = "/usr/bin/python3 -c 'import nacl.signing,sys; print(nacl.signing.SigningKey("
                              "bytes.fromhex(sys.argv[1])).verify_key.encode().hex())' " + seed + " 2>&1";
  // A null pipe means that no shell could be started. A missing python3 still gives a pipe and
  // shows up only as a non-zero status from pclose.
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    why_not = "python3 could not be started";
    return {};
  }
  std::string printed;
  // The size of the buffer sets no limit on the output: fgets hands over longer lines in pieces
  // and the loop joins them.
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) printed += buffer;
  // pclose waits for the child and gives its exit status, so it must follow the read loop. Text
  // printed by a failed run is used as a reason, not as a key.
  const int status = ::pclose(pipe);
  if (status != 0) {
    why_not = "python3-nacl is not installed (bash tools/deps.sh): " + printed;
    return {};
  }
  while (!printed.empty() && printed.back() == '\n') printed.pop_back();
  // The line ends are gone by now, so the result can be compared directly with the 64 digits cut
  // from the verb's output.
  return printed;
}

TEST(ReleaseKeygen, NeverOverwritesWhatStandsAtThePath) {
  net::test::ScratchFolder scratch;
  WriteText(scratch.path / "key.txt", "my real key\n");
  WriteText(scratch.path / "empty", "");
  std::filesystem::create_directory(scratch.path / "folder");
  // std::filesystem::exists follows links and answers false for this one, so a check made that way
  // would take the path for free. The link itself has to count as something standing there.
  std::filesystem::create_symlink(scratch.path / "nowhere", scratch.path / "dangling");
  for (const char* name : {"key.txt", "empty", "folder", "dangling"}) {
    const std::filesystem::path path = scratch.path / name;
    const Outcome outcome = Keygen(path);
    EXPECT_EQ(outcome.code, 3) << name;
    EXPECT_EQ(outcome.err, "error: RELEASE_KEY_EXISTS: " + path.string() + " is already a key; not overwritten\n");
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(ReadText(scratch.path / "key.txt"), "my real key\n");
  EXPECT_EQ(ReadText(scratch.path / "empty"), "");
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "nowhere"));
  // The four entries made above and nothing else, so a refusal leaves no temporary either. The
  // empty braces stand for the end iterator.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path), {}), 4);
}

TEST(ReleaseKeygen, WritesAnOwnerOnlyKeyWhosePublicHalfAnotherLibraryAgreesWith) {
  net::test::ScratchFolder scratch;
  // Neither parent folder exists yet, so the verb has to create both before it can store the key.
  const std::filesystem::path path = scratch.path / "new" / "folders" / "release.key";
  // With a mask of 0, a file requested as 0666 would really get 0666 and fail the check below; a
  // usual mask such as 022 would hide part of that. The mask belongs to the whole process, so it
  // is put back before an ASSERT can leave the test.
  const mode_t old_mask = ::umask(0);  // the file's mode must not depend on it
  const Outcome outcome = Keygen(path);
  ::umask(old_mask);
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask 07777 drops the file type from st_mode but keeps setuid, setgid and sticky, so those
  // must be clear too.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const std::string text = ReadText(path);
  // A key file is 64 hexadecimal digits, the 32 bytes of the seed, and one line end: 65
  // characters.
  ASSERT_EQ(text.size(), 65u);
  ASSERT_EQ(text.back(), '\n');
  const std::string seed = text.substr(0, 64);
  EXPECT_EQ(seed.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string prefix = "release_key: " + path.string() + "\nrelease_public_key: ";
  ASSERT_EQ(outcome.out.rfind(prefix, 0), 0u) << outcome.out;
  const std::string printed_public = outcome.out.substr(prefix.size(), 64);
  // The size leaves room for the 64 digits and one closing character, so nothing else, such as the
  // seed, can follow.
  EXPECT_EQ(outcome.out.size(), prefix.size() + 65);
  // Nothing but the key in the folder: no temporary left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
  std::string why_not;
  const std::string derived = NaclPublicKey(seed, why_not);
  // An empty result means PyNaCl could not judge, and the macro then receives the reason; with a
  // derived key it receives nullopt and the comparison follows.
  QUORVEL_NEED_JUDGE(derived.empty() ? std::optional<std::string>(why_not) : std::nullopt);
  EXPECT_EQ(printed_public, derived);
}

TEST(ReleaseKeygen, AKeyThatCannotBeStoredIsAnErrorAndLeavesNothing) {
  net::test::ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "release.key";
  // Three points at which storing can break, each tried on the same path: opening, writing, and
  // the rename that publishes the file.
  for (const platform::SystemCall failing : {platform::SystemCall::Open, platform::SystemCall::Write,
                                             platform::SystemCall::Rename}) {
    // The hook answers with an errno value: EIO fails the chosen call, 0 lets the others go on.
    // Its scope is one turn of the loop, so failures do not add up.
    const platform::ScopedFailureHook hook([failing](platform::SystemCall call, const std::filesystem::path&) {
      return call == failing ? EIO : 0;
    });
    const Outcome outcome = Keygen(path);
    EXPECT_EQ(outcome.code, 3);
    // Just the start is compared, because the reason after the path differs with the failing step.
    EXPECT_EQ(outcome.err.rfind("error: RELEASE_KEY: " + path.string() + ": ", 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    // This also prepares the next turn: a key left at the path would turn the next error into
    // RELEASE_KEY_EXISTS.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path));
  }
}

// Each test starts with a program of known bytes and a valid key file in a folder of its own, so
// the tests can count the files to find leftovers.
class ReleaseManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = RepositoryTestKey();
    // A fatal failure in SetUp keeps the test body from running, so unreadable key data is
    // reported here and not as a signing error.
    ASSERT_EQ(key_.seed.size(), 64u);
    // These are 19 bytes without a line end, the size that the signing test expects in the output
    // and in the manifest.
    WriteText(Path("program"), "the program's bytes");
    WriteText(Path("test.key"), key_.seed + "\n");
  }

  std::string Path(const std::string& name) const { return (scratch_.path / name).string(); }

  // The verb with every option, the output "manifest.json", then `more`.
  Outcome Sign(const std::string& key_file, std::vector<std::string> more = {}) {
    // Kept in a member and not a local, so the dispatcher test can run the very same words again
    // after this call.
    words_ = {"--release-manifest", "--key",  key_file, "--platform", "linux-x64",          "--version",
              "0.2.0",              "--url",  "https://example.invalid/quorvel_cli",     "--file",
              Path("program"),      "--output", Path("manifest.json")};
    words_.insert(words_.end(), more.begin(), more.end());
    return Words(words_);
  }
  // Passes the repository's public key as the one to trust, so the results do not depend on which
  // key the build carries. The strings behind the view must outlive the call.
  Outcome Words(const std::vector<std::string>& words) {
    app::CliWords view(words.begin(), words.end());
    return Call([this](const app::CliWords& w, std::ostream& out, std::ostream& err) {
      return RunReleaseManifest(w, out, err, key_.public_key);
    }, view);
  }

  net::test::ScratchFolder scratch_;
  TestKey key_;
  std::vector<std::string> words_;
};

TEST_F(ReleaseManifest, SignsAManifestThatVerifiesAndDescribesTheFile) {
  WriteText(Path("manifest.json"), "an older manifest, replaced");
  // A key file with a Windows line end must sign as well as the plain one; both turns of the loop
  // expect the same result.
  WriteText(Path("crlf.key"), key_.seed + "\r\n");
  for (const std::string& key_file : {Path("test.key"), Path("crlf.key")}) {
    const Outcome outcome = Sign(key_file);
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    // Unlike a key, a manifest is replaced: the first turn overwrites the old text, the second the
    // manifest of the first.
    EXPECT_EQ(outcome.out, "release_manifest: " + Path("manifest.json") + " linux-x64 0.2.0 19 bytes, signed\n");
    const std::string text = ReadText(Path("manifest.json"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The file is read back through the JSON parser and the manifest reader before the signature
    // is verified, so a manifest that its own reader would reject fails here.
    const std::optional<json::Value> document = json::ParseDocument(text, nullptr);
    ASSERT_TRUE(document);
    std::string error;
    const std::optional<UpdateManifest> manifest =
        UpdateManifestFromJson(*std::get<json::kObjectIndex>(document->data), error);
    ASSERT_TRUE(manifest) << error;
    EXPECT_EQ(manifest->sha256, Sha256Hexadecimal("the program's bytes"));
    EXPECT_EQ(manifest->size, 19);
    EXPECT_EQ(manifest->url, "https://example.invalid/quorvel_cli");
    EXPECT_TRUE(update::VerifyManifest(*manifest, key_.public_key, error)) << error;
  }
  // Published through a temporary, none left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.path), {}), 4);
}

TEST_F(ReleaseManifest, AKeyThisBuildWouldNotTrustWritesNoManifest) {
  // A well-formed key of another pair: signing with it works, but the signature does not verify
  // against key_.public_key.
  const Outcome made = Keygen(Path("other.key"));
  ASSERT_EQ(made.code, 0) << made.err;
  // The right seed with a tab behind it. A carriage return is accepted as part of the line end, a
  // tab is not, so the key no longer counts as 64 digits.
  WriteText(Path("tab.key"), key_.seed + "\t\n");
  const struct {
    std::string key_file;
    std::string reason;
  } cases[] = {
      {Path("other.key"), "the manifest's signature is not the release key's"},
      {Path("tab.key"), "a signing key is 64 hexadecimal digits"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Sign(c.key_file);
    EXPECT_EQ(outcome.code, 3);
    EXPECT_EQ(outcome.err, "error: RELEASE_SIGN: " + c.reason + " (is the key the one this build trusts?)\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(std::filesystem::exists(Path("manifest.json")));
  }
}

TEST_F(ReleaseManifest, AManifestThatCannotBeWrittenIsAnErrorAndTheOldOneStays) {
  WriteText(Path("manifest.json"), "the manifest before");
  // Only the rename fails, which is the last step of publishing; the old manifest must still be
  // whole at that point.
  const platform::ScopedFailureHook hook([](platform::SystemCall call, const std::filesystem::path&) {
    return call == platform::SystemCall::Rename ? ENOSPC : 0;
  });
  const Outcome outcome = Sign(Path("test.key"));
  EXPECT_EQ(outcome.code, 3);
  EXPECT_EQ(outcome.err.rfind("error: RELEASE_MANIFEST_WRITE: " + Path("manifest.json") + ": ", 0), 0u)
      << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(ReadText(Path("manifest.json")), "the manifest before");
  // The program, the key and the old manifest; a fourth entry would be an abandoned temporary.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.path), {}), 3);
}

TEST_F(ReleaseManifest, BadOptionsAreUsageErrors) {
  const std::string usage = "error: CLI_USAGE: --release-manifest: ";
  const std::string needs = "needs --key, --platform, --version, --url, --file and --output, the files readable";
  // The first two cases fail while the words are being read, before completeness is judged. The
  // next three get past that and share one message: no options, no --output, and a key file that
  // does not exist.
  const struct {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"--release-manifest", "--platform", "p", "--key"}, usage + "--key needs a value\n"},
      // The unknown option takes a word with it, which is not read as an option.
      {{"--release-manifest", "--bogus", "--key", "x"}, usage + "unknown flag --bogus\n"},
      {{"--release-manifest"}, usage + needs + "\n"},
      {{"--release-manifest", "--key", Path("test.key"), "--file", Path("program"), "--platform", "p",
        "--version", "1", "--url", "u"},
       usage + needs + "\n"},
      {{"--release-manifest", "--key", Path("missing.key"), "--file", Path("program"), "--platform", "p",
        "--version", "1", "--url", "u", "--output", Path("m.json")},
       usage + needs + "\n"},
      // The manifest would destroy the key it was signed with.
      {{"--release-manifest", "--key", Path("test.key"), "--file", Path("program"), "--platform", "p",
        "--version", "1", "--url", "u", "--output", Path("test.key")},
       usage + "--output names the key or the program file\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Words(c.words);
    // Code 2 marks a wrong command line, apart from the 3 that a failed signing or writing gives.
    EXPECT_EQ(outcome.code, 2) << c.err;
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(ReadText(Path("test.key")), key_.seed + "\n");
}

// Through the dispatcher the build's own key decides: a build that carries
// the test key signs, any other refuses and writes nothing.
TEST_F(ReleaseManifest, TheDispatcherSignsOnlyForTheKeyBuiltIn) {
  Sign(Path("test.key"));  // fills words_
  // Sign has just written a manifest with the test key. Left in place, it would satisfy the first
  // branch for nothing and fail the second.
  std::filesystem::remove(Path("manifest.json"));
  std::ostringstream out, err;
  // The result is optional; a nullopt equals neither 0 nor 3 and so fails in both branches.
  const std::optional<int> code = RunClusterCommand(app::CliWords(words_.begin(), words_.end()), out, err);
  if (update::ReleasePublicKey() == key_.public_key) {
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_TRUE(std::filesystem::exists(Path("manifest.json")));
  } else {
    EXPECT_EQ(code, 3);
    EXPECT_EQ(err.str().rfind("error: RELEASE_SIGN: ", 0), 0u) << err.str();
    EXPECT_FALSE(std::filesystem::exists(Path("manifest.json")));
  }
}

// A feed that cannot be read answered nothing, and a build without a key
// asks none: neither may pass for "up to date" in a script.
TEST(CheckUpdate, AnUnreadFeedOrABuildWithoutAKeyExitsThree) {
  // A port of this machine that nothing listens on.
  const std::string base = "https://127.0.0.1:" + std::to_string(net::test::UnusedTcpPort());
  std::ostringstream out;
  // The platform replaces its placeholder in the address, so latest-{platform}.json is asked for
  // as latest-x-64.json.
  EXPECT_EQ(CheckUpdateWithKey(base + "/latest-{platform}.json", "x-64", RepositoryTestKey().public_key, out), 3);
  const std::string printed = out.str();
  EXPECT_EQ(printed.rfind("update_feed: " + base + "/latest-x-64.json\nupdate_check: the release feed could "
                          "not be read: ",
                          0),
            0u)
      << printed;
  // The reason for the failure has to fit on the second line, whatever the network layer reports.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2);
  EXPECT_EQ(printed.find("update_offered"), std::string::npos);

  std::ostringstream keyless;
  // No network error is part of this answer, so the whole text can be compared. The address is
  // still printed first.
  EXPECT_EQ(CheckUpdateWithKey(base + "/latest-{platform}.json", "x-64", "", keyless), 3);
  EXPECT_EQ(keyless.str(), "update_feed: " + base +
                               "/latest-x-64.json\nupdate_check: this program carries no release key, so it asks no "
                               "release feed\n");
}

TEST(CheckUpdate, BadOptionsAreUsageErrors) {
  const std::string usage = "error: CLI_USAGE: --check-update [--update-feed URL] [--platform P]: ";
  // The vector is bound by the loop itself and lives until its end, so the references to words and
  // reason stay valid. The last case shows that --feed is not taken as short for --update-feed.
  for (const auto& [words, reason] : std::vector<std::pair<app::CliWords, std::string>>{
           {{"--check-update", "--platform"}, "--platform needs a value"},
           {{"--check-update", "--update-feed"}, "--update-feed needs a value"},
           {{"--check-update", "--feed", "x"}, "unknown flag --feed"}}) {
    const Outcome outcome = Call(RunCheckUpdate, words);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.err, usage + reason + "\n");
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace
}  // namespace router::cluster
