#pragma once

// The routing trace: the closed vocabulary in which routing stages tell what
// they do (levels, stages, the fixed table of event kinds, decisions, units,
// health states, named values and optional costs), the envelope one event
// travels in, the sink interface that receives envelopes, an in-memory sink,
// and the emission context producers hold.
//
// The name functions return the exact texts trace files carry; the trace
// reader maps texts back to values by comparing against the same functions.
//
// Threading: the vocabulary functions are stateless and safe from any thread.
// The emission state of a RoutingTraceContext has no lock. One context (with
// all copies sharing its emission state) is used by one thread at a time, and
// the sink is called on that thread. Helper threads never emit through a
// shared context: give them none (a default-constructed, disabled context).
// Copies of a context may be made, passed and destroyed on any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// ---------------------------------------------------------------------------
// Vocabulary

// How much detail a sink takes; each level includes all lower ones.
enum class TraceLevel : std::int32_t {
  Off = 0,           // "off"
  Summary = 1,       // "summary"
  Iterations = 2,    // "iterations"
  Decisions = 3,     // "decisions"
  FullGeometry = 4,  // "full_geometry"
};

// The part of the router an event comes from. Not RoutingStage (run
// progress) nor RouterStage (the stage catalogue): no conversions exist.
enum class TraceStage : std::int32_t {
  Run = 0,
  Snapshot = 1,
  OrderOptimizer = 2,
  TreeRouting = 3,
  TerminalAccess = 4,
  GridSearch = 5,
  ViaLayer = 6,
  VisibilityTopology = 7,
  Partition = 8,
  TopologicalSearch = 9,
  LayerAssignment = 10,
  Realisation = 11,
  CurvedRealisation = 12,
  Cleanup = 13,
  Validation = 14,
  Rules = 15,
  Analysis = 16,
  Placement = 17,
  Persistence = 18,
};

// What became of the thing an event is about.
enum class TraceDecision : std::int32_t {
  Generated = 0,
  Queued = 1,
  Dominated = 2,
  Rejected = 3,
  Accepted = 4,
  Selected = 5,
  Refused = 6,
};

// The unit of a TraceField's value.
enum class TraceUnit : std::int32_t {
  None = 0,       // "none": flags, texts, plain numbers
  Nm = 1,         // "nm"
  Nm2 = 2,        // "nm2"
  Count = 3,      // "count"
  Ppm = 4,        // "ppm"
  CostUnits = 5,  // "cost_units"
  Layer = 6,      // "layer": a routing layer index
  Nets = 7,       // "nets": a number of nets
};

// The health of a trace as a whole.
enum class TraceStatus : std::int32_t {
  Complete = 0,
  Truncated = 1,
  IoFailed = 2,
  Interrupted = 3,
  Corrupt = 4,
};

// The kind of an event; the enumerator order is the id order of kEventRows.
enum class TraceEvent : std::int32_t {
  RunStarted = 0,
  CapabilityBlocked = 1,
  RunTerminal = 2,
  TraceHealth = 3,
  RoutingSnapshot = 4,
  PreviewCheckpoint = 5,
  PreviewDelta = 6,
  OrderCandidateStarted = 7,
  OrderCandidateResult = 8,
  OrderSelected = 9,
  NetSelected = 10,
  BranchSelected = 11,
  BranchResult = 12,
  WorkingBoardUpdated = 13,
  AccessCandidate = 14,
  AccessDisposition = 15,
  AccessGeometry = 16,
  SearchStarted = 17,
  StatePopped = 18,
  TransitionEvaluated = 19,
  FrontierSample = 20,
  GoalReached = 21,
  BudgetReached = 22,
  PathReconstructed = 23,
  ViaConsidered = 24,
  ViaDisposition = 25,
  LayerChanged = 26,
  GraphBuilt = 27,
  VisibilityCandidate = 28,
  AnchorSelected = 29,
  IntentResult = 30,
  PartitionBuilt = 31,
  ConstraintRecovery = 32,
  TerminalClassified = 33,
  SectionSearchStarted = 34,
  PartitionEdgeCrossed = 35,
  SectionResult = 36,
  CrossingDetected = 37,
  ProximityDetected = 38,
  AssignmentStarted = 39,
  AssignmentConstraint = 40,
  AssignmentChoice = 41,
  AssignmentResult = 42,
  RealisationStarted = 43,
  CorridorCandidate = 44,
  SectionRealised = 45,
  SectionRefused = 46,
  EdgePenaltyApplied = 47,
  FeedbackIterationResult = 48,
  CurveRealisationStarted = 49,
  CurveCandidateGenerated = 50,
  TangentContactGenerated = 51,
  RadiusAdjusted = 52,
  ArcQuantized = 53,
  CurveCandidateDisposition = 54,
  CurveRealisationResult = 55,
  CurveFlattenedForSink = 56,
  ShortcutCandidate = 57,
  ShortcutDisposition = 58,
  CleanupResult = 59,
  ValidationStarted = 60,
  ValidationFinding = 61,
  ValidationEnded = 62,
  CertificateIssued = 63,
  RuleListed = 64,
  HookCalled = 65,
  HookProposal = 66,
  DensityMapBuilt = 67,
  PlacementMoveKept = 68,
  PlacementMoveRefused = 69,
  TraceTruncated = 70,
  TraceIoFailure = 71,
};

// One row of the event table. `level` is the lowest sink level at which the
// event is produced; no row has level off.
struct TraceEventRow {
  TraceEvent id = TraceEvent::RunStarted;
  std::string_view name;
  TraceStage stage = TraceStage::Run;
  TraceLevel level = TraceLevel::Summary;
};

inline constexpr std::size_t kTraceEventCount = 72;

// The 72 event kinds in id order.
extern const std::array<TraceEventRow, kTraceEventCount> kEventRows;

// Name functions: a value outside its table gets the name of value 0 of its
// enumeration ("off", "run", "generated", "none", "complete").
[[nodiscard]] std::string_view TraceLevelName(TraceLevel level);
[[nodiscard]] std::string_view TraceStageName(TraceStage stage);
[[nodiscard]] std::string_view TraceDecisionName(TraceDecision decision);
[[nodiscard]] std::string_view TraceUnitName(TraceUnit unit);
[[nodiscard]] std::string_view TraceStatusName(TraceStatus status);

// True when the sink level is not off and is at least the event level. A sink
// at level off admits nothing, not even a level-off event.
[[nodiscard]] bool TraceLevelAdmits(TraceLevel sink_level, TraceLevel event_level);

// Event table look-ups. An id that no row holds is answered as the first row:
// "run_started", stage run, level summary.
[[nodiscard]] std::string_view TraceEventName(TraceEvent event);
[[nodiscard]] TraceStage TraceEventStage(TraceEvent event);
[[nodiscard]] TraceLevel TraceEventLevel(TraceEvent event);

// The 72 ids in table order; built once (safe against concurrent first
// callers), the same list on every call.
[[nodiscard]] const std::vector<TraceEvent> &AllTraceEvents();

// One named value of an event. The value alternatives are, in order: signed
// (0), unsigned (1), boolean (2), text (3).
struct TraceField {
  std::string name;
  std::variant<std::int64_t, std::uint64_t, bool, std::string> value;
  TraceUnit unit = TraceUnit::None;

  friend bool operator==(const TraceField &, const TraceField &) = default;
};

// Field makers for the common units; fields in nm2, cost_units, layer or
// nets are built directly from name, value and unit.
[[nodiscard]] TraceField TraceNanometres(std::string name, std::int64_t value);
// Parts per million, signed.
[[nodiscard]] TraceField TracePpm(std::string name, std::int64_t value);
[[nodiscard]] TraceField TraceCount(std::string name, std::uint64_t value);
[[nodiscard]] TraceField TraceFlag(std::string name, bool value);
[[nodiscard]] TraceField TraceText(std::string name, std::string value);

// The optional cost figures of an event; the member names are the keys trace
// files write. Default: every member absent.
struct TraceCost {
  std::optional<std::int64_t> g_cost_nm;
  std::optional<std::int64_t> h_cost_nm;
  std::optional<std::int64_t> f_cost_nm;
  std::optional<std::int64_t> via_cost_nm;
  std::optional<std::int64_t> penalty_cost_nm;
  std::optional<std::int64_t> length_delta_nm;
  std::optional<std::int64_t> congestion_cost_units;
  std::optional<std::int64_t> via_delta;
  std::optional<std::int64_t> bend_delta;
  std::optional<std::uint64_t> queue_size_before;
  std::optional<std::uint64_t> queue_size_after;
  std::optional<std::uint64_t> budget_used;
  std::optional<std::uint64_t> budget_limit;

  // True when no member is set; writers leave an empty cost out entirely.
  [[nodiscard]] static bool Empty(const TraceCost &cost);

  friend bool operator==(const TraceCost &, const TraceCost &) = default;
};

// ---------------------------------------------------------------------------
// Envelope

// One identified object an event refers to, e.g. kind "net" with its id text.
struct TraceObjectId {
  std::string kind;
  std::string id;

  friend bool operator==(const TraceObjectId &, const TraceObjectId &) = default;
};

// Shapes. Coordinates and lengths in nanometres; `layer` is a routing layer
// index; nets are net numbers. Member names are the trace file keys; the
// comment names the shape's kind text.

struct TracePoint {  // "point"
  Point point_nm;
  RoutingLayer layer = 0;

  friend bool operator==(const TracePoint &, const TracePoint &) = default;
};

struct TraceSegmentShape {  // "segment"
  Point start_nm;
  Point end_nm;
  std::int64_t width_nm = 0;
  RoutingLayer layer = 0;
  std::int32_t net_id = 0;

  friend bool operator==(const TraceSegmentShape &, const TraceSegmentShape &) = default;
};

struct TraceArcShape {  // "arc"
  Point start_nm;
  Point mid_nm;
  Point end_nm;
  std::int64_t width_nm = 0;
  RoutingLayer layer = 0;
  std::int32_t net_id = 0;

  friend bool operator==(const TraceArcShape &, const TraceArcShape &) = default;
};

// Equal when position, diameter, drill and net are equal and each of `top`
// and `bottom` is absent in both or present in both with the same value.
struct TraceViaShape {  // "via"
  Point position_nm;
  std::int64_t diameter_nm = 0;
  std::int64_t drill_nm = 0;
  std::int32_t net_id = 0;
  std::optional<RoutingLayer> top;
  std::optional<RoutingLayer> bottom;

  friend bool operator==(const TraceViaShape &, const TraceViaShape &) = default;
};

struct TracePathShape {  // "path"
  std::vector<Point> points_nm;
  RoutingLayer layer = 0;

  friend bool operator==(const TracePathShape &, const TracePathShape &) = default;
};

struct TraceBoundsShape {  // "bounds"
  Point minimum_nm;
  Point maximum_nm;

  friend bool operator==(const TraceBoundsShape &, const TraceBoundsShape &) = default;
};

struct TraceConflictShape {  // "conflict"
  Point first_nm;
  Point second_nm;
  std::int64_t required_separation_nm = 0;

  friend bool operator==(const TraceConflictShape &, const TraceConflictShape &) = default;
};

// Alternative 0 is "nothing", the default.
using TraceShape = std::variant<std::monostate, TracePoint, TraceSegmentShape, TraceArcShape, TraceViaShape,
                                TracePathShape, TraceBoundsShape, TraceConflictShape>;

// Shapes of route copper; a via shape always carries both `top` and `bottom`.
[[nodiscard]] TraceSegmentShape TraceShapeOf(const RouteSegment &segment);
[[nodiscard]] TraceArcShape TraceShapeOf(const RouteArc &arc);
[[nodiscard]] TraceViaShape TraceShapeOf(const RouteVia &via);

// One trace event: a head stamped by the context (sequence to candidate_id)
// and a body written by the producer's filler. Field names are the keys of
// the trace file's event record.
struct RoutingTraceEnvelope {
  std::uint64_t sequence = 0;  // envelopes published before this one was begun
  std::uint64_t revision = 0;  // the emission state's revision when begun
  TraceStage stage = TraceStage::Run;
  TraceEvent type = TraceEvent::RunStarted;
  TraceLevel level = TraceLevel::Summary;
  std::optional<std::int32_t> net_id;
  std::optional<std::uint64_t> branch_id;
  std::optional<std::uint64_t> candidate_id;
  std::optional<TraceDecision> decision;
  std::string reason_code;  // empty, or an upper-case code like "TIDY_IDLE_COPPER"
  TraceCost cost;
  std::vector<TraceObjectId> objects;
  std::vector<TraceField> fields;
  TraceShape geometry;
  std::vector<TraceShape> shapes;

  friend bool operator==(const RoutingTraceEnvelope &, const RoutingTraceEnvelope &) = default;
};

// The envelope's first field of the name, or null.
[[nodiscard]] const TraceField *FirstTraceField(const RoutingTraceEnvelope &envelope, std::string_view name);
// A field's value as text: decimals, "true"/"false", or the text itself.
[[nodiscard]] std::string TraceFieldText(const TraceField &field);

// ---------------------------------------------------------------------------
// Sinks

// What every sink implements. The context asks `Enabled` before building
// anything, asks `Discards` of a head-only envelope before running a filler,
// and hands every published envelope to `Emit` once, in publication order.
// The envelope given to `Emit` is valid only during the call; a sink copies
// what it keeps and reports its own failures (the context ignores them).
class RoutingTraceSink {
 public:
  virtual ~RoutingTraceSink() = default;

  [[nodiscard]] virtual bool Enabled(TraceLevel level) const = 0;
  virtual void Emit(const RoutingTraceEnvelope &envelope) = 0;
  // True: the sink will drop this envelope whatever its body, so the filler
  // is skipped; the bare envelope is still published so the sink can count it.
  [[nodiscard]] virtual bool Discards(const RoutingTraceEnvelope &envelope) const;

 protected:
  RoutingTraceSink() = default;
  RoutingTraceSink(const RoutingTraceSink &) = default;
  RoutingTraceSink &operator=(const RoutingTraceSink &) = default;
};

// Bounds a sink keeps to; 0 means no bound.
struct RoutingTraceLimits {
  std::uint64_t max_events = 0;
  std::uint64_t max_bytes = 0;  // not used by MemoryTraceSink
};

struct MemoryTraceHealth {
  TraceStatus status = TraceStatus::Complete;  // complete or truncated
  std::uint64_t kept = 0;
  std::uint64_t dropped = 0;  // envelopes refused at the limit
  std::optional<std::uint64_t> first_dropped_sequence;
  std::uint64_t last_sequence = 0;  // of the last envelope kept; 0 before any
};

// Keeps copies of envelopes up to `limits.max_events`; past it, counts and
// drops, and turns truncated for good. No lock: one thread at a time.
class MemoryTraceSink final : public RoutingTraceSink {
 public:
  MemoryTraceSink(TraceLevel level, RoutingTraceLimits limits);
  ~MemoryTraceSink() override;

  [[nodiscard]] bool Enabled(TraceLevel level) const override;
  void Emit(const RoutingTraceEnvelope &envelope) override;

  [[nodiscard]] TraceLevel Level() const { return level_; }
  [[nodiscard]] const std::vector<RoutingTraceEnvelope> &Events() const { return events_; }
  [[nodiscard]] const MemoryTraceHealth &Health() const { return health_; }

  // The kept envelopes of one kind, in the order kept; the pointers stay
  // valid until the next Emit.
  [[nodiscard]] std::vector<const RoutingTraceEnvelope *> Of(TraceEvent event) const;
  [[nodiscard]] std::uint64_t CountOf(TraceEvent event) const;

 private:
  TraceLevel level_;
  RoutingTraceLimits limits_;
  std::vector<RoutingTraceEnvelope> events_;
  MemoryTraceHealth health_;
};

// ---------------------------------------------------------------------------
// Emission context

// A small value that producers take by const reference. All copies share one
// emission state (sink and counters) and each stamps the net, branch and
// candidate it was narrowed to onto the envelopes it begins. A default
// context is disabled: every emit does nothing.
//
// One context, with every copy sharing its state, is used by one thread at a
// time: the counters are plain integers and the sink is called on the
// emitting thread. Helper threads never emit through a shared context.
//
// A filler must not emit (through this context or any copy): the inner
// envelope would reuse the outer one's sequence number and the trace would
// read as broken. Debug builds assert; every build counts such emits in
// `nested_emits`, which a sound run leaves at 0.
struct RoutingTraceContext {
  struct Shared {
    RoutingTraceSink *sink = nullptr;  // not owned; outlives every context
    std::uint64_t emitted = 0;         // envelopes published
    std::uint64_t revision = 0;
    std::uint64_t emit_depth = 0;    // fillers running
    std::uint64_t nested_emits = 0;  // envelopes begun while a filler ran
  };

  std::shared_ptr<Shared> shared;
  std::optional<std::int32_t> net_id;
  std::optional<std::uint64_t> branch_id;
  std::optional<std::uint64_t> candidate_id;

  RoutingTraceContext() = default;
  explicit RoutingTraceContext(RoutingTraceSink &sink);

  [[nodiscard]] bool Enabled(TraceLevel level) const;
  [[nodiscard]] bool Enabled(TraceEvent event) const;

  // A head-only envelope numbered from the shared state. Call only after
  // Enabled answered true for the event on this context.
  [[nodiscard]] RoutingTraceEnvelope Begin(TraceEvent event) const;
  // Counts the envelope as emitted and hands it to the sink.
  void Publish(const RoutingTraceEnvelope &envelope) const;

  // Emits an envelope with its head only; does not ask Discards.
  void Emit(TraceEvent event) const;

  // The producers' form: `filler(envelope)` writes the body unless the sink
  // discards the envelope. A filler that throws leaves no envelope and no
  // sequence number used; the exception goes on.
  template <typename Filler>
  void Emit(TraceEvent event, Filler &&filler) const {
    if (!shared || shared->sink == nullptr) {
      return;
    }
    if (!shared->sink->Enabled(TraceEventLevel(event))) {
      return;
    }
    RoutingTraceEnvelope envelope = Begin(event);
    if (!shared->sink->Discards(envelope)) {
      const FillerScope scope(*shared);
      std::forward<Filler>(filler)(envelope);
    }
    Publish(envelope);
  }

  // Narrowed copies sharing this context's state. ForNet clears the branch (a
  // branch belongs to one net) and keeps the candidate.
  [[nodiscard]] RoutingTraceContext ForNet(std::int32_t net) const;
  [[nodiscard]] RoutingTraceContext ForBranch(std::uint64_t branch) const;
  [[nodiscard]] RoutingTraceContext ForCandidate(std::uint64_t candidate) const;

  // Adds 1 to the shared revision; nothing for a disabled context.
  void AdvanceRevision();

  // The shared counters; 0 without shared state.
  [[nodiscard]] std::uint64_t Revision() const;
  [[nodiscard]] std::uint64_t Emitted() const;
  [[nodiscard]] std::uint64_t NestedEmits() const;

 private:
  // Marks a filler as running for its scope, also when it throws.
  class FillerScope {
   public:
    explicit FillerScope(Shared &state) : state_(state) { ++state_.emit_depth; }
    ~FillerScope() { --state_.emit_depth; }
    FillerScope(const FillerScope &) = delete;
    FillerScope &operator=(const FillerScope &) = delete;

   private:
    Shared &state_;
  };
};

// One "capability_blocked" event per issue, in order: refused, the issue's
// code as the reason and its detail as the field "detail".
void EmitCapabilityBlocked(const RoutingTraceContext &context, const std::vector<RoutingIssue> &issues);

}  // namespace router::routing
