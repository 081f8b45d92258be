#pragma once

// The cluster token of a command-line client or a desktop client of
// another machine's server: QUORVEL_CLUSTER_TOKEN when it is set and not
// empty, else the first line of "cluster.token" in the settings folder,
// where the operator copies the server's token. The token never appears in
// an error text.

#include <filesystem>
#include <string>
#include <string_view>

namespace router::cluster {

inline constexpr std::string_view kTokenVariable = "QUORVEL_CLUSTER_TOKEN";
inline constexpr std::string_view kTokenFileName = "cluster.token";

struct ClientToken {
  std::string token;  // empty when none was found
  std::string error;  // why not; empty when found
};

[[nodiscard]] ClientToken LoadClientToken(const std::filesystem::path& settings_folder);

// A warning line when the token would be read from the settings folder's
// "cluster.token" and other users may read that file; empty otherwise.
[[nodiscard]] std::string ReadableTokenWarning(const std::filesystem::path& settings_folder);

// Where a client's token is read from, as refusals name it:
// "QUORVEL_CLUSTER_TOKEN, else <settings folder>/cluster.token".
[[nodiscard]] std::string TokenSource(const std::filesystem::path& settings_folder);

}  // namespace router::cluster
