// Pairing on the server: the paired agents, probing them, and the cluster
// names the server stands for.

#include "cluster/server/cluster_server.h"

namespace router::cluster {
namespace {

std::string Label(const PairedAgent& agent) {
  return "Agent " + std::to_string(agent.agent_id) + " (" + agent.hostname + ") at " + agent.host + ":" +
         std::to_string(agent.port);
}

// Returns a view into `id`, valid only while that text lives. An id shorter than 8 characters
// comes back whole.
std::string_view Short(std::string_view id) { return id.substr(0, 8); }

}  // namespace

std::vector<PairedAgent> ClusterServer::PairedAgents() const {
  const Held lock(*this);
  return pairing ? pairing->agents : std::vector<PairedAgent>{};
}

std::vector<PairedAgent> ClusterServer::UnreachedPairedAgents() const {
  const Held lock(*this);
  std::vector<PairedAgent> unreached;
  if (!pairing) return unreached;
  for (const PairedAgent& paired : pairing->agents) {
    // Port 0 means there is no port to connect to, so a probe would be pointless.
    if (paired.port == 0) continue;
    const AgentRecord* record = nullptr;
    for (const AgentRecord& agent : agents) {
      // Matched by machine id, which both records carry, and not by agent number.
      if (agent.machine_id == paired.machine_id) {
        record = &agent;
        break;
      }
    }
    // An agent that is paired but has no record here counts as unreached, just like one that went
    // offline.
    if (record == nullptr || record->state == AgentState::Offline) unreached.push_back(paired);
  }
  return unreached;
}

// Probes one agent after another and holds the lock only around each probe, not during it, since a
// probe may wait for the network. That is why the pairing is copied first and looked up again
// afterwards.
std::vector<ProbeReport> ClusterServer::ProbePairedAgents(std::int32_t timeout_ms, bool only_unreached,
                                                          const std::atomic<bool>* stop) {
  std::vector<PairedAgent> targets;
  std::string cluster_id;
  std::string token;
  std::uint16_t port = 0;
  {
    const Held lock(*this);
    if (!pairing) return {};
    targets = pairing->agents;
    cluster_id = pairing->cluster_id;
    token = pairing->token;
    port = listen_port;
  }
  if (only_unreached) targets = UnreachedPairedAgents();

  std::vector<ProbeReport> reports;
  for (const PairedAgent& agent : targets) {
    // Checked only between agents: a probe under way is finished, and the reports gathered so far
    // are returned.
    if (stop != nullptr && stop->load()) return reports;
    const std::string label = Label(agent);
    ProbeReport report;
    if (settings.advertise.empty() && port == 0) {
      report.agent_id = agent.agent_id;
      report.reached = ProbeStep::Connect;
      report.ok = false;
      report.detail = "this server does not know its own port yet; nothing to send the agent to";
    } else {
      {
        const Held lock(*this);
        probe_notes[agent.agent_id] = "probing";
      }
      report = ProbePairedAgent(ProbeTarget{agent.agent_id, agent.machine_id, agent.host, agent.port},
                                settings.advertise, port, cluster_id, token, timeout_ms);
    }
    const std::string status = report.ok ? std::string("READY") : std::string(ProbeStepName(report.reached)) + " failed";
    Log("[Pairing] " + label + ": " + status + " - " + report.detail);

    const Held lock(*this);
    // Drops a pairing only when another machine answered at its address and that machine is itself
    // paired or registered here. A stranger's answer is reported as a failure but removes nothing.
    // `pairing` is tested again because it may have changed while the lock was free.
    if (!report.ok && report.reached == ProbeStep::Hello && !report.answered_machine_id.empty() &&
        report.answered_machine_id != agent.machine_id && pairing &&
        (pairing->Find(report.answered_machine_id) != nullptr || FindMachine(report.answered_machine_id) != nullptr)) {
      std::erase_if(pairing->agents, [&](const PairedAgent& held) { return held.machine_id == agent.machine_id; });
      probe_notes.erase(agent.agent_id);
      SavePairing();
      Log("[Pairing] Agent " + std::to_string(agent.agent_id) + "'s record dropped: its address is " +
          std::string(Short(report.answered_machine_id)) + "'s now, a machine known here");
      reports.push_back(std::move(report));
      continue;
    }
    std::string& note = probe_notes[agent.agent_id];
    // A successful probe leaves "READY (registered)" standing, as that note says more than a plain
    // READY. A failed probe overwrites it.
    if (!(report.ok && note == "READY (registered)")) note = status + ": " + report.detail;
    if (report.capabilities && pairing) {
      // Looked up afresh, because `agent` is a copy and the pairing may have lost this machine
      // during the probe.
      PairedAgent* paired = pairing->Find(agent.machine_id);
      if (paired != nullptr && CapabilitiesDiffer(paired->capabilities, *report.capabilities)) {
        Log("[Pairing] " + label + ": capabilities changed since pairing; recorded");
        paired->capabilities = *report.capabilities;
        SavePairing();
      }
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

std::vector<std::string> ClusterServer::DiscoveryClusters() const {
  const Held lock(*this);
  std::vector<std::string> names;
  if (!settings.cluster.empty()) names.push_back(settings.cluster);
  if (pairing) names.push_back(pairing->cluster_id);
  return names;
}

// The configured cluster name wins over the id of the pairing, because DiscoveryClusters lists it
// first. Empty when there is neither.
std::string ClusterServer::TakerCluster() const {
  const std::vector<std::string> names = DiscoveryClusters();
  return names.empty() ? std::string() : names.front();
}

}  // namespace router::cluster
