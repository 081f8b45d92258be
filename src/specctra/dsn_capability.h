#pragma once

// What a DSN import made of each construct it met: supported, approximated,
// ignored or refused. Repeats of one finding fold into one counted record;
// a report that had to drop a distinct finding counts as blocked.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "specctra/dsn_parser.h"

namespace router::specctra {

enum class Disposition : std::int32_t {
  Supported = 0,
  ConservativeApproximation = 1,
  IgnoredMetadata = 2,
  Blocking = 3,
};

// "supported", "conservative_approximation", "ignored_metadata", and
// "blocking" for Blocking and for any value outside the four.
[[nodiscard]] std::string_view DispositionName(Disposition disposition);

struct CapabilityRecord {
  std::string construct;  // dotted path such as "pcb.structure.layer"
  Disposition disposition = Disposition::Supported;
  std::string code;    // empty for a plainly supported construct
  std::string detail;  // of the first such finding
  SourceLocation location;
  std::uint64_t count = 1;
};

struct CapabilityReport {
  std::vector<CapabilityRecord> records;  // in the order first recorded
  std::uint64_t max_records = 256;
  bool truncated = false;

  CapabilityReport() = default;
  explicit CapabilityReport(std::uint64_t max_records) : max_records(max_records) {}

  // Counts a repeat of (construct, disposition, code), else appends while
  // fewer than max_records are held, else sets `truncated`.
  void Record(std::string construct, Disposition disposition, std::string code, std::string detail,
              SourceLocation location);

  [[nodiscard]] const std::vector<CapabilityRecord>& Records() const { return records; }
  [[nodiscard]] bool Truncated() const { return truncated; }
  [[nodiscard]] bool Blocked() const;
  // The sum of the counts of the records with that disposition.
  [[nodiscard]] std::uint64_t CountWith(Disposition disposition) const;
  [[nodiscard]] bool HasCode(std::string_view code) const;
  [[nodiscard]] const CapabilityRecord* FirstBlocking() const;
};

}  // namespace router::specctra
