// The DSN design reader under arbitrary bytes: it never throws, a blocked
// result carries neither board nor context, and reading the same text twice
// gives the same report.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_require.h"
#include "specctra/dsn_reader.h"

namespace {

bool SameLocation(const router::specctra::SourceLocation& a, const router::specctra::SourceLocation& b) {
  return a.line == b.line && a.column == b.column && a.offset == b.offset;
}

bool SameReport(const router::specctra::ImportReport& a, const router::specctra::ImportReport& b) {
  if (a.source_name != b.source_name || a.input_bytes != b.input_bytes || a.source_bytes != b.source_bytes ||
      a.atoms != b.atoms || a.deepest_nesting != b.deepest_nesting || a.longest_token != b.longest_token ||
      a.diagnostics.size() != b.diagnostics.size() || a.capabilities.truncated != b.capabilities.truncated ||
      a.capabilities.records.size() != b.capabilities.records.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.diagnostics.size(); ++i) {
    if (a.diagnostics[i].code != b.diagnostics[i].code || a.diagnostics[i].message != b.diagnostics[i].message ||
        !SameLocation(a.diagnostics[i].location, b.diagnostics[i].location)) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.capabilities.records.size(); ++i) {
    const router::specctra::CapabilityRecord& x = a.capabilities.records[i];
    const router::specctra::CapabilityRecord& y = b.capabilities.records[i];
    if (x.construct != y.construct || x.disposition != y.disposition || x.code != y.code || x.detail != y.detail ||
        !SameLocation(x.location, y.location) || x.count != y.count) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const router::specctra::DsnReader reader;
  const router::specctra::ParseLimits limits = router::specctra::ParseLimits::Default();
  const router::specctra::ReadResult first = reader.Parse(text, "fuzz.dsn", limits, 256);
  const router::specctra::ReadResult second = reader.Parse(text, "fuzz.dsn", limits, 256);
  const bool blocked = first.report.Blocked();
  router::fuzz::Require(first.board.has_value() == !blocked, "dsn_reader", "a board is published exactly when unblocked");
  router::fuzz::Require(first.context.has_value() == first.board.has_value(), "dsn_reader",
                        "the context comes with the board");
  router::fuzz::Require(SameReport(first.report, second.report), "dsn_reader", "a second reading reports the same");
  router::fuzz::Require(first.report.input_bytes == size, "dsn_reader", "the report counts every input byte");
  return 0;
}
