#pragma once

// The client builds a cluster server offers its agents: each named on the
// server verb as [PLATFORM=]FILE with one common version. A build is
// offered only with its signed release manifest beside it, so an agent is
// never handed a program the release key does not vouch for.

#include <string>
#include <string_view>
#include <vector>

#include "cluster/server/client_packages.h"
#include "cluster/server/server_records.h"

namespace router::cluster {

// What the offer of the packages came to.
struct PackageOffer {
  // The refusal of the first package that could not be taken; empty when
  // every one was. The server verb prints it as a usage error.
  std::string error;
  // One note per package that was taken but is not offered, such as
  // "<file name>: no signed manifest", for the server's log.
  std::vector<std::string> notes;
};

// Reads each --client-package argument in order, stopping at the first refusal:
// PLATFORM=FILE (split at the first "="), or FILE alone for this build's
// own platform. A file that cannot be read, a client version that is not
// x.y.z or an empty platform is refused with "--client-package takes
// [PLATFORM=]FILE, a readable file, with --client-version x.y.z"; a file
// name already taken by another package with "two client packages share
// the file name ...". A package whose manifest ("<file>.manifest.json")
// does not verify with `verify`, names another platform or version, or
// does not match the file's size and SHA-256 gets a note and is left out.
// Each offered package sets `packages` and `package_files` of its
// platform (a later one of the same platform replaces an earlier one) and
// `preferred_client_version`. Nothing is done without arguments.
[[nodiscard]] PackageOffer OfferClientPackages(const std::vector<std::string>& package_arguments,
                                               std::string_view client_version, ServerSettings& settings,
                                               const ManifestVerifier& verify);

}  // namespace router::cluster
