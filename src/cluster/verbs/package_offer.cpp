#include "cluster/verbs/package_offer.h"

#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "cluster/protocol/message_conventions.h"
#include "cluster/worker/worker_files.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

constexpr std::string_view kPackageUsage =
    "--client-package takes [PLATFORM=]FILE, a readable file, with --client-version x.y.z";

}  // namespace

PackageOffer OfferClientPackages(const std::vector<std::string>& package_arguments, std::string_view client_version,
                                 ServerSettings& settings, const ManifestVerifier& verify) {
  PackageOffer offer;
  // Every package taken so far by platform, offered or not: a download is
  // found by its file name alone, so two files of one name could never
  // both be fetched.
  std::map<std::string, std::filesystem::path> taken;
  for (const std::string& package_argument : package_arguments) {
    const std::size_t equals = package_argument.find('=');
    const std::string platform = equals == std::string::npos ? net::PlatformName() : package_argument.substr(0, equals);
    const std::filesystem::path file =
        equals == std::string::npos ? package_argument : package_argument.substr(equals + 1);
    // Only whether it reads counts here; the manifest check reads it again.
    const bool readable = !file.empty() && ReadFile(file).has_value();
    if (!readable || !Version::Parse(client_version) || platform.empty()) {
      offer.error = std::string(kPackageUsage);
      return offer;
    }
    const std::string name = file.filename().string();
    for (const auto& [other_platform, other_file] : taken) {
      if (other_file.filename().string() == name) {
        offer.error = "two client packages share the file name " + name + " (" + other_platform + " and " +
                      platform + "); a download is named by its file";
        return offer;
      }
    }
    taken[platform] = file;
    std::string note;
    std::optional<UpdateManifest> manifest = BundledPackage(file, platform, verify, note);
    // The agents are told to prefer this version; a package of another one
    // would have them update again and again.
    if (manifest && manifest->version != client_version) {
      note = name + ": version " + manifest->version + ", not " + std::string(client_version);
      manifest.reset();
    }
    if (!manifest) {
      // It still replaces what an earlier package offered for its platform.
      settings.packages.erase(platform);
      settings.package_files.erase(platform);
      offer.notes.push_back(std::move(note));
      continue;
    }
    settings.packages[platform] = std::move(*manifest);
    settings.package_files[platform] = file;
    settings.preferred_client_version = std::string(client_version);
  }
  return offer;
}

}  // namespace router::cluster
