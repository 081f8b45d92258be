#include "cluster/server/server_records.h"

#include <algorithm>
#include <chrono>

namespace router::cluster {

std::int64_t SteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

const json::Members kNoMembers;

const json::Members* ObjectMembers(const json::Value& value) {
  if (value.Index() != json::kObjectIndex) return nullptr;
  const auto& members = std::get<json::kObjectIndex>(value.data);
  return members ? members.get() : &kNoMembers;
}

// The parsed document of a record text when it is an object, else nothing.
std::optional<json::Value> ObjectDocument(std::string_view text) {
  std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  if (!document || document->Index() != json::kObjectIndex) return std::nullopt;
  return document;
}

std::int64_t Integer(const json::Members& members, std::string_view key, std::int64_t fallback = 0) {
  return json::IntegerField(members, key).value_or(fallback);
}

std::string Text(const json::Members& members, std::string_view key, std::string_view fallback = {}) {
  std::optional<std::string> text = json::TextField(members, key);
  return text ? std::move(*text) : std::string(fallback);
}

bool Flag(const json::Members& members, std::string_view key, bool fallback) {
  return json::FlagField(members, key).value_or(fallback);
}

std::vector<std::string> Texts(const json::Members& members, std::string_view key) {
  return json::TextsField(members, key).value_or(std::vector<std::string>{});
}

// A raw JSON member: any value but null as its compact text; null or a
// missing key as empty.
std::string RawJson(const json::Members& members, std::string_view key) {
  const json::Value* value = json::Find(members, key);
  if (value == nullptr || value->Index() == json::kNullIndex) return {};
  return json::Write(*value);
}

std::string_view RawOrNull(const std::string& text) { return text.empty() ? std::string_view("null") : text; }

// Unlike the strict reader of the registration message, member by member:
// a stored record must not be lost to one odd member.
Capabilities LenientCapabilities(const json::Members& members) {
  Capabilities capabilities;
  const json::Value* value = json::Find(members, "capabilities");
  const json::Members* nested = value != nullptr ? ObjectMembers(*value) : nullptr;
  if (nested == nullptr) return capabilities;
  capabilities.architecture = Text(*nested, "architecture");
  capabilities.logical_threads = Integer(*nested, "logical_threads");
  capabilities.memory_mb = Integer(*nested, "memory_mb");
  capabilities.routing_engines = Texts(*nested, "routing_engines");
  capabilities.features = Texts(*nested, "features");
  capabilities.job_types = Texts(*nested, "job_types");
  capabilities.benchmark_score = Integer(*nested, "benchmark_score");
  capabilities.benchmark_ms = Integer(*nested, "benchmark_ms");
  capabilities.benchmark_digest = Text(*nested, "benchmark_digest");
  return capabilities;
}

SearchBoard BoardFrom(const json::Members& members) {
  SearchBoard board;
  board.job_id = Integer(members, "job_id");
  board.round = Integer(members, "round");
  board.copper_sha256 = Text(members, "copper_sha256");
  board.connections_left = Integer(members, "connections_left");
  board.hard_findings = Integer(members, "hard_findings");
  return board;
}

const json::Elements* ArrayElements(const json::Members& members, std::string_view key) {
  static const json::Elements kNoElements;
  const json::Value* value = json::Find(members, key);
  if (value == nullptr || value->Index() != json::kArrayIndex) return nullptr;
  const auto& elements = std::get<json::kArrayIndex>(value->data);
  return elements ? elements.get() : &kNoElements;
}

}  // namespace

std::string AgentText(const AgentRecord& agent) {
  json::ObjectWriter writer;
  writer.Integer("agent_id", agent.agent_id)
      .Text("machine_id", agent.machine_id)
      .Text("instance_id", agent.instance_id)
      .Text("name", agent.name)
      .Text("hostname", agent.hostname)
      .Text("platform", agent.platform)
      .Text("version", agent.version)
      .Text("cluster", agent.cluster)
      .Text("address", agent.address)
      .Integer("listen_port", agent.listen_port)
      .Flag("ephemeral", agent.ephemeral)
      .Raw("capabilities", CapabilitiesJson(agent.capabilities))
      .Text("state", AgentStateName(agent.state))
      .Integer("registered_ms", agent.registered_ms)
      .Integer("last_seen_ms", agent.last_seen_ms);
  if (agent.job_id) writer.Integer("job_id", *agent.job_id);
  writer.Integer("attempt", agent.attempt)
      .Integer("progress_permille", agent.progress_permille)
      .Flag("drain_requested", agent.drain_requested)
      .Flag("takes_jobs", agent.takes_jobs);
  return writer.Str();
}

std::optional<AgentRecord> AgentFrom(std::string_view text) {
  const std::optional<json::Value> document = ObjectDocument(text);
  if (!document) return std::nullopt;
  const json::Members& members = *ObjectMembers(*document);
  AgentRecord agent;
  agent.agent_id = Integer(members, "agent_id");
  agent.machine_id = Text(members, "machine_id");
  agent.instance_id = Text(members, "instance_id");
  agent.name = Text(members, "name");
  agent.hostname = Text(members, "hostname");
  agent.platform = Text(members, "platform");
  agent.version = Text(members, "version");
  agent.cluster = Text(members, "cluster");
  agent.address = Text(members, "address");
  agent.listen_port = static_cast<std::uint16_t>(std::clamp<std::int64_t>(Integer(members, "listen_port"), 0, 65535));
  agent.ephemeral = Flag(members, "ephemeral", false);
  agent.capabilities = LenientCapabilities(members);
  agent.state = AgentStateFromName(Text(members, "state")).value_or(AgentState::Offline);
  agent.registered_ms = Integer(members, "registered_ms");
  agent.last_seen_ms = Integer(members, "last_seen_ms");
  agent.job_id = json::IntegerField(members, "job_id");
  agent.attempt = Integer(members, "attempt");
  agent.progress_permille = Integer(members, "progress_permille");
  agent.drain_requested = Flag(members, "drain_requested", false);
  agent.takes_jobs = Flag(members, "takes_jobs", true);
  return agent;
}

std::string JobText(const JobRecord& job, bool with_payload_and_result, bool with_report) {
  json::ObjectWriter writer;
  writer.Integer("job_id", job.job_id)
      .Integer("search_id", job.search_id)
      .Integer("round", job.round)
      .Text("job_type", job.job_type)
      .Texts("requires", job.requirements)
      .Integer("min_memory_mb", job.min_memory_mb)
      .Text("note", job.note)
      .Integer("parent_job_id", job.parent_job_id)
      .Integer("parent_attempt", job.parent_attempt)
      .Text("state", JobStateName(job.state))
      .Integer("attempts", job.attempts)
      .Integer("max_attempts", job.max_attempts);
  if (job.agent_id) writer.Integer("agent_id", *job.agent_id);
  writer.Text("instance_id", job.instance_id)
      .Integer("lease_expires_ms", job.lease_expires_ms)
      .Integer("progress_permille", job.progress_permille)
      .Integer("progress_changed_ms", job.progress_changed_ms)
      .Text("detail", job.detail)
      .Integer("backup_attempt", job.backup_attempt)
      .Flag("finish_requested", job.finish_requested);
  if (job.backup_agent_id) writer.Integer("backup_agent_id", *job.backup_agent_id);
  writer.Text("backup_instance_id", job.backup_instance_id)
      .Integer("backup_lease_expires_ms", job.backup_lease_expires_ms)
      .Integer("completed_attempt", job.completed_attempt)
      .Text("error", job.error)
      .Integer("created_ms", job.created_ms)
      .Integer("updated_ms", job.updated_ms);
  if (job.fetched_ms != 0) writer.Integer("fetched_ms", job.fetched_ms);
  if (job.trimmed_ms != 0) writer.Integer("trimmed_ms", job.trimmed_ms);
  if (with_payload_and_result) {
    writer.Raw("payload", RawOrNull(job.payload)).Raw("result", RawOrNull(job.result));
  }
  if (with_report && !job.report.empty()) writer.Text("report", job.report);
  return writer.Str();
}

std::optional<JobRecord> JobFrom(std::string_view text) {
  const std::optional<json::Value> document = ObjectDocument(text);
  if (!document) return std::nullopt;
  const json::Members& members = *ObjectMembers(*document);
  JobRecord job;
  job.job_id = Integer(members, "job_id");
  job.search_id = Integer(members, "search_id");
  job.round = Integer(members, "round");
  job.job_type = Text(members, "job_type");
  job.requirements = Texts(members, "requires");
  job.min_memory_mb = Integer(members, "min_memory_mb");
  job.note = Text(members, "note");
  job.parent_job_id = Integer(members, "parent_job_id");
  job.parent_attempt = Integer(members, "parent_attempt");
  job.state = JobStateFromName(Text(members, "state")).value_or(JobState::Queued);
  job.attempts = Integer(members, "attempts");
  job.max_attempts = Integer(members, "max_attempts");
  job.agent_id = json::IntegerField(members, "agent_id");
  job.instance_id = Text(members, "instance_id");
  job.lease_expires_ms = Integer(members, "lease_expires_ms");
  job.progress_permille = Integer(members, "progress_permille");
  job.progress_changed_ms = Integer(members, "progress_changed_ms");
  job.detail = Text(members, "detail");
  job.backup_attempt = Integer(members, "backup_attempt");
  job.finish_requested = Flag(members, "finish_requested", false);
  job.backup_agent_id = json::IntegerField(members, "backup_agent_id");
  job.backup_instance_id = Text(members, "backup_instance_id");
  job.backup_lease_expires_ms = Integer(members, "backup_lease_expires_ms");
  job.completed_attempt = Integer(members, "completed_attempt");
  job.error = Text(members, "error");
  job.created_ms = Integer(members, "created_ms");
  job.updated_ms = Integer(members, "updated_ms");
  job.fetched_ms = Integer(members, "fetched_ms");
  job.trimmed_ms = Integer(members, "trimmed_ms");
  job.payload = RawJson(members, "payload");
  job.result = RawJson(members, "result");
  return job;
}

std::string AttemptText(const AttemptRecord& attempt) {
  return json::ObjectWriter{}
      .Integer("job_id", attempt.job_id)
      .Integer("attempt", attempt.attempt)
      .Integer("agent_id", attempt.agent_id)
      .Text("instance_id", attempt.instance_id)
      .Integer("started_ms", attempt.started_ms)
      .Integer("ended_ms", attempt.ended_ms)
      .Text("outcome", attempt.outcome)
      .Text("detail", attempt.detail)
      .Str();
}

std::optional<AttemptRecord> AttemptFrom(std::string_view text) {
  const std::optional<json::Value> document = ObjectDocument(text);
  if (!document) return std::nullopt;
  const json::Members& members = *ObjectMembers(*document);
  AttemptRecord attempt;
  attempt.job_id = Integer(members, "job_id");
  attempt.attempt = Integer(members, "attempt");
  attempt.agent_id = Integer(members, "agent_id");
  attempt.instance_id = Text(members, "instance_id");
  attempt.started_ms = Integer(members, "started_ms");
  attempt.ended_ms = Integer(members, "ended_ms");
  attempt.outcome = Text(members, "outcome");
  attempt.detail = Text(members, "detail");
  return attempt;
}

std::string SearchBoardText(const SearchBoard& board) {
  return json::ObjectWriter{}
      .Integer("job_id", board.job_id)
      .Integer("round", board.round)
      .Text("copper_sha256", board.copper_sha256)
      .Integer("connections_left", board.connections_left)
      .Integer("hard_findings", board.hard_findings)
      .Str();
}

std::optional<SearchBoard> SearchBoardFrom(const json::Value& value) {
  const json::Members* members = ObjectMembers(value);
  if (members == nullptr) return std::nullopt;
  return BoardFrom(*members);
}

std::string SearchText(const SearchRecord& search) {
  std::string round_jobs = "[";
  for (const std::int64_t job_id : search.round_jobs) {
    if (round_jobs.size() > 1) round_jobs += ',';
    round_jobs += std::to_string(job_id);
  }
  round_jobs += ']';
  std::string frontier = "[";
  for (const SearchBoard& board : search.frontier) {
    if (frontier.size() > 1) frontier += ',';
    frontier += SearchBoardText(board);
  }
  frontier += ']';
  const SearchSettings& settings = search.settings;
  json::ObjectWriter writer;
  writer.Integer("search_id", search.search_id)
      .Text("job_type", settings.job_type)
      .Raw("payload", RawOrNull(settings.payload))
      .Integer("variants", settings.variants)
      .Integer("keep", settings.keep)
      .Integer("rounds", settings.rounds)
      .Integer("continuations", settings.continuations)
      .Integer("budget_ms", settings.budget_ms)
      .Integer("max_attempts", settings.max_attempts)
      .Texts("requires", settings.requirements)
      .Integer("min_memory_mb", settings.min_memory_mb)
      .Text("note", settings.note)
      .Text("state", search.state)
      .Integer("round", search.round)
      .Raw("round_jobs", round_jobs)
      .Raw("frontier", frontier);
  if (search.best) writer.Raw("best", SearchBoardText(*search.best));
  writer.Text("stop_reason", search.stop_reason)
      .Flag("stop_requested", search.stop_requested)
      .Text("stop_request", search.stop_request)
      .Integer("jobs_total", search.jobs_total)
      .Integer("created_ms", search.created_ms)
      .Integer("updated_ms", search.updated_ms);
  return writer.Str();
}

std::optional<SearchRecord> SearchFrom(std::string_view text) {
  const std::optional<json::Value> document = ObjectDocument(text);
  if (!document) return std::nullopt;
  const json::Members& members = *ObjectMembers(*document);
  SearchRecord search;
  SearchSettings& settings = search.settings;
  search.search_id = Integer(members, "search_id");
  settings.job_type = Text(members, "job_type", "route");
  settings.payload = RawJson(members, "payload");
  settings.variants = Integer(members, "variants", 1);
  settings.keep = Integer(members, "keep", 1);
  settings.rounds = Integer(members, "rounds", 1);
  settings.continuations = Integer(members, "continuations", 1);
  settings.budget_ms = Integer(members, "budget_ms");
  settings.max_attempts = Integer(members, "max_attempts");
  settings.requirements = Texts(members, "requires");
  settings.min_memory_mb = Integer(members, "min_memory_mb");
  settings.note = Text(members, "note");
  search.state = Text(members, "state", "running");
  search.round = Integer(members, "round");
  if (const json::Elements* jobs = ArrayElements(members, "round_jobs")) {
    for (const json::Value& element : *jobs) {
      // An unsigned literal does not fit a job id and is dropped too.
      if (element.Index() == json::kIntegerIndex && !element.IsUnsignedLiteral()) {
        search.round_jobs.push_back(std::get<json::kIntegerIndex>(element.data));
      }
    }
  }
  if (const json::Elements* boards = ArrayElements(members, "frontier")) {
    for (const json::Value& element : *boards) {
      if (std::optional<SearchBoard> board = SearchBoardFrom(element)) search.frontier.push_back(std::move(*board));
    }
  }
  if (const json::Value* best = json::Find(members, "best")) search.best = SearchBoardFrom(*best);
  search.stop_reason = Text(members, "stop_reason");
  search.stop_requested = Flag(members, "stop_requested", false);
  search.stop_request = Text(members, "stop_request");
  search.jobs_total = Integer(members, "jobs_total");
  search.created_ms = Integer(members, "created_ms");
  search.updated_ms = Integer(members, "updated_ms");
  return search;
}

}  // namespace router::cluster
