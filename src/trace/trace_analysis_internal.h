#pragma once

// The pieces the summary, the comparison and the replay share; not part of
// the trace analysis's contract (trace_analysis.h is).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "routing/trace/routing_trace.h"
#include "trace/jsonl_trace_reader.h"
#include "trace/trace_analysis.h"

namespace router::trace::analysis_detail {

// A signed or unsigned integer (an unsigned value keeps its bits); nothing for
// a flag or a text.
[[nodiscard]] std::optional<std::int64_t> IntegerOf(const routing::RoutingTraceEnvelope& envelope,
                                                    std::string_view name);
[[nodiscard]] std::optional<std::string> TextOf(const routing::RoutingTraceEnvelope& envelope, std::string_view name);

// "none" or the decision's name.
[[nodiscard]] std::string DecisionText(const std::optional<routing::TraceDecision>& decision);

// a + b, held at the largest value instead of wrapping.
[[nodiscard]] std::uint64_t AddCapped(std::uint64_t a, std::uint64_t b);
// The sum of a tally's counts, held at the largest value.
[[nodiscard]] std::uint64_t Total(const TraceTally& tally);

// The name a trace file goes by: the path's last component, empty when the
// path ends in a separator.
[[nodiscard]] std::string FileLabel(const std::filesystem::path& path);

// Scanning sources: every call reads the whole trace again from its start.
[[nodiscard]] TraceSource FileSource(std::filesystem::path path);
// The text must outlive the source.
[[nodiscard]] TraceSource TextSource(std::string_view text);

}  // namespace router::trace::analysis_detail
