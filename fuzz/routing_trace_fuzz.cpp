// The routing trace reader under arbitrary bytes. Keeping and scanning
// reach the same verdict over the same events. A trace that validates,
// written again by the trace writer from what was read and read back,
// validates too, with the same semantic hash (the writer's and the
// reader's) and events that project the same.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_require.h"
#include "fuzz_scratch.h"
#include "routing/trace/routing_trace.h"
#include "trace/jsonl_trace_reader.h"
#include "trace/jsonl_trace_writer.h"

namespace {

namespace fs = std::filesystem;
namespace trace = router::trace;

constexpr const char* kTarget = "routing trace reader";

const fs::path& Folder() { return router::fuzz::ScratchFolder("routing_trace"); }

void CheckRewritten(const trace::TraceReadResult& first) {
  using router::fuzz::Require;
  const fs::path path = Folder() / "again.rtrace.jsonl";
  std::error_code ignored;
  fs::remove(path, ignored);
  const trace::TraceHeaderRecord& header = *first.header;
  trace::TraceWriteResult written;
  {
    // No limits: every event read is written again.
    trace::JsonlTraceWriter writer(path, header.level, header.identity, router::routing::RoutingTraceLimits{0, 0},
                                   trace::TraceObservation{header.tool_version, header.wall_clock_utc, 1});
    for (const router::routing::RoutingTraceEnvelope& envelope : first.events) writer.Emit(envelope);
    written = writer.Close(first.footer->terminal, first.footer->final_revision);
  }
  Require(written.published && written.code == "TRACE_VALID", kTarget, "a valid trace could not be written again");
  Require(written.semantic_sha256 == first.recomputed_sha256, kTarget,
          "the writer hashes the events read otherwise than the reader");

  const trace::TraceReadResult second = trace::ReadTrace(path);
  fs::remove(path, ignored);
  Require(second.Valid(), kTarget, "a valid trace written again does not validate");
  Require(second.recomputed_sha256 == first.recomputed_sha256, kTarget, "the semantic hash changed on re-reading");
  Require(second.events.size() == first.events.size(), kTarget, "the trace written again has other events");
  for (std::size_t i = 0; i < first.events.size(); ++i) {
    Require(trace::SemanticEventProjection(second.events[i]) == trace::SemanticEventProjection(first.events[i]),
            kTarget, "an event re-read projects otherwise");
  }
  Require(second.header->identity == header.identity && second.header->level == header.level, kTarget,
          "the header re-read is another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using router::fuzz::Require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const trace::TraceReadResult kept = trace::ParseTrace(text);

  std::uint64_t scanned = 0;
  std::uint64_t headers = 0;
  const trace::TraceReadResult scan = trace::ScanTraceText(
      text, [&scanned](const router::routing::RoutingTraceEnvelope&, std::optional<std::uint64_t>) { ++scanned; },
      [&headers](const trace::TraceHeaderRecord&) { ++headers; });
  Require(scan.code == kept.code && scan.findings == kept.findings, kTarget, "scanning and keeping judge otherwise");
  Require(scan.recomputed_sha256 == kept.recomputed_sha256, kTarget, "scanning and keeping hash otherwise");
  Require(scanned == kept.events.size() && scan.event_count == kept.event_count &&
              kept.event_count == kept.events.size() && scan.events.empty(),
          kTarget, "scanning and keeping count other events");
  Require(headers <= 1, kTarget, "the header callback ran more than once");

  // An event of a type this build does not know keeps its number but is
  // not kept, so this build's writer cannot write that trace again.
  const bool unknown_types = std::any_of(kept.findings.begin(), kept.findings.end(), [](const std::string& finding) {
    return finding.rfind("unknown event type ", 0) == 0;
  });
  if (kept.Valid() && !unknown_types) CheckRewritten(kept);
  return 0;
}
