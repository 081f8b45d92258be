/*
 * Fills in the parts of a trace's identity that come from this build, the board and the loaded
 * rule scripts.
 */
#include "app/product/trace_identity.h"

#include <filesystem>

namespace router::app {

namespace {

constexpr int kTraceMajor = 1;
constexpr int kTraceMinor = 1;

}  // namespace

std::string TraceToolVersion() {
  return "quorvel routing-trace v" + std::to_string(kTraceMajor) + "." + std::to_string(kTraceMinor);
}

void NameNetsAndScripts(trace::TraceIdentity& identity, const Board& board,
                        const rules::DeclarationSet* declarations) {
  for (const Net& net : board.nets) {
    if (net.number <= 0) continue;
    // Number and name are appended together, so equal positions in both lists describe the same
    // net.
    identity.net_ids.push_back(net.number);
    identity.net_names.push_back(net.name);
  }
  if (declarations == nullptr) return;
  for (const rules::ScriptInfo& script : declarations->scripts) {
    // Only the file name is kept, so the script's directory stays out of the trace.
    identity.rule_scripts.push_back(std::filesystem::path(script.path).filename().string() + " " + script.sha256);
  }
}

}  // namespace router::app
