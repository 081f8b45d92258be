#pragma once

// What every routing trace of this build states about itself and its run,
// shared by the board verbs and the agent's product routes.

#include <string>

#include "core/board_model.h"
#include "rules/rule_declaration.h"
#include "trace/jsonl_trace_writer.h"

namespace router::app {

// "quorvel routing-trace v1.1": the trace format this build writes.
[[nodiscard]] std::string TraceToolVersion();

// Appends to the identity every net numbered above 0 (number and name, in
// board order) and, per loaded script in load order, its file name, a blank
// and its SHA-256.
void NameNetsAndScripts(trace::TraceIdentity& identity, const Board& board,
                        const rules::DeclarationSet* declarations);

}  // namespace router::app
