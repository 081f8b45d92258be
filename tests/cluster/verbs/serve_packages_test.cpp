// The client builds a server offers: each from [PLATFORM=]FILE with the
// common version, and only with its signed manifest beside it.

#include <gtest/gtest.h>

#include "../update/update_test_support.h"
#include "cluster/verbs/package_offer.h"

namespace router::cluster {
namespace {

using update::testing::ReadTestKey;
using update::testing::TestKey;

// The bare reason without the "error: CLI_USAGE: " in front, because these tests call the offering
// function directly and not the verb.
constexpr std::string_view kUsage =
    "--client-package takes [PLATFORM=]FILE, a readable file, with --client-version x.y.z";

// The settings live as long as one test, so a second Offer meets what the first one left there.
// One test relies on that, another resets them between cases.
class ServePackages : public ::testing::Test {
 protected:
  // A program file and, unless `signed_for` is empty, its manifest for that
  // platform and version signed with the test key.
  std::string Program(const std::string& relative, const std::string& bytes, const std::string& signed_for,
                      const std::string& version = "1.2.3") {
    const std::filesystem::path path = scratch_.path / relative;
    update::testing::WriteText(path, bytes);
    if (!signed_for.empty()) {
      // The address uses the file name without its folders: win/quorvel_cli.exe becomes
      // /v1/downloads/quorvel_cli.exe. That is why two packages may not share a name.
      UpdateManifest manifest = update::testing::ManifestOf(bytes, version, "/v1/downloads/" +
                                                            path.filename().string(), signed_for);
      // Signing comes after the fields are set, because the signature has to match the finished
      // manifest.
      manifest = update::testing::Signed(manifest, key_);
      update::testing::WriteText(ManifestPathFor(path), ToJson(manifest));
    }
    return path.string();
  }

  PackageOffer Offer(const std::vector<std::string>& package_arguments, std::string_view version = "1.2.3") {
    // A lambda cannot capture a member by its name, so the key is copied to a local first and then
    // into the check.
    const TestKey key = key_;
    // The check is handed in as a function, so manifests signed with the test key pass whichever
    // key the build carries.
    return OfferClientPackages(package_arguments, version, settings_,
                               [key](const UpdateManifest& manifest, std::string& reason) {
                                 return update::VerifyManifest(manifest, key.public_key, reason);
                               });
  }

  net::test::ScratchFolder scratch_;
  TestKey key_ = ReadTestKey();
  ServerSettings settings_;
};

TEST_F(ServePackages, ASignedFileIsOfferedForItsPlatformThisBuildsByDefault) {
  // Offered below without a PLATFORM= part and expected under linux-x64, so the test counts on a
  // build for that platform.
  const std::string own = Program("bin/quorvel_cli", "linux build", "linux-x64");
  const std::string windows = Program("win/quorvel_cli.exe", "", "windows-x64");
  const PackageOffer offer = Offer({own, "windows-x64=" + windows});
  EXPECT_EQ(offer.error, "");
  EXPECT_TRUE(offer.notes.empty());
  ASSERT_EQ(settings_.packages.size(), 2u);
  const UpdateManifest& own_build = settings_.packages.at("linux-x64");
  EXPECT_EQ(own_build.url, "/v1/downloads/quorvel_cli");
  EXPECT_EQ(own_build.sha256, Sha256Hexadecimal("linux build"));
  EXPECT_FALSE(own_build.signature.empty());
  // An empty build is a build like any other.
  EXPECT_EQ(settings_.packages.at("windows-x64").size, 0);
  EXPECT_EQ(settings_.packages.at("windows-x64").sha256, Sha256Hexadecimal(""));
  EXPECT_EQ(settings_.package_files.at("linux-x64"), own);
  EXPECT_EQ(settings_.package_files.at("windows-x64"), windows);
  // Set once packages are on offer; the next test shows it stays empty when none is.
  EXPECT_EQ(settings_.preferred_client_version, "1.2.3");
}

TEST_F(ServePackages, WithoutAManifestThatFitsThePackageIsLeftOutWithANote) {
  const std::string plain = Program("plain", "bytes", "");
  const std::string other_platform = Program("mac", "bytes", "mac-arm64");
  // Properly signed, but for 1.0.0 while 1.2.3 is offered. This is the one misfit whose note gives
  // the versions.
  const std::string other_version = Program("old", "bytes", "linux-x64", "1.0.0");
  const std::string changed = Program("changed", "bytes", "linux-x64");
  // The manifest was signed for "bytes"; rewriting the program afterwards leaves a valid signature
  // over a hash and size that no longer fit.
  update::testing::WriteText(changed, "other bytes");
  const std::string forged = Program("forged", "bytes", "linux-x64");
  // Replaces the signed manifest with an unsigned one for the same bytes, so only the signature is
  // at fault.
  update::testing::WriteText(ManifestPathFor(forged),
                             ToJson(update::testing::ManifestOf("bytes", "1.2.3", "/v1/downloads/forged")));
  // The second argument claims linux-x64 for a manifest made for mac-arm64. A misfit does not end
  // the run: error stays empty and the notes follow the order of the arguments.
  const PackageOffer offer = Offer({plain, "linux-x64=" + other_platform, other_version, changed, forged});
  EXPECT_EQ(offer.error, "");
  EXPECT_EQ(offer.notes, (std::vector<std::string>{"plain: no signed manifest", "mac: no signed manifest",
                                                   "old: version 1.0.0, not 1.2.3", "changed: no signed manifest",
                                                   "forged: no signed manifest"}));
  EXPECT_TRUE(settings_.packages.empty());
  EXPECT_TRUE(settings_.package_files.empty());
  EXPECT_EQ(settings_.preferred_client_version, "");
}

TEST_F(ServePackages, ALaterPackageOfAPlatformReplacesTheEarlierOne) {
  const std::string first = Program("first", "one", "linux-x64");
  const std::string second = Program("second", "two", "linux-x64");
  // Two different file names for one platform are allowed, and the second takes the place of the
  // first.
  EXPECT_EQ(Offer({first, second}).error, "");
  EXPECT_EQ(settings_.package_files.at("linux-x64"), second);
  EXPECT_EQ(settings_.packages.at("linux-x64").sha256, Sha256Hexadecimal("two"));
  // Even when the later one cannot be offered: the operator meant it.
  const std::string unsigned_one = Program("third", "three", "");
  // A separate call on the same settings, which still hold the second package. It only yields a
  // note, yet the entry is removed.
  EXPECT_EQ(Offer({unsigned_one}).notes, std::vector<std::string>{"third: no signed manifest"});
  // Both maps lose the platform together; a manifest without its file, or the reverse, would leave
  // half an offer.
  EXPECT_FALSE(settings_.packages.contains("linux-x64"));
  EXPECT_FALSE(settings_.package_files.contains("linux-x64"));
}

TEST_F(ServePackages, RefusalsStopAtTheFirstPackage) {
  const std::string file = Program("a/quorvel_cli", "bytes", "linux-x64");
  // It has no manifest, yet the last case still expects the clash of names, so an unsigned package
  // counts for that rule too.
  const std::string same_name = Program("b/quorvel_cli", "bytes", "");
  const std::string missing = (scratch_.path / "missing").string();
  const std::string share = "two client packages share the file name quorvel_cli (";
  // The first three arguments fail as a missing file, an empty platform and an empty path; the
  // next two have a version that is absent or not x.y.z. Naming one file twice clashes with
  // itself.
  const struct {
    std::vector<std::string> package_arguments;
    std::string version;
    std::string error;
  } cases[] = {
      {{missing, file}, "1.2.3", std::string(kUsage)},
      {{"=" + file}, "1.2.3", std::string(kUsage)},
      {{"linux-x64="}, "1.2.3", std::string(kUsage)},
      {{file}, "", std::string(kUsage)},
      {{file}, "1.2", std::string(kUsage)},
      {{file, file}, "1.2.3", share + "linux-x64 and linux-x64); a download is named by its file"},
      {{file, "windows-x64=" + same_name}, "1.2.3", share + "linux-x64 and windows-x64); a download is named by its file"},
  };
  for (const auto& c : cases) {
    // Without the reset, packages taken in by one case would still be there in the next.
    settings_ = {};
    EXPECT_EQ(Offer(c.package_arguments, c.version).error, c.error) << c.package_arguments[0] << " " << c.version;
  }
  // The arguments after the refused one are never looked at.
  settings_ = {};
  // The valid file stands second, so an empty package map shows that the run ended at the missing
  // one.
  EXPECT_EQ(Offer({missing, file}).error, kUsage);
  EXPECT_TRUE(settings_.packages.empty());
}

}  // namespace
}  // namespace router::cluster
