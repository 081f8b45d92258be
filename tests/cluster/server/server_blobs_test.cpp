// Blobs, client versions, update offers and bundled packages.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "../../net/scratch_folder.h"
#include "cluster/server/cluster_server.h"
#include "core/platform.h"
#include "core/sha256.h"
#include "server_test_host.h"

namespace router::cluster {
namespace {

using net::test::ReadText;
using net::test::ScratchFolder;
using net::test::WriteText;

// Returns the names in sorted order, because a directory is listed in no fixed order. The
// error_code keeps a folder that does not exist from throwing: the list is then empty, so a caller
// sees no difference between a missing folder and an empty one.
std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the folder and leaves everything else at its default. Settings without a folder make the
// server keep its blobs in memory, which the quota case below uses.
ServerSettings BlobSettings(const std::filesystem::path& folder) {
  ServerSettings settings;
  settings.blobs_dir = folder;
  return settings;
}

// A blob's name is the digest of its content, so a second upload of the same bytes gets the same
// answer and adds no file.
TEST(ServerBlobs, TheSameBytesTwiceAreOneFileUnderOneDigest) {
  ScratchFolder scratch;
  ClusterServer server(BlobSettings(scratch.path / "blobs"), nullptr, {});
  const std::string digest = Sha256Hexadecimal("board bytes");
  EXPECT_EQ(server.PutBlob("board bytes", test::kT0).value, digest);
  EXPECT_EQ(server.PutBlob("board bytes", test::kT0).value, digest);
  EXPECT_EQ(FolderNames(scratch.path / "blobs"), std::vector<std::string>{digest});
  EXPECT_EQ(server.GetBlob(digest), "board bytes");
  // Empty bytes are a blob too, under the digest of nothing.
  EXPECT_EQ(server.PutBlob("", test::kT0).value, Sha256Hexadecimal(""));
  EXPECT_EQ(server.GetBlob(Sha256Hexadecimal("")), "");
  EXPECT_FALSE(server.GetBlob(Sha256Hexadecimal("never sent")));
  // Replacing three characters with "../" keeps the usual 64, so a check of the length alone would
  // let this name through. The characters themselves have to be looked at before the name becomes
  // part of a path.
  EXPECT_FALSE(server.GetBlob("../" + digest.substr(3)));
}

// Breaks the upload at one step after another and expects the same result each time: a refusal
// with status 500 and an empty folder. A file under a digest would otherwise be taken for the
// whole blob.
TEST(ServerBlobs, AWriteThatFailsOrComesOutShortLeavesNothingUnderTheDigest) {
  ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path / "blobs";
  ClusterServer server(BlobSettings(folder), nullptr, {});
  const std::string bytes(100000, 'x');
  struct Fault {
    std::string what;
    platform::FailureHook hook;
  };
  // A hook that returns an error number makes that step fail with it, and 0 lets the step go on.
  const std::vector<Fault> faults = {
      {"a failing write", [](platform::SystemCall step, const std::filesystem::path&) {
         return step == platform::SystemCall::Write ? ENOSPC : 0;
       }},
      {"a write that reached the disk short", [](platform::SystemCall step, const std::filesystem::path& path) {
         // Cuts the file to 4096 of its 100000 bytes and still returns 0, so no call reports an
         // error. The server can notice this only by checking what was stored.
         if (step == platform::SystemCall::Write) std::filesystem::resize_file(path, 4096);
         return 0;
       }},
      {"a failing rename", [](platform::SystemCall step, const std::filesystem::path&) {
         return step == platform::SystemCall::Rename ? EIO : 0;
       }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    // The hook lasts for one round of the loop. The next fault starts without it, and the upload
    // after the loop runs with none.
    platform::ScopedFailureHook hook(fault.hook);
    const Answer<std::string> answer = server.PutBlob(bytes, test::kT0);
    EXPECT_FALSE(answer.value);
    EXPECT_EQ(answer.refusal.status, 500);
    EXPECT_EQ(answer.refusal.code, "INTERNAL");
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{}) << "no file under the digest, no temporary left";
  }
  // Once the disk behaves, the same upload stores the blob whole.
  EXPECT_EQ(server.PutBlob(bytes, test::kT0).value, Sha256Hexadecimal(bytes));
  EXPECT_EQ(server.GetBlob(Sha256Hexadecimal(bytes)), bytes);
}

// A file that already has the right name is not proof that the blob is stored. The upload has to
// compare the content and replace a file that differs.
TEST(ServerBlobs, AFileUnderTheDigestThatIsNotItsBytesIsWrittenAgain) {
  // An earlier write that broke off, and a file of the right size that the
  // disk damaged since.
  for (const std::string damaged : {"the wh", "the whole blub"}) {
    SCOPED_TRACE(damaged);
    ScratchFolder scratch;
    const std::filesystem::path folder = scratch.path / "blobs";
    std::filesystem::create_directories(folder);
    const std::string digest = Sha256Hexadecimal("the whole blob");
    WriteText(folder / digest, damaged);
    WriteText(folder / (digest + ".4242.77.partial"), "the");  // a temporary left behind
    ClusterServer server(BlobSettings(folder), nullptr, {});
    EXPECT_EQ(server.PutBlob("the whole blob", test::kT0).value, digest);
    EXPECT_EQ(ReadText(folder / digest), "the whole blob");
    // The digest must be the only name left, so the old temporary has to be gone as well.
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{digest});
  }
}

// The quota is 10 bytes. After 6 are stored, 5 more would make 11 and are refused. Sending the
// same 6 again adds nothing, and 4 more make exactly 10, which is still allowed. Both ways of
// keeping blobs must count alike.
TEST(ServerBlobs, TheQuotaRefusesAnUploadThatWouldPassItBeforeAnythingIsStored) {
  ScratchFolder scratch;
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "in a folder");
    const std::filesystem::path folder = scratch.path / (in_memory ? "unused" : "blobs");
    ServerSettings settings = in_memory ? ServerSettings{} : BlobSettings(folder);
    settings.blob_quota_bytes = 10;
    test::TestHost host(settings);
    EXPECT_EQ(host.Call("POST", "/v1/blobs", "123456").status, 201);
    const test::Exchange full = host.Call("POST", "/v1/blobs", "12345");
    EXPECT_EQ(full.status, 507);
    EXPECT_EQ(full.body, R"({"error":"BLOB_STORE_FULL"})");
    EXPECT_TRUE(full.signed_answer);
    // The refused bytes must not be readable either, so the refusal has to come before the blob is
    // kept.
    EXPECT_FALSE(host.server->GetBlob(Sha256Hexadecimal("12345")));
    if (!in_memory) {
      EXPECT_EQ(FolderNames(folder).size(), 1u);
    }
    // What is stored already is answered again without counting twice, and
    // what still fits is taken.
    EXPECT_EQ(host.Call("POST", "/v1/blobs", "123456").status, 201);
    EXPECT_EQ(host.Call("POST", "/v1/blobs", "1234").status, 201);
  }
  // The default is 2 to the power of 30 bytes, 1 GiB.
  EXPECT_EQ(ServerSettings{}.blob_quota_bytes, 1ull << 30);
}

// A restarted server counts what earlier runs stored: the quota holds
// across restarts, and a temporary an interrupted write left counts for
// nothing.
TEST(ServerBlobs, TheQuotaCountsWhatEarlierRunsStored) {
  ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path / "blobs";
  ServerSettings settings = BlobSettings(folder);
  settings.blob_quota_bytes = 10;
  {
    test::TestHost first(settings);
    EXPECT_EQ(first.Call("POST", "/v1/blobs", "123456").status, 201);
  }
  // The leftover is 10 bytes long, as much as the whole quota. Were it counted, the upload of 4
  // bytes below would be refused as well.
  WriteText(folder / (std::string(64, 'a') + ".1-x.partial"), "0123456789");
  test::TestHost again(settings);
  EXPECT_EQ(again.Call("POST", "/v1/blobs", "12345").status, 507);
  EXPECT_EQ(again.Call("POST", "/v1/blobs", "1234").status, 201);
  // Two files remain, the blobs of 6 and 4 bytes, so the leftover has been removed and not just
  // ignored.
  EXPECT_EQ(FolderNames(folder).size(), 2u);
}

TEST(ServerBlobs, BlobsTravelWholeOverHttp) {
  ScratchFolder scratch;
  test::TestHost host(BlobSettings(scratch.path / "blobs"));
  std::string bytes;
  // Uses each of the 256 byte values once, among them the zero byte, carriage return and line
  // feed, which text handling on the way could cut short or change.
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  const test::Exchange put = host.Call("POST", "/v1/blobs", bytes);
  EXPECT_EQ(put.status, 201);
  // The raw string ends at its closing parenthesis, so it already holds the quote that opens the
  // digest; the last literal closes the quote and the object.
  EXPECT_EQ(put.body, R"({"sha256":")" + Sha256Hexadecimal(bytes) + "\"}");
  const test::Exchange got = host.Call("GET", "/v1/blobs/" + Sha256Hexadecimal(bytes));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.content_type, "application/octet-stream");
  EXPECT_EQ(got.body, bytes);
  EXPECT_TRUE(got.signed_answer);
}

// Fills in a complete manifest so that a case changes only what it is about. The case on bundled
// programs replaces the digest and the size, since those are compared with the file there.
UpdateManifest Manifest(std::string version, std::string platform) {
  UpdateManifest manifest;
  manifest.version = std::move(version);
  manifest.platform = std::move(platform);
  manifest.url = "/v1/downloads/quorvel_cli";
  manifest.sha256 = std::string(64, '0');
  manifest.size = 3;
  return manifest;
}

// An offer needs a package for the agent's platform and an agent version below the preferred one.
// An equal or newer version gets no offer, and neither does one the server cannot compare, such as
// "0.1" with its two parts.
TEST(ServerPackages, AnUpdateIsOfferedOnlyToAnAgentOlderThanThePreferredVersion) {
  ServerSettings settings;
  settings.preferred_client_version = "0.1.10";
  settings.packages["linux-x64"] = Manifest("0.1.10", "linux-x64");
  const ClusterServer server(settings, nullptr, {});
  EXPECT_TRUE(server.UpdateFor("0.1.9", "linux-x64"));  // 10 is above 9 as a number
  EXPECT_FALSE(server.UpdateFor("0.1.10", "linux-x64"));
  EXPECT_FALSE(server.UpdateFor("0.2.0", "linux-x64"));
  EXPECT_FALSE(server.UpdateFor("0.1", "linux-x64"));
  EXPECT_FALSE(server.UpdateFor("0.1.9", "windows-x64"));
  EXPECT_EQ(server.ManifestFor("linux-x64"), Manifest("0.1.10", "linux-x64"));
  // The platform is matched exactly, capital letters included.
  EXPECT_FALSE(server.ManifestFor("Linux-x64"));

  // A preferred version that is not made of numbers cannot be compared, so even a very old agent
  // gets no offer. Each change of the settings below goes to a new server, as they are passed in
  // when it is made.
  settings.preferred_client_version = "latest";
  EXPECT_FALSE(ClusterServer(settings, nullptr, {}).UpdateFor("0.0.1", "linux-x64"));
  settings.preferred_client_version.clear();  // this build's own version
  EXPECT_TRUE(ClusterServer(settings, nullptr, {}).UpdateFor("0.0.1", "linux-x64"));
  EXPECT_FALSE(ClusterServer(settings, nullptr, {}).UpdateFor(ClientVersion(), "linux-x64"));
}

TEST(ServerPackages, ManifestsAndPackageFilesAreServedByExactName) {
  ScratchFolder scratch;
  WriteText(scratch.path / "quorvel_cli", "elf");
  ServerSettings settings;
  settings.packages["linux-x64"] = Manifest("0.1.10", "linux-x64");
  settings.package_files["linux-x64"] = scratch.path / "quorvel_cli";
  // This path is listed but has no file behind it. It separates a package that is known but cannot
  // be read, answered with 500, from a name that is not listed at all.
  settings.package_files["other"] = scratch.path / "gone";
  test::TestHost host(settings);
  const test::Exchange latest = host.Call("GET", "/v1/client/latest/linux-x64");
  EXPECT_EQ(latest.status, 200);
  EXPECT_EQ(latest.body, ToJson(Manifest("0.1.10", "linux-x64")));
  const test::Exchange file = host.Call("GET", "/v1/downloads/quorvel_cli");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.content_type, "application/octet-stream");
  EXPECT_EQ(file.body, "elf");
  // The name differs only in its capitals and must not match, even on a file system that would
  // treat the two as one file.
  EXPECT_EQ(host.Call("GET", "/v1/downloads/QUORVEL_CLI").Code(), "NO_PACKAGE");
  const test::Exchange gone = host.Call("GET", "/v1/downloads/gone");
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(gone.Code(), "PACKAGE_UNREADABLE");
}

// A program is offered only when the manifest beside it verifies and also agrees with it in
// platform, size and digest. A valid signature alone is not enough.
TEST(ServerPackages, ABundledProgramIsOfferedOnlyWithASignedManifestThatMatchesIt) {
  ScratchFolder scratch;
  const std::filesystem::path program = scratch.path / "quorvel_cli";
  WriteText(program, "program bytes");
  UpdateManifest manifest = Manifest("0.1.10", "linux-x64");
  manifest.sha256 = Sha256Hexadecimal("program bytes");
  // The text "program bytes" is 13 bytes long; the case with another size uses 12, so only the
  // size is wrong there.
  manifest.size = 13;
  manifest.signature = "good";
  const ManifestVerifier verify = [](const UpdateManifest& checked, std::string& reason) {
    // The reason is written even when the signature is accepted. The note must still be empty for
    // an offered program, so this text must not end up in it.
    reason = "the manifest's signature is not the release key's";
    return checked.signature == "good";
  };
  std::string note;
  EXPECT_FALSE(BundledPackage(program, "linux-x64", verify, note));
  EXPECT_EQ(note, "quorvel_cli: no signed manifest");

  struct Case {
    std::string what;
    UpdateManifest manifest;
    std::string platform;
    bool offered;
  };
  UpdateManifest forged = manifest;
  forged.signature = "forged";
  // Both altered copies keep the good signature, so the verifier accepts them and it is the
  // comparison with the program file that has to turn them down.
  UpdateManifest other_size = manifest;
  other_size.size = 12;
  UpdateManifest other_digest = manifest;
  other_digest.sha256 = Sha256Hexadecimal("other bytes");
  const std::vector<Case> cases = {
      {"signed and matching", manifest, "linux-x64", true},
      {"a signature that does not verify", forged, "linux-x64", false},
      {"another size", other_size, "linux-x64", false},
      {"another digest", other_digest, "linux-x64", false},
      {"another platform", manifest, "windows-x64", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(ManifestPathFor(program), ToJson(c.manifest));
    const std::optional<UpdateManifest> offered = BundledPackage(program, c.platform, verify, note);
    EXPECT_EQ(offered.has_value(), c.offered);
    // One note string serves all rounds and still holds the earlier message when the first case
    // starts, so a successful call has to clear it. The refusals share one text, whichever check
    // failed.
    EXPECT_EQ(note, c.offered ? "" : "quorvel_cli: no signed manifest");
    if (offered) {
      EXPECT_EQ(*offered, c.manifest);
    }
  }
  // A manifest that cannot be parsed counts as none: the program is not offered and nothing is
  // thrown.
  WriteText(ManifestPathFor(program), "{not json");
  EXPECT_FALSE(BundledPackage(program, "linux-x64", verify, note));
  EXPECT_EQ(ManifestPathFor(program).filename(), "quorvel_cli.manifest.json");
}

}  // namespace
}  // namespace router::cluster
