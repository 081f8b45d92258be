#pragma once

// The --serve verb: this process becomes a cluster server. It reads the
// endpoint and the options into the server's settings, opens the state
// folder's log and store, serves the HTTP API, answers LAN discovery,
// probes the agents of its pairing file and ticks the server every 250 ms
// until Ctrl-C or SIGTERM. Jobs, attempts and leases stay in the store for
// the next start on the same folder.
//
// The server's token is its pairing file's, made at the first start: every
// route wants it, whatever address the server listens on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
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

// Runs the verb: 0 after a stop by Ctrl-C or SIGTERM, 2 for a bad endpoint,
// option or client package, 3 when the store cannot be opened or the port
// cannot be listened on.
[[nodiscard]] int RunServe(const app::CliWords& words, std::ostream& out, std::ostream& err);

}  // namespace router::cluster
