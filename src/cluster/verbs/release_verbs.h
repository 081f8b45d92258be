#pragma once

// The release verbs: a new signing key pair (--release-keygen), the signed
// manifest of one program file (--release-manifest) and what the release
// feed offers (--check-update). A key file is a secret that is never
// overwritten; a manifest this build would not accept is never written.

#include <ostream>
#include <string_view>

#include "app/options/cli_words.h"

namespace router::cluster {

// --release-keygen KEYFILE (the dispatcher has checked the word count):
// the seed as 64 hexadecimal digits and a line feed in a new file readable
// by its owner alone, published without replacing anything; then the
// "release_key: " and "release_public_key: " lines. 3 with
// "error: RELEASE_KEY_EXISTS: " when something stands at the path, or
// "error: RELEASE_KEY: " and the reason when the key cannot be made or
// stored.
[[nodiscard]] int RunReleaseKeygen(const app::CliWords& words, std::ostream& out, std::ostream& err);

// --release-manifest --key K --platform P --version V --url U --file F
// --output O: signs the program file's manifest with the key in K and
// writes it to O (replacing what was there, through a temporary) only when
// it verifies under `public_key`; 2 for bad options or unreadable files, 3
// with "error: RELEASE_SIGN: " when it does not verify, or with
// "error: RELEASE_MANIFEST_WRITE: " when it cannot be written.
[[nodiscard]] int RunReleaseManifest(const app::CliWords& words, std::ostream& out, std::ostream& err,
                                     std::string_view public_key);

// --check-update [--update-feed URL] [--platform P]: asks the feed as an
// agent would and prints what it said: 0 when the feed was read and its
// manifest verified (up to date, or an offer), 3 when it could not be read
// or verified or the build carries no release key (then no feed is
// asked), 2 for bad options.
[[nodiscard]] int RunCheckUpdate(const app::CliWords& words, std::ostream& out, std::ostream& err);
// The same against `public_key` (tests pass the test pair's).
[[nodiscard]] int CheckUpdateWithKey(std::string_view feed, std::string_view platform_name,
                                     std::string_view public_key, std::ostream& out);

}  // namespace router::cluster
