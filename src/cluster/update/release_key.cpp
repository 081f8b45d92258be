// The release public key is a build setting (QUORVEL_RELEASE_PUBLIC_KEY);
// this file alone is compiled again when it changes.

#include "cluster/update/release_feed.h"

#ifndef QUORVEL_RELEASE_PUBLIC_KEY
#define QUORVEL_RELEASE_PUBLIC_KEY ""
#endif
#ifndef QUORVEL_RELEASE_KEY_IS_TEST
#define QUORVEL_RELEASE_KEY_IS_TEST 0
#endif

namespace router::update {

std::string_view ReleasePublicKey() { return QUORVEL_RELEASE_PUBLIC_KEY; }

bool ReleaseKeyIsTestKey() { return QUORVEL_RELEASE_KEY_IS_TEST != 0; }

}  // namespace router::update
