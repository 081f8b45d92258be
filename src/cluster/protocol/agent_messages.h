#pragma once

// How an agent makes itself known and stays known: the hello and the wake
// of its own HTTP interface, its registration with a cluster server and the
// heartbeat it sends while it runs, with the server's answers.
//
// No message here carries the cluster token from an agent: a registration
// writes "pairing_token" and a wake writes "token" as empty texts, because
// the signature of the request already proves that the sender holds it.
// Only a registration answer that enrols the agent hands the token over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/protocol/capabilities.h"
#include "cluster/protocol/message_conventions.h"

namespace router::cluster {

// The answer to GET "/v1/agent/hello" on an agent's own interface.
struct AgentHello {
  std::int32_t protocol_version = kProtocolVersion;
  std::string version;
  std::string machine_id;  // never empty in a message read
  std::optional<std::int64_t> agent_id;
  std::string name;
  std::string hostname;
  std::string platform;
  std::string cluster_id;  // empty when the agent is paired with none

  friend bool operator==(const AgentHello&, const AgentHello&) = default;
};

// The body of POST "/v1/agent/wake": the server the agent is to register
// with, by endpoint text or, with an empty address, by port alone.
struct WakeRequest {
  std::string server_address;
  std::uint16_t server_port = 0;
  std::string cluster_id;

  friend bool operator==(const WakeRequest&, const WakeRequest&) = default;
};

// The body of POST "/v1/agent/register".
struct RegisterRequest {
  std::int32_t protocol_version = kProtocolVersion;
  std::string version;
  std::string machine_id;
  std::string instance_id;
  std::optional<std::int64_t> agent_id;
  std::string name;
  std::string hostname;
  std::string platform;
  bool ephemeral = false;
  bool no_pairing = false;
  Capabilities capabilities;
  std::uint16_t listen_port = 0;  // 0 when the agent answers no requests
  std::string server_address;
  std::string cluster;  // the cluster asked for; empty for any

  friend bool operator==(const RegisterRequest&, const RegisterRequest&) = default;
};

// The server's answer to a registration it accepts.
struct RegisterResponse {
  std::int64_t agent_id = 0;
  std::string machine_id;
  bool identity_reassigned = false;
  std::int64_t heartbeat_interval_ms = 0;
  std::int64_t lease_ms = 0;
  // Written together as the nested object "versions".
  std::string minimum_client_version;
  std::string preferred_client_version;
  std::vector<std::int64_t> supported_protocol_versions;
  std::optional<UpdateManifest> update;
  // Only when `paired` are the cluster id and the token written: an answer
  // that enrols the agent is the one time the token travels.
  bool paired = false;
  std::string cluster_id;
  std::string pairing_token;

  friend bool operator==(const RegisterResponse&, const RegisterResponse&) = default;
};

// The body of POST "/v1/agent/heartbeat".
struct Heartbeat {
  std::int64_t agent_id = 0;
  std::string instance_id;
  AgentState state = AgentState::Offline;
  std::optional<std::int64_t> job_id;
  std::int64_t attempt = 0;  // written only with a job
  std::int64_t progress_permille = 0;
  std::string detail;
  std::string report;                  // written when not empty
  std::vector<std::string> log_lines;  // written when not empty
  // The lease of the running attempt, as its assignment gave it; written
  // only with a job. A heartbeat that does not show it loses the job.
  std::string lease_token;

  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

// The answer to a heartbeat and to a job's progress post.
struct HeartbeatResponse {
  std::vector<std::string> commands;  // "finish_job", "cancel_job", "drain", "check_update"
  std::int64_t cancel_job_id = 0;     // 0 when no order names a job
  std::int64_t cancel_attempt = 0;
  std::optional<UpdateManifest> update;

  friend bool operator==(const HeartbeatResponse&, const HeartbeatResponse&) = default;
};

[[nodiscard]] std::string ToJson(const AgentHello& hello);
[[nodiscard]] std::string ToJson(const WakeRequest& wake);
[[nodiscard]] std::string ToJson(const RegisterRequest& request);
[[nodiscard]] std::string ToJson(const RegisterResponse& response);
[[nodiscard]] std::string ToJson(const Heartbeat& heartbeat);
[[nodiscard]] std::string ToJson(const HeartbeatResponse& response);

[[nodiscard]] std::optional<AgentHello> AgentHelloFromJson(std::string_view text, std::string& error);
[[nodiscard]] std::optional<WakeRequest> WakeRequestFromJson(std::string_view text, std::string& error);
[[nodiscard]] std::optional<RegisterRequest> RegisterRequestFromJson(std::string_view text, std::string& error);
[[nodiscard]] std::optional<RegisterResponse> RegisterResponseFromJson(std::string_view text, std::string& error);
[[nodiscard]] std::optional<Heartbeat> HeartbeatFromJson(std::string_view text, std::string& error);
[[nodiscard]] std::optional<HeartbeatResponse> HeartbeatResponseFromJson(std::string_view text, std::string& error);

}  // namespace router::cluster
