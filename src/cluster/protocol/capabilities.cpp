/*
 * Writes and reads the capabilities of an agent and the manifest of a program build as JSON
 * objects. The readers start from members already parsed, so the same code serves an object nested
 * in a message and one standing alone. Each collects its keys through a Fields that shares the
 * caller's error string, and returns nothing if any of them failed.
 */
#include "cluster/protocol/capabilities.h"

#include "cluster/protocol/message_fields.h"

namespace router::cluster {

std::string CapabilitiesJson(const Capabilities& capabilities) {
  json::ObjectWriter writer;
  writer.Text("architecture", capabilities.architecture)
      .Integer("logical_threads", capabilities.logical_threads)
      .Integer("memory_mb", capabilities.memory_mb)
      .Texts("routing_engines", capabilities.routing_engines)
      .Texts("features", capabilities.features)
      .Texts("job_types", capabilities.job_types);
  // A score of 0 or below drops the time and digest too: score 0 with 1500 ms writes none of the
  // three.
  if (capabilities.benchmark_score > 0) {
    writer.Integer("benchmark_score", capabilities.benchmark_score)
        .Integer("benchmark_ms", capabilities.benchmark_ms)
        .Text("benchmark_digest", capabilities.benchmark_digest);
  }
  return writer.Str();
}

// The benchmark keys are read one by one, so a time or digest without a score is accepted and
// kept.
std::optional<Capabilities> CapabilitiesFromJson(const json::Members& members, std::string& error) {
  Fields fields(members, error);
  Capabilities capabilities;
  capabilities.architecture = fields.Text("architecture", false);
  capabilities.logical_threads = fields.Integer("logical_threads", false);
  capabilities.memory_mb = fields.Integer("memory_mb", false);
  capabilities.routing_engines = fields.Texts("routing_engines", false);
  capabilities.features = fields.Texts("features", false);
  capabilities.job_types = fields.Texts("job_types", false);
  capabilities.benchmark_score = fields.Integer("benchmark_score", false);
  capabilities.benchmark_ms = fields.Integer("benchmark_ms", false);
  capabilities.benchmark_digest = fields.Text("benchmark_digest", false);
  if (!fields.Clean()) return std::nullopt;
  return capabilities;
}

std::string ToJson(const UpdateManifest& manifest) {
  return json::ObjectWriter{}
      .Text("version", manifest.version)
      .Text("platform", manifest.platform)
      .Text("url", manifest.url)
      .Text("sha256", manifest.sha256)
      .Integer("size", manifest.size)
      .Text("signature", manifest.signature)
      .Str();
}

std::optional<UpdateManifest> UpdateManifestFromJson(const json::Members& members, std::string& error) {
  Fields fields(members, error);
  UpdateManifest manifest;
  manifest.version = fields.Text("version", true);
  manifest.platform = fields.Text("platform", true);
  manifest.url = fields.Text("url", true);
  manifest.sha256 = fields.Text("sha256", true);
  manifest.size = fields.Integer("size", true);
  // Optional so that an unsigned manifest can still be read; whoever installs the build has to
  // deal with an empty signature.
  manifest.signature = fields.Text("signature", false);
  if (!fields.Clean()) return std::nullopt;
  return manifest;
}

}  // namespace router::cluster
