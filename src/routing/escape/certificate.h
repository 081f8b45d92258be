#pragma once

// After a combined route, every connection still open gets a certificate: why
// it is open, how far that reason is proven, and the evidence behind it.
// Producers fill the record; DescribeCertificate turns it into one line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"

namespace router::routing {

enum class CertificateKind : std::int32_t {
  TerminalRuleBound = 0,  // "terminal_rule_bound": one of its pads is a dead terminal
  TerminalWalledIn = 1,   // "terminal_walled_in"
  NoPath = 2,             // "no_path"
  SearchBudget = 3,       // "search_budget"
  RipUpSampled = 4,       // "rip_up_sampled"
  RealisationFailed = 5,  // "realisation_failed"
  Unexplained = 6,        // "unexplained"
};

enum class ProofScope : std::int32_t {
  RuleModel = 0,        // "rule_model"
  RestrictedModel = 1,  // "restricted_model"
  Sampled = 2,          // "sampled"
  BoundHit = 3,         // "bound_hit"
};

struct NamedCount {
  std::string name;
  std::int64_t value = 0;

  friend bool operator==(const NamedCount&, const NamedCount&) = default;
};

struct Certificate {
  std::int32_t net_id = 0;
  std::string net_name;
  std::string from_pad;
  std::string to_pad;
  Point from;
  Point to;
  CertificateKind kind = CertificateKind::Unexplained;
  ProofScope scope = ProofScope::Sampled;
  std::vector<std::string> objects;  // pads and nets involved, as the producer adds them
  std::vector<NamedCount> counts;
  std::string detail;  // may be empty
};

// Values off the tables read "unexplained" and "sampled".
[[nodiscard]] std::string_view CertificateKindName(CertificateKind kind);
[[nodiscard]] std::string_view ProofScopeName(ProofScope scope);

// `net "VCC" U1:1 -> U2:3: no_path (restricted_model): detail; name value`;
// the objects are not part of the line.
[[nodiscard]] std::string DescribeCertificate(const Certificate& certificate);

}  // namespace router::routing
