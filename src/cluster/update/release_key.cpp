// The release public key is a build setting (QUORVEL_RELEASE_PUBLIC_KEY);
// this file alone is compiled again when it changes.

#include "cluster/update/release_feed.h"

#include <string>

#include "cluster/protocol/message_conventions.h"

#ifndef QUORVEL_RELEASE_PUBLIC_KEY
// An empty default lets a build without a configured key compile; VerifyManifest then fails to
// decode the key and refuses every manifest.
#define QUORVEL_RELEASE_PUBLIC_KEY ""
#endif
#ifndef QUORVEL_RELEASE_KEY_IS_TEST
#define QUORVEL_RELEASE_KEY_IS_TEST 0
#endif

namespace router::cluster::update {

std::string_view ReleasePublicKey() { return QUORVEL_RELEASE_PUBLIC_KEY; }

bool ReleaseKeyIsTestKey() { return QUORVEL_RELEASE_KEY_IS_TEST != 0; }

std::string VersionLine(std::string_view program) {
  const std::string_view key = ReleasePublicKey();
  std::string line = std::string(program) + " " + std::string(cluster::ClientVersion()) + " (";
  // The empty key is tested first, so a build without a key says so even when the test flag is
  // set.
  if (key.empty()) {
    line += "no release key: it installs no update";
  } else if (ReleaseKeyIsTestKey()) {
    line += "a test build: the repository's test release key " + std::string(key.substr(0, 16)) +
            ", whose seed is public";
  } else {
    // Sixteen of the 64 digits, the first 8 bytes of the key, are shown to tell keys apart.
    line += "release key " + std::string(key.substr(0, 16));
  }
  return line + ")";
}

}  // namespace router::cluster::update
