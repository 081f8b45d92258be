#pragma once

// Reaching out to an agent paired earlier and asking it to come back: a
// hello (is it the paired machine, of this cluster?), its capabilities, and
// a wake naming the server to register with. The wake is signed with the
// cluster token and its "token" member stays empty: the signature proves
// that the server holds the token, which never travels in a wake.
//
// The probe keeps no state, takes no lock and logs nothing; any number may
// run at once. Every failure ends up in the report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/protocol/agent_messages.h"
#include "cluster/protocol/capabilities.h"
#include "net/http_client.h"

namespace router::cluster {

// How far a probe got, in order.
enum class ProbeStep : std::int32_t { Connect = 0, Hello = 1, Capabilities = 2, Ready = 3 };

// "CONNECT", "HELLO", "CAPABILITIES", "READY"; "?" for any other value.
[[nodiscard]] std::string_view ProbeStepName(ProbeStep step);

struct ProbeReport {
  std::int64_t agent_id = 0;
  ProbeStep reached = ProbeStep::Connect;
  bool ok = false;     // the agent accepted the wake
  std::string detail;  // why the probe stopped, or the agent's summary and where it was sent
  std::optional<Capabilities> capabilities;  // read once the hello was accepted
  std::string answered_machine_id;           // the hello's, also when it was refused
};

// What a pairing record keeps of an agent to reach and recognise it.
struct ProbeTarget {
  std::int64_t agent_id = 0;
  std::string machine_id;
  std::string host;        // where its own HTTP endpoints answer; empty when unknown
  std::uint16_t port = 0;  // 0 when it has none
};

// Up to three exchanges with the agent's own endpoints, each on a fresh
// connection bounded by `timeout_ms`: GET "/v1/agent/hello", GET
// "/v1/agent/capabilities", and POST "/v1/agent/wake" naming
// `server_address` (empty: this server at `server_port`) and `cluster_id`,
// signed with `token`. The wake counts as accepted only for a 200 answer
// signed with the token.
[[nodiscard]] ProbeReport ProbePairedAgent(const ProbeTarget& agent, std::string_view server_address,
                                           std::uint16_t server_port, std::string_view cluster_id,
                                           std::string_view token, std::int32_t timeout_ms);

// How the probe reads what an agent answered: its hello (the answer of
// GET /v1/agent/hello, whatever its status) and its capabilities. Each
// records the step reached and, when the probe ends there, why; true when
// the probe goes on.
[[nodiscard]] bool AcceptHello(const net::HttpResult& answer, const ProbeTarget& agent, std::string_view cluster_id,
                               ProbeReport& report);
[[nodiscard]] bool AcceptCapabilities(const net::HttpResult& answer, ProbeReport& report);

// Why a hello is not the expected machine's, or names another cluster;
// nothing when it is acceptable (the right machine, of this cluster or of
// none).
[[nodiscard]] std::optional<std::string> HelloMismatch(std::string_view expected_machine_id, const AgentHello& hello,
                                                       std::string_view cluster_id);

// Whether the capabilities differ in what a pairing record tracks: all but
// the benchmark; lists compare in order.
[[nodiscard]] bool CapabilitiesDiffer(const Capabilities& a, const Capabilities& b);

}  // namespace router::cluster
