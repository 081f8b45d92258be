/*
 * Turns the messages between an agent and a cluster server into JSON text and back, keeping no
 * state between calls. A writer fills a json::ObjectWriter and checks nothing; keys that apply
 * only in some cases are left out, and the matching reader takes them as optional. A reader sets a
 * Fields over the text and the caller's error string, copies keys into a local message, and gives
 * that message back only if Clean() still holds at the end, so a half-read message never leaves
 * it. Nested objects are written as finished text through Raw and read from members already
 * parsed.
 */
#include "cluster/protocol/agent_messages.h"

#include "cluster/protocol/message_fields.h"
#include "core/utf8.h"

namespace router::cluster {
namespace {

// Builds the text that Raw places in a message unchanged, so it has to be valid JSON by itself:
// {1, 2} gives "[1,2]" and an empty vector gives "[]".
std::string IntegerArray(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(values[i]);
  }
  text += ']';
  return text;
}

}  // namespace

std::string ToJson(const AgentHello& hello) {
  json::ObjectWriter writer;
  writer.Integer("protocol_version", hello.protocol_version)
      .Text("version", hello.version)
      .Text("machine_id", hello.machine_id);
  // The test is for presence, not for zero: an id of 0 is written, and only an unset one leaves
  // the key out, so the reader can tell the two apart.
  if (hello.agent_id) writer.Integer("agent_id", *hello.agent_id);
  writer.Text("name", hello.name)
      .Text("hostname", hello.hostname)
      .Text("platform", hello.platform)
      .Text("cluster_id", hello.cluster_id);
  return writer.Str();
}

std::optional<AgentHello> AgentHelloFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  AgentHello hello;
  // Optional here, unlike in a registration: a hello without the key is taken to speak this
  // program's own kProtocolVersion.
  hello.protocol_version = fields.Integer32("protocol_version", false, kProtocolVersion);
  hello.version = fields.Text("version", false);
  hello.machine_id = fields.Text("machine_id", true);
  hello.agent_id = fields.OptionalInteger("agent_id");
  hello.name = fields.Text("name", false);
  hello.hostname = fields.Text("hostname", false);
  hello.platform = fields.Text("platform", false);
  hello.cluster_id = fields.Text("cluster_id", false);
  // Asking for the key does not settle that its text is non-empty, so that is tested apart.
  // Clean() comes first so that a missing key is reported as such, not followed by a complaint
  // about the empty default.
  if (fields.Clean() && hello.machine_id.empty()) fields.Record("machine_id must not be empty");
  if (!fields.Clean()) return std::nullopt;
  return hello;
}

// The writer does not apply the reader's rule: a wake with an empty address and port 0 is written,
// but WakeRequestFromJson refuses it.
std::string ToJson(const WakeRequest& wake) {
  return json::ObjectWriter{}
      .Text("server_address", wake.server_address)
      .Integer("server_port", wake.server_port)
      .Text("cluster_id", wake.cluster_id)
      .Text("token", "")
      .Str();
}

std::optional<WakeRequest> WakeRequestFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  WakeRequest wake;
  wake.server_address = fields.Text("server_address", false);
  wake.server_port = fields.Port("server_port");
  wake.cluster_id = fields.Text("cluster_id", false);
  // A sender of an older habit may still put a token here; it proves
  // nothing and is not kept.
  (void)fields.Text("token", false);
  // Either one is enough: port 8080 with no address passes, as does an address with port 0. With
  // neither, the agent would have no server to register with.
  if (fields.Clean() && wake.server_address.empty() && wake.server_port == 0) {
    fields.Record("a wake names server_address or server_port");
  }
  if (!fields.Clean()) return std::nullopt;
  return wake;
}

std::string ToJson(const RegisterRequest& request) {
  json::ObjectWriter writer;
  writer.Integer("protocol_version", request.protocol_version)
      .Text("version", request.version)
      .Text("machine_id", request.machine_id)
      .Text("instance_id", request.instance_id);
  if (request.agent_id) writer.Integer("agent_id", *request.agent_id);
  writer.Text("name", request.name)
      .Text("hostname", request.hostname)
      .Text("platform", request.platform)
      .Flag("ephemeral", request.ephemeral)
      .Flag("no_pairing", request.no_pairing)
      .Raw("capabilities", CapabilitiesJson(request.capabilities))
      .Integer("listen_port", request.listen_port)
      .Text("server_address", request.server_address)
      .Text("pairing_token", "")
      .Text("cluster", request.cluster);
  return writer.Str();
}

std::optional<RegisterRequest> RegisterRequestFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  RegisterRequest request;
  request.protocol_version = fields.Integer32("protocol_version", true);
  request.version = fields.Text("version", true);
  request.machine_id = fields.Text("machine_id", true);
  request.instance_id = fields.Text("instance_id", true);
  request.agent_id = fields.OptionalInteger("agent_id");
  request.name = fields.Text("name", false);
  request.hostname = fields.Text("hostname", false);
  request.platform = fields.Text("platform", false);
  request.ephemeral = fields.Flag("ephemeral", false);
  request.no_pairing = fields.Flag("no_pairing", false);
  // Capabilities are read by a second Fields inside CapabilitiesFromJson that writes to the same
  // error string. A failure there returns at once, with that message left for the caller. Without
  // the key, the request keeps its default capabilities.
  if (const json::Members* capabilities = fields.Nested("capabilities", false)) {
    std::optional<Capabilities> read = CapabilitiesFromJson(*capabilities, error);
    if (!read) return std::nullopt;
    request.capabilities = std::move(*read);
  }
  request.listen_port = fields.Port("listen_port");
  request.server_address = fields.Text("server_address", false);
  // Not kept: see the header.
  (void)fields.Text("pairing_token", false);
  request.cluster = fields.Text("cluster", false);
  // Both ids are tested together, so the message names both even when just one is empty.
  if (fields.Clean() && (request.machine_id.empty() || request.instance_id.empty())) {
    fields.Record("machine_id and instance_id must not be empty");
  }
  if (!fields.Clean()) return std::nullopt;
  return request;
}

std::string ToJson(const RegisterResponse& response) {
  // The nested object is finished first because Raw takes text, not a writer still being filled.
  json::ObjectWriter versions;
  versions.Text("minimum_client_version", response.minimum_client_version)
      .Text("preferred_client_version", response.preferred_client_version)
      .Raw("supported_protocol_versions", IntegerArray(response.supported_protocol_versions));
  json::ObjectWriter writer;
  writer.Integer("agent_id", response.agent_id)
      .Text("machine_id", response.machine_id)
      .Flag("identity_reassigned", response.identity_reassigned)
      .Integer("heartbeat_interval_ms", response.heartbeat_interval_ms)
      .Integer("lease_ms", response.lease_ms)
      .Raw("versions", versions.Str());
  if (response.update) writer.Raw("update", ToJson(*response.update));
  // A response with `paired` false loses any cluster id or token it holds, so it does not compare
  // equal after being written and read back.
  if (response.paired) {
    writer.Flag("paired", true).Text("cluster_id", response.cluster_id).Text("pairing_token", response.pairing_token);
  }
  return writer.Str();
}

std::optional<RegisterResponse> RegisterResponseFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  RegisterResponse response;
  response.paired = fields.Flag("paired", false);
  response.cluster_id = fields.Text("cluster_id", false);
  response.pairing_token = fields.Text("pairing_token", false);
  response.agent_id = fields.Integer("agent_id", true);
  response.machine_id = fields.Text("machine_id", true);
  response.identity_reassigned = fields.Flag("identity_reassigned", false);
  response.heartbeat_interval_ms = fields.Integer("heartbeat_interval_ms", true);
  response.lease_ms = fields.Integer("lease_ms", true);
  // The nested object gets its own Fields, so it is also asked for its own Clean() below before
  // the outer reading goes on.
  if (const json::Members* versions_members = fields.Nested("versions", true)) {
    Fields versions(*versions_members, error);
    response.minimum_client_version = versions.Text("minimum_client_version", true);
    response.preferred_client_version = versions.Text("preferred_client_version", true);
    if (const json::Value* list = versions.Get("supported_protocol_versions", true)) {
      // The type is tested before std::get, which throws on the wrong alternative. An array whose
      // handle tests false adds no elements and records no error.
      if (list->Index() != json::kArrayIndex) {
        versions.Record("field supported_protocol_versions is not a list");
      } else if (const auto& elements = std::get<json::kArrayIndex>(list->data)) {
        for (const json::Value& element : *elements) {
          // The target vector holds signed 64-bit numbers, so an integer the parser marks as an
          // unsigned literal is refused along with texts and fractions. Reading stops at the first
          // bad element: [1, "x", 3] is refused at "x".
          if (element.Index() != json::kIntegerIndex || element.IsUnsignedLiteral()) {
            versions.Record("field supported_protocol_versions holds a non-integer");
            break;
          }
          response.supported_protocol_versions.push_back(std::get<json::kIntegerIndex>(element.data));
        }
      }
    }
    if (!versions.Clean()) return std::nullopt;
  }
  if (!ReadUpdateMember(fields, error, response.update)) return std::nullopt;
  if (!fields.Clean()) return std::nullopt;
  return response;
}

std::string ToJson(const Heartbeat& heartbeat) {
  json::ObjectWriter writer;
  writer.Integer("agent_id", heartbeat.agent_id)
      .Text("instance_id", heartbeat.instance_id)
      .Text("state", AgentStateName(heartbeat.state));
  // Attempt and lease describe a running job, so without a job id both are dropped even if set.
  // With job 7 and attempt 2, both numbers are written here and the lease follows at the end.
  if (heartbeat.job_id) writer.Integer("job_id", *heartbeat.job_id).Integer("attempt", heartbeat.attempt);
  // What jobs and logs say may hold any bytes; the reader takes UTF-8 only.
  writer.Integer("progress_permille", heartbeat.progress_permille).Text("detail", Utf8Escaped(heartbeat.detail));
  if (!heartbeat.report.empty()) writer.Text("report", Utf8Escaped(heartbeat.report));
  if (!heartbeat.log_lines.empty()) {
    // Lines are escaped into a copy because the heartbeat is const and Texts takes the list as a
    // whole.
    std::vector<std::string> lines;
    lines.reserve(heartbeat.log_lines.size());
    for (const std::string& line : heartbeat.log_lines) lines.push_back(Utf8Escaped(line));
    writer.Texts("log_lines", lines);
  }
  if (heartbeat.job_id) writer.Text("lease_token", heartbeat.lease_token);
  return writer.Str();
}

std::optional<Heartbeat> HeartbeatFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  Heartbeat heartbeat;
  heartbeat.agent_id = fields.Integer("agent_id", true);
  heartbeat.instance_id = fields.Text("instance_id", true);
  // Looked up first to tell a missing state from an unknown one: the required read below deals
  // with the missing key, and the guard on has_state keeps "unknown agent state" from being
  // recorded on top of it.
  const bool has_state = fields.Get("state", false) != nullptr;
  const std::string state = fields.Text("state", true);
  if (const std::optional<AgentState> named = AgentStateFromName(state)) {
    heartbeat.state = *named;
  } else {
    heartbeat.state = AgentState::Error;
    if (has_state) fields.Record("unknown agent state");
  }
  // Read without regard to one another: an attempt or lease token sent without a job id is kept in
  // the message, not refused.
  heartbeat.job_id = fields.OptionalInteger("job_id");
  heartbeat.attempt = fields.Integer("attempt", false);
  heartbeat.progress_permille = fields.Integer("progress_permille", false);
  heartbeat.detail = fields.Text("detail", false);
  heartbeat.report = fields.Text("report", false);
  heartbeat.log_lines = fields.Texts("log_lines", false);
  heartbeat.lease_token = fields.Text("lease_token", false);
  if (!fields.Clean()) return std::nullopt;
  return heartbeat;
}

std::string ToJson(const HeartbeatResponse& response) {
  json::ObjectWriter writer;
  writer.Texts("commands", response.commands);
  // Job id 0 means no order, so the attempt is dropped with it: job 0 with attempt 2 writes
  // neither key, job 7 with attempt 2 writes both.
  if (response.cancel_job_id != 0) {
    writer.Integer("cancel_job_id", response.cancel_job_id).Integer("cancel_attempt", response.cancel_attempt);
  }
  if (response.update) writer.Raw("update", ToJson(*response.update));
  return writer.Str();
}

std::optional<HeartbeatResponse> HeartbeatResponseFromJson(std::string_view text, std::string& error) {
  Fields fields(text, error);
  HeartbeatResponse response;
  // Required because the writer puts the list in even when it is empty. The names are not compared
  // with the known commands, so a caller must expect others.
  response.commands = fields.Texts("commands", true);
  response.cancel_job_id = fields.Integer("cancel_job_id", false);
  response.cancel_attempt = fields.Integer("cancel_attempt", false);
  if (!ReadUpdateMember(fields, error, response.update)) return std::nullopt;
  if (!fields.Clean()) return std::nullopt;
  return response;
}

}  // namespace router::cluster
