#include "cluster/server/cluster_server.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "cluster/protocol/message_conventions.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/server/server_operations.h"
#include "cluster/server/server_texts.h"
#include "core/platform.h"

namespace router::cluster {
namespace {

// A gap in the server's running from which on it is logged.
constexpr std::int64_t kPauseWorthTellingMs = 5000;

// Replaces the record of the same key in the list, or appends it.
template <typename Record, typename SameKey>
void ReplaceOrAppend(std::vector<Record>& list, const Record& record, SameKey same_key) {
  const auto found = std::find_if(list.begin(), list.end(), same_key);
  if (found != list.end()) {
    *found = record;
  } else {
    list.push_back(record);
  }
}

// Where an unreadable pairing file is kept: its path, ".damaged-" and the
// seconds since 1970, with "-1", "-2", ... when that name is taken. The
// move never replaces anything. Nothing when it could not be moved.
std::optional<std::filesystem::path> KeepAside(const std::filesystem::path& path, std::string& reason) {
  const std::int64_t seconds = WallClockMs() / 1000;
  constexpr int kNames = 100;
  for (int taken = 0; taken < kNames; ++taken) {
    std::filesystem::path aside = path;
    aside += ".damaged-" + std::to_string(seconds);
    if (taken > 0) aside += "-" + std::to_string(taken);
    const platform::PublishResult moved = platform::PublishNoReplaceKeeping(path, aside);
    if (moved.Published()) return aside;
    if (moved.outcome != platform::PublishOutcome::DestinationExists) {
      reason = moved.reason;
      return std::nullopt;
    }
  }
  reason = "every name to keep it under is taken";
  return std::nullopt;
}

// A server that keeps a pairing file keeps the nonces it accepted beside
// it, so that a restart forgets none; one without (a private host, whose
// token is new at each start) keeps them in memory.
NonceCache NoncesFor(const ServerSettings& settings) {
  if (settings.pairing_file.empty()) return NonceCache();
  return NonceCache(settings.pairing_file.parent_path() / kNonceFileName);
}

}  // namespace

ClusterServer::ClusterServer(ServerSettings settings_in, ClusterStore* store_in, LogFunction log_in)
    : settings(std::move(settings_in)), store(store_in), log(std::move(log_in)), nonces(NoncesFor(settings)) {
  if (settings.preferred_client_version.empty()) settings.preferred_client_version = std::string(ClientVersion());
  LoadPairing();
  Restore();
  // Counted again at every start, not only at the first upload: the quota
  // then stands whatever the earlier runs stored or removed.
  CountBlobs();
}

ClusterServer::~ClusterServer() = default;

void ClusterServer::LoadPairing() {
  const std::filesystem::path& path = settings.pairing_file;
  if (path.empty()) return;
  std::string error;
  std::string note;
  if (std::optional<PairingFile> read = LoadPairingFile(path, error, &note)) {
    pairing = std::move(read);
    if (!note.empty()) Log("[Pairing] warning: " + note);
    Log("[Pairing] " + std::to_string(pairing->agents.size()) + " paired agent(s) read from " + path.string() +
        ", cluster " + std::string(Short(pairing->cluster_id)));
    return;
  }
  // The pairing file's token is the cluster's only credential, so a server
  // with a path always makes one when it finds none it can read. A file
  // that is there but unreadable is kept under another name first: its
  // paired agents can then be restored by hand.
  if (platform::EntryExists(path)) {
    std::string reason;
    const std::optional<std::filesystem::path> aside = KeepAside(path, reason);
    if (!aside) {
      Log("[Pairing] error: the unreadable pairing file could not be kept aside: " + reason);
      Log("[Pairing] no pairing file (" + error + "); agents must come to the server by themselves");
      return;
    }
    Log("[Pairing] the unreadable pairing file (" + error + ") was kept as " + aside->string());
  }
  pairing = NewPairingFile();
  SavePairing();
  Log("[Pairing] new cluster " + std::string(Short(pairing->cluster_id)) + "; agents are recorded in " + path.string());
}

void ClusterServer::Restore() {
  if (store == nullptr) return;
  std::vector<JobRecord> loaded_jobs;
  std::vector<SearchRecord> loaded_searches;
  store->Load(agents, loaded_jobs, attempts, loaded_searches);
  for (SearchRecord& search : loaded_searches) {
    next_search_id = std::max(next_search_id, search.search_id + 1);
    searches.try_emplace(search.search_id, std::move(search));  // the first one wins
  }
  for (JobRecord& job : loaded_jobs) {
    next_job_id = std::max(next_job_id, job.job_id + 1);
    jobs.try_emplace(job.job_id, std::move(job));
  }
  for (const auto& [id, job] : jobs) {
    job_status_texts.emplace(id, std::make_shared<const std::string>(JobText(job, false, false)));
  }
  for (const AgentRecord& agent : agents) {
    next_agent_id = std::max(next_agent_id, agent.agent_id + 1);
    if (agent.address.empty()) must_register_again.insert(agent.agent_id);
  }
  // Ids of rows removed since (forgotten agents, jobs past their
  // retention) are never handed out again either.
  const StoredIdMarks marks = store->IdMarks();
  next_agent_id = std::max(next_agent_id, marks.agent + 1);
  next_job_id = std::max(next_job_id, marks.job + 1);
  next_search_id = std::max(next_search_id, marks.search + 1);
  // Attempts keep whether their holders named them: one handed out just
  // before the server went down, whose answer never reached its agent, is
  // handed out again when the agent asks, as it would have been before.
  RebuildIndexes();
  for (const auto& [id, job] : jobs) IndexBlobNames(job, nullptr);
  for (const auto& [id, search] : searches) search_blobs.insert_or_assign(id, BlobAddressesIn(search.settings.payload));
  const auto running = std::count_if(jobs.begin(), jobs.end(),
                                     [](const auto& entry) { return entry.second.state == JobState::Running; });
  Log("[Server] restored " + std::to_string(agents.size()) + " agent(s), " + std::to_string(jobs.size()) + " job(s), " +
      std::to_string(running) + " running under their leases");
  leases_need_renewal = running > 0;
}

std::int64_t ClusterServer::RunningMs(std::int64_t now) {
  if (!settings.lease_clock) {
    if (!first_running_ms) first_running_ms = now;
    return now;
  }
  const std::int64_t clock = settings.lease_clock();
  if (!lease_clock_seen) {
    lease_clock_seen = clock;
    running_ms = clock;
    first_running_ms = running_ms;
    return running_ms;
  }
  const std::int64_t gap = clock - *lease_clock_seen;
  if (gap <= 0) return running_ms;
  lease_clock_seen = clock;
  if (gap > settings.pause_after_ms) {
    // The host ticks every 250 ms: a gap this long means nothing of this
    // server ran meanwhile, so no agent could have been heard either. A
    // short one (a machine too busy to tick on time) is not worth a line.
    if (gap >= kPauseWorthTellingMs) {
      Log("[Server] this server did not run for " + Seconds(gap) +
          " (a paused process or machine); that time does not count against its leases and agents");
    }
    running_ms += settings.pause_after_ms;
    return running_ms;
  }
  running_ms += gap;
  return running_ms;
}

std::int64_t ClusterServer::HeardAt(const AgentRecord& agent, std::int64_t now, std::int64_t running) {
  if (agent.heard_ms) return *agent.heard_ms;
  return running - std::max<std::int64_t>(0, now - agent.last_seen_ms);
}

std::int64_t ClusterServer::SilentSince(const AgentRecord& agent, std::int64_t running) const {
  if (agent.heard_ms) return *agent.heard_ms;
  // The store keeps when an agent was last seen only as often as its
  // record changes (an idle agent's polls are never written): a restored
  // agent's silence counts from this server's start, when it could first
  // be heard again.
  return first_running_ms.value_or(running);
}

bool ClusterServer::Live(const AgentRecord& agent, std::int64_t now, std::int64_t running) const {
  return agent.state != AgentState::Offline && running - HeardAt(agent, now, running) < settings.offline_after_ms;
}

void ClusterServer::SetListenPort(std::uint16_t port) {
  const Held lock(*this);
  listen_port = port;
}

std::string ClusterServer::ClusterId() const {
  const Held lock(*this);
  return pairing ? pairing->cluster_id : std::string();
}

std::string ClusterServer::ClusterToken() const {
  const Held lock(*this);
  if (!settings.cluster_token.empty()) return settings.cluster_token;
  return pairing ? pairing->token : std::string();
}

std::optional<AgentRecord> ClusterServer::Agent(std::int64_t agent_id) const {
  const Held lock(*this);
  for (const AgentRecord& agent : agents) {
    if (agent.agent_id == agent_id) return agent;
  }
  return std::nullopt;
}

ClusterServer::Held::Held(const ClusterServer& server) : server_(server) {
  server_.mutex.lock();
  server_.lock_holder.store(std::this_thread::get_id());
}

ClusterServer::Held::~Held() {
  server_.lock_holder.store(std::thread::id());
  server_.mutex.unlock();
  server_.FlushLog();
}

void ClusterServer::Log(const std::string& line) const {
  if (!log) return;
  if (lock_holder.load() == std::this_thread::get_id()) {
    held_lines.push_back(line);
    lines_waiting.store(true);
    return;
  }
  std::lock_guard out(log_mutex);
  log(line);
}

void ClusterServer::FlushLog() const {
  if (!log || !lines_waiting.exchange(false)) return;
  // Under the writer's lock, so that lines of two operations that let go
  // of the server's lock one after the other come out in that order.
  std::lock_guard out(log_mutex);
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex);
    lines.swap(held_lines);
  }
  for (const std::string& line : lines) log(line);
}

std::string ClusterServer::SearchJson(const SearchRecord& search) const { return SearchText(search); }

AgentRecord* ClusterServer::FindAgent(std::int64_t agent_id) {
  for (AgentRecord& agent : agents) {
    if (agent.agent_id == agent_id) return &agent;
  }
  return nullptr;
}

AgentRecord* ClusterServer::FindMachine(std::string_view machine_id) {
  for (AgentRecord& agent : agents) {
    if (agent.machine_id == machine_id) return &agent;
  }
  return nullptr;
}

JobRecord* ClusterServer::FindJob(std::int64_t job_id) {
  const auto found = jobs.find(job_id);
  return found == jobs.end() ? nullptr : &found->second;
}

AttemptRecord* ClusterServer::FindAttempt(std::int64_t job_id, std::int64_t attempt) {
  const auto found = attempt_positions.find({job_id, attempt});
  return found == attempt_positions.end() ? nullptr : &attempts[found->second];
}

SearchRecord* ClusterServer::FindSearch(std::int64_t search_id) {
  const auto found = searches.find(search_id);
  return found == searches.end() ? nullptr : &found->second;
}

AgentRecord* ClusterServer::ChangeAgent(StoreChange& change, std::int64_t agent_id) {
  if (AgentRecord* copy = change.FindAgent(agent_id)) return copy;
  const AgentRecord* original = FindAgent(agent_id);
  if (original == nullptr) return nullptr;
  return &change.agents.emplace_back(*original);
}

JobRecord* ClusterServer::ChangeJob(StoreChange& change, std::int64_t job_id) {
  if (JobRecord* copy = change.FindJob(job_id)) return copy;
  const JobRecord* original = FindJob(job_id);
  if (original == nullptr) return nullptr;
  return &change.jobs.emplace_back(*original);
}

AttemptRecord* ClusterServer::ChangeAttempt(StoreChange& change, std::int64_t job_id, std::int64_t attempt) {
  if (AttemptRecord* copy = change.FindAttempt(job_id, attempt)) return copy;
  const AttemptRecord* original = FindAttempt(job_id, attempt);
  if (original == nullptr) return nullptr;
  return &change.attempts.emplace_back(*original);
}

SearchRecord* ClusterServer::ChangeSearch(StoreChange& change, std::int64_t search_id) {
  if (SearchRecord* copy = change.FindSearch(search_id)) return copy;
  const SearchRecord* original = FindSearch(search_id);
  if (original == nullptr) return nullptr;
  return &change.searches.emplace_back(*original);
}

bool ClusterServer::OnlyPresence(const StoreChange& change) {
  if (!change.jobs.empty() || !change.attempts.empty() || !change.searches.empty() ||
      !change.removed_agents.empty() || !change.removed_jobs.empty() || !change.removed_searches.empty()) {
    return false;
  }
  return std::all_of(change.agents.begin(), change.agents.end(), [this](const AgentRecord& agent) {
    const AgentRecord* held = FindAgent(agent.agent_id);
    if (held == nullptr) return false;
    AgentRecord seen = agent;
    seen.last_seen_ms = held->last_seen_ms;
    seen.state = held->state;
    return AgentText(seen) == AgentText(*held);
  });
}

void ClusterServer::MarkKeptTexts(StoreChange& change) {
  for (const JobRecord& job : change.jobs) {
    const JobRecord* held = FindJob(job.job_id);
    if (held != nullptr && held->payload == job.payload && held->result == job.result) {
      change.job_texts_kept.insert(job.job_id);
    }
  }
}

StoreOutcome ClusterServer::Commit(const StoreChange& change) {
  // When an agent was last heard from, and what it says it does, live in
  // memory: an idle agent's polls and heartbeats cost the store nothing,
  // and a restart finds them out again within one heartbeat.
  if (store != nullptr && !change.Empty() && !OnlyPresence(change)) {
    const StoreOutcome saved = store->Save(change);
    if (!saved.saved) {
      Log("[Server] error: the store did not save a change, which is not applied: " + saved.error);
      return saved;
    }
  }
  for (const AgentRecord& agent : change.agents) {
    ReplaceOrAppend(agents, agent, [&](const AgentRecord& held) { return held.agent_id == agent.agent_id; });
  }
  for (const JobRecord& job : change.jobs) {
    IndexBlobNames(job, FindJob(job.job_id));
    jobs.insert_or_assign(job.job_id, job);
    job_status_texts.insert_or_assign(job.job_id, std::make_shared<const std::string>(JobText(job, false, false)));
    IndexJob(job);
  }
  for (const AttemptRecord& attempt : change.attempts) {
    if (AttemptRecord* held = FindAttempt(attempt.job_id, attempt.attempt)) {
      *held = attempt;
    } else {
      attempts.push_back(attempt);
      IndexAttempt(attempts.size() - 1);
    }
  }
  for (const SearchRecord& search : change.searches) {
    const SearchRecord* before = FindSearch(search.search_id);
    if (before == nullptr || before->settings.payload.size() != search.settings.payload.size()) {
      search_blobs.insert_or_assign(search.search_id, BlobAddressesIn(search.settings.payload));
    }
    searches.insert_or_assign(search.search_id, search);
  }
  if (!change.removed_agents.empty()) {
    const std::set<std::int64_t> removed(change.removed_agents.begin(), change.removed_agents.end());
    std::erase_if(agents, [&](const AgentRecord& held) { return removed.count(held.agent_id) != 0; });
  }
  RemoveJobs(change.removed_jobs);
  for (const std::int64_t search_id : change.removed_searches) {
    searches.erase(search_id);
    search_blobs.erase(search_id);
  }
  return {};
}

StoreOutcome ClusterServer::Save(const AgentRecord& agent) { return Commit(ChangeOf(agent)); }
StoreOutcome ClusterServer::Save(const JobRecord& job) { return Commit(ChangeOf(job)); }
StoreOutcome ClusterServer::Save(const AttemptRecord& attempt) { return Commit(ChangeOf(attempt)); }
StoreOutcome ClusterServer::Save(const SearchRecord& search) { return Commit(ChangeOf(search)); }

void ClusterServer::ReleaseAgent(StoreChange& change, std::int64_t agent_id, std::int64_t job_id) {
  const AgentRecord* current = change.FindAgent(agent_id);
  if (current == nullptr) current = FindAgent(agent_id);
  if (current == nullptr || current->job_id != job_id) return;
  AgentRecord* agent = ChangeAgent(change, agent_id);
  agent->job_id.reset();
  agent->attempt = 0;
  agent->progress_permille = 0;
  if (agent->state == AgentState::Busy) agent->state = AgentState::Idle;
}

std::int64_t ClusterServer::LastAttemptNumber(const JobRecord& job) const {
  std::int64_t last = std::max(job.attempts, job.backup_attempt);
  const auto recorded = last_recorded_attempt.find(job.job_id);
  if (recorded != last_recorded_attempt.end()) last = std::max(last, recorded->second);
  return last;
}

bool ClusterServer::AttemptsSpent(const JobRecord& job) const {
  // Backups are attempts too: a job whose attempts keep failing while a
  // backup of each runs must still come to an end.
  return LastAttemptNumber(job) >= job.max_attempts;
}

void ClusterServer::SavePairing() {
  if (!pairing || settings.pairing_file.empty()) return;
  std::string error;
  if (!SavePairingFile(settings.pairing_file, *pairing, error)) {
    Log("[Pairing] error: the pairing file was not written: " + error);
  }
}

}  // namespace router::cluster
