/*
 * Ends a run's trace and settles the exit code: the writer is closed, its outcome and counts are
 * printed, and only then does publication decide whether the run's code stands.
 */
#include "app/runs/trace_close.h"

namespace router::app {

CliExit CloseTrace(const BoardCliOptions& options, std::ostream& out, std::ostream& err,
                   trace::JsonlTraceWriter* writer, CliExit code) {
  if (writer == nullptr) return code;
  // The writer gets the code as it was before publication was tried, so the trace itself never
  // names a TRACE_UNPUBLISHED that arises below.
  const trace::TraceWriteResult closed = writer->Close(CliExitName(code), 0);
  out << "trace_outcome: " << closed.code << '\n';
  out << "trace_events: " << closed.events << '\n';
  out << "trace_dropped: " << closed.dropped << '\n';
  if (closed.published) {
    out << "trace_path: " << closed.path.filename().string() << '\n';
    out << "trace_bytes: " << closed.bytes << '\n';
    out << "trace_serialization_ns: " << closed.serialization_ns << '\n';
    out << "trace_semantic_sha256: " << closed.semantic_sha256 << '\n';
    return code;
  }
  err << "error: " << closed.code << ": " << closed.message << '\n';
  if (!closed.salvage.empty()) err << "salvage: " << closed.salvage.string() << '\n';
  // An optional trace that fails is still reported but keeps the run's code; a required one
  // replaces even a failure code.
  if (!options.trace_required) return code;
  out << "trace_required: TRACE_UNPUBLISHED\n";
  return CliExit::TRACE_UNPUBLISHED;
}

CliExit CloseRunTrace(const BoardCliOptions& options, std::ostream& out, std::ostream& err,
                      trace::JsonlTraceWriter* writer, CliExit code) {
  return CloseTrace(options, out, err, writer, code);
}

}  // namespace router::app
