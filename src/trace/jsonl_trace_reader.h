#pragma once

// Reads a routing trace (a file as JsonlTraceWriter publishes it, or the same
// content as text) and judges it. Every read ends with a TraceReadResult:
// malformed content becomes findings, and the read goes on to the end.
//
// Outcome codes: "TRACE_VALID", "TRACE_TRUNCATED" (valid, and the writer
// dropped events), "TRACE_SCHEMA_INVALID", "TRACE_SCHEMA_MAJOR_UNSUPPORTED",
// "TRACE_SEQUENCE_GAP", "TRACE_HASH_MISMATCH" and "TRACE_INCOMPLETE" (no
// footer). The first failure fixes the code; later ones only add findings.
//
// Two modes: keeping (ParseTrace, ReadTrace) keeps every accepted event;
// scanning (ScanTraceText, ScanTrace) hands each to a callback and keeps
// none, so a trace of any length reads in bounded memory. A line longer than
// kMaxTraceLineBytes is reported and skipped, never buffered whole.
//
// A read runs on the calling thread and owns its state; reads may run on
// several threads at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routing/trace/routing_trace.h"
#include "trace/jsonl_trace_writer.h"

namespace router::trace {

// The header as read. An unaccepted header (another schema or major) keeps
// only schema, major and minor.
struct TraceHeaderRecord {
  std::string schema;
  std::int32_t major = 0;
  std::int32_t minor = 0;
  routing::TraceLevel level = routing::TraceLevel::Off;
  routing::RoutingTraceLimits limits{1'000'000, 0};
  TraceIdentity identity;
  std::string tool_version;
  std::string wall_clock_utc;
};

// The footer as read; a member missing or of another JSON type keeps its default.
struct TraceFooterRecord {
  std::string terminal;
  std::uint64_t last_sequence = 0;
  std::uint64_t final_revision = 0;
  std::uint64_t events = 0;
  bool truncated = false;
  std::uint64_t dropped = 0;
  std::map<std::string, std::uint64_t> dropped_by_type;
  std::string trace_health;
  std::string semantic_sha256;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> elapsed_ns;
};

struct TraceReadResult {
  std::string code = "TRACE_VALID";
  // Failure messages in the order met, and the two findings that leave the
  // code alone: "TRACE_SCHEMA_MINOR_NEWER" and "unknown event type " + type.
  std::vector<std::string> findings;
  std::optional<TraceHeaderRecord> header;
  std::vector<routing::RoutingTraceEnvelope> events;       // kept events; empty when scanning
  std::vector<std::optional<std::uint64_t>> monotonic_ns;  // one per kept event
  std::optional<TraceFooterRecord> footer;
  std::string recomputed_sha256;
  std::uint64_t event_count = 0;  // accepted events, kept or scanned

  [[nodiscard]] bool Valid() const { return code == "TRACE_VALID"; }
  // Valid, or valid and truncated: how the trace tools judge a trace.
  [[nodiscard]] bool Sound() const { return code == "TRACE_VALID" || code == "TRACE_TRUNCATED"; }
  // Kept events of the kind; 0 after a scan.
  [[nodiscard]] std::uint64_t CountOf(routing::TraceEvent event) const;
};

// Called once per accepted event with the record's "monotonic_ns", if any;
// the envelope lives for the call only.
using TraceEventCallback =
    std::function<void(const routing::RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> monotonic_ns)>;
// Called at most once, when the header is accepted.
using TraceHeaderCallback = std::function<void(const TraceHeaderRecord& header)>;
// One complete scanning read of some trace, afresh on every call.
using TraceSource =
    std::function<TraceReadResult(const TraceEventCallback& on_event, const TraceHeaderCallback& on_header)>;

[[nodiscard]] TraceReadResult ParseTrace(std::string_view text);
[[nodiscard]] TraceReadResult ScanTraceText(std::string_view text, const TraceEventCallback& on_event,
                                            const TraceHeaderCallback& on_header);
[[nodiscard]] TraceReadResult ReadTrace(const std::filesystem::path& path);
[[nodiscard]] TraceReadResult ScanTrace(const std::filesystem::path& path, const TraceEventCallback& on_event,
                                        const TraceHeaderCallback& on_header);

}  // namespace router::trace
