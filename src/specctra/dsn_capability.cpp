/*
 * Keeps one list of findings and answers from it how an import fared. Record merges a finding into
 * a matching entry or appends it, and the queries walk the list in order of first appearance. Once
 * a finding has been dropped for lack of room, the report counts as blocked, whatever the kept
 * records say.
 */
#include "specctra/dsn_capability.h"

#include <utility>

namespace router::specctra {

std::string_view DispositionName(Disposition disposition) {
  switch (disposition) {
    case Disposition::Supported: return "supported";
    case Disposition::ConservativeApproximation: return "conservative_approximation";
    case Disposition::IgnoredMetadata: return "ignored_metadata";
    case Disposition::Blocking: break;
  }
  return "blocking";
}

void CapabilityReport::Record(std::string construct, Disposition disposition, std::string code, std::string detail,
                              SourceLocation location) {
  // Detail and location take no part in the match, so a repeat keeps those of its first appearance
  // and only raises the count.
  for (CapabilityRecord& record : records) {
    if (record.disposition == disposition && record.construct == construct && record.code == code) {
      ++record.count;
      return;
    }
  }
  if (records.size() >= max_records) {
    truncated = true;
    return;
  }
  records.push_back(
      CapabilityRecord{std::move(construct), disposition, std::move(code), std::move(detail), location, 1});
}

bool CapabilityReport::Blocked() const { return truncated || FirstBlocking() != nullptr; }

std::uint64_t CapabilityReport::CountWith(Disposition disposition) const {
  std::uint64_t total = 0;
  for (const CapabilityRecord& record : records) {
    if (record.disposition == disposition) total += record.count;
  }
  return total;
}

bool CapabilityReport::HasCode(std::string_view code) const {
  for (const CapabilityRecord& record : records) {
    if (record.code == code) return true;
  }
  return false;
}

const CapabilityRecord* CapabilityReport::FirstBlocking() const {
  for (const CapabilityRecord& record : records) {
    if (record.disposition == Disposition::Blocking) return &record;
  }
  return nullptr;
}

}  // namespace router::specctra
