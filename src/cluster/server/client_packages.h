#pragma once

// What a cluster server tells agents about client programs: the versions it
// wants, the packages it offers, and the package files it serves; and how a
// host finds a bundled program it may offer, which it does only with a
// signed manifest beside it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/protocol/capabilities.h"

namespace router::cluster {

// A package file as the downloads route reads it.
struct PackageFileRead {
  enum class Outcome { Read, NoSuchPackage, Unreadable };
  Outcome outcome = Outcome::NoSuchPackage;
  std::string bytes;
  std::string reason;  // why an Unreadable file could not be read
};

// Checks a manifest's signature against the release key; false with the
// reason in the text. The host passes the self-update's check with the
// key built into the program.
using ManifestVerifier = std::function<bool(const UpdateManifest& manifest, std::string& reason)>;

// The file name of a bundled program's manifest: the program's file name
// and ".manifest.json", beside it.
[[nodiscard]] std::filesystem::path ManifestPathFor(const std::filesystem::path& program);

// A bundled program offered to agents of `platform`: the manifest beside
// it, when it reads, is signed (the verifier agrees), names that platform
// and matches the program's size and SHA-256. Otherwise nothing, with the
// note "<program file name>: no signed manifest" for the host's log.
[[nodiscard]] std::optional<UpdateManifest> BundledPackage(const std::filesystem::path& program,
                                                           std::string_view platform,
                                                           const ManifestVerifier& verify, std::string& note);

}  // namespace router::cluster
