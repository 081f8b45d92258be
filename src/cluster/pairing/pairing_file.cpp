#include "cluster/pairing/pairing_file.h"

#include <system_error>
#include <utility>

#include "core/json.h"
#include "core/platform.h"
#include "core/platform_folders.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

std::string AgentJson(const PairedAgent& agent) {
  return json::ObjectWriter{}
      .Integer("agent_id", agent.agent_id)
      .Text("machine_id", agent.machine_id)
      .Text("name", agent.name)
      .Text("hostname", agent.hostname)
      .Text("platform", agent.platform)
      .Text("host", agent.host)
      .Integer("port", agent.port)
      .Text("server_address", agent.server_address)
      .Raw("capabilities", CapabilitiesJson(agent.capabilities))
      .Integer("paired_ms", agent.paired_ms)
      .Str();
}

// One element of "agents"; nothing with the error text set when refused.
std::optional<PairedAgent> AgentFromJson(const json::Value& element, std::string& error) {
  if (element.Index() != json::kObjectIndex) {
    error = "agents must be objects";
    return std::nullopt;
  }
  static const json::Members kNoMembers;
  const auto& pointer = std::get<json::kObjectIndex>(element.data);
  const json::Members& members = pointer ? *pointer : kNoMembers;
  PairedAgent agent;
  agent.machine_id = json::TextField(members, "machine_id").value_or("");
  if (agent.machine_id.empty()) {
    error = "a paired agent needs a machine_id";
    return std::nullopt;
  }
  agent.agent_id = json::IntegerField(members, "agent_id").value_or(0);
  agent.name = json::TextField(members, "name").value_or("");
  agent.hostname = json::TextField(members, "hostname").value_or("");
  agent.platform = json::TextField(members, "platform").value_or("");
  agent.host = json::TextField(members, "host").value_or("");
  const std::int64_t port = json::IntegerField(members, "port").value_or(0);
  agent.port = port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
  agent.server_address = json::TextField(members, "server_address").value_or("");
  agent.paired_ms = json::IntegerField(members, "paired_ms").value_or(0);
  const json::Value* capabilities = json::Find(members, "capabilities");
  if (capabilities != nullptr && capabilities->Index() == json::kObjectIndex) {
    const auto& nested = std::get<json::kObjectIndex>(capabilities->data);
    std::optional<Capabilities> read = CapabilitiesFromJson(nested ? *nested : kNoMembers, error);
    if (!read) return std::nullopt;
    agent.capabilities = std::move(*read);
  }
  return agent;
}

}  // namespace

PairedAgent* PairingFile::Find(std::string_view machine_id) {
  for (PairedAgent& agent : agents) {
    if (agent.machine_id == machine_id) return &agent;
  }
  return nullptr;
}

const PairedAgent* PairingFile::Find(std::string_view machine_id) const {
  return const_cast<PairingFile*>(this)->Find(machine_id);
}

PairingFile NewPairingFile() {
  PairingFile pairing;
  pairing.cluster_id = net::RandomUuid();
  pairing.token = net::RandomUuid();
  return pairing;
}

std::string ToJson(const PairingFile& pairing) {
  std::string agents = "[";
  for (const PairedAgent& agent : pairing.agents) {
    if (agents.size() > 1) agents += ',';
    agents += AgentJson(agent);
  }
  agents += ']';
  return json::ObjectWriter{}
      .Integer("format", 1)
      .Text("cluster_id", pairing.cluster_id)
      .Text("token", pairing.token)
      .Raw("agents", agents)
      .Str();
}

std::optional<PairingFile> PairingFileFromJson(std::string_view text, std::string& error) {
  std::string parse_error;
  const std::optional<json::Value> document = json::ParseDocument(text, &parse_error);
  if (!document || document->Index() != json::kObjectIndex) {
    // A text that parsed but is no object has no parser message to add.
    error = "not a JSON object: " + (document ? std::string() : parse_error);
    return std::nullopt;
  }
  static const json::Members kNoMembers;
  const auto& pointer = std::get<json::kObjectIndex>(document->data);
  const json::Members& members = pointer ? *pointer : kNoMembers;
  PairingFile pairing;
  pairing.cluster_id = json::TextField(members, "cluster_id").value_or("");
  pairing.token = json::TextField(members, "token").value_or("");
  if (pairing.cluster_id.empty() || pairing.token.empty()) {
    error = "cluster_id and token must be present";
    return std::nullopt;
  }
  const json::Value* agents = json::Find(members, "agents");
  if (agents != nullptr && agents->Index() == json::kArrayIndex) {
    if (const auto& elements = std::get<json::kArrayIndex>(agents->data)) {
      for (const json::Value& element : *elements) {
        std::optional<PairedAgent> agent = AgentFromJson(element, error);
        if (!agent) return std::nullopt;
        pairing.agents.push_back(std::move(*agent));
      }
    }
  }
  return pairing;
}

bool SavePairingFile(const std::filesystem::path& path, const PairingFile& pairing, std::string& error) {
  if (path.has_parent_path()) {
    std::error_code ignored;  // a folder that cannot be made fails the write below
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  const platform::SecretWriteResult written = platform::ReplaceSecretFile(path, ToJson(pairing) + '\n');
  if (written.Published()) return true;
  if (written.stage == platform::SecretStage::Replace) {
    error = "cannot replace " + path.string() + ": " + written.reason;
  } else {
    error = "cannot write " + written.temporary.string();
  }
  return false;
}

std::optional<PairingFile> LoadPairingFile(const std::filesystem::path& path, std::string& error, std::string* note) {
  if (note != nullptr) note->clear();
  const platform::ReadResult read = platform::ReadFileUpTo(path, kPairingFileLimitBytes);
  if (!read.Read()) {
    error = "cannot read " + path.string();
    if (read.outcome == platform::ReadOutcome::TooLarge) error += ", larger than 16 MiB";
    return std::nullopt;
  }
  std::optional<PairingFile> pairing = PairingFileFromJson(read.bytes, error);
  if (pairing && platform::OthersMayRead(path)) {
    // Refusing it would cost the cluster its agents; the token it held
    // may be known to others all the same, which the owner is told.
    const std::string reason = platform::MakeOwnFile(path);
    if (note != nullptr) {
      *note = path.string() + " could be read by other users, who may have taken the cluster's token from it; " +
              (reason.empty() ? std::string("it is its owner's alone now")
                              : "it could not be made its owner's alone (" + reason + ")");
    }
  }
  return pairing;
}

}  // namespace router::cluster
