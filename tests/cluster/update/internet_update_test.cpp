#include "cluster/update/internet_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../net/unused_ports.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/update/release_feed.h"
#include "net/machine_facts.h"
#include "update_test_support.h"

namespace router::cluster::update {
namespace {

using testing::ManifestOf;
using testing::ReadTestKey;
using testing::Signed;
using testing::ModeOf;
using testing::ReadText;
using testing::ScratchFolder;
using testing::TestKey;
using testing::TlsServer;
using testing::WriteText;

bool FolderIsEmpty(const std::filesystem::path& folder) {
  std::error_code error;
  return !std::filesystem::exists(folder, error) || std::filesystem::is_empty(folder, error);
}

TEST(StagedPaths, VersionAndFileNameMustBePlainNames) {
  struct Case {
    std::string name;
    bool plain;
  };
  const Case cases[] = {{"quorvel_cli", true}, {"0.1.11", true}, {"", false},       {".", false},
                        {"..", false},         {"a/b", false},   {"a\\b", false},   {"C:x", false},
                        {"/", false},          {"...", true},    {std::string("a\0b", 3), false}};
  for (const Case& c : cases) EXPECT_EQ(IsPlainName(c.name), c.plain) << c.name;

  cluster::UpdateManifest manifest = ManifestOf("x", "0.1.11", "https://h/d/quorvel_cli");
  EXPECT_EQ(StagedProgramPath(manifest, "/u"), std::filesystem::path("/u/0.1.11/quorvel_cli"));
  manifest.url = "https://h/d\\quorvel_cli";
  EXPECT_EQ(StagedProgramPath(manifest, "/u"), std::filesystem::path("/u/0.1.11/quorvel_cli"));
  for (const std::string url : {"https://h/d/", "https://h/..", "https://h/."}) {
    manifest.url = url;
    EXPECT_FALSE(StagedProgramPath(manifest, "/u").has_value()) << url;
  }
  manifest.url = "https://h/quorvel_cli";
  for (const std::string version : {"0.1/11", "..", "0.1\\11", ""}) {
    manifest.version = version;
    EXPECT_FALSE(StagedProgramPath(manifest, "/u").has_value()) << version;
  }
}

TEST(StagedPaths, MatchesNeedsTheExactSizeAndLowerCaseDigest) {
  ScratchFolder scratch;
  const std::filesystem::path file = scratch.path / "program";
  WriteText(file, "program bytes");
  cluster::UpdateManifest manifest = ManifestOf("program bytes", "0.1.11", "https://h/program");
  EXPECT_TRUE(Matches(file, manifest));
  cluster::UpdateManifest upper = manifest;
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(Matches(file, upper));
  cluster::UpdateManifest longer = manifest;
  longer.size += 1;
  EXPECT_FALSE(Matches(file, longer));
  EXPECT_FALSE(Matches(scratch.path / "missing", manifest));
  EXPECT_FALSE(Matches(scratch.path, manifest));
  std::filesystem::create_symlink(file, scratch.path / "link");
  EXPECT_FALSE(Matches(scratch.path / "link", manifest));
}

// Staging refuses before it touches a file or the network.
TEST(StageUpdate, RefusesOutOfRangeSizesBadNamesAndUnverifiedManifests) {
  const TestKey key = ReadTestKey();
  ScratchFolder scratch;
  const std::filesystem::path updates = scratch.path / "updates";
  const cluster::UpdateManifest good = ManifestOf("bytes", "0.1.11", "https://127.0.0.1:1/quorvel_cli");
  const auto changed = [&](auto change) {
    cluster::UpdateManifest manifest = good;
    change(manifest);
    return Signed(manifest, key);
  };
  cluster::UpdateManifest altered = Signed(good, key);
  altered.platform = "windows-x64";
  struct Case {
    cluster::UpdateManifest manifest;
    std::string key;
    std::string message;
  };
  const Case cases[] = {
      {changed([](auto& m) { m.size = 536870913; }), key.public_key, "the offered program's size is out of range"},
      {changed([](auto& m) { m.size = 0; }), key.public_key, "the offered program's size is out of range"},
      {changed([](auto& m) { m.version = "0.1/11"; }), key.public_key, "the update could not be downloaded"},
      {changed([](auto& m) { m.version = ".."; }), key.public_key, "the update could not be downloaded"},
      {changed([](auto& m) { m.url = "https://127.0.0.1:1/"; }), key.public_key,
       "the update could not be downloaded"},
      {good, key.public_key, "the offered program was refused: the manifest is not signed"},
      {Signed(good, key), "", "the offered program was refused: this program carries no release key"},
      {altered, key.public_key, "the offered program was refused: the manifest's signature is not the release key's"},
      {changed([](auto& m) { m.version = "0.1.x"; }), key.public_key,
       "the offered program was refused: the manifest's version, SHA-256 or size is malformed"},
  };
  for (const Case& c : cases) {
    const cluster::InternetUpdateResult result = StageUpdate(c.manifest, c.key, updates);
    EXPECT_FALSE(result.manifest.has_value()) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(std::filesystem::exists(updates)) << c.message;
  }
}

// The server offers a manifest that does not verify: its program is never
// asked for, let alone staged.
TEST(StageUpdate, NeverFetchesTheProgramOfAManifestThatDoesNotVerify) {
  QUORVEL_NEED_TLS_SERVER(server);
  const TestKey key = ReadTestKey();
  ScratchFolder scratch;
  server.Serve("/unverified/quorvel_cli", "program");
  cluster::UpdateManifest manifest =
      Signed(ManifestOf("program", "0.1.11", server.Url("/unverified/quorvel_cli")), key);
  manifest.sha256[0] = manifest.sha256[0] == '0' ? '1' : '0';
  const cluster::InternetUpdateResult result = StageUpdate(manifest, key.public_key, scratch.path);
  EXPECT_EQ(result.message, "the offered program was refused: the manifest's signature is not the release key's");
  EXPECT_FALSE(server.Requested("/unverified/quorvel_cli"));
  EXPECT_TRUE(FolderIsEmpty(scratch.path));
}

TEST(StageUpdate, StagesAVerifiedProgramExecutableAndFindsItAgain) {
  QUORVEL_NEED_TLS_SERVER(server);
  const TestKey key = ReadTestKey();
  ScratchFolder scratch;
  const std::string bytes = "#!/bin/sh\necho new program\n";
  server.Serve("/staged/quorvel_cli", bytes);
  const cluster::UpdateManifest manifest =
      Signed(ManifestOf(bytes, "0.1.11", server.Url("/staged/quorvel_cli")), key);
  const std::filesystem::path target = scratch.path / "0.1.11" / "quorvel_cli";
  const std::string message = "version 0.1.11 downloaded from " + manifest.url + " and verified";

  cluster::InternetUpdateResult result = StageUpdate(manifest, key.public_key, scratch.path);
  EXPECT_EQ(result.message, message);
  EXPECT_EQ(result.manifest, manifest);
  EXPECT_EQ(ReadText(target), bytes);
  EXPECT_EQ(ModeOf(target), 0755u);
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "0.1.11" / "quorvel_cli.part"));

  // Found in place: no second download, the same answer; a copy that lost
  // its executable bit gets it back once its digest is checked.
  server.Serve("/staged/quorvel_cli", "changed on the server");
  std::filesystem::permissions(target, std::filesystem::perms(0600));
  result = StageUpdate(manifest, key.public_key, scratch.path);
  EXPECT_EQ(result.message, message);
  EXPECT_EQ(result.manifest, manifest);
  EXPECT_EQ(ReadText(target), bytes);
  EXPECT_EQ(ModeOf(target), 0755u);
}

TEST(StageUpdate, DeletesWhatFailsItsSizeOrDigest) {
  QUORVEL_NEED_TLS_SERVER(server);
  const TestKey key = ReadTestKey();
  ScratchFolder scratch;
  const std::filesystem::path target = scratch.path / "0.1.12" / "quorvel_cli";

  // Right length, wrong bytes, both in place and on the server: the
  // download replaces the old file, fails its digest and both are gone.
  server.Serve("/wrong/quorvel_cli", "evil");
  WriteText(target, "evil");
  cluster::UpdateManifest manifest = Signed(ManifestOf("good", "0.1.12", server.Url("/wrong/quorvel_cli")), key);
  cluster::InternetUpdateResult result = StageUpdate(manifest, key.public_key, scratch.path);
  EXPECT_EQ(result.message, "version 0.1.12 did not match its signed SHA-256 and size; discarded");
  EXPECT_FALSE(result.manifest.has_value());
  EXPECT_TRUE(server.Requested("/wrong/quorvel_cli"));
  EXPECT_TRUE(FolderIsEmpty(scratch.path / "0.1.12"));

  // A file longer than its signed size stops at the size.
  server.Serve("/longer/quorvel_cli", "good!");
  manifest = Signed(ManifestOf("good", "0.1.12", server.Url("/longer/quorvel_cli")), key);
  result = StageUpdate(manifest, key.public_key, scratch.path);
  EXPECT_EQ(result.message, "version 0.1.12 could not be downloaded: more than 4 bytes from " + manifest.url);
  EXPECT_TRUE(FolderIsEmpty(scratch.path / "0.1.12"));

  // A shorter one passes the download and fails the check.
  server.Serve("/shorter/quorvel_cli", "goo");
  manifest = Signed(ManifestOf("good", "0.1.12", server.Url("/shorter/quorvel_cli")), key);
  result = StageUpdate(manifest, key.public_key, scratch.path);
  EXPECT_EQ(result.message, "version 0.1.12 did not match its signed SHA-256 and size; discarded");
  EXPECT_TRUE(FolderIsEmpty(scratch.path / "0.1.12"));

  // A failed download names the client's error; then a fresh try stages.
  manifest = Signed(ManifestOf("good", "0.1.12", server.Url("/status/404")), key);
  result = StageUpdate(manifest, key.public_key, scratch.path);
  EXPECT_EQ(result.message, "version 0.1.12 could not be downloaded: " + manifest.url + ": HTTP 404");
  server.Serve("/second/quorvel_cli", "good");
  manifest = Signed(ManifestOf("good", "0.1.12", server.Url("/second/quorvel_cli")), key);
  EXPECT_TRUE(StageUpdate(manifest, key.public_key, scratch.path).manifest.has_value());
  EXPECT_EQ(ReadText(target), "good");
}

TEST(WriteVerifiedProgram, WritesOnlyBytesThatMatchTheManifest) {
  ScratchFolder scratch;
  const std::filesystem::path target = scratch.path / "0.1.11" / "quorvel_cli";
  const cluster::UpdateManifest manifest = ManifestOf("program", "0.1.11", "/v1/downloads/quorvel_cli");
  for (const std::string bytes : {"programme", "prograM", ""}) {
    EXPECT_EQ(WriteVerifiedProgram(target, bytes, manifest).outcome, ProgramWrite::Mismatch) << bytes;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  WriteText(target, "older");
  const ProgramWriteResult written = WriteVerifiedProgram(target, "program", manifest);
  EXPECT_EQ(written.outcome, ProgramWrite::Written) << written.reason;
  EXPECT_EQ(ReadText(target), "program");
  EXPECT_EQ(ModeOf(target), 0755u);
  EXPECT_EQ(std::filesystem::directory_iterator(target.parent_path())->path(), target);

  WriteText(scratch.path / "blocked", "x");
  const ProgramWriteResult blocked = WriteVerifiedProgram(scratch.path / "blocked" / "p", "program", manifest);
  EXPECT_EQ(blocked.outcome, ProgramWrite::Failed);
  EXPECT_TRUE(blocked.reason.starts_with("cannot write " + (scratch.path / "blocked" / "p.part").string() + ": "))
      << blocked.reason;
}

// The feed on the local server, as the template names it.
struct Feed {
  const TlsServer& server;
  std::string folder;  // a feed folder of one test

  std::string Template() const { return server.Url("/" + folder + "/latest-{platform}.json"); }
  void Publish(const std::string& platform, const std::string& text) const {
    server.Serve("/" + folder + "/latest-" + platform + ".json", text);
  }
};

TEST(CheckFeed, ComparesPlatformAndVersionOfAVerifiedFeed) {
  QUORVEL_NEED_TLS_SERVER(server);
  const TestKey key = ReadTestKey();
  const Feed feed{server, "check"};
  struct Case {
    std::string feed_platform;
    std::string offered;
    std::string current;
    std::string message;
    bool offers;
  };
  const Case cases[] = {
      {"linux-x64", "0.1.11", "0.1.10", "the release feed offers 0.1.11 (this is 0.1.10)", true},
      {"linux-x64", "1.0.0", "0.99.99", "the release feed offers 1.0.0 (this is 0.99.99)", true},
      {"linux-x64", "0.1.10", "0.1.10", "up to date: the release feed offers 0.1.10, this is 0.1.10", false},
      // Versions compare as numbers, not as texts.
      {"linux-x64", "0.2.0", "0.10.0", "up to date: the release feed offers 0.2.0, this is 0.10.0", false},
      {"linux-x64", "0.1.11", "unknown", "up to date: the release feed offers 0.1.11, this is unknown", false},
      {"windows-x64", "9.0.0", "0.1.10", "the release feed is for windows-x64, not linux-x64", false},
  };
  for (const Case& c : cases) {
    const cluster::UpdateManifest manifest =
        Signed(ManifestOf("bytes", c.offered, "https://127.0.0.1:1/quorvel_cli", c.feed_platform), key);
    feed.Publish("linux-x64", cluster::ToJson(manifest));
    const FeedCheck check = CheckFeed(feed.Template(), "linux-x64", c.current, key.public_key);
    EXPECT_EQ(check.message, c.message);
    EXPECT_EQ(check.manifest.has_value(), c.offers) << c.message;
    EXPECT_EQ(check.read, c.feed_platform == "linux-x64") << c.message;
    if (c.offers) {
      EXPECT_EQ(check.manifest, manifest);
    }
  }
}

TEST(CheckFeed, ReportsFeedsThatCannotBeReadOrAreRefused) {
  QUORVEL_NEED_TLS_SERVER(server);
  const TestKey key = ReadTestKey();
  const Feed feed{server, "refused"};
  cluster::UpdateManifest manifest = Signed(ManifestOf("b", "0.1.11", "https://127.0.0.1:1/quorvel_cli"), key);
  manifest.size = 2;  // one field changed after signing
  feed.Publish("linux-x64", cluster::ToJson(manifest));
  FeedCheck check = CheckFeed(feed.Template(), "linux-x64", "0.1.10", key.public_key);
  EXPECT_EQ(check.message, "the release feed was refused: the manifest's signature is not the release key's");
  EXPECT_FALSE(check.manifest.has_value());
  EXPECT_FALSE(check.read);
  // Without a key nothing could be verified: the feed is not asked.
  check = CheckFeed(server.Url("/refused/keyless-{platform}.json"), "linux-x64", "0.1.10", "");
  EXPECT_EQ(check.message, "this program carries no release key, so it asks no release feed");
  EXPECT_FALSE(check.read);
  EXPECT_FALSE(server.Requested("/refused/keyless-linux-x64.json"));

  feed.Publish("linux-x64", std::string(65537, ' '));
  check = CheckFeed(feed.Template(), "linux-x64", "0.1.10", key.public_key);
  EXPECT_EQ(check.message, "the release feed could not be read: more than 65536 bytes from " +
                               server.Url("/refused/latest-linux-x64.json"));
  check = CheckFeed(feed.Template(), "other-platform", "0.1.10", key.public_key);
  EXPECT_EQ(check.message, "the release feed could not be read: " +
                               server.Url("/refused/latest-other-platform.json") + ": HTTP 404");
  // A port of this machine that nothing listens on.
  const std::string base = "https://127.0.0.1:" + std::to_string(net::test::UnusedTcpPort());
  check = CheckFeed(base + "/latest-{platform}.json", "linux-x64", "0.1.10", key.public_key);
  EXPECT_TRUE(check.message.starts_with("the release feed could not be read: " + base + "/latest-linux-x64.json: "))
      << check.message;
}

TEST(InternetUpdater, StagesANewerVerifiedProgramOnce) {
  QUORVEL_NEED_TLS_SERVER(server);
  const TestKey key = ReadTestKey();
  ScratchFolder scratch;
  const Feed feed{server, "updater"};
  const std::string platform = net::PlatformName();
  const std::string bytes = "new program";
  server.Serve("/updater/quorvel_cli", bytes);

  // Not newer than this program: nothing is fetched beyond the feed.
  const cluster::UpdateManifest same =
      Signed(ManifestOf(bytes, std::string(cluster::ClientVersion()), server.Url("/updater/quorvel_cli"), platform),
             key);
  feed.Publish(platform, cluster::ToJson(same));
  const cluster::InternetUpdater updater = MakeInternetUpdater(feed.Template(), key.public_key);
  cluster::InternetUpdateResult result = updater(scratch.path);
  EXPECT_FALSE(result.manifest.has_value());
  EXPECT_EQ(result.message, "up to date: the release feed offers " + same.version + ", this is " + same.version);
  EXPECT_FALSE(server.Requested("/updater/quorvel_cli"));

  const cluster::UpdateManifest newer =
      Signed(ManifestOf(bytes, "99.0.0", server.Url("/updater/quorvel_cli"), platform), key);
  feed.Publish(platform, cluster::ToJson(newer));
  result = updater(scratch.path);
  EXPECT_EQ(result.manifest, newer);
  EXPECT_EQ(result.message, "version 99.0.0 downloaded from " + newer.url + " and verified");
  EXPECT_EQ(ReadText(scratch.path / "99.0.0" / "quorvel_cli"), bytes);

  // A different key: the same feed is refused and nothing more is staged.
  ScratchFolder other;
  std::string error;
  const std::optional<ReleaseKeyPair> stranger = GenerateKeyPair(error);
  ASSERT_TRUE(stranger) << error;
  result = MakeInternetUpdater(feed.Template(), stranger->public_key)(other.path);
  EXPECT_FALSE(result.manifest.has_value());
  EXPECT_EQ(result.message, "the release feed was refused: the manifest's signature is not the release key's");
  EXPECT_TRUE(FolderIsEmpty(other.path));
}

}  // namespace
}  // namespace router::cluster::update
