/*
 * Puts into words why an import cannot go on. ImportRefusal walks the same causes as
 * ImportReport::Blocked, so its text is empty exactly when that returns false; the two text
 * functions give a cause its code, place and reason.
 */
#include "specctra/dsn_import.h"

namespace router::specctra {

namespace {

std::string At(const SourceLocation& location) {
  return " at line " + std::to_string(location.line) + ", column " + std::to_string(location.column);
}

}  // namespace

bool ImportReport::Blocked() const { return !diagnostics.empty() || capabilities.Blocked(); }

bool ImportReport::HasDiagnostic(std::string_view code) const {
  for (const Diagnostic& diagnostic : diagnostics) {
    if (diagnostic.code == code) return true;
  }
  return false;
}

std::string DiagnosticText(const Diagnostic& diagnostic) {
  return diagnostic.code + At(diagnostic.location) + ": " + diagnostic.message;
}

std::string BlockingText(const CapabilityRecord& record) {
  return record.code + At(record.location) + ": " + record.construct + ": " + record.detail;
}

std::string ImportRefusal(const ImportReport& report) {
  if (!report.diagnostics.empty()) return DiagnosticText(report.diagnostics.front());
  if (const CapabilityRecord* blocking = report.capabilities.FirstBlocking()) return BlockingText(*blocking);
  // Reached when no kept record is blocking. One may have been among the findings dropped, so a
  // truncated report cannot count as a pass.
  if (report.capabilities.Truncated()) {
    return "the design holds more distinct findings than its capability report keeps (" +
           std::to_string(report.capabilities.max_records) + ")";
  }
  return {};
}

}  // namespace router::specctra
