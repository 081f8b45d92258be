/*
 * Reads a routing trace of one JSON record per line, checks its structure, numbering and totals,
 * and recomputes its semantic hash. ParseText and ReadFile cut their input into lines and feed
 * them in order to one TraceParser, whose Finish then compares the footer with what was gathered.
 * The hash is built from the parsed values, header first and then each accepted event, so the
 * order of records matters. A failed check is noted and reading goes on; the first failure decides
 * the result code, and later ones only add findings. The Parse and Read entry points keep the
 * events, while the Scan ones hand each to a callback and keep none.
 */
#include "trace/jsonl_trace_reader.h"

#include <array>
#include <fstream>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include "core/json.h"
#include "core/sha256.h"

namespace router::trace {

using routing::RoutingTraceEnvelope;
using routing::TraceEvent;
using routing::TraceLevel;

namespace {

constexpr std::string_view kValid = "TRACE_VALID";
constexpr std::string_view kSchemaInvalid = "TRACE_SCHEMA_INVALID";
constexpr std::string_view kMajorUnsupported = "TRACE_SCHEMA_MAJOR_UNSUPPORTED";
constexpr std::string_view kSequenceGap = "TRACE_SEQUENCE_GAP";
constexpr std::string_view kHashMismatch = "TRACE_HASH_MISMATCH";
constexpr std::string_view kIncomplete = "TRACE_INCOMPLETE";

// ---------------------------------------------------------------------------
// Names back to values, matched byte for byte against the name functions.

const std::map<std::string_view, TraceEvent>& EventsByName() {
  // Built on the first call and shared afterwards. The keys are views of the names TraceEventName
  // returns, so those names must stay in storage as long as the map.
  static const std::map<std::string_view, TraceEvent> events = [] {
    std::map<std::string_view, TraceEvent> map;
    for (const TraceEvent event : routing::AllTraceEvents()) map.emplace(routing::TraceEventName(event), event);
    return map;
  }();
  return events;
}

// The value of 0..count-1 whose name is `name`, or nothing.
template <typename Enum, typename NameOf>
std::optional<Enum> FromName(std::string_view name, std::int32_t count, NameOf name_of) {
  for (std::int32_t value = 0; value < count; ++value) {
    if (name_of(static_cast<Enum>(value)) == name) return static_cast<Enum>(value);
  }
  return std::nullopt;
}

std::optional<TraceLevel> LevelFromName(std::string_view name) {
  // Refused before the search, so an empty text cannot match a level whose name function returns
  // an empty name.
  if (name.empty()) return std::nullopt;
  return FromName<TraceLevel>(name, 5, routing::TraceLevelName);
}

std::optional<routing::TraceDecision> DecisionFromName(std::string_view name) {
  return FromName<routing::TraceDecision>(name, 7, routing::TraceDecisionName);
}

std::optional<routing::TraceUnit> UnitFromName(std::string_view name) {
  return FromName<routing::TraceUnit>(name, 8, routing::TraceUnitName);
}

// ---------------------------------------------------------------------------
// Typed views of parsed JSON.

const json::Members* ObjectOf(const json::Value* value) {
  static const json::Members kNoMembers;
  if (value == nullptr || value->Index() != json::kObjectIndex) return nullptr;
  const auto& members = std::get<json::kObjectIndex>(value->data);
  return members ? members.get() : &kNoMembers;
}

// Makes the same distinction for arrays: null for a missing or mistyped value, a shared empty list
// for an array stored without elements.
const json::Elements* ArrayOf(const json::Value* value) {
  static const json::Elements kNoElements;
  if (value == nullptr || value->Index() != json::kArrayIndex) return nullptr;
  const auto& elements = std::get<json::kArrayIndex>(value->data);
  return elements ? elements.get() : &kNoElements;
}

// An absent field and an empty text both come back as "", so use TextField directly where the
// difference matters.
std::string TextOr(const json::Members& members, std::string_view key) {
  return json::TextField(members, key).value_or(std::string());
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647.
std::int32_t Saturated32(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// An integer element as a point coordinate; anything else counts as 0.
std::int64_t CoordinateOf(const json::Value& element) {
  // An unsigned literal lies beyond the signed range, so it cannot be taken from the signed
  // alternative.
  if (element.Index() != json::kIntegerIndex || element.IsUnsignedLiteral()) return 0;
  return std::get<json::kIntegerIndex>(element.data);
}

// Elements past the second are ignored and a shorter list gives the origin: [5, 7, 9] reads as (5,
// 7) and [5] as (0, 0).
Point PointOf(const json::Members& members, std::string_view key) {
  const json::Elements* elements = ArrayOf(json::Find(members, key));
  if (elements == nullptr || elements->size() < 2) return Point{0, 0};
  return Point{CoordinateOf((*elements)[0]), CoordinateOf((*elements)[1])};
}

std::int64_t LengthOf(const json::Members& members, std::string_view key) {
  return json::IntegerField(members, key).value_or(0);
}

std::int32_t NetOf(const json::Members& members) {
  return static_cast<std::int32_t>(json::IntegerField(members, "net_id").value_or(0));
}

// Reads shapes; remembers whether a layer lay outside what a routing layer
// holds, which the caller reports.
struct ShapeReader {
  // Once set it stays set. ReadShapes makes one reader per event, so an event with several bad
  // layers gives one finding.
  bool layer_out_of_range = false;

  // A missing or non-integer value gives nothing without complaint. An integer outside the range,
  // such as -1 or 256, also gives nothing but sets the flag.
  std::optional<routing::RoutingLayer> OptionalLayer(const json::Members& members, std::string_view key) {
    const json::Value* value = json::Find(members, key);
    if (value == nullptr || value->Index() != json::kIntegerIndex) return std::nullopt;
    const std::int64_t layer = std::get<json::kIntegerIndex>(value->data);
    if (value->IsUnsignedLiteral() || layer < 0 || layer > 255) {
      layer_out_of_range = true;
      return std::nullopt;
    }
    return static_cast<routing::RoutingLayer>(layer);
  }

  // A shape without a usable layer is placed on layer 0; the flag is the only trace of a number
  // that was out of range.
  routing::RoutingLayer Layer(const json::Members& members) { return OptionalLayer(members, "layer").value_or(0); }

  // Nothing for a missing or unknown "kind".
  routing::TraceShape Read(const json::Members& members) {
    const std::optional<std::string> kind = json::TextField(members, "kind");
    // The empty result holds std::monostate, which is what IsShape tests for.
    if (!kind) return {};
    if (*kind == "point") return routing::TracePoint{PointOf(members, "point_nm"), Layer(members)};
    if (*kind == "segment") {
      return routing::TraceSegmentShape{PointOf(members, "start_nm"), PointOf(members, "end_nm"),
                                        LengthOf(members, "width_nm"), Layer(members), NetOf(members)};
    }
    if (*kind == "arc") {
      return routing::TraceArcShape{PointOf(members, "start_nm"),
                                    PointOf(members, "mid_nm"),
                                    PointOf(members, "end_nm"),
                                    LengthOf(members, "width_nm"),
                                    Layer(members),
                                    NetOf(members)};
    }
    if (*kind == "via") {
      routing::TraceViaShape via;
      via.position_nm = PointOf(members, "position_nm");
      via.diameter_nm = LengthOf(members, "diameter_nm");
      via.drill_nm = LengthOf(members, "drill_nm");
      via.net_id = NetOf(members);
      // The end layers stay optional, so a via that names none is kept distinct from one on layer
      // 0.
      via.top = OptionalLayer(members, "top");
      via.bottom = OptionalLayer(members, "bottom");
      return via;
    }
    if (*kind == "path") {
      routing::TracePathShape path;
      path.layer = Layer(members);
      if (const json::Elements* flat = ArrayOf(json::Find(members, "points_nm"))) {
        // The list is flat: x, y, x, y. Testing i + 1 drops an unpaired last number, so [0, 0, 5,
        // 5, 9] gives two points, and it also holds for an empty list.
        for (std::size_t i = 0; i + 1 < flat->size(); i += 2) {
          path.points_nm.push_back(Point{CoordinateOf((*flat)[i]), CoordinateOf((*flat)[i + 1])});
        }
      }
      return path;
    }
    if (*kind == "bounds")
      return routing::TraceBoundsShape{PointOf(members, "minimum_nm"), PointOf(members, "maximum_nm")};
    if (*kind == "conflict") {
      return routing::TraceConflictShape{PointOf(members, "first_nm"), PointOf(members, "second_nm"),
                                         LengthOf(members, "required_separation_nm")};
    }
    return {};
  }
};

bool IsShape(const routing::TraceShape& shape) { return !std::holds_alternative<std::monostate>(shape); }

// ---------------------------------------------------------------------------
// One read

class TraceParser {
 public:
  // The callbacks are borrowed and may be null, so whatever they point to must outlive the parser.
  TraceParser(bool keep, const TraceEventCallback* on_event, const TraceHeaderCallback* on_header)
      : keep_(keep), on_event_(on_event), on_header_(on_header) {}

  // One line without its line feed.
  void Record(std::string_view line) {
    // Counted before blank lines are passed over, so the numbers in messages match the lines of
    // the input.
    ++line_number_;
    // Lines ended by carriage return and line feed read the same as plain ones, and a lone
    // carriage return counts as blank.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    std::string error;
    const std::optional<json::Value> value = json::ParseDocument(line, &error);
    if (!value) {
      Fail(kSchemaInvalid, LineMessage(": " + error));
      return;
    }
    const json::Members* members = ObjectOf(&*value);
    if (members == nullptr) {
      Fail(kSchemaInvalid, LineMessage(": a record must be an object"));
      return;
    }
    const std::optional<std::string> kind = json::TextField(*members, "record");
    if (!kind) {
      Fail(kSchemaInvalid, LineMessage(": no record kind"));
      return;
    }
    if (*kind == "header") {
      Header(*members);
    } else if (*kind == "event") {
      Event(*members);
    } else if (*kind == "footer") {
      Footer(*members);
    } else {
      Fail(kSchemaInvalid, "unrecognized record kind " + *kind);
    }
  }

  // A line longer than kMaxTraceLineBytes, of which nothing was kept.
  void RecordTooLong() {
    ++line_number_;
    Fail(kSchemaInvalid, LineMessage(": a record longer than " + std::to_string(kMaxTraceLineBytes) + " bytes"));
  }

  TraceReadResult Finish() {
    // The hash is closed here, after the last event and before the footer comparison that needs
    // it.
    result_.recomputed_sha256 = hash_.Hexadecimal();
    result_.event_count = accepted_;
    if (!header_seen_) Fail(kSchemaInvalid, "no header record");
    if (result_.footer) {
      const TraceFooterRecord& footer = *result_.footer;
      // The first failure sets the code, so the order of these checks matters: with both a wrong
      // count and a wrong hash, the result reads as a schema error and the hash mismatch is a
      // further finding.
      if (footer.events != accepted_) {
        Fail(kSchemaInvalid, "the footer counts " + std::to_string(footer.events) + " events; " +
                                 std::to_string(accepted_) + " are present");
      }
      // The footer flag and the truncation event must agree in both directions.
      if (truncation_seen_ != footer.truncated) {
        Fail(kSchemaInvalid, truncation_seen_ ? "a truncation record with a footer that claims completeness"
                                              : "a footer claiming truncation with no truncation record");
      }
      // Skipped when no event was accepted, as there is then no number to compare with.
      if (last_sequence_ && footer.last_sequence != *last_sequence_) {
        Fail(kSequenceGap, "the footer's last sequence does not match the last event");
      }
      if (footer.semantic_sha256 != result_.recomputed_sha256) {
        Fail(kHashMismatch, "recorded " + footer.semantic_sha256 + ", recomputed " + result_.recomputed_sha256);
      }
      // Truncation becomes the code only for a trace that passed every other check.
      if (result_.code == kValid && footer.truncated) result_.code = "TRACE_TRUNCATED";
    } else {
      Fail(kIncomplete, "no footer record");
    }
    return std::move(result_);
  }

  // Ends a read whose file could not be opened: no checks run.
  TraceReadResult Unopened(const std::filesystem::path& path) {
    Fail(kSchemaInvalid, "the trace could not be opened: " + path.string());
    return std::move(result_);
  }

 private:
  // All messages are kept but only the first code. A sequence gap followed by a hash mismatch
  // reports TRACE_SEQUENCE_GAP with two findings.
  void Fail(std::string_view code, std::string message) {
    result_.findings.push_back(std::move(message));
    if (result_.code == kValid) result_.code = std::string(code);
  }

  std::string LineMessage(std::string_view text) const {
    return "line " + std::to_string(line_number_) + std::string(text);
  }

  void Header(const json::Members& members) {
    // The first header stands: a second one is neither hashed nor passed to the callback.
    if (header_seen_) {
      Fail(kSchemaInvalid, "a second header record");
      return;
    }
    // Set before the schema is examined, so a header with a bad schema is not reported as missing
    // as well.
    header_seen_ = true;
    const json::Members* schema = ObjectOf(json::Find(members, "schema"));
    if (schema == nullptr) {
      Fail(kSchemaInvalid, "the header carries no schema");
      return;
    }
    TraceHeaderRecord header;
    header.schema = TextOr(*schema, "name");
    // Kept in 64 bits for the comparison and the message below; the clamped copies only fill the
    // record. A missing number reads as 0.
    const std::int64_t major = json::IntegerField(*schema, "major").value_or(0);
    const std::int64_t minor = json::IntegerField(*schema, "minor").value_or(0);
    header.major = Saturated32(major);
    header.minor = Saturated32(minor);
    if (header.schema != kTraceSchemaName || major != kTraceSchemaMajor) {
      Fail(kMajorUnsupported, header.schema + " major " + std::to_string(major));
      // The header is stored so a caller can see what it met, but the early return leaves it out
      // of the hash and the callback.
      result_.header = std::move(header);
      return;
    }
    // Added straight to the findings rather than through Fail, so a newer minor version does not
    // change the code.
    if (minor > kTraceSchemaMinor) result_.findings.push_back("TRACE_SCHEMA_MINOR_NEWER");
    if (const std::optional<std::string> level = json::TextField(members, "level")) {
      // An unknown level name reads as Off, and that value then goes into the hash.
      header.level = LevelFromName(*level).value_or(TraceLevel::Off);
    }
    if (const json::Members* limits = ObjectOf(json::Find(members, "limits"))) {
      // A limit that is absent keeps the default of the record.
      if (const auto events = json::UnsignedField(*limits, "events")) header.limits.max_events = *events;
      if (const auto bytes = json::UnsignedField(*limits, "bytes")) header.limits.max_bytes = *bytes;
    }
    if (const json::Members* identity = ObjectOf(json::Find(members, "identity"))) {
      header.identity = IdentityOf(*identity);
    }
    // The tool version and the clock time are kept for the caller but stay out of the hash, which
    // takes only level and identity.
    if (const json::Members* observation = ObjectOf(json::Find(members, "observation"))) {
      header.tool_version = TextOr(*observation, "tool_version");
      header.wall_clock_utc = TextOr(*observation, "wall_clock_utc");
    }
    // The line is rebuilt from parsed values, so spacing and key order in the file do not affect
    // the hash. The line feed that follows parts it from the first event.
    hash_.Update(CanonicalHeaderLine(header.level, header.identity));
    hash_.Update("\n");
    // Runs before the move below, while the header still holds its values.
    if (on_header_ != nullptr && *on_header_) (*on_header_)(header);
    result_.header = std::move(header);
  }

  static TraceIdentity IdentityOf(const json::Members& members) {
    TraceIdentity identity;
    identity.source_kind = TextOr(members, "source_kind");
    identity.source_name = TextOr(members, "source_name");
    identity.source_sha256 = TextOr(members, "source_sha256");
    identity.engine = TextOr(members, "engine");
    identity.strategy = TextOr(members, "strategy");
    if (const json::Elements* stages = ArrayOf(json::Find(members, "stages"))) {
      for (const json::Value& element : *stages) {
        const json::Members* stage = ObjectOf(&element);
        if (stage == nullptr) continue;
        identity.stages.push_back(
            TraceStageMethod{TextOr(*stage, "stage"), TextOr(*stage, "method"), TextOr(*stage, "detail")});
      }
    }
    if (const json::Elements* nets = ArrayOf(json::Find(members, "net_ids"))) {
      for (const json::Value& element : *nets) {
        if (element.Index() != json::kIntegerIndex || element.IsUnsignedLiteral()) continue;
        identity.net_ids.push_back(static_cast<std::int32_t>(std::get<json::kIntegerIndex>(element.data)));
      }
    }
    // Keeps the texts of an array in order and drops other elements; a missing array gives an
    // empty list.
    const auto texts = [&members](std::string_view key) {
      std::vector<std::string> out;
      if (const json::Elements* elements = ArrayOf(json::Find(members, key))) {
        for (const json::Value& element : *elements) {
          if (element.Index() == json::kTextIndex) out.push_back(std::get<json::kTextIndex>(element.data));
        }
      }
      return out;
    };
    identity.net_names = texts("net_names");
    identity.rule_scripts = texts("rule_scripts");
    return identity;
  }

  void Event(const json::Members& members) {
    // Reported, yet the event is still read, hashed and counted.
    if (!header_seen_) Fail(kSchemaInvalid, "an event before the header");
    const json::Members* semantic = ObjectOf(json::Find(members, "semantic"));
    if (semantic == nullptr) {
      Fail(kSchemaInvalid, LineMessage(": an event with no semantic body"));
      return;
    }
    RoutingTraceEnvelope envelope;
    // A missing sequence reads as 0, which passes as the first event and fails the order check
    // later on.
    envelope.sequence = json::UnsignedField(*semantic, "sequence").value_or(0);
    envelope.revision = json::UnsignedField(*semantic, "revision").value_or(0);
    const std::optional<std::string> type = json::TextField(*semantic, "type");
    if (!type) {
      Fail(kSchemaInvalid, LineMessage(": an event with no type"));
      return;
    }
    const auto known = EventsByName().find(*type);
    if (known == EventsByName().end()) {
      // Written by a newer writer, perhaps: noted, and its number stays taken.
      result_.findings.push_back("unknown event type " + *type);
      // Moves on by one without looking at the event's own number. The event is not hashed,
      // counted in accepted_ or handed to the callback.
      ++expected_sequence_;
      return;
    }
    envelope.type = known->second;
    // Stage and level follow from the type. Only the level can be overridden by the record, and an
    // unknown level name leaves the one of the type.
    envelope.stage = routing::TraceEventStage(envelope.type);
    envelope.level = routing::TraceEventLevel(envelope.type);
    if (const std::optional<std::string> level = json::TextField(*semantic, "level")) {
      if (const std::optional<TraceLevel> named = LevelFromName(*level)) envelope.level = *named;
    }
    if (const auto net = json::IntegerField(*semantic, "net_id")) envelope.net_id = static_cast<std::int32_t>(*net);
    envelope.branch_id = json::UnsignedField(*semantic, "branch_id");
    envelope.candidate_id = json::UnsignedField(*semantic, "candidate_id");
    if (const std::optional<std::string> decision = json::TextField(*semantic, "decision")) {
      // An unknown decision name leaves the decision empty and is not reported.
      envelope.decision = DecisionFromName(*decision);
    }
    envelope.reason_code = TextOr(*semantic, "reason_code");
    if (const json::Members* cost = ObjectOf(json::Find(*semantic, "cost"))) envelope.cost = CostOf(*cost);
    // These three append to the envelope and report bad entries themselves; a bad entry does not
    // stop the event from being accepted.
    ReadObjects(*semantic, envelope);
    ReadFields(*semantic, envelope);
    ReadShapes(*semantic, envelope);

    // Held apart from the envelope, so timing stays out of the hash.
    std::optional<std::uint64_t> monotonic_ns;
    if (const json::Members* observation = ObjectOf(json::Find(members, "observation"))) {
      monotonic_ns = json::UnsignedField(*observation, "monotonic_ns");
    }

    // After a truncation, events the writer dropped leave gaps; going back
    // is never right.
    const std::uint64_t sequence = envelope.sequence;
    // With 5 expected, 3 fails in any case and 7 fails unless a truncation was seen. The
    // subtraction cannot wrap, because a smaller sequence means at least 1 was expected.
    if (sequence < expected_sequence_) {
      Fail(kSequenceGap, "sequence " + std::to_string(sequence) + " follows " + std::to_string(expected_sequence_ - 1));
    } else if (sequence > expected_sequence_ && !truncation_seen_) {
      Fail(kSequenceGap,
           "expected sequence " + std::to_string(expected_sequence_) + ", found " + std::to_string(sequence));
    }
    // Resumes from the number found, so one gap gives one finding: 0, 1, 5, 6 complains at 5 only.
    expected_sequence_ = sequence + 1;
    // Set after the check above, so the truncation event itself must still arrive in sequence.
    if (envelope.type == TraceEvent::TraceTruncated) truncation_seen_ = true;

    // Hashes the projection of the parsed envelope, not the bytes of the line, so any value the
    // readers above replace or drop shows in the hash as read.
    hash_.Update(SemanticEventProjection(envelope));
    hash_.Update("\n");
    ++accepted_;
    last_sequence_ = sequence;
    // The callback and the hash both need the envelope intact, so they come before it is moved
    // into the result.
    if (on_event_ != nullptr && *on_event_) (*on_event_)(envelope, monotonic_ns);
    if (keep_) {
      result_.events.push_back(std::move(envelope));
      // Grows together with events, so an index means the same event in both lists; an event
      // without a time adds an empty entry.
      result_.monotonic_ns.push_back(monotonic_ns);
    }
  }

  static routing::TraceCost CostOf(const json::Members& members) {
    // A component the record does not carry stays empty instead of becoming 0, so an absent cost
    // differs from a zero one.
    routing::TraceCost cost;
    cost.g_cost_nm = json::IntegerField(members, "g_cost_nm");
    cost.h_cost_nm = json::IntegerField(members, "h_cost_nm");
    cost.f_cost_nm = json::IntegerField(members, "f_cost_nm");
    cost.via_cost_nm = json::IntegerField(members, "via_cost_nm");
    cost.penalty_cost_nm = json::IntegerField(members, "penalty_cost_nm");
    cost.length_delta_nm = json::IntegerField(members, "length_delta_nm");
    cost.congestion_cost_units = json::IntegerField(members, "congestion_cost_units");
    cost.via_delta = json::IntegerField(members, "via_delta");
    cost.bend_delta = json::IntegerField(members, "bend_delta");
    cost.queue_size_before = json::UnsignedField(members, "queue_size_before");
    cost.queue_size_after = json::UnsignedField(members, "queue_size_after");
    cost.budget_used = json::UnsignedField(members, "budget_used");
    cost.budget_limit = json::UnsignedField(members, "budget_limit");
    return cost;
  }

  void ReadObjects(const json::Members& semantic, RoutingTraceEnvelope& envelope) {
    const json::Elements* objects = ArrayOf(json::Find(semantic, "objects"));
    if (objects == nullptr) return;
    for (const json::Value& element : *objects) {
      const json::Members* object = ObjectOf(&element);
      if (object == nullptr) continue;
      std::optional<std::string> kind = json::TextField(*object, "kind");
      std::optional<std::string> id = json::TextField(*object, "id");
      // An object lacking either text is reported and left out, whereas an element that is no
      // object at all is passed over without a finding.
      if (!kind || !id) {
        Fail(kSchemaInvalid, "an object reference with no kind or id");
        continue;
      }
      envelope.objects.push_back(routing::TraceObjectId{std::move(*kind), std::move(*id)});
    }
  }

  void ReadFields(const json::Members& semantic, RoutingTraceEnvelope& envelope) {
    const json::Elements* fields = ArrayOf(json::Find(semantic, "fields"));
    if (fields == nullptr) return;
    for (const json::Value& element : *fields) {
      const json::Members* field = ObjectOf(&element);
      if (field == nullptr) continue;
      routing::TraceField read;
      read.name = TextOr(*field, "name");
      if (const std::optional<std::string> unit = json::TextField(*field, "unit")) {
        if (const std::optional<routing::TraceUnit> named = UnitFromName(*unit)) {
          read.unit = *named;
        } else {
          // The field is still kept, with the default unit, and the trace is marked invalid.
          Fail(kSchemaInvalid, "a field with an unrecognized unit " + *unit);
        }
      } else {
        Fail(kSchemaInvalid, "a field with no unit");
      }
      read.value = FieldValueOf(json::Find(*field, "value"));
      envelope.fields.push_back(std::move(read));
    }
  }

  // An integer from 2^63 up can only have been written as an unsigned value,
  // and comes back as one, so the event projects (and hashes) as written.
  static decltype(routing::TraceField::value) FieldValueOf(const json::Value* value) {
    using FieldValue = decltype(routing::TraceField::value);
    // Alternatives are chosen by position so no conversion can pick another: 0 signed, 1 unsigned,
    // 2 boolean, 3 text.
    if (value == nullptr) return FieldValue{std::in_place_index<0>, 0};
    switch (value->Index()) {
      case json::kBooleanIndex:
        return FieldValue{std::in_place_index<2>, std::get<json::kBooleanIndex>(value->data)};
      case json::kIntegerIndex:
        // 9223372036854775808 goes to the unsigned alternative, while 5 goes to the signed one
        // below.
        if (value->IsUnsignedLiteral()) return FieldValue{std::in_place_index<1>, *value->AsUnsigned()};
        return FieldValue{std::in_place_index<0>, std::get<json::kIntegerIndex>(value->data)};
      case json::kTextIndex:
        return FieldValue{std::in_place_index<3>, std::get<json::kTextIndex>(value->data)};
      // Any other JSON kind, such as null or an array, reads as a signed 0.
      default:
        return FieldValue{std::in_place_index<0>, 0};
    }
  }

  void ReadShapes(const json::Members& semantic, RoutingTraceEnvelope& envelope) {
    ShapeReader reader;
    if (const json::Members* geometry = ObjectOf(json::Find(semantic, "geometry"))) {
      // An unknown kind leaves the geometry empty without a finding, unlike the entries of
      // "shapes" below, which are reported and left out.
      envelope.geometry = reader.Read(*geometry);
    }
    if (const json::Elements* shapes = ArrayOf(json::Find(semantic, "shapes"))) {
      for (const json::Value& element : *shapes) {
        const json::Members* object = ObjectOf(&element);
        routing::TraceShape shape = object != nullptr ? reader.Read(*object) : routing::TraceShape{};
        if (!IsShape(shape)) {
          Fail(kSchemaInvalid, LineMessage(": a shape of no kind this schema knows"));
          continue;
        }
        envelope.shapes.push_back(std::move(shape));
      }
    }
    // A routing layer is one byte; another layer number cannot be replayed
    // and would not hash as written.
    if (reader.layer_out_of_range) Fail(kSchemaInvalid, LineMessage(": a shape layer outside 0 to 255"));
  }

  // Only stores what the footer claims. The comparison waits for Finish, when the totals and the
  // hash are complete.
  void Footer(const json::Members& members) {
    TraceFooterRecord footer;
    footer.terminal = TextOr(members, "terminal");
    footer.last_sequence = json::UnsignedField(members, "last_sequence").value_or(0);
    footer.final_revision = json::UnsignedField(members, "final_revision").value_or(0);
    footer.events = json::UnsignedField(members, "events").value_or(0);
    footer.truncated = json::FlagField(members, "truncated").value_or(false);
    footer.dropped = json::UnsignedField(members, "dropped").value_or(0);
    if (const json::Elements* dropped = ArrayOf(json::Find(members, "dropped_by_type"))) {
      for (const json::Value& element : *dropped) {
        const json::Members* entry = ObjectOf(&element);
        if (entry == nullptr) continue;
        const std::optional<std::string> type = json::TextField(*entry, "type");
        const std::optional<std::uint64_t> count = json::UnsignedField(*entry, "count");
        // Types are kept as text without a lookup, so names this reader does not know survive. For
        // a repeated type the last count wins.
        if (type && count) footer.dropped_by_type[*type] = *count;
      }
    }
    footer.trace_health = TextOr(members, "trace_health");
    footer.semantic_sha256 = TextOr(members, "semantic_sha256");
    if (const json::Members* observation = ObjectOf(json::Find(members, "observation"))) {
      footer.bytes = json::UnsignedField(*observation, "bytes");
      footer.elapsed_ns = json::UnsignedField(*observation, "elapsed_ns");
    }
    result_.footer = std::move(footer);
  }

  const bool keep_;
  const TraceEventCallback* on_event_;
  const TraceHeaderCallback* on_header_;
  TraceReadResult result_;
  Sha256 hash_;
  std::uint64_t line_number_ = 0;
  // The number the next event should carry; a trace starts at 0.
  std::uint64_t expected_sequence_ = 0;
  bool header_seen_ = false;
  bool truncation_seen_ = false;
  // Events that reached the hash, which is the number the footer's count is held against.
  std::uint64_t accepted_ = 0;
  // Empty until the first event is accepted.
  std::optional<std::uint64_t> last_sequence_;
};

// Works on views into the caller's text and copies no line.
TraceReadResult ParseText(std::string_view text, bool keep, const TraceEventCallback* on_event,
                          const TraceHeaderCallback* on_header) {
  TraceParser parser(keep, on_event, on_header);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a line feed `end` is npos and the view takes the whole rest, so an unended last line
    // is read too. A text that ends in a line feed gives no extra empty line.
    const std::string_view line = text.substr(0, end);
    if (line.size() > kMaxTraceLineBytes) {
      parser.RecordTooLong();
    } else {
      parser.Record(line);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parser.Finish();
}

// Reads the file in blocks and hands over one line at a time; a line past
// the bound is counted and skipped, never held.
TraceReadResult ReadFile(const std::filesystem::path& path, bool keep, const TraceEventCallback* on_event,
                         const TraceHeaderCallback* on_header) {
  TraceParser parser(keep, on_event, on_header);
  // Binary mode hands over the bytes as stored; Record deals with carriage returns itself.
  std::ifstream stream(path, std::ios::binary);
  if (!stream.is_open()) return parser.Unopened(path);

  std::string line;
  // Outlives a block: once a line is too long, its remaining pieces are skipped until its line
  // feed comes.
  bool too_long = false;
  const auto end_line = [&] {
    if (too_long) {
      parser.RecordTooLong();
    } else {
      parser.Record(line);
    }
    line.clear();
    too_long = false;
  };
  const auto append = [&](std::string_view piece) {
    if (too_long) return;
    // `line` does not grow past the bound, so the subtraction cannot wrap. A line of exactly
    // kMaxTraceLineBytes is accepted, as in ParseText.
    if (piece.size() > kMaxTraceLineBytes - line.size()) {
      too_long = true;
      // Swapping with an empty string gives the memory back, where clear would usually keep the
      // capacity.
      std::string().swap(line);
      return;
    }
    line.append(piece);
  };

  // 65536 bytes, held on the heap to spare the stack.
  auto buffer = std::make_unique<std::array<char, 1 << 16>>();
  for (;;) {
    stream.read(buffer->data(), static_cast<std::streamsize>(buffer->size()));
    // The last read usually comes up short and puts the stream in a failed state, yet its bytes
    // count. They are therefore handled first and the stream is tested only at the end of the
    // loop.
    const auto count = static_cast<std::size_t>(stream.gcount());
    if (count == 0) break;
    std::string_view block(buffer->data(), count);
    for (std::size_t feed = block.find('\n'); feed != std::string_view::npos; feed = block.find('\n')) {
      append(block.substr(0, feed));
      end_line();
      block.remove_prefix(feed + 1);
    }
    // What follows the last line feed waits in `line` for the next block, so a line may span
    // several blocks.
    append(block);
    if (!stream) break;
  }
  // Closes a last line that has no line feed. An overlong one has left `line` empty, hence the
  // separate test of the flag.
  if (too_long || !line.empty()) end_line();
  return parser.Finish();
}

}  // namespace

// Counts only the events kept in the result, so after a scan, which keeps none, it gives 0.
std::uint64_t TraceReadResult::CountOf(TraceEvent event) const {
  std::uint64_t count = 0;
  for (const RoutingTraceEnvelope& envelope : events) count += envelope.type == event ? 1 : 0;
  return count;
}

TraceReadResult ParseTrace(std::string_view text) { return ParseText(text, true, nullptr, nullptr); }

// The callbacks are used only during the call, so temporaries will do, and an empty one is
// skipped.
TraceReadResult ScanTraceText(std::string_view text, const TraceEventCallback& on_event,
                              const TraceHeaderCallback& on_header) {
  return ParseText(text, false, &on_event, &on_header);
}

TraceReadResult ReadTrace(const std::filesystem::path& path) { return ReadFile(path, true, nullptr, nullptr); }

TraceReadResult ScanTrace(const std::filesystem::path& path, const TraceEventCallback& on_event,
                          const TraceHeaderCallback& on_header) {
  return ReadFile(path, false, &on_event, &on_header);
}

}  // namespace router::trace
