#pragma once

// Opening a routing verb's trace: whether the run is traced and, when it is,
// everything the header states about the run (the source routed, the engine
// and strategy, the stages, the nets and the rule scripts). Opening never
// stops a run: a trace that cannot start is reported and the run routes
// anyway; CloseTrace reports its end.

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "app/options/board_options.h"
#include "app/product/trace_identity.h"
#include "app/records/session_source.h"
#include "core/board_model.h"
#include "rules/rule_declaration.h"
#include "trace/jsonl_trace_writer.h"

namespace router::app {

// The source a trace names: its kind ("native" for a KiCad board read by a
// board verb, "dsn" for the Specctra route), the file name without folders
// and the lower-case SHA-256 of the file's bytes (empty when unknown).
struct RunTraceSource {
  std::string kind;
  std::string name;
  std::string sha256;
};

// The writer on the options' trace path with their level and limits and
// this build's tool version. When it cannot start, one "error: <code>: the
// trace could not be started; routing anyway" line goes to `err`, and the
// failed writer is returned all the same.
[[nodiscard]] std::unique_ptr<trace::JsonlTraceWriter> StartTraceWriter(const BoardCliOptions& options,
                                                                        trace::TraceIdentity identity,
                                                                        std::ostream& err);

// The writer of the run's trace, owned by the caller for the whole run, or
// none when no trace was asked for. A writer that could not start is
// returned all the same, after one "error: <code>: the trace could not be
// started; routing anyway" line on `err`: it records nothing, and CloseTrace
// reports it again.
[[nodiscard]] std::unique_ptr<trace::JsonlTraceWriter> OpenTraceFor(const BoardCliOptions& options,
                                                                    const Board& board, std::string_view engine,
                                                                    const RunTraceSource& source, std::ostream& err);

// The exported form, for callers that name their own source (the Specctra
// route); the same as OpenTraceFor.
[[nodiscard]] std::unique_ptr<trace::JsonlTraceWriter> OpenRunTrace(const BoardCliOptions& options,
                                                                    const Board& board, std::string_view engine,
                                                                    const RunTraceSource& source, std::ostream& err);

// The board verbs' form: the source is the native board file of the
// options, hashed only when a trace was asked for.
[[nodiscard]] std::unique_ptr<trace::JsonlTraceWriter> OpenTrace(const BoardCliOptions& options, const Board& board,
                                                                 std::string_view engine, std::ostream& err);

}  // namespace router::app
