/*
 * Turns the server's agent, job, attempt and search records into JSON texts and back. Each record
 * type has one field list, a template that names every stored member once; run with a FieldWriter
 * it produces the text, run with a FieldReader it fills a record, so both directions share their
 * keys. The functions at the end pair a record type with its list through Written, ReadText or
 * ReadFrom. Reading is lenient: a missing member takes its fallback, and only a text that is not a
 * JSON object yields no record.
 */
#include "cluster/server/server_records.h"

#include <algorithm>
#include <chrono>

namespace router::cluster {

// Counts from an arbitrary start and never runs backwards, even when the system time is set. Only
// differences between two readings in the same run mean anything, so a reading should not be
// stored or compared with wall-clock time.
std::int64_t SteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// Stands in for the members of an empty object, so that a null pointer from ObjectMembers can mean
// one thing only: the value is not an object.
const json::Members kNoMembers;

// The pointer leads into `value`, which has to outlive its use. An object without a member table
// is answered with the shared empty one.
const json::Members* ObjectMembers(const json::Value& value) {
  if (value.Index() != json::kObjectIndex) return nullptr;
  const auto& members = std::get<json::kObjectIndex>(value.data);
  return members ? members.get() : &kNoMembers;
}

// The parsed document of a record text when it is an object, else nothing.
std::optional<json::Value> ObjectDocument(std::string_view text) {
  std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  // An array, number or other valid JSON is turned away here, so callers may take the members
  // without another check.
  if (!document || document->Index() != json::kObjectIndex) return std::nullopt;
  return document;
}

// The fallback applies whenever IntegerField yields nothing, and the caller cannot tell that from
// a stored value equal to the fallback.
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

// Raw members are written without quotes, so an empty text would leave a key with no value and
// break the document. Empty is written as null, and RawJson reads null back as empty. The result
// may be a view of `text`, which must live until it is written.
std::string_view RawOrNull(const std::string& text) { return text.empty() ? std::string_view("null") : text; }

// Unlike the strict reader of the registration message, member by member:
// a stored record must not be lost to one odd member.
Capabilities LenientCapabilities(const json::Members& members) {
  Capabilities capabilities;
  const json::Value* value = json::Find(members, "capabilities");
  const json::Members* nested = value != nullptr ? ObjectMembers(*value) : nullptr;
  // A record without a capabilities object gets the defaults and is still read.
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

// Null means the key is missing or holds something other than an array; an empty array gives a
// valid, empty list. The pointer leads into the parsed document.
const json::Elements* ArrayElements(const json::Members& members, std::string_view key) {
  static const json::Elements kNoElements;
  const json::Value* value = json::Find(members, key);
  if (value == nullptr || value->Index() != json::kArrayIndex) return nullptr;
  const auto& elements = std::get<json::kArrayIndex>(value->data);
  return elements ? elements.get() : &kNoElements;
}

// The parts of a job's text that only some texts carry: the store keeps
// the payload and result, the API's answer about one job adds the live
// report, which is never stored and never read back.
enum class Part { PayloadAndResult, Report };

// Each record's stored members, in the order of its text, listed once by
// a function over a field visitor: FieldWriter (over the const record)
// writes the text, FieldReader reads it back, with each member's fallback
// for a text that lacks it.
template <typename Agent, typename Fields>
void AgentFields(Agent& agent, Fields& f) {
  // The order of these calls is the order of members in the text. `waiting` and `heard_ms` have no
  // line here, so they are not stored; the latter is a time on the server's running clock, which
  // means nothing after a restart.
  f.Integer("agent_id", agent.agent_id);
  f.Text("machine_id", agent.machine_id);
  f.Text("instance_id", agent.instance_id);
  f.Text("name", agent.name);
  f.Text("hostname", agent.hostname);
  f.Text("platform", agent.platform);
  f.Text("version", agent.version);
  f.Text("cluster", agent.cluster);
  f.Text("address", agent.address);
  f.Port("listen_port", agent.listen_port);
  f.Flag("ephemeral", agent.ephemeral, false);
  f.Capabilities("capabilities", agent.capabilities);
  // An agent whose stored state cannot be read comes back as Offline, so it does not pass for
  // connected until something sets its state again.
  f.State("state", agent.state, AgentState::Offline);
  f.Integer("registered_ms", agent.registered_ms);
  f.Integer("last_seen_ms", agent.last_seen_ms);
  f.OptionalInteger("job_id", agent.job_id);
  f.Integer("attempt", agent.attempt);
  f.Integer("progress_permille", agent.progress_permille);
  f.Flag("drain_requested", agent.drain_requested, false);
  // Falls back to true, unlike the other flags: an agent stored without this member takes jobs.
  f.Flag("takes_jobs", agent.takes_jobs, true);
}

template <typename Job, typename Fields>
void JobFields(Job& job, Fields& f) {
  f.Integer("job_id", job.job_id);
  f.Integer("search_id", job.search_id);
  f.Integer("round", job.round);
  f.Text("job_type", job.job_type);
  // The stored key differs from the name of the field. Changing a key makes texts already stored
  // read as if the member were missing.
  f.Texts("requires", job.requirements);
  f.Integer("min_memory_mb", job.min_memory_mb);
  f.Text("note", job.note);
  f.Integer("parent_job_id", job.parent_job_id);
  f.Integer("parent_attempt", job.parent_attempt);
  // A job whose state name is not known comes back as Queued.
  f.State("state", job.state, JobState::Queued);
  f.Integer("attempts", job.attempts);
  f.Integer("max_attempts", job.max_attempts);
  f.OptionalInteger("agent_id", job.agent_id);
  f.Text("instance_id", job.instance_id);
  // Only the wall-clock end of a lease is stored. The deadline on running time is not, and after a
  // restore PrimaryDeadline derives it from this value; the backup lease works the same way.
  f.Integer("lease_expires_ms", job.lease_expires_ms);
  f.Integer("progress_permille", job.progress_permille);
  f.Integer("progress_changed_ms", job.progress_changed_ms);
  f.Text("detail", job.detail);
  f.Integer("backup_attempt", job.backup_attempt);
  f.Flag("finish_requested", job.finish_requested, false);
  f.OptionalInteger("backup_agent_id", job.backup_agent_id);
  f.Text("backup_instance_id", job.backup_instance_id);
  f.Integer("backup_lease_expires_ms", job.backup_lease_expires_ms);
  f.Integer("completed_attempt", job.completed_attempt);
  f.Text("error", job.error);
  f.Integer("created_ms", job.created_ms);
  f.Integer("updated_ms", job.updated_ms);
  // Written only when set. Leaving out a 0 loses nothing, because a missing member is read as 0.
  f.NonZeroInteger("fetched_ms", job.fetched_ms);
  f.NonZeroInteger("trimmed_ms", job.trimmed_ms);
  // The visitor decides about these parts: FieldReader always takes payload and result,
  // FieldWriter goes by the flags it was made with.
  if (f.Wants(Part::PayloadAndResult)) {
    f.Raw("payload", job.payload);
    f.Raw("result", job.result);
  }
  if (f.Wants(Part::Report)) f.NonEmptyText("report", job.report);
}

// `heard` and the lease token have no line here, so the text does not show them and a record read
// back from it has their defaults.
template <typename Attempt, typename Fields>
void AttemptFields(Attempt& attempt, Fields& f) {
  f.Integer("job_id", attempt.job_id);
  f.Integer("attempt", attempt.attempt);
  f.Integer("agent_id", attempt.agent_id);
  f.Text("instance_id", attempt.instance_id);
  f.Integer("started_ms", attempt.started_ms);
  f.Integer("ended_ms", attempt.ended_ms);
  f.Text("outcome", attempt.outcome);
  f.Text("detail", attempt.detail);
}

// Serves both a board on its own and the boards nested in a search, so a change here alters the
// text of searches too.
template <typename Board, typename Fields>
void SearchBoardFields(Board& board, Fields& f) {
  f.Integer("job_id", board.job_id);
  f.Integer("round", board.round);
  f.Text("copper_sha256", board.copper_sha256);
  f.Integer("connections_left", board.connections_left);
  f.Integer("hard_findings", board.hard_findings);
}

template <typename Search, typename Fields>
void SearchFields(Search& search, Fields& f) {
  // `auto&` keeps the constness of `search`: constant when writing, changeable when reading. That
  // lets one list serve both directions.
  auto& settings = search.settings;
  f.Integer("search_id", search.search_id);
  f.Text("job_type", settings.job_type, "route");
  f.Raw("payload", settings.payload);
  // These counts fall back to 1, so a text without them still describes a search of one variant,
  // one kept board and one round; the budget and the attempt limit fall back to 0.
  f.Integer("variants", settings.variants, 1);
  f.Integer("keep", settings.keep, 1);
  f.Integer("rounds", settings.rounds, 1);
  f.Integer("continuations", settings.continuations, 1);
  f.Integer("budget_ms", settings.budget_ms);
  f.Integer("max_attempts", settings.max_attempts);
  f.Texts("requires", settings.requirements);
  f.Integer("min_memory_mb", settings.min_memory_mb);
  f.Text("note", settings.note);
  f.Text("state", search.state, "running");
  f.Integer("round", search.round);
  f.Integers("round_jobs", search.round_jobs);
  f.Boards("frontier", search.frontier);
  // No member is written while there is no best board, and a missing member leaves it unset on
  // reading.
  f.OptionalBoard("best", search.best);
  f.Text("stop_reason", search.stop_reason);
  f.Flag("stop_requested", search.stop_requested, false);
  f.Text("stop_request", search.stop_request);
  f.Integer("jobs_total", search.jobs_total);
  f.Integer("created_ms", search.created_ms);
  f.Integer("updated_ms", search.updated_ms);
}

// The writing side of the field lists. Its methods carry the same names and arguments as those of
// FieldReader, as the templates call either one; fallbacks are accepted and ignored, since a value
// is always at hand. A new kind of field needs a method in both classes.
class FieldWriter {
 public:
  // The defaults give the text as it is stored: payload and result in, live report out.
  explicit FieldWriter(bool payload_and_result = true, bool report = false)
      : payload_and_result_(payload_and_result), report_(report) {}

  [[nodiscard]] bool Wants(Part part) const { return part == Part::PayloadAndResult ? payload_and_result_ : report_; }
  void Integer(std::string_view key, std::int64_t value, std::int64_t /*fallback*/ = 0) { writer_.Integer(key, value); }
  void NonZeroInteger(std::string_view key, std::int64_t value) {
    if (value != 0) writer_.Integer(key, value);
  }
  // An unset number gets no member at all, so that it stays distinct from a stored 0 when read
  // back.
  void OptionalInteger(std::string_view key, const std::optional<std::int64_t>& value) {
    if (value) writer_.Integer(key, *value);
  }
  void Port(std::string_view key, std::uint16_t value) { writer_.Integer(key, value); }
  void Text(std::string_view key, const std::string& value, std::string_view /*fallback*/ = {}) {
    writer_.Text(key, value);
  }
  void NonEmptyText(std::string_view key, const std::string& value) {
    if (!value.empty()) writer_.Text(key, value);
  }
  void Texts(std::string_view key, const std::vector<std::string>& value) { writer_.Texts(key, value); }
  void Flag(std::string_view key, bool value, bool /*fallback*/) { writer_.Flag(key, value); }
  void Raw(std::string_view key, const std::string& value) { writer_.Raw(key, RawOrNull(value)); }
  // The type is written with its namespace because inside this class the plain name means this
  // method. The same holds for the helpers FieldReader calls.
  void Capabilities(std::string_view key, const cluster::Capabilities& value) {
    writer_.Raw(key, CapabilitiesJson(value));
  }
  void State(std::string_view key, AgentState value, AgentState /*fallback*/) {
    writer_.Text(key, AgentStateName(value));
  }
  void State(std::string_view key, JobState value, JobState /*fallback*/) { writer_.Text(key, JobStateName(value)); }
  void Integers(std::string_view key, const std::vector<std::int64_t>& values) {
    std::string list = "[";
    for (const std::int64_t value : values) {
      // The list starts as "[", so a size above 1 means an entry is already there and a comma is
      // due. The numbers 3 and 5 give "[3,5]", no numbers give "[]".
      if (list.size() > 1) list += ',';
      list += std::to_string(value);
    }
    writer_.Raw(key, list + "]");
  }
  void Boards(std::string_view key, const std::vector<SearchBoard>& boards) {
    std::string list = "[";
    for (const SearchBoard& board : boards) {
      if (list.size() > 1) list += ',';
      // Each board's own text is already a JSON object, so the joined list can go in raw, without
      // quoting.
      list += SearchBoardText(board);
    }
    writer_.Raw(key, list + "]");
  }
  void OptionalBoard(std::string_view key, const std::optional<SearchBoard>& board) {
    if (board) writer_.Raw(key, SearchBoardText(*board));
  }
  [[nodiscard]] std::string Str() const { return writer_.Str(); }

 private:
  bool payload_and_result_;
  bool report_;
  json::ObjectWriter writer_;
};

// The reading side of the field lists. It keeps only a reference to the members, so the parsed
// document must outlive it.
class FieldReader {
 public:
  explicit FieldReader(const json::Members& members) : members_(members) {}

  // A stored text carries the payload and result, never the report.
  [[nodiscard]] static bool Wants(Part part) { return part == Part::PayloadAndResult; }
  void Integer(std::string_view key, std::int64_t& value, std::int64_t fallback = 0) const {
    value = cluster::Integer(members_, key, fallback);
  }
  void NonZeroInteger(std::string_view key, std::int64_t& value) const { Integer(key, value); }
  void OptionalInteger(std::string_view key, std::optional<std::int64_t>& value) const {
    // A missing member clears the value instead of giving 0.
    value = json::IntegerField(members_, key);
  }
  void Port(std::string_view key, std::uint16_t& value) const {
    // Clamped before the cast, which would otherwise wrap: 70000 becomes 65535 and not 4464, and
    // -1 becomes 0.
    value = static_cast<std::uint16_t>(std::clamp<std::int64_t>(cluster::Integer(members_, key), 0, 65535));
  }
  void Text(std::string_view key, std::string& value, std::string_view fallback = {}) const {
    value = cluster::Text(members_, key, fallback);
  }
  void NonEmptyText(std::string_view key, std::string& value) const { Text(key, value); }
  void Texts(std::string_view key, std::vector<std::string>& value) const { value = cluster::Texts(members_, key); }
  void Flag(std::string_view key, bool& value, bool fallback) const { value = cluster::Flag(members_, key, fallback); }
  void Raw(std::string_view key, std::string& value) const { value = RawJson(members_, key); }
  // The key is ignored because LenientCapabilities looks up "capabilities" itself. Renaming the
  // key in AgentFields alone would make the written text unreadable here.
  void Capabilities(std::string_view /*key*/, cluster::Capabilities& value) const {
    value = LenientCapabilities(members_);
  }
  void State(std::string_view key, AgentState& value, AgentState fallback) const {
    // A name that is not known gives the fallback, so one odd state does not cost the whole
    // record.
    value = AgentStateFromName(cluster::Text(members_, key)).value_or(fallback);
  }
  void State(std::string_view key, JobState& value, JobState fallback) const {
    value = JobStateFromName(cluster::Text(members_, key)).value_or(fallback);
  }
  void Integers(std::string_view key, std::vector<std::int64_t>& values) const {
    const json::Elements* elements = ArrayElements(members_, key);
    // Nothing is cleared and later elements are appended, so the list must start out empty, as it
    // does in the fresh record ReadFrom makes.
    if (elements == nullptr) return;
    for (const json::Value& element : *elements) {
      // An unsigned literal does not fit a job id and is dropped too.
      if (element.Index() == json::kIntegerIndex && !element.IsUnsignedLiteral()) {
        values.push_back(std::get<json::kIntegerIndex>(element.data));
      }
    }
  }
  void Boards(std::string_view key, std::vector<SearchBoard>& boards) const {
    const json::Elements* elements = ArrayElements(members_, key);
    if (elements == nullptr) return;
    for (const json::Value& element : *elements) {
      // An element that is not an object is skipped, and the boards around it are kept.
      if (std::optional<SearchBoard> board = SearchBoardFrom(element)) boards.push_back(std::move(*board));
    }
  }
  void OptionalBoard(std::string_view key, std::optional<SearchBoard>& board) const {
    // A member that is present but not an object leaves the board unset.
    if (const json::Value* value = json::Find(members_, key)) board = SearchBoardFrom(*value);
  }

 private:
  const json::Members& members_;
};

// The text of a record, through its field list.
template <typename Record, typename List>
std::string Written(const Record& record, List list, FieldWriter writer = FieldWriter()) {
  // The writer is taken by value, so each call starts with its own empty text and nothing is
  // shared between records.
  list(record, writer);
  return writer.Str();
}

// A record read from the members of an object through its field list.
template <typename Record, typename List>
Record ReadFrom(const json::Members& members, List list) {
  // Starts from a default record, so members that no field list names keep their defaults.
  Record record;
  FieldReader reader(members);
  list(record, reader);
  return record;
}

// A record read from a text that must be an object.
template <typename Record, typename List>
std::optional<Record> ReadText(std::string_view text, List list) {
  // Kept in a local because the members read below are pointers into it. ObjectDocument has
  // already made sure it is an object, so ObjectMembers cannot give null here.
  const std::optional<json::Value> document = ObjectDocument(text);
  if (!document) return std::nullopt;
  return ReadFrom<Record>(*ObjectMembers(*document), list);
}

// The field lists as callables over either visitor.
constexpr auto kAgentFields = [](auto& record, auto& fields) { AgentFields(record, fields); };
// A function template cannot be passed as an argument without fixing its types. A generic lambda
// can, and it picks the instance for writer or reader when it is called.
constexpr auto kJobFields = [](auto& record, auto& fields) { JobFields(record, fields); };
constexpr auto kAttemptFields = [](auto& record, auto& fields) { AttemptFields(record, fields); };
constexpr auto kSearchBoardFields = [](auto& record, auto& fields) { SearchBoardFields(record, fields); };
constexpr auto kSearchFields = [](auto& record, auto& fields) { SearchFields(record, fields); };

}  // namespace

std::string AgentText(const AgentRecord& agent) { return Written(agent, kAgentFields); }

std::optional<AgentRecord> AgentFrom(std::string_view text) { return ReadText<AgentRecord>(text, kAgentFields); }

// Without payload and result the text is shorter but not fit for storing: read back through
// JobFrom, the job would have both empty.
std::string JobText(const JobRecord& job, bool with_payload_and_result, bool with_report) {
  return Written(job, kJobFields, FieldWriter(with_payload_and_result, with_report));
}

std::optional<JobRecord> JobFrom(std::string_view text) { return ReadText<JobRecord>(text, kJobFields); }

std::string AttemptText(const AttemptRecord& attempt) { return Written(attempt, kAttemptFields); }

std::optional<AttemptRecord> AttemptFrom(std::string_view text) {
  return ReadText<AttemptRecord>(text, kAttemptFields);
}

std::string SearchBoardText(const SearchBoard& board) { return Written(board, kSearchBoardFields); }

// Takes a parsed value and not a text, because boards arrive as members and elements of a search
// that is already parsed. Anything but an object gives nothing, which the callers treat as no
// board.
std::optional<SearchBoard> SearchBoardFrom(const json::Value& value) {
  const json::Members* members = ObjectMembers(value);
  if (members == nullptr) return std::nullopt;
  return ReadFrom<SearchBoard>(*members, kSearchBoardFields);
}

std::string SearchText(const SearchRecord& search) { return Written(search, kSearchFields); }

// Odd or missing members fall back one by one, down to single entries of the frontier, so a search
// is lost only when its text as a whole is not a JSON object.
std::optional<SearchRecord> SearchFrom(std::string_view text) { return ReadText<SearchRecord>(text, kSearchFields); }

}  // namespace router::cluster
