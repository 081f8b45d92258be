#pragma once

// Two objects that travel nested in other messages and also on their own:
// what an agent's machine and program can do, and one program build that an
// agent may install. Their readers take the members of an object already
// parsed; a caller holding a whole document parses it and checks that it is
// an object first, in its own words.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace router::cluster {

struct Capabilities {
  std::string architecture;
  std::int64_t logical_threads = 0;
  std::int64_t memory_mb = 0;
  std::vector<std::string> routing_engines;
  std::vector<std::string> features;
  std::vector<std::string> job_types;
  // 0 when no start-up benchmark ran; the three benchmark members are
  // written only for a score above 0.
  std::int64_t benchmark_score = 0;
  std::int64_t benchmark_ms = 0;
  std::string benchmark_digest;

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// Checked by the self-update, not here: the readers check JSON types only.
struct UpdateManifest {
  std::string version;
  std::string platform;
  std::string url;
  std::string sha256;
  std::int64_t size = 0;
  std::string signature;  // empty when the manifest is not signed

  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

[[nodiscard]] std::string CapabilitiesJson(const Capabilities& capabilities);
// Every key optional.
[[nodiscard]] std::optional<Capabilities> CapabilitiesFromJson(const json::Members& members, std::string& error);

[[nodiscard]] std::string ToJson(const UpdateManifest& manifest);
// Every key but "signature" required.
[[nodiscard]] std::optional<UpdateManifest> UpdateManifestFromJson(const json::Members& members,
                                                                  std::string& error);

}  // namespace router::cluster
