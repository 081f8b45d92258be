/*
 * Turns a run's events into a file of JSON lines (a header, the events kept, a footer) and gives
 * it its final name only once it is complete. Construction makes a temporary folder beside the
 * destination and writes the header, Emit appends events or counts them as dropped, and Close adds
 * the footer and renames the file, while Abandon keeps it unfinished. The hash runs over canonical
 * texts, not over the bytes written, so clock readings leave it unchanged. The first failure is
 * kept and silences later writes until Close reports it. No method takes a lock, so calls must not
 * overlap.
 */
#include "trace/jsonl_trace_writer.h"

#include <charconv>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/decimal.h"
#include "core/json.h"
#include "core/platform.h"

namespace router::trace {

namespace fs = std::filesystem;
using routing::RoutingTraceEnvelope;
using routing::TraceEvent;
using routing::TraceLevel;

namespace {

constexpr std::string_view kTraceFileName = "trace.jsonl";
constexpr int kTemporaryFolderCandidates = 16;
// Event slots held back from ordinary events. With max_events at 100 they stop once 92 events are
// counted, which leaves room for the truncation event and those that end the run; a nonzero limit
// of 8 or less admits no ordinary event.
constexpr std::uint64_t kEventMargin = 8;
// Bytes held back from ordinary events and from always-written ones that name a net. With
// max_bytes at 100000 these must end by byte 18080, while netless always-written events may go on
// to byte 83616. A nonzero limit of 81920 or less admits no ordinary event.
constexpr std::uint64_t kByteMargin = 81920;
// Events that tell how a run ended may use the band between the two byte
// margins, which ordinary events never reach.
constexpr std::uint64_t kNetlessAlwaysWrittenByteMargin = 16384;
constexpr std::string_view kDestructorAbandonReason = "writer destroyed without Close";

// The JSON line builder of every trace record: members in the order the
// caller writes them, no blanks, integers only (json::StreamWriter's
// compact layout, texts quoted by the one rule of router::json::Quote).
class Line {
 public:
  // The line is built in the caller's string, held by reference, so that string must outlive the
  // Line.
  explicit Line(std::string& out) : json_(out, json::StreamWriter::Layout::Compact) {}

  // Opens an object without a key, which is either the record itself or an item of an array;
  // BeginObject is for an object that is a member. End closes both kinds.
  void Begin() { json_.Element().BeginObject(); }
  void End() { json_.EndObject(); }
  void BeginObject(std::string_view key) { json_.Key(key).BeginObject(); }
  void BeginArray(std::string_view key) { json_.Key(key).BeginArray(); }
  void EndArray() { json_.EndArray(); }
  void String(std::string_view key, std::string_view text) { json_.Key(key).Text(text); }
  void Unsigned(std::string_view key, std::uint64_t value) { json_.Key(key).Unsigned(value); }
  void Signed(std::string_view key, std::int64_t value) { json_.Key(key).Integer(value); }
  void Flag(std::string_view key, bool value) { json_.Key(key).Flag(value); }
  void ArrayNumber(std::int64_t value) { json_.Element().Integer(value); }
  void ArrayString(std::string_view text) { json_.Element().Text(text); }

 private:
  json::StreamWriter json_;
};

// A point becomes a two-item array, x first: (5, 7) under "start_nm" gives "start_nm":[5,7].
void WritePoint(Line& line, std::string_view key, const Point& point) {
  line.BeginArray(key);
  line.ArrayNumber(point.x);
  line.ArrayNumber(point.y);
  line.EndArray();
}

// The members of one shape object, "kind" first; nothing for no shape.
void WriteShapeMembers(Line& line, const routing::TraceShape& shape) {
  // The chain has no final else, so an alternative that matches no branch compiles and writes
  // nothing, as std::monostate does. A new shape type needs its own branch here, or its object
  // comes out empty.
  std::visit(
      [&line](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, routing::TracePoint>) {
          line.String("kind", "point");
          WritePoint(line, "point_nm", s.point_nm);
          line.Unsigned("layer", s.layer);
        } else if constexpr (std::is_same_v<S, routing::TraceSegmentShape>) {
          line.String("kind", "segment");
          WritePoint(line, "start_nm", s.start_nm);
          WritePoint(line, "end_nm", s.end_nm);
          line.Signed("width_nm", s.width_nm);
          line.Unsigned("layer", s.layer);
          line.Signed("net_id", s.net_id);
        } else if constexpr (std::is_same_v<S, routing::TraceArcShape>) {
          line.String("kind", "arc");
          WritePoint(line, "start_nm", s.start_nm);
          WritePoint(line, "mid_nm", s.mid_nm);
          WritePoint(line, "end_nm", s.end_nm);
          line.Signed("width_nm", s.width_nm);
          line.Unsigned("layer", s.layer);
          line.Signed("net_id", s.net_id);
        } else if constexpr (std::is_same_v<S, routing::TraceViaShape>) {
          line.String("kind", "via");
          WritePoint(line, "position_nm", s.position_nm);
          line.Signed("diameter_nm", s.diameter_nm);
          line.Signed("drill_nm", s.drill_nm);
          line.Signed("net_id", s.net_id);
          // The two layers are optional and are tested for presence, so layer 0 is still written.
          if (s.top) line.Unsigned("top", *s.top);
          if (s.bottom) line.Unsigned("bottom", *s.bottom);
        } else if constexpr (std::is_same_v<S, routing::TracePathShape>) {
          line.String("kind", "path");
          // The points lie flat in one array, not as pairs: (1,2) and (3,4) give [1,2,3,4], so the
          // array always has an even number of items.
          line.BeginArray("points_nm");
          for (const Point& point : s.points_nm) {
            line.ArrayNumber(point.x);
            line.ArrayNumber(point.y);
          }
          line.EndArray();
          line.Unsigned("layer", s.layer);
        } else if constexpr (std::is_same_v<S, routing::TraceBoundsShape>) {
          line.String("kind", "bounds");
          WritePoint(line, "minimum_nm", s.minimum_nm);
          WritePoint(line, "maximum_nm", s.maximum_nm);
        } else if constexpr (std::is_same_v<S, routing::TraceConflictShape>) {
          line.String("kind", "conflict");
          WritePoint(line, "first_nm", s.first_nm);
          WritePoint(line, "second_nm", s.second_nm);
          line.Signed("required_separation_nm", s.required_separation_nm);
        }
      },
      shape);
}

bool IsShape(const routing::TraceShape& shape) { return !std::holds_alternative<std::monostate>(shape); }

// Writes no "cost" member at all when nothing is set. Inside it, each part is tested for presence
// and not for zero, so a cost of 0 that was set appears and one never set does not.
void WriteCost(Line& line, const routing::TraceCost& cost) {
  if (routing::TraceCost::Empty(cost)) return;
  line.BeginObject("cost");
  const auto signed_cost = [&line](std::string_view key, const std::optional<std::int64_t>& value) {
    if (value) line.Signed(key, *value);
  };
  const auto unsigned_cost = [&line](std::string_view key, const std::optional<std::uint64_t>& value) {
    if (value) line.Unsigned(key, *value);
  };
  signed_cost("g_cost_nm", cost.g_cost_nm);
  signed_cost("h_cost_nm", cost.h_cost_nm);
  signed_cost("f_cost_nm", cost.f_cost_nm);
  signed_cost("via_cost_nm", cost.via_cost_nm);
  signed_cost("penalty_cost_nm", cost.penalty_cost_nm);
  signed_cost("length_delta_nm", cost.length_delta_nm);
  signed_cost("congestion_cost_units", cost.congestion_cost_units);
  signed_cost("via_delta", cost.via_delta);
  signed_cost("bend_delta", cost.bend_delta);
  unsigned_cost("queue_size_before", cost.queue_size_before);
  unsigned_cost("queue_size_after", cost.queue_size_after);
  unsigned_cost("budget_used", cost.budget_used);
  unsigned_cost("budget_limit", cost.budget_limit);
  line.End();
}

// The types are matched exactly, so a bool is written as a flag and never as a number. Whatever is
// none of the three goes to the last branch and must convert to text.
void WriteFieldValue(Line& line, const routing::TraceField& field) {
  std::visit(
      [&line](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, std::int64_t>) {
          line.Signed("value", value);
        } else if constexpr (std::is_same_v<V, std::uint64_t>) {
          line.Unsigned("value", value);
        } else if constexpr (std::is_same_v<V, bool>) {
          line.Flag("value", value);
        } else {
          line.String("value", value);
        }
      },
      field.value);
}

// The member "semantic": everything of the event that does not depend on
// when it was written.
void WriteSemantic(Line& line, const RoutingTraceEnvelope& envelope) {
  // This text goes into the hash, so the order of the members, their names and the rule that unset
  // or empty ones are left out are all part of the format. Changing any of them gives the same run
  // another hash. The sequence and the revision are in here too, so renumbering events also
  // changes it.
  line.BeginObject("semantic");
  line.Unsigned("sequence", envelope.sequence);
  line.Unsigned("revision", envelope.revision);
  line.String("stage", routing::TraceStageName(envelope.stage));
  line.String("type", routing::TraceEventName(envelope.type));
  line.String("level", routing::TraceLevelName(envelope.level));
  if (envelope.net_id) line.Signed("net_id", *envelope.net_id);
  if (envelope.branch_id) line.Unsigned("branch_id", *envelope.branch_id);
  if (envelope.candidate_id) line.Unsigned("candidate_id", *envelope.candidate_id);
  if (envelope.decision) line.String("decision", routing::TraceDecisionName(*envelope.decision));
  if (!envelope.reason_code.empty()) line.String("reason_code", envelope.reason_code);
  WriteCost(line, envelope.cost);
  if (!envelope.objects.empty()) {
    line.BeginArray("objects");
    for (const routing::TraceObjectId& object : envelope.objects) {
      line.Begin();
      line.String("kind", object.kind);
      line.String("id", object.id);
      line.End();
    }
    line.EndArray();
  }
  if (!envelope.fields.empty()) {
    line.BeginArray("fields");
    for (const routing::TraceField& field : envelope.fields) {
      line.Begin();
      line.String("name", field.name);
      line.String("unit", routing::TraceUnitName(field.unit));
      WriteFieldValue(line, field);
      line.End();
    }
    line.EndArray();
  }
  if (IsShape(envelope.geometry)) {
    line.BeginObject("geometry");
    WriteShapeMembers(line, envelope.geometry);
    line.End();
  }
  // The list may hold nothing but empty shapes, and then no "shapes" member is written. Empty
  // entries are skipped one by one as well, so an item's place in the array can differ from its
  // index in the envelope: {none, via} gives an array with the via alone.
  bool any_shape = false;
  for (const routing::TraceShape& shape : envelope.shapes) any_shape = any_shape || IsShape(shape);
  if (any_shape) {
    line.BeginArray("shapes");
    for (const routing::TraceShape& shape : envelope.shapes) {
      if (!IsShape(shape)) continue;
      line.Begin();
      WriteShapeMembers(line, shape);
      line.End();
    }
    line.EndArray();
  }
  line.End();
}

// The canonical stage item: "stage=method", with "(detail)" when there is one.
std::string CanonicalStage(const TraceStageMethod& stage) {
  std::string text = stage.stage + "=" + stage.method;
  if (!stage.detail.empty()) text += "(" + stage.detail + ")";
  return text;
}

// The header as it stands in the file. It carries more than CanonicalHeaderLine: the minor
// version, the limits, the net names and the observation are written here but stay out of the
// hash, so two runs that differ only in these hash alike.
std::string HeaderRecordLine(TraceLevel level, const routing::RoutingTraceLimits& limits, const TraceIdentity& identity,
                             const TraceObservation& observation) {
  std::string text;
  Line line(text);
  line.Begin();
  line.String("record", "header");
  line.BeginObject("schema");
  line.String("name", kTraceSchemaName);
  line.Signed("major", kTraceSchemaMajor);
  line.Signed("minor", kTraceSchemaMinor);
  line.End();
  line.String("level", routing::TraceLevelName(level));
  line.BeginObject("limits");
  line.Unsigned("events", limits.max_events);
  line.Unsigned("bytes", limits.max_bytes);
  line.End();
  line.BeginObject("identity");
  line.String("source_kind", identity.source_kind);
  line.String("source_name", identity.source_name);
  line.String("source_sha256", identity.source_sha256);
  line.String("engine", identity.engine);
  line.String("strategy", identity.strategy);
  line.BeginArray("stages");
  for (const TraceStageMethod& stage : identity.stages) {
    line.Begin();
    line.String("stage", stage.stage);
    line.String("method", stage.method);
    if (!stage.detail.empty()) line.String("detail", stage.detail);
    line.End();
  }
  line.EndArray();
  line.BeginArray("net_ids");
  for (const std::int32_t net : identity.net_ids) line.ArrayNumber(net);
  line.EndArray();
  line.BeginArray("net_names");
  for (const std::string& name : identity.net_names) line.ArrayString(name);
  line.EndArray();
  if (!identity.rule_scripts.empty()) {
    line.BeginArray("rule_scripts");
    for (const std::string& script : identity.rule_scripts) line.ArrayString(script);
    line.EndArray();
  }
  line.End();
  line.BeginObject("observation");
  line.String("tool_version", observation.tool_version);
  line.String("wall_clock_utc", observation.wall_clock_utc);
  line.End();
  line.End();
  return text;
}

// Kinds that skip the event limit and the early byte test. Dropped can still refuse them, for an
// overlong line or at their own byte margin. A kind not listed counts as ordinary.
bool AlwaysWritten(TraceEvent event) {
  switch (event) {
    case TraceEvent::CapabilityBlocked:
    case TraceEvent::RunTerminal:
    case TraceEvent::GoalReached:
    case TraceEvent::BudgetReached:
    case TraceEvent::TraceTruncated:
      return true;
    default:
      return false;
  }
}

// Uses the steady clock, so a change of the system time during a run cannot bend the durations.
std::int64_t NanosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// True when something, even a dangling link, stands at the path; a status
// that cannot be read counts as nothing there.
bool Exists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return fs::status_known(status) && status.type() != fs::file_type::not_found;
}

}  // namespace

// Lists one entry per router stage in the order of kRouterStages. That order reaches the canonical
// header and so the hash.
std::vector<TraceStageMethod> TraceStagesFor(const routing::RouterStageSelection& selection) {
  std::vector<TraceStageMethod> stages;
  stages.reserve(routing::kRouterStages.size());
  for (const routing::RouterStage stage : routing::kRouterStages) {
    stages.push_back(TraceStageMethod{std::string(routing::RouterStageName(stage)),
                                      std::string(routing::StageMethodName(selection, stage)),
                                      routing::StageMethodDetail(selection, stage)});
  }
  return stages;
}

// The first text fed to the hash. It holds what identifies the run, with each stage folded into
// one string by CanonicalStage, and only the major version, so a new minor version alone does not
// alter the hash.
std::string CanonicalHeaderLine(TraceLevel level, const TraceIdentity& identity) {
  std::string text;
  Line line(text);
  line.Begin();
  line.String("schema", kTraceSchemaName);
  line.Signed("major", kTraceSchemaMajor);
  line.String("level", routing::TraceLevelName(level));
  line.String("source_kind", identity.source_kind);
  line.String("source_name", identity.source_name);
  line.String("source_sha256", identity.source_sha256);
  line.String("engine", identity.engine);
  line.String("strategy", identity.strategy);
  line.BeginArray("stages");
  for (const TraceStageMethod& stage : identity.stages) line.ArrayString(CanonicalStage(stage));
  line.EndArray();
  line.BeginArray("net_ids");
  for (const std::int32_t net : identity.net_ids) line.ArrayNumber(net);
  line.EndArray();
  if (!identity.rule_scripts.empty()) {
    line.BeginArray("rule_scripts");
    for (const std::string& script : identity.rule_scripts) line.ArrayString(script);
    line.EndArray();
  }
  line.End();
  return text;
}

// The hash input for one event: an object whose single member is "semantic". CanonicalEventLine
// embeds the same member through the same function, so the file and the hash cannot disagree on
// its content.
std::string SemanticEventProjection(const RoutingTraceEnvelope& envelope) {
  std::string text;
  Line line(text);
  line.Begin();
  WriteSemantic(line, envelope);
  line.End();
  return text;
}

// The event record without any clock reading. Sequence, revision, stage and type stand both at the
// top level and inside "semantic"; both copies come from the same envelope.
std::string CanonicalEventLine(const RoutingTraceEnvelope& envelope) {
  std::string text;
  Line line(text);
  line.Begin();
  line.String("record", "event");
  line.Unsigned("sequence", envelope.sequence);
  line.Unsigned("revision", envelope.revision);
  line.String("stage", routing::TraceStageName(envelope.stage));
  line.String("type", routing::TraceEventName(envelope.type));
  WriteSemantic(line, envelope);
  line.End();
  return text;
}

std::string EventRecordLine(const RoutingTraceEnvelope& envelope, std::int64_t monotonic_ns) {
  std::string text = CanonicalEventLine(envelope);
  // Only events of these two levels carry a time; for the others the canonical line is already the
  // whole record.
  if (envelope.level != TraceLevel::Summary && envelope.level != TraceLevel::Iterations) return text;
  // Takes off the brace that closes the record so that one more member fits in; the two braces
  // appended below close the observation and then the record again. A line {...} becomes
  // {...,"observation":{"monotonic_ns":42}}.
  text.pop_back();
  text += ",\"observation\":{\"monotonic_ns\":";
  // A negative time is written as 0.
  AppendDecimal(text, monotonic_ns > 0 ? monotonic_ns : 0);
  text += "}}";
  return text;
}

// ---------------------------------------------------------------------------
// The writer

JsonlTraceWriter::JsonlTraceWriter(fs::path destination, TraceLevel level, TraceIdentity identity,
                                   routing::RoutingTraceLimits limits, TraceObservation observation)
    : destination_(std::move(destination)),
      level_(level),
      identity_(std::move(identity)),
      limits_(limits),
      observation_(std::move(observation)),
      started_(std::chrono::steady_clock::now()) {
  // A failure here does not throw. The writer stays usable as an object that ignores events, and
  // Close returns the stored code.
  Open();
  if (!Failed()) WriteHeader();
}

JsonlTraceWriter::~JsonlTraceWriter() {
  // Reached without Close, the destructor keeps the unfinished file on disk instead of deleting
  // it. If no folder was made there is nothing to keep.
  if (!closed_ && temporary_folder_made_) (void)Abandon(kDestructorAbandonReason);
}

void JsonlTraceWriter::Open() {
  // Never written in place: a destination that exists stays untouched, and
  // nothing is made beside it.
  if (Exists(destination_)) {
    Fail("TRACE_WRITE_EXISTS", destination_.string());
    return;
  }
  // A bare file name has no parent path, so the check is skipped and the folder is made in the
  // current directory.
  if (destination_.has_parent_path()) {
    std::error_code error;
    const fs::file_status parent = fs::status(destination_.parent_path(), error);
    if (!fs::status_known(parent) || parent.type() == fs::file_type::not_found) {
      Fail("TRACE_WRITE_IO", "the destination's parent directory does not exist");
      return;
    }
  }
  // A folder left by an earlier writer is never reused: it may hold a trace
  // someone still wants.
  for (int candidate = 0; candidate < kTemporaryFolderCandidates; ++candidate) {
    // For "run.jsonl" the candidates run from "run.jsonl.tmp0" to "run.jsonl.tmp15". The folder
    // lies beside the destination so that publishing can be a rename within one directory tree and
    // not a copy.
    const fs::path folder(destination_.native() + ".tmp" + std::to_string(candidate));
    std::error_code error;
    // create_directory returns false without an error when the folder already exists, so the
    // return value is what tells a new folder from an old one. Any failure moves on to the next
    // number.
    if (fs::create_directory(folder, error) && !error) {
      temporary_folder_ = folder;
      temporary_folder_made_ = true;
      break;
    }
  }
  if (!temporary_folder_made_) {
    Fail("TRACE_WRITE_IO", "no temporary directory could be created beside the destination");
    return;
  }
  // Created exclusively, so the stream never opens (or truncates) something
  // that another party put there.
  const fs::path file = TemporaryFile();
  if (platform::WriteNewFile(file, {}).written) {
    // Opening for both input and output neither creates nor empties the file; output alone would
    // do both. If WriteNewFile did not create it, the stream stays closed and the test below
    // reports it.
    stream_.open(file, std::ios::binary | std::ios::in | std::ios::out);
  }
  if (!stream_.is_open()) {
    Fail("TRACE_WRITE_IO", "the temporary trace file could not be opened");
  }
}

void JsonlTraceWriter::WriteHeader() {
  WriteLine(HeaderRecordLine(level_, limits_, identity_, observation_));
  // The hash takes the canonical text and not the line just written. The newline after each text
  // marks where it ends, and Emit feeds events in the same way.
  hash_.Update(CanonicalHeaderLine(level_, identity_));
  hash_.Update("\n");
}

std::string JsonlTraceWriter::RecordLine(const RoutingTraceEnvelope& envelope) const {
  return EventRecordLine(envelope, NanosecondsSince(started_));
}

void JsonlTraceWriter::WriteLine(std::string_view text) {
  // Failed is tested first so that nothing follows a broken line; a failed writer drops the text
  // without a word.
  if (!stream_.is_open() || Failed()) return;
  stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream_.put('\n');
  if (!stream_) {
    Fail("TRACE_WRITE_IO", "writing a trace record failed");
    return;
  }
  // Counts the newline as well, and only after the stream took the line. The header passes through
  // here too, so it uses up part of max_bytes.
  bytes_ += text.size() + 1;
}

void JsonlTraceWriter::Fail(std::string code, std::string message) {
  // The first failure wins: later ones are mostly its consequences and would hide the cause.
  if (Failed()) return;
  failure_code_ = std::move(code);
  failure_message_ = std::move(message);
}

fs::path JsonlTraceWriter::TemporaryFile() const { return temporary_folder_ / kTraceFileName; }

void JsonlTraceWriter::RemoveTemporaryFolder() {
  // The stream must be closed before the removal, because some platforms refuse to delete an open
  // file.
  if (stream_.is_open()) stream_.close();
  if (!temporary_folder_made_) return;
  std::error_code ignored;
  fs::remove_all(temporary_folder_, ignored);
  temporary_folder_made_ = false;
}

// Emit does not look at the level, so a caller has to ask here first to keep events above the
// chosen level out of the trace.
bool JsonlTraceWriter::Enabled(TraceLevel level) const {
  if (Failed() || closed_) return false;
  return routing::TraceLevelAdmits(level_, level);
}

// Lets a caller skip the work of filling an envelope that would be thrown away. Only the type is
// read, so the rest may still be empty. False is no promise that the event gets written, since its
// size is judged later by Dropped.
bool JsonlTraceWriter::Discards(const RoutingTraceEnvelope& envelope) const {
  return Failed() || closed_ || DroppedWhateverItsSize(envelope);
}

// The part of the limit test that needs no line text, so Emit can avoid building one. A limit of 0
// means no limit. With max_bytes at 100000 it turns true at 18080 bytes, where even the shortest
// line would fail the test in Dropped.
bool JsonlTraceWriter::DroppedWhateverItsSize(const RoutingTraceEnvelope& envelope) const {
  if (AlwaysWritten(envelope.type)) return false;
  const std::uint64_t event_limit = limits_.max_events;
  const std::uint64_t byte_limit = limits_.max_bytes;
  return (event_limit != 0 && events_ + kEventMargin >= event_limit) ||
         (byte_limit != 0 && bytes_ + kByteMargin >= byte_limit);
}

// The full test, with the length including the newline. For ordinary events it must agree with
// DroppedWhateverItsSize and adds the size: at max_bytes 100000 and 17500 bytes written, a line of
// 500 fits and one of 1000 does not.
bool JsonlTraceWriter::Dropped(const RoutingTraceEnvelope& envelope, std::uint64_t line_bytes) const {
  // Holds for always-written events too, because the reader skips overlong lines instead of
  // parsing them.
  if (line_bytes > kMaxTraceLineBytes) return true;
  const std::uint64_t event_limit = limits_.max_events;
  const std::uint64_t byte_limit = limits_.max_bytes;
  if (!AlwaysWritten(envelope.type)) {
    return (event_limit != 0 && events_ + kEventMargin >= event_limit) ||
           (byte_limit != 0 && bytes_ + line_bytes + kByteMargin > byte_limit);
  }
  const std::uint64_t margin = envelope.net_id ? kByteMargin : kNetlessAlwaysWrittenByteMargin;
  return byte_limit != 0 && bytes_ + line_bytes + margin > byte_limit;
}

// Writes the event and adds it to the hash, or counts it as dropped; the first drop also writes
// the truncation event. Once failed or closed, it ignores events without counting them.
void JsonlTraceWriter::Emit(const RoutingTraceEnvelope& envelope) {
  if (Failed() || closed_) return;
  // Past the first drop, ordinary events near a limit cost a count only.
  if (truncated_ && DroppedWhateverItsSize(envelope)) {
    ++dropped_;
    ++dropped_by_type_[envelope.type];
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  if (!DroppedWhateverItsSize(envelope)) {
    const std::string line = RecordLine(envelope);
    // An ordinary event dropped here for its size does not end the trace: a shorter one that still
    // fits is written afterwards, so ordinary events may follow the truncation event.
    if (!Dropped(envelope, line.size() + 1)) {
      WriteLine(line);
      hash_.Update(SemanticEventProjection(envelope));
      hash_.Update("\n");
      ++events_;
      last_sequence_ = envelope.sequence;
      serialization_ns_ += NanosecondsSince(start);
      return;
    }
  }
  // Must come before the counts: the truncation event is written once, at the first drop, and does
  // not itself count as dropped.
  if (!truncated_) WriteTruncation(envelope.sequence);
  ++dropped_;
  ++dropped_by_type_[envelope.type];
  serialization_ns_ += NanosecondsSince(start);
}

// The one trace_truncated event, numbered like the event whose drop caused
// it; it passes no limit test, so a reader always learns of the truncation.
void JsonlTraceWriter::WriteTruncation(std::uint64_t sequence) {
  truncated_ = true;
  RoutingTraceEnvelope truncation;
  truncation.sequence = sequence;
  truncation.revision = 0;
  truncation.type = TraceEvent::TraceTruncated;
  truncation.stage = routing::TraceEventStage(TraceEvent::TraceTruncated);
  truncation.level = routing::TraceEventLevel(TraceEvent::TraceTruncated);
  truncation.reason_code = "TRACE_TRUNCATED";
  // Taken before the increment below, so the number leaves out the truncation event, while the
  // footer's "events" includes it.
  truncation.fields.push_back(routing::TraceCount("events_before_truncation", events_));
  WriteLine(RecordLine(truncation));
  hash_.Update(SemanticEventProjection(truncation));
  hash_.Update("\n");
  ++events_;
  last_sequence_ = sequence;
}

std::string JsonlTraceWriter::FooterLine(std::string_view terminal, std::uint64_t final_revision) const {
  // Kinds outside the event table share the first row's name; their counts
  // join that entry.
  std::map<std::string, std::uint64_t> by_name;
  for (const auto& [event, count] : dropped_by_type_) {
    by_name[std::string(routing::TraceEventName(event))] += count;
  }
  // A nonzero fixed value replaces the measured time, which keeps the footer independent of the
  // clock: 5000 is written as 5000, a negative one as 0, and 0 means measure.
  std::int64_t elapsed_ns = observation_.fixed_elapsed_ns;
  if (elapsed_ns == 0) elapsed_ns = NanosecondsSince(started_);
  if (elapsed_ns < 0) elapsed_ns = 0;

  std::string text;
  Line line(text);
  line.Begin();
  line.String("record", "footer");
  line.String("terminal", terminal);
  line.Unsigned("last_sequence", last_sequence_);
  line.Unsigned("final_revision", final_revision);
  line.Unsigned("events", events_);
  line.Flag("truncated", truncated_);
  line.Unsigned("dropped", dropped_);
  line.BeginArray("dropped_by_type");
  for (const auto& [name, count] : by_name) {
    line.Begin();
    line.String("type", name);
    line.Unsigned("count", count);
    line.End();
  }
  line.EndArray();
  line.String("trace_health", truncated_ ? "truncated" : "complete");
  // Covers the canonical header and the events written; the footer's own members, such as the
  // terminal and the final revision, are outside it.
  line.String("semantic_sha256", hash_.Hexadecimal());
  line.BeginObject("observation");
  // Counts the lines before the footer, because this text is built before WriteLine adds its
  // length. With 900 bytes so far and a footer of 300 characters, the footer says 900 and the
  // result of Close says 1201.
  line.Unsigned("bytes", bytes_);
  line.Signed("elapsed_ns", elapsed_ns);
  line.End();
  line.End();
  return text;
}

// Ends the trace and tells how it went. It works once: a second call, or one after Abandon, gets
// an error and leaves the files alone.
TraceWriteResult JsonlTraceWriter::Close(std::string_view terminal, std::uint64_t final_revision) {
  TraceWriteResult result;
  if (closed_) {
    result.code = "TRACE_WRITE_IO";
    result.message = "the trace was already closed";
    return result;
  }
  // Set before the footer is written, which still works because WriteLine does not test it.
  closed_ = true;
  result.events = events_;
  result.dropped = dropped_;
  if (Failed()) {
    result.code = failure_code_;
    result.message = failure_message_;
    RemoveTemporaryFolder();
    return result;
  }
  result.semantic_sha256 = hash_.Hexadecimal();
  WriteLine(FooterLine(terminal, final_revision));
  stream_.flush();
  // Buffered data may fail to reach the disk only now, so the stream is checked after the flush
  // and again after the close.
  bool flush_failed = !stream_;
  stream_.close();
  flush_failed = flush_failed || !stream_;

  if (Failed() || flush_failed) {
    // A file that may miss lines is worth nothing as salvage.
    result.code = Failed() ? failure_code_ : "TRACE_WRITE_IO";
    result.message = failure_message_.empty() ? "the trace could not be flushed" : failure_message_;
    RemoveTemporaryFolder();
    return result;
  }

  // The rename itself refuses a destination that appeared during the run,
  // so nothing there is ever replaced; the complete file then stays behind.
  const platform::PublishResult published = platform::PublishNoReplaceKeeping(TemporaryFile(), destination_);
  if (published.Published()) {
    std::error_code ignored;
    // Removes the folder only if it is empty, as it is once the file has moved out. An error is
    // ignored, since the trace is already published.
    fs::remove(temporary_folder_, ignored);
    result.published = true;
    result.code = truncated_ ? "TRACE_TRUNCATED" : "TRACE_VALID";
    result.path = destination_;
    result.bytes = bytes_;
    result.serialization_ns = serialization_ns_;
  } else if (published.outcome == platform::PublishOutcome::DestinationExists) {
    result.code = "TRACE_WRITE_EXISTS";
    result.message = destination_.string();
    result.salvage = TemporaryFile();
  } else {
    result.code = "TRACE_WRITE_IO";
    result.message = published.reason;
    result.salvage = TemporaryFile();
  }
  // A folder kept now belongs to the user.
  temporary_folder_made_ = false;
  return result;
}

// Ends the trace without a footer, so a reader judges the file as TRACE_INCOMPLETE. Unlike a
// failed Close it keeps the file and returns its path as salvage; once the folder is handed over,
// or if none was made, the salvage path stays empty.
TraceWriteResult JsonlTraceWriter::Abandon(std::string_view reason) {
  closed_ = true;
  TraceWriteResult result;
  result.code = "TRACE_INCOMPLETE";
  result.message = std::string(reason);
  result.events = events_;
  result.dropped = dropped_;
  if (stream_.is_open()) {
    stream_.flush();
    stream_.close();
  }
  if (temporary_folder_made_) {
    result.salvage = TemporaryFile();
    temporary_folder_made_ = false;
  }
  return result;
}

}  // namespace router::trace
