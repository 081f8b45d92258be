// Agents: registration, heartbeats, progress, their log lines and the
// operator's controls of one agent.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cluster/lan/pairing_probe.h"
#include "cluster/server/cluster_server.h"
#include "cluster/server/server_operations.h"
#include "core/platform_folders.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

// An agent's log lines the server keeps in memory.
constexpr std::size_t kAgentLinesKept = 1000;
// Instances an agent record remembers having been taken over from.
constexpr std::size_t kReplacedInstancesKept = 8;
// How long the record of an ephemeral agent that went offline is kept to be
// seen, and how many such records at most.
constexpr std::int64_t kEphemeralKeptMs = 10 * 60'000;
constexpr std::size_t kOfflineEphemeralKept = 100;

// Both the writer in KeepAgentLines and the removal in RemoveGoneEphemeralAgents take the name
// from here, so they agree on the file; Agent 7 gets agent-7.log.
std::filesystem::path AgentLogPath(const std::filesystem::path& logs_dir, std::int64_t agent_id) {
  return logs_dir / ("agent-" + std::to_string(agent_id) + ".log");
}

// The match is on exact text, with no name lookup or parsing, and an empty peer address counts as
// local. RefuseRegistration uses the result to let an unpaired agent that asks for no pairing
// register with a server that serves paired agents only.
bool IsLocalPeer(std::string_view peer) {
  return peer.empty() || peer == "127.0.0.1" || peer == "localhost" || peer == "::1";
}

}  // namespace

// True between handing an attempt to the agent and the first heartbeat that names it. BeatOnJob
// sets the attempt's heard mark, and from then on a heartbeat without a job is believed again. The
// agent and instance are compared too, so an attempt given to another process of the same agent
// does not count.
bool ClusterServer::HoldsUnheardAttempt(const AgentRecord& agent) {
  if (!agent.job_id) return false;
  const JobRecord* job = FindJob(*agent.job_id);
  const AttemptRecord* attempt = FindAttempt(*agent.job_id, agent.attempt);
  return job != nullptr && job->state == JobState::Running && attempt != nullptr && attempt->outcome == kRunning &&
         attempt->agent_id == agent.agent_id && attempt->instance_id == agent.instance_id && !attempt->heard;
}

// Guards the heartbeat path: only the instance that registered last may speak for the record. A
// null record gives 404, another instance gives 409, and nullopt means the caller may go on and
// dereference the record. A process that was taken over learns of it here, at its next heartbeat.
std::optional<Refusal> ClusterServer::CheckInstance(const AgentRecord* record, std::string_view instance_id) const {
  if (record == nullptr) return Refusal{404, "UNKNOWN_AGENT", "register again"};
  if (record->instance_id == instance_id) return std::nullopt;
  return Refusal{409, "INSTANCE_SUPERSEDED",
                 "agent " + std::to_string(record->agent_id) + " is now held by instance " + Short(record->instance_id)};
}

// The steps depend on their order. SettleIdentity compares the request with the old instance and
// hostname, so it runs before TakeRegistration overwrites them. Pairing comes after Apply, so a
// registration that could not be applied neither adds a paired entry nor hands out the token.
Answer<RegisterResponse> ClusterServer::Register(const RegisterRequest& request, std::int64_t now,
                                                 std::string_view peer_address) {
  const Held lock(*this);
  if (std::optional<Refusal> refused = RefuseRegistration(request, peer_address)) {
    return Answer<RegisterResponse>{std::nullopt, *refused};
  }
  const std::int64_t running = RunningMs(now);
  PendingChange pending;
  const SettledIdentity identity = SettleIdentity(pending, request, now, running);
  AgentRecord& record = RegisteredRecord(pending, request, identity, now);
  TakeRegistration(pending, record, request, peer_address, now, running);
  // The record is a reference into the pending change, so what is needed after Apply is copied out
  // first.
  const AgentRecord registered = record;
  if (std::optional<Refusal> refused = Apply(pending)) return Answer<RegisterResponse>{std::nullopt, *refused};
  RegisterResponse response = RegistrationAnswer(request, identity, registered.agent_id);
  if (pairing && !request.ephemeral && !request.no_pairing) {
    KeepPaired(response, request, registered, peer_address, now);
  }
  return Answer<RegisterResponse>::Of(std::move(response));
}

// Runs before anything is changed, so a refused registration leaves no agent record behind.
// Pairing is checked first, then the protocol, then the form of the version; the first failure
// decides the answer.
std::optional<Refusal> ClusterServer::RefuseRegistration(const RegisterRequest& request,
                                                         std::string_view peer_address) {
  // Whoever signs a request holds the cluster's token, so there is no token
  // to compare here; only the pairing rules decide who may register.
  if (settings.paired_only && !settings.pairing_mode) {
    const bool paired = pairing && pairing->Find(request.machine_id) != nullptr;
    // An unpaired machine still gets in when it asks for no pairing and comes from a local
    // address; both are needed.
    if (!paired && !(request.no_pairing && IsLocalPeer(peer_address))) {
      // The insert succeeds only the first time a machine id is seen, so an agent that keeps
      // trying is logged once and not at each attempt. The refusal itself is returned each time.
      if (refused_unpaired.insert(request.machine_id).second) {
        Log("[Pairing] refused " + request.hostname + (request.name.empty() ? "" : " (" + request.name + ")") +
            ": machine " +
            Short(request.machine_id) + " is not paired and this server serves paired agents only");
      }
      return Refusal{403, "NOT_PAIRED",
                     "this server serves paired agents only; pair this agent with a server started with --pair"};
    }
  }
  const auto& protocols = settings.supported_protocol_versions;
  if (std::find(protocols.begin(), protocols.end(), request.protocol_version) == protocols.end()) {
    const std::string n = std::to_string(request.protocol_version);
    Log("[Server] refused " + request.hostname + ": protocol " + n + " is not supported");
    return Refusal{426, "PROTOCOL_UNSUPPORTED", "protocol " + n + " is not spoken here"};
  }
  if (!Version::Parse(request.version)) return Refusal{400, "BAD_VERSION", "version must be x.y.z"};
  return std::nullopt;
}

// Returns the record to fill, as part of the pending change and not the live one. A settled agent
// id of 0 means no existing record may be used: the agent is ephemeral, its machine is unknown, or
// it was given a new identity. A new id is then issued; the id the agent remembers never decides
// which one it gets, and is only noted when it belongs to another machine.
AgentRecord& ClusterServer::RegisteredRecord(PendingChange& pending, const RegisterRequest& request,
                                             const SettledIdentity& identity, std::int64_t now) {
  if (identity.agent_id != 0) return *ChangeAgent(pending.change, identity.agent_id);
  if (request.agent_id) {
    const AgentRecord* remembered = FindAgent(*request.agent_id);
    if (remembered != nullptr && remembered->machine_id != identity.machine_id) {
      pending.Note("[Server] " + request.hostname + " remembered Agent " + std::to_string(*request.agent_id) +
                   ", which belongs to another machine; not given");
    }
  }
  AgentRecord fresh;
  fresh.agent_id = NewAgentId(pending);
  fresh.machine_id = identity.machine_id;
  fresh.state = AgentState::Idle;
  fresh.registered_ms = now;
  // Set for new agents only. TakeRegistration leaves takes_jobs and drain_requested alone, so what
  // the operator set for a known agent survives its restart.
  fresh.takes_jobs = true;
  fresh.drain_requested = false;
  AgentRecord& record = pending.change.agents.emplace_back(std::move(fresh));
  std::string line = "[Server] Agent " + std::to_string(record.agent_id) + " registered from " + request.hostname;
  if (!request.name.empty()) line += " (" + request.name + ")";
  if (request.ephemeral) line += ", ephemeral";
  pending.Note(std::move(line));
  return record;
}

// Overwrites what the process reports about itself and clears the job in hand. If the same
// instance registers again while its attempt still runs, the job record is not touched here; its
// next heartbeat naming that job puts the job id and attempt back through BeatOnJob.
void ClusterServer::TakeRegistration(PendingChange& pending, AgentRecord& record, const RegisterRequest& request,
                                     std::string_view peer_address, std::int64_t now, std::int64_t running) {
  record.instance_id = request.instance_id;
  record.name = request.name;
  record.hostname = request.hostname;
  record.platform = request.platform;
  record.version = request.version;
  record.ephemeral = request.ephemeral;
  record.capabilities = request.capabilities;
  record.address = std::string(peer_address);
  record.listen_port = request.listen_port;
  record.cluster = request.cluster;
  record.state = AgentState::Idle;
  record.job_id.reset();
  record.last_seen_ms = now;
  record.heard_ms = running;
  record.attempt = 0;
  record.progress_permille = 0;
  const std::int64_t agent_id = record.agent_id;
  // The gigabytes in the line are rounded down by integer division: 32000 MB is logged as 31 GB.
  pending.Note("[Server] Agent " + std::to_string(agent_id) + " capabilities: " +
               std::to_string(request.capabilities.logical_threads) + " threads / " +
               std::to_string(request.capabilities.memory_mb / 1024) + " GB, version " + request.version);
  // A registration is the refresh the REGISTER_AGAIN answer in Beat asks for, so the mark is
  // dropped. The agent id is captured by value because the record reference does not outlive the
  // pending change.
  pending.then.push_back([this, agent_id] { must_register_again.erase(agent_id); });
}

// The agent id is passed in separately because identity.agent_id is still 0 for a newly made
// record. The machine id in the answer can differ from the one in the request: after a conflict it
// is the new random one, and identity_reassigned tells the agent so.
RegisterResponse ClusterServer::RegistrationAnswer(const RegisterRequest& request, const SettledIdentity& identity,
                                                   std::int64_t agent_id) const {
  RegisterResponse response;
  response.agent_id = agent_id;
  response.machine_id = identity.machine_id;
  response.identity_reassigned = identity.reassigned;
  response.heartbeat_interval_ms = settings.heartbeat_interval_ms;
  response.lease_ms = settings.lease_ms;
  ClientVersions versions = Versions();
  response.minimum_client_version = std::move(versions.minimum_client_version);
  response.preferred_client_version = std::move(versions.preferred_client_version);
  response.supported_protocol_versions = std::move(versions.supported_protocol_versions);
  response.update = UpdateFor(request.version, request.platform);
  return response;
}

// Adds or refreshes the pairing entry of an agent whose registration has been applied. Entries are
// looked up by machine id, so an agent that moves to another address or gets another agent id
// keeps its entry.
void ClusterServer::KeepPaired(RegisterResponse& response, const RegisterRequest& request,
                               const AgentRecord& registered, std::string_view peer_address, std::int64_t now) {
  const std::int64_t agent_id = registered.agent_id;
  const std::string id = std::to_string(agent_id);
  const std::string address_text =
      std::string(peer_address) + (request.listen_port == 0 ? std::string(" (no listen port; it must come by itself)")
                                                            : ":" + std::to_string(request.listen_port));
  PairedAgent* entry = pairing->Find(registered.machine_id);
  const bool created = entry == nullptr;
  if (created) {
    // Outside pairing mode an unknown machine stays unpaired. Its registration stands, but it gets
    // no entry, no token and no READY note.
    if (!settings.pairing_mode) return;
    PairedAgent fresh;
    fresh.agent_id = agent_id;
    fresh.machine_id = registered.machine_id;
    fresh.paired_ms = now;
    pairing->agents.push_back(std::move(fresh));
    // The pointer is taken from the list after the push, since fresh has been moved from and is
    // about to go out of scope.
    entry = &pairing->agents.back();
    Log("[Pairing] Agent " + id + " paired from " + request.hostname + " at " + address_text);
  }
  // UpdatePairedEntry must stand first in this condition: with created in front, the short circuit
  // would skip the call and save a new entry without its name, address and capabilities. A known
  // entry that is unchanged is not written again.
  if (UpdatePairedEntry(*entry, request, agent_id, peer_address, address_text) || created) SavePairing();
  // The token travels only in the answer that enrols the agent; an agent
  // already paired proved it holds the token by signing its request.
  if (created) {
    response.paired = true;
    response.cluster_id = pairing->cluster_id;
    response.pairing_token = pairing->token;
  }
  // Only an agent that already has a probe note gets the READY mark; a registration does not
  // create a note.
  if (const auto note = probe_notes.find(agent_id); note != probe_notes.end()) {
    note->second = "READY (registered)";
    Log("[Pairing] Agent " + id + " READY: registered from " + request.hostname);
  }
}

// Tells whether the entry differs from the request and then copies the request into it. The
// comparison has to finish before the assignments, or old and new would always be equal and
// nothing would be saved.
bool ClusterServer::UpdatePairedEntry(PairedAgent& entry, const RegisterRequest& request, std::int64_t agent_id,
                                      std::string_view peer_address, const std::string& address_text) {
  bool changed = false;
  if (entry.host != peer_address || entry.port != request.listen_port) {
    // A newly made entry has an empty host, so a first pairing is not logged as a change of
    // address. Host and port count together: the same host with port 7001 instead of 7000 is a
    // move.
    if (!entry.host.empty()) {
      Log("[Pairing] Agent " + std::to_string(agent_id) + " now answers at " + address_text + " (was " + entry.host +
          ":" + std::to_string(entry.port) + ")");
    }
    changed = true;
  } else if (entry.agent_id != agent_id || entry.name != request.name || entry.hostname != request.hostname ||
             entry.platform != request.platform ||
             (!request.server_address.empty() && entry.server_address != request.server_address) ||
             CapabilitiesDiffer(entry.capabilities, request.capabilities)) {
    changed = true;
  }
  entry.agent_id = agent_id;
  entry.name = request.name;
  entry.hostname = request.hostname;
  entry.platform = request.platform;
  entry.host = std::string(peer_address);
  entry.port = request.listen_port;
  // A request without a server address keeps the one known so far, and the comparison above
  // ignores it in the same way, so such a request alone causes no save.
  if (!request.server_address.empty()) entry.server_address = request.server_address;
  entry.capabilities = request.capabilities;
  return changed;
}

// Decides whether the request continues a known agent or starts a new one. The result begins with
// the request's machine id and agent id 0; the id is filled in only if the known record may be
// used. Ephemeral agents skip the lookup and so get a new record at each registration.
ClusterServer::SettledIdentity ClusterServer::SettleIdentity(PendingChange& pending, const RegisterRequest& request,
                                                            std::int64_t now, std::int64_t running) {
  SettledIdentity settled{request.machine_id, false, 0};
  std::string& machine_id = settled.machine_id;
  bool& reassigned = settled.reassigned;
  if (!request.ephemeral) {
    if (const AgentRecord* known = FindMachine(machine_id)) {
      const std::string id = std::to_string(known->agent_id);
      if (known->instance_id != request.instance_id) {
        const bool live = Live(*known, now, running);
        const std::vector<std::string>& replaced = replaced_instances[known->agent_id];
        const bool replaced_here = std::find(replaced.begin(), replaced.end(), request.instance_id) != replaced.end();
        // With the same machine id live on two hosts, the first keeps its record. If the known
        // agent is no longer live, a changed hostname is no conflict and the record is taken over
        // under the new name.
        if (live && known->hostname != request.hostname) {
          pending.Note("[Server] CONFLICT: machine " + Short(machine_id) + " of Agent " + id + " (" + known->hostname +
                       ") was presented again from " + request.hostname +
                       " while the first is live; the newcomer gets a new identity");
          machine_id = net::RandomUuid();
          reassigned = true;
        } else if (live && replaced_here) {
          // The instance this record was taken over from is back while its
          // successor runs: two processes share one identity, and each
          // registering would end the other's attempt, round after round.
          pending.Note("[Server] CONFLICT: machine " + Short(machine_id) + " of Agent " + id + " on " +
                       request.hostname + " is run by two live processes (instance " + Short(request.instance_id) +
                       " came back after instance " + Short(known->instance_id) +
                       " took the record over), as from a copied state folder; the newcomer gets a new identity");
          machine_id = net::RandomUuid();
          reassigned = true;
        } else {
          // A plain takeover: the known agent is silent, or a new process on the same host
          // replaces it. Its running job is requeued at once instead of waiting for the lease to
          // run out. The instance check leaves the job alone if its main attempt is held by
          // another process, as when this agent ran only the backup.
          if (known->job_id) {
            const JobRecord* job = FindJob(*known->job_id);
            if (job != nullptr && job->state == JobState::Running && job->instance_id == known->instance_id) {
              RequeueSaying(pending, *ChangeJob(pending.change, job->job_id), kSuperseded, "its process was replaced",
                            now,
                            "Agent " + id + " restarted (instance " + Short(known->instance_id) + " -> " +
                                Short(request.instance_id) + ")");
            }
          }
          // The old instance id is captured by value, because the registration overwrites it in
          // the record. This list is what reveals a shared identity: B takes over from A and A is
          // remembered; if A registers while B is live, A gets a new identity. Beyond eight
          // entries the oldest is forgotten.
          pending.then.push_back([this, replaced_id = known->agent_id, old = known->instance_id] {
            std::vector<std::string>& list = replaced_instances[replaced_id];
            list.push_back(old);
            if (list.size() > kReplacedInstancesKept) list.erase(list.begin());
          });
        }
      }
      // Also reached when the same instance registers again, which needs no conflict check. After
      // a conflict the agent id stays 0, and RegisteredRecord makes a new record.
      if (!reassigned) {
        pending.Note("[Server] Agent " + id + " reconnected from " + request.hostname + ", instance " +
                     Short(request.instance_id));
        settled.agent_id = known->agent_id;
      }
    }
  }
  return settled;
}

// Handles one heartbeat: checks the instance, notes the address, renews the lease of the job it
// names and collects commands for the agent. Edits go to a copy in the pending change, while known
// still points at the stored record, so the old address can be compared and logged.
Answer<HeartbeatResponse> ClusterServer::Beat(const Heartbeat& heartbeat, std::int64_t now,
                                              std::string_view peer_address) {
  const Held lock(*this);
  AgentRecord* known = FindAgent(heartbeat.agent_id);
  if (std::optional<Refusal> refused = CheckInstance(known, heartbeat.instance_id)) {
    return Answer<HeartbeatResponse>{std::nullopt, *refused};
  }
  const std::int64_t agent_id = known->agent_id;
  const std::string id = std::to_string(agent_id);
  // An empty peer address means the caller has none to report, as with Progress, and never counts
  // as a move.
  const bool moved = !peer_address.empty() && peer_address != known->address;
  const std::string moved_line = moved ? "[Server] Agent " + id + AgentLabel(known->name, known->hostname) + " now at " +
                                             std::string(peer_address) +
                                             (known->address.empty() ? std::string() : ", was " + known->address)
                                       : std::string();
  // Used on two paths, at once and through pending.then, so it owns copies of the peer and machine
  // id. Pairings are saved only if the host really differs; otherwise each heartbeat would write
  // them.
  const auto move_pairing_entry = [this, peer = std::string(peer_address), machine = known->machine_id] {
    if (peer.empty() || !pairing) return;
    PairedAgent* entry = pairing->Find(machine);
    if (entry != nullptr && entry->host != peer) {
      entry->host = peer;
      SavePairing();
    }
  };
  // An agent that names a job is not sent back to register, since registering would clear the job
  // from its record; its lease is renewed first. The mark is dropped with the answer, so the agent
  // is asked once and a later heartbeat is handled normally.
  if (!heartbeat.job_id && must_register_again.count(agent_id) != 0) {
    // The new address stays in memory, unsaved: the record itself is what
    // the agent must refresh by registering.
    must_register_again.erase(agent_id);
    if (moved) {
      Log(moved_line);
      known->address = std::string(peer_address);
    }
    move_pairing_entry();
    return Answer<HeartbeatResponse>::Refused(
        409, "REGISTER_AGAIN", "this server holds an older record of the agent; registering again refreshes it");
  }

  const std::int64_t running = RunningMs(now);
  PendingChange pending;
  AgentRecord& agent = *ChangeAgent(pending.change, agent_id);
  if (moved) {
    pending.Note(moved_line);
    agent.address = std::string(peer_address);
  }
  pending.then.push_back(move_pairing_entry);
  // The old state has to be read before the heartbeat's state replaces it, or the return would go
  // unlogged.
  if (agent.state == AgentState::Offline) pending.Note("[Server] Agent " + id + " is back");
  agent.last_seen_ms = now;
  agent.heard_ms = running;
  // A heartbeat without a job, taken before the agent's last work request
  // handed it the attempt it has not named yet, is older than that answer:
  // the agent is busy, whatever the heartbeat says.
  if (heartbeat.job_id || !HoldsUnheardAttempt(agent)) agent.state = heartbeat.state;
  if (!heartbeat.log_lines.empty()) {
    pending.then.push_back([this, agent_id, lines = heartbeat.log_lines] { KeepAgentLines(agent_id, lines); });
  }

  HeartbeatResponse response;
  // Runs after the state is set, and may add a cancel or finish command ahead of those below.
  if (heartbeat.job_id) BeatOnJob(pending, agent, heartbeat, now, running, response);
  // Drain is repeated in each answer until the operator resumes the agent, so a lost answer does
  // no harm. The update request is cleared as it is sent and goes out once.
  if (agent.drain_requested) response.commands.emplace_back("drain");
  if (agent.update_requested) {
    agent.update_requested = false;
    response.commands.emplace_back("check_update");
  }
  response.update = UpdateFor(agent.version, agent.platform);
  return Saved(Apply(pending), std::move(response));
}

// Finds what the named attempt is to its job now. The lease token must match first; then the
// agent, its instance and the attempt number must fit. Suppose a job has attempts 1 and
// backup_attempt 2: a heartbeat for attempt 2 from the backup holder is Backup, one for attempt 1
// from the main holder is Primary, and anything else is None.
ClusterServer::LeaseMatch ClusterServer::MatchLease(PendingChange& pending, const AgentRecord& agent,
                                                    const Heartbeat& heartbeat) {
  const std::int64_t job_id = *heartbeat.job_id;
  const std::int64_t attempt = heartbeat.attempt;
  const JobRecord* view = ViewJob(pending, job_id);
  const AttemptRecord* leased = ViewAttempt(pending, job_id, attempt);
  const bool holds_lease = leased != nullptr && LeaseTokenMatches(heartbeat.lease_token, leased->lease_token);
  if (view == nullptr || !holds_lease) return LeaseMatch::None;
  const auto holds = [&](const std::optional<std::int64_t>& holder_id, const std::string& holder_instance) {
    return holder_id == agent.agent_id && holder_instance == agent.instance_id;
  };
  // Zero means the job has no backup, so it is ruled out on its own; otherwise a heartbeat
  // carrying attempt 0 would equal it.
  if (view->state == JobState::Running && view->backup_attempt != 0 && view->backup_attempt == attempt &&
      holds(view->backup_agent_id, view->backup_instance_id)) {
    return LeaseMatch::Backup;
  }
  if (view->state == JobState::Running && holds(view->agent_id, view->instance_id) && view->attempts == attempt) {
    return LeaseMatch::Primary;
  }
  // The job went back to the queue because the lease ran out, but no one else has taken it and the
  // record still names this holder. The work goes on where it was instead of starting over.
  if (view->state == JobState::Queued && holds(view->agent_id, view->instance_id) && view->attempts == attempt &&
      LostOnlyItsLease(*leased)) {
    return LeaseMatch::Restored;
  }
  return LeaseMatch::None;
}

// Applies a heartbeat to the job it names, in the way MatchLease found. Only the main attempt
// moves the job's own progress, detail and report; a backup renews its lease and shows its
// progress on the agent alone.
void ClusterServer::BeatOnJob(PendingChange& pending, AgentRecord& agent, const Heartbeat& heartbeat,
                              std::int64_t now, std::int64_t running, HeartbeatResponse& response) {
  const std::int64_t job_id = *heartbeat.job_id;
  const std::int64_t attempt = heartbeat.attempt;
  const LeaseMatch match = MatchLease(pending, agent, heartbeat);
  // The agent works on something it no longer holds. It is told to cancel exactly this job and
  // attempt, and the job is left as it is, so a late heartbeat cannot disturb the present holder.
  if (match == LeaseMatch::None) {
    response.commands.emplace_back("cancel_job");
    response.cancel_job_id = job_id;
    response.cancel_attempt = attempt;
    return;
  }
  JobRecord& job = *ChangeJob(pending.change, job_id);
  // There is no return here: the lease is still renewed, so the attempt stays valid while the
  // agent finishes.
  if (job.finish_requested) {
    response.commands.emplace_back("finish_job");
    response.cancel_job_id = job_id;
    response.cancel_attempt = attempt;
  }
  if (!ViewAttempt(pending, job_id, attempt)->heard) ChangeAttempt(pending.change, job_id, attempt)->heard = true;
  // Values outside the range are cut to it: 1200 becomes 1000 and -5 becomes 0.
  const std::int64_t permille = std::clamp<std::int64_t>(heartbeat.progress_permille, 0, 1000);
  if (match == LeaseMatch::Backup) {
    LeaseBackup(job, now, running, settings.lease_ms);
    job.updated_ms = now;
    agent.attempt = attempt;
  } else {
    // The time moves only when the value does. A job that reports 400 again and again keeps its
    // old time, and from that WhyBackUp sees the stall. Must run before the new progress is
    // stored. Zero means no time has been set yet, so the first heartbeat sets one.
    if (permille != job.progress_permille || job.progress_changed_ms == 0) job.progress_changed_ms = now;
    if (match == LeaseMatch::Restored) {
      job.state = JobState::Running;
      // Reopens the attempt that was closed when its lease ran out; a job in the Running state
      // needs its attempt to say the same, or HoldsUnheardAttempt and later lookups would see two
      // different stories.
      AttemptRecord& record = *ChangeAttempt(pending.change, job_id, attempt);
      record.outcome = std::string(kRunning);
      record.ended_ms = 0;
      pending.Note("[Server] Job " + std::to_string(job_id) + " lease restored to Agent " +
                   std::to_string(agent.agent_id) + " (attempt " + std::to_string(attempt) + ")");
    }
    LeasePrimary(job, now, running, settings.lease_ms);
    job.progress_permille = permille;
    job.detail = heartbeat.detail;
    // An empty report leaves the last one in place.
    if (!heartbeat.report.empty()) job.report = heartbeat.report;
    job.updated_ms = now;
    agent.attempt = job.attempts;
  }
  agent.job_id = job_id;
  agent.progress_permille = permille;
  agent.detail = heartbeat.detail;
}

// A progress report is a small heartbeat, so it renews the lease and can bring back commands. The
// lock is taken in Beat, not here. Without a peer address it changes neither the agent's address
// nor its pairing entry, and since it names a job it is not answered with REGISTER_AGAIN.
Answer<HeartbeatResponse> ClusterServer::Progress(const JobProgress& report, std::int64_t now) {
  Heartbeat heartbeat;
  heartbeat.agent_id = report.agent_id;
  heartbeat.instance_id = report.instance_id;
  heartbeat.state = AgentState::Busy;
  heartbeat.job_id = report.job_id;
  heartbeat.attempt = report.attempt;
  heartbeat.progress_permille = std::clamp<std::int64_t>(report.progress_permille, 0, 1000);
  heartbeat.detail = report.detail;
  heartbeat.lease_token = report.lease_token;
  return Beat(heartbeat, now, {});
}

// Memory keeps only the newest lines, while the file gets all of them: with 990 kept and 30
// arriving, the 20 oldest leave memory. Without a logs folder the lines live in memory alone. The
// file object is made at the agent's first lines and then reused.
void ClusterServer::KeepAgentLines(std::int64_t agent_id, const std::vector<std::string>& lines) {
  std::deque<std::string>& kept = agent_lines[agent_id];
  kept.insert(kept.end(), lines.begin(), lines.end());
  while (kept.size() > kAgentLinesKept) kept.pop_front();
  if (settings.logs_dir.empty()) return;
  std::unique_ptr<AgentLogFile>& file = agent_logs[agent_id];
  if (!file) {
    static_cast<void>(platform::MakeOwnFolders(settings.logs_dir));  // a failure leaves the lines unwritten
    file = std::make_unique<AgentLogFile>(AgentLogPath(settings.logs_dir, agent_id));
  }
  for (const std::string& line : lines) file->Write(line);
  file->Flush();
}

// Clears what is held in memory by agent id. Any new map keyed by agent id belongs here too, or
// its entries outlive the agent.
void ClusterServer::DropAgentState(std::int64_t agent_id) {
  last_no_work_reason.erase(agent_id);
  speed_factors.erase(agent_id);
  must_register_again.erase(agent_id);
  agent_lines.erase(agent_id);
  agent_logs.erase(agent_id);  // writes what it still holds
  replaced_instances.erase(agent_id);
}

// Removes ephemeral agents that have been offline for ten minutes, then the oldest of the rest
// beyond 100. An agent that holds a job is spared, even if only the job's record still names it as
// main or backup holder, so a running job does not lose its agent.
void ClusterServer::RemoveGoneEphemeralAgents(PendingChange& pending, std::int64_t running) {
  std::set<std::int64_t> holders;
  for (const std::int64_t id : running_jobs) {
    const JobRecord& job = jobs.at(id);
    if (job.agent_id) holders.insert(*job.agent_id);
    if (job.backup_agent_id) holders.insert(*job.backup_agent_id);
  }
  // In registration order, the oldest first.
  std::vector<std::int64_t> offline;
  std::vector<std::int64_t> gone;
  for (const AgentRecord& agent : agents) {
    if (!agent.ephemeral || agent.state != AgentState::Offline || agent.job_id || holders.count(agent.agent_id) != 0) {
      continue;
    }
    if (running - SilentSince(agent, running) >= kEphemeralKeptMs) {
      gone.push_back(agent.agent_id);
    } else {
      offline.push_back(agent.agent_id);
    }
  }
  if (offline.size() > kOfflineEphemeralKept) {
    // With 130 still within their ten minutes, the first 30 go. The size check above is needed:
    // with fewer than 100 the end of the range would lie before its start.
    gone.insert(gone.end(), offline.begin(), offline.end() - static_cast<std::ptrdiff_t>(kOfflineEphemeralKept));
  }
  if (gone.empty()) return;
  for (const std::int64_t agent_id : gone) {
    pending.change.removed_agents.push_back(agent_id);
    pending.then.push_back([this, agent_id] {
      // The state goes before the file, because dropping the open log writes its remaining lines;
      // in the other order they would be written after the removal.
      DropAgentState(agent_id);
      if (!settings.logs_dir.empty()) RemoveAgentLog(AgentLogPath(settings.logs_dir, agent_id));
    });
  }
  pending.Note("[Server] " + std::to_string(gone.size()) + " offline ephemeral agent(s) removed with their logs");
}

// An unknown agent gives false, not a refusal. The agent hears of the drain in the answer to its
// next heartbeat. Resuming sets a draining agent to idle right away, without waiting for it to
// report.
Answer<bool> ClusterServer::Drain(std::int64_t agent_id, bool drain, std::int64_t now) {
  const Held lock(*this);
  PendingChange pending;
  AgentRecord* agent = ChangeAgent(pending.change, agent_id);
  if (agent == nullptr) return Answer<bool>::Of(false);
  agent->drain_requested = drain;
  if (!drain && agent->state == AgentState::Draining) agent->state = AgentState::Idle;
  // The line is stamped with the time as it is logged: `now` adds nothing
  // a reader wants.
  static_cast<void>(now);
  pending.Note("[Server] Agent " + std::to_string(agent_id) + AgentLabel(agent->name, agent->hostname) +
               (drain ? " set to drain: it finishes the job in hand, takes no other, and its worker stops"
                      : " resumed: it takes jobs again"));
  return Saved(Apply(pending), true);
}

// Unlike Drain, nothing is sent to the agent: ChooseJob reads the flag and offers it no work,
// while its process keeps running. Setting the value it already has succeeds without a save or a
// log line.
Answer<bool> ClusterServer::SetTakesJobs(std::int64_t agent_id, bool takes) {
  const Held lock(*this);
  const AgentRecord* known = FindAgent(agent_id);
  if (known == nullptr) return Answer<bool>::Of(false);
  if (known->takes_jobs == takes) return Answer<bool>::Of(true);
  PendingChange pending;
  AgentRecord& agent = *ChangeAgent(pending.change, agent_id);
  agent.takes_jobs = takes;
  pending.Note("[Server] Agent " + std::to_string(agent_id) + AgentLabel(agent.name, agent.hostname) + " " +
               (takes ? "takes jobs again" : "takes no more jobs; a job it holds runs to its end"));
  return Saved(Apply(pending), true);
}

// Marks the record in memory directly, with no pending change; the next accepted heartbeat turns
// the mark into a check_update command. The offer is looked up only for the log line.
bool ClusterServer::RequestUpdate(std::int64_t agent_id) {
  const Held lock(*this);
  AgentRecord* agent = FindAgent(agent_id);
  if (agent == nullptr) return false;
  agent->update_requested = true;
  const std::optional<UpdateManifest> offer = UpdateFor(agent->version, agent->platform);
  Log("[Server] Agent " + std::to_string(agent_id) + " (" + (agent->name.empty() ? agent->hostname : agent->name) +
      ", " + agent->version +
      ") is asked to update: " +
      (offer ? "this server offers " + offer->version + " for " + agent->platform
             : "this server offers nothing newer for " + agent->platform + ", so the release feed decides"));
  return true;
}

// Removes an agent's record, its pairing entry, or both; either may exist without the other. A
// live agent is refused, since it would soon register again.
Answer<bool> ClusterServer::Forget(std::int64_t agent_id, std::int64_t now) {
  const Held lock(*this);
  const AgentRecord* known = FindAgent(agent_id);
  const std::string id = std::to_string(agent_id);
  std::string description = "a paired record";
  std::string machine_id;
  const bool had_record = known != nullptr;
  PendingChange pending;
  if (had_record) {
    if (Live(*known, now, RunningMs(now))) {
      return Answer<bool>::Refused(409, "AGENT_ONLINE",
                                   "Agent " + id + " is working for this server; stop it first, or it registers again");
    }
    description = known->name + " on " + known->hostname;
    // Copied now because the pairing entry is matched after the record has been removed by Apply.
    machine_id = known->machine_id;
    if (known->job_id) {
      const JobRecord* job = FindJob(*known->job_id);
      // Only a job whose main attempt this agent holds is ended; if the job has passed to another
      // agent, it is left running.
      if (job != nullptr && job->state == JobState::Running && job->agent_id == agent_id) {
        EndAttempt(pending, *ChangeJob(pending.change, job->job_id), kAbandoned, "its agent was forgotten", now, true);
      }
    }
    // The agent leaves: its copy is not written, its row is deleted.
    std::erase_if(pending.change.agents, [&](const AgentRecord& agent) { return agent.agent_id == agent_id; });
    pending.change.removed_agents.push_back(agent_id);
    pending.then.push_back([this, agent_id] { DropAgentState(agent_id); });
  }
  // The machine id is compared only when there was a record; without one it is empty and says
  // nothing about an entry.
  const auto paired_entry = [&](const PairedAgent& entry) {
    return entry.agent_id == agent_id || (had_record && entry.machine_id == machine_id);
  };
  const bool has_entry = pairing && std::any_of(pairing->agents.begin(), pairing->agents.end(), paired_entry);
  if (!had_record && !has_entry) return Answer<bool>::Refused(404, "UNKNOWN_AGENT", "no agent " + id);
  if (std::optional<Refusal> refused = Apply(pending)) return Answer<bool>{std::nullopt, *refused};
  // The pairing is dropped only after Apply has succeeded, so a refused change leaves both the
  // record and its pairing in place.
  if (has_entry) {
    std::erase_if(pairing->agents, paired_entry);
    SavePairing();
  }
  Log("[Server] Agent " + id + " (" + description + ") forgotten");
  return Answer<bool>::Of(true);
}

}  // namespace router::cluster
