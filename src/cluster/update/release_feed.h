#pragma once

// Signed release manifests and the release feed: the text a release
// signature covers, Ed25519 keys, signing and checking, and the reader of a
// feed document. A manifest is only ever trusted after VerifyManifest has
// checked it against the release public key; nothing here keeps state.
//
// Errors are written into the caller's text; nothing throws on bad input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/protocol/capabilities.h"

namespace router::cluster::update {

// The path of the release feed on its host; the platform name replaces the
// placeholder (FeedUrlFor).
inline constexpr std::string_view kFeedPath = "/downloads/tamsket/latest-{platform}.json";
// The maker's release feed, which programs check unless told another.
inline constexpr std::string_view kDefaultFeedTemplate =
    "https://downloads.quorvel.org/downloads/tamsket/latest-{platform}.json";

// The release public key built into this program: 64 lower-case
// hexadecimal digits, or empty for a build without one (which refuses every
// update with "this program carries no release key").
[[nodiscard]] std::string_view ReleasePublicKey();

// Whether the built-in key is the repository's test key, whose seed is
// public: such a build must say so wherever it shows its version.
[[nodiscard]] bool ReleaseKeyIsTestKey();

// What `--version` prints for `program`: its name, its version and the
// release key it takes updates under ("no release key" when it has none).
[[nodiscard]] std::string VersionLine(std::string_view program);

// The template with its first "{platform}" replaced by the platform name;
// later ones, and a template without one, stay as they are.
[[nodiscard]] std::string FeedUrlFor(std::string_view feed_template, std::string_view platform);

// The six lines a release signature covers, each ended by a line feed:
// "tamsket-release 1", then version, platform, url, sha256 and size, each
// after its name and a blank, inserted byte for byte. The signature itself
// is not part of it.
[[nodiscard]] std::string SignedText(const cluster::UpdateManifest& manifest);

struct ReleaseKeyPair {
  std::string signing_key;  // the Ed25519 seed, 64 lower-case hexadecimal digits
  std::string public_key;   // 64 lower-case hexadecimal digits
};

// The public key of the Ed25519 pair made from the seed; nothing, with "a
// signing key is 64 hexadecimal digits", for a seed that does not decode.
[[nodiscard]] std::optional<std::string> PublicKeyFromSeed(std::string_view seed, std::string& error);

// A new key pair from the system's random source.
[[nodiscard]] std::optional<ReleaseKeyPair> GenerateKeyPair(std::string& error);

// Replaces the manifest's signature by the Ed25519 signature of its signed
// text; false, the manifest unchanged, for a signing key that does not
// decode.
[[nodiscard]] bool SignManifest(cluster::UpdateManifest& manifest, std::string_view signing_key, std::string& error);

// Whether the signature is a valid Ed25519 signature of the signed text
// under the public key. The key is examined first, so a build without a key
// refuses even an unsigned manifest with "this program carries no release
// key"; then "the manifest is not signed" for a signature that is not 128
// hexadecimal digits, and "the manifest's signature is not the release
// key's" for one that does not verify.
[[nodiscard]] bool VerifyManifest(const cluster::UpdateManifest& manifest, std::string_view public_key,
                                  std::string& error);

// The fields every offered program must have before its signature is even
// looked at: a release version, a SHA-256 of 64 characters and a size
// above 0; otherwise "the manifest's version, SHA-256 or size is
// malformed".
[[nodiscard]] bool ManifestFieldsWellFormed(const cluster::UpdateManifest& manifest, std::string& error);

// The manifest of a feed document, present only when the document is a JSON
// object holding a manifest whose url begins with "https://", whose fields
// are well formed and whose signature verifies under the public key.
[[nodiscard]] std::optional<cluster::UpdateManifest> ReadFeed(std::string_view feed, std::string_view public_key,
                                                              std::string& error);

// The 32 bytes of exactly 64 hexadecimal digits (either case), high nibble
// first; nothing for any other text.
[[nodiscard]] std::optional<std::array<unsigned char, 32>> FromHex(std::string_view text);

}  // namespace router::cluster::update
