/*
 * Gathers findings under a key of construct, disposition and code, and derives the verdict on an
 * import from them. Record is the one way in: it counts a repeat, stores a new finding or, when
 * full, sets a flag that no method clears. Blocked joins that flag with a search for a blocking
 * record, so a lost finding is not taken for a harmless one.
 */
#pragma once

// How an import treats each DSN construct it met: one record per distinct
// finding, counted when it comes again, up to a cap.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "specctra/dsn_standin_syntax.h"

namespace router::specctra {

enum class Disposition : std::int32_t {
  Supported = 0,
  ConservativeApproximation = 1,
  IgnoredMetadata = 2,
  Blocking = 3,
};

[[nodiscard]] inline std::string_view DispositionName(Disposition disposition) {
  switch (disposition) {
    case Disposition::Supported: return "supported";
    case Disposition::ConservativeApproximation: return "conservative_approximation";
    case Disposition::IgnoredMetadata: return "ignored_metadata";
    case Disposition::Blocking: break;
  }
  // A value outside the enum ends here too, so it is named as the strictest disposition.
  return "blocking";
}

struct CapabilityRecord {
  std::string construct;
  Disposition disposition = Disposition::Supported;
  std::string code;
  std::string detail;
  SourceLocation location;
  std::uint64_t count = 1;
};

class CapabilityReport {
 public:
  CapabilityReport() = default;
  explicit CapabilityReport(std::uint64_t max_records) : max_records_(max_records) {}

  void Record(std::string construct, Disposition disposition, std::string code, std::string detail,
              SourceLocation location) {
    for (CapabilityRecord& record : records_) {
      if (record.construct == construct && record.disposition == disposition && record.code == code) {
        ++record.count;
        return;
      }
    }
    // Only a new key meets the cap, as repeats have returned above. With room for 2, the findings
    // A, B, C, A leave A counted twice, B once and C dropped, with truncated_ set.
    if (records_.size() >= max_records_) {
      truncated_ = true;
      return;
    }
    records_.push_back({std::move(construct), disposition, std::move(code), std::move(detail), location, 1});
  }
  [[nodiscard]] const std::vector<CapabilityRecord>& Records() const { return records_; }
  [[nodiscard]] bool Truncated() const { return truncated_; }
  [[nodiscard]] bool Blocked() const { return truncated_ || FirstBlocking() != nullptr; }
  [[nodiscard]] std::uint64_t CountWith(Disposition disposition) const {
    std::uint64_t sum = 0;
    for (const CapabilityRecord& record : records_) {
      // Adds up occurrences, not records: two records counted 3 and 1 give 4.
      if (record.disposition == disposition) sum += record.count;
    }
    return sum;
  }
  [[nodiscard]] bool HasCode(std::string_view code) const {
    for (const CapabilityRecord& record : records_) {
      if (record.code == code) return true;
    }
    return false;
  }
  // The pointer leads into records_, so a later Record that appends may leave it dangling.
  [[nodiscard]] const CapabilityRecord* FirstBlocking() const {
    for (const CapabilityRecord& record : records_) {
      if (record.disposition == Disposition::Blocking) return &record;
    }
    return nullptr;
  }

 private:
  std::vector<CapabilityRecord> records_;
  std::uint64_t max_records_ = 256;
  bool truncated_ = false;
};

}  // namespace router::specctra
