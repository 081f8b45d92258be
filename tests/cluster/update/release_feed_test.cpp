/*
 * Checks how a release manifest is signed, verified and read from a feed. Most tests start from
 * one well-formed manifest, sign it with the repository's test pair or with fresh keys, change
 * something, and compare both the result and the exact error text. The signature covers the text
 * that SignedText builds, not the JSON, so a feed can be laid out differently and still verify.
 * ReadFeed is tested last because it joins the steps before it: parsing, checking the fields, then
 * verifying the key and signature. One test has the openssl program sign the same text, so the
 * code is not judged by itself alone.
 */
#include "cluster/update/release_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/protocol/cluster_mac.h"
#include "update_test_support.h"
#include "outside_judge.h"

namespace router::cluster::update {
namespace {

using testing::ReadTestKey;
using testing::Signed;
using testing::TestKey;

// Passes each field check that ReadFeed makes below, but carries no signature. A test that changes
// one field can therefore put a refusal down to that change.
cluster::UpdateManifest SampleManifest() {
  cluster::UpdateManifest manifest;
  manifest.version = "0.1.11";
  manifest.platform = "linux-x64";
  manifest.url = "https://releases.example/quorvel_cli";
  manifest.sha256 = std::string(64, 'a');
  manifest.size = 5;
  return manifest;
}

TEST(ReleaseKeys, SeedsGiveTheirRfc8032PublicKeys) {
  std::string error;
  // RFC 8032, section 7.1, test 1.
  EXPECT_EQ(PublicKeyFromSeed("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", error),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Upper-case digits decode to the same key, printed back in lower case.
  EXPECT_EQ(PublicKeyFromSeed("9D61B19DEFFD5A60BA844AF492EC2CC44449C5697B326919703BAC031CAE7F60", error),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Signed uses the seed while the checks use the public key, so a mismatched pair on disk would
  // make the later signature tests fail for a reason that is hard to see. The message here names
  // it.
  const TestKey key = ReadTestKey();
  EXPECT_EQ(PublicKeyFromSeed(key.seed, error), key.public_key) << "the repository's test pair does not match";

  // Two seeds have the wrong length (63 and 65) and one is empty. The other two are 64 characters
  // long but hold a character that is no digit. The blank stands first in the last pair, " a",
  // which a number parser that skips blanks would accept as 0x0a.
  for (const std::string& seed : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                  std::string(), std::string(62, 'a') + " a"}) {
    // Cleared so that the message of the previous seed cannot satisfy the comparison below.
    error.clear();
    EXPECT_FALSE(PublicKeyFromSeed(seed, error).has_value()) << seed;
    EXPECT_EQ(error, "a signing key is 64 hexadecimal digits") << seed;
    EXPECT_FALSE(FromHex(seed).has_value()) << seed;
  }
}

TEST(ReleaseKeys, GeneratedPairsAreFreshAndBelongTogether) {
  std::string error;
  const std::optional<ReleaseKeyPair> first = GenerateKeyPair(error);
  const std::optional<ReleaseKeyPair> second = GenerateKeyPair(error);
  ASSERT_TRUE(first && second) << error;
  // A generator that returned a fixed pair would pass the other checks on the first pair, but not
  // this one.
  EXPECT_NE(first->signing_key, second->signing_key);
  EXPECT_TRUE(cluster::IsLowerHexadecimal(first->signing_key, 64));
  EXPECT_EQ(PublicKeyFromSeed(first->signing_key, error), first->public_key);
  cluster::UpdateManifest manifest = SampleManifest();
  ASSERT_TRUE(SignManifest(manifest, first->signing_key, error));
  EXPECT_TRUE(VerifyManifest(manifest, first->public_key, error)) << error;
  // The same signed manifest is refused under the other pair's public key, so the success above
  // depends on the key and not just on the signature's form.
  EXPECT_FALSE(VerifyManifest(manifest, second->public_key, error));
}

TEST(ReleaseKeys, TheBuiltInKeyIsTheBuildSetting) {
  EXPECT_EQ(ReleasePublicKey(), QUORVEL_CONFIGURED_RELEASE_KEY);
  // Compares two answers instead of expecting true or false, so the test holds whether the build
  // was configured with the test key or with another.
  EXPECT_EQ(ReleaseKeyIsTestKey(), ReleasePublicKey() == ReadTestKey().public_key);
}

TEST(SignedText, IsSixLinesOfTheFieldsByteForByte) {
  cluster::UpdateManifest manifest = SampleManifest();
  // A signature cannot cover itself: the expected text has no line for it, and this value must
  // leave no trace.
  manifest.signature = "ignored";
  EXPECT_EQ(SignedText(manifest),
            "tamsket-release 1\nversion 0.1.11\nplatform linux-x64\nurl https://releases.example/quorvel_cli\n"
            "sha256 " + std::string(64, 'a') + "\nsize 5\n");
  // SignedText writes values as they are and judges none of them. The url keeps its own leading
  // blank after the separating one, hence two blanks, and also its carriage return. Refusing a
  // negative size is left to ReadFeed.
  manifest.size = -5;
  manifest.url = " spaced url\r";
  const std::string text = SignedText(manifest);
  EXPECT_NE(text.find("\nurl  spaced url\r\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nsize -5\n")) << text;
}

TEST(FeedUrl, ReplacesTheFirstPlaceholderOnly) {
  EXPECT_EQ(FeedUrlFor(std::string("https://host") + std::string(kFeedPath), "linux-x64"),
            "https://host/downloads/tamsket/latest-linux-x64.json");
  // The second placeholder stays in the result, and a template without one comes back unchanged,
  // as the next check shows.
  EXPECT_EQ(FeedUrlFor("https://h/{platform}/{platform}", "windows-x64"), "https://h/windows-x64/{platform}");
  EXPECT_EQ(FeedUrlFor("https://h/latest.json", "linux-x64"), "https://h/latest.json");
}

// A signature made by OpenSSL from the same seed verifies, and equals ours:
// Ed25519 signatures are deterministic.
TEST(ReleaseSignatures, OpensslSignaturesOfTheSignedTextVerify) {
  const std::string openssl = testing::SystemProgram("openssl");
  QUORVEL_NEED_JUDGE(::router::test_support::ProgramJudgeAbsent("openssl", {"version"}, "openssl"));
  const TestKey key = ReadTestKey();
  testing::ScratchFolder scratch;
  // The seed as a PKCS#8 Ed25519 private key: the fixed DER prefix, then it.
  std::string der = std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
  // Decoded to raw bytes because the key file holds the seed itself and not its digits: 16 prefix
  // bytes and 32 seed bytes make 48.
  const std::optional<std::array<unsigned char, 32>> seed = FromHex(key.seed);
  ASSERT_TRUE(seed);
  der.append(reinterpret_cast<const char*>(seed->data()), seed->size());
  testing::WriteText(scratch.path / "key.der", der);
  cluster::UpdateManifest manifest = SampleManifest();
  testing::WriteText(scratch.path / "signed.txt", SignedText(manifest));
  // With -rawin openssl takes the file as the message itself and not as a digest made beforehand.
  // Ed25519 needs the whole message.
  ASSERT_TRUE(testing::RunTool(openssl,
                               {"pkeyutl", "-sign", "-rawin", "-inkey", (scratch.path / "key.der").string(),
                                "-keyform", "DER", "-in", (scratch.path / "signed.txt").string(), "-out",
                                (scratch.path / "signature").string()},
                               scratch.path / "openssl.log"))
      << testing::ReadText(scratch.path / "openssl.log");
  const std::string signature = testing::ReadText(scratch.path / "signature");
  // The tool writes 64 raw bytes, while the manifest carries them as 128 hexadecimal digits, so
  // they are converted before use.
  ASSERT_EQ(signature.size(), 64u);
  manifest.signature =
      cluster::LowerHex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
  std::string error;
  EXPECT_TRUE(VerifyManifest(manifest, key.public_key, error)) << error;
  EXPECT_EQ(Signed(manifest, key).signature, manifest.signature);
}

TEST(ReleaseSignatures, AnyChangedFieldOrSignatureFailsVerification) {
  const TestKey key = ReadTestKey();
  const cluster::UpdateManifest good = Signed(SampleManifest(), key);
  std::string error;
  ASSERT_TRUE(VerifyManifest(good, key.public_key, error)) << error;
  std::string upper = good.signature;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  cluster::UpdateManifest upper_case = good;
  upper_case.signature = upper;
  EXPECT_TRUE(VerifyManifest(upper_case, key.public_key, error)) << error;

  // Six copies, each with one departure from the signed original. The last keeps all its fields
  // and takes the signature made for size 6, so it is well formed and made by the right key, yet
  // belongs to other text.
  std::vector<cluster::UpdateManifest> changed(6, good);
  changed[0].version = "0.1.12";
  changed[1].platform = "windows-x64";
  changed[2].url += "x";
  changed[3].sha256[0] = 'b';
  changed[4].size = 6;
  changed[5].signature = Signed(changed[4], key).signature;  // a valid signature of another text
  for (const cluster::UpdateManifest& manifest : changed) {
    error.clear();
    EXPECT_FALSE(VerifyManifest(manifest, key.public_key, error)) << cluster::ToJson(manifest);
    EXPECT_EQ(error, "the manifest's signature is not the release key's") << cluster::ToJson(manifest);
  }
}

TEST(ReleaseSignatures, KeyIsExaminedBeforeTheSignature) {
  const TestKey key = ReadTestKey();
  const cluster::UpdateManifest good = Signed(SampleManifest(), key);
  // Has the same fields as the signed manifest, so only the key and signature put in by each case
  // decide the outcome.
  cluster::UpdateManifest unsigned_manifest = SampleManifest();
  struct Case {
    std::string key;
    std::string signature;
    std::string error;
  };
  // The second case has both faults, and the key's message must win. A key one digit short counts
  // as no key. Signatures of 0, 127 and 129 digits, and one of 128 characters ending in "x", count
  // as unsigned, which is a different error from a well-formed signature that does not match.
  const Case cases[] = {
      {"", good.signature, "this program carries no release key"},
      {"", "", "this program carries no release key"},
      {key.public_key.substr(1), good.signature, "this program carries no release key"},
      {key.public_key, "", "the manifest is not signed"},
      {key.public_key, good.signature.substr(1), "the manifest is not signed"},
      {key.public_key, good.signature + "0", "the manifest is not signed"},
      {key.public_key, good.signature.substr(1) + "x", "the manifest is not signed"},
  };
  for (const Case& c : cases) {
    unsigned_manifest.signature = c.signature;
    std::string error;
    EXPECT_FALSE(VerifyManifest(unsigned_manifest, c.key, error)) << c.key << " " << c.signature;
    EXPECT_EQ(error, c.error) << c.key << " " << c.signature;
  }
  std::string error;
  cluster::UpdateManifest untouched = SampleManifest();
  EXPECT_FALSE(SignManifest(untouched, "not a key", error));
  EXPECT_EQ(error, "a signing key is 64 hexadecimal digits");
  // A failed signing must leave the manifest as it was, with no partial signature.
  EXPECT_EQ(untouched, SampleManifest());
}

std::string FeedOf(const cluster::UpdateManifest& manifest) { return cluster::ToJson(manifest); }

TEST(ReleaseFeed, AcceptsOnlyWellFormedHttpsManifestsSignedByTheKey) {
  const TestKey key = ReadTestKey();
  const cluster::UpdateManifest good = Signed(SampleManifest(), key);
  std::string error;
  EXPECT_EQ(ReadFeed(FeedOf(good), key.public_key, error), good) << error;
  // Member order, blanks and extra members do not touch the signed text.
  const std::string reformatted = "{ \"extra\": [1, {\"a\": 2}],\n \"signature\": \"" + good.signature +
                                  "\", \"size\": 5, \"sha256\": \"" + good.sha256 +
                                  "\",\n\t\"url\": \"https://releases.example/quorvel_cli\", \"platform\": "
                                  "\"linux-x64\", \"version\": \"0.1.11\" }";
  EXPECT_EQ(ReadFeed(reformatted, key.public_key, error), good) << error;

  // The change is made before signing, so the signature fits the changed fields. A refusal of such
  // a feed must then come from the field checks.
  const auto with = [&](auto change) {
    cluster::UpdateManifest manifest = SampleManifest();
    change(manifest);
    return FeedOf(Signed(manifest, key));
  };
  const auto unsigned_with = [&](auto change) {
    cluster::UpdateManifest manifest = SampleManifest();
    change(manifest);
    return FeedOf(manifest);
  };
  // Changed after signing: the size of 6 is valid in itself, but the signature was made for 5, so
  // only the signature check can refuse it.
  cluster::UpdateManifest one_changed = good;
  one_changed.size = 6;
  struct Case {
    std::string feed;
    std::string key;
    std::string error;
  };
  const std::string malformed = "the manifest's version, SHA-256 or size is malformed";
  const Case cases[] = {
      {"[1]", key.public_key, "the feed is not a JSON object"},
      {"\"text\"", key.public_key, "the feed is not a JSON object"},
      {"{\"version\":\"0.1.11\"}", key.public_key, "missing field platform"},
      {"{\"version\":1,\"platform\":\"p\",\"url\":\"u\",\"sha256\":\"s\",\"size\":1}", key.public_key,
       "field version is not a string"},
      {with([](auto& m) { m.url = "http://releases.example/quorvel_cli"; }), key.public_key,
       "the manifest's url is not https"},
      {with([](auto& m) { m.url = "HTTPS://releases.example/quorvel_cli"; }), key.public_key,
       "the manifest's url is not https"},
      {with([](auto& m) { m.version = "0.1"; }), key.public_key, malformed},
      {with([](auto& m) { m.sha256.pop_back(); }), key.public_key, malformed},
      {with([](auto& m) { m.size = -5; }), key.public_key, malformed},
      // Size is checked before the signature is looked at.
      {unsigned_with([](auto& m) { m.size = 0; }), key.public_key, malformed},
      {unsigned_with([](auto&) {}), key.public_key, "the manifest is not signed"},
      {FeedOf(good), "", "this program carries no release key"},
      {unsigned_with([](auto&) {}), "", "this program carries no release key"},
      {FeedOf(one_changed), key.public_key, "the manifest's signature is not the release key's"},
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_FALSE(ReadFeed(c.feed, c.key, error).has_value()) << c.feed;
    EXPECT_EQ(error, c.error) << c.feed;
  }
  // For broken JSON only the presence of a message is required, so its wording may change without
  // touching this test.
  error.clear();
  EXPECT_FALSE(ReadFeed("{", key.public_key, error).has_value());
  EXPECT_FALSE(error.empty());
  // The characters of the digest are the staging's to check, not the feed's.
  const std::string odd_digest = with([](auto& m) { m.sha256 = std::string(64, 'z'); });
  EXPECT_TRUE(ReadFeed(odd_digest, key.public_key, error).has_value()) << error;
}

}  // namespace
}  // namespace router::cluster::update
