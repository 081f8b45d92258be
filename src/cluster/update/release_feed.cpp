/*
 * Builds the text a release signature covers, signs and checks manifests with Ed25519, and reads a
 * feed document into a checked manifest. SignManifest and VerifyManifest both take their bytes
 * from SignedText, so signer and checker agree only while both go through it. ReadFeed parses the
 * JSON, converts it, tests the url scheme and the field shapes, and checks the signature last; the
 * first failure writes the error and ends the reading. Keys and signatures arrive as hexadecimal
 * text, which BytesFromHex decodes before libsodium gets them, and EnsureCryptography runs ahead
 * of the random, key and signature calls.
 */
#include "cluster/update/release_feed.h"

#include <sodium.h>

#include <utility>

#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/message_conventions.h"
#include "core/json.h"

namespace router::cluster::update {
namespace {

constexpr std::string_view kPlaceholder = "{platform}";
constexpr std::string_view kBadSigningKey = "a signing key is 64 hexadecimal digits";

// Digits map to 0-9 and letters of either case to 10-15: 'b' gives 'b' - 'a' + 10 = 11.
std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// Decodes exactly 2 * N hexadecimal digits of either case.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> BytesFromHex(std::string_view text) {
  // The length test must come first: the loop reads text[2 * i + 1] with no bound of its own. For
  // N = 32 only a text of 64 characters passes, so an empty key is refused here.
  if (text.size() != 2 * N) return std::nullopt;
  std::array<unsigned char, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::optional<unsigned> high = HexDigit(text[2 * i]);
    const std::optional<unsigned> low = HexDigit(text[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    // The first digit of a pair is the high nibble: "3f" gives (3 << 4) | 15 = 63.
    bytes[i] = static_cast<unsigned char>((*high << 4) | *low);
  }
  return bytes;
}

using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;
using SecretKey = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;
using Signature = std::array<unsigned char, crypto_sign_BYTES>;
// The code writes 32 for a seed, and libsodium takes bare pointers without lengths; a size that
// differed would mean reads or writes past an array, so the build stops instead.
static_assert(crypto_sign_SEEDBYTES == 32 && crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);

// The secret key of a seed, wiped when it goes out of scope on every path.
struct WipedSecretKey {
  SecretKey bytes{};
  // sodium_memzero, because a compiler may drop an ordinary write to memory that is about to go
  // out of use.
  ~WipedSecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

std::optional<std::array<unsigned char, 32>> FromHex(std::string_view text) { return BytesFromHex<32>(text); }

std::string FeedUrlFor(std::string_view feed_template, std::string_view platform) {
  std::string url(feed_template);
  if (const std::size_t at = url.find(kPlaceholder); at != std::string::npos) {
    url.replace(at, kPlaceholder.size(), platform);
  }
  return url;
}

std::string SignedText(const cluster::UpdateManifest& manifest) {
  // Changing a name, the order or a line feed here makes every signature made before fail to
  // verify. The size is written in decimal, so 1048576 gives "size 1048576".
  std::string text = "tamsket-release 1\n";
  text.append("version ").append(manifest.version).append("\n");
  text.append("platform ").append(manifest.platform).append("\n");
  text.append("url ").append(manifest.url).append("\n");
  text.append("sha256 ").append(manifest.sha256).append("\n");
  text.append("size ").append(std::to_string(manifest.size)).append("\n");
  return text;
}

std::optional<std::string> PublicKeyFromSeed(std::string_view seed, std::string& error) {
  std::optional<std::array<unsigned char, 32>> seed_bytes = FromHex(seed);
  if (!seed_bytes) {
    error = kBadSigningKey;
    return std::nullopt;
  }
  cluster::EnsureCryptography();
  PublicKey public_key{};
  WipedSecretKey secret;
  crypto_sign_seed_keypair(public_key.data(), secret.bytes.data(), seed_bytes->data());
  // The seed alone is enough to derive the secret key again, so the decoded copy is wiped as soon
  // as the pair exists. The caller's text is left as it is.
  sodium_memzero(seed_bytes->data(), seed_bytes->size());
  return cluster::LowerHex(public_key.data(), public_key.size());
}

std::optional<ReleaseKeyPair> GenerateKeyPair(std::string& error) {
  cluster::EnsureCryptography();
  std::array<unsigned char, 32> seed{};
  // randombytes_buf has no failure status: libsodium aborts the process
  // rather than hand out bytes that are not random.
  randombytes_buf(seed.data(), seed.size());
  ReleaseKeyPair pair;
  pair.signing_key = cluster::LowerHex(seed.data(), seed.size());
  sodium_memzero(seed.data(), seed.size());
  // Derived from the hexadecimal text rather than the raw seed, so the public key belongs to
  // exactly the text the caller will later sign with.
  std::optional<std::string> public_key = PublicKeyFromSeed(pair.signing_key, error);
  if (!public_key) {
    sodium_memzero(pair.signing_key.data(), pair.signing_key.size());
    return std::nullopt;
  }
  pair.public_key = std::move(*public_key);
  return pair;
}

bool SignManifest(cluster::UpdateManifest& manifest, std::string_view signing_key, std::string& error) {
  std::optional<std::array<unsigned char, 32>> seed = FromHex(signing_key);
  if (!seed) {
    error = kBadSigningKey;
    return false;
  }
  cluster::EnsureCryptography();
  PublicKey public_key{};
  WipedSecretKey secret;
  crypto_sign_seed_keypair(public_key.data(), secret.bytes.data(), seed->data());
  sodium_memzero(seed->data(), seed->size());
  // The old signature is not in this text, so a manifest that is already signed can be signed
  // again.
  const std::string text = SignedText(manifest);
  Signature signature{};
  // The null pointer declines the length output: a detached signature is always crypto_sign_BYTES
  // long.
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       secret.bytes.data());
  manifest.signature = cluster::LowerHex(signature.data(), signature.size());
  return true;
}

bool VerifyManifest(const cluster::UpdateManifest& manifest, std::string_view public_key, std::string& error) {
  const std::optional<PublicKey> key = BytesFromHex<crypto_sign_PUBLICKEYBYTES>(public_key);
  if (!key) {
    error = "this program carries no release key";
    return false;
  }
  const std::optional<Signature> signature = BytesFromHex<crypto_sign_BYTES>(manifest.signature);
  if (!signature) {
    error = "the manifest is not signed";
    return false;
  }
  cluster::EnsureCryptography();
  const std::string text = SignedText(manifest);
  if (crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  key->data()) != 0) {
    error = "the manifest's signature is not the release key's";
    return false;
  }
  return true;
}

bool ManifestFieldsWellFormed(const cluster::UpdateManifest& manifest, std::string& error) {
  if (!cluster::Version::Parse(manifest.version) || manifest.sha256.size() != 64 || manifest.size <= 0) {
    error = "the manifest's version, SHA-256 or size is malformed";
    return false;
  }
  return true;
}

std::optional<cluster::UpdateManifest> ReadFeed(std::string_view feed, std::string_view public_key,
                                                std::string& error) {
  constexpr std::string_view kNotAnObject = "the feed is not a JSON object";
  std::string parse_error;
  const std::optional<json::Value> document = json::ParseDocument(feed, &parse_error);
  if (!document) {
    // The parser's own reason is preferred; the general text stands in when it left none.
    error = parse_error.empty() ? std::string(kNotAnObject) : parse_error;
    return std::nullopt;
  }
  if (document->Index() != json::kObjectIndex) {
    error = kNotAnObject;
    return std::nullopt;
  }
  const auto& members = std::get<json::kObjectIndex>(document->data);
  // A null member pointer is read as an object without members, so the conversion gets an empty
  // list instead of a null dereference.
  std::optional<cluster::UpdateManifest> manifest =
      cluster::UpdateManifestFromJson(members ? *members : json::Members{}, error);
  if (!manifest) return std::nullopt;
  if (!manifest->url.starts_with("https://")) {
    error = "the manifest's url is not https";
    return std::nullopt;
  }
  if (!ManifestFieldsWellFormed(*manifest, error)) return std::nullopt;
  if (!VerifyManifest(*manifest, public_key, error)) return std::nullopt;
  return manifest;
}

}  // namespace router::cluster::update
