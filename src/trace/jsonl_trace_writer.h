#pragma once

// Routing trace files (".rtrace.jsonl"): one header record, one line per
// written event and one footer record, each a single line of JSON ending in
// one line feed. JsonlTraceWriter is the routing trace sink that writes them;
// the free functions give the texts of single records, which the trace
// reader rebuilds to check a file.
//
// The footer's "semantic_sha256" covers the semantic stream: the canonical
// header line and each written event's semantic projection, each followed by
// a line feed. Limits, observation texts, net names and times stay out of
// it, so two runs that decided the same things hash the same.
//
// A writer belongs to one thread at a time: it has no lock, and the trace
// context calls it on the emitting thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/sha256.h"
#include "routing/model/stage_methods.h"
#include "routing/trace/routing_trace.h"

namespace router::trace {

inline constexpr std::string_view kTraceSchemaName = "quorvel-routing-trace";
inline constexpr std::int32_t kTraceSchemaMajor = 1;
inline constexpr std::int32_t kTraceSchemaMinor = 1;

// The longest record line, line feed included, that a trace holds. The
// reader refuses longer lines without buffering them, so the writer drops an
// event whose line would be longer rather than write a trace its reader
// cannot take.
inline constexpr std::uint64_t kMaxTraceLineBytes = std::uint64_t{64} << 20;

// One router stage of a run and the method chosen for it.
struct TraceStageMethod {
  std::string stage;
  std::string method;
  std::string detail;  // empty when the method has none

  friend bool operator==(const TraceStageMethod&, const TraceStageMethod&) = default;
};

// What a run routed and how; written in the header.
struct TraceIdentity {
  std::string source_kind;  // "native" for a board file, "dsn" for a Specctra design
  std::string source_sha256;
  std::string source_name;
  std::string engine;
  std::string strategy;
  std::vector<TraceStageMethod> stages;
  std::vector<std::int32_t> net_ids;
  std::vector<std::string> net_names;  // in the order of net_ids; not hashed
  std::vector<std::string> rule_scripts;

  friend bool operator==(const TraceIdentity&, const TraceIdentity&) = default;
};

// Facts about a run that never enter the semantic hash.
struct TraceObservation {
  std::string tool_version;
  std::string wall_clock_utc;
  std::int64_t fixed_elapsed_ns = 0;  // reported as the footer's elapsed time when not 0
};

// The eight router stages in catalogue order, each with its selected method
// and detail; stages whose method is "unknown" are listed too.
[[nodiscard]] std::vector<TraceStageMethod> TraceStagesFor(const routing::RouterStageSelection& selection);

// The header's hashed form: schema, major, level and identity, without the
// minor version, limits, net names and observation.
[[nodiscard]] std::string CanonicalHeaderLine(routing::TraceLevel level, const TraceIdentity& identity);

// The event's semantic part: {"semantic":{...}}, the same whenever it is written.
[[nodiscard]] std::string SemanticEventProjection(const routing::RoutingTraceEnvelope& envelope);

// The event record without observation data.
[[nodiscard]] std::string CanonicalEventLine(const routing::RoutingTraceEnvelope& envelope);

// The event record as a file holds it: the canonical line, plus
// "observation":{"monotonic_ns":...} for summary and iterations events; a
// negative time is written as 0.
[[nodiscard]] std::string EventRecordLine(const routing::RoutingTraceEnvelope& envelope, std::int64_t monotonic_ns);

// What Close and Abandon report.
struct TraceWriteResult {
  bool published = false;
  std::string code;               // "TRACE_VALID", "TRACE_TRUNCATED" or a failure code
  std::string message;            // the failure sentence; empty on success
  std::filesystem::path path;     // the destination, when published
  std::filesystem::path salvage;  // a file kept though not published
  std::uint64_t events = 0;
  std::uint64_t bytes = 0;  // the published file's size
  std::uint64_t dropped = 0;
  std::string semantic_sha256;        // set once Close reaches the footer
  std::int64_t serialization_ns = 0;  // when published
};

// The routing trace sink that records one run as a trace file. The file is
// written in a folder of its own beside the destination (the destination's
// text with ".tmp0" to ".tmp15" appended) and moved to the destination only
// by Close, never over anything there. Failures are values: read them with
// Failed and FailureCode; a failed writer stays a harmless sink.
//
// Ordinary events are dropped a margin before either limit; capability
// blocks, run terminals, goals and budgets have their own byte rule and no
// event limit. The first drop writes one trace_truncated event, and the
// footer counts the dropped events per kind.
class JsonlTraceWriter final : public routing::RoutingTraceSink {
 public:
  JsonlTraceWriter(std::filesystem::path destination, routing::TraceLevel level, TraceIdentity identity,
                   routing::RoutingTraceLimits limits, TraceObservation observation);
  ~JsonlTraceWriter() override;
  JsonlTraceWriter(const JsonlTraceWriter&) = delete;
  JsonlTraceWriter& operator=(const JsonlTraceWriter&) = delete;

  [[nodiscard]] bool Failed() const { return !failure_code_.empty(); }
  [[nodiscard]] const std::string& FailureCode() const { return failure_code_; }

  [[nodiscard]] bool Enabled(routing::TraceLevel level) const override;
  void Emit(const routing::RoutingTraceEnvelope& envelope) override;
  [[nodiscard]] bool Discards(const routing::RoutingTraceEnvelope& envelope) const override;

  // Writes the footer and publishes the file. The terminal text names how
  // the run ended. A second Close changes nothing and answers
  // "TRACE_WRITE_IO", "the trace was already closed".
  [[nodiscard]] TraceWriteResult Close(std::string_view terminal, std::uint64_t final_revision);
  // Ends the trace without a footer; the partial file stays on disk as
  // salvage ("TRACE_INCOMPLETE" with the reason).
  [[nodiscard]] TraceWriteResult Abandon(std::string_view reason);

 private:
  void Open();
  void WriteHeader();
  [[nodiscard]] std::string RecordLine(const routing::RoutingTraceEnvelope& envelope) const;
  void WriteLine(std::string_view text);
  void WriteTruncation(std::uint64_t sequence);
  [[nodiscard]] std::string FooterLine(std::string_view terminal, std::uint64_t final_revision) const;
  [[nodiscard]] bool DroppedWhateverItsSize(const routing::RoutingTraceEnvelope& envelope) const;
  [[nodiscard]] bool Dropped(const routing::RoutingTraceEnvelope& envelope, std::uint64_t line_bytes) const;
  void Fail(std::string code, std::string message);
  void RemoveTemporaryFolder();
  [[nodiscard]] std::filesystem::path TemporaryFile() const;

  std::filesystem::path destination_;
  std::filesystem::path temporary_folder_;
  bool temporary_folder_made_ = false;
  std::ofstream stream_;
  routing::TraceLevel level_;
  TraceIdentity identity_;
  routing::RoutingTraceLimits limits_;
  TraceObservation observation_;
  std::chrono::steady_clock::time_point started_;
  Sha256 hash_;
  std::uint64_t events_ = 0;
  std::uint64_t bytes_ = 0;
  std::int64_t serialization_ns_ = 0;
  std::uint64_t dropped_ = 0;
  std::map<routing::TraceEvent, std::uint64_t> dropped_by_type_;
  std::uint64_t last_sequence_ = 0;
  bool truncated_ = false;
  bool closed_ = false;
  std::string failure_code_;
  std::string failure_message_;
};

}  // namespace router::trace
