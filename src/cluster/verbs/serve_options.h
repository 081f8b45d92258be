#pragma once

// The words of the --serve verb: the endpoint and the options, read into
// the server's settings and what the verb keeps beside them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/options/cli_words.h"
#include "cluster/server/server_records.h"
#include "net/endpoint.h"

namespace router::cluster {

// What the verb keeps for itself beside the server's settings.
struct ServeSettings {
  net::Endpoint endpoint;  // a bare port listens on 0.0.0.0
  ServerSettings server;
  std::filesystem::path state_dir = "router-server";
  std::filesystem::path pairing_file;  // empty: "pairing.json" in the state folder
  std::string client_version;
  std::vector<std::string> client_packages;  // [PLATFORM=]FILE, in the order given
  std::uint16_t discovery_port = 8890;       // 0: no discovery
};

// The words read, or the line (without its line end) the verb refuses them
// with: "error: CLI_BAD_ENDPOINT: --serve takes [HOST:]PORT, not " and the
// word for the endpoint, else "error: CLI_USAGE: " and the first problem of
// the options. Nothing is opened; the client packages are not looked at.
struct ServeOptionsRead {
  std::optional<ServeSettings> settings;
  std::string refusal;
};

// The timings below this many milliseconds are refused: a server ticking
// faster than its agents can answer would give their jobs away.
inline constexpr std::int64_t kShortestTimingMs = 50;

[[nodiscard]] ServeOptionsRead ReadServeOptions(const app::CliWords& words);

}  // namespace router::cluster
